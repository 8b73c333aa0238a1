// The write path of the engine on unkeyed tables: appends across blocks,
// deletes with the free list, emptying. Keyed tables are in
// test_table_write_keyed.cpp, BLOBs in test_table_write_blobs.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

const std::vector<Def> kUnkeyed = {{"Nr", ftInteger}, {"Name", ftString, 40}, {"Wert", ftFloat}};
constexpr int kUnkeyedPerBlock = (2048 - 6) / 52;  // 39 records of 52 bytes

TEST(UnkeyedWrite, AppendsAcrossBlocksAndReopensInOrder) {
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 500);
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, 500));
  EXPECT_EQ(Column(db, "Name")[499], "Satz 500");
  ExpectConsistent(db);
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.chain.size(), size_t((500 + kUnkeyedPerBlock - 1) / kUnkeyedPerBlock));
  for (size_t i = 0; i + 1 < l.counts.size(); ++i) EXPECT_EQ(l.counts[i], kUnkeyedPerBlock);
  // A second session continues behind the last record.
  AppendNumbered(db, 501, 520);
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, 520));
  ExpectConsistent(db);
}

TEST(UnkeyedWrite, AppendsPastTheCacheWhileReadingBackInBetween) {
  // Several times more blocks than the engine caches, written in one
  // session; now and then the same cursor reads from the front and the
  // middle, which pushes the blocks being filled out of the cache or keeps
  // them there. Every record arrives, in order, every block but the last full.
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  const int n = kUnkeyedPerBlock * int(Table::kCacheBlocks) * 3 + 7;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 1; i <= n; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Name").SetAsString("Satz " + std::to_string(i));
      t.Post();
      if (i % 1999 == 0) {
        t.First();
        ASSERT_EQ(t.FieldByName("Nr").AsInteger(), 1);
        for (int k = 0; k < i / 2; ++k) t.Next();
        ASSERT_EQ(t.FieldByName("Nr").AsInteger(), i / 2 + 1);
        ASSERT_EQ(t.RecordCount(), i);
      }
    }
    t.Close();
  }
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, n));
  ExpectConsistent(db);
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.chain.size(), size_t((n + kUnkeyedPerBlock - 1) / kUnkeyedPerBlock));
  for (size_t i = 0; i + 1 < l.counts.size(); ++i) ASSERT_EQ(l.counts[i], kUnkeyedPerBlock) << i;
}

TEST(UnkeyedWrite, AStalePreviousBlockPointerIsPutRightByTheNextWriter) {
  // What a writer killed in the middle of a block split can leave: one
  // block whose previous-block pointer names the wrong block.
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 200);
  const Layout l = ReadLayout(db);
  ASSERT_GE(l.chain.size(), 4u);
  const size_t at = size_t(l.headerSize) + size_t(l.chain[2] - 1) * size_t(l.blockSize) + 2;
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    const char wrong[2] = {char(l.chain[0]), 0};
    f.write(wrong, 2);
  }
  const std::string damaged = ReadFile(db);
  // Reading leaves it as it is.
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, 200));
  EXPECT_EQ(ReadFile(db), damaged);
  // The next write puts it right.
  AppendNumbered(db, 201, 201);
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, 201));
  ExpectConsistent(db);
}

struct DeleteCase {
  const char* name;
  std::function<bool(int)> drop;
};

class UnkeyedDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(UnkeyedDelete, KeepsOrderCountersAndFirstBlock) {
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 200);
  const Layout before = ReadLayout(db);
  DeleteWhere(db, GetParam().drop);
  std::vector<std::string> want;
  for (int i = 1; i <= 200; ++i)
    if (!GetParam().drop(i)) want.push_back(std::to_string(i));
  EXPECT_EQ(Column(db, "Nr"), want);
  ExpectConsistent(db);
  const Layout after = ReadLayout(db);
  EXPECT_EQ(after.numRecords, want.size());
  // Blocks are never given back to the file system by deleting; the first
  // block of the chain keeps its place.
  EXPECT_EQ(after.fileBlocks, before.fileBlocks);
  ASSERT_FALSE(after.chain.empty());
  EXPECT_EQ(after.chain.front(), 1);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  EXPECT_EQ(t.RecordCount(), int(want.size()));
  EXPECT_EQ(t.Eof(), want.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnkeyedDelete,
    ::testing::Values(DeleteCase{"Erster", [](int n) { return n == 1; }},
                      DeleteCase{"Letzter", [](int n) { return n == 200; }},
                      DeleteCase{"Mitte", [](int n) { return n == 100; }},
                      DeleteCase{"ErsterBlock", [](int n) { return n <= kUnkeyedPerBlock; }},
                      DeleteCase{"ZweiterBlock",
                                 [](int n) { return n > kUnkeyedPerBlock && n <= 2 * kUnkeyedPerBlock; }},
                      DeleteCase{"LetzterBlock", [](int n) { return n > 5 * kUnkeyedPerBlock; }},
                      DeleteCase{"JederZweite", [](int n) { return n % 2 == 0; }},
                      DeleteCase{"AlleBisAufEinen", [](int n) { return n != 150; }},
                      DeleteCase{"Alle", [](int) { return true; }}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

TEST(UnkeyedWrite, DeletingEverythingKeepsOneEmptyBlock) {
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 100);
  DeleteWhere(db, [](int) { return true; });
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.chain, std::vector<int>{1});
  EXPECT_EQ(l.counts, std::vector<int>{0});
  EXPECT_EQ(l.freeList.size(), size_t(l.fileBlocks - 1));
  // The table fills again from its first block.
  AppendNumbered(db, 7, 9);
  EXPECT_EQ(Column(db, "Nr"), Numbers(7, 9));
  ExpectConsistent(db);
}

