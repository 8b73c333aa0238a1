/* A fault shim for the kill and full-disk tests, loaded with LD_PRELOAD into
 * a program under test (kwt-cli, the grid edit program). It counts the
 * process's write events on files and, at event N, either kills the process
 * or lets the disk run full.
 *
 * Write events (each call is one event, also when it fails):
 *   write, pwrite, writev, pwritev, pwritev2 (and their 64 forms),
 *   copy_file_range, sendfile to a regular file (not to a pipe, terminal or
 *   socket, never to fds 0-2); ftruncate, truncate, fallocate,
 *   posix_fallocate; rename, renameat, renameat2; unlink, unlinkat, remove;
 *   link, linkat; open, openat, creat with O_CREAT or O_TRUNC for writing;
 *   mkstemp and its relatives.
 *
 * Environment:
 *   KWT_FAULT_AT=N      the event at which the fault strikes (none: count only)
 *   KWT_FAULT_MODE=kill     SIGKILL before event N is made (the default)
 *   KWT_FAULT_MODE=enospc   from event N on the disk is full: a write that
 *                       would extend its file writes what fits in the file's
 *                       present size (a short write) and fails with ENOSPC
 *                       after that; growing ftruncate/truncate, fallocate
 *                       and copies beyond the end fail with ENOSPC. What a
 *                       full disk still allows passes: overwriting bytes
 *                       inside a file, truncating to a smaller size,
 *                       creating, renaming, linking and removing files.
 *   KWT_FAULT_COUNT=PATH  the number of events so far, kept up to date in
 *                       PATH (decimal), so that it is right also after a
 *                       kill or _exit
 *   KWT_FAULT_TRACE=PATH  one line per event appended to PATH:
 *                       "N call path [offset length]", for messages that say
 *                       which call a kill point is
 *
 * The shim's own files are written with raw system calls, which it does not
 * count. Writes that the C library makes internally (stdio's buffers, say)
 * pass no interposable function and are not seen; the tests compare the
 * shim's count with strace's where strace is there.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kModeKill, kModeEnospc };

static long g_at;    /* 0: count only */
static int g_mode = kModeKill;
static int g_countFd = -1;
static int g_traceFd = -1;
static long g_events;
static int g_full;   /* the disk ran full (enospc mode, from event N on) */

static int RawOpen(const char* path, int flags) {
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0644);
}

__attribute__((constructor)) static void ShimInit(void) {
  const char* at = getenv("KWT_FAULT_AT");
  const char* mode = getenv("KWT_FAULT_MODE");
  const char* count = getenv("KWT_FAULT_COUNT");
  const char* trace = getenv("KWT_FAULT_TRACE");
  if (at && *at) g_at = strtol(at, NULL, 10);
  if (mode && strcmp(mode, "enospc") == 0) g_mode = kModeEnospc;
  if (count && *count) {
    g_countFd = RawOpen(count, O_WRONLY | O_CREAT | O_TRUNC);
    if (g_countFd >= 0) syscall(SYS_pwrite64, g_countFd, "0\n", 2, (off_t)0);
  }
  if (trace && *trace) g_traceFd = RawOpen(trace, O_WRONLY | O_CREAT | O_APPEND);
}

/* --- the real functions ---------------------------------------------------- */

#define REAL(name) \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

/* --- describing an event ------------------------------------------------- */

static size_t AppendText(char* buf, size_t at, size_t cap, const char* s) {
  while (*s && at + 1 < cap) buf[at++] = *s++;
  buf[at] = 0;
  return at;
}

static size_t AppendNumber(char* buf, size_t at, size_t cap, long long v) {
  char digits[24];
  int n = 0;
  unsigned long long u = v < 0 ? (unsigned long long)(-v) : (unsigned long long)v;
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0 && at + 1 < cap) buf[at++] = '-';
  while (n > 0 && at + 1 < cap) buf[at++] = digits[--n];
  buf[at] = 0;
  return at;
}

static void FdPath(int fd, char* out, size_t cap) {
  char link[64] = "/proc/self/fd/";
  AppendNumber(link, strlen(link), sizeof link, fd);
  const ssize_t n = (ssize_t)syscall(SYS_readlinkat, AT_FDCWD, link, out, cap - 1);
  out[n > 0 ? (size_t)n : 0] = 0;
}

/* Counts one event; kills the process when it is event N in kill mode, and
 * lets the disk run full when it is in enospc mode. `path` or `fd` names the
 * file; `offset` < 0: none; `len` < 0: none. */
