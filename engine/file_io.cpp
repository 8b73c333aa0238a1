/*
 * Wraps a file descriptor in an owning, movable object whose positioned reads and writes repeat
 * after short transfers and interrupting signals, and turns system failures into engine errors.
 * The methods of File work through fd_, where -1 means closed, and use path_ for their error
 * texts. WriteExact and Truncate first pass through a process-wide countdown that can end the
 * process before the change is made. The free functions at the end answer questions about paths
 * and the file-creation mask without an open File.
 */
#include "engine/file_io.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"

namespace kwt {

namespace {
long g_writeFault = 0;

// Runs before the change it counts: with 3 set, two calls return and the third exits, so that
// write never reaches the file. _exit skips destructors and exit handlers. At 0 nothing is
// counted.
void CountWrite() {
  if (g_writeFault > 0 && --g_writeFault == 0) ::_exit(kWriteFaultExit);
}

// A missing file or folder is reported by its path alone, the other cases with the system's reason
// as well. Codes not listed, such as EISDIR, end as kOsError.
[[noreturn]] void RaiseOs(int err, const std::string& path) {
  const std::string detail = "Datei: " + path + "\n" + OsReason(err);
  if (err == ENOENT || err == ENOTDIR) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + path);
  if (err == EACCES || err == EPERM || err == EROFS) RaiseEngine(dbierr::kOsAccess, detail);
  if (err == ENOSPC || err == EDQUOT) RaiseEngine(dbierr::kDiskFull, detail);
  RaiseEngine(dbierr::kOsError, detail);
}
}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) RaiseOs(errno, path);
  struct stat st;
  // open() accepts a directory for reading, so it is turned away here. The descriptor is closed by
  // hand because no destructor runs for an object whose constructor throws.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    RaiseOs(EISDIR, path);
  }
  writable_ = mode != Mode::ReadOnly;
}

File::~File() { Close(); }

File::File(File&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), writable_(o.writable_), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  // Without this test, moving an object onto itself would close its own descriptor and leave it
  // closed.
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    writable_ = o.writable_;
    path_ = std::move(o.path_);
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseOs(errno, path_);
  return uint64_t(st.st_size);
}

size_t File::ReadSome(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseEngine(dbierr::kReadError, "Datei: " + path_ + "\n" + OsReason(errno));
    }
    // Zero bytes mean the end of the file: 20 bytes asked for at offset 90 of a 100-byte file
    // bring 10, then 0, and 10 is returned.
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

void File::ReadExact(uint64_t offset, std::span<uint8_t> out) const {
  if (ReadSome(offset, out) != out.size())
    RaiseEngine(dbierr::kReadError, "Datei: " + path_ + " (unerwartetes Dateiende)");
}

void SetWriteFault(long n) { g_writeFault = n; }

void File::WriteExact(uint64_t offset, std::span<const uint8_t> data) {
  CountWrite();
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk or quota keeps its own error, kDiskFull, instead of kWriteError. Pieces
      // written before the failure stay in the file.
      if (errno == ENOSPC || errno == EDQUOT) RaiseOs(errno, path_);
      RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
    }
    done += size_t(n);
  }
}

void File::Truncate(uint64_t size) {
  CountWrite();
  if (::ftruncate(fd_, off_t(size)) != 0)
    RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
}

void File::Sync() {
  if (::fdatasync(fd_) != 0)
    RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
}

bool File::TryLock(LockKind kind, uint64_t start, uint64_t len) {
  struct flock fl {};
  fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  // Another holder's lock is an ordinary answer, not an error.
  if (errno == EAGAIN || errno == EACCES) return false;
  if (errno == EBADF) RaiseEngine(dbierr::kOsAccess, "Datei: " + path_);
  RaiseEngine(dbierr::kOsError, "Datei: " + path_ + "\n" + OsReason(errno));
}

void File::Unlock(uint64_t start, uint64_t len) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool File::Conflicts(LockKind kind, uint64_t start, uint64_t len) const {
  struct flock fl {};
  fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0)
    RaiseEngine(dbierr::kOsError, "Datei: " + path_ + "\n" + OsReason(errno));
  // The call overwrites fl with a lock that stands in the way, or sets only its type to F_UNLCK
  // when there is none.
  return fl.l_type != F_UNLCK;
}

File::Stamp File::GetStamp() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseOs(errno, path_);
  return {int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, uint64_t(st.st_size)};
}

bool MarkedReadOnly(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

unsigned CurrentUmask() {
  // umask() can only be read by setting it; do so once, early, single-threaded.
  static const unsigned mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return unsigned(m);
  }();
  return mask;
}

}  // namespace kwt
