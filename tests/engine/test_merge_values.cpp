// The merge carries every value that its target field can hold, matches
// field names in every letter case, and stops on failures that are not a
// single value's conversion. Also the case fold behind the name matching.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/schema.h"
#include "commands/merge.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table_create.h"
#include "engine/text/case_fold.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::DumpOf;
using kwt::test::Make;
using kwt::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Records what a command shows.
struct RecordingProgress : ProgressSink {
  std::vector<std::string> texts;
  void SetText(const std::string& t) override { texts.push_back(t); }
  void SetPosition(int) override {}
  void ProcessMessages() override {}
};

// Like Make, for a table of the given code page (unkeyed, byte order).
void MakeInCodepage(const fs::path& p, int codepage, const std::string& schema, const std::string& csv) {
  NewTable nt = cli::ParseSchema(schema);
  nt.sortName = "ascii";
  nt.codepage = codepage;
  CreateTableFiles(p.string(), nt);
  std::istringstream in(csv);
  cli::Load(p.string(), in);
}

// The stored form of a formatted memo whose plain text is `ansi` (code page
// 1252 bytes): the text lies at offset 44, ended by a NUL.
std::string FormattedMemo(const std::string& ansi) { return std::string(44, '\0') + ansi + '\0'; }

void SetBlobOfFirstRecord(const fs::path& p, const std::string& field, const std::string& stored) {
  TTable t("T");
  t.SetTableName(p.string());
  t.Open();
  t.First();
  t.Edit();
  t.FieldByName(field).SetBlob(stored);
  t.Post();
  t.Close();
}

// Merges `second` into `main` and returns what the main table holds then.
std::string MergedDump(const fs::path& main, const fs::path& second, RecordingProgress& prog) {
  TTable t1("Table1"), t2("Table2");
  OpenMainTable(t1, main.string());
  MergeInto(t1, t2, second.string(), prog);
  return DumpOf(main);
}

}  // namespace

TEST(CaseFold, FoldsLettersOfTheCommonScripts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Größe", "GRÖßE", true},
      {"Größe", "GRÖSSE", false},  // ß stays ß
      {"GRÖẞE", "größe", true},    // capital sharp s
      {"ÀÉÎÕÜÝÞ", "àéîõüýþ", true},
      {"×", "÷", false},  // no letters
      {"µ", "μ", true},   // micro sign and Greek mu
      {"ŁÓDŹ ŒUVRE ĲSSEL", "łódź œuvre ĳssel", true},
      {"ŞİŞLİ", "şişli", true},  // dotted capital I
      {"ILIK", "ılık", false},   // dotless i is a letter of its own
      {"ǄUBRE ȘTEFAN", "ǆubre ștefan", true},
      {"ΟΔΟΣ Άλφα", "οδος άΛΦΑ", true},  // final sigma
      {"ФАМИЛИЯ Ёж Ґ", "фамилия ёЖ ґ", true},
      {"VIỆT", "việt", true},
      {"Name", "Nam", false},
      {"", "", true},
      // Bytes that are no UTF-8 compare as they are; letters around them fold.
      {"A\xFF", "a\xFF", true},
      {"\xC4", "\xE4", false},         // Latin-1 bytes of Ä and ä
      {"\xC3", "\xC3\xA4", false},     // a cut sequence
      {"\xC0\x81", "a", false},        // an overlong 'A'
      {"\xED\xA0\x80", "\xED\xA0\x80", true},  // a surrogate, byte for byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(EqualFolded(c.a, c.b), c.same);
    EXPECT_EQ(EqualFolded(c.b, c.a), c.same);
    EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.same);
  }
  EXPECT_EQ(FoldCase("GRÖẞE Œ Ω Ж \xFF"), "größe œ ω ж \xFF");
  EXPECT_EQ(FoldCase(U'ſ'), U's');
  EXPECT_EQ(FoldCase(U'ϴ'), U'θ');
  EXPECT_EQ(FoldCase(U'中'), U'中');
}

