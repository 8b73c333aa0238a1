// The files that make up a table: the .DB and its companions of the same
// stem (.PX, .MB, .VAL, .Xhh/.Yhh, .XGh/.YGh, .TV, .FAM), found
// case-insensitively. Index and BLOB companions are checked by their first
// bytes so that a foreign file that merely shares the stem (a text log named
// .PX, a dBase .MDX) is never taken for part of the table.
#pragma once

#include <string>
#include <vector>

namespace kwt {

struct TableFamily {
  std::string db;                      // the .DB itself
  std::string px;                      // primary index, empty when absent
  std::string mb;                      // BLOB file, empty when absent
  std::string val;                     // validity checks, empty when absent
  std::vector<std::string> secondary;  // .Xhh .Yhh .XGh .YGh, sorted
  std::vector<std::string> other;      // .TV .FAM

  // Every member, the .DB last.
  std::vector<std::string> All() const;
};

// The family of the table whose main file is `dbPath` (which need not exist).
TableFamily FindFamily(const std::string& dbPath);

// The path of the companion with extension `ext` ("PX", "MB"), whether it
// exists or not: an existing file of any letter case, else the stem with the
// extension in the case of the .DB's own extension.
std::string CompanionPath(const std::string& dbPath, const std::string& ext);

// Directory part (up to and including the last '/') and file name part.
std::string DirPart(const std::string& path);
std::string FilePart(const std::string& path);

// Deletes every member of the family. Raises kNoSuchTable when the .DB does
// not exist, kOsAccess / kOsError when a file cannot be removed.
void DeleteTableFiles(const std::string& dbPath);

// Renames every member to the stem of `newDbPath`, keeping each extension.
// Refuses (kInvalidParam) when a target file exists already in any letter
// case; on a failure part-way, the members renamed so far are renamed back.
void RenameTableFiles(const std::string& dbPath, const std::string& newDbPath);

// Raises kLocked when any program has the table at `dbPath` open (through
// the engine's open lock), kOsAccess when the file cannot be read. Does
// nothing when the file does not exist. Reads no table data, so a damaged
// table can still be replaced or deleted.
void CheckNotInUse(const std::string& dbPath);

// Whether the file starts like a Paradox index of one of the types 1, 3-8.
bool LooksLikeParadoxIndex(const std::string& path);

}  // namespace kwt
