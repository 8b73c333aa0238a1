// The full reorganisation keeps everything that is the table's, holds the
// table against other writers from its first read to the swap, and survives
// a kill at every file-system step: afterwards a complete table is there
// under its name, or one that the next command puts there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_commands.h"
#include "commands/reorg.h"
#include "commands/structure_copy.h"
#include "engine/dataset/secondary_index_info.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_header.h"
#include "engine/paradox/val_file.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// A reorganisation that never asks: a table under the twin's name must be
// its own leftover.
void Reorg(const fs::path& p) {
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  if (!FullReorg(t1, t2, p.string(), np))
    throw std::runtime_error("New_" + p.filename().string() + " was taken for a table of the user's");
}

TableHeader HeaderOf(const fs::path& p) {
  Table t(p.string(), OpenMode::Shared, true);
  TableHeader h = t.Header();
  t.Close();
  return h;
}

std::vector<SecondaryIndexInfo> IndexesOf(const fs::path& p) {
  Table t(p.string(), OpenMode::Shared, true);
  std::vector<SecondaryIndexInfo> v = ReadSecondaryIndexes(t);
  t.Close();
  return v;
}

// What a reorganisation must carry over, compared field by field.
void ExpectSameIndexes(const std::vector<SecondaryIndexInfo>& a, const std::vector<SecondaryIndexInfo>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(FilePart(a[i].file), FilePart(b[i].file));
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].fields, b[i].fields);
    EXPECT_EQ(a[i].options, b[i].options);
    EXPECT_EQ(a[i].descFields, b[i].descFields);
    EXPECT_EQ(a[i].problem, "");
  }
}

// Real tables with what a twin used to lose: auto-increment
// fields that are not the first field (TypSammlung, a_League: a_Team_1
// refers to a_League's numbers), validity files with pictures, lookups and
// ranges, .TV/.FAM files, index files in their own letter case.
TEST(ReorgKeeps, EverythingThatIsTheTables) {
  for (const char* rel : {"pxlib/TypSammlung.DB", "wdplapp/a_League.DB", "paradoxdriver/areas/ZIPCODES.DB",
                          "wdplapp/League.DB", "wdplapp/Single.DB", "ttg/DIC/BDESDD.DB"}) {
    SCOPED_TRACE(rel);
    TempDir dir;
    const fs::path p = CopyTable(rel, dir.path());
    const std::string dump = DumpOf(p);
    const TableHeader before = HeaderOf(p);
    const auto indexes = IndexesOf(p);
    const auto files = FilesIn(dir.path());
    const TableFamily fam = FindFamily(p.string());
    Reorg(p);
    EXPECT_EQ(DumpOf(p), dump);
    std::vector<std::string> names;
    for (const auto& [n, b] : files) names.push_back(n);
    EXPECT_EQ(NamesIn(dir.path()), names) << "file names and their letter case";
    // The companions that are not rebuilt stay byte for byte.
    for (const std::string& o : fam.other) EXPECT_EQ(ReadFile(o), files.at(FilePart(o))) << o;
    const TableHeader after = HeaderOf(p);
    EXPECT_EQ(after.autoInc, before.autoInc);
    EXPECT_EQ(after.sortOrder, before.sortOrder);
    EXPECT_EQ(after.sortOrderName, before.sortOrderName);
    EXPECT_EQ(after.codePage, before.codePage);
    ExpectSameIndexes(IndexesOf(p), indexes);
    if (!fam.val.empty()) {
      // Every check as it was, the field list on the twin's field IDs.
      const std::string raw = ReadFile(fam.val);
      const ValFile was = DecodeValFile(Bytes(files.at(FilePart(fam.val)).begin(), files.at(FilePart(fam.val)).end()),
                                        before.fields, fam.val);
      const ValFile now = DecodeValFile(Bytes(raw.begin(), raw.end()), after.fields, fam.val);
      ASSERT_EQ(now.checks.size(), was.checks.size());
      for (size_t i = 0; i < was.checks.size(); ++i) EXPECT_EQ(now.checks[i].raw, was.checks[i].raw) << "Prüfung " << i;
      EXPECT_EQ(now.integrity, was.integrity);
      EXPECT_EQ(MatchValChecks(now, after).state, ValState::Current);
      EXPECT_EQ(MatchValChecks(now, after).required, MatchValChecks(was, before).required);
    }
  }
}

