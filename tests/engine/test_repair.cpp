// Repair through the utility library: every record that is intact anywhere
// in the file comes back, nothing that was not a live record does, the
// backup keeps the family as it was, and the repaired table is read by the
// engine and by pxlib.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "commands/repair.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/repair_run.h"
#include "tutil/verify.h"

namespace kwt::test {
namespace {

TEST(Repair, AHealthyTableComesOutAsItWasWithABackup) {
  for (const char* rel : {"pxlib/TypSammlung.DB", "paradox-reader-cs/zakazky.db", "wdplapp/a_League.DB",
                          "rparadox/biolife.db"}) {
    SCOPED_TRACE(rel);
    TempDir dir;
    const fs::path p = CopyTable(rel, dir.path());
    const std::string dump = DumpOf(p);
    const auto before = FilesIn(dir.path());
    std::set<std::string> findingsBefore;
    for (const tutil::VerifyFinding& f : tutil::VerifyTableFamily(p.string()).findings)
      findingsBefore.insert(f.file + " " + f.kind + ": " + f.text);
    const RepairRun run = Repair(p);
    ASSERT_EQ(run.count, 0);
    ASSERT_EQ(run.fill, 0);
    ASSERT_EQ(run.rebuild, 0) << run.message;
    EXPECT_EQ(DumpOf(p), dump);
    // Its primary and secondary indexes are those of its data; what the
    // verification finds in the data (TypSammlung holds dates before the
    // year 1) was there before.
    for (const tutil::VerifyFinding& f : tutil::VerifyTableFamily(p.string()).findings) {
      const std::string line = f.file + " " + f.kind + ": " + f.text;
      EXPECT_TRUE(f.file == p.filename().string() && findingsBefore.count(line)) << line;
    }
    // The backup: every file as it was, under the backup's stem.
    for (const auto& [name, bytes] : before) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      const fs::path b = fs::path(run.folder) / ("Backup." + (p.filename() == name ? std::string("Db") : ext));
      ASSERT_TRUE(fs::exists(b)) << b;
      EXPECT_EQ(ReadFile(b), bytes) << b;
    }
  }
}

// Records whose key, or whose value of a unique secondary index, another
// record has already go into the key-violation table; the first one stays.
TEST(Repair, RepeatedKeysGoToTheKeyViolationTable) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  {
    TTable t;
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Kennung", ftString, 10);
    t.FieldDefs().Add("Notiz", ftMemo, 5);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Kennung", "Kennung", ixUnique);
    t.CreateTable();
  }
  std::string csv = "Nr,Kennung,Notiz\r\n";
  for (int i = 1; i <= 6; ++i) csv += std::to_string(i) + ",K" + std::to_string(i) + "," + std::string(size_t(20 * i), 'x') + "\r\n";
  std::istringstream in(csv);
  cli::Load(p.string(), in);
  // Damage: record 3 takes record 2's key, record 5 record 4's Kennung.
  std::string b = ReadFile(p);
  const Layout l = ReadLayout(p);
  const size_t rs = size_t(l.recordSize), at = size_t(l.headerSize) + size_t(l.chain[0] - 1) * size_t(l.blockSize) + 6;
  std::copy_n(b.begin() + long(at + rs), 4, b.begin() + long(at + 2 * rs));
  std::copy_n(b.begin() + long(at + 3 * rs + 4), 10, b.begin() + long(at + 4 * rs + 4));
  WriteFile(p, b);
  const RepairRun run = Repair(p);
  ASSERT_EQ(run.rebuild, 0) << run.message;
  EXPECT_EQ(Column(p, "Kennung"), (std::vector<std::string>{"K1", "K2", "K4", "K6"}));
  const fs::path keyViol = fs::path(run.folder) / "KEYVIOL.DB";
  EXPECT_EQ(Column(keyViol, "Kennung"), (std::vector<std::string>{"K3", "K4"}));
  // Their memos came along into the key-violation table's own BLOB file.
  EXPECT_EQ(Column(keyViol, "Notiz"), (std::vector<std::string>{std::string(60, 'x'), std::string(100, 'x')}));
  ExpectKeyedValid(p);
}

