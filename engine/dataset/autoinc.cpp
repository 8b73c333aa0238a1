#include "engine/dataset/autoinc.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "engine/bytes.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

namespace {

// Waiting for the table's write lock: at most kLockTries pauses.
constexpr int kLockTries = 600;
constexpr int kLockPauseUs = 5000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void ReadCounter(int fd, uint8_t (&b)[4]) {
  size_t done = 0;
  while (done < 4) {
    const ssize_t n = ::pread(fd, b + done, 4 - done, off_t(kAutoIncOffset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFileError("Stream-Lesefehler");
    done += size_t(n);
  }
}

}  // namespace

int32_t RaiseHeaderAutoInc(const std::string& path, int32_t value) {
  // The write gate: where the file lies, what a killed writer left, the
  // lock files and read-only marks there, the file's protection, the
  // table's password.
  const TableLocation loc = LocateTable(path);
  RefuseSplitFamily(loc, path);
  const std::string& db = loc.db;
  if (FileExists(db)) {
    RecoverTable(db);
    CheckNoForeignUse(db);
    CheckFilesWritable({db});
    RequirePassword(db);
  }
  const int raw = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
  if (raw < 0) throw EFileError("Datei " + path + " kann nicht geöffnet werden. " + OsReason(errno));
  Fd fd(raw);
  // The table's write lock, as every writer of ours takes it: the counter
  // is not patched into the middle of another program's batch.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(lockrange::kWrite);
  fl.l_len = off_t(lockrange::kLen);
  for (int tries = 0; ::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0; ++tries) {
    if ((errno != EAGAIN && errno != EACCES) || tries >= kLockTries) RaiseEngine(dbierr::kLocked, "Datei: " + path);
    ::usleep(kLockPauseUs);
  }
  uint8_t b[4];
  ReadCounter(fd.get(), b);
  if (value > getLE32s(b)) {
    putLE32(b, uint32_t(value));
    size_t done = 0;
    while (done < 4) {
      const ssize_t n = ::pwrite(fd.get(), b + done, 4 - done, off_t(kAutoIncOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EFileError("Stream-Schreibfehler");
      done += size_t(n);
    }
  }
  ReadCounter(fd.get(), b);
  return getLE32s(b);
}

bool SetNextAutoInc(TTable& table, int32_t value) {
  const bool wasOpen = table.Active();
  std::string path = table.DatabaseName();
  if (!path.empty() && path.back() != '/') path += '/';
  path += table.TableName();
  if (!FileExists(path)) path += ".db";
  if (!FileExists(path)) path = table.TableName();
  if (!FileExists(path)) path = table.TableName() + ".db";
  if (!FileExists(path)) {
    // Other letter case of the extension.
    const std::string alt = table.FullPath();
    if (!FileExists(alt)) return false;
    path = alt;
  }
  table.Close();
  int32_t now = 0;
  try {
    now = RaiseHeaderAutoInc(path, value);
  } catch (...) {
    if (wasOpen) table.Open();
    throw;
  }
  if (wasOpen) table.Open();
  return now == value;
}

}  // namespace kwt
