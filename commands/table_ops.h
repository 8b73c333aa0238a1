// The short table commands: rename, empty and delete.
#pragma once

#include <string>

#include "engine/dataset/ttable.h"

namespace kwt {

// Opens and closes the table (a table that cannot be opened stops here).
void ProbeTable(TTable& table1, const std::string& path);
// Renames the table at `path` (probed before) to its folder + `answer` as
// typed. Does nothing when `answer` is empty after trimming blanks and
// control characters.
void RenameTableTo(TTable& table1, const std::string& path, const std::string& answer);
// Deletes every record, one at a time.
void EmptyTableRecords(TTable& table1, const std::string& path);
// Deletes the table with all its companion files.
void DeleteTableAt(TTable& table1, const std::string& path);

}  // namespace kwt
