// kwt-cli verify only looks: it checks tables in folders it may not write
// (PARADOX.DRO, a Paradox program's lock held) without a byte changing
// there, keeps its log in the user's state folder, and finishes what a
// killed reorganisation left before it reports, counting every table of a
// folder; `locks --remove-stale` refuses a folder marked read-only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/progress.h"
#include "commands/reorg.h"
#include "engine/dataset/ttable.h"
#include "engine/io/file_io.h"
#include "engine/paradox/family_swap.h"
#include "tests/cli/cli_run.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/foreign_lock.h"

namespace kwt::test {
namespace {

// A damaged copy of CUSTOMER.DB (its primary index gone: a finding to log).
fs::path DamagedCustomer(const fs::path& dir) {
  const fs::path db = CopyTable("pdxreader/CUSTOMER.DB", dir);
  fs::remove(dir / "CUSTOMER.PX");
  return db;
}

// Runs verify with a state folder of the test's own.
CliRun Verify(const fs::path& scratch, const fs::path& state, const std::string& args) {
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  CliRun r = RunCli(scratch, "verify " + args);
  unsetenv("XDG_STATE_HOME");
  return r;
}

TEST(VerifyLooksOnly, FoldersItMayNotWriteStayAsTheyAre) {
  struct Case {
    const char* name;
    bool dro;
    bool lockHeld;
  };
  for (const Case& c : {Case{"PARADOX.DRO", true, false}, Case{"PDOXUSRS.LCK gehalten", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir, scratch, state;
    const fs::path db = DamagedCustomer(dir.path());
    if (c.dro) WriteFile(dir / "PARADOX.DRO", "");
    std::unique_ptr<ForeignLock> lock;
    if (c.lockHeld) lock = std::make_unique<ForeignLock>(dir / "PDOXUSRS.LCK");
    const auto before = FilesIn(dir.path());
    const CliRun r = Verify(scratch.path(), state.path(), Q(db));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(FilesIn(dir.path()), before) << "verify changed the table's folder";
    // The log is in the state folder and the output names it.
    const std::string logs = (state.path() / "kwt" / "Prüfprotokolle").string();
    EXPECT_NE(r.out.find("Prüfprotokoll " + logs), std::string::npos) << r.out;
    EXPECT_FALSE(fs::is_empty(logs));
  }
}

TEST(VerifyLooksOnly, ASoundTableLeavesNoLog) {
  TempDir dir, scratch, state;
  const fs::path db = CopyTable("pdxreader/CUSTOMER.DB", dir.path());
  const CliRun r = Verify(scratch.path(), state.path(), Q(db));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path logs = state.path() / "kwt" / "Prüfprotokolle";
  EXPECT_TRUE(!fs::exists(logs) || fs::is_empty(logs));
}

// A reorganisation stopped right after the table's .DB went: only the twin
// and the journal are there.
fs::path InterruptedReorg(const fs::path& dir) {
  const fs::path db = CopyTable("pdxreader/CUSTOMER.DB", dir);
  for (long k = 1;; ++k) {
    const int status = RunStoppedBeforeStep(k, [&] {
      TTable t1("Table1"), t2("Table2");
      NullProgress np;
      FullReorg(t1, t2, db.string(), np);
    });
    if (fs::exists(SwapJournalPath(db.string())) && !fs::exists(db)) return db;
    if (status == 0) ADD_FAILURE() << "the reorganisation ended before its swap";
    FinishInterruptedReplace(db.string());
    if (k > 500 || ::testing::Test::HasFailure()) return db;
  }
}

TEST(VerifyLooksOnly, AFolderRunFinishesAnInterruptedSwapAndCountsTheTable) {
  TempDir dir, scratch, state;
  const fs::path db = InterruptedReorg(dir.path());
  ASSERT_FALSE(fs::exists(db));
  const CliRun r = Verify(scratch.path(), state.path(), Q(dir.path()));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(db.string() + ": in Ordnung"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("New_"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(db));
  EXPECT_FALSE(fs::exists(SwapJournalPath(db.string())));
}

TEST(VerifyLooksOnly, ATableNamedWhileItsSwapWasInterruptedIsFinishedFirst) {
  TempDir dir, scratch, state;
  const fs::path db = InterruptedReorg(dir.path());
  const CliRun r = Verify(scratch.path(), state.path(), Q(db));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(": in Ordnung"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(db));
}

TEST(RemoveStaleLocks, RefusedInAFolderMarkedReadOnly) {
  TempDir dir, scratch;
  WriteFile(dir / "PARADOX.DRO", "");
  WriteFile(dir / "PDOXUSRS.LCK", std::string(64, '\0'));
  const CliRun r = RunCli(scratch.path(), "locks --remove-stale " + Q(dir.path()));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("PARADOX.DRO"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "PDOXUSRS.LCK"));
}

}  // namespace
}  // namespace kwt::test
