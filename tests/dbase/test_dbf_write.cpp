// Writing dBase tables: creation from a field list, batches of appended,
// changed and deleted records with memos and a production index, read back
// by us and by python3-dbfread / python3-dbf; the production index against
// TEST.MDX's decoded keys; a writer stopped before any of its writes leaves
// the state before or after its batch.
#include <gtest/gtest.h>

#include <set>

#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_table.h"
#include "engine/dbase/mdx_file.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "tests/dbase/dbase_test_util.h"

namespace kwt::test {
namespace {

using namespace kwt::dbase;

// Fills the four fields by position, so it fits only tables whose field list has the order used in
// MakeTable. Day 0 gives a null date and an empty notiz a null memo; a caller passing i % 28
// therefore gets a null date at i = 28, 56 and so on.
Bytes Row(DbfTable& t, const std::string& name, const char* betrag, int day, const std::string& notiz) {
  Bytes r = t.BlankRecord();
  t.SetValue(r, 0, Value::Text(name));
  t.SetValue(r, 1, Value::Bcd(betrag));
  t.SetValue(r, 2, day ? Value::Date(DayNumberFromCivil(2024, 1, day)) : Value::Null());
  t.SetValue(r, 3, notiz.empty() ? Value::Null() : Value::Text(notiz));
  return r;
}

// The entries of every index as stored, and as the records call for.
void ExpectIndexesCurrent(const fs::path& dbf) {
  // Opens the table anew, so the check sees what the files hold and not a writer's memory. Callers
  // let their own writer go out of scope first.
  DbfTable t(dbf.string(), OpenMode::SharedReadOnly);
  const IndexSet& ix = t.Indexes();
  // ComputeEntries asks for the records through a callback. Every record is handed over with its
  // number counted from 1, deleted ones included, so tag conditions are decided on the index side.
  const auto computed = ix.ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) each(r, t.Record(r));
  });
  for (size_t i = 0; i < ix.Indexes().size(); ++i) {
    SCOPED_TRACE(ix.Indexes()[i].def.name);
    const auto stored = ix.StoredEntries(i);
    // A fatal check, because the loop below uses one k for both lists.
    ASSERT_EQ(stored.size(), computed[i].size());
    for (size_t k = 0; k < stored.size(); ++k) {
      // Entries are compared position by position, so the order among equal keys has to agree as
      // well.
      EXPECT_EQ(stored[k].recno, computed[i][k].recno);
      EXPECT_EQ(stored[k].key, computed[i][k].key);
    }
  }
}

void MakeTable(const fs::path& p, Flavour flavour, bool tags) {
  DbfCreateOptions o;
  o.flavour = flavour;
  // The tags cover a character expression, a bare numeric field and a key joined from two fields.
  // DATNAME's condition reads the deletion mark, so SetDeleted alone can change what that index
  // should hold.
  if (tags) o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"BETRAG", "BETRAG", "", false, true, 'N', 0},
                      {"DATNAME", "DTOS(DATUM)+LEFT(NAME,5)", ".NOT. DELETED()", false, false, 'C', 0}};
  CreateDbfTable(p.string(), ParseFieldList("NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M", flavour), o);
}

