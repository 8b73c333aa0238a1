// kwt-cli on dBase tables, run as a user would, on copies of the real dBase
// fixtures and on small tables made here: what dump reads equals what
// python3-dbfread reads; tables we create and load are read back equal by
// dbfread and python3-dbf; create refuses what a dBase level cannot hold;
// pack, reindex, reorg, rename, delete and merge (also between Paradox and
// dBase tables) do what they say; and repair recovers every intact record
// of each kind of damage, inventing none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/csv.h"
#include "engine/dbase/dbf_create.h"
#include "engine/dbase/dbf_rewrite.h"
#include "engine/dbase/dbf_table.h"
#include "tests/cli/cli_run.h"
#include "tests/dbase/dbase_test_util.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// The header row stays in the result as row 0. OurRows starts at row 1 and Dumped erases the first
// row, so a new caller has to skip it as well.
Rows ParseCsv(const std::string& text) {
  std::istringstream in(text);
  Rows rows;
  while (auto r = cli::ReadCsvRecord(in)) rows.push_back(*r);
  return rows;
}

// The one folder dbf-ruby decides for every fixture case here, also for those that take their
// table from dbf-jdbfdriver or lazarus-paradox. Without it those tests are skipped, not failed.
bool HaveFixtures() { return fs::exists(FixturesRoot() / "dbf-ruby"); }

// Sets KWT_DBASE_LEVEL for the programs this test runs.
struct LevelScope {
  // The variable is set in this process and inherited by the programs started from it, so the
  // scope has to exist before the first RunCli. An empty level removes the variable, which lets
  // kwt-cli use its default.
  explicit LevelScope(const std::string& level) {
    if (level.empty()) ::unsetenv("KWT_DBASE_LEVEL");
    else ::setenv("KWT_DBASE_LEVEL", level.c_str(), 1);
  }
  // The variable is removed, not put back to an earlier value. Two scopes must therefore not be
  // nested: the end of the inner one would also end the level of the outer one.
  ~LevelScope() { ::unsetenv("KWT_DBASE_LEVEL"); }
};

// dbfread's active records of `path` in the dump's text form (numbers as
// %.15g, logicals true/false, dates ISO, blank as empty), memo fields only
// with `memos`; the first row names the type letters.
std::optional<Rows> DbfreadRows(const fs::path& path, const std::string& encoding, bool memos) {
  // Each value travels as the hex of its UTF-8 bytes with 0x1F between fields, so line breaks and
  // commas in memos cannot break the line format. With recfactory=None a record stays a list of
  // name and value pairs, which the last loop unpacks. bool is tested before int because a Python
  // bool is also an int and True would otherwise print as 1. Strict decoding makes a wrong
  // encoding fail instead of replacing letters.
  const std::string script = R"PY(
import sys, datetime, decimal, dbfread
t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], ignore_missing_memofile=True, char_decode_errors="strict",
                recfactory=None)
memo = sys.argv[3] == "1"
keep = [memo or f.type not in "MGBP" for f in t.fields]
def text(v):
    if v is None: return ""
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, (int, float, decimal.Decimal)): return "%.15g" % float(v)
    if isinstance(v, datetime.date): return v.isoformat()
    return str(v)
