// kwt-cli's table commands where they meet what is already there: a table
// under the name a command would create (create, copy-structure, reorg's
// twin) is replaced only with --replace; merge refuses the main table as the
// second; pack and reindex work under any path the system takes; and every
// message is valid UTF-8.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/utf8_output.h"
#include "engine/dataset/ttable.h"
#include "engine/text/utf8.h"
#include "tests/cli/cli_run.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

namespace fs = std::filesystem;

// Whether `s` is valid UTF-8 throughout (strict: what DecodeUtf8 takes).
bool IsValidUtf8(const std::string& s) {
  for (size_t pos = 0; pos < s.size();) {
    char32_t cp;
    if (!DecodeUtf8(s, pos, cp)) return false;
  }
  return true;
}

TEST(ValidUtf8, KeepsCharactersAndEscapesEveryOtherByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Kunden.DB", "Kunden.DB"},
      {"B\xC3\xBC" "cher D\xC5\x99" "evo \xE2\x82\xAC \xF0\x9F\x98\x80", "B\xC3\xBC" "cher D\xC5\x99" "evo \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"K\xFCnden.DB", "K\\xFCnden.DB"},         // Latin-1
      {"\xC3", "\\xC3"},                         // cut short
      {"\xC0\xAF", "\\xC0\\xAF"},                // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
      {"a\xFF\xFE" "b", "a\\xFF\\xFEb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
    EXPECT_TRUE(IsValidUtf8(ValidUtf8(c.in)));
  }
}

// Text written in pieces, split anywhere (also inside a character), comes
// out as the whole text would.
TEST(ValidUtf8, TheOutputFilterTakesTextInPieces) {
  const std::string text = "Datei: /daten/D\xC5\x99" "evo/K\xFCnden \xE2\x82\xAC\xF0\x9F\x98\x80.DB\xE2\x82";
  for (size_t piece = 1; piece <= 4; ++piece) {
    SCOPED_TRACE(piece);
    std::ostringstream out;
    {
      cli::ValidUtf8Output filter(out);
      for (size_t i = 0; i < text.size(); i += piece) out << text.substr(i, piece) << std::flush;
    }
    EXPECT_EQ(out.str(), ValidUtf8(text));
  }
  // What comes after the filter goes straight to the stream again.
  std::ostringstream out;
  { cli::ValidUtf8Output filter(out); }
  out << "\xFC";
  EXPECT_EQ(out.str(), "\xFC");
}

// A file with a name that is no UTF-8 gives messages that are, on stderr and
// stdout, naming the file with its bytes escaped.
TEST(CliMessages, AreValidUtf8AlsoForFileNamesThatAreNot) {
  TempDir dir;
  const fs::path t = dir / "K\xFCnden.DB";
  Make(t, "Nr:+, Name:A10", "Nr,Name\r\n1,a\r\n");
  const std::string shown = "K\\xFCnden.DB";
  struct Case {
    std::string args;
    int exitCode;
    bool onStdout;  // the name appears on stdout, else on stderr
  };
  const Case cases[] = {
      {"info " + Q(t), 0, true},
      {"info " + Q(dir / "fehlt-\xFC.DB"), 1, false},
      {"merge " + Q(t) + " " + Q(t), 1, false},
      {"create " + Q(t) + " 'A:A5'", 1, false},
      {"verify " + Q(t), 0, true},
      {"b\xE4" "d", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliRun r = RunCli(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(IsValidUtf8(r.out)) << r.out;
    EXPECT_TRUE(IsValidUtf8(r.err)) << r.err;
    const std::string& where = c.onStdout ? r.out : r.err;
    EXPECT_TRUE(where.find(shown) != std::string::npos || where.find("\\xFC") != std::string::npos ||
                where.find("\\xE4") != std::string::npos)
        << where;
  }
  EXPECT_EQ(DumpOf(t), "Nr,Name\r\n1,a\r\n");
}

// create, copy-structure and reorg replace an existing table (with every
// file of its family) only with --replace; a write-protected one not even
// then. A refusal writes nothing.
TEST(CliReplace, AnExistingTableIsReplacedOnlyWithReplace) {
  struct Case {
    const char* name;
    std::string existing;  // the table in the way, in the folder
    std::string command;   // without --replace; {D} is the folder
  };
  const Case cases[] = {
      {"create", "Ziel.DB", "create {D}/Ziel.DB 'Neu:A5'"},
      {"create without extension", "Ziel.DB", "create {D}/Ziel 'Neu:A5'"},
      {"copy-structure", "Ziel.DB", "copy-structure {D}/Quelle.DB {D}/Ziel.DB"},
      {"reorg's twin", "New_Quelle.DB", "reorg {D}/Quelle.DB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string d = dir.path().string();
    Make(dir / "Quelle.DB", "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n");
    Make(dir / c.existing, "Alt:A10, Notiz:M10", "Alt,Notiz\r\nbleibt,hier\r\n");
    WriteFile(dir / (fs::path(c.existing).stem().string() + ".F1"), std::string("\x12\x05" "Formular\0", 11));
    std::string command = c.command;
    for (size_t at; (at = command.find("{D}")) != std::string::npos;) command.replace(at, 3, Q(d));
    const auto before = FilesIn(dir.path());

    CliRun r = RunCli(dir.path(), command);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("existiert bereits"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--replace"), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(dir.path()), before);

    // Protected against writing: refused with --replace as well.
    ::chmod((dir / c.existing).c_str(), 0444);
    r = RunCli(dir.path(), command + " --replace");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("schreibgeschützt"), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(dir.path()), before);
    ::chmod((dir / c.existing).c_str(), 0644);

    r = RunCli(dir.path(), command + " --replace");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / (fs::path(c.existing).stem().string() + ".F1")));
    if (std::string(c.name) == "reorg's twin") {
      EXPECT_FALSE(fs::exists(dir / c.existing));
      EXPECT_EQ(DumpOf(dir / "Quelle.DB"), "Nr,Name\r\n1,a\r\n");
    } else {
      EXPECT_EQ(DumpOf(dir / c.existing).substr(0, 3), std::string(c.name) == "copy-structure" ? "Nr," : "Neu");
    }
  }
}

TEST(CliMerge, TheMainTableIsNoSecondTable) {
  TempDir dir;
  const fs::path t = dir / "CUSTOMER.DB";
  Make(t, "CustNo:+, Name:A10", "CustNo,Name\r\n1,a\r\n2,b\r\n");
  fs::create_symlink(t, dir / "Verweis.DB");
  const auto before = FilesIn(dir.path());
  for (const std::string& second : {std::string("CUSTOMER.DB"), std::string("./CUSTOMER"),
                                    std::string("Verweis.DB"), t.string()}) {
    const CliRun r = RunCli(dir.path(), "merge CUSTOMER.DB " + Q(second), {}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << second;
    EXPECT_NE(r.err.find("Haupttabelle selbst"), std::string::npos) << r.err;
  }
  EXPECT_EQ(FilesIn(dir.path()), before);
}

// pack and reindex of kwt-cli share the window's command: any character of
// a path, and a path longer than the descriptor's 260 bytes, reach the table.
TEST(CliPack, WorksUnderEveryPathTheSystemTakes) {
  std::string deep = "Verzeichnis";
  while (deep.size() < 300) deep += "/noch-ein-Ordner-mit-langem-Namen";
  for (const std::string& folder : {std::string("D\xC5\x99" "evo \xE2\x82\xAC \xD0\x9A\xD0\xB8"),
                                    std::string("K\xFCnden"), deep}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    fs::create_directories(dir / folder);
    const fs::path t = dir / folder / "Kunden.DB";
    std::string csv = "Nr,Name\r\n";
    for (int i = 1; i <= 300; ++i) csv += std::to_string(i) + ",N" + std::to_string(i) + "\r\n";
    Make(t, "*Nr:I, Name:A30", csv);
    {
      TTable tt("T");
      tt.SetTableName(t.string());
      tt.Open();
      for (tt.First(); !tt.Eof();) {
        if (tt.Fields(0).AsInteger() % 2) tt.Delete();
        else tt.Next();
      }
      tt.Close();
    }
    const std::string kept = DumpOf(t);
    const auto size = fs::file_size(t);
    CliRun r = RunCli(dir.path(), "pack " + Q(t));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Tabelle gepackt"), std::string::npos) << r.err;
    EXPECT_LT(fs::file_size(t), size);
    EXPECT_EQ(DumpOf(t), kept);
    fs::remove(dir / folder / "Kunden.PX");
    r = RunCli(dir.path(), "reindex " + Q(t));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / folder / "Kunden.PX"));
    // Relative to the working directory as well.
    r = RunCli(dir.path(), "pack Kunden.DB", {}, dir / folder);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(DumpOf(t), kept);
  }
}

}  // namespace
}  // namespace kwt::test
