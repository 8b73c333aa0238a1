// What the interop tests of our engine against pxlib share: a table read
// by our engine in canonical forms, the comparison of headers, and checks
// of the block chain and the primary index from the files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"
#include "tests/interop/engine_canonical.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {

// --- canonical forms from our engine -------------------------------------------

inline bool IsBlobLetter(char t) { return std::strchr("MBFOG", t) != nullptr; }

// One reading kept in two forms: canonical.records[r][c] and values[r][c] are the same cell,
// because EngineRead fills both in the same loop.
struct EngineReading {
  TableHeader header;
  PeerTable canonical;
  // A Null in a BLOB column is a placeholder put there without decoding, so it doesn't tell
  // whether the BLOB is empty.
  std::vector<std::vector<Value>> values;  // DecodeField results (BLOBs: Null)
};

// Reads the whole table in table order with kwt::Table (shared, no writes).
inline EngineReading EngineRead(const fs::path& db) {
  Table t(db.string(), OpenMode::Shared);
  EngineReading out;
  out.header = t.Header();
  out.canonical.fields = FieldList(t);
  const auto& fields = t.Fields();
  for (int b = 0; b < t.BlockCount(); ++b) {
    for (int r = 0; r < t.BlockRecords(b); ++r) {
      const uint8_t* rec = t.Record({b, r});
      std::vector<std::string> row;
      std::vector<Value> vals;
      for (const FieldDesc& f : fields) {
        const Value v = IsBlobType(f.type) ? Value::Null() : DecodeField(f, rec);
        // The raw byte keeps odd logicals apart from ordinary ones: 0x82 decodes to true like
        // 0x81, but comes out as "?82" instead of "true".
        row.push_back(Canonical(f.type, v, rec[f.offset]));
        vals.push_back(v);
      }
      out.canonical.records.push_back(std::move(row));
      out.values.push_back(std::move(vals));
    }
  }
  // Records found by going through the blocks must add up to the table's own count. A mismatch is
  // recorded as a failure, and the reading is still returned.
  EXPECT_EQ(out.canonical.records.size(), t.RecordCount()) << db;
  t.Close();
  return out;
}

// Makes bytes outside printable ASCII readable in failure messages: 0xE9 becomes \xe9. The loop
// variable is unsigned so that bytes from 0x80 up can't give a negative index into kHex.
inline std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Our decoding of a header against pxlib's.
inline void ExpectSameHeader(const TableHeader& h, const PeerHeader& p, const std::string& what) {
  // The peer gives the version in tenths and Level() a whole number: 70 becomes 7, 35 becomes 3.
  const int pxLevel = p.fileVersion == 35 ? 3 : p.fileVersion / 10;
  // Non-fatal checks throughout, so one run lists every header field that differs. Without the int
  // casts gtest would print byte-sized values as characters.
  EXPECT_EQ(int(h.fileType), p.fileType) << what << ": file type";
  EXPECT_EQ(int(h.recordSize), p.recordSize) << what << ": record size";
  EXPECT_EQ(int(h.headerSize), p.headerSize) << what << ": header size";
  EXPECT_EQ(h.BlockSize(), p.blockSize) << what << ": block size";
  EXPECT_EQ(h.Level(), pxLevel) << what << ": level";
  EXPECT_EQ(long(h.numRecords), p.numRecords) << what << ": record count in the header";
  EXPECT_EQ(int(h.numFields), p.numFields) << what << ": field count";
  EXPECT_EQ(int(h.primaryKeyFields), p.primaryKeyFields) << what << ": key fields";
  EXPECT_EQ(h.fileBlocks, p.fileBlocks) << what << ": file blocks";
  EXPECT_EQ(h.firstBlock, p.firstBlock) << what << ": first block";
  EXPECT_EQ(h.lastBlock, p.lastBlock) << what << ": last block";
  EXPECT_EQ(int(h.codePage), p.codepage) << what << ": code page";
  EXPECT_EQ(int(h.sortOrder), p.sortOrder) << what << ": sort order";
  EXPECT_EQ(long(h.autoInc), p.autoInc) << what << ": auto-increment counter";
  EXPECT_EQ(int(h.writeProtected), p.writeProtected) << what << ": write protection";
  EXPECT_EQ(Printable(h.tableName), Printable(p.tableName)) << what << ": table name";
}

