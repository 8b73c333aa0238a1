/*
 * Finds the files that belong to a Paradox or dBase table and deletes or renames them together. A
 * file belongs when its stem matches under the FamilyStem rule and its extension is a known one;
 * for most Paradox kinds its first bytes are examined too. FindFamily sorts the matches into a
 * TableFamily, whose All() lists them with the table file last. DeleteTableFiles and
 * RenameTableFiles work through that list in order, so the table file is the last to go or move.
 */
#include "engine/paradox/family.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "engine/ascii.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/lock_files.h"

namespace kwt {

namespace fs = std::filesystem;

namespace {

// An error counts as size 0, so FindFamily treats a file whose size cannot be read like an empty
// one and does not list it as damaged.
uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : uint64_t(n);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Extension kinds of family members (upper case, without the dot).
enum class Kind { None, Px, Mb, Val, Secondary, Other, Document };

// F, F1 ... F99, R, R1 ... R99: forms and reports of Paradox for DOS.
bool IsFormOrReport(const std::string& extUpper) {
  if (extUpper.empty() || (extUpper[0] != 'F' && extUpper[0] != 'R') || extUpper.size() > 3) return false;
  for (size_t i = 1; i < extUpper.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(extUpper[i]))) return false;
  return true;
}

// The companions of a dBase table (.DBF): its memo file, its production
// index and index files of its stem, the list of its single indexes.
Kind DbaseKindOf(const std::string& extUpper) {
  if (extUpper == "DBT" || extUpper == "FPT") return Kind::Mb;
  if (extUpper == "MDX" || extUpper == "CDX" || extUpper == "NDX") return Kind::Secondary;
  if (extUpper == "INF") return Kind::Other;
  return Kind::None;
}

bool IsDbaseTable(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The folder is cut off first, so that a dot in a folder name is not taken for the start of the
  // extension.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && AsciiUpper(name.substr(dot + 1)) == "DBF";
}

Kind KindOf(const std::string& extUpper) {
  if (extUpper == "PX") return Kind::Px;
  if (extUpper == "MB") return Kind::Mb;
  if (extUpper == "VAL") return Kind::Val;
  if (extUpper == "TV" || extUpper == "FAM") return Kind::Other;
  // Tested ahead of the X and Y names; FindFamily still looks into a Document before accepting it,
  // as these extensions are common elsewhere.
  if (extUpper == "SET" || IsFormOrReport(extUpper)) return Kind::Document;
  if (extUpper.size() == 3 && (extUpper[0] == 'X' || extUpper[0] == 'Y')) {
    // Two hex digits, as in X02 or Y0A. G is not a hex digit, so names such as XG0 need the second
    // test.
    if (IsHex(extUpper[1]) && IsHex(extUpper[2])) return Kind::Secondary;
    if (extUpper[1] == 'G' && std::isalnum(static_cast<unsigned char>(extUpper[2])))
      return Kind::Secondary;
  }
  return Kind::None;
}

bool LooksLikeBlobFile(const std::string& path) {
  try {
    File f(path, File::Mode::ReadOnly);
    uint8_t b[3] = {};
    // A file shorter than three bytes cannot hold the type and unit count, so it is refused
    // whatever its size.
    if (f.ReadSome(0, b) != sizeof b) return false;
    // Header block type 0 with one unit; an encrypted .MB is scrambled, so
    // accept any file whose size is a multiple of the 4 KiB unit as well.
    return (b[0] == 0 && b[1] == 1 && b[2] == 0) || (f.Size() > 0 && f.Size() % 4096 == 0);
  } catch (const EDBEngineError&) {
    // A file that cannot be opened or read is not accepted; FindFamily then lists it as damaged if
    // it has a size.
    return false;
  }
}

// Forms, reports and settings are binary files (a NUL or another control
// byte among their first bytes); a text file that merely shares the stem and
// the extension (an R script "Kunden.R") is not the table's.
bool LooksLikeParadoxDocument(const std::string& path) {
  try {
    File f(path, File::Mode::ReadOnly);
    uint8_t b[64] = {};
    const size_t n = f.ReadSome(0, b);
    // Looks only at the bytes actually read, at most 64. An empty file has none and is not taken
    // for a document.
    for (size_t i = 0; i < n; ++i)
      if (b[i] < 0x20 && b[i] != '\t' && b[i] != '\n' && b[i] != '\r' && b[i] != '\f') return true;
    return false;
  } catch (const EDBEngineError&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> TableFamily::All() const {
  std::vector<std::string> v;
  // Members that were not found are empty strings and are left out.
  for (const std::string* s : {&px, &mb, &val})
    if (!s->empty()) v.push_back(*s);
  v.insert(v.end(), secondary.begin(), secondary.end());
  v.insert(v.end(), other.begin(), other.end());
  v.insert(v.end(), damaged.begin(), damaged.end());
  // The table file must stay last: DeleteTableFiles and RenameTableFiles rely on this order.
  v.push_back(db);
  return v;
}

static std::string StemOf(const std::string& path) {
  const std::string name = FilePart(path);
  // Cuts at the last dot, so "Kunden.alt.db" has the stem "Kunden.alt".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool LooksLikeParadoxIndex(const std::string& path) {
  try {
    File f(path, File::Mode::ReadOnly);
    // 0x3A bytes reach just to the version byte at 0x39, the last one examined; a shorter file is
    // refused.
    uint8_t b[0x3A] = {};
    if (f.ReadSome(0, b) != sizeof b) return false;
    const uint8_t type = b[4];
    const uint8_t version = b[0x39];
    const uint16_t recordSize = uint16_t(b[0] | (b[1] << 8));
    const uint16_t headerSize = uint16_t(b[2] | (b[3] << 8));
    // Types 0 and 2 are refused along with everything above 8. All conditions must hold, since the
    // extension alone could belong to an unrelated file.
    return (type == 1 || (type >= 3 && type <= 8)) && version >= 3 && version <= 12 &&
           recordSize > 0 && headerSize >= 0x58;
  } catch (const EDBEngineError&) {
    return false;
  }
}

// Determines whether companions must match the stem's letter case. Normally case is ignored, but
// when the folder also holds a table whose stem differs only in case, such as "Kunden.db" beside
// "KUNDEN.db", an exact match is needed to keep the two families apart.
FamilyStem::FamilyStem(const std::string& dbPath) {
  stem_ = StemOf(dbPath);
  upperStem_ = AsciiUpper(stem_);
  const std::string dir = DirPart(dbPath);
  const std::string dbName = FilePart(dbPath);
  const std::string mainExt = IsDbaseTable(dbPath) ? "DBF" : "DB";
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  if (ec) return;
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name == dbName || AsciiUpper(name.substr(dot + 1)) != mainExt) continue;
    const std::string stem = name.substr(0, dot);
    // A neighbour with the identical stem, "Kunden.DB" beside "Kunden.db", does not count: exact
    // matching could not separate their companions either.
    if (stem != stem_ && AsciiUpper(stem) == upperStem_) {
      exact_ = true;
      return;
    }
  }
}

// Compares everything before the last dot, so "Kunden.alt.px" does not match the stem "Kunden".
// The extension is left to the caller.
bool FamilyStem::Matches(std::string_view fileName) const {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = fileName.substr(0, dot);
  // Stems of different length cannot match; most names are dismissed here without building an
  // upper-case copy.
  if (stem.size() != stem_.size()) return false;
  if (exact_) return stem == stem_;
  return AsciiUpper(std::string(stem)) == upperStem_;
}

TableFamily FindFamily(const std::string& dbPath) {
  TableFamily fam;
  fam.db = dbPath;
  const std::string dir = DirPart(dbPath);
  const std::string dbName = FilePart(dbPath);
  const FamilyStem stem(dbPath);
  const bool dbase = IsDbaseTable(dbPath);
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  // When the folder cannot be listed, the family consists of the table file alone.
  if (ec) return fam;
  for (const auto& e : it) {
    std::error_code ec2;
    if (!e.is_regular_file(ec2)) continue;
    const std::string name = e.path().filename().string();
    if (name == dbName || !stem.Matches(name)) continue;
    // Matches() accepts only names with a dot, so rfind finds one here.
    const std::string ext = AsciiUpper(name.substr(name.rfind('.') + 1));
    const std::string full = dir + name;
    if (dbase) {
      // The dBase layer reads these itself and reports what is wrong.
      switch (DbaseKindOf(ext)) {
        // The first memo file found becomes fam.mb; a further one, say an FPT beside a DBT, goes
        // to fam.other so that it is still deleted or renamed with the table.
        case Kind::Mb: (fam.mb.empty() ? fam.mb : fam.other.emplace_back()) = full; break;
        case Kind::Secondary: fam.secondary.push_back(full); break;
        case Kind::Other: fam.other.push_back(full); break;
        default: break;
      }
      continue;
    }
    switch (KindOf(ext)) {
      case Kind::Px:
        // A .PX that fails the test is left out entirely, whereas a secondary index that fails
        // goes to fam.damaged.
        if (LooksLikeParadoxIndex(full)) fam.px = full;
        break;
      case Kind::Mb:
        if (LooksLikeBlobFile(full))
          fam.mb = full;
        else if (FileSize(full) > 0)
          fam.damaged.push_back(full);  // an empty file is a leftover, not a damaged one
        break;
      case Kind::Val: fam.val = full; break;
      case Kind::Secondary:
        (LooksLikeParadoxIndex(full) ? fam.secondary : fam.damaged).push_back(full);
        break;
      case Kind::Other: fam.other.push_back(full); break;
      case Kind::Document:
        if (LooksLikeParadoxDocument(full)) fam.other.push_back(full);
        break;
      case Kind::None: break;
    }
  }
  // Directory iteration has no defined order; sorting makes the result the same on each run.
  std::sort(fam.secondary.begin(), fam.secondary.end());
  std::sort(fam.other.begin(), fam.other.end());
  std::sort(fam.damaged.begin(), fam.damaged.end());
  return fam;
}

// Returns the path of an existing companion in whatever letter case it has, else the path under
// which a new one should be created. The content is not examined, unlike in FindFamily.
std::string CompanionPath(const std::string& dbPath, const std::string& ext) {
  const std::string dir = DirPart(dbPath);
  const std::string stem = StemOf(dbPath);
  const std::string wantExt = AsciiUpper(ext);
  const FamilyStem rule(dbPath);
  std::error_code ec;
  // On an error the iterator equals the end, so the loop is skipped and the name is built below.
  for (const auto& e : fs::directory_iterator(dir.empty() ? fs::path(".") : fs::path(dir), ec)) {
    const std::string name = e.path().filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && AsciiUpper(name.substr(dot + 1)) == wantExt && rule.Matches(name)) return dir + name;
  }
  // Follow the letter case of the table's own extension.
  const std::string dbName = FilePart(dbPath);
  const size_t dot = dbName.rfind('.');
  // The first letter of the extension decides: for "kunden.db" the extension "MB" becomes "mb",
  // for "KUNDEN.DB" it stays as passed.
  const bool lower = dot != std::string::npos && dot + 1 < dbName.size() &&
                     std::islower(static_cast<unsigned char>(dbName[dot + 1]));
  std::string e2 = ext;
  if (lower)
    for (char& c : e2) c = char(std::tolower(static_cast<unsigned char>(c)));
  return dir + stem + "." + e2;
}

