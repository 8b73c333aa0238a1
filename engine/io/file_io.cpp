/*
 * Does the file work of the engine: positioned reads and writes, single or vectored, strided
 * copies through a mapping, range locks, renames, removals and free-space checks, with most
 * failures raised as engine errors. File owns its descriptor, and -1 in fd_ means closed. Steps
 * that change file contents or names call CountWrite first, so a test can end the process just
 * before a chosen one. CopyStrided depends on a process-wide SIGBUS handler and a per-thread jump
 * target, and reports failure by returning false. Descriptors closed in the background are counted
 * under g_closesMutex until their close has ended.
 */
#include "engine/io/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/errors.h"

namespace kwt {

namespace {
long g_writeFault = 0;
thread_local bool g_noAtime = false;  // see NoAtimeReads

// With 1 set, the very next counted step exits before it touches the disk. _exit runs no
// destructors, so nothing is tidied up on the way out, just as after a kill.
void CountWrite() {
  if (g_writeFault > 0 && --g_writeFault == 0) ::_exit(kWriteFaultExit);
}

// The codes are tested from the specific to the general; whatever is left, such as EEXIST from
// CreateNew, becomes kOsError.
[[noreturn]] void RaiseOs(int err, const std::string& path) {
  const std::string detail = "Datei: " + path + "\n" + OsReason(err);
  if (err == ENOENT || err == ENOTDIR) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + path);
  if (err == EACCES || err == EPERM || err == EROFS) RaiseEngine(dbierr::kOsAccess, detail);
  if (err == ENOSPC || err == EDQUOT) RaiseEngine(dbierr::kDiskFull, detail);
  RaiseEngine(dbierr::kOsError, detail);
}

// Vectored transfers go in pieces of at most this many buffers.
constexpr int kIovBatch = 64;
static_assert(kIovBatch <= IOV_MAX);

// Iovecs for the parts from `part` on, skipping `skip` bytes of the first;
// returns their number.
template <class Part>
int FillIov(std::span<const Part> parts, size_t part, size_t skip, iovec (&iov)[kIovBatch]) {
  int n = 0;
  for (size_t k = part; k < parts.size() && n < kIovBatch; ++k) {
    const size_t off = k == part ? skip : 0;
    // Empty parts take no slot, so a result of 0 means that no bytes are left to transfer, and a
    // transfer of 0 bytes cannot be caused by an empty request.
    if (parts[k].size() > off)
      iov[n++] = {const_cast<void*>(static_cast<const void*>(parts[k].data() + off)), parts[k].size() - off};
  }
  return n;
}

// Moves (part, skip) on by `n` transferred bytes.
template <class Part>
void StepIov(std::span<const Part> parts, size_t n, size_t& part, size_t& skip) {
  // With parts of 10 and 20 bytes, skip 4 and n 11, the first part's remaining 6 bytes are used up
  // and the result is part 1, skip 5. The >= also steps over empty parts and over a part that was
  // finished exactly.
  while (part < parts.size() && n >= parts[part].size() - skip) {
    n -= parts[part].size() - skip;
    skip = 0;
    ++part;
  }
  skip += n;
}
}  // namespace

File::File(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  if (mode == Mode::ReadOnly && g_noAtime) {
    do {
      fd_ = ::open(path.c_str(), flags | O_NOATIME, 0666);
    } while (fd_ < 0 && errno == EINTR);
    // Not the owner: the system refuses O_NOATIME, the file opens as usual.
  }
  // Also reached when the O_NOATIME attempt failed, since fd_ is still negative then. The error
  // raised below is therefore that of the plain open.
  if (fd_ < 0) {
    do {
      fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
  }
  if (fd_ < 0) RaiseOs(errno, path);
  struct stat st;
  // A read-only open of a directory succeeds, so it is caught here. The descriptor must be closed
  // by hand: the destructor does not run when the constructor throws.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    RaiseOs(EISDIR, path);
  }
  writable_ = mode != Mode::ReadOnly;
}