print("\x1f".join(f.type.encode().hex() for f, k in zip(t.fields, keep) if k))
for r in t:
    print("\x1f".join(text(v).encode("utf-8").hex() for (n, v), k in zip(r, keep) if k))
)PY";
  const auto out = RunPython(script, {path.string(), encoding, memos ? "1" : "0"});
  // No output from Python is passed on as nullopt, so that callers can tell a failed script from a
  // table without records.
  if (!out) return std::nullopt;
  Rows rows;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    size_t s = 0;
    // Splits at 0x1F and keeps empty fields, also the last one: 31, 0x1F, 0x1F, 33 gives "1", ""
    // and "3". The loop ends only after the piece behind the last separator is stored, so a line
    // yields one field more than it has separators.
    for (;;) {
      const size_t e = line.find('\x1f', s);
      const std::string hex = line.substr(s, e == std::string::npos ? std::string::npos : e - s);
      std::string bytes;
      // Two hex digits make one byte: "c3a4" becomes the two bytes of "ä" in UTF-8. The bound i +
      // 1 keeps substr from taking half a pair at the end.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
      row.push_back(bytes);
      if (e == std::string::npos) break;
      s = e + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

// Our dump's rows in dbfread's form: numbers as %.15g, memo columns left
// out unless `memos`.
Rows OurRows(const Rows& dump, const std::vector<std::string>& types, bool memos) {
  // The types run parallel to the columns of the dump, so they must come from the same table and
  // in field order. Starting at 1 leaves out the header row.
  Rows out;
  for (size_t r = 1; r < dump.size(); ++r) {
    std::vector<std::string> row;
    for (size_t i = 0; i < dump[r].size() && i < types.size(); ++i) {
      const char t = types[i][0];
      // These four letters must be the same as in the script's keep list. If the two differed, one
      // side would have more columns and every row would compare unequal.
      if (!memos && (t == 'M' || t == 'G' || t == 'B' || t == 'P')) continue;
      std::string v = dump[r][i];
      // Both sides go through %.15g so that only the value counts: the dump's "12.50" becomes
      // "12.5", as it does in the script. Blank numbers are left alone because strtod would turn
      // them into 0, while dbfread's None is written as empty text.
      if ((t == 'N' || t == 'F') && !v.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", std::strtod(v.c_str(), nullptr));
        v = buf;
      }
      row.push_back(v);
    }
    out.push_back(row);
  }
  return out;
}

// The type letters of a table's fields, in order.
std::vector<std::string> TypesOf(const fs::path& path) {
  // The letters are read through the engine, not from the dump, since the CSV header holds only
  // field names. The table is opened read-only and closed again on return.
  dbase::DbfTable t(path.string(), OpenMode::SharedReadOnly);
  std::vector<std::string> v;
  for (const auto& f : t.Fields()) v.push_back(std::string(1, f.type));
  return v;
}

// One fixture, the code page its text is decoded with, and whether its memo columns take part in
// the comparison.
struct PeerCase {
  const char* rel;
  const char* encoding;
  bool memos;  // dbfread reads the memos right (dBase III)
};

class DumpAgainstDbfread : public ::testing::TestWithParam<PeerCase> {};

// Runs the dump on a copy in a temporary folder, then reads the same copy with dbfread. Rows are
// compared in file order and in full, so a missing, additional or moved record fails as much as a
// wrong value.
TEST_P(DumpAgainstDbfread, ReadsTheSameValues) {
  if (!HaveFixtures()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  if (!HasPythonModule("dbfread")) GTEST_SKIP() << "python3-dbfread is missing";
  TempDir dir;
  const fs::path table = CopyDbf(GetParam().rel, dir.path());
  const CliRun r = RunCli(dir.path(), "dump " + Q(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto peer = DbfreadRows(table, GetParam().encoding, GetParam().memos);
  ASSERT_TRUE(peer.has_value());
  // The first row from DbfreadRows holds the type letters and is dropped. The script prints that
  // line even for a table without records, so begin() + 1 is valid whenever the script ran.
  Rows expected(peer->begin() + 1, peer->end());
  EXPECT_EQ(OurRows(ParseCsv(r.out), TypesOf(table), GetParam().memos), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DumpAgainstDbfread,
                         ::testing::Values(PeerCase{"dbf-ruby/dbase_03.dbf", "cp850", true},
                                           PeerCase{"dbf-ruby/dbase_83.dbf", "cp850", true},
                                           PeerCase{"dbf-ruby/dbase_8b.dbf", "cp850", false},
                                           PeerCase{"dbf-jdbfdriver/TEST.DBF", "cp437", true},
                                           PeerCase{"lazarus-paradox/BdeTest/Test.DBF", "cp1252", false}));

// ---- create, load, dump

struct LevelCase {
  // Value for LevelScope, which decides the format that create writes. The test also derives from
  // it whether dbfread is asked and whether memos are compared.
  const char* level;
  const char* fields;
  const char* csv;  // in the dump's form, so that the dump gives it back
};

class CreateLoadDump : public ::testing::TestWithParam<LevelCase> {};

// The same CSV text is the input of load and the expected output of dump, compared byte for byte.
// It must therefore use CRLF, quotes only where they are needed, and as many decimals as the field
// has, such as 12.50 for N12.2.
TEST_P(CreateLoadDump, GivesBackWhatWasLoaded) {
  TempDir dir;
  LevelScope level(GetParam().level);
  const fs::path table = dir / "KUNDEN.DBF";
  CliRun r = RunCli(dir.path(), "create " + Q(table) + " " + Q(std::string(GetParam().fields)));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunCli(dir.path(), "load " + Q(table), GetParam().csv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const CliRun dump = RunCli(dir.path(), "dump " + Q(table));
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(dump.out, GetParam().csv);
  r = RunCli(dir.path(), "verify " + Q(table));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The peers read what we wrote (dbfread: dBase III with its memos, the
  // non-memo columns of dBase IV; dBase 7 it cannot read).
  if (std::string(GetParam().level) != "7" && HasPythonModule("dbfread")) {
    const bool memos = std::string(GetParam().level) == "3";
    // cp1252 is the code page in which the created table is expected to hold its text. With
    // another one the umlauts in the CSV would come back as different letters.
    const auto peer = DbfreadRows(table, "cp1252", memos);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(OurRows(ParseCsv(dump.out), TypesOf(table), memos), Rows(peer->begin() + 1, peer->end()));
  }
}

// Each record carries edge cases: umlauts, a leap day and a memo with a line break and a comma;
// doubled quotes, a negative number, a blank date and a blank memo; then a blank name, number and
// logical. A blank logical must come back empty and not as false.
constexpr char kPlainCsv[] =
    "NAME,BETRAG,DATUM,NOTIZ,OK\r\n"
    "Müller & Söhne,12.50,2024-02-29,\"Zeile 1\r\nZeile 2, mit Komma\",true\r\n"
    "\"Schmidt \"\"der Ältere\"\"\",-3.00,,,false\r\n"
    ",,1901-01-01,nur Memo,\r\n";

// The dBase 7 rows use the largest 32-bit signed integer, negative fractions and a blank
// timestamp. NR goes from 1 to 5, which shows that numbers given in the CSV are kept for an
// auto-increment field and not replaced by a running count.
INSTANTIATE_TEST_SUITE_P(
    Levels, CreateLoadDump,
    ::testing::Values(LevelCase{"3", "NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M, OK:L", kPlainCsv},
                      LevelCase{"4", "NAME:C30, BETRAG:N12.2, DATUM:D, NOTIZ:M, OK:L", kPlainCsv},
                      LevelCase{"7", "NR:+, NAME:C30, ZAHL:I, WERT:O, ZEIT:@",
                                "NR,NAME,ZAHL,WERT,ZEIT\r\n"
                                "1,Anna,-7,2.5,2024-01-31T12:30:00\r\n"
                                "5,Bernd,2147483647,-0.125,\r\n"}));

TEST(DbaseCreate, PythonDbfReadsADbaseThreeTableWeWrote) {
  if (!HasPythonModule("dbf")) GTEST_SKIP() << "python3-dbf is missing";
  TempDir dir;
  LevelScope level("3");
  const fs::path table = dir / "T.DBF";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(table) + " 'NAME:C20, N:N8.2, D:D, M:M'").exitCode, 0);
  ASSERT_EQ(RunCli(dir.path(), "load " + Q(table), "NAME,N,D,M\r\nÄpfel,1.25,2023-12-24,Memo ä\r\n").exitCode, 0);
  // Values are stripped before they are joined because character fields are padded with blanks to
  // their width, here 20. The codepage argument fixes how the umlauts are decoded, so the result
  // does not hang on the language mark in the table's header.
  const auto out = RunPython(
      "import sys, dbf\nt = dbf.Table(sys.argv[1], codepage=\"cp1252\")\nt.open()\n"
      "for r in t: print(\"|\".join(str(v).strip() for v in r))",
      {table.string()});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "Äpfel|1.25|2023-12-24|Memo ä\n");
}

// A field list that create must turn down at the given level, with a piece of text that has to
// appear on the error output.
struct Refusal {
  const char* level;  // "" for the default
  const char* fields;
  const char* said;
};

class CreateRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(CreateRefuses, WhatTheLevelCannotHoldAndWritesNothing) {
  TempDir dir;
  LevelScope level(GetParam().level);
  const CliRun r = RunCli(dir.path(), "create " + Q(dir / "T.DBF") + " " + Q(std::string(GetParam().fields)));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
  // The whole folder must be empty, not just free of T.DBF, so that a memo file, an index or a
  // temporary file left by the refused create is noticed too.
  EXPECT_TRUE(NamesIn(dir.path()).empty()) << r.err;
  EXPECT_FALSE(fs::exists(dir / "T.DBF"));
}

// The first three cases ask for types that belong to a higher level. The others break limits at
// the default level: width 300 is over 254, "A" and "a" count as the same name, LANGERNAME1 has 11
// characters, X is no type, and 25 digits are more than 20.
INSTANTIATE_TEST_SUITE_P(Cases, CreateRefuses,
                         ::testing::Values(Refusal{"3", "A:C10, B:B", "dBase III"},
                                           Refusal{"3", "A:F10.2", "dBase III"},
                                           Refusal{"4", "ID:+", "dBase 7"},
                                           Refusal{"", "A:C300", "254"},
                                           Refusal{"", "A:C10, a:N5", "gibt es schon"},
                                           Refusal{"", "LANGERNAME1:C5", "Feldname"},
                                           Refusal{"", "A:X5", "Typ X"},
                                           Refusal{"", "A:N25.2", "20 Stellen"}));

// ---- a table of our own, with memos and a production index of two tags

constexpr char kFields[] = "NR:N6, NAME:C20, NOTIZ:M";

// Builds the table through the engine, so the commands under test do not also have to create their
// own input. Record i holds NR i, "Kunde i" and "Notiz zu i", which makes NR equal to the record
// number. The NAME tag is built on an expression and the NR tag is descending, so that both kinds
// have to survive the commands.
fs::path MakeTable(const fs::path& dir, int records, const std::string& stem = "KUNDEN") {
  const fs::path path = dir / (stem + ".DBF");
  dbase::DbfCreateOptions o;
  o.tags = {{"NAME", "UPPER(NAME)", "", false, false, 'C', 0}, {"NR", "NR", "", false, true, 'N', 0}};
  dbase::CreateDbfTable(path.string(), dbase::ParseFieldList(kFields, dbase::Flavour::DBase4), o);
  dbase::DbfTable t(path.string(), OpenMode::Shared);
  for (int i = 1; i <= records; ++i) {
    Bytes rec = t.BlankRecord();
    // The field indexes 0, 1 and 2 follow the order in kFields, and Expected repeats the same
    // texts. A change in one of the three places needs the others changed too.
    t.SetValue(rec, 0, Value::Int(i));
    t.SetValue(rec, 1, Value::Text("Kunde " + std::to_string(i)));
    t.SetValue(rec, 2, Value::Text("Notiz zu " + std::to_string(i)));
    t.Append(std::move(rec));
  }
  // Everything must be in the files and the table closed before the path is returned, because the
  // tests go on to open the table from another process or to patch its bytes.
  t.Flush();
  t.Close();
  return path;
}

// Takes record numbers counted from 1. Only the deletion mark is set: the record, its memo and its
// place in the file remain until a pack or reorg.
void MarkDeleted(const fs::path& path, std::vector<uint32_t> recnos) {
  dbase::DbfTable t(path.string(), OpenMode::Shared);
  for (uint32_t r : recnos) t.SetDeleted(r, true);
  t.Flush();
}

// The dump's rows (header row left out).
Rows Dumped(const fs::path& dir, const fs::path& table) {
  const CliRun r = RunCli(dir, "dump " + Q(table));
  // EXPECT is used because ASSERT works only in functions that return void. After a failed dump
  // the test is marked as failed and goes on with the rows that could be parsed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  Rows rows = ParseCsv(r.out);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// The rows a dump of a MakeTable table gives for these NR values, in the order given. The texts
// must match those written there.
Rows Expected(std::vector<int> numbers) {
  Rows rows;
  for (int i : numbers)
    rows.push_back({std::to_string(i), "Kunde " + std::to_string(i), "Notiz zu " + std::to_string(i)});
  return rows;
}

TEST(DbaseCommands, PackRemovesTheDeletedRecordsAndRewritesMemosAndIndexes) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 5);
  MarkDeleted(table, {2, 4});
  const uint64_t memoBefore = fs::file_size(dir / "KUNDEN.DBT");
  const CliRun r = RunCli(dir.path(), "pack " + Q(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("2 gelöschte Sätze entfernt"), std::string::npos) << r.err;
  EXPECT_EQ(Dumped(dir.path(), table), Expected({1, 3, 5}));
  // Two of the five memos belong to deleted records. The memo file can only become smaller if it
  // is written anew without them.
  EXPECT_LT(fs::file_size(dir / "KUNDEN.DBT"), memoBefore);
  EXPECT_EQ(RunCli(dir.path(), "verify " + Q(table)).exitCode, 0);
  dbase::DbfTable t(table.string(), OpenMode::SharedReadOnly);
  // The dump leaves out deleted records, so it would look the same if they were still in the file.
  // The record count shows that they are really gone.
  EXPECT_EQ(t.RecordCount(), 3u);
}

// After empty the dump has no rows, yet info still counts three records, all marked as deleted.
// Only the pack brings the count to 0.
TEST(DbaseCommands, EmptyMarksEveryRecordDeletedAndPackThenRemovesThem) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 3);
  ASSERT_EQ(RunCli(dir.path(), "empty " + Q(table)).exitCode, 0);
  EXPECT_TRUE(Dumped(dir.path(), table).empty());
  EXPECT_NE(RunCli(dir.path(), "info " + Q(table)).out.find("Datensätze: 3 (davon 3 als gelöscht markiert)"),
            std::string::npos);
  ASSERT_EQ(RunCli(dir.path(), "pack " + Q(table)).exitCode, 0);
  // The line break belongs to the text searched for: it shows that no remark about records marked
  // as deleted follows the 0.
  EXPECT_NE(RunCli(dir.path(), "info " + Q(table)).out.find("Datensätze: 0\n"), std::string::npos);
}

TEST(DbaseCommands, ReindexMendsAStaleIndexThatVerifyNames) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 4);
  {
    // Another program changed a key field and left the index as it was.
    File f(table.string(), File::Mode::ReadWrite);
    // The table is opened only to work out where the NAME field of record 1 lies. The nine bytes
    // of "Zacharias" cover "Kunde 1" and two of the blanks behind it, so the record stays well
    // formed. Since they are written past the engine, the NAME tag still holds the key of the old
    // name.
    dbase::DbfTable t(table.string(), OpenMode::SharedReadOnly);
    const auto& name = t.Fields()[1];
    const std::string z = "Zacharias";
    f.WriteExact(t.Header().RecordOffset(1) + name.offset, {reinterpret_cast<const uint8_t*>(z.data()), z.size()});
  }
  CliRun r = RunCli(dir.path(), "verify " + Q(table));
  EXPECT_EQ(r.exitCode, 1);
  // The verdict must say that only the indexes are damaged. This separates a case for reindex from
  // one where records need a repair.
  EXPECT_NE(r.out.find("nur die Indexe sind beschädigt"), std::string::npos) << r.out;
  ASSERT_EQ(RunCli(dir.path(), "reindex " + Q(table)).exitCode, 0);
  r = RunCli(dir.path(), "verify --json " + Q(table));
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\"level\":0"), std::string::npos) << r.out;
}

