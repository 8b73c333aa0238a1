// The production index of a dBase IV/5/7 table (.MDX): pages of 512 bytes,
// allocated in blocks of N pages (header 20-21).
//
// Pages 0-3: the file header (0 version 2, 1-3 date, 4-19 the table's name,
// 20-21 pages per block, 22-23 block size, 24 production flag, 25 tag slots
// (48), 26 slot length (32), 28-29 tags in use, 31 0x1B, 32-35 pages in the
// file, 36-39 first free page, 40-43 free blocks, 44-46 date of the last
// update) and from 512 the tag table: slot i (1-based) at 512 + 32 i: 0-3
// page of the tag header, 4-14 tag name, 15 0x10, 16-18 left child, right
// child and parent in a tree of the tag names, 19 0x02, 20 key type.
// Tag header (one block): 0-3 root page, 4-7 pages of the tag's tree, 8 key
// format (0x10, +0x08 descending, +0x40 unique), 9 key type, 11 0x1B, 12-13
// key length, 14-15 keys per node, 16-17 1 for date keys, 18-19 entry
// length (key length + 4, rounded up to 4), 20 change counter, 23 unique,
// 24-244 key expression, 245 has a FOR condition, 246 has keys, 248-251
// first leaf, 252-255 last leaf, 257-259 date, 480 key is one field, from
// 762 the FOR condition. The other bytes are kept as they were.
// B-tree node (one block): 0-3 key count n, 4-7 0 (free-list link), from 8
// n entries of (u32 pointer, key) of the entry length, then a u32 that is
// 0 in a leaf and the last child's page in an interior node. In a leaf the
// pointer is the record number; in an interior node a child's page, and the
// key is the last key of that child's subtree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/index_tree.h"
#include "engine/io/file_io.h"

namespace kwt::dbase {

constexpr size_t kMdxPage = 512;
constexpr size_t kMdxHeadPages = 4;
constexpr size_t kMdxTagSlots = 48;
constexpr size_t kMdxMaxTags = kMdxTagSlots - 1;

struct MdxTag {
  IndexDef def;
  uint16_t itemLength = 0;
  uint16_t maxKeys = 0;
  uint32_t headerPage = 0;
  uint32_t rootPage = 0;
  Bytes slot;    // the 32 bytes of its tag-table slot
  Bytes header;  // its tag header block
};

struct MdxFile {
  Bytes head;  // pages 0-3
  uint16_t pagesPerBlock = 2;
  uint32_t blockSize = 1024;
  std::vector<MdxTag> tags;
};

// Reads the header and the tag headers. Raises kCorruptIndex (German,
// naming the file) when they are no .MDX or point outside the file.
MdxFile ReadMdx(const File& f);

// Every entry of `tag` in the file's order (walking its B-tree). Raises
// kCorruptIndex for a damaged tree (a loop, a page outside the file, a
// node with more keys than fit).
std::vector<KeyEntry> ReadMdxTag(const File& f, const MdxFile& m, const MdxTag& tag);

// A new .MDX for the tags of `defs` (without keys), as dBase IV writes one.
MdxFile NewMdx(const std::string& tableStem, const std::vector<IndexDef>& defs, uint8_t ldid);

// The whole file with `keys[i]` (in index order) as the entries of tag i:
// the header and the tag headers of `base` with the tree values put right,
// no free pages.
Bytes BuildMdx(const MdxFile& base, const std::vector<std::vector<KeyEntry>>& keys);

}  // namespace kwt::dbase
