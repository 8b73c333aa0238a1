// "Tabellen zusammenführen": appends the records of a second table to a main
// table, matching fields by name regardless of letter case (umlauts and
// other letters included). Between fields of one type, and of types whose
// values pass unchanged (integers, floating-point numbers, binary BLOBs),
// the value itself is taken; a formatted memo gives its text; other values
// travel as text. A longer Alpha or Bytes value is cut to the target's
// length. A value that does not convert to its target field leaves that
// field empty; any other failure (a BLOB that cannot be read, a character
// that the main table's code page cannot hold, I/O) stops the merge with
// the engine's message and the number of records appended before.
// Auto-increment fields of the main table are numbered by the engine.
#pragma once

#include <string>

#include "commands/progress.h"
#include "engine/dataset/ttable.h"

namespace kwt {

// Opens the main table in `table1`; a table whose structure is damaged is
// refused (and not held open).
void OpenMainTable(TTable& table1, const std::string& mainPath);

// Opens the second table in `table2` and appends its records to `table1`
// (already open). The main table itself as the second table (under any name
// that reaches its file, SameTableFile), a second table whose structure is
// damaged, or one of whose BLOBs cannot be read, is refused before anything
// is appended. Leaves `table2` open and closes `table1`; when it stops
// part-way, both stay open and `table1` is in the middle of its insert.
void MergeInto(TTable& table1, TTable& table2, const std::string& secondPath, ProgressSink& progress);

}  // namespace kwt
