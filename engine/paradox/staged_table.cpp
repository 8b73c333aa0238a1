/*
 * Builds a table family in a temporary folder next to its destination and swaps it in on Commit.
 * The constructor creates the folder and marks it with a lock, the caller builds the table at
 * Path(), and the destructor deletes the folder if Commit did not finish. The two functions at the
 * end recognise such folders and probe that lock, so leftovers can be told from work in progress.
 */
#include "engine/paradox/staged_table.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/io/table_hold.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"

namespace kwt {

namespace {
// The lock a living writer holds on its temporary files (temp_file.h).
constexpr uint64_t kLiveLock = 0x7FFFFFFF00000020ull;
}  // namespace

StagedTable::StagedTable(const std::string& dbPath) : db_(dbPath) {
  std::string tmpl = dbPath + ".kwt-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    // Saved at once, since building the message may change errno.
    const int err = errno;
    RaiseEngine(err == ENOSPC || err == EDQUOT ? dbierr::kDiskFull : dbierr::kWriteError,
                "Datei: " + dbPath + "\n" + OsReason(err));
  }
  folder_ = tmpl + "/";
  staged_ = folder_ + FilePart(dbPath);
  lockFd_ = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lockFd_ >= 0) {
    // A shared lock suffices and is what a read-only descriptor permits. It belongs to the open
    // file description, so the kernel drops it when the process dies.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(kLiveLock);
    fl.l_len = 1;
    ::fcntl(lockFd_, F_OFD_SETLK, &fl);
  }
}

StagedTable::~StagedTable() {
  if (!done_) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

void StagedTable::Commit() {
  // Every new file reaches the disk before the journal names it.
  const TableFamily fresh = FindFamily(staged_);
  for (const std::string& f : fresh.All()) File(f, File::Mode::ReadOnly).Sync();
  SyncFolderOf(staged_);
  std::unique_ptr<TableHold> hold;
  // Taken only if there is a table to replace, and kept until the swap is over.
  if (FileExists(db_)) hold = std::make_unique<TableHold>(db_);
  ReplaceByFamily(db_, staged_, {}, true);
  done_ = true;
  // Empty now, unless the new family brought files the table takes no
  // counterpart of.
  if (::rmdir(folder_.c_str()) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool IsStagingFolder(const std::string& path) {
  // lstat does not follow a symbolic link, so a link to a folder is not taken for one.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsTempFileName(FilePart(path));
}

bool StagingFolderInUse(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;  // cannot look: leave it
  struct flock fl {};
  // Asks whether an exclusive lock could be had, which conflicts with the writer's shared one;
  // F_UNLCK means nobody holds it. A failing query counts as held.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(kLiveLock);
  fl.l_len = 1;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace kwt
