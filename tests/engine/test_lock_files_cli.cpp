// kwt-cli while a Paradox program holds the lock files of a table's folder
// (a second process holds a byte-range lock on PDOXUSRS.LCK): every writing
// command refuses and leaves every file as it was; reading commands work;
// lock files that nobody holds do not block. And kwt-cli locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/locks_cli.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/foreign_lock.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::ForeignLock;
using test::Make;
using test::ReadFile;
using test::Changed;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;


// Runs the built kwt-cli as a real process through the shell and judges it by exit code, output
// and the files it leaves behind. The refusal tests build the same set of folders, put a foreign
// lock or a read-only marker into one, and compare folder snapshots around the commands. Output is
// captured in files, so for those tests the scratch folder has to lie outside the compared ones.
// The listing and removal of lock files is tested by calling cli::Locks directly and then once
// more through the program; the age texts are tested by direct calls only.
struct CliRun {
  int exitCode;
  std::string out, err;
};

// Runs kwt-cli with `args` (quoted by the caller), its output going to
// files of `scratch`.
CliRun KwtCli(const fs::path& scratch, const std::string& args) {
  const std::string outFile = (scratch / "stdout.txt").string(), errFile = (scratch / "stderr.txt").string();
  // The arguments go to the shell as they are, which lets a caller add an input redirection such
  // as <'neu.csv'. The redirections of both outputs follow them.
  const int status = std::system(("'" + std::string(KWT_BIN_DIR) + "/kwt-cli' " + args + " >'" + outFile + "' 2>'" +
                                  errFile + "'")
                                     .c_str());
  // Anything but a normal exit becomes -1, which matches no expected code. The files are read
  // here, before they are removed below.
  CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile), ReadFile(errFile)};
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

// Quotes a path for the shell; the path itself must not contain a single quote.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// The folder "daten" that a Paradox program uses, with a keyed table with a
// secondary index and memo field, a second table as copy target, and a
// folder "frei" beside it that nobody uses.
struct Folders {
  // Must stay the first member: the paths below are initialised from it in the order of
  // declaration.
  TempDir root;
  fs::path busy = root / "daten";
  fs::path free = root / "frei";
  // Kept beside the two table folders, so captured output never shows up in their snapshots.
  fs::path scratch = root / "ablage";
  fs::path table = busy / "Kunden.DB";
  fs::path target = busy / "Ziel.DB";
  fs::path other = free / "Zweite.DB";
  Folders() {
    fs::create_directories(busy);
    fs::create_directories(free);
    fs::create_directories(scratch);
    Make(table, "*Nr:I, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n3,Clara,c\r\n");
    // Key 9 is not in the table, so loading this file adds one record without a key violation.
    WriteFile(scratch / "neu.csv", "Nr,Name,Notiz\r\n9,Ida,i\r\n");
    Make(target, "A:I", "A\r\n7\r\n");
    // Same fields as Kunden.DB and a key of its own, so nothing but the lock stands in the way of
    // the merge.
    Make(other, "*Nr:I, Name:A20, Notiz:M10", "Nr,Name,Notiz\r\n4,Dora,d\r\n");
  }
};

