// Batches of in-place changes land whole: a writer stopped before any one
// of its writes leaves a table that the next opener rolls back to the state
// before the batch (or finds after it), with header, indexes and BLOBs that
// agree with the records; a write that fails (a full disk) puts the batch
// back at once and says how much landed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tutil/verify.h"

namespace kwt::test {
namespace {

// A keyed table with a maintained secondary index and a memo field, a few
// blocks long, some memos in the .MB.
void MakeKeyedTable(const fs::path& p) {
  TTable t("T");
  t.SetTableName(p.string());
  t.FieldDefs().Add("Nr", ftInteger);
  t.FieldDefs().Add("Name", ftString, 40);
  t.FieldDefs().Add("Notiz", ftMemo, 10);
  t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
  t.IndexDefs().Add("NameIdx", "Name", 0);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= 400; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i);
    t.Fields(1).SetAsString("Name " + std::to_string(1000 - i));
    if (i % 7 == 0) t.Fields(2).SetAsString(std::string(size_t(i % 3 == 0 ? 3000 : 40), char('a' + i % 26)));
    t.Post();
  }
  t.Close();
}

void MakeUnkeyedTable(const fs::path& p) {
  Make(p, "Lfd:+, Text:A20, Notiz:M8", "Text,Notiz\nerster,\nzweiter,xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
}

TTable& Opened(TTable& t, const fs::path& p) {
  t.SetTableName(p.string());
  t.Open();
  return t;
}

struct Case {
  const char* name;
  bool keyed;
  std::function<void(const fs::path&)> work;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Schlüssel ändern (Satz wandert in einen anderen Block)", true,
       [](const fs::path& p) {
         TTable t("T");
         Opened(t, p);
         t.First();
         for (int i = 0; i < 4; ++i) t.Next();
         t.Edit();
         t.Fields(0).SetAsInteger(100000);
         t.Fields(2).SetAsString(std::string(2500, 'z'));
         t.Post();
         t.Handle()->Flush();
       }},
      {"Sätze anfügen", true,
       [](const fs::path& p) {
         TTable t("T");
         Opened(t, p);
         for (int i = 0; i < 120; ++i) {
           t.Append();
           t.Fields(0).SetAsInteger(5000 + i);
           t.Fields(1).SetAsString("Neu " + std::to_string(i));
           if (i % 5 == 0) t.Fields(2).SetAsString(std::string(size_t(100 + i * 30), 'n'));
           t.Post();
         }
         t.Close();
       }},
      {"Sätze löschen", true,
       [](const fs::path& p) {
         TTable t("T");
         Opened(t, p);
         t.First();
         for (int i = 0; i < 30; ++i) t.Next();
         for (int i = 0; i < 60; ++i) t.Delete();
         t.Close();
       }},
      {"Tabelle leeren", true,
       [](const fs::path& p) {
         TTable t("T");
         Opened(t, p);
         t.EmptyTable();
         t.Close();
       }},
      {"Sätze anfügen ohne Schlüssel", false,
       [](const fs::path& p) {
         TTable t("T");
         Opened(t, p);
         for (int i = 0; i < 200; ++i) {
           t.Append();
           t.Fields(1).SetAsString("Zeile " + std::to_string(i));
           if (i % 9 == 0) t.Fields(2).SetAsString(std::string(size_t(50 + i), 'm'));
           t.Post();
         }
         t.Close();
       }},
  };
  return cases;
}

