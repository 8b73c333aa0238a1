// Damaged tables are never rewritten: reorganisation, packing, index
// regeneration and merge refuse them before their first write, with a
// message that names the damage and points to the repair; every file stays
// as it was. Reading stays possible (dump shows what can be read and warns),
// info names the damage, and the structure copy still works from the header.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/structure_copy.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// The chain of a .DB as its bytes say (block numbers in chain order).
std::vector<int> Chain(const fs::path& db) { return ReadLayout(db).chain; }

size_t BlockOffset(const std::string& b, int no) {
  return size_t(Le16(b, 2)) + size_t(no - 1) * size_t(uint8_t(b[5])) * 1024;
}

// Damages of the block structure, each on a copy of a real table.
void LoseLink(const fs::path& db) {
  // The third block of the chain points past all but the last one: the
  // blocks in between still hold their records, but no chain reaches them.
  std::string b = ReadFile(db);
  const std::vector<int> chain = Chain(db);
  ASSERT_GT(chain.size(), 5u);
  const size_t off = BlockOffset(b, chain[2]);
  b[off] = char(chain.back() & 0xFF);
  b[off + 1] = char(chain.back() >> 8);
  WriteFile(db, b);
}

void ZeroBlock(const fs::path& db) {
  std::string b = ReadFile(db);
  const std::vector<int> chain = Chain(db);
  ASSERT_GT(chain.size(), 5u);
  const size_t off = BlockOffset(b, chain[3]);
  std::fill(b.begin() + long(off), b.begin() + long(off) + uint8_t(b[5]) * 1024, '\0');
  WriteFile(db, b);
}

// The commands that rewrite a table, each on the table at `p` (`other` is
// an intact table of the same structure for the merges).
struct Command {
  const char* name;
  std::function<void(const fs::path& p, const fs::path& other)> run;
};

const Command kRewrites[] = {
    {"reorg",
     [](const fs::path& p, const fs::path&) {
       TTable t1("Table1"), t2("Table2");
       NullProgress np;
       FullReorg(t1, t2, p.string(), np);
     }},
    {"pack", [](const fs::path& p, const fs::path&) { Check(PackThroughDescriptor(p)); }},
    {"reindex", [](const fs::path& p, const fs::path&) { Check(RegenerateIndexesOf(p)); }},
    {"merge into it",
     [](const fs::path& p, const fs::path& other) {
       TTable t1("Table1"), t2("Table2");
       NullProgress np;
       OpenMainTable(t1, p.string());
       MergeInto(t1, t2, other.string(), np);
     }},
    {"merge from it",
     [](const fs::path& p, const fs::path& other) {
       TTable t1("Table1"), t2("Table2");
       NullProgress np;
       OpenMainTable(t1, other.string());
       MergeInto(t1, t2, p.string(), np);
     }},
};

struct Damage {
  const char* name;
  const char* table;  // fixture
  std::function<void(const fs::path& db)> make;
  uint16_t code;
  const char* says;  // part of the message
};

TEST(DamagedTables, AreRefusedBeforeAnythingIsWritten) {
  const Damage damages[] = {
      {"lost link", "paradox-reader-cs/zakazky.db", LoseLink, dbierr::kCorruptData, "Blockkette erreicht"},
      {"block of zeros", "paradox-reader-cs/zakazky.db", ZeroBlock, dbierr::kCorruptData, "Blockkette erreicht"},
      {"BLOB file missing", "rparadox/biolife.db",
       [](const fs::path& db) { fs::remove(db.parent_path() / "biolife.mb"); }, dbierr::kCorruptBlob, ".MB"},
      {"BLOB file cut short", "rparadox/biolife.db",
       [](const fs::path& db) { fs::resize_file(db.parent_path() / "biolife.mb", 300000); }, dbierr::kCorruptBlob,
       "BLOB"},
  };
  for (const Damage& d : damages) {
    for (const Command& c : kRewrites) {
      SCOPED_TRACE(std::string(d.name) + " / " + c.name);
      TempDir dir;
      const fs::path p = CopyTable(d.table, dir.path());
      // An intact table of the same structure for the merges, in a folder of its own.
      TempDir otherDir;
      const fs::path other = CopyTable(d.table, otherDir.path());
      const std::string intactDump = DumpOf(other);
      d.make(p);
      const auto before = FilesIn(dir.path());
      const auto otherBefore = FilesIn(otherDir.path());
      const std::string msg = MessageOf([&] { c.run(p, other); });
      EXPECT_NE(msg.find(d.says), std::string::npos) << msg;
      EXPECT_NE(msg.find(RepairHint()), std::string::npos) << msg;
      EXPECT_EQ(CodeOf([&] { c.run(p, other); }), d.code);
      EXPECT_EQ(FilesIn(dir.path()), before);
      EXPECT_EQ(FilesIn(otherDir.path()), otherBefore);
      EXPECT_EQ(DumpOf(other), intactDump);
    }
  }
}