// The first auto-increment field follows the counter patched at each gap;
// later ones keep their values; the counter ends where it was, never lower.
TEST(ReorgKeeps, AutoIncrementNumbersAndTheCounter) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "Nr:+, Name:A10", "Nr,Name\r\n1,a\r\n2,b\r\n5,c\r\n");
  // The records numbered 6 and 7 are deleted: the counter stays at 7, so
  // their numbers are not given out again.
  {
    TTable t;
    t.SetTableName(p.string());
    t.Open();
    for (int i = 0; i < 2; ++i) {
      t.Append();
      t.FieldByName("Name").SetAsString("weg");
      t.Post();
    }
    for (t.First(); !t.Eof();) {
      if (t.FieldByName("Name").AsString() == "weg")
        t.Delete();
      else
        t.Next();
    }
    t.Close();
  }
  ASSERT_EQ(HeaderOf(p).autoInc, 7);
  const std::string dump = DumpOf(p);
  Reorg(p);
  EXPECT_EQ(DumpOf(p), dump);
  EXPECT_EQ(HeaderOf(p).autoInc, 7);
}

// A secondary index descending on only some of its fields comes out the same.
TEST(ReorgKeeps, PartlyDescendingIndexes) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  {
    TTable t;
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Ort", ftString, 20);
    t.FieldDefs().Add("Name", ftString, 20);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("OrtName", "Ort;Name", ixCaseInsensitive).DescFields = "Name";
    t.CreateTable();
  }
  std::istringstream csv("Nr,Ort,Name\r\n1,Bonn,a\r\n2,Bonn,b\r\n3,Aachen,c\r\n");
  cli::Load(p.string(), csv);
  const auto indexes = IndexesOf(p);
  ASSERT_EQ(indexes.size(), 1u);
  ASSERT_EQ(indexes[0].descFields, "Name");
  ASSERT_FALSE(indexes[0].options & ixDescending);
  Reorg(p);
  ExpectSameIndexes(IndexesOf(p), indexes);
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  CopyStructure(t1, t2, p.string(), (dir / "Kopie.DB").string(), np);
  const auto copied = IndexesOf(dir / "Kopie.DB");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].descFields, "Name");
  EXPECT_EQ(copied[0].options, indexes[0].options);
  // The order the index gives.
  TTable t;
  t.SetTableName(p.string());
  t.Open();
  t.SetIndexName("OrtName");
  std::vector<std::string> order;
  for (t.First(); !t.Eof(); t.Next()) order.push_back(t.FieldByName("Name").AsString());
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ReorgKeeps, AnUnknownSortOrderIsKeptOrTheTableRefusedBeforeWriting) {
  // Unkeyed, no index that needs it: the twin gets the same sort order.
  {
    TempDir dir;
    const fs::path p = dir / "T.DB";
    Make(p, "Name:A20, Nr:I", "Name,Nr\r\nx,1\r\ny,2\r\n");
    MakeSortOrderUnknown(p);
    const TableHeader before = HeaderOf(p);
    ASSERT_EQ(before.sortOrderName, "QQQQQQQQ");
    const std::string dump = DumpOf(p);
    Reorg(p);
    EXPECT_EQ(DumpOf(p), dump);
    EXPECT_EQ(HeaderOf(p).sortOrderName, before.sortOrderName);
    EXPECT_EQ(HeaderOf(p).sortOrder, before.sortOrder);
    EXPECT_EQ(HeaderOf(p).codePage, before.codePage);
  }
  // Keyed: the copy would need the order; nothing is written.
  {
    TempDir dir;
    const fs::path p = dir / "T.DB";
    Make(p, "*Name:A20, Nr:I", "Name,Nr\r\nx,1\r\ny,2\r\n");
    MakeSortOrderUnknown(p);
    const auto before = FilesIn(dir.path());
    EXPECT_EQ(CodeOf([&] { Reorg(p); }), dbierr::kUnknownSortOrder);
    EXPECT_EQ(FilesIn(dir.path()), before);
  }
}

