// The check a command makes before it rewrites a table (reorganisation,
// packing, index regeneration, merge): the structure that it walks anyway.
//
// Opening a table already follows its block chain (loops, blocks past the
// end of the file and implausible block headers refuse the open). This adds
// what the chain alone does not show:
//  * every block of the file lies in the chain or on the free list, and only
//    once (a block outside both is a lost link: its records are gone from
//    the table's view, and a rewrite would drop them for good);
//  * the header's record count is the chain's;
//  * keys ascend along the chain (keyed tables whose sort order is known);
//  * the family has no member that cannot be read as what it is named
//    (TableFamily::damaged), every secondary index file names fields of this
//    table, and no Y file lacks its X file;
//  * optionally, the .MB is there and every BLOB reference of the records
//    points at a readable content.
// Index damage that a rebuild mends is no finding: a missing or stale .PX,
// a stale secondary index whose definition can be read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kwt {

class Table;

struct StructureFinding {
  uint16_t code;     // dbierr: kCorruptData, kCorruptIndex, kCorruptBlob
  std::string text;  // German sentence without the file name
};

struct StructureCheckOptions {
  bool blobs = false;    // check every BLOB reference of the records
  bool indexes = true;   // check the secondary index files
};

// Rising percentages of the records walked, every few thousand records (a
// large table takes a while; a small one is never reported).
using CheckProgress = std::function<void(int)>;

// Everything the check finds, in the order above (empty: sound). Reads only.
std::vector<StructureFinding> FindStructureDamage(Table& t, const StructureCheckOptions& options,
                                                  const CheckProgress& progress = {});

// Raises EDBEngineError with the first finding (and how many more there
// are) and the way to mend it, when FindStructureDamage finds anything.
void RefuseDamagedTable(Table& t, const StructureCheckOptions& options, const CheckProgress& progress = {});

// Raises kUnknownSortOrder, naming the sort order, when rewriting the table
// would need a collation that the engine lacks: to write records in key
// order (`keyedWrites`, a copy record by record into a keyed table), or to
// build a secondary index with an Alpha field.
void RefuseUnknownSortOrder(const Table& t, bool keyedWrites);

// The sentence that a refusal of a damaged table ends with: repair it first
// with the program's repair command.
std::string RepairHint();
// The repair command that RepairHint names, set by a program at its start
// (the window names its own command); "kwt-cli repair" until then.
void SetRepairCommand(const std::string& command);

// Whether an error of the engine tells of a damaged table (a damaged header,
// block chain, BLOB or index file), for which RepairHint applies.
bool IsDamageCode(uint16_t code);

}  // namespace kwt
