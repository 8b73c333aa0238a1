// "Tabelle Struktur kopieren": a new, empty table with the structure and the
// indexes of an existing one (formatted memos stay formatted memos).
#pragma once

#include <string>

#include "commands/progress.h"
#include "engine/ttable.h"

namespace kwt {

// Does nothing when `target` is the very same text as `source`.
void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress);

}  // namespace kwt