TEST(DbfWrite, CreatedTableTakesBatchesAndPeersReadIt) {
  if (!HasPythonModule("dbfread")) GTEST_SKIP() << "python3-dbfread fehlt";
  for (Flavour fl : {Flavour::DBase3, Flavour::DBase4}) {
    SCOPED_TRACE(int(fl));
    TempDir dir;
    const fs::path p = dir / "KUNDEN.DBF";
    MakeTable(p, fl, fl == Flavour::DBase4);
    {
      DbfTable t(p.string(), OpenMode::Shared);
      // Names count down from "Kunde 999" to "Kunde 700", so keys arrive in descending order,
      // while i * 7 % 101 scatters the amounts: i = 5 gives 35.25. Every third record has a memo.
      for (int i = 1; i <= 300; ++i)
        t.Append(Row(t, "Kunde " + std::to_string(1000 - i), (std::to_string(i * 7 % 101) + ".25").c_str(), i % 28,
                     i % 3 ? "" : "Notiz \xE4 " + std::to_string(i)));
      // Ends the batch of appends, so the changes below work on records that have already been
      // flushed.
      t.Flush();
      // Update takes a whole record, so the bytes are copied first and only the changed fields are
      // set in the copy.
      Bytes r(t.Record(5), t.Record(5) + t.Header().recordLength);
      t.SetValue(r, 0, Value::Text("Geändert"));
      // Record 5 had no memo before (5 % 3 is 2). At 2000 bytes the new one is longer than a
      // single 512-byte memo block.
      t.SetValue(r, 3, Value::Text(std::string(2000, 'x')));
      t.Update(5, r);
      t.SetDeleted(7, true);
      t.Close();
    }
    {
      DbfTable t(p.string(), OpenMode::SharedReadOnly);
      EXPECT_EQ(t.RecordCount(), 300u);
      // Deleting only marks the record, which is why the count above is still 300.
      EXPECT_TRUE(DbfTable::Deleted(t.Record(7)));
      EXPECT_EQ(t.FieldValue(t.Record(5), 3), Value::Text(std::string(2000, 'x')));
      EXPECT_EQ(t.FieldValue(t.Record(3), 3), Value::Text("Notiz \xE4 3"));
      // File size: header, records, one end marker.
      EXPECT_EQ(fs::file_size(p), t.Header().headerLength + 300u * t.Header().recordLength + 1);
      const auto peer = DbfreadRecords(p.string(), "cp1252", fl == Flavour::DBase3);
      ASSERT_TRUE(peer);
      auto ours = OurRecords(t, fl == Flavour::DBase3);
      // Both lists are sorted, so the order in which the peer delivers records does not matter,
      // while a missing or doubled record still shows.
      std::sort(ours.begin(), ours.end());
      auto theirs = *peer;
      std::sort(theirs.begin(), theirs.end());
      EXPECT_EQ(ours, theirs);
    }
    if (fl == Flavour::DBase4) ExpectIndexesCurrent(p);
  }
}

TEST(DbfWrite, PythonDbfReadsOursAndWeReadItsTables) {
  if (!HasPythonModule("dbf")) GTEST_SKIP() << "python3-dbf fehlt";
  TempDir dir;
  const fs::path ours = dir / "OURS.DBF";
  MakeTable(ours, Flavour::DBase3, false);
  {
    // No Flush or Close here: the end of this scope has to bring both records to the file before
    // Python opens it.
    DbfTable t(ours.string(), OpenMode::Shared);
    t.Append(Row(t, "Anna", "12.50", 3, "erste Notiz"));
    t.Append(Row(t, "Bernd", "-0.75", 0, ""));
  }
  const auto read = RunPython(R"PY(
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)
for r in t: print("|".join(str(v).strip() if v is not None else "~" for v in r))
)PY", {ours.string()});
  ASSERT_TRUE(read);
  // The null date prints as "~", but the null memo comes back as empty text. The amount 12.50
  // loses its trailing zero.
  EXPECT_EQ(*read, "Anna|12.5|2024-01-03|erste Notiz\nBernd|-0.75|~|\n");
  const fs::path theirs = dir / "THEIRS.DBF";
  const auto made = RunPython(R"PY(
import dbf, sys, datetime
t = dbf.Table(sys.argv[1], "NAME C(20); ZAHL N(8,3); TAG D; JA L; TEXT M", dbf_type="db3", codepage="cp1252")
t.open(dbf.READ_WRITE)
t.append(("Zoë", 3.125, datetime.date(1999, 12, 31), True, "Lange Notiz\r\nZeile 2"))
t.append(("", None, None, False, ""))
t.close()
)PY", {theirs.string()});
  ASSERT_TRUE(made);
  DbfTable t(theirs.string(), OpenMode::SharedReadOnly);
  ASSERT_EQ(t.RecordCount(), 2u);
  // Text values stay in the table's code page, so this one is converted before it is compared with
  // the UTF-8 literal.
  EXPECT_EQ(t.Cp().ToUtf8(t.FieldValue(t.Record(1), 0).s), "Zoë");
  EXPECT_EQ(t.FieldValue(t.Record(1), 1), Value::Bcd("3.125"));
  EXPECT_EQ(t.FieldValue(t.Record(1), 2), Value::Date(DayNumberFromCivil(1999, 12, 31)));
  EXPECT_EQ(t.FieldValue(t.Record(1), 3), Value::Bool(true));
  EXPECT_EQ(t.FieldValue(t.Record(1), 4), Value::Text("Lange Notiz\r\nZeile 2"));
  EXPECT_EQ(t.FieldValue(t.Record(2), 3), Value::Bool(false));
}

