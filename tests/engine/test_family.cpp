// Table families: companions found in any letter case, foreign files that
// only share the stem, damaged members, tables whose names differ only in
// letter case, delete and rename with their refusals and rollback.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// KUNDEN.DB with its companions in mixed letter case, a real secondary index
// pair, and foreign files of the same stem beside it.
fs::path MixedCaseFamily(const TempDir& dir) {
  const fs::path db = dir / "KUNDEN.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Notiz", ftMemo, 10}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.Append();
    t.FieldByName("Nr").SetAsInteger(1);
    t.FieldByName("Notiz").SetAsString(std::string(200, 'n'));
    t.Post();
  }
  fs::rename(dir / "KUNDEN.PX", dir / "kunden.px");
  fs::rename(dir / "KUNDEN.MB", dir / "Kunden.Mb");
  WriteFile(dir / "kunden.val", std::string(30, '\x02'));
  WriteFile(dir / "KUNDEN.tv", "Ansicht");
  WriteFile(dir / "Kunden.FAM", "Familie");
  fs::copy_file(FixturesRoot() / "paradoxdriver/joins/C.X02", dir / "kunden.X02");
  fs::copy_file(FixturesRoot() / "paradoxdriver/joins/C.Y02", dir / "KUNDEN.y02");
  for (const char* name : {"kunden.X02", "KUNDEN.y02"})  // (the fixtures are read-only)
    fs::permissions(dir / name, fs::perms::owner_write, fs::perm_options::add);
  // Foreign: same stem, but no table file of ours.
  WriteFile(dir / "KUNDEN.TXT", "fremd");
  WriteFile(dir / "KUNDENLISTE.DB", "eine andere Datei");
  // Named as an index of the table, but not readable as one: a damaged member.
  WriteFile(dir / "KUNDEN.X03", "keine Indexdatei");
  return db;
}

TEST(Family, CompanionsAreFoundInAnyLetterCase) {
  TempDir dir;
  const fs::path db = MixedCaseFamily(dir);
  const TableFamily fam = FindFamily(db.string());
  EXPECT_EQ(fam.px, (dir / "kunden.px").string());
  EXPECT_EQ(fam.mb, (dir / "Kunden.Mb").string());
  EXPECT_EQ(fam.val, (dir / "kunden.val").string());
  EXPECT_EQ(fam.secondary, (std::vector<std::string>{(dir / "KUNDEN.y02").string(), (dir / "kunden.X02").string()}));
  EXPECT_EQ(fam.other.size(), 2u);
  EXPECT_EQ(fam.damaged, std::vector<std::string>{(dir / "KUNDEN.X03").string()});
  // The memo is read through the companion of other letter case.
  EXPECT_EQ(Column(db, "Notiz"), std::vector<std::string>{std::string(200, 'n')});
}

TEST(Family, DeleteRemovesTheFamilyAndNothingElse) {
  TempDir dir;
  const fs::path db = MixedCaseFamily(dir);
  TTable t;
  t.SetTableName(db.string());
  t.DeleteTable();
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"KUNDEN.TXT", "KUNDENLISTE.DB"}));
  EXPECT_EQ(CodeOf([&] { t.DeleteTable(); }), dbierr::kNoSuchTable);
}

TEST(Family, DeleteAndRenameOfADamagedTable) {
  TempDir dir;
  const fs::path db = dir / "KAPUTT.DB";
  WriteFile(db, std::string(100, 'x'));
  WriteFile(dir / "KAPUTT.VAL", "v");
  TTable t;
  t.SetTableName(db.string());
  t.RenameTable((dir / "HEIL.DB").string());
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"HEIL.DB", "HEIL.VAL"}));
  t.DeleteTable();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Family, AForeignFileNamedLikeTheIndexIsLeftAlone) {
  // ZTrackerSL.PX in the fixtures is an application's text log.
  TempDir dir;
  const fs::path log = dir / "ZTrackerSL.PX";
  fs::copy_file(FixturesRoot() / "onyx-jtech/ZTrackerSL.PX", log);
  fs::permissions(log, fs::perms::owner_write, fs::perm_options::add);
  const std::string logText = ReadFile(log);
  const fs::path db = dir / "ZTrackerSL.DB";
  // A keyed table would need that name for its index: refused.
  TTable k;
  k.SetTableName(db.string());
  k.FieldDefs().Add("Nr", ftInteger);
  k.IndexDefs().Add("", "Nr", ixPrimary);
  EXPECT_EQ(CodeOf([&] { k.CreateTable(); }), dbierr::kInvalidParam);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"ZTrackerSL.PX"});
  // An unkeyed one lives beside it.
  MakeTable(db, {{"Zeile", ftString, 80}});
  EXPECT_TRUE(FindFamily(db.string()).px.empty());
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.Fields(0).SetAsString("Eintrag");
  t.Post();
  t.Close();
  t.RenameTable((dir / "Protokoll.DB").string());
  EXPECT_EQ(t.TableName(), (dir / "Protokoll.DB").string());
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"Protokoll.DB", "ZTrackerSL.PX"}));
  t.Open();
  EXPECT_EQ(t.Fields(0).AsString(), "Eintrag");
  t.Close();
  t.DeleteTable();
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"ZTrackerSL.PX"});
  EXPECT_EQ(ReadFile(log), logText);
}

