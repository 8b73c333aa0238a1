// Whole-table rewrites: regeneration of the indexes and packing. Both check
// first what they need (a sound structure, a known sort order where an index
// needs one, room on the disk), then write every new file beside the table
// under a temporary name, and only then swap them in with rename: a failure
// leaves the table as it was, and a process killed at any moment leaves a
// table that opens with every record.
#pragma once

#include <functional>
#include <string>

namespace kwt {

class Table;

// Called with rising percentages (0..100).
using PercentFn = std::function<void(int)>;

// Rebuilds the primary index (.PX) and every secondary index (.Xnn/.Ynn,
// .XGn/.YGn) of the open table from its data, and puts the header's
// counters of the block chain right. The table must be open exclusively
// (kLocked otherwise); a damaged one is refused (RefuseDamagedTable).
void RegenerateIndexes(Table& table, const PercentFn& progress);

// Packs the table at `path`: records in table order into full blocks, no
// free blocks, a fresh primary index. Everything else stays: level, block
// size, language driver, auto-increment counter, field numbers, the .VAL
// link (header byte 0x2E) and the BLOB file, whose references do not move.
// Secondary indexes are rebuilt from the packed table.
// The table must not be open elsewhere (kLocked).
void PackTableFile(const std::string& path, const PercentFn& progress);

}  // namespace kwt
