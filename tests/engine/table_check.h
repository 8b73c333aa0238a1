// Test helpers for the write path: an independent look at a table file's
// bytes (header counters, block chain, free list) that does not go through
// the engine, and small builders for tables of our own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/ascii.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/crtbldesc.h"
#include "engine/paradox/primary_index.h"
#include "engine/text/codepage.h"
#include "tests/support/fixtures.h"

namespace kwt::test {

inline uint16_t Le16(const std::string& b, size_t off) {
  return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8));
}
inline uint32_t Le32(const std::string& b, size_t off) {
  return uint32_t(Le16(b, off)) | (uint32_t(Le16(b, off + 2)) << 16);
}

// What a .DB file holds, read straight from its bytes.
struct Layout {
  uint64_t fileSize = 0;
  int recordSize = 0, headerSize = 0, blockSize = 0;
  int keyFields = 0;
  uint32_t numRecords = 0;
  int usedBlocks = 0, fileBlocks = 0, firstBlock = 0, lastBlock = 0, maxBlocks = 0, firstFree = 0;
  int32_t autoInc = 0;
  int changeCount = 0;
  std::vector<int> chain;   // block numbers in chain order
  std::vector<int> counts;  // records per chain block
  std::vector<int> freeList;
  std::vector<std::string> records;  // every record in chain order
  std::string problem;               // empty when the chain and free list could be walked
};

inline Layout ReadLayout(const fs::path& db) {
  Layout l;
  const std::string b = ReadFile(db);
  l.fileSize = b.size();
  if (b.size() < 0x58) {
    l.problem = "kurz";
    return l;
  }
  l.recordSize = Le16(b, 0);
  l.headerSize = Le16(b, 2);
  l.blockSize = uint8_t(b[5]) * 1024;
  l.numRecords = Le32(b, 6);
  l.usedBlocks = Le16(b, 0x0A);
  l.fileBlocks = Le16(b, 0x0C);
  l.firstBlock = Le16(b, 0x0E);
  l.lastBlock = Le16(b, 0x10);
  l.keyFields = int16_t(Le16(b, 0x23));
  l.changeCount = uint8_t(b[0x2D]);
  l.maxBlocks = Le16(b, 0x3A);
  l.autoInc = int32_t(Le32(b, 0x49));
  l.firstFree = Le16(b, 0x4D);
  std::set<int> seen;
  auto blockAt = [&](int no) -> size_t { return size_t(l.headerSize) + size_t(no - 1) * size_t(l.blockSize); };
  for (int no = l.firstBlock; no != 0;) {
    if (seen.count(no) || blockAt(no) + 6 > b.size()) {
      l.problem = "Kette kaputt bei Block " + std::to_string(no);
      return l;
    }
    seen.insert(no);
    const size_t off = blockAt(no);
    const int add = int16_t(Le16(b, off + 4));
    const int n = add < 0 ? 0 : add / l.recordSize + 1;
    if (off + 6 + size_t(n) * size_t(l.recordSize) > b.size()) {
      l.problem = "Block " + std::to_string(no) + " reicht über das Dateiende";
      return l;
    }
    l.chain.push_back(no);
    l.counts.push_back(n);
    for (int i = 0; i < n; ++i) l.records.push_back(b.substr(off + 6 + size_t(i) * size_t(l.recordSize), size_t(l.recordSize)));
    no = Le16(b, off);
  }
  std::set<int> freeSeen;
  for (int no = l.firstFree; no != 0;) {
    if (freeSeen.count(no) || blockAt(no) + 6 > b.size()) {
      l.problem = "Freiliste kaputt bei Block " + std::to_string(no);
      return l;
    }
    freeSeen.insert(no);
    l.freeList.push_back(no);
    no = Le16(b, blockAt(no));
  }
  return l;
}