// TEST.MDX: two single-field tags whose keys the format notes decode; the
// index we build from TEST.DBF's records has the same entries, node for
// node, and keeps the bytes of the header and tag headers we do not know.
TEST(DbfIndex, RebuiltTestMdxEqualsTheOriginal) {
  const fs::path src = FixturesRoot() / "dbf-jdbfdriver/TEST.DBF";
  DbfTable t(src.string(), OpenMode::SharedReadOnly);
  const IndexSet& ix = t.Indexes();
  ASSERT_EQ(ix.Indexes().size(), 2u);
  EXPECT_EQ(ix.Indexes()[0].def.expr, "TEST1");
  EXPECT_EQ(ix.Indexes()[1].def.expr, "test2");
  EXPECT_EQ(ix.WriteProblem(), "");
  const auto t1 = ix.StoredEntries(0), t2 = ix.StoredEntries(1);
  ASSERT_EQ(t1.size(), 3u);
  EXPECT_EQ(std::string(t1[0].key.begin(), t1[0].key.begin() + 6), "0test3");
  // Entries come in key order, not record order: record 3 has the lowest key in the first tag,
  // record 1 in the second.
  EXPECT_EQ((std::vector<uint32_t>{t1[0].recno, t1[1].recno, t1[2].recno}), (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ((std::vector<uint32_t>{t2[0].recno, t2[1].recno, t2[2].recno}), (std::vector<uint32_t>{1, 3, 2}));
  const auto computed = ix.ComputeEntries([&](const std::function<void(uint32_t, const uint8_t*)>& each) {
    for (uint32_t r = 1; r <= t.RecordCount(); ++r) each(r, t.Record(r));
  });
  for (size_t i = 0; i < 2; ++i) {
    const auto stored = ix.StoredEntries(i);
    ASSERT_EQ(computed[i].size(), stored.size());
    for (size_t k = 0; k < stored.size(); ++k) {
      EXPECT_EQ(computed[i][k].key, stored[k].key) << "Tag " << i << " Schlüssel " << k;
      EXPECT_EQ(computed[i][k].recno, stored[k].recno);
    }
  }
  const std::string orig = ReadFile(FixturesRoot() / "dbf-jdbfdriver/TEST.MDX");
  // Images yields the index file's bytes in memory, so the fixture itself is not written.
  const auto images = ix.Images(computed);
  ASSERT_EQ(images.size(), 1u);
  const Bytes& img = images[0].second;
  // Equal sizes keep the fixed ranges below inside both buffers.
  ASSERT_EQ(img.size(), orig.size());
  // The nodes (pages 6-7 and 10-11) are the original's byte for byte.
  for (size_t page : {6u, 10u})
    EXPECT_EQ(std::string(img.begin() + long(page * 512), img.begin() + long(page * 512 + 1024)),
              orig.substr(page * 512, 1024));
  // Header: all but the dates; tag headers: all but the change counter and the date.
  EXPECT_EQ(std::string(img.begin() + 4, img.begin() + 44), orig.substr(4, 40));
  // Resumes after the skipped bytes 44 to 47 and runs to 2048, where page 4 (4 * 512) begins.
  EXPECT_EQ(std::string(img.begin() + 48, img.begin() + 2048), orig.substr(48, 2000));
  for (size_t page : {4u, 8u}) {
    std::string a(img.begin() + long(page * 512), img.begin() + long(page * 512 + 1024)), b = orig.substr(page * 512, 1024);
    // These offsets are zeroed in both copies, so they may differ while every other byte of the
    // 1024 must match.
    for (size_t k : {20u, 257u, 258u, 259u}) a[k] = b[k] = 0;
    EXPECT_EQ(a, b);
  }
}

TEST(DbfIndex, ExpressionsWeDoNotEvaluateAreRefusedByName) {
  TempDir dir;
  const fs::path p = dir / "T.DBF";
  DbfCreateOptions o;
  o.tags = {{"X", "DTOC(DATUM)", "", false, false, 'C', 0}};
  try {
    CreateDbfTable(p.string(), ParseFieldList("NAME:C10, DATUM:D", Flavour::DBase4), o);
    ADD_FAILURE();
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("DTOC"), std::string::npos) << e.what();
  }
  // A refused tag must leave no table behind, even though the field list itself was valid.
  EXPECT_FALSE(fs::exists(p));
  // In order: an unknown type, a character field that is too long, a name repeated in other case,
  // decimals that leave no digit before the point (4 decimals and the point fill width 5), and a
  // missing type.
  for (const char* bad : {"NAME:X5", "NAME:C300", "A:C5, a:C5", "BETRAG:N5.4", "NAME"})
    EXPECT_THROW(ParseFieldList(bad, Flavour::DBase4), EDBEngineError) << bad;
}

TEST(DbfWrite, ForeignByteRangeLockRefusesWrites) {
  TempDir dir;
  const fs::path p = dir / "T.DBF";
  MakeTable(p, Flavour::DBase4, false);
  File other(p.string(), File::Mode::ReadWrite);  // a dBase program's record lock (BDE scheme)
  // Locks one byte at 0xEFFFFFFD, far past the end of this small file; byte-range locks may lie
  // beyond the data.
  ASSERT_TRUE(other.TryLock(File::LockKind::Exclusive, 0xEFFFFFFEull - 1, 1));
  // Opening shared succeeds despite the foreign lock; the refusal comes at Append.
  DbfTable t(p.string(), OpenMode::Shared);
  try {
    t.Append(t.BlankRecord());
    ADD_FAILURE() << "geschrieben";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kLocked);
    EXPECT_NE(std::string(e.what()).find("Tabelle ist gesperrt"), std::string::npos);
  }
  // Exclusive opening fails here while both the foreign lock and the shared opening t exist.
  EXPECT_THROW(DbfTable(p.string(), OpenMode::Exclusive), EDBEngineError);
  other.Unlock(0xEFFFFFFEull - 1, 1);
  // The same table object must be usable again after the refusal. The final count of 1 shows that
  // the refused record was not kept.
  t.Append(t.BlankRecord());
  t.Close();
  EXPECT_EQ(DbfTable(p.string(), OpenMode::SharedReadOnly).RecordCount(), 1u);
}

