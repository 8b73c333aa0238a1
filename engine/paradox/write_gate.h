// The checks that come before the first byte of every write to a table's
// files, wherever the write comes from (an open table's batch, a rewrite's
// swap, creating, renaming or deleting a table, the header patch):
//
//  - where the files really are: a .DB that is a symbolic link is followed
//    to the file it names, and the table is written there (its lock files
//    are looked at there); a family whose members lie in different real
//    folders, or whose members are links of their own, is not written;
//  - the folder: no PARADOX.DRO, no lock file held by a Paradox program
//    (lock_files.h), and the right to add and remove names in it;
//  - the files: a file whose permission bits grant nobody write access was
//    protected by its user and is not written, whoever runs the program
//    (also the superuser, whom the system would let write it);
//  - the password of a protected table (passwords.h);
//  - that nobody else has the table open where the write replaces or
//    removes it.
// Every refusal raises EDBEngineError with a German message and leaves every
// file as it was.
#pragma once

#include <string>
#include <vector>

namespace kwt {

// Where the table named `path` lies. `db` is the path to write: `path`
// itself, or, when `path` is a symbolic link, the file it names. `problem`
// is empty when the family may be written there; otherwise it says why not
// (German, without the leading "Datei:" line).
struct TableLocation {
  std::string db;
  std::string problem;
};
TableLocation LocateTable(const std::string& path);

// Raises kTableReadOnly when `location.problem` is set.
void RefuseSplitFamily(const TableLocation& location, const std::string& named);

// Raises kTableReadOnly naming the first of `paths` (files that exist) that
// is protected against writing or that this user may not write.
void CheckFilesWritable(const std::vector<std::string>& paths);

// Raises kTableReadOnly when names cannot be added to or removed from the
// folder of `dbPath` (new files, renames, the journal).
void CheckFolderWritable(const std::string& dbPath);

// What a write that replaces, creates, renames or removes a whole table
// family needs, for the table at `dbPath` (existing or not):
struct FamilyWrite {
  bool password = true;  // a protected table needs its password first
  bool notInUse = true;  // no other open of the table (of any program)
  // Every member is written (deleted, renamed, replaced by a new table);
  // false: only what a rewrite replaces (.DB, indexes, .MB, .VAL and damaged
  // members), while views, forms, reports and settings stay as they are.
  bool whole = true;
};
// Locates the table, finishes what a killed writer left (interrupted
// replacements, batches to roll back), checks the folder, every member and
// the password. Returns the path of the .DB to work on (links followed).
std::string CheckFamilyWrite(const std::string& dbPath, const FamilyWrite& what = {});

}  // namespace kwt
