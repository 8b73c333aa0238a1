// The write path of the engine: appends across blocks, deletes with the free
// list, emptying, keyed inserts with block splits and the primary index,
// refusals that must leave a table untouched, and BLOB placement in the .MB.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/text/collation.h"
#include "engine/text/codepage.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/family.h"
#include "engine/paradox/secondary_index.h"
#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/dataset/ttable.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

const std::vector<Def> kUnkeyed = {{"Nr", ftInteger}, {"Name", ftString, 40}, {"Wert", ftFloat}};
constexpr int kUnkeyedPerBlock = (2048 - 6) / 52;  // 39 records of 52 bytes

void AppendNumbered(const fs::path& db, int from, int to) {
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

std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
  return v;
}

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

// Deletes every record whose number `drop` selects, walking the table the
// way the tool does (Delete leaves the cursor on the following record).
void DeleteWhere(const fs::path& db, const std::function<bool(int)>& drop) {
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

// ------------------------------------------------------------------ keyed

struct KeyedCase {
  const char* name;
  int alphaFields;  // sets with `alphaSize` how many records fit a block
  int alphaSize;
  int records;
};

class KeyedInsert : public ::testing::TestWithParam<KeyedCase> {};

TEST_P(KeyedInsert, RandomOrderStaysSortedAndIndexed) {
  const KeyedCase& c = GetParam();
  TempDir dir;
  const fs::path db = dir / "SORT.DB";
  std::vector<Def> defs = {{"Nr", ftInteger}};
  for (int i = 0; i < c.alphaFields; ++i) defs.push_back({"T" + std::to_string(i), ftString, c.alphaSize});
  MakeTable(db, defs, 1);
  std::vector<int> keys(size_t(c.records));
  std::iota(keys.begin(), keys.end(), 1);
  for (int& k : keys) k = k * 7 - 3000;  // negative and positive keys
  std::mt19937 rng(4711);
  std::shuffle(keys.begin(), keys.end(), rng);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int k : keys) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(k);
      t.FieldByName("T0").SetAsString("Satz " + std::to_string(k));
      t.Post();
      // The cursor follows the posted record.
      ASSERT_EQ(t.FieldByName("Nr").AsInteger(), k);
    }
    EXPECT_EQ(t.RecordCount(), c.records);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> wantNr, wantText;
  for (int k : keys) {
    wantNr.push_back(std::to_string(k));
    wantText.push_back("Satz " + std::to_string(k));
  }
  EXPECT_EQ(Column(db, "Nr"), wantNr);
  EXPECT_EQ(Column(db, "T0"), wantText);
  ExpectConsistent(db);
  ExpectKeyedValid(db);
  const Layout l = ReadLayout(db);
  const std::string px = ReadFile(dir / "SORT.PX");
  // 2048-byte index blocks hold 204 entries of 10 bytes, filled to 203.
  EXPECT_EQ(uint8_t(px[0x20]), l.chain.size() > 203 ? 2 : 1) << l.chain.size() << " Datenblöcke";
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeyedInsert,
                         ::testing::Values(KeyedCase{"VieleJeBlock", 1, 16, 3000},
                                           KeyedCase{"ZweiJeBlock", 4, 250, 700},
                                           KeyedCase{"EinerJeBlock", 6, 250, 300}),
                         [](const ::testing::TestParamInfo<KeyedCase>& i) { return std::string(i.param.name); });

TEST(KeyedWrite, AscendingRunsWithStragglersAndRepeatsStaySortedAndIndexed) {
  // Records mostly in key order (each goes behind the last one), now and
  // then a smaller key, and the last key once more (refused): order, index
  // and refusals as for any other order.
  TempDir dir;
  const fs::path db = dir / "SORT.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"T0", ftString, 16}}, 1);
  std::set<int> stored;
  int refused = 0;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    auto post = [&](int k) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(k);
      t.FieldByName("T0").SetAsString("Satz " + std::to_string(k));
      const int code = CodeOf([&] { t.Post(); });
      if (code == -1) {
        EXPECT_TRUE(stored.insert(k).second) << k;
        EXPECT_EQ(t.FieldByName("Nr").AsInteger(), k);
      } else {
        EXPECT_EQ(code, dbierr::kKeyViol) << k;
        EXPECT_TRUE(stored.count(k)) << k;
        t.Cancel();
        ++refused;
      }
    };
    for (int k = 10; k < 20000; k += 10) {
      post(k);
      if (k % 370 == 0) post(k - 5);   // a straggler into an earlier block
      if (k % 530 == 0) post(k);       // the last key again
      if (k % 1130 == 0) post(k - 10);  // the key before it again
    }
  }
  EXPECT_GT(refused, 20);
  std::vector<std::string> want;
  for (int k : stored) want.push_back(std::to_string(k));
  EXPECT_EQ(Column(db, "Nr"), want);
  ExpectConsistent(db);
  ExpectKeyedValid(db);
}