// A record whose values can be read only in part (a time past midnight)
// goes into the problem table with every field that could be read, where it
// was found and why; a record whose own bytes are intact but whose memo the
// cut .MB no longer holds stays in the table with that field blank; the log
// names both. The table keeps the others with every value.
TEST(Repair, PartlyReadableRecordsGoToTheProblemTableAndLostBlobsLeaveTheirFieldBlank) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  const std::string memo(3000, 'm');
  Make(p, "*Nr:I, Name:A10, Zeit:T, Notiz:M10",
       "Nr,Name,Zeit,Notiz\r\n1,a,,\r\n2,b,,\r\n3,c,,\r\n4,d,," + memo + "\r\n5,e,,\r\n");
  const Layout l = ReadLayout(p);
  ASSERT_EQ(l.chain.size(), 1u);
  std::string b = ReadFile(p);
  const size_t first = size_t(l.headerSize) + size_t(l.chain[0] - 1) * size_t(l.blockSize) + 6;
  // Record 2: 25:00 o'clock (Nr 4 bytes, Name 10 bytes, then the time).
  const uint32_t late = 0x80000000u | 90'000'000u;
  for (int i = 0; i < 4; ++i) b[first + size_t(l.recordSize) + 14 + size_t(i)] = char(late >> (24 - 8 * i));
  WriteFile(p, b);
  // Record 4's memo, the only one, lies past the .MB's header unit.
  const fs::path mb = dir / "T.MB";
  ASSERT_GT(fs::file_size(mb), 4096u);
  fs::resize_file(mb, 4096);

  const RepairRun run = Repair(p);
  ASSERT_EQ(run.rebuild, 0) << run.message;
  // Record 4 lost only its memo: it stays, the memo blank.
  EXPECT_EQ(Column(p, "Nr"), (std::vector<std::string>{"1", "3", "4", "5"}));
  EXPECT_EQ(Column(p, "Notiz"), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(Column(p, "Name"), (std::vector<std::string>{"a", "c", "d", "e"}));
  ExpectKeyedValid(p);
  EXPECT_EQ(tutil::VerifyTableFamily(p.string()).ErrorLevel(), 0);
  EXPECT_EQ(run.counts.found, 5u);
  EXPECT_EQ(run.counts.kept, 4u);
  EXPECT_EQ(run.counts.problems, 1u);
  EXPECT_EQ(run.counts.blobsLost, 1u);
  EXPECT_EQ(run.counts.recordsWithLostBlobs, 1u);

  const fs::path problems = fs::path(run.folder) / "PROBLEM.DB";
  ASSERT_TRUE(fs::exists(problems));
  EXPECT_EQ(Column(problems, "Nr"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(Column(problems, "Name"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Column(problems, "Zeit"), (std::vector<std::string>{""}));
  EXPECT_EQ(Column(problems, "KWT_Block"), (std::vector<std::string>{std::to_string(l.chain[0])}));
  EXPECT_EQ(Column(problems, "KWT_Satz"), (std::vector<std::string>{"2"}));
  for (const std::string& why : Column(problems, "KWT_Problem")) EXPECT_NE(why.find("Uhrzeit"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(fs::path(run.folder) / "KEYVIOL.DB"));
  // The log names each record and field that lost something.
  const std::string log = ReadFile(fs::path(run.folder) / "Reparaturprotokoll.txt");
  const std::string block = "Block " + std::to_string(l.chain[0]);
  EXPECT_NE(log.find(block + ", Satz 2 (Nr = 2) -> PROBLEM.DB\n      Feld 'Zeit': unmögliche Uhrzeit"), std::string::npos)
      << log;
  EXPECT_NE(log.find(block + ", Satz 4 (Nr = 4) -> Tabelle\n      Feld 'Notiz': "), std::string::npos) << log;
  EXPECT_NE(log.find("Verlorene BLOBs: 1 (in 1 Datensatz)"), std::string::npos) << log;
}

// The window's and kwt-cli's repair with the real library.
class KeptMessages : public RepairMessages {
 public:
  void ShowError(const std::string& text) override { error = text; }
  void ShowMessage(const std::string& text) override { message = text; }
  std::string error, message;
};

// Before it writes anything, the repair checks that the disk has room for
// the backup and the new table, and says how much it needs: without it,
// nothing is written and no repair folder is made; with it, the message
// says what the repair did.
TEST(Repair, ChecksTheRoomItNeedsFirstAndSaysWhatItDid) {
  TempDir dir;
  const fs::path p = CopyTable("pdxreader/CUSTOMER.DB", dir.path());
  const auto before = FilesIn(dir.path());
  KeptMessages messages;
  SetFreeSpaceForTests(100 * 1024);
  const std::string refused = MessageOf([&] { RepairThroughUtility(p.string(), nullptr, messages); });
  SetFreeSpaceForTests(-1);
  EXPECT_NE(refused.find("Speicherplatz"), std::string::npos) << refused;
  EXPECT_NE(refused.find("benötigt werden "), std::string::npos) << refused;
  EXPECT_NE(refused.find("frei sind "), std::string::npos) << refused;
  EXPECT_EQ(FilesIn(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "KWT-Reparatur"));

  ASSERT_EQ(RepairThroughUtility(p.string(), nullptr, messages), RepairOutcome::kRepaired) << messages.message;
  EXPECT_EQ(messages.message.rfind("Tabelle repariert\n\n20 Datensätze behalten, 0 nach KEYVIOL.DB und 0 nach "
                                   "PROBLEM.DB verschoben, 0 BLOBs verloren.\n\nSicherung",
                                   0),
            0u)
      << messages.message;
}

// A damaged table with memos: its chain skips blocks that still hold records.
fs::path DamagedTable(const fs::path& dir) {
  const fs::path p = dir / "Liste.DB";
  std::string csv = "Text,Notiz\r\n";
  for (int i = 0; i < 400; ++i)
    csv += "Zeile " + std::to_string(i) + "," + (i % 3 == 0 ? std::string(size_t(50 + i), 'n') : std::string()) + "\r\n";
  Make(p, "Nr:+, Text:A40, Notiz:M10", csv);
  std::string b = ReadFile(p);
  const Layout l = ReadLayout(p);
  const size_t at = size_t(l.headerSize) + size_t(l.chain[1] - 1) * size_t(l.blockSize);
  b[at] = char(l.chain[4]);
  b[at + 1] = char(l.chain[4] >> 8);
  WriteFile(p, b);
  return p;
}

std::set<std::string> Folders(const fs::path& dir) {
  std::set<std::string> v;
  if (fs::exists(dir / "KWT-Reparatur"))
    for (const auto& e : fs::directory_iterator(dir / "KWT-Reparatur")) v.insert(e.path().string());
  return v;
}

// A repair stopped before each of its file-system steps leaves the damaged
// table as it was, or (once the journal is there, after the next command
// finished the swap) the repaired one; a repaired table always has its
// complete backup.
TEST(Repair, StoppedAtEveryStepLeavesTheOriginalOrTheRepairedFamily) {
  TempDir ref;
  const fs::path refTable = DamagedTable(ref.path());
  ASSERT_EQ(Repair(refTable).rebuild, 0);
  const std::string repaired = DumpOf(refTable);
  ASSERT_EQ(std::count(repaired.begin(), repaired.end(), '\n'), 401);

  TempDir dir;
  const fs::path p = DamagedTable(dir.path());
  std::map<std::string, std::string> original;
  for (const auto& [name, bytes] : FilesIn(dir.path())) original[name] = bytes;
  int repairedRuns = 0;
  long k = 1;
  for (;; ++k) {
    SCOPED_TRACE("Halt vor Schritt " + std::to_string(k));
    fs::remove_all(dir / "KWT-Reparatur");
    for (const std::string& n : NamesIn(dir.path())) fs::remove(dir / n);
    for (const auto& [name, bytes] : original) WriteFile(dir / name, bytes);
    const int status = RunStoppedBeforeStep(k, [&] {
      if (Repair(p).rebuild != 0) throw std::runtime_error("Reparatur fehlgeschlagen");
    });
    if (status == 0) break;
    ASSERT_EQ(status, kWriteFaultExit);
    FinishInterruptedReplace(p.string());
    if (k % 5 == 0) {
      // The next repair clears what the stopped one left unfinished: every
      // repair folder then is a whole one, with its log.
      TempDir again;
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        const fs::path to = again.path() / fs::relative(e.path(), dir.path());
        if (e.is_directory()) fs::create_directories(to);
        else fs::copy_file(e.path(), to);
      }
      ASSERT_EQ(Repair(again.path() / "Liste.DB").rebuild, 0);
      const std::set<std::string> folders = Folders(again.path());
      ASSERT_GE(folders.size(), 1u);
      for (const std::string& f : folders) EXPECT_TRUE(fs::exists(fs::path(f) / "Reparaturprotokoll.txt")) << f;
    }
    std::map<std::string, std::string> now;
    // (A temporary file of the stopped run goes with the next write.)
    for (const auto& [name, bytes] : FilesIn(dir.path()))
      if (name != "KWT-Reparatur" && !IsTempFileName(name)) now[name] = bytes;
    if (now == original) continue;
    // Repaired: the whole table, and its backup beside it.
    ++repairedRuns;
    ASSERT_TRUE(DumpOf(p) == repaired);
    const std::set<std::string> folders = Folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    for (const auto& [name, bytes] : original) {
      const std::string ext = name.substr(name.rfind('.') + 1);
      EXPECT_EQ(ReadFile(fs::path(*folders.begin()) / ("Backup." + (name == "Liste.DB" ? std::string("Db") : ext))),
                bytes)
          << name;
    }
    if (HasFailure()) return;
    ASSERT_LT(k, 5000);
  }
  EXPECT_GT(repairedRuns, 3);  // the stops reached the swap
  EXPECT_EQ(DumpOf(p), repaired);
  std::cout << k << " steps, " << repairedRuns << " of the stops after the journal\n";
}

}  // namespace
}  // namespace kwt::test