TEST(LockFilesCli, EveryWritingCommandRefusesWhileAParadoxProgramHoldsTheFolder) {
  Folders f;
  const std::string netRecord = std::string("\x01\x00", 2) + "\\\\SRV\\DATEN\\PDOXUSRS.NET" + std::string(2, '\0');
  // Held until Release() further down; everything before that runs against a locked folder.
  ForeignLock paradox((f.busy / "PDOXUSRS.LCK").string(), ForeignLock::Kind::ClassicWrite, netRecord);
  const std::string csv = Q(f.scratch / "neu.csv");
  const struct {
    const char* name;
    std::string args;
  } commands[] = {
      {"load", "load " + Q(f.table) + " <" + csv},
      {"reorg", "reorg " + Q(f.table)},
      {"structure copy onto an existing table", "copy-structure --replace " + Q(f.other) + " " + Q(f.target)},
      {"structure copy to a new table", "copy-structure " + Q(f.other) + " " + Q(f.busy / "Neu.DB")},
      {"merge into", "merge " + Q(f.table) + " " + Q(f.other)},
      {"rename", "rename " + Q(f.table) + " Umbenannt.DB"},
      {"rename into the folder", "rename " + Q(f.other) + " " + Q(f.busy / "Zweite.DB")},
      {"empty", "empty " + Q(f.table)},
      {"delete", "delete " + Q(f.table)},
      {"reindex", "reindex " + Q(f.table)},
      {"pack", "pack " + Q(f.table)},
      {"repair", "repair " + Q(f.table)},
      {"create over an existing table", "create --replace " + Q(f.target) + " 'B:A5'"},
  };
  // Taken once for the whole loop: each command is measured against the untouched start.
  const auto busyBefore = Snapshot(f.busy);
  const auto freeBefore = Snapshot(f.free);
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    const CliRun r = KwtCli(f.scratch, c.args);
    // 1 is the code of a failed command; a wrong call would give 2, so a mistyped command line
    // cannot pass for a refusal.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("gesperrt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PDOXUSRS.LCK"), std::string::npos) << r.err;
    EXPECT_EQ(Changed(busyBefore, Snapshot(f.busy)), std::vector<std::string>{});
    // Some commands take their source from the free folder; a rename refused at its destination
    // must not have moved anything out of it.
    EXPECT_EQ(Changed(freeBefore, Snapshot(f.free)), std::vector<std::string>{});
  }
  // The message names the holder and what the lock file tells.
  const CliRun r = KwtCli(f.scratch, "empty " + Q(f.table));
  EXPECT_NE(r.err.find("Prozess " + std::to_string(paradox.Pid())), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Netzdatei \\\\SRV\\DATEN\\PDOXUSRS.NET"), std::string::npos) << r.err;

  // Reading goes on.
  const CliRun dump = KwtCli(f.scratch, "dump " + Q(f.table));
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  // The complete content is compared, which also shows that none of the refused commands changed a
  // record.
  EXPECT_EQ(dump.out, "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n3,Clara,c\r\n");
  const CliRun info = KwtCli(f.scratch, "info " + Q(f.table));
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Name"), std::string::npos) << info.out;
  const CliRun verify = KwtCli(f.scratch, "verify " + Q(f.table));
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  // kwt-cli locks sees who holds it.
  const CliRun locks = KwtCli(f.scratch, "locks " + Q(f.busy));
  EXPECT_EQ(locks.exitCode, 0) << locks.err;
  EXPECT_NE(locks.out.find("PDOXUSRS.LCK: gehalten von Prozess " + std::to_string(paradox.Pid())), std::string::npos)
      << locks.out;

  // When the program has gone, its lock file is a leftover: the same
  // commands work again, and leave the lock file alone.
  paradox.Release();
  // Read after the release, so that only the commands below could alter it.
  const std::string lockBytes = ReadFile(f.busy / "PDOXUSRS.LCK");
  for (const std::string& args : {"pack " + Q(f.table), "reorg " + Q(f.table), "load " + Q(f.table) + " <" + csv}) {
    SCOPED_TRACE(args);
    const CliRun ok = KwtCli(f.scratch, args);
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
  }
  // The three records survived packing and reorganising, and the load added number 9.
  EXPECT_EQ(test::DumpOf(f.table), "Nr,Name,Notiz\r\n1,Anna,a\r\n2,Bernd,b\r\n3,Clara,c\r\n9,Ida,i\r\n");
  EXPECT_EQ(ReadFile(f.busy / "PDOXUSRS.LCK"), lockBytes);
}