TEST(Family, RenameMovesEveryMemberAndKeepsExtensions) {
  TempDir dir;
  const fs::path db = MixedCaseFamily(dir);
  TTable t;
  t.SetTableName(db.string());
  t.RenameTable((dir / "Neu.DB").string());
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"KUNDEN.TXT", "KUNDENLISTE.DB", "Neu.DB", "Neu.FAM", "Neu.Mb", "Neu.X02",
                                      "Neu.X03", "Neu.px", "Neu.tv", "Neu.val", "Neu.y02"}));
  // The component names the new table.
  t.Open();
  EXPECT_EQ(t.FieldByName("Notiz").AsString(), std::string(200, 'n'));
}

TEST(Family, RenameRefusesTakenNamesInAnyLetterCase) {
  TempDir dir;
  const fs::path db = MixedCaseFamily(dir);
  const std::vector<std::string> before = NamesIn(dir.path());
  TTable t;
  t.SetTableName(db.string());
  // The new .DB exists.
  WriteFile(dir / "ZIEL.DB", "x");
  EXPECT_EQ(CodeOf([&] { t.RenameTable((dir / "ZIEL.DB").string()); }), dbierr::kInvalidParam);
  fs::remove(dir / "ZIEL.DB");
  // A companion of the new name exists in another letter case.
  WriteFile(dir / "ziel.MB", "x");
  const std::string msg = MessageOf([&] { t.RenameTable((dir / "ZIEL.DB").string()); });
  EXPECT_NE(msg.find("existiert bereits"), std::string::npos) << msg;
  fs::remove(dir / "ziel.MB");
  EXPECT_EQ(NamesIn(dir.path()), before);
  EXPECT_EQ(t.TableName(), db.string());
  // Changing only the letter case of the name is no conflict.
  t.RenameTable((dir / "Kunden.DB").string());
  EXPECT_TRUE(fs::exists(dir / "Kunden.DB"));
  EXPECT_FALSE(fs::exists(dir / "KUNDEN.DB"));
}

TEST(Family, RenameFailingPartWayIsRolledBack) {
  // A new stem so long that "<stem>.VAL" exceeds the file-name limit while
  // "<stem>.DB", ".PX" and ".MB" fit: the .PX and .MB are renamed before the
  // .VAL fails, and must come back.
  TempDir dir;
  const fs::path db = MixedCaseFamily(dir);
  for (const char* f : {"KUNDEN.tv", "Kunden.FAM", "kunden.X02", "KUNDEN.y02", "KUNDEN.X03"}) fs::remove(dir / f);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& n : NamesIn(dir.path())) before.push_back({n, ReadFile(dir / n)});
  const std::string stem(252, 'L');
  TTable t;
  t.SetTableName(db.string());
  const int code = CodeOf([&] { t.RenameTable((dir / (stem + ".DB")).string()); });
  EXPECT_NE(code, -1);
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string& n : NamesIn(dir.path())) after.push_back({n, ReadFile(dir / n)});
  EXPECT_EQ(after, before);
  EXPECT_EQ(t.TableName(), db.string());
}

// Where Kunden.DB and kunden.db live side by side, each table has the files
// of its own stem; a third spelling belongs to neither.
TEST(Family, TablesWhoseNamesDifferInLetterCaseKeepTheirOwnFiles) {
  TempDir dir;
  const fs::path upper = dir / "Kunden.DB";
  const fs::path lower = dir / "kunden.db";
  MakeTable(upper, {{"Nr", ftInteger}, {"Notiz", ftMemo, 10}}, 1);
  MakeTable(lower, {{"Nr", ftInteger}, {"Notiz", ftMemo, 10}}, 1);
  ASSERT_TRUE(fs::exists(dir / "Kunden.PX") && fs::exists(dir / "kunden.px"));
  WriteFile(dir / "KUNDEN.TV", "Ansicht");
  const TableFamily a = FindFamily(upper.string());
  const TableFamily b = FindFamily(lower.string());
  EXPECT_EQ(a.px, (dir / "Kunden.PX").string());
  EXPECT_EQ(a.mb, (dir / "Kunden.MB").string());
  EXPECT_EQ(b.px, (dir / "kunden.px").string());
  EXPECT_EQ(b.mb, (dir / "kunden.mb").string());
  EXPECT_TRUE(a.other.empty());
  EXPECT_TRUE(b.other.empty());
  EXPECT_EQ(CompanionPath(lower.string(), "VAL"), (dir / "kunden.val").string());
  // Deleting one leaves the other whole.
  TTable t;
  t.SetTableName(lower.string());
  t.DeleteTable();
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"KUNDEN.TV", "Kunden.DB", "Kunden.MB", "Kunden.PX"}));
  // Alone again, Kunden takes files of any spelling.
  EXPECT_EQ(FindFamily(upper.string()).other, std::vector<std::string>{(dir / "KUNDEN.TV").string()});
}

}  // namespace
}  // namespace kwt::test