// Temporary files of a writer that was killed go with the next write of
// the table; those of a writer that still lives stay.
TEST(ReorgKeeps, StaleTemporaryFilesGoWithTheNextWrite) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "*Nr:I, Name:A20", "Nr,Name\r\n1,a\r\n");
  WriteFile(dir / "T.PX.kwt-Ab12Cd", "alt");
  WriteFile(dir / "T.DB.kwt-Zz9yX8", "alt");
  WriteFile(dir / "Other.DB.kwt-Qq1Ww2", "fremd");
  WriteFile(dir / "T.DB.kwt-swap.txt", "kein Rest");
  EXPECT_TRUE(IsTempFileName("T.PX.kwt-Ab12Cd"));
  EXPECT_FALSE(IsTempFileName("T.DB.kwt-swap"));
  auto living = std::make_unique<TempFile>((dir / "T.MB").string());
  {
    TTable t;
    t.SetTableName(p.string());
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(2);
    t.Post();
    t.Close();
  }
  EXPECT_FALSE(fs::exists(dir / "T.PX.kwt-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir / "T.DB.kwt-Zz9yX8"));
  EXPECT_TRUE(fs::exists(dir / "Other.DB.kwt-Qq1Ww2"));
  EXPECT_TRUE(fs::exists(dir / "T.DB.kwt-swap.txt"));
  EXPECT_TRUE(fs::exists(living->path()));
  living.reset();
  EXPECT_EQ(Column(p, "Nr"), (std::vector<std::string>{"1", "2"}));
}

// The structure copy onto the source's own name in other letter case is a
// copy onto itself; onto a separate table it touches nothing of the source.
TEST(ReorgKeeps, StructureCopyKnowsTheSourceInAnyLetterCase) {
  TempDir dir;
  const fs::path p = dir / "Kunden.DB";
  Make(p, "*Nr:I, Notiz:M20", "Nr,Notiz\r\n1," + std::string(100, 'x') + "\r\n");
  const auto before = FilesIn(dir.path());
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  for (const char* target : {"kunden.db", "KUNDEN.DB", "kunden"}) {
    CopyStructure(t1, t2, p.string(), (dir / target).string(), np);
    EXPECT_EQ(FilesIn(dir.path()), before) << target;
  }
  const std::string dump = DumpOf(p);
  CopyStructure(t1, t2, p.string(), (dir / "Kunden2.db").string(), np);
  EXPECT_EQ(DumpOf(p), dump);
  EXPECT_EQ(DumpOf(dir / "Kunden2.db"), "Nr,Notiz\r\n");
}

// ------------------------------------------------------------ kills

// A keyed table with memos, a secondary index, validity checks and a view
// file: every kind of member that the swap moves or leaves.
fs::path RichTable(const fs::path& dir) {
  const fs::path p = dir / "Kunden.DB";
  {
    TTable t;
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftAutoInc);
    t.FieldDefs().Add("Name", ftString, 30, true);
    t.FieldDefs().Add("Notiz", ftMemo, 10);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Name", "Name", ixCaseInsensitive);
    t.CreateTable();
  }
  std::string csv = "Name,Notiz\r\n";
  for (int i = 1; i <= 120; ++i)
    csv += "Name " + std::to_string(i) + "," + std::string(size_t(i % 7 * 150), 'm') + "\r\n";
  std::istringstream in(csv);
  cli::Load(p.string(), in);
  fs::rename(dir / "Kunden.PX", dir / "kunden.px");
  WriteFile(dir / "Kunden.TV", "Ansicht");
  return p;
}

// Every file of the folder besides the table's own: leftovers.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> v;
  for (const std::string& n : NamesIn(dir))
    if (n.rfind("New_", 0) == 0 || n.find(".kwt-") != std::string::npos) v.push_back(n);
  return v;
}

TEST(ReorgKill, AtEveryStepLeavesACompleteTableOrOneTheNextCommandPutsBack) {
  TempDir dir;
  const fs::path p = RichTable(dir.path());
  const std::string dump = DumpOf(p);
  const auto start = FilesIn(dir.path());
  long k = 1;
  int journals = 0;
  for (;; ++k) {
    SCOPED_TRACE("Halt vor Schritt " + std::to_string(k));
    for (const std::string& n : NamesIn(dir.path())) fs::remove_all(dir / n);
    for (const auto& [name, bytes] : start) WriteFile(dir / name, bytes);
    const int status = RunStoppedBeforeStep(k, [&] { Reorg(p); });
    if (status == 0) break;  // the reorganisation ended before step k
    ASSERT_EQ(status, kWriteFaultExit);
    // Either the table is complete under its name, or the journal is there
    // to put the complete twin in its place.
    const bool journal = fs::exists(SwapJournalPath(p.string()));
    journals += journal ? 1 : 0;
    if (!journal) {
      ASSERT_EQ(DumpOf(p), dump);
    }
    // Any command that names the table finishes what was begun ...
    EXPECT_EQ(FinishInterruptedReplace(p.string()), journal);
    ASSERT_EQ(DumpOf(p), dump);
    // ... and the next reorganisation runs as if nothing had happened.
    Reorg(p);
    ASSERT_EQ(DumpOf(p), dump);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"Kunden.DB", "Kunden.MB", "Kunden.TV", "Kunden.VAL",
                                                          "Kunden.XG0", "Kunden.YG0", "kunden.px"}));
    if (HasFailure()) return;
    ASSERT_LT(k, 5000);
  }
  EXPECT_GT(journals, 5);  // the kills did reach the swap
  std::cout << k << " steps, " << journals << " of them after the journal\n";
  EXPECT_EQ(DumpOf(p), dump);
}