TEST(KeyedWrite, DuplicateKeyStoresNothingAndStaysInInsertState) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 20}, {"Notiz", ftMemo, 10}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 1; i <= 10; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.Post();
    }
  }
  const std::string dbBytes = ReadFile(db), pxBytes = ReadFile(dir / "KUNDEN.PX"),
                    mbBytes = ReadFile(dir / "KUNDEN.MB");
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(5);
    t.FieldByName("Name").SetAsString("doppelt");
    t.FieldByName("Notiz").SetAsString(std::string(3000, 'm'));  // would go to the .MB
    EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kKeyViol);
    EXPECT_NE(MessageOf([&] { t.Post(); }).find("Schlüsselverletzung"), std::string::npos);
    EXPECT_EQ(t.State(), TDataSetState::dsInsert);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "doppelt");  // the record is kept for correction
    EXPECT_EQ(t.RecordCount(), 10);
    t.Cancel();
    t.Close();
  }
  EXPECT_EQ(ReadFile(db), dbBytes);
  EXPECT_EQ(ReadFile(dir / "KUNDEN.PX"), pxBytes);
  EXPECT_EQ(ReadFile(dir / "KUNDEN.MB"), mbBytes);

  // A key posted in the same session, not yet on disk, is found too.
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.FieldByName("Nr").SetAsInteger(11);
  t.Post();
  t.Append();
  t.FieldByName("Nr").SetAsInteger(11);
  EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kKeyViol);
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 11);
}

// A lookup's answer is kept for the insert that follows it; every change of
// the records in between must count, so that a key is never found where it
// no longer is or missed where it now is.
TEST(KeyedWrite, KeyLookupsFollowEveryChange) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 20}}, 1);
  Table t(db.string(), OpenMode::Exclusive);
  const std::vector<FieldDesc>& f = t.Fields();
  auto rec = [&](int nr, const char* name) {
    Bytes r(size_t(t.Header().recordSize), 0);
    EncodeField(f[0], Value::Int(nr), r.data());
    EncodeField(f[1], Value::Text(name), r.data());
    return r;
  };
  // Enough records for several blocks.
  for (int i = 1; i <= 200; i += 2) t.Insert(rec(i, "alt").data());
  const Bytes k = rec(100, "neu");
  EXPECT_FALSE(t.FindKey(k.data()));
  t.Insert(k.data());
  ASSERT_TRUE(t.FindKey(k.data()));
  EXPECT_EQ(t.PositionOf(*t.FindKey(k.data())), 50u);
  // A record inserted before it moves it on.
  t.Insert(rec(2, "davor").data());
  ASSERT_TRUE(t.FindKey(k.data()));
  EXPECT_EQ(t.PositionOf(*t.FindKey(k.data())), 51u);
  // Changed in place (not the key): still there.
  const RecordPos at = *t.FindKey(k.data());
  t.Update(at, rec(100, "anders").data());
  ASSERT_TRUE(t.FindKey(k.data()));
  EXPECT_EQ(t.PositionOf(*t.FindKey(k.data())), 51u);
  // Gone after removing, found again after inserting once more.
  t.Remove(*t.FindKey(k.data()));
  EXPECT_FALSE(t.FindKey(k.data()));
  EXPECT_EQ(CodeOf([&] { t.Insert(rec(4, "x").data()); }), -1);
  EXPECT_EQ(CodeOf([&] { t.Insert(rec(4, "x").data()); }), dbierr::kKeyViol);
  t.Insert(k.data());
  EXPECT_TRUE(t.FindKey(k.data()));
  t.Close();
}

void GoTo(TTable& t, int nr) {
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("Nr").AsInteger() == nr) return;
  FAIL() << "Satz " << nr << " fehlt";
}

