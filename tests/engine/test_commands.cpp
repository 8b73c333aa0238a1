// The maintenance commands over tables and a progress sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "cli/cli_commands.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/reorg_twin.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::TempDir;
using kwt::test::DumpOf;
using kwt::test::Make;
namespace fs = std::filesystem;

namespace {

// Records what a command shows.
struct RecordingProgress : ProgressSink {
  std::vector<std::string> texts;
  std::vector<int> positions;
  int pumps = 0;
  void SetText(const std::string& t) override { texts.push_back(t); }
  void SetPosition(int p) override { positions.push_back(p); }
  void ProcessMessages() override { ++pumps; }
};

// Auto-increment numbers of the first column, from a dump.
std::vector<std::string> FirstColumn(const std::string& dump) {
  std::vector<std::string> v;
  std::istringstream in(dump);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) v.push_back(line.substr(0, line.find(',')));
  return v;
}

int32_t HeaderAutoInc(const fs::path& p) {
  const std::string b = kwt::test::ReadFile(p);
  return int32_t(getLE32(reinterpret_cast<const uint8_t*>(b.data()) + 73));
}

// An unkeyed table "Nr:+, Name:A10" whose auto-increment numbers are
// `numbers` in record order (0: blank), with the header's counter at
// `counter`.
void MakeNumbered(const fs::path& p, const std::vector<int>& numbers, int32_t counter) {
  Make(p, "Nr:+, Name:A10", "Nr,Name\r\n");
  TTable t("T");
  t.SetTableName(p.string());
  t.KeepAutoIncValuesFrom(0);
  t.Open();
  for (int n : numbers) {
    t.Append();
    if (n) t.Fields(0).SetAsInteger(n);
    t.FieldByName("Name").SetAsString("N" + std::to_string(n));
    t.Post();
  }
  t.Handle()->RaiseAutoInc(counter);
  t.Close();
}

}  // namespace

TEST(Reorg, TwinPathIsBesideTheTable) {
  EXPECT_EQ(TwinPath("/daten/Kunden.DB"), "/daten/New_Kunden.DB");
  EXPECT_EQ(TwinPath("Kunden.DB"), "New_Kunden.DB");
}

TEST(Reorg, KeepsEveryAutoIncrementNumberAsItIs) {
  struct Case {
    const char* name;
    std::vector<int> numbers;  // in record order; 0: blank
    int32_t counter;           // the header's counter before
    int32_t counterAfter;
  };
  const Case cases[] = {
      {"gaps", {1, 2, 5, 6}, 6, 6},
      {"starts at 7", {7, 8}, 8, 8},
      {"single", {3}, 3, 3},
      // One record out of order changes no other record's number.
      {"out of order", {5, 3, 6}, 6, 6},
      {"descending", {9, 4, 2}, 9, 9},
      // The counter never goes down (numbers of deleted records stay used),
      // and never stays below a number in the table.
      {"counter above", {5, 3}, 12, 12},
      {"counter below", {5, 30, 3}, 7, 30},
      {"blank kept blank", {5, 0, 3}, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = dir / "Kunden.DB";
    MakeNumbered(p, c.numbers, c.counter);
    const std::string before = DumpOf(p);
    std::vector<std::string> expected;
    for (int n : c.numbers) expected.push_back(n ? std::to_string(n) : "");
    ASSERT_EQ(FirstColumn(before), expected);
    ASSERT_EQ(HeaderAutoInc(p), c.counter);
    TTable t1("Table1"), t2("Table2");
    RecordingProgress prog;
    EXPECT_TRUE(FullReorg(t1, t2, p.string(), prog));
    EXPECT_EQ(DumpOf(p), before);
    EXPECT_FALSE(fs::exists(dir / "New_Kunden.DB"));
    EXPECT_EQ(prog.texts.back(), "fertig");
    EXPECT_EQ(prog.positions.back(), 0);
    EXPECT_EQ(HeaderAutoInc(p), c.counterAfter);
    // The next record is numbered after the counter.
    TTable t("T");
    t.SetTableName(p.string());
    t.Open();
    t.Append();
    t.FieldByName("Name").SetAsString("neu");
    t.Post();
    t.Close();
    EXPECT_EQ(FirstColumn(DumpOf(p)).back(), std::to_string(c.counterAfter + 1));
  }
}

TEST(Reorg, AutoIncrementNotFirstKeepsItsNumbers) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "Name:A10, Nr:+", "Name,Nr\r\na,4\r\nb,9\r\n");
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  FullReorg(t1, t2, p.string(), np);
  EXPECT_EQ(DumpOf(p), "Name,Nr\r\na,4\r\nb,9\r\n");
  // The next new record is numbered after the highest number.
  EXPECT_EQ(HeaderAutoInc(p), 9);
}