// Turns deletion marks and all field values, memos included, into one text, so two table states
// can be compared as strings.
std::string Dump(const fs::path& p) {
  DbfTable t(p.string(), OpenMode::SharedReadOnly);
  std::string s;
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    s += DbfTable::Deleted(t.Record(r)) ? "*" : " ";
    for (size_t i = 0; i < t.Fields().size(); ++i) s += "|" + Canon(t, t.FieldValue(t.Record(r), int(i)), t.Fields()[i].type);
    s += "\n";
  }
  return s;
}

TEST(DbfWrite, WriterStoppedBeforeAnyWriteLeavesStateBeforeOrAfter) {
  TempDir master;
  const fs::path orig = master / "DATEN.DBF";
  MakeTable(orig, Flavour::DBase4, true);
  {
    DbfTable t(orig.string(), OpenMode::Shared);
    for (int i = 1; i <= 40; ++i) t.Append(Row(t, "N" + std::to_string(i), "1.5", i % 28 + 1, i % 4 ? "" : "memo"));
  }
  // The same work runs once to the end for the reference and then once per stopping point, so its
  // result must not vary between runs.
  const auto work = [](const fs::path& p) {
    DbfTable t(p.string(), OpenMode::Shared);
    for (int i = 0; i < 25; ++i) t.Append(Row(t, "Neu" + std::to_string(i), "9.99", 2, i % 2 ? "neue Notiz" : ""));
    Bytes r(t.Record(3), t.Record(3) + t.Header().recordLength);
    t.SetValue(r, 0, Value::Text("AAA"));
    t.Update(3, r);
    t.SetDeleted(10, true);
    t.Close();
  };
  const std::string before = Dump(orig);
  std::string after;
  {
    TempDir d;
    // Copies the whole folder, since the memo and index files belong to the table's state.
    for (const auto& e : fs::directory_iterator(master.path())) fs::copy(e.path(), d / e.path().filename().string());
    work(d / "DATEN.DBF");
    after = Dump(d / "DATEN.DBF");
  }
  // If both states were equal, the before-or-after check below would prove nothing.
  ASSERT_NE(before, after);
  // Each round starts from a fresh copy and stops one write later than the last. The loop ends
  // when the work finishes without being stopped.
  for (long step = 1;; ++step) {
    SCOPED_TRACE("vor Schreibschritt " + std::to_string(step));
    TempDir d;
    for (const auto& e : fs::directory_iterator(master.path())) fs::copy(e.path(), d / e.path().filename().string());
    const fs::path db = d / "DATEN.DBF";
    const int status = RunStoppedBeforeStep(step, [&] { work(db); });
    // Status 1 means the work itself failed, 0 that it ran through; other values count as stopped.
    ASSERT_NE(status, 1) << "die Arbeit selbst scheiterte";
    { DbfTable reopened(db.string(), OpenMode::Shared); }  // rolls back what the writer left
    // After the reopening no file with ".kwt-" in its name may remain.
    for (const std::string& n : NamesIn(d.path())) EXPECT_EQ(n.find(".kwt-"), std::string::npos) << n;
    const std::string now = Dump(db);
    EXPECT_TRUE(now == before || now == after) << now;
    ExpectIndexesCurrent(db);
    // Comes after the checks, so the round that ran to completion is verified too.
    if (status == 0) break;
    // Bounds the loop: work that is still being stopped at step 200 fails the test instead of
    // running on.
    ASSERT_LT(step, 200);
  }
}

}  // namespace
}  // namespace kwt::test