std::vector<std::string> Lines(const std::string& dump) {
  std::vector<std::string> v;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The records of `now` are those of `before` and `after` together in a way
// a batch boundary allows: every record both have, none that neither has
// (a batch that landed in part is no state at all, but batches that end
// while the work goes on land one after the other).
void ExpectBetween(const std::string& before, const std::string& after, const std::string& now) {
  if (now == before || now == after) return;
  const auto b = Lines(before), a = Lines(after), n = Lines(now);
  const std::multiset<std::string> bs(b.begin(), b.end()), as(a.begin(), a.end()), ns(n.begin(), n.end());
  for (const std::string& line : bs) {
    if (as.count(line)) {
      EXPECT_TRUE(ns.count(line)) << "fehlt: " << line;
    }
  }
  for (const std::string& line : ns) EXPECT_TRUE(bs.count(line) || as.count(line)) << "erfunden: " << line;
}

void ExpectSoundFamily(const fs::path& db) {
  // The next opener rolls back what a killed writer left.
  { Table t(db.string(), OpenMode::Shared); }
  for (const std::string& name : NamesIn(db.parent_path()))
    EXPECT_EQ(name.find(".kwt-"), std::string::npos) << "übrig: " << name;
  ExpectConsistent(db);
  const tutil::VerifyResult v = tutil::VerifyTableFamily(db.string());
  for (const tutil::VerifyFinding& f : v.findings) ADD_FAILURE() << f.file << ": " << f.text;
  EXPECT_EQ(v.ErrorLevel(), 0);
}

TEST(BatchJournal, WriterStoppedBeforeAnyWriteLeavesStateBeforeOrAfter) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir master;
    const fs::path orig = master / "Daten.DB";
    c.keyed ? MakeKeyedTable(orig) : MakeUnkeyedTable(orig);
    const std::string before = DumpOf(orig);
    std::string after;
    {
      TempDir dir;
      for (const auto& e : fs::directory_iterator(master.path())) fs::copy(e.path(), dir / e.path().filename().string());
      c.work(dir / "Daten.DB");
      after = DumpOf(dir / "Daten.DB");
    }
    ASSERT_NE(before, after);
    int stopped = 0;
    for (long step = 1;; ++step) {
      SCOPED_TRACE("vor Schreibschritt " + std::to_string(step));
      TempDir dir;
      for (const auto& e : fs::directory_iterator(master.path())) fs::copy(e.path(), dir / e.path().filename().string());
      const fs::path db = dir / "Daten.DB";
      const int status = RunStoppedBeforeStep(step, [&] { c.work(db); });
      ASSERT_NE(status, 1) << "die Arbeit selbst scheiterte";
      ExpectSoundFamily(db);
      const std::string now = DumpOf(db);
      if (status == 0) {
        EXPECT_EQ(now, after);
        break;
      }
      ++stopped;
      ExpectBetween(before, after, now);
      // The next writer carries on.
      TTable t("T");
      Opened(t, db);
      t.Append();
      t.Fields(c.keyed ? 0 : 1).SetAsString(c.keyed ? "777777" : "danach");
      t.Post();
      t.Close();
      ExpectSoundFamily(db);
      if (HasFailure()) return;
    }
    EXPECT_GT(stopped, 5);
  }
}

// Runs `work` in a child process that may write files only up to `limit`
// bytes (a full disk for every file that would grow past it); returns the
// message of what `work` raised ("" when nothing).
std::string RunWithFileLimit(uint64_t limit, const fs::path& out, const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::string what;
    try {
      work();
    } catch (const std::exception& e) {
      what = e.what();
    }
    rl = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &rl);
    WriteFile(out, what);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return ReadFile(out);
}

TEST(BatchJournal, LoadThatRunsOutOfSpaceKeepsWhatLandedAndSaysHowMuch) {
  TempDir dir;
  const fs::path db = dir / "Daten.DB";
  MakeKeyedTable(db);
  const std::string before = DumpOf(db);
  std::string csv = "Nr,Name,Notiz\n";
  for (int i = 0; i < 3000; ++i) csv += std::to_string(10000 + i) + ",Zeile " + std::to_string(i) + "," +
                                       (i % 10 == 0 ? std::string(600, 'q') : std::string()) + "\n";
  // Room for a part of the rows only.
  const uint64_t limit = fs::file_size(db) + 60 * 1024;
  const std::string message = RunWithFileLimit(limit, dir / "meldung.txt", [&] {
    std::istringstream in(csv);
    cli::Load(db.string(), in);
  });
  ASSERT_NE(message, "");
  SCOPED_TRACE(message);
  ExpectSoundFamily(db);
  // "n Datensätze angefügt, dann: …" and exactly those n rows are there.
  const size_t mark = message.find(" angefügt, dann: ");
  ASSERT_NE(mark, std::string::npos);
  const long n = message.rfind("Kein Datensatz", 0) == 0 ? 0 : std::stol(message.substr(0, message.find(' ')));
  const auto now = Lines(DumpOf(db));
  const auto was = Lines(before);
  ASSERT_EQ(now.size(), was.size() + size_t(n));
  for (long i = 0; i < n; ++i) EXPECT_EQ(now[was.size() + size_t(i)].rfind(std::to_string(10000 + i) + ",", 0), 0u);
  // A retry of the rest lands whole.
  std::istringstream rest("Nr,Name\n" + std::to_string(10000 + n) + ",weiter\n");
  EXPECT_EQ(cli::Load(db.string(), rest), 1);
  ExpectSoundFamily(db);
}

TEST(BatchJournal, RefusedLoadRowChangesNoByte) {
  // The number of the auto-increment column would move the counter; the
  // row is refused for its other value before anything is written.
  TempDir dir;
  const fs::path db = dir / "Lfd.DB";
  Make(db, "Lfd:+, Zahl:I", "Zahl\n1\n2\n");
  const auto files = FilesIn(dir.path());
  std::istringstream in("Lfd,Zahl\n99999,keinezahl\n");
  const std::string message = MessageOf([&] {
    try {
      cli::Load(db.string(), in);
    } catch (const std::runtime_error& e) {
      throw EDBEngineError(0, e.what());
    }
  });
  EXPECT_EQ(message.rfind("Kein Datensatz angefügt, dann: Zeile 2, Feld Zahl", 0), 0u) << message;
  EXPECT_EQ(FilesIn(dir.path()), files);
}

}  // namespace
}  // namespace kwt::test
