#include "engine/temp_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "engine/family.h"
#include "engine/family_swap.h"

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
  ::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  try {
    file_ = File(path_, File::Mode::ReadWrite);
    file_.TryLock(File::LockKind::Exclusive, kTempLock, 1);
  } catch (...) {
    std::remove(path_.c_str());
    throw;
  }
}

TempFile::~TempFile() {
  if (committed_) return;
  file_.Close();
  std::remove(path_.c_str());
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

void RemoveStaleTempFiles(const std::string& dbPath) {
  namespace fs = std::filesystem;
  const std::string dir = DirPart(dbPath);
  const FamilyStem stem(dbPath);
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  if (ec) return;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    std::string member;
    if (!IsTempFileName(name, &member)) continue;
    // The journal of a replacement of the table (family_swap.h) is written
    // through a temporary file too.
    const std::string journal = kSwapJournalSuffix;
    if (member.size() > journal.size() && member.compare(member.size() - journal.size(), journal.size(), journal) == 0)
      member.resize(member.size() - journal.size());
    if (!stem.Matches(member)) continue;
    const std::string full = dir + name;
    try {
      const File probe(full, File::Mode::ReadOnly);
      if (probe.Conflicts(File::LockKind::Exclusive, kTempLock, 1)) continue;  // its writer lives
    } catch (const EDBEngineError&) {
      continue;
    }
    try {
      RemovePath(full);
    } catch (const EDBEngineError&) {
      // stays for the next time
    }
  }
}

}  // namespace kwt