// The refusal sends the user to the program's own repair command: kwt-cli
// names its verb, the window (which sets it at its start) its button, and
// not a command-line program the user may not know.
TEST(DamagedTables, TheRefusalNamesTheProgramsOwnRepairCommand) {
  EXPECT_EQ(RepairHint(), "Die Tabelle wurde nicht verändert. Bitte zuerst mit kwt-cli repair reparieren.");
  SetRepairCommand("„Fehler in der Datenbank beseitigen“");
  EXPECT_EQ(RepairHint(),
            "Die Tabelle wurde nicht verändert. Bitte zuerst mit „Fehler in der Datenbank beseitigen“ reparieren.");
  SetRepairCommand("kwt-cli repair");
}

TEST(DamagedTables, DumpShowsWhatCanBeReadAndWarns) {
  TempDir dir;
  const fs::path p = CopyTable("paradox-reader-cs/zakazky.db", dir.path());
  LoseLink(p);
  std::ostringstream out, warn;
  cli::Dump(p.string(), out, &warn);
  EXPECT_NE(warn.str().find("Blockkette erreicht"), std::string::npos) << warn.str();
  EXPECT_NE(warn.str().find("3988 Datensätze"), std::string::npos) << warn.str();
  // The records the chain still reaches, after the header row.
  const std::string dump = out.str();
  EXPECT_EQ(size_t(std::count(dump.begin(), dump.end(), '\n')), 1u + 54u);

  // A BLOB that cannot be read leaves its field empty; the record is there.
  TempDir dir2;
  const fs::path bio = CopyTable("rparadox/biolife.db", dir2.path());
  fs::remove(dir2 / "biolife.mb");
  std::ostringstream out2, warn2;
  cli::Dump(bio.string(), out2, &warn2);
  EXPECT_NE(warn2.str().find("Datensatz 1, Feld Notes"), std::string::npos) << warn2.str();
  // Every record, its memo and picture empty (no line breaks from them now).
  const std::string dump2 = out2.str();
  EXPECT_EQ(std::count(dump2.begin(), dump2.end(), '\n'), 1 + 28);
}

TEST(DamagedTables, InfoNamesTheDamage) {
  TempDir dir;
  const fs::path p = CopyTable("paradox-reader-cs/zakazky.db", dir.path());
  std::ostringstream sound;
  cli::Info(p.string(), sound);
  EXPECT_EQ(sound.str().find("Zustand"), std::string::npos) << sound.str();
  ZeroBlock(p);
  std::ostringstream info;
  cli::Info(p.string(), info);
  EXPECT_NE(info.str().find("Zustand: beschädigt"), std::string::npos) << info.str();
  EXPECT_NE(info.str().find("Blockkette erreicht"), std::string::npos) << info.str();
  // The rest is shown as before.
  EXPECT_NE(info.str().find("Sekundärindizes: 1"), std::string::npos) << info.str();
}

TEST(DamagedTables, StructureCopyNeedsOnlyTheHeader) {
  for (auto damage : {LoseLink, ZeroBlock}) {
    TempDir dir;
    const fs::path p = CopyTable("paradox-reader-cs/zakazky.db", dir.path());
    TempDir intactDir;
    const fs::path intact = CopyTable("paradox-reader-cs/zakazky.db", intactDir.path());
    damage(p);
    TTable t1("Table1"), t2("Table2"), t3("Table3"), t4("Table4");
    NullProgress np;
    CopyStructure(t1, t2, p.string(), (dir / "Leer.DB").string(), np);
    CopyStructure(t3, t4, intact.string(), (intactDir / "Leer.DB").string(), np);
    std::ostringstream a, b;
    cli::Info((dir / "Leer.DB").string(), a);
    cli::Info((intactDir / "Leer.DB").string(), b);
    // The same structure as from the intact table (the folder aside).
    std::string sa = a.str(), sb = b.str();
    sa = sa.substr(sa.find('\n'));
    sb = sb.substr(sb.find('\n'));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(DumpOf(dir / "Leer.DB"), DumpOf(intactDir / "Leer.DB"));
  }
}

// A keyed table T (Nr, Name, Ort) with a secondary index on Ort, then made
// anew as (Nr, Name, Ort:N) while the index files of the old structure stay:
// the index names a field that holds another type now.
fs::path RestructuredWithoutItsIndex(const TempDir& dir) {
  const fs::path p = dir / "T.DB";
  Make(p, "*Nr:I, Name:A20, Ort:A20", "Nr,Name,Ort\r\n1,a,Berlin\r\n2,b,Bonn\r\n");
  {
    TTable t;
    t.SetTableName(p.string());
    t.IndexDefs().Update();
    t.FieldDefs().Update();
    TTable n("Neu");
    n.SetTableName((dir / "N.DB").string());
    n.FieldDefs().Add("Nr", ftInteger);
    n.FieldDefs().Add("Name", ftString, 20);
    n.FieldDefs().Add("Ort", ftString, 20);
    n.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    n.IndexDefs().Add("Ort", "Ort", 0);
    n.CreateTable();
  }
  // The index files of N (field 3, Alpha) beside a T whose field 3 is a number.
  fs::remove(p);
  fs::remove(dir / "T.PX");
  Make(p, "*Nr:I, Name:A20, Ort:N", "Nr,Name,Ort\r\n1,a,1.5\r\n2,b,2.5\r\n");
  fs::rename(dir / "N.X03", dir / "T.X03");
  fs::rename(dir / "N.Y03", dir / "T.Y03");
  return p;
}