TEST(Reorg, ShowsProgressPerRecord) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  std::string csv = "Name\r\n";
  for (int i = 0; i < 480; ++i) csv += "n" + std::to_string(i) + "\r\n";
  Make(p, "Name:A10", csv);
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  FullReorg(t1, t2, p.string(), prog);
  ASSERT_GE(prog.texts.size(), 483u);
  EXPECT_EQ(prog.texts[0], "1 von 480");
  EXPECT_EQ(prog.texts[11], "12 von 480");
  EXPECT_EQ(prog.positions[11], 2);
  EXPECT_EQ(prog.texts[480], "Originaltabelle löschen");
  EXPECT_EQ(prog.texts[481], "neue Tabelle umbenennen");
  EXPECT_EQ(prog.texts[482], "fertig");
  EXPECT_GE(prog.pumps, 482);
}

// A table large enough for the check before the copy to take a while shows
// it, and keeps the window's messages flowing meanwhile.
TEST(Reorg, ShowsTheCheckOfALargeTable) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  std::string csv = "Name\r\n";
  for (int i = 0; i < 9000; ++i) csv += "n" + std::to_string(i) + "\r\n";
  Make(p, "*Name:A10", csv);
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  FullReorg(t1, t2, p.string(), prog);
  ASSERT_GE(prog.texts.size(), 3u);
  EXPECT_EQ(prog.texts[0], "Tabelle wird geprüft");
  EXPECT_EQ(prog.texts[1], "Tabelle wird geprüft");
  EXPECT_EQ(prog.positions[1], 8192 * 100 / 9000);
  EXPECT_EQ(prog.texts[2], "1 von 9000");
}

TEST(Reorg, EmptyTableGivesEmptyTwinWithSameStructure) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  cli::Create(p.string(), "*Nr:I, Name:A10, Notiz:M20");
  std::ostringstream before;
  cli::Info(p.string(), before);
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  FullReorg(t1, t2, p.string(), prog);
  EXPECT_EQ(prog.texts, (std::vector<std::string>{"Originaltabelle löschen", "neue Tabelle umbenennen", "fertig"}));
  std::ostringstream after;
  cli::Info(p.string(), after);
  EXPECT_EQ(after.str(), before.str());
}

