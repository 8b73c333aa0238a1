#include "engine/io/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"

namespace kwt {

namespace {

constexpr char kTempMark[] = ".kwt-";
constexpr size_t kTempMarkLen = sizeof kTempMark - 1;
constexpr size_t kRandomChars = 6;  // what mkstemp puts in place of XXXXXX

// The lock a living writer holds on its temporary files (a byte far beyond
// any content; only other kwt processes look at it).
constexpr uint64_t kTempLock = 0x7FFFFFFF00000020ull;

bool IsRandomChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

TempFile::TempFile(std::string finalPath) : final_(std::move(finalPath)) {
  path_ = final_ + kTempMark + std::string(kRandomChars, 'X');
  const int fd = ::mkstemp(path_.data());
  if (fd < 0) {
    const int err = errno;
    RaiseEngine(err == ENOSPC || err == EDQUOT ? dbierr::kDiskFull : dbierr::kWriteError,
                "Datei: " + final_ + "\n" + OsReason(err));
  }
  ::close(fd);
  try {
    file_ = File(path_, File::Mode::ReadWrite);
    file_.TryLock(File::LockKind::Exclusive, kTempLock, 1);
  } catch (...) {
    std::remove(path_.c_str());
    throw;
  }
  // A file that replaces another keeps its permissions (and, where we may
  // set them, its owner and group); a new one gets what a new file gets.
  struct stat old {};
  if (::stat(final_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    if (::fchown(file_.Fd(), old.st_uid, old.st_gid) != 0) {
      // Not ours to give away: the file stays ours.
    }
    ::fchmod(file_.Fd(), old.st_mode & 07777);
  } else {
    ::fchmod(file_.Fd(), 0666 & ~CurrentUmask());
  }
}

TempFile::~TempFile() {
  if (committed_) return;
  file_.Close();
  std::remove(path_.c_str());
}

void TempFile::Release() {
  if (committed_) return;
  committed_ = true;
  file_.Close();
}

void TempFile::Commit(bool durable) {
  if (committed_) return;
  if (durable) file_.Sync();
  // Still open (and locked) over the rename: nobody takes it for a leftover.
  RenamePath(path_, final_);
  committed_ = true;
  file_.Close();
}

void ReplaceFile(const std::string& path, std::span<const uint8_t> image) {
  TempFile t(path);
  t.file().WriteExact(0, image);
  t.Commit(false);
}

bool IsTempFileName(const std::string& fileName, std::string* finalName) {
  if (fileName.size() <= kTempMarkLen + kRandomChars) return false;
  const size_t mark = fileName.size() - kRandomChars - kTempMarkLen;
  if (fileName.compare(mark, kTempMarkLen, kTempMark) != 0) return false;
  for (size_t i = fileName.size() - kRandomChars; i < fileName.size(); ++i)
    if (!IsRandomChar(fileName[i])) return false;
  if (finalName) *finalName = fileName.substr(0, mark);
  return true;
}

bool TempFileInUse(const std::string& path) {
  try {
    const File probe(path, File::Mode::ReadOnly);
    return probe.Conflicts(File::LockKind::Exclusive, kTempLock, 1);
  } catch (const EDBEngineError&) {
    return true;  // cannot tell: leave it
  }
}

}  // namespace kwt