TEST(KeyedWrite, UpdateOfTheKeyMovesTheRecord) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 200}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 1; i <= 100; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i * 10);
      t.FieldByName("Name").SetAsString("N" + std::to_string(i * 10));
      t.Post();
    }
    // To the end.
    GoTo(t, 500);
    t.Edit();
    t.FieldByName("Nr").SetAsInteger(1005);
    t.Post();
    EXPECT_EQ(t.RecNo(), 100);
    EXPECT_EQ(t.FieldByName("Name").AsString(), "N500");
    // To the front.
    GoTo(t, 700);
    t.Edit();
    t.FieldByName("Nr").SetAsInteger(1);
    t.Post();
    EXPECT_EQ(t.RecNo(), 1);
    // Onto an existing key: refused, the record stays in edit state.
    GoTo(t, 300);
    t.Edit();
    t.FieldByName("Nr").SetAsInteger(400);
    EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kKeyViol);
    EXPECT_EQ(t.State(), TDataSetState::dsEdit);
    t.Cancel();
    // Only the other fields: the record stays where it is.
    GoTo(t, 300);
    const int at = t.RecNo();
    t.Edit();
    t.FieldByName("Name").SetAsString("geändert");
    t.Post();
    EXPECT_EQ(t.RecNo(), at);
  }
  std::vector<std::string> want;
  for (int i = 1; i <= 100; ++i)
    if (i != 50 && i != 70) want.push_back(std::to_string(i * 10));
  want.insert(want.begin(), "1");
  want.push_back("1005");
  EXPECT_EQ(Column(db, "Nr"), want);
  ExpectKeyedValid(db);
  ExpectConsistent(db);
}

TEST(KeyedWrite, DeletesKeepIndexAndFirstBlock) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 200}}, 1);
  AppendNumbered(db, 1, 120);
  DeleteWhere(db, [](int n) { return n <= 25 || (n > 60 && n < 90) || n % 7 == 0; });
  std::vector<std::string> want;
  for (int n = 1; n <= 120; ++n)
    if (!(n <= 25 || (n > 60 && n < 90) || n % 7 == 0)) want.push_back(std::to_string(n));
  EXPECT_EQ(Column(db, "Nr"), want);
  ExpectKeyedValid(db);
  ExpectConsistent(db);
  EXPECT_EQ(ReadLayout(db).chain.front(), 1);
  DeleteWhere(db, [](int) { return true; });
  ExpectConsistent(db);
  // An emptied keyed table keeps one empty data block and one empty index block.
  const std::string px = ReadFile(dir / "KUNDEN.PX");
  EXPECT_EQ(uint8_t(px[0x20]), 0);
  EXPECT_EQ(Le16(px, 0x0C), 1);
}

// Keyed writes into real tables: byte orders, and turk and china (whose
// tables here are keyed on numbers).
class KeyedFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyedFixture, InsertAndDeleteKeepOrderAndIndex) {
  TempDir dir;
  const fs::path db = CopyTable(GetParam(), dir.path());
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    const int n = t.RecordCount();
    // Copies of existing records with a key just behind the original's:
    // they land between existing records, in many blocks.
    std::vector<Bytes> copies;
    Table& h = *t.Handle();
    const FieldDesc& key = h.Fields()[0];
    for (int i = 0; i < n; i += std::max(1, n / 40)) {
      const uint8_t* r = h.Record(h.Locate(uint32_t(i)));
      Bytes c(r, r + h.Header().recordSize);
      // Raise the key's last byte: still below the next existing key for
      // keys that are not consecutive there (checked by the insert).
      c[size_t(key.offset + key.width - 1)] ^= 0x01;
      copies.push_back(c);
    }
    int added = 0;
    for (const Bytes& c : copies) {
      if (h.FindKey(c.data())) continue;
      h.Insert(c.data());
      ++added;
    }
    EXPECT_GT(added, 0);
    // And take some out again.
    for (int i = 0; i < 10 && h.RecordCount() > 0; ++i) h.Remove(h.Locate(h.RecordCount() / 2));
    t.Close();
  }
  ExpectKeyedValid(db);
  ExpectConsistent(db);
}