// Judges by name alone, so a text file "Kunden.R" also yields true.
bool HasFamilyExtension(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = AsciiUpper(fileName.substr(dot + 1));
  return ext == "DB" || ext == "DBF" || KindOf(ext) != Kind::None || DbaseKindOf(ext) != Kind::None;
}

void DeleteTableFiles(const std::string& dbPath) {
  if (!FileExists(dbPath)) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + dbPath);
  const TableFamily fam = FindFamily(dbPath);
  // Companions first, the .DB last: an interrupted delete leaves a table
  // without indexes rather than indexes without a table.
  for (const std::string& f : fam.All()) RemovePath(f);
}

void CheckNotInUse(const std::string& dbPath) {
  // Runs before the existence test, so use of the folder by others is checked even for a table
  // that does not exist yet.
  CheckNoForeignUse(dbPath);
  if (!FileExists(dbPath)) return;
  File probe(dbPath, File::Mode::ReadOnly);
  // Asks whether an exclusive lock over the whole open range would conflict, which covers shared
  // locks held by others as well.
  if (probe.Conflicts(File::LockKind::Exclusive, lockrange::kOpen, lockrange::kLen))
    RaiseEngine(dbierr::kLocked, "Datei: " + dbPath);
}

void RenameTableFiles(const std::string& dbPath, const std::string& newDbPath) {
  if (!FileExists(dbPath)) RaiseEngine(dbierr::kNoSuchTable, "Datei: " + dbPath);
  // The folder it goes to must be free for writing as well.
  CheckNoForeignUse(newDbPath);
  const TableFamily fam = FindFamily(dbPath);
  const std::vector<std::string> members = fam.All();
  const std::string newDir = DirPart(newDbPath);
  const std::string newStem = StemOf(newDbPath);
  // Names already in the target folder, in upper case, except the members
  // themselves (a rename may only change the letter case).
  std::vector<std::string> taken;
  {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(newDir.empty() ? fs::path(".") : fs::path(newDir), ec)) {
      const std::string full = newDir + e.path().filename().string();
      // Members are skipped by full path, so that renaming "kunden.db" to "Kunden.db" in the same
      // folder does not collide with its own files.
      if (std::find(members.begin(), members.end(), full) == members.end())
        taken.push_back(AsciiUpper(e.path().filename().string()));
    }
  }
  std::vector<std::pair<std::string, std::string>> moves;
  for (const std::string& f : members) {
    std::string target;
    if (f == fam.db) {
      target = newDbPath;
    } else {
      const std::string name = FilePart(f);
      // Companions keep their extension in its present letter case; only the table file takes its
      // name entirely from newDbPath.
      target = newDir + newStem + name.substr(name.rfind('.'));
    }
    if (target == f) continue;
    std::error_code ec;
    // The existence test covers the exact name, the list covers names differing only in case:
    // "NEU.mb" blocks "Neu.MB". All targets are checked before the first rename, so a collision
    // leaves everything in place.
    if (fs::exists(target, ec) ||
        std::find(taken.begin(), taken.end(), AsciiUpper(FilePart(target))) != taken.end())
      RaiseEngine(dbierr::kInvalidParam, "Die Datei " + target + " existiert bereits");
    moves.emplace_back(f, target);
  }
  for (size_t i = 0; i < moves.size(); ++i) {
    try {
      RenamePath(moves[i].first, moves[i].second);
    } catch (...) {
      // Undoes the finished renames in reverse; the failed one at i is not touched. With i = 2 it
      // reverts 1, then 0. std::rename reports failure by its return value, so nothing thrown here
      // can replace the original exception.
      for (size_t j = i; j-- > 0;) std::rename(moves[j].second.c_str(), moves[j].first.c_str());
      throw;
    }
  }
}

}  // namespace kwt
