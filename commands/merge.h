// "Tabellen zusammenführen": appends the records of a second table to a main
// table, matching fields by name regardless of letter case. Values travel as
// text; binary BLOBs as their unchanged bytes; a field that does not take
// its value stays empty; auto-increment fields are numbered by the engine.
#pragma once

#include <string>

#include "commands/progress.h"
#include "engine/ttable.h"

namespace kwt {

// Opens the main table in `table1`.
void OpenMainTable(TTable& table1, const std::string& mainPath);

// Opens the second table in `table2` and appends its records to `table1`
// (already open). Leaves `table2` open and closes `table1`.
void MergeInto(TTable& table1, TTable& table2, const std::string& secondPath, ProgressSink& progress);

}  // namespace kwt