// The record loaded without an ID gets 6, one above the highest number so far, although 3 was
// loaded last. After the reorg the rest keep 1, 5, 3 and 6 in their old order, and the deleted 2
// is gone.
TEST(DbaseCommands, ReorgKeepsEveryAutoIncrementNumberAndTheCounterAboveThem) {
  TempDir dir;
  LevelScope level("7");
  const fs::path table = dir / "ZAHLEN.DBF";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(table) + " 'ID:+, NAME:C10, NOTIZ:M'").exitCode, 0);
  // Numbers out of order and with gaps, one record numbered by the table.
  ASSERT_EQ(RunCli(dir.path(), "load " + Q(table), "ID,NAME,NOTIZ\r\n1,a,x\r\n2,b,\r\n5,c,y\r\n3,d,z\r\n,e,w\r\n").exitCode, 0);
  MarkDeleted(table, {2});
  const CliRun r = RunCli(dir.path(), "reorg " + Q(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Rows rows = Dumped(dir.path(), table);
  EXPECT_EQ(rows, (Rows{{"1", "a", "x"}, {"5", "c", "y"}, {"3", "d", "z"}, {"6", "e", "w"}}));
  // New_ZAHLEN.DBF is the table that reorg writes beside the original. It must not remain once the
  // work is done.
  EXPECT_FALSE(fs::exists(dir / "New_ZAHLEN.DBF"));
  // A further load without an ID checks the counter in the rewritten table. It has to give 7: a
  // counter that started anew or followed the number of records would give a number already used
  // or too low.
  ASSERT_EQ(RunCli(dir.path(), "load " + Q(table), "NAME\r\nneu\r\n").exitCode, 0);
  rows = Dumped(dir.path(), table);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.back()[0], "7");
}