// A run killed in the middle of the swap, then the next reorganisation:
// the twin, the only complete copy then, is put in place first, never
// overwritten.
TEST(ReorgKill, TheNextRunNeverOverwritesTheOnlyCompleteCopy) {
  TempDir dir;
  const fs::path p = RichTable(dir.path());
  const std::string dump = DumpOf(p);
  for (const char* command : {"reorg", "dump of the twin", "delete of the twin"}) {
    SCOPED_TRACE(command);
    // Kill at the first step after the table's .DB went.
    for (long k = 1;; ++k) {
      ASSERT_EQ(RunStoppedBeforeStep(k, [&] { Reorg(p); }), kWriteFaultExit);
      if (fs::exists(SwapJournalPath(p.string())) && !fs::exists(p)) break;
      // Not there yet: undo what the killed run began.
      FinishInterruptedReplace(p.string());
      for (const std::string& n : Leftovers(dir.path())) fs::remove_all(dir / n);
      ASSERT_LT(k, 5000);
    }
    const std::string twin = (dir / "New_Kunden.DB").string();
    if (std::string(command) == "reorg") {
      Reorg(p);
    } else if (std::string(command) == "dump of the twin") {
      // kwt-cli names it: the replacement is finished first.
      ASSERT_NE(std::system(("'" + std::string(KWT_BIN_DIR) + "/kwt-cli' dump '" + twin + "' >/dev/null 2>&1").c_str()), 0);
    } else {
      ASSERT_NE(std::system(("'" + std::string(KWT_BIN_DIR) + "/kwt-cli' delete '" + twin + "' 2>/dev/null").c_str()), 0);
    }
    EXPECT_FALSE(fs::exists(SwapJournalPath(p.string())));
    EXPECT_EQ(DumpOf(p), dump);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  }
}

// ------------------------------------------------------------ a writer beside

// kwt-cli load of many records while a reorganisation starts on the same
// table: whatever the order, every record that load reports as appended is
// in the table afterwards, and nothing else.
TEST(ReorgBusy, LoadRunningWhileReorgStartsLosesNothing) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  Make(p, "Nr:I, Name:A20", "Nr,Name\r\n0,start\r\n");
  std::string csv = "Nr,Name\r\n";
  for (int i = 1; i <= 50000; ++i) csv += std::to_string(i) + ",Satz " + std::to_string(i) + "\r\n";
  WriteFile(dir / "data.csv", csv);
  const std::string cli = std::string(KWT_BIN_DIR) + "/kwt-cli";
  std::mt19937 rng(17);
  long expected = 1;
  int reorgsDone = 0, reorgsRefused = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("Runde " + std::to_string(round));
    const pid_t load = ::fork();
    ASSERT_GE(load, 0);
    if (load == 0) {
      const int in = ::open((dir / "data.csv").c_str(), O_RDONLY);
      const int err = ::open((dir / "load.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(err, 2);
      ::execl(cli.c_str(), cli.c_str(), "load", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(rng)));
    const int reorg = std::system(("'" + cli + "' reorg '" + p.string() + "' >/dev/null 2>&1").c_str());
    int status = 0;
    ASSERT_EQ(::waitpid(load, &status, 0), load);
    (reorg == 0 ? reorgsDone : reorgsRefused)++;
    // What load says it appended: all, or so many before it stopped.
    const std::string said = ReadFile(dir / "load.err");
    std::smatch m;
    long appended = 0;
    if (std::regex_search(said, m, std::regex("(\\d+) Datensätze angefügt")) ||
        std::regex_search(said, m, std::regex("\\((\\d+) Datens\\S+ wurden? vorher angefügt\\)")))
      appended = std::stol(m[1]);
    else  // refused before the first record: the table was held by the reorganisation
      ASSERT_TRUE(said.find("kein Datensatz angefügt") != std::string::npos || said.find("gesperrt") != std::string::npos ||
                  said.find("existiert nicht") != std::string::npos)
          << said;
    expected += appended;
    ASSERT_EQ(long(Column(p, "Nr").size()), expected) << said;
  }
  std::cout << reorgsDone << " reorganisations ran, " << reorgsRefused << " were refused\n";
}

}  // namespace
}  // namespace kwt::test
