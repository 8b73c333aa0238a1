// "Tabellen zusammenführen" where a dBase table takes part: the records of
// the second table are appended to the main table, fields matched by name
// (any letter case), with the types mapped between the formats (a Paradox
// table into a dBase one, a dBase table into a Paradox one, or dBase into
// dBase). Unlike the merge of two Paradox tables, which copies what
// converts and leaves the rest empty, a field pair whose types do not map
// and a value that does not fit its field (a text longer than the field, a
// number with too many digits, a character the main table's code page
// lacks) refuse the merge before its first write, naming record and field.
// Records of a dBase table marked deleted are not merged; auto-increment
// fields of the main table are numbered by it.
#pragma once

#include <string>

#include "commands/progress.h"

namespace kwt {

// Returns the main table's record count afterwards. Raises (German) when
// the second table is the main table, a type does not map or a value does
// not fit (nothing written then), or a write fails (the records appended
// before stay, each batch whole).
uint32_t MergeWithDbase(const std::string& mainPath, const std::string& secondPath, ProgressSink& progress);

}  // namespace kwt
