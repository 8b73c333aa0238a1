// Rewrites of a whole dBase table that keep its data, put in place in one
// journaled step (family_swap.h ApplyFamilyChange): every new file is
// written completely beside the table first, and a process killed at any
// moment leaves the old family or the new one.
//  - Pack: the records not marked deleted, in their order, a memo file with
//    their memos only, every index built anew.
//  - Reindex: every index built anew from the records.
// Both hold the table exclusively and refuse (changing nothing) a table
// whose indexes we cannot compute.
#pragma once

#include <string>

#include "engine/dbase/dbf_table.h"

namespace kwt::dbase {

struct PackResult {
  uint32_t kept = 0;
  uint32_t removed = 0;
};
PackResult PackDbfTable(const std::string& path, const DbfOpenOptions& options = {});
void ReindexDbfTable(const std::string& path, const DbfOpenOptions& options = {});

// A new single index `ndxPath` over the key expression `expr` of the table
// at `path` (unique: the first record of each key only), filled from the
// records. Refuses an existing file and an expression we cannot evaluate.
void CreateNdxIndex(const std::string& path, const std::string& ndxPath, const std::string& expr, bool unique = false);

}  // namespace kwt::dbase