// Keeping the earlier value lets these objects nest: the end of an inner one leaves the flag set
// for the outer one. The flag is per thread, so an object must end on the thread that created it.
NoAtimeReads::NoAtimeReads() : previous_(g_noAtime) { g_noAtime = true; }
NoAtimeReads::~NoAtimeReads() { g_noAtime = previous_; }

File::~File() { Close(); }

File::File(File&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), writable_(o.writable_), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first, or it would leak when fd_ is overwritten.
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

namespace {
// Closes running on background threads, so that a caller can wait for them.
std::mutex g_closesMutex;
std::condition_variable g_closesDone;
int g_closesRunning = 0;
}  // namespace

void File::CloseInBackground() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // The object gives up the descriptor before the thread starts, so that neither Close nor the
  // destructor closes the same number a second time, when it might already belong to another file.
  fd_ = -1;
  {
    std::lock_guard<std::mutex> lock(g_closesMutex);
    // Counted before the thread exists: if the thread did this itself, WaitForBackgroundCloses
    // could see 0 while a close was still about to start.
    ++g_closesRunning;
  }
  try {
    std::thread([fd] {
      ::close(fd);
      std::lock_guard<std::mutex> lock(g_closesMutex);
      if (--g_closesRunning == 0) g_closesDone.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to be had: close here
    std::lock_guard<std::mutex> lock(g_closesMutex);
    // The count was raised for a thread that never started, so it is taken back here, or a waiter
    // would wait forever.
    if (--g_closesRunning == 0) g_closesDone.notify_all();
  }
}

void WaitForBackgroundCloses() {
  std::unique_lock<std::mutex> lock(g_closesMutex);
  g_closesDone.wait(lock, [] { return g_closesRunning == 0; });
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
    // End of file, not an error: the caller learns of it from the short count. An offset beyond
    // the end gives 0.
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
      // Lack of space or quota is raised as kDiskFull, other failures as kWriteError. In either
      // case the bytes already written stay in the file.
      if (errno == ENOSPC || errno == EDQUOT) RaiseOs(errno, path_);
      RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
    }
    done += size_t(n);
  }
}

size_t File::ReadSomeV(uint64_t offset, std::span<const std::span<uint8_t>> parts) const {
  iovec iov[kIovBatch];
  size_t done = 0, part = 0, skip = 0;
  while (part < parts.size()) {
    const int k = FillIov(parts, part, skip, iov);
    // Only empty parts remain, which StepIov has not passed yet.
    if (k == 0) break;
    const ssize_t n = ::preadv(fd_, iov, k, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseEngine(dbierr::kReadError, "Datei: " + path_ + "\n" + OsReason(errno));
    }
    if (n == 0) break;
    done += size_t(n);
    // A transfer may stop in the middle of a part; the next round resumes at that byte, in step
    // with offset + done.
    StepIov(parts, size_t(n), part, skip);
  }
  return done;
}

void File::WriteExactV(uint64_t offset, std::span<const std::span<const uint8_t>> parts) {
  // Counted once for the whole call, even when more than 64 buffers or short transfers need
  // several system calls.
  CountWrite();
  iovec iov[kIovBatch];
  size_t done = 0, part = 0, skip = 0;
  while (part < parts.size()) {
    const int k = FillIov(parts, part, skip, iov);
    if (k == 0) break;
    const ssize_t n = ::pwritev(fd_, iov, k, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) RaiseOs(errno, path_);
      RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
    }
    done += size_t(n);
    StepIov(parts, size_t(n), part, skip);
  }
}

namespace {
// A mapped file that shrinks under a reader raises SIGBUS on the pages it
// lost. While CopyStrided reads a mapping, such a signal returns to it (it
// then reports failure); any other SIGBUS is handled as before.
thread_local sigjmp_buf* volatile t_mappedRead = nullptr;
struct sigaction g_previousBus;

void OnBus(int sig, siginfo_t* info, void* context) {
  // Only a thread inside CopyFromMapping has a jump target, so a SIGBUS from elsewhere falls
  // through to the handler installed earlier.
  if (sigjmp_buf* back = t_mappedRead) siglongjmp(*back, 1);
  if (g_previousBus.sa_flags & SA_SIGINFO) {
    if (g_previousBus.sa_sigaction) return g_previousBus.sa_sigaction(sig, info, context);
  } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
    return g_previousBus.sa_handler(sig);
  }
  // The default action: returning repeats the access, which now ends the process.
  ::signal(sig, SIG_DFL);
}

