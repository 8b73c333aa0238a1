// A writer killed at a random moment leaves a table that opens: every record
// decodes with its BLOB, keyed records are in key order without duplicates,
// and the next writer carries on and leaves a consistent file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// Everything in a record is derived from its number, so that a record put
// together from parts of different writes is noticed.
std::string NameOf(int64_t nr) { return "Satz " + std::to_string(nr); }

std::string MemoOf(int64_t nr) {
  static const size_t kSizes[] = {0, 8, 200, 2100};  // blank, leader, sub-allocated, own block
  const size_t n = kSizes[size_t(nr < 0 ? -nr : nr) % 4];
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(nr + int64_t(i)) + ";";
  s.resize(n);
  return s;
}

void Fill(TTable& t, int64_t nr) {
  t.FieldByName("Nr").SetAsInteger(nr);
  t.FieldByName("Name").SetAsString(NameOf(nr));
  t.FieldByName("Notiz").SetAsString(MemoOf(nr));
}

// The writer: adds, changes and deletes records until it is killed.
[[noreturn]] void Writer(const fs::path& db, bool keyed, unsigned seed) {
  try {
    std::mt19937 rng(seed);
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    int64_t next = t.RecordCount() + 1'000'000 * int64_t(seed % 1000);
    for (int op = 0; op < 1'000'000; ++op) {
      const int what = int(rng() % 20);
      const int64_t nr = keyed ? int64_t(rng() % 2'000'000) - 1'000'000 : next++;
      try {
        if (what < 15 || t.RecordCount() < 10) {
          t.Append();
          Fill(t, nr);
          t.Post();
        } else {
          t.First();
          for (uint32_t skip = rng() % uint32_t(t.RecordCount()); skip > 0; --skip) t.Next();
          if (what < 18) {
            t.Delete();
          } else {
            t.Edit();
            Fill(t, nr);
            t.Post();
          }
        }
      } catch (const EDBEngineError& e) {
        if (e.Code() != dbierr::kKeyViol) throw;
        t.Cancel();
      }
      // Batches end at every flush: kills fall inside and between them.
      if (op % 17 == 16) t.Handle()->Flush();
    }
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

void CheckAfterKill(const fs::path& db, bool keyed) {
  // As the writer left it: readable also for programs that know nothing of
  // the journal of its batch.
  const Layout left = ReadLayout(db);
  ASSERT_EQ(left.problem, "");
  for (int no : left.chain) ASSERT_LE(no, left.fileBlocks) << "Kette reicht über die Blockzahl im Kopf";
  ASSERT_GE(left.fileSize, uint64_t(left.headerSize) + uint64_t(left.fileBlocks) * uint64_t(left.blockSize));
  // Opening rolls back a batch the writer did not end.
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  const Layout l = ReadLayout(db);
  ASSERT_EQ(l.problem, "");
  ASSERT_EQ(uint32_t(t.RecordCount()), uint32_t(l.records.size()));
  int64_t last = INT64_MIN;
  for (t.First(); !t.Eof(); t.Next()) {
    const int64_t nr = t.FieldByName("Nr").AsInteger();
    ASSERT_EQ(t.FieldByName("Name").AsString(), NameOf(nr));
    ASSERT_EQ(t.FieldByName("Notiz").AsString(), MemoOf(nr)) << "Satz " << nr;
    if (keyed) {
      ASSERT_GT(nr, last) << "nicht in Schlüsselfolge";
      last = nr;
    }
  }
}

class CrashSafety : public ::testing::TestWithParam<bool> {};

TEST_P(CrashSafety, KilledWriterLeavesAReadableTable) {
  const bool keyed = GetParam();
  TempDir dir;
  const fs::path db = dir / "LAST.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 40}, {"Notiz", ftMemo, 12}}, keyed ? 1 : 0);
  std::mt19937 rng(keyed ? 1234 : 5678);
  for (unsigned round = 1; round <= 20; ++round) {
    SCOPED_TRACE("Runde " + std::to_string(round));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) Writer(db, keyed, round);
    // Later rounds run longer, so that batches land also in slow builds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60 + 10 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "der Schreiber endete von selbst (Status " << status << ")";
    CheckAfterKill(db, keyed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(ReadLayout(db).numRecords, 0u);
  // A writer that finishes leaves every counter and the index in order.
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int64_t nr = 2'000'001; nr <= 2'000'050; ++nr) {
      t.Append();
      Fill(t, nr);
      t.Post();
    }
  }
  CheckAfterKill(db, keyed);
  // The finishing writer also puts right a previous-block pointer that a
  // killed split left behind.
  ExpectConsistent(db, /*allowUnusedBlocks=*/true);
  if (keyed) ExpectKeyedValid(db);
}

INSTANTIATE_TEST_SUITE_P(Tables, CrashSafety, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Keyed" : "Unkeyed"; });

// The same, systematically: a fixed workload is stopped right before its
// first, second, third ... write, each time from the same starting table,
// until it runs to its end. Every write is a point where a writer may die.
// The workload logs each operation before it starts it ("A n" add, "D n"
// delete, "M a b" change a to b) and "F" after each completed flush; the
// records that survive must be explained by that log.
void Workload(const fs::path& db, bool keyed, const fs::path& log) {
  std::ofstream out(log, std::ios::app);
  auto note = [&](const std::string& line) { out << line << '\n' << std::flush; };
  std::mt19937 rng(99);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  int64_t next = 1000;
  for (int op = 0; op < 80; ++op) {
    const int what = int(rng() % 10);
    const int64_t nr = keyed ? int64_t(rng() % 400) : next++;
    try {
      if (what < 6 || t.RecordCount() == 0) {
        note("A " + std::to_string(nr));
        t.Append();
        Fill(t, nr);
        t.Post();
      } else {
        t.First();
        for (uint32_t skip = rng() % uint32_t(t.RecordCount()); skip > 0; --skip) t.Next();
        const int64_t old = t.FieldByName("Nr").AsInteger();
        if (what < 8) {
          note("D " + std::to_string(old));
          t.Delete();
        } else {
          note("M " + std::to_string(old) + " " + std::to_string(nr));
          t.Edit();
          Fill(t, nr);
          t.Post();
        }
      }
    } catch (const EDBEngineError& e) {
      if (e.Code() != dbierr::kKeyViol) throw;
      t.Cancel();
    }
    if (op % 6 == 5) {
      t.Handle()->Flush();
      note("F");
    }
  }
  t.Close();
  note("F");
}

// Checks the numbers present in the table against the log: what was
// flushed must be there unless a later operation took it away; nothing may
// be there that neither was nor was added; a changed record is there under
// its old or its new number.
void CheckAgainstLog(const fs::path& db, std::set<int64_t> start, const fs::path& log) {
  std::vector<std::string> lines;
  {
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  size_t lastFlush = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "F") lastFlush = i + 1;
  // Replays one line; keyed tables refuse numbers that exist.
  auto apply = [](std::set<int64_t>& s, const std::string& line) {
    std::istringstream in(line);
    char op = 0;
    int64_t a = 0, b = 0;
    in >> op >> a >> b;
    if (op == 'A') s.insert(a);
    if (op == 'D') s.erase(a);
    if (op == 'M' && !s.count(b)) {
      s.erase(a);
      s.insert(b);
    }
  };
  std::set<int64_t> must = start;
  for (size_t i = 0; i < lastFlush; ++i) apply(must, lines[i]);
  std::set<int64_t> may = must;
  std::vector<std::pair<int64_t, int64_t>> moved;
  for (size_t i = lastFlush; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    char op = 0;
    int64_t a = 0, b = 0;
    in >> op >> a >> b;
    if (op == 'A') may.insert(a);
    if (op == 'D') must.erase(a);
    if (op == 'M') {
      const bool wasThere = must.erase(a) > 0;
      may.insert(b);
      for (auto& m : moved)
        if (m.first == a || m.second == a || m.first == b || m.second == b) m = {INT64_MIN, INT64_MIN};
      if (wasThere) moved.push_back({a, b});
    }
    if (op == 'A' || op == 'D')
      for (auto& m : moved)
        if (m.first == a || m.second == a) m = {INT64_MIN, INT64_MIN};
  }
  std::set<int64_t> present;
  for (const std::string& n : Column(db, "Nr")) present.insert(std::stoll(n));
  for (int64_t n : must) EXPECT_TRUE(present.count(n)) << "Satz " << n << " verloren";
  for (int64_t n : present) EXPECT_TRUE(may.count(n)) << "Satz " << n << " ohne Herkunft";
  for (const auto& [a, b] : moved) {
    if (a != INT64_MIN && a != b) {
      EXPECT_TRUE(present.count(a) || present.count(b)) << a << " -> " << b;
    }
  }
}

class StoppedWriter : public ::testing::TestWithParam<bool> {};

TEST_P(StoppedWriter, EveryWriteIsASafeStoppingPoint) {
  const bool keyed = GetParam();
  TempDir dir;
  const fs::path db = dir / "LAST.DB";
  const fs::path log = dir.path().parent_path() / (dir.path().filename().string() + ".log");
  // 2 KiB blocks of 13 records: the workload splits, fills and empties blocks.
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 140}, {"Notiz", ftMemo, 12}}, keyed ? 1 : 0);
  std::set<int64_t> numbers;
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (int64_t nr = 0; nr < 400; nr += 7) {
      t.Append();
      Fill(t, nr);
      t.Post();
      numbers.insert(nr);
    }
  }
  std::vector<std::pair<fs::path, std::string>> start;
  for (const auto& e : fs::directory_iterator(dir.path())) start.push_back({e.path(), ReadFile(e.path())});
  long k = 1;
  for (;; ++k) {
    SCOPED_TRACE("Halt vor Schreibvorgang " + std::to_string(k));
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (std::find_if(start.begin(), start.end(), [&](const auto& f) { return f.first == e.path(); }) ==
          start.end())
        fs::remove(e.path());  // a temporary index file of the stopped writer
    for (const auto& [path, bytes] : start) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::remove(log);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetWriteFault(k);
      try {
        Workload(db, keyed, log);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) break;  // the workload ended before write k
    ASSERT_EQ(WEXITSTATUS(status), kWriteFaultExit);
    CheckAfterKill(db, keyed);
    CheckAgainstLog(db, numbers, log);
    if (HasFailure()) return;
    ASSERT_LT(k, 20000);
  }
  EXPECT_GT(k, 50);
  // The complete workload leaves everything in order.
  CheckAfterKill(db, keyed);
  CheckAgainstLog(db, numbers, log);
  ExpectConsistent(db);
  if (keyed) ExpectKeyedValid(db);
  fs::remove(log);
}

INSTANTIATE_TEST_SUITE_P(Tables, StoppedWriter, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Keyed" : "Unkeyed"; });

}  // namespace
}  // namespace kwt::test
