// A dBase table behind TTable: the fields and values the format holds,
// records marked deleted hidden unless asked for, physical record numbers,
// edits that land in the .DBF and its memo file (read back by
// python3-dbfread), the filter, and a new table created from definitions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_table.h"
#include "engine/errors.h"
#include "tests/dbase/dbase_test_util.h"

namespace kwt::test {
namespace {

using dbase::DbfTable;

// KUNDEN.DBF (dBase IV with memo) of `n` records; every third one marked
// deleted.
fs::path MakeCustomers(const fs::path& dir, int n) {
  const fs::path p = dir / "KUNDEN.DBF";
  // Field positions follow this list: NAME 0, BETRAG 1, DATUM 2, AKTIV 3, NOTIZ 4. SetValue below
  // and the raw reads in the tests address the fields by these numbers, so a change of order
  // breaks both.
  dbase::CreateDbfTable(p.string(),
                        dbase::ParseFieldList("NAME:C20, BETRAG:N10.2, DATUM:D, AKTIV:L, NOTIZ:M", dbase::Flavour::DBase4));
  DbfTable t(p.string(), OpenMode::Exclusive);
  for (int i = 1; i <= n; ++i) {
    // The record is built in memory and reaches the file with Append. A field that is not set
    // stays blank, as NOTIZ does unless four divides the record number.
    Bytes r = t.BlankRecord();
    t.SetValue(r, 0, Value::Text("Kunde " + std::to_string(i)));
    t.SetValue(r, 1, Value::Bcd(std::to_string(i) + ".50"));
    // The day stays within 1 to 28: record 27 gets the 28th, record 28 the 1st.
    t.SetValue(r, 2, Value::Date(DayNumberFromCivil(2020, 1, unsigned(i % 28 + 1))));
    t.SetValue(r, 3, Value::Bool(i % 2 == 0));
    if (i % 4 == 0) t.SetValue(r, 4, Value::Text("Notiz " + std::to_string(i)));
    t.Append(std::move(r));
  }
  // Marking comes after all appends, and record numbers count from 1. With n = 10 it hits 3, 6 and
  // 9 and leaves seven live records.
  for (int i = 3; i <= n; i += 3) t.SetDeleted(uint32_t(i), true);
  t.Close();
  return p;
}

TEST(DbaseDataset, RealTablesReadAsTheFormatLayerReadsThem) {
  for (const char* rel : {"dbf-ruby/dbase_03.dbf", "dbf-ruby/dbase_83.dbf", "dbf-ruby/dbase_8b.dbf",
                          "lazarus-paradox/BdeTest/Test.DBF", "dbf-jdbfdriver/TEST.DBF"}) {
    SCOPED_TRACE(rel);
    // A missing fixture ends the whole test here, so the tables after it in the list are not read
    // either.
    if (!fs::exists(FixturesRoot() / rel)) GTEST_SKIP() << "Fixtures fehlen: " << FixturesRoot();
    TempDir dir;
    const fs::path p = CopyDbf(rel, dir.path());
    DbfTable raw(p.string(), OpenMode::SharedReadOnly);
    // Physical numbers of the undeleted records, in file order; entry k belongs to the dataset's
    // row k.
    std::vector<uint32_t> live;
    for (uint32_t r = 1; r <= raw.RecordCount(); ++r)
      if (!DbfTable::Deleted(raw.Record(r))) live.push_back(r);

    TTable t("Table1");
    t.SetTableName(p.string());
    t.Open();
    ASSERT_EQ(t.RecordCount(), int(live.size()));
    ASSERT_EQ(t.FieldCount(), int(raw.Fields().size()));
    for (int i = 0; i < t.FieldCount(); ++i) EXPECT_EQ(t.Fields(i).FieldName(), raw.Cp().ToUtf8(raw.Fields()[size_t(i)].name));
    // The cursor stands on the first visible record after Open, so stepping k and t together keeps
    // each row paired with its physical number.
    for (size_t k = 0; k < live.size(); ++k, t.Next()) {
      EXPECT_EQ(t.RecNo(), int(live[k]));
      for (int i = 0; i < t.FieldCount(); ++i) {
        const char type = raw.Fields()[size_t(i)].type;
        const Value v = raw.FieldValue(raw.Record(live[k]), i);
        SCOPED_TRACE(std::string("Satz ") + std::to_string(live[k]) + " Feld " + t.Fields(i).FieldName());
        if (type == 'C' || type == 'M') {
          EXPECT_EQ(t.Fields(i).AsString(), v.IsNull() ? "" : raw.Cp().ToUtf8(v.s));
        } else if (type == 'N' || type == 'F') {
          // Null is compared on its own first: strtod gives 0 for a text without digits, which
          // would make a null look like a real zero.
          EXPECT_EQ(t.Fields(i).IsNull(), v.IsNull());
          if (!v.IsNull()) {
            EXPECT_DOUBLE_EQ(t.Fields(i).AsFloat(), std::strtod(v.s.c_str(), nullptr));
          }
        } else if (type == 'D' || type == 'L') {
          EXPECT_EQ(t.Fields(i).GetValue(), v);
        }
      }
    }
    // The loop's last Next has stepped past the last live record, so Eof shows that no further row
    // follows.
    EXPECT_TRUE(t.Eof());
    t.Close();
  }
}

TEST(DbaseDataset, DeletedRecordsAreHiddenUntilShownAndKeepTheirNumbers) {
  TempDir dir;
  const fs::path p = MakeCustomers(dir.path(), 10);  // 3, 6, 9 deleted
  TTable t("Table1");
  t.SetTableName(p.string());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 7);
  std::vector<int> numbers;
  for (t.First(); !t.Eof(); t.Next()) {
    numbers.push_back(t.RecNo());
    EXPECT_FALSE(t.RecordDeleted());
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5, 7, 8, 10}));

  // The switch takes effect on the open table: the count goes from 7 to 10 without a new Open.
  t.SetShowDeleted(true);
  EXPECT_EQ(t.RecordCount(), 10);
  std::vector<int> deleted;
  for (t.First(); !t.Eof(); t.Next())
    if (t.RecordDeleted()) deleted.push_back(t.RecNo());
  EXPECT_EQ(deleted, (std::vector<int>{3, 6, 9}));
  // The setting holds for the next opening as well.
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 10);
  t.SetShowDeleted(false);
  EXPECT_EQ(t.RecordCount(), 7);
  t.Close();
}