static void Event(const char* call, const char* path, int fd, long long offset, long long len) {
  const long n = __atomic_add_fetch(&g_events, 1, __ATOMIC_SEQ_CST);
  if (g_traceFd >= 0) {
    char line[PATH_MAX + 128];
    char fdPath[PATH_MAX];
    if (!path) {
      FdPath(fd, fdPath, sizeof fdPath);
      path = fdPath;
    }
    size_t at = AppendNumber(line, 0, sizeof line, n);
    at = AppendText(line, at, sizeof line, " ");
    at = AppendText(line, at, sizeof line, call);
    at = AppendText(line, at, sizeof line, " ");
    at = AppendText(line, at, sizeof line, path);
    if (offset >= 0) {
      at = AppendText(line, at, sizeof line, " ");
      at = AppendNumber(line, at, sizeof line, offset);
    }
    if (len >= 0) {
      at = AppendText(line, at, sizeof line, " ");
      at = AppendNumber(line, at, sizeof line, len);
    }
    at = AppendText(line, at, sizeof line, "\n");
    syscall(SYS_write, g_traceFd, line, at);
  }
  if (g_countFd >= 0) {
    char text[32];
    size_t at = AppendNumber(text, 0, sizeof text, n);
    at = AppendText(text, at, sizeof text, "\n");
    syscall(SYS_pwrite64, g_countFd, text, at, (off_t)0);
  }
  if (g_at > 0 && n >= g_at) {
    if (g_mode == kModeKill) {
      for (;;) {
        syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
        pause();
      }
    }
    g_full = 1;
  }
}

/* Whether `fd` is a regular file that the shim watches. */
static int Watched(int fd) {
  if (fd <= 2) return 0;
  struct stat st;
  return syscall(SYS_fstat, fd, &st) == 0 && S_ISREG(st.st_mode);
}

static long long FileSize(int fd) {
  struct stat st;
  return syscall(SYS_fstat, fd, &st) == 0 ? (long long)st.st_size : -1;
}

static long long FileSizeAt(int dirfd, const char* path) {
  struct stat st;
  return syscall(SYS_newfstatat, dirfd, path, &st, 0) == 0 ? (long long)st.st_size : -1;
}

/* On a full disk: how many of `len` bytes at `offset` of `fd` may be written
 * (those inside the file's present size). */
static size_t Fits(int fd, long long offset, size_t len) {
  const long long size = FileSize(fd);
  if (size < 0 || offset >= size) return 0;
  return (unsigned long long)(size - offset) < len ? (size_t)(size - offset) : len;
}

static long long CurrentOffset(int fd) {
  if (fcntl(fd, F_GETFL) & O_APPEND) return FileSize(fd);
  return (long long)syscall(SYS_lseek, fd, (off_t)0, SEEK_CUR);
}

static size_t IovLength(const struct iovec* iov, int n) {
  size_t total = 0;
  for (int i = 0; i < n; ++i) total += iov[i].iov_len;
  return total;
}

/* The iovecs cut to `keep` bytes; returns how many are used. */
static int CutIov(const struct iovec* iov, int n, size_t keep, struct iovec* out) {
  int k = 0;
  for (int i = 0; i < n && keep > 0 && k < IOV_MAX; ++i) {
    out[k] = iov[i];
    if (out[k].iov_len > keep) out[k].iov_len = keep;
    keep -= out[k].iov_len;
    ++k;
  }
  return k;
}

static ssize_t NoSpace(void) {
  errno = ENOSPC;
  return -1;
}

/* --- writes ---------------------------------------------------------------- */

ssize_t write(int fd, const void* buf, size_t len) {
  REAL(write);
  if (!Watched(fd)) return real_write(fd, buf, len);
  const long long at = CurrentOffset(fd);
  Event("write", NULL, fd, at, (long long)len);
  if (g_full) {
    const size_t fits = Fits(fd, at, len);
    if (fits == 0 && len > 0) return NoSpace();
    return real_write(fd, buf, fits);
  }
  return real_write(fd, buf, len);
}