// A table that already bears the name New_KUNDEN makes reorg stop with exit code 1 and a hint at
// --replace. The comparison of all files before and after shows that neither table was touched.
// With the option the other table is given up and its name is free at the end.
TEST(DbaseCommands, ReorgLeavesAUsersTableUnderTheTwinsNameUnlessReplaceIsGiven) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 2);
  const fs::path users = MakeTable(dir.path(), 1, "New_KUNDEN");
  const auto before = FilesIn(dir.path());
  CliRun r = RunCli(dir.path(), "reorg " + Q(table));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--replace"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(dir.path()), before);
  r = RunCli(dir.path(), "reorg --replace " + Q(table));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Dumped(dir.path(), table), Expected({1, 2}));
  EXPECT_FALSE(fs::exists(users));
}

TEST(DbaseCommands, RenameAndDeleteTakeTheWholeFamily) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 2);
  dbase::CreateNdxIndex(table.string(), (dir / "KUNDEN.NDX").string(), "NAME");
  // The .INF file names the .NDX index, so rename has to carry both along. KUNDEN.TXT shares only
  // the stem and must keep its name and survive the delete.
  WriteFile(dir / "KUNDEN.INF", "NDX1=KUNDEN.NDX\r\n");
  WriteFile(dir / "KUNDEN.TXT", "not the table's");
  ASSERT_EQ(RunCli(dir.path(), "rename " + Q(table) + " KONTEN").exitCode, 0);
  // The full list of names is compared, so a file left under the old name fails the test just as a
  // missing one does.
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"KONTEN.DBF", "KONTEN.DBT", "KONTEN.INF", "KONTEN.MDX",
                                                           "KONTEN.NDX", "KUNDEN.TXT"}));
  EXPECT_EQ(Dumped(dir.path(), dir / "KONTEN.DBF"), Expected({1, 2}));
  ASSERT_EQ(RunCli(dir.path(), "delete " + Q(dir / "KONTEN.DBF")).exitCode, 0);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"KUNDEN.TXT"});
}