// Values between fields of one type, or of types whose values pass
// unchanged, arrive as they are; other pairs go through text as before.
TEST(MergeValues, ArriveUnchangedOrAsTheirText) {
  struct Case {
    const char* name;
    const char* secondType;
    const char* mainType;
    const char* value;     // as the dump writes it
    const char* expected;  // in the main table's dump
  };
  const Case cases[] = {
      {"date before year 1", "D", "D", "-0044-03-15", "-0044-03-15"},
      {"date of year 1", "D", "D", "0001-01-01", "0001-01-01"},
      {"time with milliseconds", "T", "T", "23:59:59.999", "23:59:59.999"},
      {"time stamp with milliseconds", "@", "@", "2021-03-04T05:06:07.890", "2021-03-04T05:06:07.890"},
      {"time stamp before year 1", "@", "@", "-0001-12-31T10:00:00", "-0001-12-31T10:00:00"},
      {"number in all its digits", "N", "N", "0.30000000000000004", "0.30000000000000004"},
      {"number into currency", "N", "$", "1234.5678901234567", "1234.5678901234567"},
      {"short into long", "S", "I", "-32767", "-32767"},
      {"long into short, out of range", "I", "S", "40000", ""},
      {"BCD", "#4", "#4", "-12.3456", "-12.3456"},
      {"logical", "L", "L", "false", "false"},
      {"memo", "M10", "M5", "ein langer Text über den Leader hinaus", "ein langer Text über den Leader hinaus"},
      {"Alpha cut to the target", "A20", "A5", "abcdefgh", "abcde"},
      {"Alpha of the same width", "A5", "A8", "Größe", "Größe"},
      {"Bytes cut to the target", "Y6", "Y4", "AQIDBAUG", "AQIDBA=="},
      {"memo into Alpha, cut", "M10", "A5", "Straße 12", "Straß"},
      {"text into a number", "A10", "N", "\"12,5\"", "12.5"},
      {"text that is no number", "A10", "N", "kein Wert", ""},
      {"time stamp into a date", "@", "D", "2021-03-04T05:06:07", ""},
      {"binary BLOB into memo", "B10", "M10", "/w==", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Make(dir / "S.DB", std::string("Wert:") + c.secondType + ", Nr:I", std::string("Wert,Nr\r\n") + c.value + ",1\r\n");
    Make(dir / "M.DB", std::string("Nr:I, WERT:") + c.mainType, "Nr,WERT\r\n");
    RecordingProgress prog;
    EXPECT_EQ(MergedDump(dir / "M.DB", dir / "S.DB", prog), std::string("Nr,WERT\r\n1,") + c.expected + "\r\n");
    EXPECT_EQ(prog.texts.back(), "fertig ->1 Datensätze enthalten");
  }
}

TEST(MergeValues, FormattedMemoGivesItsAnsiText) {
  // The text of a formatted memo is ANSI whatever the table's code page;
  // it arrives as text in memo and Alpha fields of a code-page-850 table.
  TempDir dir;
  MakeInCodepage(dir / "S.DB", 850, "Nr:I, Notiz:F10, Titel:F10", "Nr,Notiz,Titel\r\n1,,\r\n");
  SetBlobOfFirstRecord(dir / "S.DB", "Notiz", FormattedMemo("Gr\xf6\xdf" "e und \x80"));
  SetBlobOfFirstRecord(dir / "S.DB", "Titel", FormattedMemo("Gr\xf6\xdf" "e"));
  {
    TTable s("S");
    s.SetTableName((dir / "S.DB").string());
    s.Open();
    EXPECT_EQ(FormattedMemoText(s.FieldByName("Notiz").AsBlob()), "Größe und €");
  }
  MakeInCodepage(dir / "M.DB", 850, "Nr:I, Notiz:M10, Titel:A4", "Nr,Notiz,Titel\r\n");
  RecordingProgress prog;
  try {
    MergedDump(dir / "M.DB", dir / "S.DB", prog);
    ADD_FAILURE() << "€ is no character of code page 850";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCharNotInCodepage) << e.what();
  }
  SetBlobOfFirstRecord(dir / "S.DB", "Notiz", FormattedMemo("Gr\xf6\xdf" "e"));
  MakeInCodepage(dir / "M.DB", 850, "Nr:I, Notiz:M10, Titel:A4", "Nr,Notiz,Titel\r\n");
  EXPECT_EQ(MergedDump(dir / "M.DB", dir / "S.DB", prog), "Nr,Notiz,Titel\r\n1,Größe,Größ\r\n");
}