TEST(LockFilesCli, ReadOnlyMarkerRefusesWritingCommands) {
  Folders f;
  // No process holds a lock here; the empty marker file alone must bring the refusal.
  WriteFile(f.busy / "PARADOX.DRO", "");
  // Taken after the marker is written, so the marker does not count as a change.
  const auto before = Snapshot(f.busy);
  for (const std::string& args : {"pack " + Q(f.table), "empty " + Q(f.table), "delete " + Q(f.table),
                                  "load " + Q(f.table) + " <" + Q(f.scratch / "neu.csv")}) {
    SCOPED_TRACE(args);
    const CliRun r = KwtCli(f.scratch, args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("PARADOX.DRO als schreibgeschützt gekennzeichnet"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Changed(before, Snapshot(f.busy)), std::vector<std::string>{});
  EXPECT_EQ(KwtCli(f.scratch, "dump " + Q(f.table)).exitCode, 0);
}

// Moves access and modification time into the past. Call it after the last write to the file,
// which would set the time anew. The ASSERT leaves only this helper, not the calling test.
void SetAge(const fs::path& p, int64_t seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(LockFilesCli, ListsLockFilesAndRemovesOnlyTheStaleOnes) {
  TempDir dir;
  // Two binary bytes, six letters and the closing zero make the 9 bytes of the listing, and KASSE1
  // its entry.
  WriteFile(dir / "PARADOX.LCK", std::string("\x03\x00", 2) + "KASSE1" + std::string(1, '\0'));
  // 259205 seconds; the listing rounds down to three whole days. In the same way 7205 seconds
  // below become two hours and 90 seconds one minute.
  SetAge(dir / "PARADOX.LCK", 3 * 86400 + 5);
  WriteFile(dir / "kunden.lck", "");
  SetAge(dir / "kunden.lck", 2 * 3600 + 5);
  WriteFile(dir / "PDOXUSRS.NET", "");
  SetAge(dir / "PDOXUSRS.NET", 90);
  // Has the name of a lock file but is a folder: it is listed, yet must survive the removal.
  fs::create_directory(dir / "ORDNER.LCK");
  WriteFile(dir / "Kunden.DB", "not looked at");
  ForeignLock paradox((dir / "PDOXUSRS.LCK").string(), ForeignLock::Kind::ClassicRead, "ab");
  SetAge(dir / "PDOXUSRS.LCK", 0);

  std::ostringstream out, err;
  ASSERT_EQ(cli::Locks({dir.path().string()}, out, err), 0) << err.str();
  const std::string pid = std::to_string(paradox.Pid());
  std::istringstream lines(out.str());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Five entries, as Kunden.DB is not among them. ASSERT, because the lines below index into the
  // list.
  ASSERT_EQ(got.size(), 5u) << out.str();
  // rfind with position 0 tests for a beginning; the folder's age is left open. The order is that
  // of the bytes, so kunden.lck comes after the names in capitals.
  EXPECT_EQ(got[0].rfind("ORDNER.LCK: keine gewöhnliche Datei, geändert vor ", 0), 0u) << got[0];
  EXPECT_EQ(got[1], "PARADOX.LCK: frei (Überbleibsel), geändert vor 3 Tagen, 9 Bytes, Eintrag „KASSE1“");
  EXPECT_EQ(got[2].rfind("PDOXUSRS.LCK: gehalten von Prozess " + pid + " (", 0), 0u) << got[2];
  EXPECT_NE(got[2].find("), geändert vor 0 Sekunden, 2 Bytes"), std::string::npos) << got[2];
  EXPECT_EQ(got[3], "PDOXUSRS.NET: frei (Überbleibsel), geändert vor 1 Minute, 0 Bytes");
  EXPECT_EQ(got[4], "kunden.lck: frei (Überbleibsel), geändert vor 2 Stunden, 0 Bytes");

  std::ostringstream out2, err2;
  EXPECT_EQ(cli::Locks({"--remove-stale", dir.path().string()}, out2, err2), 0) << err2.str();
  // The removed files are reported first, then the kept ones with the reason, each group in the
  // order of the listing. The net file stays although nobody holds it.
  EXPECT_EQ(out2.str(),
            "entfernt: PARADOX.LCK\n"
            "entfernt: kunden.lck\n"
            "bleibt: ORDNER.LCK (keine gewöhnliche Datei)\n"
            "bleibt: PDOXUSRS.LCK (wird gehalten)\n"
            "bleibt: PDOXUSRS.NET (Netzdatei, wird nicht entfernt)\n");
  EXPECT_EQ(test::NamesIn(dir.path()), (std::vector<std::string>{"Kunden.DB", "ORDNER.LCK", "PDOXUSRS.LCK", "PDOXUSRS.NET"}));
  EXPECT_EQ(ReadFile(dir / "PDOXUSRS.LCK"), "ab");

  // Through the program: the same, and its arguments.
  paradox.Release();
  // With the lock gone, the file kept before is now a leftover and goes as well.
  const CliRun r = KwtCli(dir.path(), "locks --remove-stale " + Q(dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("entfernt: PDOXUSRS.LCK\n"), std::string::npos) << r.out;
  // The folder serves as scratch and as argument at once; the captured output files in it have no
  // lock file names and are not reported.
  const CliRun none = KwtCli(dir.path() / "ORDNER.LCK", "locks " + Q(dir.path() / "ORDNER.LCK"));
  EXPECT_EQ(none.out, "Keine Sperrdateien in " + (dir.path() / "ORDNER.LCK").string() + "\n");
  const struct {
    std::string args;
    // 2 stands for a wrong call, answered with the usage text; 1 for a correct call whose folder
    // cannot be read.
    int code;
    std::string says;
  } wrong[] = {
      {"locks", 2, "Aufruf"},
      {"locks --alle " + Q(dir.path()), 2, "kwt-cli locks [--remove-stale] ORDNER"},
      {"locks " + Q(dir.path()) + " " + Q(dir.path()), 2, "kwt-cli locks [--remove-stale] ORDNER"},
      {"locks " + Q(dir.path() / "fehlt"), 1, "Fehler: Betriebssystemfehler.\nOrdner: " + (dir.path() / "fehlt/").string()},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.args);
    const CliRun bad = KwtCli(dir.path() / "ORDNER.LCK", w.args);
    EXPECT_EQ(bad.exitCode, w.code);
    EXPECT_NE(bad.err.find(w.says), std::string::npos) << bad.err;
  }
}

TEST(LockFilesCli, AgeText) {
  // The values sit on both sides of the unit changes at 60, 3600 and 86400 seconds. Ages are
  // rounded down, so 86399 seconds are still 23 hours, and a count of one takes the singular.
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "in der Zukunft"},  {0, "vor 0 Sekunden"},   {1, "vor 1 Sekunde"},   {59, "vor 59 Sekunden"},
      {60, "vor 1 Minute"},    {3599, "vor 59 Minuten"}, {3600, "vor 1 Stunde"}, {86399, "vor 23 Stunden"},
      {86400, "vor 1 Tag"},    {10 * 86400, "vor 10 Tagen"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(cli::AgeText(s), text) << s;
}

}  // namespace
}  // namespace kwt