// Compares two readings of `what` (`a` and `b` name their sources); reports
// the first differing cells with record number (0-based, table order) and
// field name.
inline void ExpectSameTable(const PeerTable& ours, const PeerTable& peer, const std::string& what,
                     const char* a = "our engine", const char* b = "pxlib") {
  // Differing field lists don't end the comparison, but differing record counts do, since the loop
  // below indexes both sides with the same r.
  EXPECT_EQ(ours.fields, peer.fields) << what << ": field lists differ";
  ASSERT_EQ(ours.records.size(), peer.records.size()) << what << ": record count";
  // Caps the report at eight cells for the whole table, so one systematic decoding difference
  // doesn't flood the log. Both loops test it, as a single wide record could pass the cap by
  // itself.
  int reported = 0;
  for (size_t r = 0; r < ours.records.size() && reported < 8; ++r) {
    const auto& x = ours.records[r];
    const auto& y = peer.records[r];
    if (x == y) continue;
    ASSERT_EQ(x.size(), y.size()) << what << ": record " << r << ": field count";
    for (size_t i = 0; i < x.size() && reported < 8; ++i) {
      if (x[i] == y[i]) continue;
      ++reported;
      // The peer's field list may be shorter than the record, because a mismatch above didn't stop
      // the test; such cells are reported under "?".
      const std::string name = i < peer.fields.size() ? peer.fields[i].name : "?";
      ADD_FAILURE() << what << ": record " << r << ", field '" << Printable(name) << "' ("
                    << (i < peer.fields.size() ? peer.fields[i].type : '?') << "): " << a << " '"
                    << Printable(x[i]) << "', " << b << " '" << Printable(y[i]) << "'";
    }
  }
}

// The data blocks of a .DB in chain order, read from the file's bytes.
struct ChainBlock {
  int number;
  int count;
  // Key bytes as stored, not decoded, so they can be compared directly with the keys in index
  // entries.
  std::string firstKey;
};