TEST(MergeValues, NamesMatchInEveryLetterCase) {
  TempDir dir;
  Make(dir / "S.DB", "GRÖßE:A10, ÄNDERUNG:D, ŒUVRE:A5", "GRÖßE,ÄNDERUNG,ŒUVRE\r\nXL,2024-02-29,o\r\n");
  Make(dir / "M.DB", "Nr:+, œuvre:A5, Änderung:D, größe:A10", "Nr,œuvre,Änderung,größe\r\n");
  RecordingProgress prog;
  EXPECT_EQ(MergedDump(dir / "M.DB", dir / "S.DB", prog), "Nr,œuvre,Änderung,größe\r\n1,o,2024-02-29,XL\r\n");

  // Cyrillic names in a code-page-866 table.
  MakeInCodepage(dir / "S866.DB", 866, "ФАМИЛИЯ:A10", "ФАМИЛИЯ\r\nИванов\r\n");
  MakeInCodepage(dir / "M866.DB", 866, "Фамилия:A10", "Фамилия\r\n");
  EXPECT_EQ(MergedDump(dir / "M866.DB", dir / "S866.DB", prog), "Фамилия\r\nИванов\r\n");
}

// Failures that are not a single value's conversion stop the merge with the
// engine's message and, when it stops part-way, the number of records
// appended before; those stay.
TEST(MergeValues, StopsOnLostContentAndSaysHowFarItGot) {
  struct Case {
    const char* name;
    void (*damage)(const TempDir& dir);
    uint16_t code;
    const char* stopped;  // null: not looked at
    std::string kept;     // the main table's dump afterwards
  };
  // Record 1 has its memo in the .MB; record 2 has one that its leader holds.
  const std::string longText(300, 'x');
  const std::string header = "Nr,Notiz,Name\r\n", first = "1," + longText + ",a\r\n";
  const Case cases[] = {
      {".MB missing", [](const TempDir& d) { fs::remove(d / "S.MB"); }, dbierr::kCorruptBlob, nullptr, header},
      {".MB cut short", [](const TempDir& d) { fs::resize_file(d / "S.MB", 4096 + 100); }, dbierr::kCorruptBlob,
       nullptr, header},
      {"character the main table cannot hold",
       [](const TempDir& d) {
         TTable t("T");
         t.SetTableName((d / "S.DB").string());
         t.Open();
         t.First();
         t.Next();
         t.Edit();
         t.FieldByName("Name").SetAsString("Größe");
         t.Post();
       },
       dbierr::kCharNotInCodepage, "Zusammenführung abgebrochen nach 1 angefügten Datensatz.", header + first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Make(dir / "S.DB", "Nr:I, Notiz:M10, Name:A10", header + first + "2,kurz,b\r\n");
    ASSERT_GT(fs::file_size(dir / "S.MB"), 4096u + 100);
    c.damage(dir);
    MakeInCodepage(dir / "M.DB", 866, "Nr:I, Notiz:M10, Name:A10", header);
    TTable t1("Table1"), t2("Table2");
    RecordingProgress prog;
    OpenMainTable(t1, (dir / "M.DB").string());
    try {
      MergeInto(t1, t2, (dir / "S.DB").string(), prog);
      ADD_FAILURE() << "the merge went through";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), c.code) << e.what();
      const std::string msg = e.what();
      EXPECT_EQ(msg.rfind(EngineMessage(c.code), 0), 0u) << msg;  // the engine's text first
      if (c.stopped) {
        EXPECT_NE(msg.find(c.stopped), std::string::npos) << msg;
      }
    }
    for (const std::string& text : prog.texts) EXPECT_EQ(text.find("fertig"), std::string::npos) << text;
    t1.Close();
    t2.Close();
    EXPECT_EQ(DumpOf(dir / "M.DB"), c.kept);
  }
}