TEST(DbaseCommands, CopyStructureTakesFieldsAndTags) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 2);
  ASSERT_EQ(RunCli(dir.path(), "copy-structure " + Q(table) + " " + Q(dir / "LEER.DBF")).exitCode, 0);
  // The copy has no records but both tags, including the expression UPPER(NAME) and the descending
  // order of NR, and the memo field in third place.
  const std::string info = RunCli(dir.path(), "info " + Q(dir / "LEER.DBF")).out;
  EXPECT_NE(info.find("Datensätze: 0"), std::string::npos) << info;
  EXPECT_NE(info.find("NAME (UPPER(NAME))"), std::string::npos) << info;
  EXPECT_NE(info.find("NR (NR) absteigend"), std::string::npos) << info;
  EXPECT_NE(info.find("3 NOTIZ M"), std::string::npos) << info;
}

// A Paradox table's structure into a .DBF: dBase types for its fields, a
// time field refused before anything is written.
TEST(DbaseCommands, CopyStructureOfAParadoxTableIntoADbaseTable) {
  TempDir dir;
  const fs::path db = dir / "Paradox.DB";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(db) + " '*Nr:+, Name:A30, Notiz:M10, Betrag:$, Datum:D'").exitCode, 0);
  CliRun r = RunCli(dir.path(), "copy-structure " + Q(db) + " " + Q(dir / "NEU.DBF"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string info = RunCli(dir.path(), "info " + Q(dir / "NEU.DBF")).out;
  EXPECT_NE(info.find("Datensätze: 0"), std::string::npos) << info;
  EXPECT_NE(info.find("Name C30"), std::string::npos) << info;
  EXPECT_NE(info.find("Notiz M"), std::string::npos) << info;
  const fs::path timed = dir / "Zeit.DB";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(timed) + " 'Uhr:T'").exitCode, 0);
  r = RunCli(dir.path(), "copy-structure " + Q(timed) + " " + Q(dir / "ZEIT.DBF"));
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir / "ZEIT.DBF"));
}