TEST(DamagedTables, AnIndexThatNoLongerFitsIsNamedAndNeverDropped) {
  TempDir dir;
  const fs::path p = RestructuredWithoutItsIndex(dir);
  std::ostringstream info;
  cli::Info(p.string(), info);
  EXPECT_NE(info.str().find("T.X03: beschädigt"), std::string::npos) << info.str();
  EXPECT_NE(info.str().find("Zustand: beschädigt"), std::string::npos) << info.str();
  const auto before = FilesIn(dir.path());
  for (const Command& c : kRewrites) {
    if (std::string(c.name) == "merge from it") continue;  // only read: its indexes do not matter
    SCOPED_TRACE(c.name);
    TempDir otherDir;
    const fs::path other = otherDir / "O.DB";
    Make(other, "*Nr:I, Name:A20, Ort:N", "Nr,Name,Ort\r\n3,c,3.5\r\n");
    EXPECT_EQ(CodeOf([&] { c.run(p, other); }), dbierr::kCorruptIndex);
    EXPECT_EQ(FilesIn(dir.path()), before);
  }
  // Nor does a structure copy make a table without it.
  TTable t1("Table1"), t2("Table2");
  NullProgress np;
  EXPECT_EQ(CodeOf([&] { CopyStructure(t1, t2, p.string(), (dir / "Kopie.DB").string(), np); }),
            dbierr::kCorruptIndex);
  EXPECT_FALSE(fs::exists(dir / "Kopie.DB"));
}

TEST(DamagedTables, UnreadableIndexFilesAreDamageNotAbsence) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    const char* file;
  };
  const Case cases[] = {
      {"X file of garbage", [](const TempDir& d) { WriteFile(d / "T.XG0", std::string(3000, 'x')); }, "T.XG0"},
      {"Y file without its X file", [](const TempDir& d) { fs::remove(d / "T.XG0"); }, "T.YG0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = dir / "T.DB";
    Make(p, "*Nr:I, Name:A20, Ort:A20", "Nr,Name,Ort\r\n1,a,Berlin\r\n2,b,Bonn\r\n");
    {
      // A composite index: files .XG0/.YG0.
      TTable t;
      t.SetTableName(p.string());
      t.SetExclusive(true);
      t.IndexDefs().Update();
      t.FieldDefs().Update();
      TTable n("Neu");
      n.SetTableName((dir / "N.DB").string());
      for (const TFieldDef& d : t.FieldDefs().Items()) n.FieldDefs().Add(d);
      n.IndexDefs().Assign(t.IndexDefs());
      n.IndexDefs().Add("OrtName", "Ort;Name", 0);
      n.CreateTable();
    }
    fs::rename(dir / "N.XG0", dir / "T.XG0");
    fs::rename(dir / "N.YG0", dir / "T.YG0");
    c.make(dir);
    std::ostringstream info;
    cli::Info(p.string(), info);
    EXPECT_NE(info.str().find(std::string(c.file) + ": beschädigt"), std::string::npos) << info.str();
    const auto before = FilesIn(dir.path());
    for (const Command& cmd : kRewrites) {
      if (std::string(cmd.name) == "merge from it") continue;
      SCOPED_TRACE(cmd.name);
      TempDir otherDir;
      const fs::path other = otherDir / "O.DB";
      Make(other, "*Nr:I, Name:A20, Ort:A20", "Nr,Name,Ort\r\n3,c,Köln\r\n");
      const std::string msg = MessageOf([&] { cmd.run(p, other); });
      EXPECT_NE(msg.find(c.file), std::string::npos) << msg;
      EXPECT_EQ(FilesIn(dir.path()), before);
    }
    // Deleting the table takes the damaged file along.
    TTable t;
    t.SetTableName(p.string());
    t.DeleteTable();
    EXPECT_FALSE(fs::exists(dir / c.file));
  }
}

// Damage that a rebuild mends is no reason to refuse: a missing primary
// index, or a stale secondary index whose definition can be read.
TEST(DamagedTables, IndexDamageAloneIsMendedAsBefore) {
  for (const Command& c : kRewrites) {
    if (std::string(c.name).rfind("merge", 0) == 0) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path p = CopyTable("paradox-reader-cs/zakazky.db", dir.path());
    const std::string before = DumpOf(p);
    fs::remove(dir / "zakazky.PX");
    // A stale index: its header counts records it does not hold.
    std::string x = ReadFile(dir / "zakazky.XG0");
    x[6] = char(uint8_t(x[6]) + 1);
    WriteFile(dir / "zakazky.XG0", x);
    c.run(p, {});
    EXPECT_EQ(DumpOf(p), before);
    EXPECT_FALSE(FindFamily(p.string()).px.empty());
    Table t(p.string(), OpenMode::Shared);
    EXPECT_TRUE(FindStructureDamage(t, {.blobs = true, .indexes = true}).empty());
  }
}

}  // namespace
}  // namespace kwt::test
