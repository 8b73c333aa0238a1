/*
 * Forces the members of a table family, and then the folder whose entries name them, to disk
 * through short-lived read-only descriptors.
 */
#include "commands/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/paradox/family.h"

namespace kwt {

void SyncTableFiles(const std::string& dbPath) {
  const TableFamily fam = FindFamily(dbPath);
  std::vector<std::string> files = fam.All();
  std::string dir = DirPart(dbPath);
  files.push_back(dir.empty() ? "." : dir);
  for (const std::string& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const int rc = ::fsync(fd);
    // Saved first, since close may overwrite errno before the test below reads it.
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS)
      RaiseEngine(dbierr::kWriteError, "Datei: " + f + "\n" + OsReason(err));
  }
}

}  // namespace kwt