TEST(DbaseDataset, EditsLandInTheFilesAndPeersReadThem) {
  TempDir dir;
  const fs::path p = MakeCustomers(dir.path(), 10);
  {
    TTable t("Table1");
    t.SetTableName(p.string());
    t.Open();
    // Change the second visible record (physical 2) and its memo.
    t.First();
    // Record 2 has no memo yet, since four does not divide 2, so this edit has to store its first
    // one.
    t.Next();
    t.Edit();
    t.FieldByName("NAME").SetAsString("Geändert");
    t.FieldByName("BETRAG").SetAsFloat(1234.5);
    t.FieldByName("NOTIZ").SetAsString("Eine längere Notiz");
    t.Post();
    // A new record at the end, physical 11.
    t.Append();
    t.FieldByName("NAME").SetAsString("Neu");
    t.FieldByName("AKTIV").SetValue(Value::Bool(true));
    t.Post();
    // The number counts hidden records too: ten physical records plus this one, although only
    // eight are visible now.
    EXPECT_EQ(t.RecNo(), 11);
    // Delete physical 1: it is marked, not removed.
    t.First();
    t.Delete();
    // Seven live records, plus the appended one, minus the deleted one.
    EXPECT_EQ(t.RecordCount(), 7);
    t.Close();
  }
  DbfTable raw(p.string(), OpenMode::SharedReadOnly);
  ASSERT_EQ(raw.RecordCount(), 11u);
  EXPECT_TRUE(DbfTable::Deleted(raw.Record(1)));
  EXPECT_EQ(raw.FieldValue(raw.Record(2), 0), Value::Text(raw.Cp().FromUtf8("Geändert")));
  EXPECT_EQ(raw.FieldValue(raw.Record(2), 1), Value::Bcd("1234.50"));
  EXPECT_EQ(raw.FieldValue(raw.Record(2), 4), Value::Text(raw.Cp().FromUtf8("Eine längere Notiz")));
  EXPECT_EQ(raw.FieldValue(raw.Record(11), 0), Value::Text("Neu"));
  EXPECT_EQ(raw.FieldValue(raw.Record(11), 3), Value::Bool(true));
  EXPECT_EQ(raw.FieldValue(raw.Record(4), 4), Value::Text("Notiz 4"));  // untouched memo stays
  // The skip comes after the raw checks, so they run even where the peer is not installed.
  if (!HasPythonModule("dbfread")) GTEST_SKIP() << "python3-dbfread fehlt";
  // (Memos compared above: the peer pads dBase IV memo texts with the block's NULs.)
  const auto peer = DbfreadRecords(p.string(), "cp1252", false);
  ASSERT_TRUE(peer);
  auto ours = OurRecords(raw, false);
  // The peer lists live records first and deleted ones after them, so record 1, now deleted, is
  // out of file order. Multisets ignore the order but still count duplicates.
  EXPECT_EQ(std::multiset<std::string>(peer->begin(), peer->end()), std::multiset<std::string>(ours.begin(), ours.end()));
}