// A table of the user's under the twin's name stays unless the user says
// otherwise: without a question, or with the answer no, nothing is written.
TEST(Reorg, AUsersTableUnderTheTwinsNameIsReplacedOnlyWhenTheUserSaysSo) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: no question given
  };
  for (const Case c : {Case{"no question", std::nullopt}, Case{"no", false}, Case{"yes", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = dir / "T.DB";
    Make(p, "Name:A10", "Name\r\nx\r\n");
    Make(dir / "New_T.DB", "Other:I, More:M10", "Other,More\r\n1,zz\r\n");
    const auto before = kwt::test::FilesIn(dir.path());
    std::vector<std::string> asked;
    ReplaceTableQuestion question;
    if (c.answer)
      question = [&](const std::string& table) {
        asked.push_back(table);
        return *c.answer;
      };
    TTable t1("Table1"), t2("Table2");
    NullProgress np;
    const bool ran = FullReorg(t1, t2, p.string(), np, question);
    EXPECT_EQ(ran, c.answer.value_or(false));
    EXPECT_EQ(asked, c.answer ? std::vector<std::string>{(dir / "New_T.DB").string()} : std::vector<std::string>{});
    EXPECT_FALSE(t1.Active());
    EXPECT_FALSE(t2.Active());
    if (!ran) {
      EXPECT_EQ(kwt::test::FilesIn(dir.path()), before);
      continue;
    }
    EXPECT_EQ(DumpOf(p), "Name\r\nx\r\n");
    EXPECT_EQ(kwt::test::NamesIn(dir.path()), std::vector<std::string>{"T.DB"});
  }
}

// What a reorganisation that stopped left under the twin's name is its own:
// the next run replaces it without a question. Once the user has put a
// table of their own there instead, it is the user's again.
TEST(Reorg, ItsOwnLeftoverTwinIsReplacedWithoutAQuestion) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n3,\r\n");
  // Name becomes required after the third record was stored without one:
  // the copy stops there and leaves its twin.
  {
    Table t(p.string(), OpenMode::Shared);
    const Bytes val = BuildRequiredValFile(t.Header(), {false, true});
    t.Close();
    kwt::test::WriteFile(dir / "T.VAL", std::string(val.begin(), val.end()));
  }
  const auto never = [](const std::string& table) -> bool {
    ADD_FAILURE() << "asked about " << table;
    return false;
  };
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  EXPECT_THROW(FullReorg(t1, t2, p.string(), np, never), EDBEngineError);
  ASSERT_TRUE(fs::exists(dir / "New_T.DB"));
  ASSERT_TRUE(fs::exists(dir / ("T.DB" + std::string(kTwinRecordSuffix))));
  // The user drops the check and runs it again.
  fs::remove(dir / "T.VAL");
  EXPECT_TRUE(FullReorg(t1, t2, p.string(), np, never));
  EXPECT_EQ(DumpOf(p), "Nr,Name\r\n1,a\r\n2,b\r\n3,\r\n");
  EXPECT_EQ(kwt::test::NamesIn(dir.path()), (std::vector<std::string>{"T.DB", "T.PX"}));

  // Stopped again; then the user moves a table of their own over the twin.
  {
    Table t(p.string(), OpenMode::Shared);
    const Bytes val = BuildRequiredValFile(t.Header(), {false, true});
    t.Close();
    kwt::test::WriteFile(dir / "T.VAL", std::string(val.begin(), val.end()));
  }
  EXPECT_THROW(FullReorg(t1, t2, p.string(), np, never), EDBEngineError);
  fs::remove(dir / "T.VAL");
  TempDir elsewhere;
  Make(elsewhere / "New_T.DB", "Eigen:A10", "Eigen\r\nmeins\r\n");
  for (const std::string& n : kwt::test::NamesIn(dir.path()))
    if (n.rfind("New_T.", 0) == 0) fs::remove(dir / n);
  fs::rename(elsewhere / "New_T.DB", dir / "New_T.DB");
  std::vector<std::string> asked;
  EXPECT_FALSE(FullReorg(t1, t2, p.string(), np, [&](const std::string& table) {
    asked.push_back(table);
    return false;
  }));
  EXPECT_EQ(asked, std::vector<std::string>{(dir / "New_T.DB").string()});
  EXPECT_EQ(DumpOf(dir / "New_T.DB"), "Eigen\r\nmeins\r\n");
}

TEST(Reorg, FailedPostLeavesSourceUntouchedAndPartialTwin) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n3,\r\n");
  // Name becomes required after the third record was stored without one.
  {
    Table t(p.string(), OpenMode::Shared);
    const Bytes val = BuildRequiredValFile(t.Header(), {false, true});
    t.Close();
    std::ofstream(dir / "T.VAL", std::ios::binary) << std::string(val.begin(), val.end());
  }
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(dir.path())) before[e.path().filename().string()] = kwt::test::ReadFile(e.path());
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  try {
    FullReorg(t1, t2, p.string(), prog);
    FAIL() << "stored a record without its required value";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Name"), std::string::npos) << e.what();
  }
  ASSERT_FALSE(prog.texts.empty());
  EXPECT_EQ(prog.texts.back(), "3 von 3");
  // Neither table stays held, and the table is as it was.
  EXPECT_FALSE(t1.Active());
  EXPECT_FALSE(t2.Active());
  EXPECT_FALSE(t1.Exclusive());
  for (const auto& [name, bytes] : before) EXPECT_EQ(kwt::test::ReadFile(dir / name), bytes) << name;
  EXPECT_EQ(DumpOf(dir / "New_T.DB"), "Nr,Name\r\n1,a\r\n2,b\r\n");
}

