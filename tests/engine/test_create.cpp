// Creating tables: from field and index definitions, the level and block
// size the definitions need, replacing a table with its companions, and
// twins that keep the level, block size and language driver of their source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// Creates the table through one TTable and reads the definitions back through a second one that is
// never opened, so what Update() returns has to come from the files and not from what the first
// object still holds.
TEST(CreateTable, FromFieldAndIndexDefinitions) {
  TempDir dir;
  const fs::path db = dir / "POS.DB";
  TTable t;
  t.SetTableName(db.string());
  t.FieldDefs().Add("Nr", ftInteger);
  t.FieldDefs().Add("Teil", ftString, 10);
  t.FieldDefs().Add("Menge", ftFloat);
  // The key is a semicolon list that names the leading fields in table order. Both names count,
  // which is why the header must report two key fields below.
  t.IndexDefs().Add("", "Nr;Teil", ixPrimary | ixUnique);
  t.CreateTable();
  ASSERT_TRUE(fs::exists(dir / "POS.PX"));
  EXPECT_FALSE(fs::exists(dir / "POS.MB"));
  TTable r;
  r.SetTableName(db.string());
  r.IndexDefs().Update();
  ASSERT_EQ(r.IndexDefs().Count(), 1);
  EXPECT_EQ(r.IndexDefs()[0].Fields, "Nr;Teil");
  EXPECT_TRUE(r.IndexDefs()[0].Options & ixPrimary);
  r.FieldDefs().Update();
  ASSERT_EQ(r.FieldDefs().Count(), 3);
  EXPECT_EQ(r.FieldDefs()[1].Name, "Teil");
  EXPECT_EQ(r.FieldDefs()[1].DataType, ftString);
  EXPECT_EQ(r.FieldDefs()[1].Size, 10);
  const Layout l = ReadLayout(db);
  EXPECT_EQ(l.keyFields, 2);
  // Without records the file ends right after its header; no data block is laid out in advance.
  EXPECT_EQ(l.fileSize, uint64_t(l.headerSize));
  // The index's change count equals the table's, at least 2.
  EXPECT_EQ(uint8_t(ReadFile(dir / "POS.PX")[0x2C]), uint8_t(l.changeCount));
  EXPECT_GE(l.changeCount, 2);
  // New files get the usual permissions, not those of a temporary file.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The process mask can only be read by setting it, hence the pair of calls above. With a mask of
  // 022, both files must show 0666 & ~022 = 0644.
  for (const char* f : {"POS.DB", "POS.PX"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir / f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << f;
  }
}

// Each definition set must be refused with an error and leave nothing on disk. Which error is not
// pinned down: a code of -1 counts as no error, anything else passes.
TEST(CreateTable, RefusesDefinitionsParadoxCannotHold) {
  TempDir dir;
  const fs::path db = dir / "X.DB";
  struct Case {
    const char* name;
    std::vector<Def> defs;
    // Field names separated by semicolons; nullptr creates the table without an index definition.
    const char* keys;
  };
  // Several cases sit on a limit or differ in one detail. "A;C" skips B, so the key fields are not
  // contiguous. "Größe" and "GRÖßE" differ only in letter case, including the umlaut, so folding
  // ASCII letters alone would miss the duplicate. The long name has 27 characters where Paradox
  // allows 25, and Alpha 256 is one more than the 255 used by Alphas().
  const std::vector<Case> cases = {
      {"Schlüssel nicht vorn", {{"A", ftString, 5}, {"B", ftInteger}}, "B"},
      {"Schlüssel mit Lücke", {{"A", ftString, 5}, {"B", ftInteger}, {"C", ftInteger}}, "A;C"},
      {"doppelter Name", {{"Name", ftString, 5}, {"NAME", ftInteger}}, nullptr},
      {"doppelter Name mit Umlaut", {{"Größe", ftString, 5}, {"GRÖßE", ftInteger}}, nullptr},
      {"Name zu lang", {{"Ein_sehr_langer_Feldname_26", ftInteger}}, nullptr},
      {"Alpha zu lang", {{"A", ftString, 256}}, nullptr},
      {"Memo ohne Vorspann", {{"M", ftMemo, 0}}, nullptr},
      {"Memo als Schlüssel", {{"M", ftMemo, 10}}, "M"},
  };
  // A new TTable for each case keeps the definitions of one case out of the next.
  for (const Case& c : cases) {
    TTable t;
    t.SetTableName(db.string());
    for (const Def& d : c.defs) t.FieldDefs().Add(d.name, d.type, d.size);
    if (c.keys) t.IndexDefs().Add("", c.keys, ixPrimary);
    const int code = CodeOf([&] { t.CreateTable(); });
    EXPECT_NE(code, -1) << c.name;
    EXPECT_FALSE(fs::exists(db)) << c.name;
  }
  // Looks beyond the .DB file: a refused creation may not leave an index, BLOB or temporary file
  // either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

struct LevelCase {
  std::vector<Def> defs;
  int versionId;  // header byte 0x39
  int blockKiB;   // header byte 0x05
};

class CreateLevel : public ::testing::TestWithParam<LevelCase> {};

// Reads the raw header bytes, so the choice of level and block size is checked independently of
// the engine's own header parsing; only the driver name is asked from an opened Table.
TEST_P(CreateLevel, LowestLevelAndBlockSizeThatHoldTheFields) {
  TempDir dir;
  const fs::path db = dir / "L.DB";
  MakeTable(db, GetParam().defs);
  const std::string b = ReadFile(db);
  EXPECT_EQ(uint8_t(b[0x39]), GetParam().versionId);
  EXPECT_EQ(uint8_t(b[0x05]), GetParam().blockKiB);
  // The engine default driver: 'ascii' ANSI, code page 1252.
  EXPECT_EQ(uint8_t(b[0x29]), 0x4C);
  EXPECT_EQ(Le16(b, 0x6A), 1252);
  Table t(db.string(), OpenMode::Shared);
  EXPECT_EQ(t.Driver().name, "DBWINUS0");
}

// Builds a record of n * 255 bytes. The number in each name keeps the names distinct, as
// duplicates are refused.
std::vector<Def> Alphas(int n) {
  std::vector<Def> v;
  for (int i = 0; i < n; ++i) v.push_back({"A" + std::to_string(i), ftString, 255});
  return v;
}

// One field of a newer type is enough to raise the version byte from 9 to 11. Record size counts
// too: 9 * 255 = 2295 bytes exceed a 2 KiB block but fit 4 KiB, so 9 stays; 20 * 255 = 5100 need 8
// KiB and force 11, although the fields are plain Alpha.
INSTANTIATE_TEST_SUITE_P(
    Types, CreateLevel,
    ::testing::Values(LevelCase{{{"A", ftString, 10}, {"D", ftDate}, {"S", ftSmallint}, {"N", ftFloat}}, 9, 2},
                      LevelCase{{{"A", ftString, 10}, {"M", ftMemo, 10}, {"G", ftGraphic, 0}}, 9, 2},
                      LevelCase{{{"I", ftInteger}}, 11, 2}, LevelCase{{{"P", ftAutoInc}}, 11, 2},
                      LevelCase{{{"L", ftBoolean}}, 11, 2}, LevelCase{{{"T", ftTime}}, 11, 2},
                      LevelCase{{{"Z", ftDateTime}}, 11, 2}, LevelCase{{{"B", ftBCD, 2}}, 11, 2},
                      LevelCase{{{"Y", ftBytes, 5}}, 11, 2},
                      LevelCase{Alphas(9), 9, 4},     // 2295 bytes
                      LevelCase{Alphas(20), 11, 8}))  // 5100 bytes: a block size level 4 does not have
    ;

TEST(CreateTable, ReplacesATableWithAllItsCompanions) {
  TempDir dir;
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Notiz", ftMemo, 10}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(1);
    // 100 characters do not fit the 10-byte leader in the record, so the old table really has BLOB
    // data outside the .DB file.
    t.FieldByName("Notiz").SetAsString(std::string(100, 'n'));
    t.Post();
  }
  std::ofstream(dir / "KUNDEN.VAL", std::ios::binary) << std::string(40, '\x01');
  // Lower case on purpose: companions must be found whatever the case of their names, while the
  // .TXT file with the same stem is not one and has to survive.
  std::ofstream(dir / "kunden.tv", std::ios::binary) << "Ansicht";
  std::ofstream(dir / "KUNDEN.TXT", std::ios::binary) << "fremd";
  ASSERT_TRUE(fs::exists(dir / "KUNDEN.MB"));
  // Open elsewhere: not replaced.
  {
    // Holds the table open until the end of this block. The refusal must come before anything is
    // deleted, so the .MB file is still there; the replacement below works only once this object
    // is gone.
    TTable other;
    other.SetTableName(db.string());
    other.Open();
    TTable t;
    t.SetTableName(db.string());
    t.FieldDefs().Add("Name", ftString, 10);
    EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), dbierr::kLocked);
    EXPECT_TRUE(fs::exists(dir / "KUNDEN.MB"));
  }
  MakeTable(db, {{"Name", ftString, 10}});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KUNDEN.DB", "KUNDEN.TXT"}));
  EXPECT_EQ(ReadFile(dir / "KUNDEN.TXT"), "fremd");
  EXPECT_EQ(ReadLayout(db).numRecords, 0u);
  EXPECT_EQ(Column(db, "Name").size(), 0u);
}