// The first table named receives the records of the second. The DBF has 2 and gets 1, which makes
// 3; the Paradox table then has 1 and gets those 3, which makes 4. Field names match without
// regard to case, as Name and NAME show.
TEST(DbaseMerge, AcrossTheFormatsByFieldNameBothWays) {
  TempDir dir;
  const fs::path dbf = MakeTable(dir.path(), 2);
  const fs::path db = dir / "Paradox.DB";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(db) + " '*Nr:+, Name:A30, Notiz:M10, Betrag:$'").exitCode, 0);
  ASSERT_EQ(RunCli(dir.path(), "load " + Q(db), "Name,Notiz,Betrag\r\nÖzil,lang genug,1.5\r\n").exitCode, 0);
  CliRun r = RunCli(dir.path(), "merge " + Q(dbf) + " " + Q(db));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("fertig ->3 Datensätze enthalten"), std::string::npos) << r.err;
  // Nr (auto-increment) into NR (numeric), the rest by name; Betrag has no field.
  EXPECT_EQ(Dumped(dir.path(), dbf).back(), (std::vector<std::string>{"1", "Özil", "lang genug"}));
  r = RunCli(dir.path(), "merge " + Q(db) + " " + Q(dbf));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Rows back = Dumped(dir.path(), db);
  ASSERT_EQ(back.size(), 4u);
  // The auto-increment field numbers the records itself.
  EXPECT_EQ(back[1], (std::vector<std::string>{"2", "Kunde 1", "Notiz zu 1", ""}));
}

