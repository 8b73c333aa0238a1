// "Tabelle Struktur kopieren": a new, empty table with the structure and the
// indexes of an existing one (formatted memos stay formatted memos).
#pragma once

#include <string>

#include "commands/progress.h"
#include "engine/dataset/ttable.h"

namespace kwt {

// Does nothing when `target` names the table `source` (the same text, the
// same file, or the same name in another letter case). Reads only the
// source's header and companions, so that a table whose data blocks are
// damaged can still be copied.
void CopyStructure(TTable& table1, TTable& table2, const std::string& source, const std::string& target,
                   ProgressSink& progress);

}  // namespace kwt
