// "Vollreorg": rebuilds a table record by record into a twin "New_<name>"
// beside it (formatted memos become memos, every auto-increment number kept
// as it is), deletes the table and gives the twin its name.
#pragma once

#include <functional>
#include <string>

#include "commands/progress.h"
#include "engine/dataset/ttable.h"

namespace kwt {

// The twin's path: directory part + "New_" + file name part.
std::string TwinPath(const std::string& path);

// Asked when a table lies under the twin's name that no interrupted
// reorganisation of ours left there (reorg_twin.h): the user's own table,
// with its path. True replaces it; false (or no question given) keeps it.
using ReplaceTableQuestion = std::function<bool(const std::string& tablePath)>;

// Runs the reorganisation of the table at `path` with `table1` as the
// source and `table2` as the twin. Returns false, having written nothing,
// when a user's table lies under the twin's name and `replaceTable` does
// not allow replacing it. Failures propagate; see the command's description
// for what each leaves behind.
bool FullReorg(TTable& table1, TTable& table2, const std::string& path, ProgressSink& progress,
               const ReplaceTableQuestion& replaceTable = {});

}  // namespace kwt