TEST(Reorg, LockedTableIsRefusedAndNothingChanges) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "Name:A10", "Name\r\nx\r\n");
  TTable holder("Holder");
  holder.SetTableName(p.string());
  holder.SetExclusive(true);
  holder.Open();
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  try {
    FullReorg(t1, t2, p.string(), np);
    FAIL() << "opened a locked table";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kLocked);
  }
  EXPECT_FALSE(fs::exists(dir / "New_T.DB"));
}

TEST(Reorg, FormattedMemoBecomesMemoWithItsText) {
  const fs::path rel = "paradoxdriver/fields/fmemo.db";
  if (!fs::exists(kwt::test::FixturesRoot() / rel)) GTEST_SKIP();
  TempDir dir;
  const fs::path p = kwt::test::CopyTable(rel, dir.path());
  std::vector<std::string> texts;
  {
    TTable t("T");
    t.SetTableName(p.string());
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      for (int i = 0; i < t.FieldCount(); ++i)
        if (t.Fields(i).DataType() == ftFmtMemo)
          texts.push_back(t.Fields(i).IsNull() ? "" : FormattedMemoText(t.Fields(i).AsBlob()));
    t.Close();
  }
  ASSERT_FALSE(texts.empty());
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  FullReorg(t1, t2, p.string(), np);
  TTable t("T");
  t.SetTableName(p.string());
  t.Open();
  size_t k = 0;
  for (t.First(); !t.Eof(); t.Next())
    for (int i = 0; i < t.FieldCount(); ++i)
      if (t.Fields(i).DataType() == ftMemo) {
        ASSERT_LT(k, texts.size());
        EXPECT_EQ(t.Fields(i).AsString(), texts[k++]);
      }
  EXPECT_EQ(k, texts.size());
}

TEST(Reorg, KeepsTheCodePageOfTheSource) {
  // Cyrillic (cp866) and Turkish (cp857) text survives, and the twin keeps
  // the language driver of the source.
  for (const char* rel : {"rparadox/of_cp866.db", "paradox-pm/BIOLIFE.DB"}) {
    if (!fs::exists(kwt::test::FixturesRoot() / rel)) continue;
    SCOPED_TRACE(rel);
    TempDir dir;
    const fs::path p = kwt::test::CopyTable(rel, dir.path());
    const std::string before = DumpOf(p);
    std::ostringstream infoBefore;
    cli::Info(p.string(), infoBefore);
    TTable t1("Table1"), t2("Table2");
    NullProgress np;
    try {
      FullReorg(t1, t2, p.string(), np);
    } catch (const EDBEngineError& e) {
      // Keyed tables under an international sort order wait for its collation.
      EXPECT_EQ(e.Code(), dbierr::kUnknownSortOrder) << e.what();
      continue;
    }
    EXPECT_EQ(DumpOf(p), before);
    std::ostringstream infoAfter;
    cli::Info(p.string(), infoAfter);
    const auto line = [](const std::string& s, const std::string& key) {
      const size_t a = s.find(key);
      return s.substr(a, s.find('\n', a) - a);
    };
    EXPECT_EQ(line(infoAfter.str(), "Codepage"), line(infoBefore.str(), "Codepage"));
    EXPECT_EQ(line(infoAfter.str(), "Sortierfolge"), line(infoBefore.str(), "Sortierfolge"));
  }
}

