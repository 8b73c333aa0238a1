// The maintenance commands on dBase tables (.DBF with .DBT / .FPT memos,
// .MDX / .NDX indexes): the same commands as for Paradox tables, over the
// dBase layer (engine/dbase). Every write passes the engine's write gate
// and the byte-range locks of dBase programs (dbf_locks.h); creating and
// replacing go through staged tables and journaled swaps, records through
// the table's batches, so that a refused command writes nothing and a
// killed one leaves the state before or after.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/progress.h"
#include "engine/dataset/dbase_storage.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_header.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"

namespace kwt {

// (IsDbaseTablePath, which names a dBase table, is in dbase_storage.h.)

// How the commands open a dBase table: with the single index (.NDX) of
// its stem, which they keep up to date and rebuild with the production tags.
dbase::DbfOpenOptions FamilyOptions(const std::string& path);

// The table a name stands for: as TableFile (commands/same_table.h), but a
// name without extension names the stem's .DBF when there is one and no .DB.
std::string ResolveTableName(const std::string& named);

// The write gate of a whole dBase family at `path` (existing or not):
// CheckFamilyWrite (no password: dBase tables have none) and no dBase
// program's lock on any member. Returns the .DBF to work on (links followed).
std::string CheckDbaseFamilyWrite(const std::string& path, bool whole = true);

// The flavour that new tables get: KWT_DBASE_LEVEL (3, 4 or 7; default 4),
// raised to 7 when a field type needs it (I, +, O, @).
dbase::Flavour NewTableFlavour(const std::vector<dbase::NewField>& fields);

// What killed writers of ours left at the table, where the folder may be
// written and nobody has the table open: a batch rolled back, temporary
// files removed, and a twin New_<name>.DBF that a killed reorganisation
// left (with its record) removed. Never raises; what cannot be done stays
// for the next command.
void FinishKilledDbaseWriters(const std::string& path);

// kwt-cli create T.DBF "NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M". Raises
// (German) for a field list the level cannot hold, before anything is written.
void CreateDbaseTable(const std::string& path, const std::string& fieldList);

// The new table at `dest` with the fields, code page and production index
// tags of the dBase table at `source`.
void CopyDbaseStructure(const std::string& source, const std::string& dest);

// Deletes the family: .DBF, memo file, .MDX / .CDX / .NDX of the stem, .INF.
// Refused through a symbolic link.
void DeleteDbaseTable(const std::string& path);

// Renames every member of the family to the stem of `newPath` (a name
// without extension gets the table's); the new name must end in .DBF.
// Returns the new path.
std::string RenameDbaseTable(const std::string& path, const std::string& newPath);

// Marks every record deleted (as the BDE deletes records of a dBase table;
// pack removes them). Returns the number of records marked.
uint32_t EmptyDbaseTable(const std::string& path);

// Whether the table has damage that a rewrite would carry on or lose
// records by (a record count that does not fit the file, a memo file
// missing, deletion flags that are neither ' ' nor '*'; stale indexes are
// rebuilt by the rewrite, and a memo that cannot be read stops it before
// it writes): the first such finding, or empty. Reads the records' first
// bytes only.
std::string DbaseDamage(const std::string& path);

// Every index of the dBase table built anew (its production tags and the
// .NDX of its stem), or the table packed (the records marked deleted go,
// memo and index files are written anew). A damaged table (DbaseDamage) is
// refused, naming `repairCommand` as the way to repair it.
void ReindexDbaseTable(const std::string& path, const std::string& repairCommand);
dbase::PackResult PackDbaseTable(const std::string& path, const std::string& repairCommand);

// "Vollreorg" of a dBase table: the twin New_<name>.DBF with the table's
// fields, code page, production index tags and the .NDX of its stem gets
// every record not marked deleted, in order, with its memos; every
// auto-increment number (level 7 '+') stays as it was and the counter ends
// at the highest number at least; then the twin takes the table's place in
// one journaled step. Returns false, having written nothing, when a user's
// table lies under the twin's name and `replaceTable` does not allow it.
using DbaseReplaceQuestion = std::function<bool(const std::string& tablePath)>;
bool ReorgDbaseTable(const std::string& path, ProgressSink& progress, const DbaseReplaceQuestion& replaceTable = {});

}  // namespace kwt
