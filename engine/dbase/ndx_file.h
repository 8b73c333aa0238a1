// A single dBase index (.NDX): 512-byte blocks, block 0 the header: 0-3
// root block, 4-7 blocks in the file, 12-13 key length, 14-15 keys per
// node, 16-17 key type (0 character, 1 numeric or date: an 8-byte double,
// dates as Julian day numbers), 18-19 entry length (key length + 8, rounded
// up to 4), 20 change counter, 23 unique, from 24 the key expression.
// Node: 0-3 key count n, from 4 entries of (u32 child block, u32 record
// number, key); a leaf's children are 0; an interior node has n keys and
// n + 1 children, the last in the child field of entry n + 1; its keys are
// the last keys of the children's subtrees.
#pragma once

#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/index_tree.h"
#include "engine/io/file_io.h"

namespace kwt::dbase {

constexpr size_t kNdxBlock = 512;

struct NdxFile {
  IndexDef def;
  uint16_t entryLength = 0;
  uint16_t maxKeys = 0;
  uint32_t root = 0;
  Bytes header;  // block 0
};

NdxFile ReadNdx(const File& f);
std::vector<KeyEntry> ReadNdxKeys(const File& f, const NdxFile& n);
NdxFile NewNdx(const IndexDef& def);
Bytes BuildNdx(const NdxFile& base, const std::vector<KeyEntry>& keys);

}  // namespace kwt::dbase
