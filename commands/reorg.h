// "Vollreorg": rebuilds a table record by record into a twin "New_<name>"
// beside it (formatted memos become memos, auto-increment numbers kept with
// their gaps), deletes the table and gives the twin its name.
#pragma once

#include <string>

#include "commands/progress.h"
#include "engine/ttable.h"

namespace kwt {

// The twin's path: directory part + "New_" + file name part.
std::string TwinPath(const std::string& path);

// Runs the reorganisation of the table at `path` with `table1` as the
// source and `table2` as the twin. Failures propagate; see the command's
// description for what each leaves behind.
void FullReorg(TTable& table1, TTable& table2, const std::string& path, ProgressSink& progress);

}  // namespace kwt