INSTANTIATE_TEST_SUITE_P(Real, KeyedFixture,
                         ::testing::Values("paradoxdriver/db/ORDERS.DB", "wdplapp/Daterate.DB",
                                           "paradoxdriver/geog/County.DB", "pdxreader/MTDEMO/AMOUNT.DB",
                                           "lazarus-paradox/BdeTest/Test.DB",
                                           "lazarus-paradox/Build/FIRMA.DB",     // turk, no .PX yet
                                           "paradoxdriver/db/GENERAL.DB"));      // china

TEST(KeyedWrite, ATableCutShortInItsLastBlockIsPaddedWhenWritten) {
  // ZIPCODES.DB ends 1024 bytes into its last block; a record behind the
  // last key goes into that block, which is then written in full.
  TempDir dir;
  const fs::path db = CopyTable("paradoxdriver/areas/ZIPCODES.DB", dir.path());
  {
    Table t(db.string(), OpenMode::Shared);
    Bytes rec(t.Header().recordSize, 0);
    const std::string zip = "99999";
    std::copy(zip.begin(), zip.end(), rec.begin());
    t.Insert(rec.data());
    t.Close();
  }
  ExpectConsistent(db);
  ExpectKeyedValid(db);
  EXPECT_EQ(ReadLayout(db).numRecords, 43186u);
}

// A keyed table under 'nordan', a sort order the engine has no collation
// for: made as a level-3 'intl' table with two records, then given nordan's
// sort-order code (a level-3 header names its driver by that code alone).
fs::path MakeNordanTable(const fs::path& dir) {
  const fs::path db = dir / "NORDAN.DB";
  NewTable nt;
  nt.fields = {{"Nr", PxType::Short}, {"Name", PxType::Alpha, 20}};
  nt.keyFields = 1;
  nt.level = 3;
  nt.sortName = "intl";
  CreateTableFiles(db.string(), nt);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 1; i <= 2; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Name").SetAsString("Satz " + std::to_string(i));
      t.Post();
    }
    t.Close();
  }
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(hdr::kSortOrder);
  f.put(char(0x82));  // nordan
  return db;
}

std::vector<std::string> FamilyBytes(const fs::path& dir) {
  std::vector<std::string> v;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) v.push_back(p.filename().string() + ":" + ReadFile(p));
  return v;
}

// Writes that need a collation the engine does not have are refused, and
// nothing of the table changes.
TEST(KeyedWrite, RefusedWritesLeaveEveryFileAsItWas) {
  TempDir dir;
  MakeNordanTable(dir.path());
  const std::vector<std::string> before = FamilyBytes(dir.path());
  {
    TTable t;
    t.SetTableName((dir / "NORDAN.DB").string());
    t.Open();
    ASSERT_EQ(t.RecordCount(), 2);
    t.Append();
    EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kUnknownSortOrder);
    t.Cancel();
    t.First();
    EXPECT_EQ(CodeOf([&] { t.Delete(); }), dbierr::kUnknownSortOrder);
    t.Edit();
    EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kUnknownSortOrder);
    t.Cancel();
    EXPECT_EQ(CodeOf([&] { t.EmptyTable(); }), dbierr::kUnknownSortOrder);
    t.Close();
  }
  EXPECT_EQ(FamilyBytes(dir.path()), before);
}

TEST(KeyedWrite, DictionaryOrderKeepsKeysInItsCollation) {
  // HERCULES.DB is keyed on an Alpha field under ANSII850, a dictionary
  // order: new keys go where the collation puts them, not where bytes would.
  TempDir dir;
  const fs::path db = CopyTable("paradoxdriver/db/HERCULES.DB", dir.path());
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (const char* key : {"zeus", "Äpfel", "apfel", "Zeus", "_x", "0nine"}) {
    t.Append();
    t.Fields(0).SetAsString(key);
    t.Post();
  }
  std::vector<std::string> keys;
  for (t.First(); !t.Eof(); t.Next()) keys.push_back(t.Fields(0).AsString());
  t.Close();
  Table check(db.string(), OpenMode::Shared);
  const auto collator = KeyCollator::For(check.Driver(), check.CodepageNumber());
  const auto cp = Codepage::Get(check.CodepageNumber());
  for (size_t i = 1; i < keys.size(); ++i)
    EXPECT_LT(collator->CompareAlpha(cp->FromUtf8(keys[i - 1]), cp->FromUtf8(keys[i])), 0)
        << keys[i - 1] << " / " << keys[i];
  // The primary index lists the blocks with their first keys.
  const auto leaves = ReadIndexLeaves(CompanionPath(db.string(), "PX"));
  ASSERT_EQ(int(leaves.size()), check.BlockCount());
}