TEST(StructureCopy, CopiesStructureNotRecordsAndKeepsFormattedMemos) {
  TempDir dir;
  const fs::path src = dir / "A.DB";
  Make(src, "*Nr:I, Name:A10, F:F20, G:G", "Nr,Name,F,G\r\n1,x,,\r\n");
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  CopyStructure(t1, t2, src.string(), (dir / "B.DB").string(), prog);
  EXPECT_EQ(DumpOf(dir / "B.DB"), "Nr,Name,F,G\r\n");
  std::ostringstream a, b;
  cli::Info(src.string(), a);
  cli::Info((dir / "B.DB").string(), b);
  // Same structure: everything from the level on, except the record count.
  const auto structure = [](std::string s) {
    s = s.substr(s.find("Stufe"));
    const size_t r = s.find("Datensätze");
    return s.erase(r, s.find('\n', r) - r);
  };
  EXPECT_EQ(structure(b.str()), structure(a.str()));
  EXPECT_EQ(prog.texts.back(), "fertig");
  EXPECT_FALSE(t1.Active());
  EXPECT_FALSE(t2.Active());
}

TEST(StructureCopy, SamePathTextDoesNothing) {
  TempDir dir;
  const fs::path src = dir / "A.DB";
  Make(src, "Name:A10", "Name\r\nx\r\n");
  const std::string before = kwt::test::ReadFile(src);
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  CopyStructure(t1, t2, src.string(), src.string(), prog);
  EXPECT_EQ(kwt::test::ReadFile(src), before);
  EXPECT_TRUE(prog.texts.empty());
}

TEST(Merge, MatchesFieldsByNameAndConvertsThroughText) {
  TempDir dir;
  const fs::path main = dir / "Main.DB", second = dir / "Second.DB";
  Make(main, "Nr:+, NAME:A5, Betrag:N, Datum:D, Nur:A3", "Nr,NAME,Betrag,Datum,Nur\r\n1,alt,1,2020-01-01,x\r\n");
  Make(second, "Nr:I, name:A20, betrag:A10, Datum:@, Extra:A5",
       "Nr,name,betrag,Datum,Extra\r\n77,abcdefgh,\"12,5\",2021-03-04T05:06:07.890,e\r\n"
       "78,zz,kein Wert,,f\r\n");
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  OpenMainTable(t1, main.string());
  MergeInto(t1, t2, second.string(), prog);
  // The auto-increment field is numbered by the engine; "abcdefgh" is cut to
  // 5; "kein Wert" does not convert and leaves Betrag empty, and neither does
  // a time stamp's text ("04.03.2021 05:06:07") make a date.
  EXPECT_EQ(DumpOf(main),
            "Nr,NAME,Betrag,Datum,Nur\r\n1,alt,1,2020-01-01,x\r\n2,abcde,12.5,,\r\n3,zz,,,\r\n");
  EXPECT_EQ(prog.texts.front(), "1 von 2");
  EXPECT_EQ(prog.texts.back(), "fertig ->3 Datensätze enthalten");
  EXPECT_FALSE(t1.Active());
  EXPECT_TRUE(t2.Active());
}

TEST(Merge, EmptySecondTableChangesNothing) {
  TempDir dir;
  Make(dir / "M.DB", "A:A5", "A\r\nx\r\ny\r\n");
  cli::Create((dir / "S.DB").string(), "A:A5");
  TTable t1("Table1"), t2("Table2");
  RecordingProgress prog;
  OpenMainTable(t1, (dir / "M.DB").string());
  MergeInto(t1, t2, (dir / "S.DB").string(), prog);
  EXPECT_EQ(prog.texts, (std::vector<std::string>{"fertig ->2 Datensätze enthalten"}));
}