// Two refusals at different depths. In the first the types of NR do not fit, which the structures
// alone show. In the second the fields fit, but the name in record 2 has 25 characters for a C10
// field. Record 1 with "kurz" would fit, so the unchanged files also prove that no part of the
// merge stays behind.
TEST(DbaseMerge, ARefusedMergeWritesNothing) {
  TempDir dir;
  const fs::path dbf = MakeTable(dir.path(), 1);
  const fs::path db = dir / "Paradox.DB";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(db) + " 'Name:A30, NR:D'").exitCode, 0);
  ASSERT_EQ(RunCli(dir.path(), "load " + Q(db), "Name\r\nkurz\r\n\"ein Name, der zu lang ist\"\r\n").exitCode, 0);
  const fs::path dbf2 = dir / "K2.DBF";
  ASSERT_EQ(RunCli(dir.path(), "create " + Q(dbf2) + " 'NAME:C10, NOTIZ:M'").exitCode, 0);
  struct Case {
    fs::path main, second;
    const char* said;
  };
  for (const Case& c : {Case{dbf, db, "NR (Paradox Datum) -> NR (dBase N)"},
                        Case{dbf2, db, "Datensatz 2"}}) {
    const auto before = FilesIn(dir.path());
    const CliRun r = RunCli(dir.path(), "merge " + Q(c.main) + " " + Q(c.second));
    EXPECT_EQ(r.exitCode, 1) << c.main;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(dir.path()), before) << c.main;
  }
}

// ---- repair: each kind of damage, on a table of five records

struct Damage {
  const char* name;
  // Damages the files of a sound MakeTable table with five records. It gets the folder as well,
  // for cases that remove a file beside the table.
  std::function<void(const fs::path& dir, const fs::path& table)> apply;
  std::vector<int> kept;  // the numbers of the records the repaired table holds
  uint32_t problems;      // records in PROBLEM.DBF
  // How many of the kept records come back with a blank memo. Such a record still counts as kept,
  // because its other fields are intact.
  int memosLost;
  bool damage = true;  // verify calls the table damaged (a doubled end marker is a note)
};

// Overwrites bytes in place without the engine, so neither indexes nor header follow the change.
// Text for a field should fill its width exactly, or old bytes remain behind it.
void Patch(const fs::path& table, uint64_t at, const std::string& bytes) {
  File f(table.string(), File::Mode::ReadWrite);
  f.WriteExact(at, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}
// Without a field the result is the first byte of the record, its deletion flag; with one it is
// the start of that field. The table is closed again before the caller writes to the file.
uint64_t RecordAt(const fs::path& table, uint32_t recno, int field = -1) {
  dbase::DbfTable t(table.string(), OpenMode::SharedReadOnly);
  return t.Header().RecordOffset(recno) + (field < 0 ? 0 : t.Fields()[size_t(field)].offset);
}
// A dBase header keeps the record count in bytes 4 to 7 with the lowest byte first, so 8 is
// written as 08 00 00 00. The records themselves are not touched.
void SetCount(const fs::path& table, uint32_t n) {
  Patch(table, 4, std::string{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24)});
}

// Damage in the flag or in a number sends the record to PROBLEM.DBF: a zero byte is neither the
// blank nor the asterisk of a deletion flag, and "ab12" is no number. A bad memo reference costs
// only the memo, so that record stays in the table. A wrong count or a missing index costs
// nothing.
const Damage kDamages[] = {
    {"CountTooLarge", [](const fs::path&, const fs::path& t) { SetCount(t, 8); }, {1, 2, 3, 4, 5}, 0, 0},
    {"RecordsBehindTheCount", [](const fs::path&, const fs::path& t) { SetCount(t, 3); }, {1, 2, 3, 4, 5}, 0, 0},
    {"DeletionFlagNoise", [](const fs::path&, const fs::path& t) { Patch(t, RecordAt(t, 2), std::string(1, '\0')); },
     {1, 3, 4, 5}, 1, 0},
    {"LettersInANumber", [](const fs::path&, const fs::path& t) { Patch(t, RecordAt(t, 4, 0), "  ab12"); },
     {1, 2, 3, 5}, 1, 0},
    {"MemoPastTheEnd", [](const fs::path&, const fs::path& t) { Patch(t, RecordAt(t, 3, 2), "0000009999"); },
     {1, 2, 3, 4, 5}, 0, 1},
    {"TornLastRecord",
     [](const fs::path&, const fs::path& t) {
       fs::resize_file(t, fs::file_size(t) - 1);  // the end-of-file marker
       // Appends 11 of the 37 bytes of a record: the flag, NR 6 and the start of a name. The
       // header still counts five, so the five whole records are kept and the torn one becomes the
       // single problem record.
       std::ofstream(t, std::ios::app | std::ios::binary) << " 6     Halb";
     },
     {1, 2, 3, 4, 5}, 1, 0},
    {"DoubledEndMarker", [](const fs::path&, const fs::path& t) { std::ofstream(t, std::ios::app | std::ios::binary) << '\x1a'; },
     {1, 2, 3, 4, 5}, 0, 0, false},
    {"ProductionIndexMissing", [](const fs::path& d, const fs::path&) { fs::remove(d / "KUNDEN.MDX"); },
     {1, 2, 3, 4, 5}, 0, 0},
    {"MemoFileMissing", [](const fs::path& d, const fs::path&) { fs::remove(d / "KUNDEN.DBT"); }, {1, 2, 3, 4, 5}, 0, 5},
};