// Every header counter agrees with the blocks; chain and free list are
// disjoint and together hold every block of the file (unless
// `allowUnusedBlocks`: a killed writer may leave blocks that belong to
// neither); the file is exactly as long as its header says.
// `checkBackPointers` = false skips the previous-block pointers: a writer
// killed between the two block writes of one split can leave one of them
// stale. Readers follow only the forward pointers, so the table still opens
// with every record, and the next writer puts the pointer right.
inline void ExpectConsistent(const fs::path& db, bool allowUnusedBlocks = false, bool checkBackPointers = true) {
  SCOPED_TRACE(db.string());
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.problem, "");
  uint32_t sum = 0;
  for (int c : l.counts) sum += uint32_t(c);
  EXPECT_EQ(l.numRecords, sum);
  EXPECT_EQ(l.usedBlocks, int(l.chain.size()));
  EXPECT_EQ(l.maxBlocks, l.fileBlocks);
  EXPECT_EQ(l.fileSize, uint64_t(l.headerSize) + uint64_t(l.fileBlocks) * uint64_t(l.blockSize));
  EXPECT_EQ(l.firstBlock, l.chain.empty() ? 0 : l.chain.front());
  EXPECT_EQ(l.lastBlock, l.chain.empty() ? 0 : l.chain.back());
  std::set<int> all(l.chain.begin(), l.chain.end());
  for (int f : l.freeList) EXPECT_TRUE(all.insert(f).second) << "Block " << f << " doppelt verwendet";
  if (!allowUnusedBlocks) {
    EXPECT_EQ(int(all.size()), l.fileBlocks) << "Blöcke weder in der Kette noch frei";
  }
  for (int no : all) EXPECT_TRUE(no >= 1 && no <= l.fileBlocks);
  // Only a table emptied by deletion keeps an empty block, and only one.
  for (size_t i = 0; i < l.counts.size(); ++i)
    if (l.counts[i] == 0) {
      EXPECT_EQ(l.chain.size(), 1u) << "leerer Block " << l.chain[i] << " in der Kette";
    }
  // The back pointers of the chain.
  const std::string b = ReadFile(db);
  for (size_t i = 0; checkBackPointers && i < l.chain.size(); ++i) {
    const size_t off = size_t(l.headerSize) + size_t(l.chain[i] - 1) * size_t(l.blockSize);
    EXPECT_EQ(Le16(b, off + 2), i == 0 ? 0 : l.chain[i - 1]) << "Rückverweis in Block " << l.chain[i];
  }
}

// Bytes of the primary key at the start of each record, from the field
// descriptors of the header.
inline int KeyWidthOf(const fs::path& db) {
  const std::string b = ReadFile(db);
  const size_t desc = uint8_t(b[0x39]) >= 5 ? 0x78 : 0x58;
  int w = 0;
  for (int i = 0; i < int16_t(Le16(b, 0x23)); ++i) {
    const uint8_t type = uint8_t(b[desc + 2 * size_t(i)]), size = uint8_t(b[desc + 2 * size_t(i) + 1]);
    w += type == 0x17 ? 17 : size;
  }
  return w;
}

// The key bytes of every record strictly ascend, and the .PX lists the
// chain's blocks with their counts and first keys.
inline void ExpectKeyedValid(const fs::path& db) {
  SCOPED_TRACE(db.string());
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.problem, "");
  const int keyWidth = KeyWidthOf(db);
  ASSERT_GT(keyWidth, 0);
  for (size_t i = 1; i < l.records.size(); ++i)
    ASSERT_LT(l.records[i - 1].compare(0, size_t(keyWidth), l.records[i], 0, size_t(keyWidth)), 0)
        << "Satz " << i << " nicht in Schlüsselfolge";
  fs::path px;
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (AsciiEqualNoCase(e.path().filename().string(), db.stem().string() + ".PX")) px = e.path();
  }
  ASSERT_FALSE(px.empty()) << "kein Primärindex";
  const std::vector<IndexEntry> leaves = ReadIndexLeaves(px.string());
  std::vector<IndexEntry> want;
  size_t r = 0;
  for (size_t i = 0; i < l.chain.size(); ++i) {
    if (l.counts[i] > 0) want.push_back({l.records[r].substr(0, size_t(keyWidth)), l.chain[i], l.counts[i]});
    r += size_t(l.counts[i]);
  }
  ASSERT_EQ(leaves.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(leaves[i].child, want[i].child) << "Eintrag " << i;
    EXPECT_EQ(leaves[i].count, want[i].count) << "Eintrag " << i;
    EXPECT_EQ(leaves[i].key, want[i].key) << "Eintrag " << i;
  }
  // The index's change count follows the table's (PX 0x2C = DB 0x2D).
  const std::string pxBytes = ReadFile(px);
  EXPECT_EQ(uint8_t(pxBytes[0x2C]), uint8_t(l.changeCount));
}