static ssize_t PositionedWrite(const char* call, ssize_t (*real)(int, const void*, size_t, off_t), int fd,
                               const void* buf, size_t len, off_t offset) {
  if (!Watched(fd)) return real(fd, buf, len, offset);
  Event(call, NULL, fd, (long long)offset, (long long)len);
  if (g_full) {
    const size_t fits = Fits(fd, (long long)offset, len);
    if (fits == 0 && len > 0) return NoSpace();
    return real(fd, buf, fits, offset);
  }
  return real(fd, buf, len, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t len, off_t offset) {
  REAL(pwrite);
  return PositionedWrite("pwrite", real_pwrite, fd, buf, len, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t len, off_t offset) {
  REAL(pwrite64);
  return PositionedWrite("pwrite64", real_pwrite64, fd, buf, len, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int n) {
  REAL(writev);
  if (!Watched(fd)) return real_writev(fd, iov, n);
  const long long at = CurrentOffset(fd);
  const size_t len = IovLength(iov, n);
  Event("writev", NULL, fd, at, (long long)len);
  if (g_full) {
    const size_t fits = Fits(fd, at, len);
    if (fits == 0 && len > 0) return NoSpace();
    struct iovec cut[IOV_MAX];
    return real_writev(fd, cut, CutIov(iov, n, fits, cut));
  }
  return real_writev(fd, iov, n);
}

static ssize_t PositionedWriteV(const char* call, int fd, const struct iovec* iov, int n, off_t offset, int flags,
                                int v2, ssize_t (*real)(int, const struct iovec*, int, off_t),
                                ssize_t (*real2)(int, const struct iovec*, int, off_t, int)) {
  const long long at = offset == (off_t)-1 ? CurrentOffset(fd) : (long long)offset;
  const size_t len = IovLength(iov, n);
  Event(call, NULL, fd, at, (long long)len);
  struct iovec cut[IOV_MAX];
  if (g_full) {
    const size_t fits = Fits(fd, at, len);
    if (fits == 0 && len > 0) return NoSpace();
    n = CutIov(iov, n, fits, cut);
    iov = cut;
  }
  return v2 ? real2(fd, iov, n, offset, flags) : real(fd, iov, n, offset);
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  REAL(pwritev);
  if (!Watched(fd)) return real_pwritev(fd, iov, n, offset);
  return PositionedWriteV("pwritev", fd, iov, n, offset, 0, 0, real_pwritev, NULL);
}

ssize_t pwritev64(int fd, const struct iovec* iov, int n, off_t offset) {
  REAL(pwritev64);
  if (!Watched(fd)) return real_pwritev64(fd, iov, n, offset);
  return PositionedWriteV("pwritev64", fd, iov, n, offset, 0, 0, real_pwritev64, NULL);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int n, off_t offset, int flags) {
  REAL(pwritev2);
  if (!Watched(fd)) return real_pwritev2(fd, iov, n, offset, flags);
  return PositionedWriteV("pwritev2", fd, iov, n, offset, flags, 1, NULL, real_pwritev2);
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int n, off_t offset, int flags) {
  REAL(pwritev64v2);
  if (!Watched(fd)) return real_pwritev64v2(fd, iov, n, offset, flags);
  return PositionedWriteV("pwritev64v2", fd, iov, n, offset, flags, 1, NULL, real_pwritev64v2);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t len, unsigned flags) {
  REAL(copy_file_range);
  if (!Watched(out)) return real_copy_file_range(in, inAt, out, outAt, len, flags);
  const long long at = outAt ? (long long)*outAt : CurrentOffset(out);
  Event("copy_file_range", NULL, out, at, (long long)len);
  if (g_full) {
    len = Fits(out, at, len);
    if (len == 0) return NoSpace();
  }
  return real_copy_file_range(in, inAt, out, outAt, len, flags);
}

static ssize_t SendFile(const char* call, ssize_t (*real)(int, int, off_t*, size_t), int out, int in, off_t* inAt,
                        size_t len) {
  if (!Watched(out)) return real(out, in, inAt, len);
  const long long at = CurrentOffset(out);
  Event(call, NULL, out, at, (long long)len);
  if (g_full) {
    len = Fits(out, at, len);
    if (len == 0) return NoSpace();
  }
  return real(out, in, inAt, len);
}

ssize_t sendfile(int out, int in, off_t* inAt, size_t len) {
  REAL(sendfile);
  return SendFile("sendfile", real_sendfile, out, in, inAt, len);
}

ssize_t sendfile64(int out, int in, off_t* inAt, size_t len) {
  REAL(sendfile64);
  return SendFile("sendfile64", real_sendfile64, out, in, inAt, len);
}

/* --- sizes ------------------------------------------------------------------ */

static int Truncate(const char* call, int (*real)(int, off_t), int fd, off_t size) {
  if (!Watched(fd)) return real(fd, size);
  Event(call, NULL, fd, (long long)size, -1);
  if (g_full && (long long)size > FileSize(fd)) return (int)NoSpace();
  return real(fd, size);
}

int ftruncate(int fd, off_t size) {
  REAL(ftruncate);
  return Truncate("ftruncate", real_ftruncate, fd, size);
}

int ftruncate64(int fd, off_t size) {
  REAL(ftruncate64);
  return Truncate("ftruncate64", real_ftruncate64, fd, size);
}

static int TruncatePath(const char* call, int (*real)(const char*, off_t), const char* path, off_t size) {
  Event(call, path, -1, (long long)size, -1);
  if (g_full && (long long)size > FileSizeAt(AT_FDCWD, path)) return (int)NoSpace();
  return real(path, size);
}

int truncate(const char* path, off_t size) {
  REAL(truncate);
  return TruncatePath("truncate", real_truncate, path, size);
}

int truncate64(const char* path, off_t size) {
  REAL(truncate64);
  return TruncatePath("truncate64", real_truncate64, path, size);
}

static int Allocate(const char* call, int (*real)(int, int, off_t, off_t), int fd, int mode, off_t offset,
                    off_t len) {
  if (!Watched(fd)) return real(fd, mode, offset, len);
  Event(call, NULL, fd, (long long)offset, (long long)len);
  if (g_full && !(mode & FALLOC_FL_PUNCH_HOLE)) return (int)NoSpace();
  return real(fd, mode, offset, len);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
  REAL(fallocate);
  return Allocate("fallocate", real_fallocate, fd, mode, offset, len);
}

int fallocate64(int fd, int mode, off_t offset, off_t len) {
  REAL(fallocate64);
  return Allocate("fallocate64", real_fallocate64, fd, mode, offset, len);
}

/* posix_fallocate reports its error as its result, not in errno. */
static int PosixAllocate(const char* call, int (*real)(int, off_t, off_t), int fd, off_t offset, off_t len) {
  if (!Watched(fd)) return real(fd, offset, len);
  Event(call, NULL, fd, (long long)offset, (long long)len);
  if (g_full) return ENOSPC;
  return real(fd, offset, len);
}

int posix_fallocate(int fd, off_t offset, off_t len) {
  REAL(posix_fallocate);
  return PosixAllocate("posix_fallocate", real_posix_fallocate, fd, offset, len);
}

int posix_fallocate64(int fd, off_t offset, off_t len) {
  REAL(posix_fallocate64);
  return PosixAllocate("posix_fallocate64", real_posix_fallocate64, fd, offset, len);
}

/* --- names ------------------------------------------------------------------ */

int rename(const char* from, const char* to) {
  REAL(rename);
  Event("rename", from, -1, -1, -1);
  return real_rename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  Event("renameat", from, -1, -1, -1);
  return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  REAL(renameat2);
  Event("renameat2", from, -1, -1, -1);
  return real_renameat2(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  Event("unlink", path, -1, -1, -1);
  return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
  REAL(unlinkat);
  if (flags & AT_REMOVEDIR) return real_unlinkat(dir, path, flags);
  Event("unlinkat", path, -1, -1, -1);
  return real_unlinkat(dir, path, flags);
}

int remove(const char* path) {
  REAL(remove);
  struct stat st;
  if (syscall(SYS_newfstatat, AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return real_remove(path);
  Event("remove", path, -1, -1, -1);
  return real_remove(path);
}

int link(const char* from, const char* to) {
  REAL(link);
  Event("link", to, -1, -1, -1);
  return real_link(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  REAL(linkat);
  Event("linkat", to, -1, -1, -1);
  return real_linkat(fromDir, from, toDir, to, flags);
}

/* --- creating and truncating opens ----------------------------------------- */

static int Creates(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY && (flags & (O_CREAT | O_TRUNC)) != 0 && !(flags & O_DIRECTORY);
}

static mode_t ModeArg(int flags, va_list ap) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Creates(flags)) Event("open", path, -1, -1, -1);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Creates(flags)) Event("open64", path, -1, -1, -1);
  return real_open64(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  REAL(openat);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Creates(flags)) Event("openat", path, -1, -1, -1);
  return real_openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  REAL(openat64);
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (Creates(flags)) Event("openat64", path, -1, -1, -1);
  return real_openat64(dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  Event("creat", path, -1, -1, -1);
  return real_creat(path, mode);
}

int creat64(const char* path, mode_t mode) {
  REAL(creat64);
  Event("creat64", path, -1, -1, -1);
  return real_creat64(path, mode);
}

int mkstemp(char* tmpl) {
  REAL(mkstemp);
  Event("mkstemp", tmpl, -1, -1, -1);
  return real_mkstemp(tmpl);
}

int mkstemp64(char* tmpl) {
  REAL(mkstemp64);
  Event("mkstemp64", tmpl, -1, -1, -1);
  return real_mkstemp64(tmpl);
}

int mkostemp(char* tmpl, int flags) {
  REAL(mkostemp);
  Event("mkostemp", tmpl, -1, -1, -1);
  return real_mkostemp(tmpl, flags);
}

int mkostemp64(char* tmpl, int flags) {
  REAL(mkostemp64);
  Event("mkostemp64", tmpl, -1, -1, -1);
  return real_mkostemp64(tmpl, flags);
}

int mkstemps(char* tmpl, int suffix) {
  REAL(mkstemps);
  Event("mkstemps", tmpl, -1, -1, -1);
  return real_mkstemps(tmpl, suffix);
}

int mkostemps(char* tmpl, int suffix, int flags) {
  REAL(mkostemps);
  Event("mkostemps", tmpl, -1, -1, -1);
  return real_mkostemps(tmpl, suffix, flags);
}