TEST(KeyedWrite, SortOrderWithoutCollationIsRefused) {
  TempDir dir;
  const fs::path db = MakeNordanTable(dir.path());
  const std::string before = ReadFile(db);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.Fields(0).SetAsInteger(7);
  const std::string msg = MessageOf([&] { t.Post(); });
  EXPECT_EQ(msg.rfind(EngineMessage(dbierr::kUnknownSortOrder), 0), 0u) << msg;
  EXPECT_NE(msg.find("nordan"), std::string::npos) << msg;
  t.Cancel();
  t.Close();
  EXPECT_EQ(ReadFile(db), before);
}

// ------------------------------------------------------------------ BLOBs

const std::vector<Def> kBlobDefs = {{"Nr", ftInteger},         {"Memo", ftMemo, 20},      {"Bin", ftBlob, 10},
                                    {"Fmt", ftFmtMemo, 10},    {"Ole", ftParadoxOle, 10}, {"Bild", ftGraphic, 10}};

BlobRef RefOf(TTable& t, int recNo, const std::string& field) {
  Table& h = *t.Handle();
  const uint8_t* r = h.Record(h.Locate(uint32_t(recNo - 1)));
  return DecodeBlobRef(h.Fields()[size_t(t.FieldByName(field).Index())], r);
}

TEST(Blobs, PlacementByTypeAndSize) {
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  const std::string shortMemo = "kurz";                  // fits the 20-byte leader
  const std::string midMemo(100, 'm');                   // sub-allocated block
  const std::string longMemo(3000, 'l');                 // a block of its own
  const std::string picture = std::string("\x01\x00\x00\x01\x02\x00\x00\x00", 8) + "BM";  // 10 bytes
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (const std::string* m : {&shortMemo, &midMemo, &longMemo}) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(int64_t(m->size()));
      t.FieldByName("Memo").SetAsString(*m);
      t.Post();
      // Readable at once, before anything reached the disk.
      EXPECT_EQ(t.FieldByName("Memo").AsString(), *m);
    }
    t.Append();
    t.FieldByName("Nr").SetAsInteger(0);
    t.FieldByName("Bild").SetBlob(picture);
    t.FieldByName("Fmt").SetBlob(std::string(44, '\0') + "Text");
    t.Post();
    EXPECT_EQ(t.FieldByName("Bild").AsBlob(), picture);

    EXPECT_EQ(RefOf(t, 1, "Memo").offsetAndIndex, 0u);  // in the leader
    EXPECT_EQ(RefOf(t, 1, "Memo").length, 4u);
    const BlobRef mid = RefOf(t, 2, "Memo");
    EXPECT_NE(mid.offsetAndIndex & 0xFF, 0xFFu);  // a slot of a sub-allocated block
    EXPECT_EQ(mid.leader.substr(0, 20), std::string(20, 'm'));
    EXPECT_EQ(RefOf(t, 3, "Memo").offsetAndIndex & 0xFF, 0xFFu);  // single block
    // Graphics go to the .MB even when they would fit the leader; the leader
    // holds the picture without its 8-byte prefix.
    const BlobRef pic = RefOf(t, 4, "Bild");
    EXPECT_NE(pic.offsetAndIndex, 0u);
    EXPECT_EQ(pic.leader.substr(0, 2), "BM");
    EXPECT_NE(RefOf(t, 4, "Fmt").offsetAndIndex, 0u);
  }
  EXPECT_EQ(Column(db, "Memo"), (std::vector<std::string>{shortMemo, midMemo, longMemo, ""}));
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.First();
  for (int i = 0; i < 3; ++i) t.Next();
  EXPECT_EQ(t.FieldByName("Bild").AsBlob(), picture);
  EXPECT_EQ(t.FieldByName("Fmt").AsBlob(), std::string(44, '\0') + "Text");
  EXPECT_EQ(fs::file_size(dir / "BLOBS.MB") % 4096, 0u);
}