bool GuardMappedReads() {
  static std::once_flag once;
  static bool ok = false;
  // The handler is installed once per process and stays. A second installation would store OnBus
  // itself in g_previousBus, and passing on a signal would then call OnBus without end.
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ok = ::sigaction(SIGBUS, &sa, &g_previousBus) == 0;
  });
  return ok;
}

// The copying itself: nothing here needs cleaning up when a signal leaves it.
[[gnu::noinline]] bool CopyFromMapping(const uint8_t* base, uint64_t first, uint64_t stride, size_t count, size_t len,
                                       uint8_t* out) {
  sigjmp_buf back;
  // The 1 saves the signal mask, which the jump restores. A nonzero result means that a page was
  // lost during the copy; the target is cleared because it points into this frame, which is about
  // to end.
  if (sigsetjmp(back, 1) != 0) {
    t_mappedRead = nullptr;
    return false;
  }
  t_mappedRead = &back;
  // The fences keep the compiler from moving the copying out of the span in which the jump target
  // is set; a fault outside it would not come back here.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Pieces far apart (block headers) each miss the processor's caches:
  // asking for a few ahead lets those misses overlap (a prefetch is only a
  // hint: it never faults, and a page not mapped yet is simply skipped).
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(base + first + (i + kAhead) * stride);
    std::memcpy(out + i * len, base + first + i * stride, len);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_mappedRead = nullptr;
  return true;
}
}  // namespace

bool File::CopyStrided(uint64_t size, uint64_t first, uint64_t stride, size_t count, size_t len, uint8_t* out) const {
  if (count == 0) return true;
  // The end of the last piece is checked up front: 3 pieces of 6 bytes with stride 4096 from
  // offset 0 end at 8192 + 6 = 8198, so a size of 8198 is just enough.
  if (fd_ < 0 || size == 0 || stride == 0 || first + (count - 1) * stride + len > size || !GuardMappedReads())
    return false;
  // 1 MiB mapped at a time: the pages a mapping touches count as the
  // process's memory while it lasts.
  constexpr uint64_t kWindow = uint64_t(1) << 20;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  for (size_t done = 0; done < count;) {
    const uint64_t from = first + done * stride;
    // With stride 4096 a window takes 256 + 1 = 257 pieces, the last one starting 1 MiB after the
    // first. The + 1 also guarantees progress when the stride is larger than the window: one piece
    // at a time.
    const size_t n = std::min<size_t>(count - done, size_t(kWindow / stride) + 1);
    // mmap accepts only page-aligned file offsets. With 4096-byte pages, a piece at 6000 is mapped
    // from 4096 and read 1904 bytes into the mapping.
    const uint64_t start = from / page * page;
    const uint64_t end = from + (n - 1) * stride + len;
    // When every page holds a piece, the pages are set up with the mapping
    // rather than one fault at a time; with pieces farther apart that would
    // read pages nobody needs.
    const int populate = stride <= page ? MAP_POPULATE : 0;
    void* map = ::mmap(nullptr, size_t(end - start), PROT_READ, MAP_SHARED | populate, fd_, off_t(start));
    if (map == MAP_FAILED) return false;
    const bool ok =
        CopyFromMapping(static_cast<const uint8_t*>(map) + (from - start), 0, stride, n, len, out + done * len);
    ::munmap(map, size_t(end - start));
    // The window is already unmapped on this path. `out` may hold some of the pieces by now, so
    // only a true result makes its contents usable.
    if (!ok) return false;
    done += n;
  }
  return true;
}

