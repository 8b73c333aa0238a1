/*
 * Keeps a small text file beside a table and later parses it to tell whose twin lies there.
 * RecordTwin starts the file afresh with two lines and RecordTwinIdentity appends the third, so
 * the twin has to be created between the two calls. IsLeftoverTwin compares the lines with text
 * built by the same helpers; nothing is held in memory between calls.
 */
#include "commands/reorg_twin.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family.h"

namespace kwt {

namespace {

constexpr char kHead[] = "kwt-reorg 1";
constexpr uint64_t kMaxRecordSize = 4096;

// Two digits per byte, so that a name containing a line break still fills exactly one line: "New"
// gives 4e6577.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Identity {
  unsigned long long device = 0, inode = 0;
  bool operator==(const Identity&) const = default;
};

// stat follows symbolic links, so the identity is that of the file reached, not of the link.
std::optional<Identity> IdentityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// Both the writer and the comparison use this text; device 5 and inode 77 give "inode 5 77" and a
// newline.
std::string IdentityLine(const Identity& id) {
  return "inode " + std::to_string(id.device) + " " + std::to_string(id.inode) + "\n";
}

// The record's whole text; empty when it is missing or too large to be one.
std::string ReadRecord(const std::string& path) {
  try {
    File f(path, File::Mode::ReadOnly);
    const uint64_t size = f.Size();
    if (size > kMaxRecordSize) return {};
    std::string text(size_t(size), '\0');
    f.ReadExact(0, {reinterpret_cast<uint8_t*>(text.data()), text.size()});
    return text;
  } catch (const EDBEngineError&) {
    return {};
  }
}

void Append(const std::string& path, const std::string& text, bool create) {
  File f(path, create ? File::Mode::Create : File::Mode::ReadWrite);
  f.WriteExact(create ? 0 : f.Size(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  f.Sync();
  f.Close();
}

}  // namespace

std::string TwinRecordPath(const std::string& dbPath) { return dbPath + kTwinRecordSuffix; }

bool IsLeftoverTwin(const std::string& dbPath, const std::string& twinPath) {
  const std::string text = ReadRecord(TwinRecordPath(dbPath));
  std::istringstream in(text);
  std::string line;
  // getline reaches eof only when no newline ended the line, so eof here means a line cut short.
  if (!std::getline(in, line) || line != kHead || in.eof()) return false;
  if (!std::getline(in, line) || in.eof() || line != "twin " + Hex(FilePart(twinPath))) return false;
  // Only complete lines count: an identity that a kill cut short was never
  // written.
  if (!std::getline(in, line) || in.eof()) return true;
  const std::optional<Identity> now = IdentityOf(twinPath);
  return now && IdentityLine(*now) == line + "\n";
}

void RecordTwin(const std::string& dbPath, const std::string& twinPath) {
  const std::string record = TwinRecordPath(dbPath);
  Append(record, std::string(kHead) + "\ntwin " + Hex(FilePart(twinPath)) + "\n", true);
  // Syncing the file does not cover its new folder entry, which needs this second step.
  SyncFolderOf(record);
}

void RecordTwinIdentity(const std::string& dbPath, const std::string& twinPath) {
  const std::optional<Identity> id = IdentityOf(twinPath);
  if (!id) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + twinPath);
  Append(TwinRecordPath(dbPath), IdentityLine(*id), false);
}

// FullReorg calls this while handling a failure; an exception from here would replace the one it
// rethrows.
void ForgetTwin(const std::string& dbPath) {
  try {
    RemovePath(TwinRecordPath(dbPath));
  } catch (const std::exception&) {
    // It stays; the next run writes it anew.
  }
}

}  // namespace kwt
