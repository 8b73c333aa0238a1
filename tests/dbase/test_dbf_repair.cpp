// Pack and reindex through the journaled swap; the checks of a family on
// the damaged fixtures; and the damage suite of the salvage: a table made
// here, damaged in several ways; the test knows from the bytes which
// records stayed intact, and the salvage must bring back at least 99.9 %
// of them and nothing that was not a record of the table.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/dbase/dbf_check.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"
#include "tests/dbase/dbase_test_util.h"

namespace kwt::test {
namespace {

using namespace kwt::dbase;

// True when any finding contains `text`. The tests search for parts of the German messages, so
// rewording a message can break them.
bool Mentions(const std::vector<DbfFinding>& f, const std::string& text) {
  for (const DbfFinding& x : f)
    if (x.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(DbfCheck, FindingsOnTheDamagedFixtures) {
  const auto count = CheckDbfFamily((FixturesRoot() / "dbf-ruby/dbase_8b_incorrect_record_count.dbf").string());
  EXPECT_TRUE(Mentions(count, "nennt 15 Sätze, die Datei enthält nur 10"));
  EXPECT_TRUE(Mentions(count, "Die Memodatei fehlt"));
  const auto level7 = CheckDbfFamily((FixturesRoot() / "dbf-ruby/dbase_8c.dbf").string());
  EXPECT_TRUE(Mentions(level7, "Produktionsindex"));
  // Milder findings are allowed on these tables; only one of severity Error fails the test.
  for (const char* sound : {"dbf-ruby/dbase_83.dbf", "dbf-jdbfdriver/TEST.DBF", "lazarus-paradox/BdeTest/Test.DBF"}) {
    const auto f = CheckDbfFamily((FixturesRoot() / sound).string());
    for (const DbfFinding& x : f)
      if (x.severity == DbfFinding::Severity::Error) ADD_FAILURE() << sound << ": " << x.text;
  }
}

void Make(const fs::path& p, int n) {
  DbfCreateOptions o;
  // The tags exist before the first record, so the appends below have to keep both up to date.
  o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"NR", "NR", "", true, false, 'N', 0}};
  CreateDbfTable(p.string(), ParseFieldList("NR:N8, NAME:C20, TAG:D, NOTIZ:M", Flavour::DBase4), o);
  DbfTable t(p.string(), OpenMode::Shared);
  for (int i = 1; i <= n; ++i) {
    Bytes r = t.BlankRecord();
    t.SetValue(r, 0, Value::Int(i));
    // Names repeat after 1000 records: 1 and 1001 are both "Name 37", which gives the NAME tag
    // equal keys in the large table. NR still makes every record's bytes unique.
    t.SetValue(r, 1, Value::Text("Name " + std::to_string(i * 37 % 1000)));
    t.SetValue(r, 2, Value::Date(DayNumberFromCivil(2020, 1 + i % 12, 1 + i % 28)));
    if (i % 5 == 0) t.SetValue(r, 3, Value::Text("Notiz " + std::to_string(i)));
    t.Append(r);
  }
}

TEST(DbfRewrite, PackRemovesDeletedRecordsAndRewritesMemosAndIndexes) {
  TempDir dir;
  const fs::path p = dir / "P.DBF";
  Make(p, 500);
  {
    DbfTable t(p.string(), OpenMode::Shared);
    // Marks 2, 5, 8 up to 500, which is 167 records and leaves 333.
    for (uint32_t r = 2; r <= 500; r += 3) t.SetDeleted(r, true);
    // Record 10 suits the memo change: it survives the pack, as 10 % 3 is 1, and it already has a
    // memo, as five divides it.
    Bytes r(t.Record(10), t.Record(10) + t.Header().recordLength);
    t.SetValue(r, 3, Value::Text("neu"));  // the old memo becomes garbage
    t.Update(10, r);
  }
  const auto before = fs::file_size(dir / "P.DBT");
  const PackResult res = PackDbfTable(p.string());
  EXPECT_EQ(res.removed, 167u);
  EXPECT_EQ(res.kept, 333u);
  DbfTable t(p.string(), OpenMode::SharedReadOnly);
  ASSERT_EQ(t.RecordCount(), 333u);
  std::set<int64_t> nrs;
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    EXPECT_FALSE(DbfTable::Deleted(t.Record(r)));
    const int64_t nr = std::stoll(t.FieldValue(t.Record(r), 0).s);
    nrs.insert(nr);
    // NR equals the record's number before the pack, so it still tells which record this was:
    // remainder 2 means it was marked deleted.
    EXPECT_NE(nr % 3, 2);
    const Value memo = t.FieldValue(t.Record(r), 3);
    // The expected memo follows from NR, not from the new record number, so a memo attached to the
    // wrong record would show.
    if (nr == 10) EXPECT_EQ(memo, Value::Text("neu"));
    else if (nr % 5 == 0) EXPECT_EQ(memo, Value::Text("Notiz " + std::to_string(nr)));
    else EXPECT_TRUE(memo.IsNull());
  }
  // A set drops duplicates, so 333 distinct numbers mean that no record was kept twice.
  EXPECT_EQ(nrs.size(), 333u);
  EXPECT_LT(fs::file_size(dir / "P.DBT"), before);
  for (const DbfFinding& f : CheckDbfFamily(p.string())) ADD_FAILURE() << f.text;
  for (const std::string& n : NamesIn(dir.path())) EXPECT_EQ(n.find(".kwt-"), std::string::npos) << n;
}

TEST(DbfRewrite, ReindexPutsAStaleIndexRight) {
  TempDir dir;
  const fs::path p = dir / "R.DBF";
  Make(p, 200);
  // Another program changed a record without the index.
  std::string b = ReadFile(p);
  // The header is copied out in a scope of its own, so the table is closed again before the file
  // is written behind its back.
  DbfHeader h;
  {
    DbfTable t(p.string(), OpenMode::SharedReadOnly);
    h = t.Header();
  }
  // Record 7 holds "Name 259" and becomes "AAAAAA59". Six bytes replace six, so nothing after them
  // moves, while the index still has the old key.
  b.replace(h.RecordOffset(7) + h.fields[1].offset, 6, "AAAAAA");
  WriteFile(p, b);
  EXPECT_TRUE(Mentions(CheckDbfFamily(p.string()), "stimmt nicht"));
  ReindexDbfTable(p.string());
  for (const DbfFinding& f : CheckDbfFamily(p.string())) ADD_FAILURE() << f.text;
}

struct Damage {
  const char* name;
  // Damages the files of a table of `n` records laid out by `h`; returns
  // the record numbers it destroyed.
  std::function<std::set<uint32_t>(const fs::path& dir, const DbfHeader& h, uint32_t n)> apply;
};

TEST(DbfSalvage, RecoversTheIntactRecordsAndInventsNone) {
  constexpr uint32_t kRecords = 3000;
  TempDir master;
  Make(master / "S.DBF", int(kRecords));
  DbfHeader h;
  std::map<uint32_t, std::string> originals;  // recno -> bytes
  {
    DbfTable t((master / "S.DBF").string(), OpenMode::SharedReadOnly);
    h = t.Header();
    // The bytes are copied, deletion mark included, because they must outlive the open table.
    for (uint32_t r = 1; r <= kRecords; ++r) originals[r] = std::string(reinterpret_cast<const char*>(t.Record(r)), h.recordLength);
  }
  // Both ends belong to the set: range(1000, 1039) has 40 numbers.
  auto range = [](uint32_t a, uint32_t b) {
    std::set<uint32_t> s;
    for (uint32_t r = a; r <= b; ++r) s.insert(r);
    return s;
  };
  const std::vector<Damage> damages = {
      {"Sätze mit Nullen", [&](const fs::path& d, const DbfHeader& hh, uint32_t) {
         std::string b = ReadFile(d / "S.DBF");
         std::fill_n(b.begin() + long(hh.RecordOffset(1000)), 40 * hh.recordLength, '\0');
         WriteFile(d / "S.DBF", b);
         return range(1000, 1039);
       }},
      {"Datenmüll über Satzgrenzen", [&](const fs::path& d, const DbfHeader& hh, uint32_t) {
         std::string b = ReadFile(d / "S.DBF");
         // The fixed seed gives the same garbage on every run.
         std::mt19937 rng(7);
         // The garbage starts 13 bytes into record 2000 and, after 25 record lengths, ends 13
         // bytes into record 2025. That touches 26 records, the first and last only in part.
         const size_t from = hh.RecordOffset(2000) + 13, len = 25 * hh.recordLength;
         // The bytes lie between 50 and 249, so neither a blank (32) nor an asterisk (42) can land
         // on a deletion mark.
         for (size_t i = 0; i < len; ++i) b[from + i] = char(rng() % 200 + 50);
         WriteFile(d / "S.DBF", b);
         return range(2000, 2025);
       }},
      {"Kopf zählt zu viele Sätze", [&](const fs::path& d, const DbfHeader&, uint32_t n) {
         std::string b = ReadFile(d / "S.DBF");
         // Only the count at header offset 4 changes, here to 3050. No record is harmed, so the
         // set of destroyed ones is empty.
         const uint32_t c = n + 50;
         std::memcpy(b.data() + 4, &c, 4);
         WriteFile(d / "S.DBF", b);
         return std::set<uint32_t>{};
       }},
      {"Kopf zählt zu wenige Sätze", [&](const fs::path& d, const DbfHeader&, uint32_t n) {
         std::string b = ReadFile(d / "S.DBF");
         // The header now names 2900 records. The salvage can reach the 99.9 % only if it also
         // finds the 100 behind that count.
         const uint32_t c = n - 100;
         std::memcpy(b.data() + 4, &c, 4);
         WriteFile(d / "S.DBF", b);
         return std::set<uint32_t>{};
       }},
      {"abgeschnittene Datei", [&](const fs::path& d, const DbfHeader& hh, uint32_t n) {
         // Cuts the file 17 bytes into record 2991, so the last ten records are lost, the first of
         // them in part.
         fs::resize_file(d / "S.DBF", hh.RecordOffset(n - 9) + 17);
         return range(n - 9, n);
       }},
      {"abgeschnittene Memodatei", [&](const fs::path& d, const DbfHeader&, uint32_t n) {
         const auto size = fs::file_size(d / "S.DBT");
         fs::resize_file(d / "S.DBT", size - 512 * 20);
         std::set<uint32_t> lost;
         // Names 2900, 2905 up to 3000, which is 21 records.
         for (uint32_t r = n - 100; r <= n; ++r)
           if (r % 5 == 0) lost.insert(r);  // a superset: the memos of the last records
         return lost;
       }},
  };
  for (const Damage& dmg : damages) {
    SCOPED_TRACE(dmg.name);
    TempDir d;
    // Each damage gets a fresh copy of all the files, so no case sees the traces of another.
    for (const auto& e : fs::directory_iterator(master.path())) fs::copy(e.path(), d / e.path().filename().string());
    const std::set<uint32_t> destroyed = dmg.apply(d.path(), h, kRecords);
    EXPECT_FALSE(CheckDbfFamily((d / "S.DBF").string()).empty());
    const Salvage s = SalvageDbf((d / "S.DBF").string());
    size_t recovered = 0;
    // Holds whole records only, so a salvaged record pieced together from two others is reported
    // as invented.
    std::set<std::string> valid;
    for (const auto& [r, bytes] : originals) valid.insert(bytes);
    for (const SalvagedRecord& sr : s.records) {
      const std::string bytes(sr.bytes.begin(), sr.bytes.end());
      EXPECT_TRUE(valid.count(bytes)) << "erfunden: Satz " << sr.recno;
      // Counts only when the bytes also stand under their old record number.
      if (originals[sr.recno] == bytes) ++recovered;
    }
    // With 40 records zeroed, 2960 are intact and at least 2958 must come back. Where the
    // destroyed set is a superset, the recovered count may exceed this number.
    const size_t intact = kRecords - destroyed.size();
    EXPECT_GE(double(recovered), 0.999 * double(intact)) << recovered << " von " << intact;
    std::printf("[ dBase-Rettung ] %-28s %zu von %zu intakten Sätzen\n", dmg.name, recovered, intact);
  }
}

}  // namespace
}  // namespace kwt::test
