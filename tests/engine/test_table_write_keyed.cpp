// The write path of the engine on keyed tables: inserts with block splits
// and the primary index, key changes, refusals that must leave a table
// untouched, sort orders; maintained secondary indexes that follow writes.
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