TEST(Merge, BinaryContentsTravelAsTheirBytes) {
  TempDir dir;
  std::string picture = "BM";
  for (int i = 0; i < 5000; ++i) picture += char(i * 7 + 3);  // every byte value, NULs included
  std::string stored = std::string("\x01\x00\x00\x01", 4) + "1234" + picture;
  const uint32_t len = uint32_t(picture.size());
  std::memcpy(stored.data() + 4, &len, 4);
  cli::Create((dir / "M.DB").string(), "Bild:G, Bin:B10");
  cli::Create((dir / "S.DB").string(), "Bild:G, Bin:B10");
  {
    TTable s("S");
    s.SetTableName((dir / "S.DB").string());
    s.Open();
    s.Append();
    s.FieldByName("Bild").SetBlob(stored);
    s.FieldByName("Bin").SetBlob(std::string("\x00\xff\x80\x81", 4));
    s.Post();
    s.Close();
  }
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  OpenMainTable(t1, (dir / "M.DB").string());
  MergeInto(t1, t2, (dir / "S.DB").string(), np);
  TTable m("M");
  m.SetTableName((dir / "M.DB").string());
  m.Open();
  EXPECT_EQ(m.FieldByName("Bild").AsBlob(), stored);
  EXPECT_EQ(m.FieldByName("Bin").AsBlob(), std::string("\x00\xff\x80\x81", 4));
}

TEST(Merge, FailingPostStopsWithRecordsSoFar) {
  TempDir dir;
  Make(dir / "M.DB", "*K:I, A:A5", "K,A\r\n2,old\r\n");
  Make(dir / "S.DB", "K:I, A:A5", "K,A\r\n1,a\r\n2,b\r\n3,c\r\n");
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  OpenMainTable(t1, (dir / "M.DB").string());
  EXPECT_THROW(MergeInto(t1, t2, (dir / "S.DB").string(), np), EDBEngineError);
  EXPECT_TRUE(t1.Active());
  EXPECT_EQ(t1.State(), TDataSetState::dsInsert);
  t1.Close();  // drops the unstored record
  EXPECT_EQ(DumpOf(dir / "M.DB"), "K,A\r\n1,a\r\n2,old\r\n");
}

TEST(TableOps, RenameTakesTheAnswerAsTypedInTheSameFolder) {
  TempDir dir;
  Make(dir / "Kunden.DB", "*Nr:I, Notiz:M10", "Nr,Notiz\r\n1,x\r\n");
  TTable t1("Table1");
  ProbeTable(t1, (dir / "Kunden.DB").string());
  RenameTableTo(t1, (dir / "Kunden.DB").string(), "  \t ");
  EXPECT_TRUE(fs::exists(dir / "Kunden.DB"));
  RenameTableTo(t1, (dir / "Kunden.DB").string(), "Neu.DB");
  EXPECT_FALSE(fs::exists(dir / "Kunden.DB"));
  EXPECT_TRUE(fs::exists(dir / "Neu.DB"));
  EXPECT_TRUE(fs::exists(dir / "Neu.PX"));
  EXPECT_TRUE(fs::exists(dir / "Neu.MB"));
  EXPECT_EQ(t1.TableName(), (dir / "Neu.DB").string());
  EXPECT_EQ(DumpOf(dir / "Neu.DB"), "Nr,Notiz\r\n1,x\r\n");
}

TEST(TableOps, EmptyAndDelete) {
  TempDir dir;
  std::string csv = "A\r\n";
  for (int i = 0; i < 300; ++i) csv += std::to_string(i) + "\r\n";
  Make(dir / "T.DB", "A:A5, M:M10", csv);
  std::ofstream(dir / "T.txt") << "not part of the table";
  TTable t1("Table1");
  EmptyTableRecords(t1, (dir / "T.DB").string());
  EXPECT_EQ(DumpOf(dir / "T.DB"), "A,M\r\n");
  EXPECT_FALSE(t1.Active());
  EmptyTableRecords(t1, (dir / "T.DB").string());  // already empty
  DeleteTableAt(t1, (dir / "T.DB").string());
  EXPECT_FALSE(fs::exists(dir / "T.DB"));
  EXPECT_FALSE(fs::exists(dir / "T.MB"));
  EXPECT_TRUE(fs::exists(dir / "T.txt"));
  EXPECT_THROW(DeleteTableAt(t1, (dir / "T.DB").string()), EDBEngineError);
}