TEST(Blobs, ReadBackBeforeAndAfterTheyReachTheDisk) {
  // Several MiB of BLOBs of mixed sizes: each reads back right after its
  // record is posted (before the .MB has necessarily been written) and
  // again after reopening.
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  std::vector<std::string> memos;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 0; i < 120; ++i) {
      std::string m(size_t(1 + (i * 37813) % 90000), char('a' + i % 26));
      m[0] = char('A' + i % 26);
      t.Append();
      t.FieldByName("Memo").SetAsString(m);
      t.Post();
      EXPECT_EQ(t.FieldByName("Memo").AsString(), m) << i;
      memos.push_back(m);
    }
    int i = 0;
    for (t.First(); !t.Eof(); t.Next(), ++i) EXPECT_EQ(t.FieldByName("Memo").AsString(), memos[size_t(i)]) << i;
    t.Close();
  }
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  int i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i) EXPECT_EQ(t.FieldByName("Memo").AsString(), memos[size_t(i)]) << i;
  EXPECT_EQ(i, 120);
}

TEST(Blobs, SmallOnesReadInAnyOrderAndFromAFileCutShort) {
  // Small BLOBs share 4096-byte units; reading forward takes the units after
  // the one asked for along. Forward, backward and scattered reads give the
  // same contents, and a .MB cut short under an open table gives an engine
  // error for what is gone, never a crash.
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Memo", ftMemo, 10}});
  std::vector<std::string> memos;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = 0; i < 1500; ++i) {
      // Mostly small (sub-allocated), every 50th one a block of its own.
      std::string m = "Notiz " + std::to_string(i) + std::string(size_t(i % 7 * 30), char('a' + i % 26));
      if (i % 50 == 0) m += std::string(5000, 'g');
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Memo").SetAsString(m);
      t.Post();
      memos.push_back(m);
    }
  }
  ASSERT_GT(fs::file_size(dir / "BLOBS.MB"), 40u * 4096);  // more units than one read takes
  Table t(db.string(), OpenMode::Shared);
  auto at = [&](int i) {
    const uint8_t* r = t.Record(t.Locate(uint32_t(i)));
    const Bytes rec(r, r + t.Header().recordSize);
    return t.ReadBlob(1, rec.data());
  };
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  for (int k = 1499; k >= 0; k -= 7) ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  std::mt19937 rng(5);
  for (int n = 0; n < 200; ++n) {
    const int k = int(rng() % 1500);
    ASSERT_EQ(at(k), memos[size_t(k)]) << k;
  }
  // Cut the .MB to its first half: early contents still read, later ones
  // fail with the engine's error.
  const uintmax_t half = fs::file_size(dir / "BLOBS.MB") / 2 / 4096 * 4096;
  fs::resize_file(dir / "BLOBS.MB", half);
  EXPECT_EQ(at(1), memos[1]);
  int failed = 0;
  for (int k = 0; k < 1500; k += 3) {
    const int code = CodeOf([&] { EXPECT_EQ(at(k), memos[size_t(k)]) << k; });
    if (code != -1) ++failed;
  }
  EXPECT_GT(failed, 0);
}

TEST(Blobs, ExistingBlocksOfTheMbAreNeverChanged) {
  TempDir dir;
  const fs::path db = dir / "BLOBS.DB";
  MakeTable(db, kBlobDefs);
  auto session = [&](int from, int to) {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int i = from; i <= to; ++i) {
      t.Append();
      t.FieldByName("Nr").SetAsInteger(i);
      t.FieldByName("Memo").SetAsString(std::string(size_t(i * 37 % 2500 + 21), char('a' + i % 26)));
      t.Post();
    }
    // Replacing a memo writes it anew; the old contents stay where they are.
    t.First();
    t.Edit();
    t.FieldByName("Memo").SetAsString(std::string(500, '#'));
    t.Post();
  };
  session(1, 30);
  const std::string first = ReadFile(dir / "BLOBS.MB");
  ASSERT_EQ(first.size() % 4096, 0u);
  session(31, 60);
  const std::string second = ReadFile(dir / "BLOBS.MB");
  ASSERT_EQ(second.size() % 4096, 0u);
  ASSERT_GT(second.size(), first.size());
  // Only the header's modification counter (offset 3) moves.
  EXPECT_EQ(second.substr(0, 3), first.substr(0, 3));
  EXPECT_EQ(second.substr(5, first.size() - 5), first.substr(5));
  std::vector<std::string> memos = Column(db, "Memo");
  ASSERT_EQ(memos.size(), 60u);
  EXPECT_EQ(memos[0], std::string(500, '#'));
  for (int i = 2; i <= 60; ++i)
    EXPECT_EQ(memos[size_t(i - 1)], std::string(size_t(i * 37 % 2500 + 21), char('a' + i % 26))) << i;
}

