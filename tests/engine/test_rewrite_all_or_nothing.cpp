// Packing and index regeneration check what they need before their first
// write (a sound table, a sort order they can build the indexes in, room on
// the disk), and a failure part-way leaves the table exactly as it was;
// killed at any step, they leave a table with every record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "cli/cli_commands.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

void Pack(const fs::path& p) { Check(PackThroughDescriptor(p)); }
void Reindex(const fs::path& p) { Check(RegenerateIndexesOf(p)); }

struct Rewrite {
  const char* name;
  void (*run)(const fs::path&);
};
const Rewrite kRewrites[] = {{"pack", Pack}, {"reindex", Reindex}};

// A keyed table with holes (for the pack to close) and a secondary index
// on an Alpha field (maintained) and one on a number (not maintained).
fs::path IndexedTable(const fs::path& dir, int records = 400) {
  const fs::path p = dir / "T.DB";
  {
    TTable t;
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 30);
    t.FieldDefs().Add("Menge", ftInteger);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Name", "Name", 0);
    t.IndexDefs().Add("Menge", "Menge", ixNonMaintained);
    t.CreateTable();
  }
  std::string csv = "Nr,Name,Menge\r\n";
  for (int i = 0; i < records; ++i)
    csv += std::to_string(i * 7 % 1009) + ",Name " + std::to_string(i % 50) + "," + std::to_string(i % 13) + "\r\n";
  std::istringstream in(csv);
  cli::Load(p.string(), in);
  TTable t;
  t.SetTableName(p.string());
  t.Open();
  for (t.First(); !t.Eof();) {
    if (t.FieldByName("Nr").AsInteger() % 3 == 0)
      t.Delete();
    else
      t.Next();
  }
  t.Close();
  return p;
}

TEST(RewriteAllOrNothing, WhatTheyCannotDoIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    uint16_t code;
  };
  const Case cases[] = {
      // An Alpha index needs the collation of the table's sort order.
      {"unknown sort order",
       [](const fs::path& dir) {
         for (const auto& e : fs::directory_iterator(dir)) MakeSortOrderUnknown(e.path());
       },
       dbierr::kUnknownSortOrder},
      // Too little room for the new files beside the old ones.
      {"no room on the disk", [](const fs::path&) { SetFreeSpaceForTests(1000); }, dbierr::kDiskFull},
      // A unique index over values that repeat: the regeneration of the
      // index fails after other new files are written.
      {"unique index over repeated values",
       [](const fs::path& dir) {
         std::string x = ReadFile(dir / "T.X02");
         x[0x55] = char(uint8_t(x[0x55]) | 0x20);
         WriteFile(dir / "T.X02", x);
       },
       dbierr::kKeyViol},
  };
  for (const Case& c : cases) {
    for (const Rewrite& r : kRewrites) {
      SCOPED_TRACE(std::string(c.name) + " / " + r.name);
      TempDir dir;
      const fs::path p = IndexedTable(dir.path());
      ASSERT_TRUE(fs::exists(dir / "T.X02"));
      c.make(dir.path());
      struct Reset {
        ~Reset() { SetFreeSpaceForTests(-1); }
      } reset;
      const auto before = FilesIn(dir.path());
      const std::string msg = MessageOf([&] { r.run(p); });
      EXPECT_EQ(CodeOf([&] { r.run(p); }), c.code) << msg;
      EXPECT_EQ(FilesIn(dir.path()), before) << msg;
    }
  }
}

// What a rewrite can do without the collation: a keyed table without Alpha
// indexes packs and regenerates in the order its blocks have.
TEST(RewriteAllOrNothing, AnUnknownSortOrderIsNoObstacleWhereNoIndexNeedsIt) {
  for (const Rewrite& r : kRewrites) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const fs::path p = dir / "T.DB";
    Make(p, "*Name:A20, Nr:I", "Name,Nr\r\na,1\r\nb,2\r\nc,3\r\n");
    for (const auto& e : fs::directory_iterator(dir.path())) MakeSortOrderUnknown(e.path());
    // A counter of the header to put right on the way (no key is compared for it).
    std::string b = ReadFile(p);
    b[0x3A] = char(uint8_t(b[0x3A]) + 3);
    WriteFile(p, b);
    const std::string dump = DumpOf(p);
    r.run(p);
    EXPECT_EQ(DumpOf(p), dump);
    ExpectConsistent(p);
  }
}

TEST(RewriteAllOrNothing, RegenerationPutsTheHeaderCountersRight) {
  TempDir dir;
  const fs::path p = IndexedTable(dir.path());
  const std::string dump = DumpOf(p);
  std::string b = ReadFile(p);
  const Layout l = ReadLayout(p);
  ASSERT_GT(l.chain.size(), 2u);
  b[0x0A] = char(l.usedBlocks + 5);  // used blocks
  b[0x10] = char(l.chain[1]);        // last block
  b[0x3A] = char(l.fileBlocks + 9);  // maximum blocks
  WriteFile(p, b);
  Reindex(p);
  EXPECT_EQ(DumpOf(p), dump);
  ExpectConsistent(p);
  ExpectKeyedValid(p);
}

TEST(RewriteAllOrNothing, KilledAtEveryStepLeavesEveryRecord) {
  for (const Rewrite& r : kRewrites) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const fs::path p = IndexedTable(dir.path(), 150);
    const std::string dump = DumpOf(p);
    const auto start = FilesIn(dir.path());
    long k = 1;
    for (;; ++k) {
      SCOPED_TRACE("Halt vor Schritt " + std::to_string(k));
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
      for (const auto& [name, bytes] : start) WriteFile(dir / name, bytes);
      const int status = RunStoppedBeforeStep(k, [&] { r.run(p); });
      if (status == 0) break;
      ASSERT_EQ(status, kWriteFaultExit);
      // The old table or the new one; every record either way.
      ASSERT_EQ(DumpOf(p), dump);
      ExpectConsistent(p);
      // The next run mends what the killed one left, leftovers included.
      r.run(p);
      ASSERT_EQ(DumpOf(p), dump);
      ExpectKeyedValid(p);
      for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".kwt-"), std::string::npos) << e.path();
      if (HasFailure()) return;
      ASSERT_LT(k, 2000);
    }
    EXPECT_GT(k, 5);
  }
}

}  // namespace
}  // namespace kwt::test