// A table's forms, reports and settings (binary files of Paradox for DOS)
// are members of its family: a rename takes them to the new name, a delete
// removes them, a rewrite leaves them. Text files that merely share the stem
// and such an extension (an R script) are not the table's.
TEST(TableOps, FormsReportsAndSettingsGoWithTheTable) {
  TempDir dir;
  Make(dir / "KRENTAL.DB", "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n");
  const std::string form = std::string("\x63\x05Rental Line Items\0\0\0", 21);
  const std::map<std::string, std::string> documents = {
      {"KRENTAL.F", form},        {"KRENTAL.F10", form + "10"},
      {"KRENTAL.r", "\x63\x03Rentals by Customer" + std::string(3, '\0')},
      {"KRENTAL.R14", "\x63\x03Report\x01"},
      {"KRENTAL.SET", std::string("\x63\x01\x46\x00", 4)},
  };
  for (const auto& [name, bytes] : documents) kwt::test::WriteFile(dir / name, bytes);
  const std::map<std::string, std::string> foreign = {
      {"KRENTAL.R9", "x <- read.csv('krental.csv')\n"},  // an R script
      {"KRENTAL.F100", std::string("\x63\x05", 2)},       // no form's number
      {"KRENTAL.FX", std::string("\x63\x05", 2)},
  };
  for (const auto& [name, bytes] : foreign) kwt::test::WriteFile(dir / name, bytes);

  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  EXPECT_TRUE(FullReorg(t1, t2, (dir / "KRENTAL.DB").string(), np));
  for (const auto& [name, bytes] : documents) EXPECT_EQ(kwt::test::ReadFile(dir / name), bytes) << name;

  ProbeTable(t1, (dir / "KRENTAL.DB").string());
  RenameTableTo(t1, (dir / "KRENTAL.DB").string(), "Miete.DB");
  std::vector<std::string> expected = {"Miete.DB", "Miete.PX"};
  for (const auto& [name, bytes] : documents) {
    const std::string renamed = "Miete" + name.substr(name.find('.'));
    EXPECT_EQ(kwt::test::ReadFile(dir / renamed), bytes) << renamed;
    expected.push_back(renamed);
  }
  for (const auto& [name, bytes] : foreign) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kwt::test::NamesIn(dir.path()), expected);

  DeleteTableAt(t1, (dir / "Miete.DB").string());
  std::vector<std::string> left;
  for (const auto& [name, bytes] : foreign) left.push_back(name);
  EXPECT_EQ(kwt::test::NamesIn(dir.path()), left);
}

// Merging a table into itself would append each of its records once more:
// the main table as the second table is refused, under any name that
// reaches its file, before anything is appended.
TEST(Merge, TheMainTableItselfIsNoSecondTable) {
  TempDir dir;
  const fs::path main = dir / "Kunden.DB";
  Make(main, "Nr:+, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n");
  fs::create_symlink(main, dir / "Verweis.DB");
  fs::create_hard_link(main, dir / "Zweitname.DB");
  const auto before = kwt::test::FilesIn(dir.path());
  const std::string cwd = fs::current_path().string();
  fs::current_path(dir.path());
  const std::vector<std::string> names = {
      main.string(), "Kunden.DB", "Kunden", "../" + dir.path().filename().string() + "/Kunden.DB",
      (dir / "Verweis.DB").string(), (dir / "Zweitname.DB").string()};
  for (const std::string& second : names) {
    SCOPED_TRACE(second);
    TTable t1("Table1"), t2("Table2");
    NullProgress np;
    OpenMainTable(t1, main.string());
    try {
      MergeInto(t1, t2, second, np);
      ADD_FAILURE() << "merged the table into itself";
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find("Haupttabelle selbst"), std::string::npos) << e.what();
    }
    t1.Close();
    EXPECT_FALSE(t2.Active());
  }
  fs::current_path(cwd);
  EXPECT_EQ(kwt::test::FilesIn(dir.path()), before);
  // Another table of the same name in another folder is merged.
  fs::create_directories(dir / "sub");
  Make(dir / "sub" / "Kunden.DB", "Name:A10", "Name\r\nc\r\n");
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  OpenMainTable(t1, main.string());
  MergeInto(t1, t2, (dir / "sub" / "Kunden.DB").string(), np);
  EXPECT_EQ(DumpOf(main), "Nr,Name\r\n1,a\r\n2,b\r\n3,c\r\n");
}
