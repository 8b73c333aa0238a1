// FoxPro tables written by python3-dbf read equal to python3-dbfread; a
// single .NDX index made, maintained by writes and read back; the level-7
// field-property area.
#include <gtest/gtest.h>

#include "engine/dbase/dbf_check.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/field_properties.h"
#include "engine/errors.h"
#include "tests/dbase/dbase_test_util.h"

namespace kwt::test {
namespace {

using namespace kwt::dbase;

TEST(DbfFoxPro, TablesOfPythonDbfReadEqualToDbfread) {
  // Both modules are needed: dbf writes the tables, dbfread supplies the values to compare with.
  if (!HasPythonModule("dbf") || !HasPythonModule("dbfread")) GTEST_SKIP() << "python3-dbf oder python3-dbfread fehlt";
  struct Kind {
    const char* type;
    const char* fieldList;
  };
  // The two kinds differ after NOTIZ: the first goes on with the types I, Y, T and B, the second
  // with F. The script picks the matching tail of each row by the type name.
  for (const Kind& k : {Kind{"vfp", "NAME C(20); ZAHL N(10,2); TAG D; JA L; NOTIZ M; GANZ I; BETRAG Y; ZEIT T; WERT B"},
                        Kind{"fp", "NAME C(20); ZAHL N(10,2); TAG D; JA L; NOTIZ M; F2 F(12,3)"}}) {
    SCOPED_TRACE(k.type);
    TempDir dir;
    const fs::path p = dir / "FOX.DBF";
    // RunPython puts the script between single quotes on a shell command line, so its text must
    // not contain any. The arguments arrive as sys.argv[1] to [3]: path, type, field list. The
    // memo text is repeated i % 4 times, so every fourth row has an empty one and row 7 has "Notiz
    // 7 " three times.
    const auto made = RunPython(R"PY(
import dbf, sys, datetime
kind = sys.argv[2]
t = dbf.Table(sys.argv[1], sys.argv[3], dbf_type=kind, codepage="cp1252")
t.open(dbf.READ_WRITE)
for i in range(1, 41):
    row = ["Zeile %d äö" % i, i * 1.25, datetime.date(2000 + i % 20, 1 + i % 12, 1 + i % 28), i % 2 == 0,
           ("Notiz %d " % i) * (i % 4)]
    if kind == "vfp":
        row += [i * 1000 - 7, i * 3.5, datetime.datetime(2020, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60), i / 8.0]
    else:
        row += [i / 3.0]
    t.append(tuple(row))
t.close()
)PY", {p.string(), k.type, k.fieldList});
    ASSERT_TRUE(made) << "python3-dbf scheiterte";
    DbfTable t(p.string(), OpenMode::SharedReadOnly);
    EXPECT_TRUE(t.Header().FoxFamily());
    ASSERT_TRUE(t.Memo());
    EXPECT_EQ(t.Memo()->Kind(), MemoKind::FoxPro);
    const auto peer = DbfreadRecords(p.string(), "cp1252", true);
    ASSERT_TRUE(peer);
    const auto ours = OurRecords(t, true);
    ASSERT_EQ(ours.size(), peer->size());
    // Comparing by position works because the script deletes nothing, so the peer's live-first
    // order is the file order.
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], (*peer)[i]) << "Satz " << i + 1;
    EXPECT_THROW(t.CheckWritable(), EDBEngineError);  // read only
  }
}

