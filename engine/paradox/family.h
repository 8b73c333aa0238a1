// The files that make up a table: the .DB and its companions of the same
// stem (.PX, .MB, .VAL, .Xhh/.Yhh, .XGh/.YGh, .TV, .FAM, and the forms,
// reports and settings of Paradox for DOS: .F, .Fnn, .R, .Rnn, .SET); for a
// dBase table (.DBF) its memo file (.DBT or .FPT, as `mb`), its index files
// (.MDX, .CDX, .NDX of its stem, as `secondary`) and an .INF (as `other`),
// unchecked.
//
// Which stem: the table's own. A companion in another letter case
// (KUNDEN.PX beside Kunden.DB) belongs to the table only when no other table
// of that stem lies in the folder; where Kunden.DB and kunden.db live side by
// side (a file system that tells them apart), each has the files of its own
// stem in its own letter case, and files of a third spelling belong to
// neither. Extensions are matched in any letter case.
//
// The primary index and the BLOB file are checked by their first bytes, so
// that a foreign file that merely shares the stem (a text log named .PX) is
// never taken for part of the table; so are forms, reports and settings,
// which are binary files (a text file "Kunden.R", an R script, is not the
// table's). Secondary index files (.Xhh, .XGh ...)
// that do not look like one, and a BLOB file whose header is broken, belong
// to the table all the same: they are damaged members (`damaged`), which
// deleting and renaming take along and which no rewrite may drop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/io/path.h"

namespace kwt {

struct TableFamily {
  std::string db;                      // the .DB itself
  std::string px;                      // primary index, empty when absent
  std::string mb;                      // BLOB file, empty when absent
  std::string val;                     // validity checks, empty when absent
  std::vector<std::string> secondary;  // .Xhh .Yhh .XGh .YGh, sorted
  std::vector<std::string> other;      // .TV .FAM, forms, reports, settings (.F .Fnn .R .Rnn .SET)
  std::vector<std::string> damaged;    // index or BLOB files that are not readable as such, sorted

  // Every member, the .DB last.
  std::vector<std::string> All() const;
};

// Decides whether a file in the folder of a table is named with that
// table's stem (the rule above; extensions are not looked at).
class FamilyStem {
 public:
  explicit FamilyStem(const std::string& dbPath);
  bool Matches(std::string_view fileName) const;

 private:
  std::string stem_;       // the table's own
  std::string upperStem_;
  bool exact_ = false;     // another table of the stem in another case exists
};

// The family of the table whose main file is `dbPath` (which need not exist).
TableFamily FindFamily(const std::string& dbPath);

// The path of the companion with extension `ext` ("PX", "MB"), whether it
// exists or not: an existing file of the table's stem (FamilyStem) with the
// extension in any letter case, else the table's stem with the extension in
// the case of the .DB's own extension.
std::string CompanionPath(const std::string& dbPath, const std::string& ext);

// Deletes every member of the family. Raises kNoSuchTable when the .DB does
// not exist, kOsAccess / kOsError when a file cannot be removed.
void DeleteTableFiles(const std::string& dbPath);

// Renames every member to the stem of `newDbPath`, keeping each extension.
// Refuses (kInvalidParam) when a target file exists already in any letter
// case; on a failure part-way, the members renamed so far are renamed back.
void RenameTableFiles(const std::string& dbPath, const std::string& newDbPath);

// Raises kLocked when any program has the table at `dbPath` open (through
// the engine's open lock, or a Paradox program's lock files: see
// CheckNoForeignUse, which applies to a table not yet there as well),
// kOsAccess when the file cannot be read. Reads no table data, so a damaged
// table can still be replaced or deleted.
void CheckNotInUse(const std::string& dbPath);

// Whether `fileName` has the extension of a member of a table's family
// (.DB, .PX, .MB, .VAL, .Xhh/.Yhh, .XGh/.YGh, .TV, .FAM, .F, .Fnn, .R,
// .Rnn, .SET; any letter case).
bool HasFamilyExtension(const std::string& fileName);

// Whether the file starts like a Paradox index of one of the types 1, 3-8.
bool LooksLikeParadoxIndex(const std::string& path);

}  // namespace kwt