class DbaseRepair : public ::testing::TestWithParam<Damage> {};

TEST_P(DbaseRepair, KeepsEveryIntactRecordAndInventsNone) {
  TempDir dir;
  const fs::path table = MakeTable(dir.path(), 5);
  GetParam().apply(dir.path(), table);
  // Taken after the damage and before any command runs, since the backup must equal the damaged
  // table byte for byte.
  const std::string damaged = ReadFile(table);
  EXPECT_EQ(RunCli(dir.path(), "verify " + Q(table)).exitCode, GetParam().damage ? 1 : 0) << "the verdict";
  const CliRun r = RunCli(dir.path(), "repair " + Q(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Tabelle repariert"), std::string::npos) << r.out;
  // The repaired table is sound and holds the intact records as they were.
  const CliRun v = RunCli(dir.path(), "verify " + Q(table));
  EXPECT_EQ(v.exitCode, 0) << v.out;
  Rows rows = Dumped(dir.path(), table);
  Rows expected = Expected(GetParam().kept);
  // Which record lost its memo is not laid down, so blank memos are accepted in any row here, and
  // the count below then has to match memosLost exactly. In cases without lost memos a blank one
  // already fails the comparison of rows.
  if (GetParam().memosLost)
    for (size_t i = 0; i < rows.size() && i < expected.size(); ++i)
      if (rows[i][2].empty()) expected[i][2].clear();
  EXPECT_EQ(rows, expected);
  int blank = 0;
  for (const auto& row : rows) blank += row[2].empty();
  EXPECT_EQ(blank, GetParam().memosLost);
  // The repair folder: the backup as it was, the problem table, the log.
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir / "KWT-Reparatur")) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(ReadFile(folders[0] / "Backup.DBF"), damaged);
  EXPECT_TRUE(fs::exists(folders[0] / "Reparaturprotokoll.txt"));
  // Neu must be gone from the repair folder after a successful repair, which leaves the backup,
  // the log and, where needed, the problem table.
  EXPECT_FALSE(fs::exists(folders[0] / "Neu"));
  const fs::path problem = folders[0] / "PROBLEM.DBF";
  // Checked in both directions: the problem table must exist when records were set aside and must
  // not exist when there were none.
  ASSERT_EQ(fs::exists(problem), GetParam().problems > 0);
  if (GetParam().problems) {
    dbase::DbfTable p(problem.string(), OpenMode::SharedReadOnly);
    EXPECT_EQ(p.RecordCount(), GetParam().problems);
  }
}

// GoogleTest builds the test names from these, so each name in kDamages must be unique and consist
// of letters and digits.
std::string DamageName(const ::testing::TestParamInfo<Damage>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Damages, DbaseRepair, ::testing::ValuesIn(kDamages), DamageName);

TEST(DbaseRepair, TheFixtureWithAHeaderCountBeyondTheFile) {
  if (!HaveFixtures()) GTEST_SKIP() << "no fixtures at " << FixturesRoot();
  TempDir dir;
  const fs::path table = CopyDbf("dbf-ruby/dbase_8b_incorrect_record_count.dbf", dir.path());
  // The memo file is looked up by the stem of the table, so the memos of dbase_8b are copied under
  // the longer name. A copy also takes over the permissions of its source, hence the owner's write
  // permission is added for the repair.
  fs::copy_file(FixturesRoot() / "dbf-ruby/dbase_8b.dbt", dir / "dbase_8b_incorrect_record_count.dbt");
  fs::permissions(dir / "dbase_8b_incorrect_record_count.dbt", fs::perms::owner_write, fs::perm_options::add);
  CliRun r = RunCli(dir.path(), "verify --json " + Q(table));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Der Tabellenkopf nennt 15 Sätze, die Datei enthält nur 10."), std::string::npos) << r.out;
  r = RunCli(dir.path(), "repair " + Q(table));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("10 Datensätze übernommen, 0 nach PROBLEM.DBF"), std::string::npos) << r.out;
  const CliRun fresh = RunCli(dir.path(), "dump " + Q(CopyDbf("dbf-ruby/dbase_8b.dbf", dir.path())));
  // The sound fixture dbase_8b.dbf serves as the reference: after the repair both dumps must be
  // the same text, including the memos.
  EXPECT_EQ(RunCli(dir.path(), "dump " + Q(table)).out, fresh.out);
}

}  // namespace
}  // namespace kwt::test
