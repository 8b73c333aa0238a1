// kwt-cli's command line: help on stdout with exit 0, the version, wrong
// calls told in German with exit 2, names that begin with '-' after "--",
// and the small messages of info, dump, empty and copy-structure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "cli/help_text.h"
#include "tests/cli/cli_run.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Q;
using test::RunCli;
using test::TempDir;

// The three spellings must print exactly the string OverviewText gives this test binary, and the
// per-command loop then follows the same verb table, so a verb added to Verbs() is covered here
// without touching the test.
TEST(CliHelp, HelpAndVersionGoToStdoutWithExitZero) {
  TempDir dir;
  for (const char* args : {"--help", "-h", "help"}) {
    const CliRun r = RunCli(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_EQ(r.out, cli::OverviewText()) << args;
  }
  // Every command named in the overview has its own help, three ways.
  for (const cli::VerbHelp& v : cli::Verbs()) {
    const std::string verb = v.verb;
    for (const std::string& args : {"help " + verb, verb + " --help", verb + " -h"}) {
      const CliRun r = RunCli(dir.path(), args);
      EXPECT_EQ(r.exitCode, 0) << args;
      // rfind with start 0 can match at the beginning only: it gives 0 for a prefix and npos for
      // everything else, without searching the rest of the output.
      EXPECT_EQ(r.out.rfind("Aufruf: kwt-cli " + verb, 0), 0u) << args << "\n" << r.out;
    }
  }
  for (const char* args : {"--version", "-V"}) {
    const CliRun r = RunCli(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("kwt-cli ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
  }
}

// Drives the completion function without a terminal: bash sources the script, COMP_WORDS and
// COMP_CWORD are set by hand as readline would set them, and the function's answers are read from
// COMPREPLY.
TEST(CliHelp, BashCompletionKnowsEveryCommandAndTables) {
  TempDir dir;
  for (const char* name : {"a.DB", "b.db", "c.Dbf", "d.txt"}) test::WriteFile(dir / name, "");
  fs::create_directory(dir / "ordner");
  const auto complete = [&](const std::string& words) {
    const fs::path out = dir / ".complete";
    // `words` goes in unquoted so that bash splits it: "kwt-cli dump ''" becomes three words,
    // COMP_CWORD is 2, and the empty third word is the one being completed. LC_ALL=C sorts by
    // bytes, whatever the locale of the machine.
    const std::string script = "cd " + Q(dir.path()) + " && source " + Q(std::string(KWT_SOURCE_DIR) +
                               "/packaging/kwt-cli.bash-completion") +
                               " && COMP_WORDS=(" + words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _kwt_cli"
                               " && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort > " + Q(out);
    // The script is quoted once more because std::system starts sh, which need not know arrays.
    // The && chain makes the status nonzero when the cd, the source or _kwt_cli itself fails.
    EXPECT_EQ(std::system(("bash -c " + Q(script)).c_str()), 0) << words;
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(out));
    // An empty COMPREPLY still makes printf write one newline, so "no proposals" would arrive here
    // as a single empty string, not as an empty list.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  };
  std::vector<std::string> verbs = {"--help", "--version"};
  for (const cli::VerbHelp& v : cli::Verbs()) verbs.push_back(v.verb);
  // std::string compares bytes, the same order as sort under LC_ALL=C, so both lists can be
  // compared element by element.
  std::sort(verbs.begin(), verbs.end());
  EXPECT_EQ(complete("kwt-cli ''"), verbs);
  // The extension counts in any of the three letter cases, d.txt is left out, and the folder is
  // offered too; locks, below, is offered the folder alone.
  EXPECT_EQ(complete("kwt-cli dump ''"), (std::vector<std::string>{"a.DB", "b.db", "c.Dbf", "ordner"}));
  EXPECT_EQ(complete("kwt-cli locks ''"), (std::vector<std::string>{"ordner"}));
  EXPECT_EQ(complete("kwt-cli export --sql ''"), (std::vector<std::string>{"postgresql", "sqlite"}));
  EXPECT_EQ(complete("kwt-cli export --s"), (std::vector<std::string>{"--sql", "--sqlite"}));
}

TEST(CliHelp, WrongCallsAreToldInGermanWithExitTwo) {
  TempDir dir;
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"", "Aufruf: kwt-cli BEFEHL"},
      {"frobnicate x", "unbekannter Befehl 'frobnicate'"},
      {"help frobnicate", "unbekannter Befehl 'frobnicate'"},
      {"--frob", "unbekannte Option '--frob'"},
      {"info --frob a.db", "unbekannte Option '--frob'"},
      {"info -x a.db", "unbekannte Option '-x'"},
      {"info", "es fehlt ein Argument"},
      {"info a.db b.db", "falsche Anzahl Argumente"},
      {"create a.db", "falsche Anzahl Argumente"},
      {"dump --blobs", "fehlt ihr Wert"},
      {"verify --json", "es fehlt ein Argument"},
      {"repair --structure-from a.db --structure-from b.db c.db", "doppelt"},
      {"load --delimiter ab t.db", "--delimiter erwartet ein Zeichen"},
      {"export t.db", "genau eine der Optionen --sqlite und --sql"},
      {"export --sqlite a.sqlite --sql sqlite t.db", "genau eine der Optionen"},
      {"export --sql mysql t.db", "--sql kennt postgresql und sqlite"},
  };
  for (const Case& c : cases) {
    const CliRun r = RunCli(dir.path(), c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    // Only a characteristic part of each message is looked for, so the wording around it may
    // change; stdout has to stay empty, which keeps errors out of redirected output.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_TRUE(test::NamesIn(dir.path()).empty());
}

// The calls build on each other: the first must leave the folder empty, the second makes the table
// named --help, and the later ones read that table.
TEST(CliHelp, OptionsAreNoFileNamesAndDoubleDashEndsThem) {
  TempDir dir;
  // --help anywhere shows the help and creates nothing.
  CliRun r = RunCli(dir.path(), "create --help 'Nr:I'", {}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // The command ran in this folder and RunCli has already removed its own capture files, so a name
  // found here would come from create.
  EXPECT_TRUE(test::NamesIn(dir.path()).empty());
  // After "--" a name may begin with a dash.
  r = RunCli(dir.path(), "create -- --help 'Nr:I'", {}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Either spelling is accepted, with the extension added to the name or without it.
  EXPECT_TRUE(fs::exists(dir / "--help.DB") || fs::exists(dir / "--help")) << ::testing::PrintToString(test::NamesIn(dir.path()));
  r = RunCli(dir.path(), "info -- --help", {}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Felder: 1"), std::string::npos) << r.out;
  // Options after the arguments still count (verify PATH --json).
  r = RunCli(dir.path(), "verify ./--help --json", {}, dir.path());
  EXPECT_EQ(r.out.rfind("{\"table\":", 0), 0u) << r.out << r.err;
}

TEST(CliMessages, FolderSameTableAndMissingPrimaryIndex) {
  TempDir dir;
  const fs::path t = dir / "t.db";
  test::Make(t, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n");

  // dump and info of a folder say that it is one.
  for (const char* verb : {"dump", "info"}) {
    const CliRun r = RunCli(dir.path(), std::string(verb) + " " + Q(dir.path()));
    EXPECT_EQ(r.exitCode, 1) << verb;
    EXPECT_NE(r.err.find("Verzeichnis"), std::string::npos) << verb << ": " << r.err;
    // An error that mentioned .DB would mean the folder's path had been completed to a table name
    // and looked up as a file.
    EXPECT_EQ(r.err.find(".DB"), std::string::npos) << verb << ": " << r.err;
  }
  // copy-structure onto itself does nothing and says so.
  CliRun r = RunCli(dir.path(), "copy-structure " + Q(t) + " " + Q(t));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("dieselbe Tabelle"), std::string::npos) << r.err;
  EXPECT_EQ(test::DumpOf(t), "Nr,Name\r\n1,a\r\n");
  // info tells a keyed table without its .PX as damaged, as verify does.
  fs::path px;
  // The index is found by its extension in either case; t.db is the only table here, so there is
  // no other index to confuse it with. It is removed after the loop, not while the directory is
  // being iterated.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".PX" || e.path().extension() == ".px") px = e.path();
  ASSERT_FALSE(px.empty());
  fs::remove(px);
  r = RunCli(dir.path(), "info " + Q(t));
  // Damage is something info reports, not a failure of the command, so the exit code stays 0.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Zustand: beschädigt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Primärindex (.PX)"), std::string::npos) << r.out;
}

TEST(CliMessages, ReadOnlyTableMessageWithoutComponentName) {
  TempDir dir;
  const fs::path t = dir / "t.db";
  test::Make(t, "Nr:I", "Nr\r\n1\r\n");
  ::chmod(t.c_str(), 0444);
  const CliRun r = RunCli(dir.path(), "empty " + Q(t));
  ::chmod(t.c_str(), 0644);
  EXPECT_EQ(r.exitCode, 1);
  // Table1 is a component's name, which means nothing to someone at the command line.
  EXPECT_EQ(r.err.find("Table1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("Fehler: ", 0), 0u) << r.err;
}

TEST(CliVerifyJson, FileNamesThatAreNoUtf8GiveValidJson) {
  TempDir dir;
  const fs::path t = dir / "b\xE4r\xFF.db";  // Latin-1 "bär" and a stray byte
  test::Make(t, "Nr:I", "Nr\r\n1\r\n");
  const CliRun r = RunCli(dir.path(), "verify --json " + Q(t));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("b\\udce4r\\udcff.db"), std::string::npos) << r.out;
  // Valid UTF-8 throughout (the log's folder may have letters beyond ASCII).
  for (size_t i = 0; i < r.out.size();) {
    const auto b = static_cast<unsigned char>(r.out[i]);
    // The lead byte tells the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3; 0xF0 >> 3
    // is 30, so 4. A continuation byte such as 0xA4 matches none and gives 0.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // This has to be an ASSERT: with n at 0 the loop would never advance.
    ASSERT_NE(n, 0u) << "byte " << i;
    // Checked before the inner loop, which would otherwise read past the end when the last
    // character is cut short.
    ASSERT_LE(i + n, r.out.size());
    for (size_t k = 1; k < n; ++k) ASSERT_EQ(static_cast<unsigned char>(r.out[i + k]) >> 6, 2) << "byte " << i + k;
    i += n;
  }
}

}  // namespace
}  // namespace kwt

namespace kwt {
namespace {

TEST(FixturesMissing, TestsThatNeedThemAreSkippedNamingTheFolder) {
  // This test binary once more, told that the real tables lie where there are none.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  TempDir dir;
  const std::string missing = (dir / "keine-tabellen").string();
  const fs::path out = dir / "run.txt";
  // The filter does not include this test, so the child run cannot start itself again. It picks
  // one test that needs the real tables and the CliMessages group, which makes its own.
  const int status =
      std::system(("KWT_FIXTURES=" + Q(missing) + " " + Q(self) +
                   " --gtest_filter=ExportSqlite.ValidityChecksAndIntegrityOfRealTables:CliMessages.* >" + Q(out) + " 2>&1")
                      .c_str());
  const std::string text = test::ReadFile(out);
  // A skipped test does not count as failed, so the child still exits with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  SKIPPED ] ExportSqlite.ValidityChecksAndIntegrityOfRealTables"), std::string::npos) << text;
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  // Tests that make their own tables still run.
  EXPECT_NE(text.find("[       OK ] CliMessages.FolderSameTableAndMissingPrimaryIndex"), std::string::npos) << text;
}

}  // namespace
}  // namespace kwt