TEST(DbaseDataset, FilterWorksOnDbaseFields) {
  TempDir dir;
  const fs::path p = MakeCustomers(dir.path(), 20);
  TTable t("Table1");
  t.SetTableName(p.string());
  t.Open();
  // Record 10 holds 10.50 and is the first to pass; record 9 holds 9.50 and would fail even if it
  // were not deleted.
  t.SetFilter("BETRAG > 10");
  t.SetFiltered(true);
  std::vector<int> numbers;
  for (t.First(); !t.Eof(); t.Next()) numbers.push_back(t.RecNo());
  // 10..20 (10.50 and up) without the deleted 12, 15, 18.
  EXPECT_EQ(numbers, (std::vector<int>{10, 11, 13, 14, 16, 17, 19, 20}));
  t.Close();
}

TEST(DbaseDataset, CreateTableWritesADbaseTableOrRefusesWhatItCannotHold) {
  TempDir dir;
  {
    TTable t("Table1");
    t.SetTableName((dir / "NEU.DBF").string());
    t.FieldDefs().Add("NAME", ftString, 30);
    // For ftBCD the size argument arrives as the number of decimals, checked below, whereas for
    // ftString it is the field length.
    t.FieldDefs().Add("BETRAG", ftBCD, 2);
    t.FieldDefs().Add("DATUM", ftDate);
    t.FieldDefs().Add("NOTIZ", ftMemo, 10);
    t.CreateTable();
    DbfTable raw((dir / "NEU.DBF").string(), OpenMode::SharedReadOnly);
    ASSERT_EQ(raw.Fields().size(), 4u);
    EXPECT_EQ(raw.Fields()[0].type, 'C');
    EXPECT_EQ(raw.Fields()[0].length, 30);
    EXPECT_EQ(raw.Fields()[1].type, 'N');
    EXPECT_EQ(raw.Fields()[1].decimals, 2);
    EXPECT_EQ(raw.Fields()[2].type, 'D');
    EXPECT_EQ(raw.Fields()[3].type, 'M');
  }
  TTable t("Table1");
  t.SetTableName((dir / "ZEIT.DBF").string());
  t.FieldDefs().Add("UHRZEIT", ftTime);
  EXPECT_THROW(t.CreateTable(), EDBEngineError);
  // The refusal must leave no half-made table behind.
  EXPECT_FALSE(fs::exists(dir / "ZEIT.DBF"));
}

}  // namespace
}  // namespace kwt::test