TEST(Blobs, AppendingToARealTableKeepsItsBlobs) {
  TempDir dir;
  const fs::path db = CopyTable("rparadox/mushrooms.db", dir.path());
  const std::vector<std::string> before = Column(db, "Notes");
  std::vector<std::string> pictures;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) pictures.push_back(t.FieldByName("Picture").AsBlob());
    t.Append();
    t.FieldByName("Notes").SetAsString("Ein neuer Pilz, der länger beschrieben wird als der Vorspann fasst.");
    t.FieldByName("Picture").SetBlob(pictures.front());
    t.Post();
  }
  std::vector<std::string> after = Column(db, "Notes");
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before);
  EXPECT_EQ(after.back(), "Ein neuer Pilz, der länger beschrieben wird als der Vorspann fasst.");
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  size_t i = 0;
  for (t.First(); !t.Eof(); t.Next(), ++i)
    EXPECT_EQ(t.FieldByName("Picture").AsBlob(), i < pictures.size() ? pictures[i] : pictures.front());
  EXPECT_EQ(fs::file_size(dir / "mushrooms.mb") % 4096, 0u);
  ExpectConsistent(db);
}

TEST(SecondaryIndexes, MaintainedFollowTheDataNonMaintainedWhenUsed) {
  // Writing to tables with secondary indexes: after Close every maintained
  // index agrees with the data; a non-maintained one may lag until it is put
  // to use as the cursor's order, which mends it (stale ones of the fixtures
  // too). Merely opening the table changes none of the files.
  for (const char* rel : {"paradoxdriver/joins/fk4.db", "paradoxdriver/joins/case.db", "pxlib/TypSammlung.DB",
                          "paradox-reader-cs/zakazky.db"}) {
    SCOPED_TRACE(rel);
    TempDir dir;
    const fs::path db = CopyTable(rel, dir.path());
    {
      TTable t;
      t.SetTableName(db.string());
      t.Open();
      t.First();
      if (!t.Eof()) t.Delete();
      t.Close();
    }
    std::vector<std::pair<std::string, SecondaryIndexDef>> indexes;
    {
      Table check(db.string(), OpenMode::Shared);
      ASSERT_FALSE(check.SecondaryIndexFiles().empty());
      for (const std::string& f : check.SecondaryIndexFiles()) {
        if (!IsXFile(f)) continue;
        indexes.emplace_back(f, ReadSecondaryIndexDef(check, f));
        if (indexes.back().second.maintained) {
          EXPECT_EQ(VerifySecondaryIndex(check, f, true), "") << f;
        }
      }
    }
    for (const auto& [f, def] : indexes) {
      if (def.maintained) continue;
      const std::string before = ReadFile(f);
      TTable t;
      t.SetTableName(db.string());
      t.Open();
      EXPECT_EQ(ReadFile(f), before) << "opened only: " << f;
      t.SetIndexName(def.name);
      t.Close();
      Table check(db.string(), OpenMode::Shared);
      EXPECT_EQ(VerifySecondaryIndex(check, f, true), "") << f;
    }
  }
}

TEST(SecondaryIndexes, MaintainedAgreeAfterFlushWhileTheTableStaysOpen) {
  // Another reader sees maintained indexes that agree with the records as
  // soon as the writer flushes, before it closes.
  TempDir dir;
  const fs::path db = CopyTable("paradox-reader-cs/zakazky.db", dir.path());
  Table t(db.string(), OpenMode::Shared);
  std::vector<std::string> maintained;
  for (const std::string& f : t.SecondaryIndexFiles()) {
    if (!IsXFile(f)) continue;
    if (ReadSecondaryIndexDef(t, f).maintained) maintained.push_back(f);
  }
  ASSERT_FALSE(maintained.empty());
  for (int i = 0; i < 50 && t.RecordCount() > 0; ++i) t.Remove(t.Locate(uint32_t(i * 7) % t.RecordCount()));
  t.Flush();
  Table reader(db.string(), OpenMode::Shared);
  EXPECT_EQ(reader.RecordCount(), t.RecordCount());
  for (const std::string& f : maintained) EXPECT_EQ(VerifySecondaryIndex(reader, f, true), "") << f;
  t.Close();
}

}  // namespace
}  // namespace kwt::test