// Follows the next links from the header's first block until a link of 0. On a broken chain it
// records a test failure and returns the blocks gathered so far, so callers may get a partial
// list.
inline std::vector<ChainBlock> WalkChain(const fs::path& db, const TableHeader& h, int keyWidth) {
  const std::string bytes = ReadFile(db);
  std::vector<ChainBlock> out;
  std::set<int> seen;
  for (int no = h.firstBlock; no != 0;) {
    // A number seen before means the chain loops, as in 1, 2, 1, and would never end; a number
    // above fileBlocks names no block of the file.
    if (!seen.insert(no).second || no > h.fileBlocks) {
      ADD_FAILURE() << db << ": broken block chain at block " << no;
      break;
    }
    const size_t at = size_t(h.BlockOffset(uint16_t(no)));
    // The six header bytes must be present before they are decoded. This also keeps substr below
    // from throwing; a key cut off by the end of the file just comes back shorter.
    if (at + 6 > bytes.size()) {
      ADD_FAILURE() << db << ": block " << no << " past the end of the file";
      break;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    const BlockHeader bh = BlockHeader::Decode(p);
    const int count = bh.RecordCount(h.recordSize);
    out.push_back({no, count, bytes.substr(at + 6, size_t(keyWidth))});
    no = bh.next;
  }
  return out;
}

// Checks a primary index our engine wrote against the format notes (§11),
// from the file's bytes: header counters, one chain over all index blocks,
// a tree whose higher entries carry the first key and the record count of
// the block below, and a lowest level that lists `chain` (the data blocks in
// chain order with their counts and first keys).
inline void CheckPrimaryIndexFile(const fs::path& px, const std::string& dbBytes,
                           const std::vector<ChainBlock>& chain, int keyFields, int keyWidth) {
  const std::string b = ReadFile(px);
  // Covers the fixed header offsets read below. Later reads go through b.at, which throws on a bad
  // offset instead of reading outside the string.
  ASSERT_GE(b.size(), 0x58u) << px;
  auto u8 = [&](size_t at) { return unsigned(static_cast<unsigned char>(b.at(at))); };
  // Header and block-header numbers are little-endian: bytes 34 12 give 0x1234.
  auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  // Numbers inside entries are big-endian with the sign bit flipped: 80 05 gives 5, and 7F FF
  // gives -1.
  auto word = [&](size_t at) { return int(int16_t(uint16_t((u8(at) << 8 | u8(at + 1)) ^ 0x8000))); };
  // An entry is the key followed by three two-byte words, so a 4-byte key makes 10-byte entries.
  const int entry = keyWidth + 6;
  EXPECT_EQ(u8(0x04), 1u) << "file type of a primary index";
  ASSERT_EQ(int(u16(0x00)), entry) << "entry size";
  EXPECT_EQ(int(int16_t(u16(0x21))), keyFields) << "key fields";
  EXPECT_EQ(u8(0x2C), static_cast<unsigned char>(dbBytes.at(0x2D))) << "PX[0x2C] = DB[0x2D]";
  const size_t headerSize = u16(0x02);
  const size_t blockSize = size_t(u8(0x05)) * 1024;
  const unsigned fileBlocks = u16(0x0C);
  EXPECT_EQ(u16(0x0A), fileBlocks) << "used blocks";
  EXPECT_EQ(b.size(), headerSize + fileBlocks * blockSize) << "file size";
  // Whole entries that fit after the 6-byte block header: a 2048-byte block with 10-byte entries
  // holds 2042 / 10 = 204.
  const int capacity = int(blockSize - 6) / entry;

  struct Block {
    unsigned next = 0, prev = 0;
    std::vector<IndexEntry> entries;
  };
  std::map<unsigned, Block> blocks;
  unsigned prev = 0, last = 0;
  size_t total = 0;
  for (unsigned no = u16(0x0E); no != 0;) {
    // The map doubles as the set of visited blocks. A loop or a wild number is fatal, since the
    // tree checks further down need the complete chain.
    ASSERT_TRUE(no <= fileBlocks && !blocks.count(no)) << "index chain broken at block " << no;
    // Block numbers start at 1: block 1 lies directly after the header, block 3 two block sizes
    // further on.
    const size_t at = headerSize + (no - 1) * blockSize;
    ASSERT_LE(at + blockSize, b.size());
    Block& blk = blocks[no];
    blk.next = u16(at);
    blk.prev = u16(at + 2);
    EXPECT_EQ(blk.prev, prev) << "back pointer of index block " << no;
    // The block header stores the offset of the last entry from the first, not a count. With
    // 10-byte entries 20 means three, 0 means one and -10 means an empty block.
    const int add = int16_t(u16(at + 4));
    const int count = add < 0 ? 0 : add / entry + 1;
    // The offset must be a multiple of the entry size; adding one entry first brings the -10 of an
    // empty block to 0.
    EXPECT_EQ((add + entry) % entry, 0) << "index block " << no;
    // Where more than two entries fit, one slot has to stay free: 203 at most when the capacity is
    // 204.
    EXPECT_LE(count, capacity > 2 ? capacity - 1 : capacity) << "index block " << no << " overfull";
    for (int i = 0; i < count; ++i) {
      const size_t e = at + 6 + size_t(i) * size_t(entry);
      blk.entries.push_back({b.substr(e, size_t(keyWidth)), word(e + size_t(keyWidth)),
                             word(e + size_t(keyWidth) + 2)});
      EXPECT_EQ(word(e + size_t(keyWidth) + 4), 0) << "third word of an entry";
    }
    total += size_t(count);
    prev = last = no;
    no = blk.next;
  }
  // The numbers are distinct and lie between 1 and fileBlocks, so equal counts mean that none is
  // missing.
  EXPECT_EQ(blocks.size(), fileBlocks) << "every index block is in the chain";
  EXPECT_EQ(u16(0x10), last) << "last block";
  // The total is split into a low half at 0x06 and a high half at 0x08: 1 and 2 give 0x20001.
  EXPECT_EQ(size_t(u16(0x06) | u16(0x08) << 16), total) << "entries of all levels";

  // Descend from the root.
  const int levels = int(u8(0x20));
  ASSERT_GE(levels, 1);
  // Block numbers of the current tree level from left to right, starting with the root alone.
  // Levels are counted down, and 1 is the lowest.
  std::vector<unsigned> level{u16(0x1E)};
  std::set<unsigned> reached;
  for (int l = levels; l >= 1; --l) {
    std::vector<unsigned> below;
    std::vector<IndexEntry> leaves;
    for (unsigned no : level) {
      ASSERT_TRUE(blocks.count(no)) << "level " << l << " refers to index block " << no;
      EXPECT_TRUE(reached.insert(no).second) << "index block " << no << " reached twice";
      for (const IndexEntry& e : blocks[no].entries) {
        // On the lowest level child is a data block number of the .DB, so it must not be looked up
        // among the index blocks.
        if (l == 1) {
          leaves.push_back(e);
          continue;
        }
        const auto child = blocks.find(unsigned(e.child));
        ASSERT_NE(child, blocks.end()) << "entry refers to index block " << e.child;
        ASSERT_FALSE(child->second.entries.empty());
        EXPECT_EQ(HexBytes(e.key), HexBytes(child->second.entries.front().key))
            << "key of the entry for index block " << e.child;
        // A parent entry counts the records of its whole subtree: a child block with entries of 40
        // and 25 records needs 65 above it.
        int sum = 0;
        for (const IndexEntry& c : child->second.entries) sum += c.count;
        EXPECT_EQ(e.count, sum) << "record count of the entry for index block " << e.child;
        below.push_back(unsigned(e.child));
      }
    }
    if (l == 1) {
      // Children were appended in entry order, so the leaves must match the chain position by
      // position. For an empty chain the lowest level must have no entries.
      ASSERT_EQ(leaves.size(), chain.size()) << "lowest level: one entry per data block";
      for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(leaves[i].child, chain[i].number) << "lowest-level entry " << i;
        EXPECT_EQ(leaves[i].count, chain[i].count) << "lowest-level entry " << i;
        EXPECT_EQ(HexBytes(leaves[i].key), HexBytes(chain[i].firstKey)) << "lowest-level entry " << i;
      }
    }
    level = std::move(below);
  }
  // Each reached number was found in blocks, so equal sizes prove that the tree covers the entire
  // chain.
  EXPECT_EQ(reached.size(), blocks.size()) << "index blocks outside the tree";
}