// Field definition shorthand: {"Name", ftString, 20}.
struct Def {
  std::string name;
  TFieldType type;
  int size = 0;
};

// Creates a table at `path` with `defs`, the first `keys` fields forming the
// primary key.
inline void MakeTable(const fs::path& path, const std::vector<Def>& defs, int keys = 0) {
  TTable t;
  t.SetTableName(path.string());
  for (const Def& d : defs) t.FieldDefs().Add(d.name, d.type, d.size);
  if (keys > 0) {
    std::string fields;
    for (int i = 0; i < keys; ++i) fields += (i ? ";" : "") + defs[size_t(i)].name;
    t.IndexDefs().Add("", fields, ixPrimary | ixUnique);
  }
  t.CreateTable();
}

// All values of field `name`, as text, in table order.
inline std::vector<std::string> Column(const fs::path& path, const std::string& name) {
  TTable t;
  t.SetTableName(path.string());
  t.Open();
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(name).AsString());
  t.Close();
  return out;
}

// The German message of an engine exception, or "" when `fn` does not throw.
template <class Fn>
std::string MessageOf(Fn&& fn) {
  try {
    fn();
  } catch (const EDBEngineError& e) {
    return e.what();
  }
  return {};
}

// The result code of an engine exception; -1 when `fn` does not throw.
template <class Fn>
int CodeOf(Fn&& fn) {
  try {
    fn();
  } catch (const EDBEngineError& e) {
    return e.Code();
  }
  return -1;
}

// Packs the table at `p` with a pack-only descriptor naming its file in the
// database of its folder; the engine's result.
inline uint16_t PackThroughDescriptor(const fs::path& p) {
  CRTblDesc d;
  d.tableName = p.filename().string();
  d.driverType = "PARADOX";
  d.packFlag = crt::kPackTrue;
  CRTblDescBytes desc{};
  EncodeCRTblDesc(d, desc.data());
  return DbiDoRestructure(DatabaseOf(p.parent_path().string()), 1, desc.data(), nullptr, nullptr, nullptr, 0);
}

// Regenerates every index of the table at `p`, opened exclusively; the
// engine's result.
inline uint16_t RegenerateIndexesOf(const fs::path& p) {
  TTable t("Table1");
  t.SetTableName(p.string());
  t.SetExclusive(true);
  t.Open();
  const uint16_t r = DbiRegenIndexes(t.Handle());
  t.Close();
  return r;
}

// Gives a table or index file a sort order that no engine knows (the code
// byte, and in files of level 4 and up that carry one, the name), keeping
// the header's layout.
inline void MakeSortOrderUnknown(const fs::path& file) {
  std::string b = ReadFile(file);
  b[0x29] = char(0xEE);
  const uint8_t type = uint8_t(b[4]);
  const bool named = type == 0 || type == 2 || type == 3 || type == 5 || type == 6 || type == 8;
  if (uint8_t(b[0x39]) >= 5 && named) {
    const size_t at = 0x58 + Le16(b, 0x6E);
    for (size_t i = at; i < b.size() && b[i] != '\0'; ++i) b[i] = 'Q';
  }
  WriteFile(file, b);
}

// Appends records numbered `from` to `to` (fields Nr and Name).
inline void AppendNumbered(const fs::path& db, int from, int to) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = from; i <= to; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    t.FieldByName("Name").SetAsString("Satz " + std::to_string(i));
    t.Post();
  }
  t.Close();
}

// The numbers `from` to `to` as Column gives them.
inline std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
  return v;
}

// Deletes every record whose number `drop` selects, walking the table the
// way the tool does (Delete leaves the cursor on the following record).
inline void DeleteWhere(const fs::path& db, const std::function<bool(int)>& drop) {
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.First();
  while (!t.Eof()) {
    if (drop(int(t.FieldByName("Nr").AsInteger())))
      t.Delete();
    else
      t.Next();
  }
  t.Close();
}

}  // namespace kwt::test
