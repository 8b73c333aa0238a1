#include "tutil/family_backup.h"

#include <unistd.h>

#include <algorithm>
#include <span>

#include "engine/bytes.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"

namespace kwt::tutil {

namespace {

constexpr size_t kCopyChunk = size_t(1) << 20;

// The stem and extension of a file name ("Backup" and "Db" of "Backup.Db").
std::string StemOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A second name `to` for the file `from` (durable); false where the file
// system gives none (another file system, no hard links: a share).
bool LinkFile(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  File(from, File::Mode::ReadOnly).Sync();
  return true;
}

}  // namespace

void CopyFile(const std::string& from, const std::string& to) {
  File in(from, File::Mode::ReadOnly);
  const uint64_t size = in.Size();
  TempFile out(to);
  uint64_t copied = 0;
  while (copied < size) {
    loff_t inAt = loff_t(copied), outAt = loff_t(copied);
    const ssize_t n = ::copy_file_range(in.Fd(), &inAt, out.file().Fd(), &outAt, size_t(size - copied), 0);
    if (n <= 0) break;  // not offered here, or the source shrank: the loop below reads exactly
    copied += uint64_t(n);
  }
  Bytes buf(std::min<uint64_t>(size - copied, kCopyChunk), 0);
  for (uint64_t at = copied; at < size;) {
    const size_t n = size_t(std::min<uint64_t>(size - at, buf.size()));
    in.ReadExact(at, std::span<uint8_t>(buf.data(), n));
    out.file().WriteExact(at, std::span<const uint8_t>(buf.data(), n));
    at += n;
  }
  out.Commit(true);
}

void BackUp(const std::string& dbPath, const std::string& folder, const std::string& backup) {
  const TableFamily fam = FindFamily(dbPath);
  for (const std::string& f : fam.All()) {
    const std::string ext = f == fam.db ? ExtensionOf(backup) : ExtensionOf(FilePart(f));
    const std::string to = folder + "/" + StemOf(backup) + "." + ext;
    const bool staysInUse = std::find(fam.other.begin(), fam.other.end(), f) != fam.other.end();
    if (staysInUse || !LinkFile(f, to)) CopyFile(f, to);
  }
  SyncFolderOf(folder + "/" + backup);
}

void MakeDurable(const std::string& dbPath) {
  for (const std::string& f : FindFamily(dbPath).All()) File(f, File::Mode::ReadOnly).Sync();
  SyncFolderOf(dbPath);
}

}  // namespace kwt::tutil