// Checks a BLOB's stored bytes against its record reference: the length, the
// type prefix of graphics and OLE objects, the formatted-memo header, and
// that the leader is a copy of the start of the content.
inline void CheckBlob(const FieldDesc& f, const BlobRef& ref, const std::string& stored,
               const std::string& where) {
  ASSERT_EQ(stored.size(), ref.length) << where << ": length";
  std::string content = stored;
  auto u32 = [&](size_t at) { return getLE32(reinterpret_cast<const uint8_t*>(stored.data()) + at); };
  switch (f.type) {
    case PxType::Graphic:
    case PxType::Ole: {
      ASSERT_GE(stored.size(), 8u) << where << ": shorter than the picture prefix";
      const char kind = f.type == PxType::Graphic ? 1 : 2;
      // The explicit length 3 keeps the zero bytes in the string; the expected prefix is 01 00 00
      // 01 for graphics and 01 00 00 02 for OLE.
      EXPECT_EQ(stored.substr(0, 4), std::string("\x01\x00\x00", 3) + kind) << where << ": prefix";
      // The stored length leaves out the 8-byte prefix: 108 stored bytes must say 100.
      EXPECT_EQ(u32(4), stored.size() - 8) << where << ": prefix length";
      content = GraphicContent(stored);
      EXPECT_EQ(content.size(), stored.size() - 8) << where << ": GraphicContent keeps the prefix";
      if (f.type == PxType::Graphic) {
        // "BM" is the signature at the start of a Windows bitmap file.
        EXPECT_EQ(content.substr(0, 2), "BM") << where;
      }
      break;
    }
    case PxType::FmtMemo:
      ASSERT_GE(stored.size(), 44u) << where << ": shorter than the formatted-memo header";
      EXPECT_EQ(u32(0), 7u) << where << ": formatted-memo header";
      content = stored.substr(44);
      break;
    default: break;
  }
  const size_t leader = ref.leader.size();
  // Compares just the length both have: with a 10-byte leader and 5 bytes of content, five bytes
  // are checked. An empty leader passes.
  const size_t n = std::min(leader, content.size());
  EXPECT_EQ(Printable(ref.leader.substr(0, n)), Printable(content.substr(0, n)))
      << where << ": leader is not the start of the content";
}

}  // namespace kwt::test
