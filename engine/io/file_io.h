// A file descriptor with positioned reads and writes that either complete or
// raise the engine's read/write error, and open-file-description locks.
//
// Locks are `fcntl` OFD locks: they belong to this open file description, so
// they also conflict between two opens of the same file inside one process,
// which is what exclusive access of a table means.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kwt {

class File {
 public:
  // Create truncates or creates; CreateNew creates and fails (kOsError,
  // "exists") when the name is taken.
  enum class Mode { ReadOnly, ReadWrite, Create, CreateNew };

  File() = default;
  // Opens `path`; raises EDBEngineError (kNoSuchTable when missing, kOsAccess,
  // kOsError) on failure.
  File(const std::string& path, Mode mode);
  ~File();
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool Writable() const { return writable_; }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }

  uint64_t Size() const;
  // Reads exactly out.size() bytes at `offset`; raises kReadError if the file
  // ends earlier.
  void ReadExact(uint64_t offset, std::span<uint8_t> out) const;
  // Reads up to out.size() bytes; returns how many were read (short at EOF).
  size_t ReadSome(uint64_t offset, std::span<uint8_t> out) const;
  void WriteExact(uint64_t offset, std::span<const uint8_t> data);
  // The same for buffers that follow each other in the file from `offset`:
  // one system call for all of them where the system allows (counted as one
  // write by SetWriteFault).
  size_t ReadSomeV(uint64_t offset, std::span<const std::span<uint8_t>> parts) const;
  void WriteExactV(uint64_t offset, std::span<const std::span<const uint8_t>> parts);
  // Copies `len` bytes at each of `count` offsets `first`, `first` + `stride`
  // ... into `out`, one after the other, through a read-only mapping of the
  // file: much cheaper than reads when only a few bytes of each block are
  // wanted. The offsets must lie within `size`, the file's size when it
  // was asked. False when the file cannot be mapped or has shrunk meanwhile
  // (nothing else happens then; the caller reads instead).
  bool CopyStrided(uint64_t size, uint64_t first, uint64_t stride, size_t count, size_t len, uint8_t* out) const;
  // Asks the system to start writing the file's changed pages in the range
  // (len 0: to the end of the file) to disk without waiting (Sync() still
  // waits for them); errors are left to Sync().
  void StartWriteback(uint64_t offset, uint64_t len);
  void Truncate(uint64_t size);
  void Sync();
  void Close();
  // Closes the descriptor on a background thread. Closing the last
  // descriptor of a file whose name a rename has replaced frees its blocks,
  // which can take long on some file systems; the caller need not wait for
  // it. Locks held through the descriptor go with it.
  void CloseInBackground();

  // Non-blocking OFD locks on [start, start+len). Return false on conflict.
  // An exclusive lock needs a descriptor opened for writing.
  enum class LockKind { Shared, Exclusive };
  bool TryLock(LockKind kind, uint64_t start, uint64_t len);
  void Unlock(uint64_t start, uint64_t len);
  // Whether another open file description (of this or another process)
  // holds a lock that would conflict with taking `kind` on the range. Works
  // on read-only descriptors too; takes no lock.
  bool Conflicts(LockKind kind, uint64_t start, uint64_t len) const;

  // Modification time (nanoseconds) and size, to notice writes by others.
  struct Stamp {
    int64_t mtimeNs = 0;
    uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp GetStamp() const;

 private:
  int fd_ = -1;
  bool writable_ = false;
  std::string path_;
};

// Lock ranges on a table's .DB file, beyond any real data so that they never
// cover bytes other programs might lock for their own reasons.
namespace lockrange {
constexpr uint64_t kOpen = 0x7FFFFFFF00000000ull;   // shared: open, exclusive: Exclusive
constexpr uint64_t kWrite = 0x7FFFFFFF00000010ull;  // held while modifying
// Held (shared) by a writer that waits for kWrite: the holder ends its
// batch at its next sync instead of at its next commit interval.
constexpr uint64_t kWant = 0x7FFFFFFF00000011ull;
constexpr uint64_t kLen = 1;
}  // namespace lockrange

// While an object of this class lives, the files its thread opens for
// reading only (File::Mode::ReadOnly) are opened without updating their
// access time (O_NOATIME), where the system allows it: for files of the
// caller's own, or with the right to bypass the owner check; any other file
// opens as usual. For checks that must leave every time stamp as it was.
class NoAtimeReads {
 public:
  NoAtimeReads();
  ~NoAtimeReads();
  NoAtimeReads(const NoAtimeReads&) = delete;
  NoAtimeReads& operator=(const NoAtimeReads&) = delete;

 private:
  bool previous_;
};

bool FileExists(const std::string& path);

// Waits until every close that CloseInBackground started has ended (before
// a fork, whose child must not inherit a thread in the middle of its work).
void WaitForBackgroundCloses();

// The file-system steps of a table's files: each either completes or raises
// EDBEngineError (kNoSuchTable when `from` / `path` is missing, kOsAccess,
// kOsError). RenamePath replaces an existing `to` in one step.
void RenamePath(const std::string& from, const std::string& to);
// Removes `path`; a missing file is no error.
void RemovePath(const std::string& path);
// Makes the directory entries of the folder of `path` durable (after
// renames and removals); errors of file systems that cannot are ignored.
void SyncFolderOf(const std::string& path);

// For tests of crash safety: with n > 0 the process ends at once (as if
// killed, exit status 86) instead of making its n-th write, truncation,
// rename or removal from now on; 0 turns this off. Affects every File of the
// process and RenamePath / RemovePath.
void SetWriteFault(long n);
constexpr int kWriteFaultExit = 86;

// For tests of the free-space check: with a value, FreeSpace reports it
// instead of asking the file system; without, the real figure.
void SetFreeSpaceForTests(long long bytes);  // < 0: the real figure again
// Bytes that an unprivileged writer may still put into the folder of `path`.
uint64_t FreeSpace(const std::string& path);
// Raises kDiskFull naming the folder when fewer than `bytes` are free there.
void CheckFreeSpace(const std::string& path, uint64_t bytes);

// Whether the file's permission bits grant nobody write access (a file the
// user marked read-only; also honoured for the superuser, who could write it).
bool MarkedReadOnly(const std::string& path);

// The process's file-creation mask (files we create get 0666 & ~mask).
unsigned CurrentUmask();

}  // namespace kwt