TEST(DbfNdx, MadeMaintainedAndRebuilt) {
  TempDir dir;
  const fs::path p = dir / "N.DBF";
  CreateDbfTable(p.string(), ParseFieldList("NAME:C12, NR:N6, TAG:D", Flavour::DBase3));
  {
    DbfTable t(p.string(), OpenMode::Shared);
    for (int i = 1; i <= 900; ++i) {
      Bytes r = t.BlankRecord();
      // 7919 and 1000 share no factor, so the 900 names are all different and arrive unsorted:
      // N919, N838, N757 and so on.
      t.SetValue(r, 0, Value::Text("N" + std::to_string(i * 7919 % 1000)));
      t.SetValue(r, 1, Value::Int(i % 50));
      t.SetValue(r, 2, Value::Date(DayNumberFromCivil(2001, 1 + i % 12, 1 + i % 27)));
      t.Append(r);
    }
  }
  const std::string byName = (dir / "NAME.NDX").string(), byDate = (dir / "TAG.NDX").string();
  CreateNdxIndex(p.string(), byName, "NAME+STR(NR,6)");
  CreateNdxIndex(p.string(), byDate, "TAG");
  DbfOpenOptions o;
  // The order here sets the index positions used below: 0 is NAME+STR(NR,6), 1 is TAG.
  o.ndx = {byName, byDate};
  // Adds one failure for each finding, so a broken index shows all its messages at once.
  auto expectCurrent = [&] {
    const auto f = CheckDbfFamily(p.string(), o);
    for (const DbfFinding& x : f) ADD_FAILURE() << x.text;
  };
  expectCurrent();
  {
    DbfTable t(p.string(), OpenMode::Shared, o);
    ASSERT_EQ(t.Indexes().Indexes().size(), 2u);
    // The key joins both parts: 12 characters of NAME and 6 of STR(NR,6).
    EXPECT_EQ(t.Indexes().Indexes()[0].def.keyLength, 18u);
    EXPECT_EQ(t.Indexes().StoredEntries(0).size(), 900u);  // several levels of 512-byte nodes
    // NR stays blank in this record, so the name index must also cope with a key whose numeric
    // part has no value.
    Bytes r = t.BlankRecord();
    t.SetValue(r, 0, Value::Text("AAA"));
    t.SetValue(r, 2, Value::Date(DayNumberFromCivil(1999, 1, 1)));
    t.Append(r);
    t.SetDeleted(3, true);
  }
  expectCurrent();
  {
    DbfTable t(p.string(), OpenMode::SharedReadOnly, o);
    // Entries come in key order. All other dates lie in 2001, so the record dated 1999 must stand
    // first.
    const auto e = t.Indexes().StoredEntries(1);
    EXPECT_EQ(e.front().recno, 901u);  // the earliest date
  }
  // A write without the index leaves it stale; reindex puts it right.
  { DbfTable t(p.string(), OpenMode::Shared); Bytes r = t.BlankRecord(); t.Append(r); }
  // The check has to report the stale indexes first; otherwise the clean result after the reindex
  // would prove nothing.
  EXPECT_FALSE(CheckDbfFamily(p.string(), o).empty());
  ReindexDbfTable(p.string(), o);
  expectCurrent();
}

TEST(DbfFieldProperties, Level7AreaOfTheFixture) {
  const std::string b = ReadFile(FixturesRoot() / "dbf-ruby/dbase_8c.dbf");
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  const DbfHeader h = DecodeDbfHeader(bytes, "dbase_8c.dbf");
  // The property area begins behind the fixed header, one descriptor per field and the single byte
  // that ends the descriptor list; it runs to the end of the header.
  const size_t start = kFixedHeader7 + kDescriptorSize7 * h.fields.size() + 1;
  const FieldProperties p = DecodeFieldProperties(bytes.subspan(start, h.headerLength - start), "dbase_8c.dbf");
  EXPECT_TRUE(p.standard.empty());
  ASSERT_EQ(p.custom.size(), 6u);
  EXPECT_EQ(p.custom[0].name, "STATUSMESSAGE");
  // The NUL is added as a character, because a string built from a literal stops at the first NUL.
  EXPECT_EQ(p.custom[0].data, std::string("Fish ID") + '\0');
  EXPECT_EQ(p.custom[1].data, std::string("Fish Name") + '\0');
  // Written anew and read again: the same entries, in the same size.
  const Bytes again = EncodeFieldProperties(p, p.raw.size());
  EXPECT_EQ(again.size(), p.raw.size());
  const FieldProperties q = DecodeFieldProperties(again, "neu");
  ASSERT_EQ(q.custom.size(), p.custom.size());
  // Entries are compared after decoding, not byte by byte, so the encoder may lay out the area
  // differently.
  for (size_t i = 0; i < p.custom.size(); ++i) {
    EXPECT_EQ(q.custom[i].name, p.custom[i].name);
    EXPECT_EQ(q.custom[i].data, p.custom[i].data);
    EXPECT_EQ(q.custom[i].field, p.custom[i].field);
  }
}

}  // namespace
}  // namespace kwt::test