void File::StartWriteback(uint64_t offset, uint64_t len) {
  if (fd_ >= 0) ::sync_file_range(fd_, off_t(offset), off_t(len), SYNC_FILE_RANGE_WRITE);
}

void File::Truncate(uint64_t size) {
  // Counted like a write, whether the file shrinks or grows; growing adds zero bytes.
  CountWrite();
  if (::ftruncate(fd_, off_t(size)) != 0)
    RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
}

void File::Sync() {
  // fdatasync also writes the metadata needed to reach the data, such as a changed size, but may
  // leave out time stamps. This step is not counted by CountWrite.
  if (::fdatasync(fd_) != 0)
    RaiseEngine(dbierr::kWriteError, "Datei: " + path_ + "\n" + OsReason(errno));
}

bool File::TryLock(LockKind kind, uint64_t start, uint64_t len) {
  // The zeroed struct matters: OFD lock commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(len);
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  // The system answers EBADF when the descriptor's open mode does not suit the lock, as with an
  // exclusive lock on a read-only descriptor; hence an access error.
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
  // The system has replaced fl by a conflicting lock, or set its type to F_UNLCK if the range
  // could be locked. Locks held through this same descriptor do not count as conflicts.
  return fl.l_type != F_UNLCK;
}

File::Stamp File::GetStamp() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseOs(errno, path_);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  return {int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, uint64_t(st.st_size)};
}

bool MarkedReadOnly(const std::string& path) {
  struct stat st;
  // Mode 0444 has none of the write bits 0222 and gives true; 0644 still has 0200 and gives false.
  // A path that cannot be examined counts as not read-only.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // A directory or device of that name gives false, and so does a path that cannot be examined.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void RenamePath(const std::string& from, const std::string& to) {
  CountWrite();
  // The error names `from`, even when the cause lies with `to`.
  if (::rename(from.c_str(), to.c_str()) != 0) RaiseOs(errno, from);
}

void RemovePath(const std::string& path) {
  CountWrite();
  // The removal was counted above even if the file turns out to be missing.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) RaiseOs(errno, path);
}

namespace {
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash is kept so that a file in the root folder gives "/" and not an empty string:
  // "/a/t.db" gives "/a/", and a bare "t.db" gives ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}
long long g_freeSpaceForTests = -1;
}  // namespace

void SyncFolderOf(const std::string& path) {
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void SetFreeSpaceForTests(long long bytes) { g_freeSpaceForTests = bytes; }

uint64_t FreeSpace(const std::string& path) {
  if (g_freeSpaceForTests >= 0) return uint64_t(g_freeSpaceForTests);
  struct statvfs sv {};
  // With the largest value, CheckFreeSpace passes for any size, so an unanswered question never
  // blocks the work.
  if (::statvfs(FolderOf(path).c_str(), &sv) != 0) return UINT64_MAX;  // unknown: let the writes tell
  return uint64_t(sv.f_bavail) * uint64_t(sv.f_frsize);
}

void CheckFreeSpace(const std::string& path, uint64_t bytes) {
  const uint64_t free = FreeSpace(path);
  if (free >= bytes) return;
  // Rounds up to whole MiB, so that 1 byte shows as 1 and 1048577 bytes as 2; a small need never
  // reads as 0 MB.
  const auto mib = [](uint64_t b) { return std::to_string((b + (1u << 20) - 1) >> 20); };
  RaiseEngine(dbierr::kDiskFull, "Ordner: " + FolderOf(path) + " (benötigt werden " + mib(bytes) +
                                     " MB, frei sind " + mib(free) + " MB); an der Tabelle wurde nichts geändert");
}

unsigned CurrentUmask() {
  // umask() can only be read by setting it; do so once, early, single-threaded.
  static const unsigned mask = [] {
    // Until the second call puts the old mask back, files created by other threads would get 022.
    // The static keeps this to a single time per process.
    const mode_t m = ::umask(022);
    ::umask(m);
    return unsigned(m);
  }();
  return mask;
}

}  // namespace kwt
