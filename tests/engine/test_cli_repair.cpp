// kwt-cli verify and repair: which tables a path names, the verification's
// findings as lines and as JSON, the exit codes (against the stand-in
// utility library), and the program itself with the real library.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/repair_cli.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "tests/fake_tutil/fake_control.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/foreign_lock.h"
#include "tutil/verify_table.h"

namespace kwt::test {
namespace {

// Three kinds of path go in: a file, a folder with tables, and an empty folder. einzeln.DB is
// never created, so TablesOf hands on a path that is not a folder without looking for it. The
// order of the arguments is kept, and only the tables found inside one folder are sorted.
TEST(CliRepair, FolderStandsForItsTablesSortedWithoutEnteringSubfolders) {
  TempDir dir;
  // The files hold a single "x", so they can be picked by name alone: the extension .DB in any mix
  // of cases. A.PX and notiz.txt must drop out.
  for (const char* name : {"b.db", "A.DB", "x.Db", "notiz.txt", "A.PX"}) WriteFile(dir / name, "x");
  fs::create_directories(dir / "KWT-Reparatur");
  WriteFile(dir / "KWT-Reparatur" / "Z.DB", "x");
  // A folder whose own name ends in .DB must not be taken for a table.
  fs::create_directories(dir / "Ordner.DB");
  fs::create_directories(dir / "leer");
  std::vector<std::string> empty;
  const std::vector<std::string> tables =
      cli::TablesOf({(dir / "einzeln.DB").string(), dir.path().string(), (dir / "leer").string()}, empty);
  EXPECT_EQ(tables, (std::vector<std::string>{(dir / "einzeln.DB").string(), (dir / "A.DB").string(),
                                               (dir / "b.db").string(), (dir / "x.Db").string()}));
  // Only a folder given as an argument is reported as empty. The same folder, met as a subfolder
  // of dir, adds nothing to either list.
  EXPECT_EQ(empty, std::vector<std::string>{(dir / "leer").string()});
}

// A table to verify, and a repair folder whose verification table holds
// three findings, as the stand-in library names it.
struct VerifyFixture {
  // dir comes first because table and folder are built from it, and members are initialised in the
  // order of their declaration.
  TempDir dir;
  std::string table = (dir / "K.DB").string();
  std::string folder = (dir / "rep").string();
  FakeTUtil fake;
  std::ostringstream out, err;
  VerifyFixture() {
    Make(table, "Nr:I", "Nr\r\n1\r\n");
    fs::create_directories(folder);
    // The three rows cover the shapes of a position: block and record, neither, and block alone.
    // The last text also holds quotes, doubled as CSV wants them, and a line break inside the
    // quoted field.
    Make(fs::path(folder) / "VERIFY.DB", tutil::verifytable::kSchema,
         "Datei,Block,Datensatz,Art,Schwere,Text\r\n"
         "K.DB,3,2,Blockkette,2,Block 3 fehlt in der Kette\r\n"
         "K.PX,,,Primärindex,1,Index veraltet\r\n"
         "K.MB,7,,BLOB,2,\"Verweis \"\"Bild\"\"\r\nzeigt ins Leere\"\r\n");
    fake.SetFolder(folder);
  }
  int Verify(bool json, std::vector<std::string> paths = {}) {
    // An empty list stands for the fixture's own table, so this helper cannot pass an empty list
    // on to VerifyTables.
    if (paths.empty()) paths = {table};
    return cli::VerifyTables(paths, json, out, err);
  }
};

// Findings come first, then the verdict, then the path of the log, each led by the table's path. A
// missing block or record is left out of the line rather than printed as zero, and the line break
// inside a text is written unchanged.
TEST(CliRepair, VerifyWritesEachFindingAndTheVerdict) {
  VerifyFixture f;
  f.fake.SetErrorLevel(2);
  EXPECT_EQ(f.Verify(false), 1);
  const std::string t = f.table + ": ";
  EXPECT_EQ(f.out.str(), t + "K.DB, Block 3, Datensatz 2 (Blockkette): Block 3 fehlt in der Kette\n" + t +
                             "K.PX (Primärindex): Index veraltet\n" + t +
                             "K.MB, Block 7 (BLOB): Verweis \"Bild\"\r\nzeigt ins Leere\n" + t +
                             "beschädigt (kwt-cli repair)\n" + t + "Prüfprotokoll " + f.folder + "/VERIFY.DB\n");
  EXPECT_EQ(f.err.str(), "");
  // The calls are compared as one string, so their order counts: the repair folder is asked for
  // after the verification and before TUExit, while the session is still open.
  EXPECT_EQ(f.fake.Log(), "TUInit 1\nTUVerifyTable 1 " + f.table + " PARADOX VERIFY.DB null 0\nTURepairFolder 1 " +
                              f.table + "\nTUExit 1\n");
}

TEST(CliRepair, VerifyAsJsonGivesOneObjectPerTable) {
  VerifyFixture f;
  f.fake.SetErrorLevel(2);
  // The 2 picks the second call, so the first table is verified normally and the second one fails,
  // although both paths are the same.
  f.fake.Fail("TUVerifyTable", 2, dbierr::kLocked);
  // The first table alone would give 1 for its damage. The table that could not be checked raises
  // the exit code of the whole run to 2.
  EXPECT_EQ(f.Verify(true, {f.table, f.table}), 2);
  // One object per line. Absent numbers become null, quotes and line breaks are escaped so that an
  // object stays on its line, and a table that fails has an error in place of level, verdict, log
  // and findings.
  EXPECT_EQ(f.out.str(),
            "{\"table\":\"" + f.table + "\",\"level\":2,\"verdict\":\"beschädigt (kwt-cli repair)\",\"log\":\"" +
                f.folder +
                "/VERIFY.DB\",\"findings\":["
                "{\"file\":\"K.DB\",\"block\":3,\"record\":2,\"kind\":\"Blockkette\",\"severity\":2,"
                "\"text\":\"Block 3 fehlt in der Kette\"},"
                "{\"file\":\"K.PX\",\"block\":null,\"record\":null,\"kind\":\"Primärindex\",\"severity\":1,"
                "\"text\":\"Index veraltet\"},"
                "{\"file\":\"K.MB\",\"block\":7,\"record\":null,\"kind\":\"BLOB\",\"severity\":2,"
                "\"text\":\"Verweis \\\"Bild\\\"\\r\\nzeigt ins Leere\"}]}\n"
                "{\"table\":\"" +
                f.table +
                "\",\"error\":\"Tabelle ist gesperrt: sie wird von einem anderen Programm benutzt.\\n"
                "Testbibliothek: TUVerifyTable gescheitert\"}\n");
}

TEST(CliRepair, VerifyExitCodeTellsSoundDamagedOrUnchecked) {
  const struct {
    const char* name;
    int level;
    const char* failingEntry;  // its every call fails
    const char* library;
    int exitCode;
    const char* err;  // part of stderr ("" = empty)
  } cases[] = {
      {"sound", 0, nullptr, kFakeTUtil, 0, ""},
      {"indexes only", 1, nullptr, kFakeTUtil, 1, ""},
      {"damaged", 2, nullptr, kFakeTUtil, 1, ""},
      {"verification fails", 0, "TUVerifyTable", kFakeTUtil, 2, ": kann nicht geprüft werden: Beschädigte"},
      {"no session", 0, "TUInit", kFakeTUtil, 2, "TUInit gescheitert"},
      {"no library", 0, nullptr, kNoSuchTUtil, 2,
       ": kann nicht geprüft werden: Die Hilfsbibliothek libkwt_no_such_tutil.so wurde nicht gefunden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyFixture f;
    // The fixture has a fake of its own. This second one names the library of the case, and the
    // folder and level are therefore set again on it below.
    FakeTUtil library(c.library);
    if (std::string(c.library) == kFakeTUtil) {
      library.SetFolder(f.folder);
      library.SetErrorLevel(c.level);
      // Call number 0 means that every call of the entry fails, where a positive number picks a
      // single call.
      if (c.failingEntry) library.Fail(c.failingEntry, 0, dbierr::kCorruptData);
    }
    EXPECT_EQ(f.Verify(false), c.exitCode);
    if (*c.err) {
      EXPECT_NE(f.err.str().find(c.err), std::string::npos) << f.err.str();
    } else {
      // Damage is a result and not an error: its findings go to stdout, and stderr stays empty
      // even when the exit code is 1.
      EXPECT_EQ(f.err.str(), "");
    }
  }
  // A folder without tables cannot be checked.
  VerifyFixture f;
  // The fixture's repair folder already holds VERIFY.DB, which would count as a table, so a fresh
  // subfolder is needed.
  fs::create_directories(f.folder + "/leer");
  EXPECT_EQ(f.Verify(false, {f.folder + "/leer"}), 2);
  EXPECT_NE(f.err.str().find("keine Tabelle (*.DB) im Ordner"), std::string::npos);
}

// Unlike verify, where a failure gives 2, a repair that fails ends with 1. A failed table writes
// nothing to stdout, and its whole message goes to stderr behind the table's path.
TEST(CliRepair, RepairReportsEachTableAndFailsWhenOneFails) {
  const struct {
    const char* name;
    const char* failingEntry;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {"repaired", nullptr, 0,
       ": Tabelle repariert\n\nSicherung, Prüf- und Reparaturprotokoll und aussortierte Datensätze: /rep\n", ""},
      // (The failed rebuild took its folder with it: no folder is named.)
      {"rebuild fails", "TURebuildTable", 1, "",
       ": Reparatur fehlgeschalgen\n\nBeschädigte Tabellendaten.\nTestbibliothek: TURebuildTable gescheitert\n"},
      // The way out for a structure that cannot be read: a structure lent by
      // a table of the same build.
      {"fill fails", "TUFillCRTblDesc", 1, "",
       ": Strukture konnte nicht erstellt werden\n\nBeschädigte Tabellendaten.\nTestbibliothek: TUFillCRTblDesc "
       "gescheitert\n\nEine Tabelle, deren Aufbau nicht mehr lesbar ist, lässt sich mit dem Aufbau einer gleich "
       "gebauten, unbeschädigten Tabelle reparieren, auf der Kommandozeile:\n  kwt-cli repair \"%T\" "
       "--structure-from ANDERE.DB\n"},
      {"verification fails", "TUVerifyTable", 1, "",
       ": Beschädigte Tabellendaten.\nTestbibliothek: TUVerifyTable gescheitert\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string table = (dir / "K.DB").string();
    Make(table, "Nr:I", "Nr\r\n1\r\n");
    FakeTUtil fake;
    // This folder is not created here. The path only has to turn up in the report.
    fake.SetFolder("/rep");
    if (c.failingEntry) fake.Fail(c.failingEntry, 0, dbierr::kCorruptData);
    std::ostringstream out, err;
    EXPECT_EQ(cli::RepairTables({table}, "", out, err), c.exitCode);
    // Puts the table's path, known only at run time, before the expected text and in place of the
    // first %T, whose two characters are replaced. An empty text stays empty, since no output
    // means no path either.
    const auto expected = [&](std::string text) {
      if (text.empty()) return text;
      if (const size_t at = text.find("%T"); at != std::string::npos) text.replace(at, 2, table);
      return table + text;
    };
    EXPECT_EQ(out.str(), expected(c.out));
    EXPECT_EQ(err.str(), expected(c.err));
  }
}

// ---- the program with the real utility library

struct CliRun {
  int exitCode;
  std::string out, err;
};

// Runs the program through the shell and waits for its end. args goes into the command line as it
// is, so callers quote their paths themselves.
CliRun KwtCli(const TempDir& dir, const std::string& args) {
  const std::string outFile = (dir / "stdout.txt").string(), errFile = (dir / "stderr.txt").string();
  const int status = std::system(("'" + std::string(KWT_BIN_DIR) + "/kwt-cli' " + args + " >'" + outFile +
                                  "' 2>'" + errFile + "'")
                                     .c_str());
  // A program ended by a signal has no exit code and yields -1, which no test expects. Both files
  // are read before they are removed, and removing them keeps later listings of dir free of them.
  CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile), ReadFile(errFile)};
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

TEST(CliRepair, ProgramVerifiesAndRepairsWithTheRealLibrary) {
  TempDir dir;
  fs::create_directories(dir / "daten");
  const std::string table = (dir / "daten" / "K.DB").string();
  Make(table, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n3,c\r\n");
  const std::string q = "'" + table + "'";

  const CliRun sound = KwtCli(dir, "verify " + q);
  // With such a library the test checks the refusal and stops here; damage and repair are then not
  // exercised.
  if (sound.err.find("nicht unterstützt") != std::string::npos) {
    // A library whose verification is not there yet: not checked.
    EXPECT_EQ(sound.exitCode, 2);
    // rfind with start 0 can match only at the beginning, so this asks whether the message starts
    // with the text.
    EXPECT_EQ(sound.err.rfind(table + ": kann nicht geprüft werden: Diese Operation wird", 0), 0u) << sound.err;
    return;
  }
  EXPECT_EQ(sound.exitCode, 0) << sound.err;
  EXPECT_EQ(sound.out, table + ": in Ordnung\n");

  // Damaged: the third record gets the key of the second.
  std::string b = ReadFile(table);
  // The header's size stands low byte first in bytes 2 and 3, the record's size in bytes 0 and 1.
  const int hs = int(uint8_t(b[2])) | (int(uint8_t(b[3])) << 8);
  const int rs = int(uint8_t(b[0])) | (int(uint8_t(b[1])) << 8);
  // Past the header and the 6 bytes of the block header, record 2 starts at rs and record 3 at 2 *
  // rs. With 4 bytes for Nr and 10 for Name, rs is 14, so four bytes go from hs + 20 to hs + 34
  // and the keys read 1, 2, 2.
  std::copy_n(b.begin() + hs + 6 + rs, 4, b.begin() + hs + 6 + 2 * rs);
  WriteFile(table, b);
  // The folder is named this time, yet the output must still carry the path of the table found in
  // it.
  const CliRun damaged = KwtCli(dir, "verify '" + (dir / "daten").string() + "'");
  EXPECT_EQ(damaged.exitCode, 1) << damaged.err;
  EXPECT_NE(damaged.out.find(table + ": K.DB, Block 1, Datensatz 3"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find(table + ": beschädigt"), std::string::npos) << damaged.out;

  const CliRun repaired = KwtCli(dir, "repair " + q);
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  // What it did: the record with the repeated key went to the key violations.
  EXPECT_EQ(repaired.out.rfind(table + ": Tabelle repariert\n\n2 Datensätze behalten, 1 nach KEYVIOL.DB und 0 nach "
                                       "PROBLEM.DB verschoben, 0 BLOBs verloren.\n\nSicherung",
                               0),
            0u)
      << repaired.out;
  // The repaired file must pass the same verification that reported it as damaged.
  const CliRun after = KwtCli(dir, "verify --json " + q);
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out.rfind("{\"table\":\"" + table + "\",\"level\":0,", 0), 0u) << after.out;
}

// A table that another process has open (or that a Paradox program uses:
// tests/safety) is refused before the verification: nothing is written, and
// no repair folder is made.
TEST(CliRepair, ProgramRefusesATableThatAnotherProcessHasOpenBeforeVerifying) {
  TempDir dir;
  const std::string table = (dir / "K.DB").string();
  Make(table, "*Nr:I, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n");
  const auto before = FilesIn(dir.path());
  {
    // The lock is held only inside this block, so it is gone again before the folder is compared.
    const ForeignLock open(table, ForeignLock::Kind::ClassicRead, "", off_t(lockrange::kOpen), off_t(lockrange::kLen));
    const CliRun r = KwtCli(dir, "repair '" + table + "'");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("gesperrt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Prüfprotokoll"), std::string::npos) << r.err;
  }
  // This comparison works because KwtCli removes its own output files from the same folder.
  EXPECT_EQ(FilesIn(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "KWT-Reparatur"));
}

TEST(CliRepair, ProgramRefusesMalformedArguments) {
  TempDir dir;
  // In turn: no path for either command, an unknown option, an option without its value, and an
  // option that repair does not take.
  for (const char* args : {"verify", "repair", "verify --bogus x.DB", "repair x.DB --structure-from",
                           "repair x.DB --json"}) {
    SCOPED_TRACE(args);
    const CliRun r = KwtCli(dir, args);
    EXPECT_EQ(r.exitCode, 2);
    // The message and the command's own synopsis.
    const std::string verb = std::string(args).substr(0, std::string(args).find(' '));
    EXPECT_NE(r.err.find("Aufruf: kwt-cli " + verb + " "), std::string::npos) << r.err;
  }
  // The arguments are well formed here and only the file is absent, so the exit code is 1 and not
  // the 2 of a wrong call.
  const CliRun missing = KwtCli(dir, "repair '" + (dir / "fehlt.DB").string() + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("fehlt.DB: "), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kwt::test