// The old file is too short to hold a table header, so replacing it may not depend on being able
// to open it.
TEST(CreateTable, ReplacesADamagedTable) {
  TempDir dir;
  const fs::path db = dir / "KAPUTT.DB";
  std::ofstream(db, std::ios::binary) << "keine Tabelle";
  MakeTable(db, {{"Name", ftString, 10}});
  EXPECT_EQ(Column(db, "Name").size(), 0u);
}

// Field definitions read from a table carry its level, block size and
// language driver; a twin created from them holds every value of its source.
struct TwinCase {
  const char* table;
  int level;
  int blockSize;
  int codepage;
  const char* sortName;  // "" for level 3 (none stored)
};

class Twin : public ::testing::TestWithParam<TwinCase> {};

// The source's definitions go into a second table, whose header is compared with the expected
// values; then every record is copied and both tables are read side by side.
TEST_P(Twin, KeepsLevelBlockSizeAndLanguageDriver) {
  const TwinCase& c = GetParam();
  TempDir dir;
  const fs::path src = CopyTable(c.table, dir.path());
  TTable s, d;
  s.SetTableName(src.string());
  s.FieldDefs().Update();
  // Must stop the test on failure, since the next lines dereference Origin.
  ASSERT_TRUE(s.FieldDefs()[0].Origin);
  EXPECT_EQ(s.FieldDefs()[0].Origin->level, c.level);
  EXPECT_EQ(s.FieldDefs()[0].Origin->blockSize, c.blockSize);
  EXPECT_EQ(s.FieldDefs()[0].Origin->codepage, c.codepage);
  d.SetTableName((dir / "ZWILLING.DB").string());
  // Adds the whole definition, not just name, type and size, so Origin travels along; without it
  // the new table would get the default driver and the lowest fitting level. No index definitions
  // are copied, so the twin has no key and its records stay in the order they are appended.
  for (const TFieldDef& f : s.FieldDefs().Items()) d.FieldDefs().Add(f);
  d.CreateTable();
  s.Open();
  d.Open();
  {
    const Table& hs = *s.Handle();
    const Table& hd = *d.Handle();
    EXPECT_EQ(hd.Header().Level(), c.level);
    EXPECT_EQ(hd.Header().BlockSize(), c.blockSize);
    EXPECT_EQ(hd.CodepageNumber(), c.codepage);
    EXPECT_EQ(hd.Header().sortOrderName, c.sortName);
    EXPECT_EQ(hd.Header().sortOrder, hs.Header().sortOrder);
    EXPECT_EQ(hd.Header().recordSize, hs.Header().recordSize);
  }
  for (s.First(); !s.Eof(); s.Next()) {
    d.Append();
    // Assigning by position works because the definitions were added in source order.
    for (int i = 0; i < s.FieldCount(); ++i) d.Fields(i).Assign(s.Fields(i));
    d.Post();
  }
  // Equal counts are required first: the loop below tests only the source for its end and moves
  // the twin in step.
  ASSERT_EQ(d.RecordCount(), s.RecordCount());
  d.First();
  for (s.First(); !s.Eof(); s.Next(), d.Next())
    for (int i = 0; i < s.FieldCount(); ++i)
      ASSERT_EQ(d.Fields(i).AsString(), s.Fields(i).AsString()) << s.Fields(i).FieldName() << " Satz " << s.RecNo();
  EXPECT_EQ(d.FieldByName(s.Fields(0).FieldName()).FieldName(), s.Fields(0).FieldName());
}

INSTANTIATE_TEST_SUITE_P(Real, Twin,
                         ::testing::Values(TwinCase{"rparadox/of_cp866.db", 4, 2048, 866, "cyrr"},
                                           TwinCase{"rparadox/of.db", 3, 2048, 866, ""},
                                           TwinCase{"lazarus-paradox/Build/FIRMA.DB", 7, 2048, 857, "turk"},
                                           TwinCase{"paradoxdriver/geog/County.DB", 7, 16384, 437, "ascii"},
                                           TwinCase{"paradoxdriver/db/ROMAN8.db", 4, 2048, 0, "BLROM800"}));

}  // namespace
}  // namespace kwt::test