TEST(UnkeyedWrite, FreedBlocksAreReusedBeforeTheFileGrows) {
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 200);
  DeleteWhere(db, [](int n) { return n > kUnkeyedPerBlock && n <= 2 * kUnkeyedPerBlock; });
  Layout l = ReadLayout(db);
  EXPECT_EQ(l.freeList, std::vector<int>{2});
  const int fileBlocks = l.fileBlocks;
  // Fill the last block and one more: block 2 comes back at the end of the chain.
  const int room = kUnkeyedPerBlock - l.counts.back();
  AppendNumbered(db, 201, 201 + room);
  l = ReadLayout(db);
  EXPECT_EQ(l.fileBlocks, fileBlocks);
  EXPECT_EQ(l.chain.back(), 2);
  EXPECT_TRUE(l.freeList.empty());
  ExpectConsistent(db);
  std::vector<std::string> want;
  for (int i = 1; i <= 201 + room; ++i)
    if (i <= kUnkeyedPerBlock || i > 2 * kUnkeyedPerBlock) want.push_back(std::to_string(i));
  EXPECT_EQ(Column(db, "Nr"), want);
}

TEST(UnkeyedWrite, ABrokenFreeListIsNotUsed) {
  // A free list whose head is a block of the chain: using it would overwrite
  // records. The engine gives such a list up and appends new blocks.
  TempDir dir;
  const fs::path db = dir / "LISTE.DB";
  MakeTable(db, kUnkeyed);
  AppendNumbered(db, 1, 100);
  {
    std::string b = ReadFile(db);
    b[0x4D] = 2;  // firstFreeBlock = 2, a block in the chain
    b[0x4E] = 0;
    std::ofstream(db, std::ios::binary | std::ios::trunc) << b;
  }
  AppendNumbered(db, 101, 180);
  EXPECT_EQ(Column(db, "Nr"), Numbers(1, 180));
}

TEST(EmptyTable, TruncatesToTheHeaderAndEmptiesIndexAndBlobs) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 30}, {"Notiz", ftMemo, 10}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 1; i <= 300; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Notiz").SetAsString(std::string(size_t(50 + i), 'x'));
      t.Post();
    }
  }
  ASSERT_GT(fs::file_size(dir / "KUNDEN.MB"), 4096u);
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "geöffnet" : "geschlossen");
    TTable t;
    t.SetTableName(db.string());
    if (open) t.Open();
    t.EmptyTable();
    if (open) {
      EXPECT_EQ(t.RecordCount(), 0);
      EXPECT_TRUE(t.Eof());
      t.Close();
    }
    const Layout l = ReadLayout(db);
    EXPECT_EQ(l.fileSize, uint64_t(l.headerSize));
    EXPECT_EQ(l.numRecords, 0u);
    EXPECT_EQ(l.fileBlocks, 0);
    EXPECT_EQ(l.firstBlock, 0);
    EXPECT_EQ(l.firstFree, 0);
    EXPECT_TRUE(ReadIndexLeaves((dir / "KUNDEN.PX").string()).empty());
    EXPECT_EQ(fs::file_size(dir / "KUNDEN.MB"), 4096u);
    ExpectConsistent(db);
    // And it fills again.
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(5);
    t.FieldByName("Notiz").SetAsString(std::string(300, 'y'));
    t.Post();
    t.Close();
    EXPECT_EQ(Column(db, "Notiz"), std::vector<std::string>{std::string(300, 'y')});
    ExpectKeyedValid(db);
  }
}

}  // namespace
}  // namespace kwt::test
