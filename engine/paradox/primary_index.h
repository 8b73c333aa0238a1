// The primary index (.PX) of a keyed table: a B-tree whose lowest level has
// one entry per data block (in chain order: the block's first key, its block
// number and its record count) and whose higher levels have one entry per
// index block of the level below. An entry is the key fields followed by
// three 2-byte words in the sortable integer encoding: child block, record
// count below, 0. All index blocks form one chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/paradox/table_header.h"

namespace kwt {

struct IndexLeaf {
  const uint8_t* key;  // key-width bytes: the first key of the data block
  uint16_t block;      // data block number
  uint16_t count;      // records in that block
};

// Largest child block number / count an entry can carry.
constexpr int kMaxIndexWord = 32767;

// Builds the complete file image of a primary index for a table with header
// `db` whose non-empty data blocks are `leaves` (chain order).
// `hasEmptyBlock` gives an index with one empty block (a table emptied by
// deletion keeps an empty data block). Index blocks are filled to one entry
// below capacity, as other Paradox software leaves them. `changeCount` goes
// to byte 0x2C and must equal the table's byte 0x2D.
Bytes BuildPrimaryIndex(const TableHeader& db, std::span<const IndexLeaf> leaves, bool hasEmptyBlock,
                        uint8_t changeCount);

// The same for any B-tree file (a .PX or the Y file over an X file): `header`
// gives the file type, the key fields, block size, level, sort order, table
// name, byte 0x2C (indexChangeCount) and the auto-increment word; counts,
// chain, root and levels are filled in. `leaves` are the non-empty blocks of
// the indexed file in chain order. `what` names the index in messages
// ("den Primärindex").
Bytes BuildBTree(TableHeader header, std::span<const IndexLeaf> leaves, bool hasEmptyBlock,
                 const std::string& what);

// Decoded entry of an index block (for checks and tests).
struct IndexEntry {
  std::string key;
  int child = 0;
  int count = 0;
};
// Reads all entries of the lowest level of a B-tree file (PX or Y), in chain
// order of its leaf blocks reached from the root. Raises kCorruptIndex.
std::vector<IndexEntry> ReadIndexLeaves(const std::string& path);

}  // namespace kwt
