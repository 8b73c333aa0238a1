// Auto-increment: numbering on post from the header counter, and the header
// patch that only ever raises the counter.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/dataset/autoinc.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

int32_t Counter(const fs::path& db) { return int32_t(Le32(ReadFile(db), kAutoIncOffset)); }

void PostNames(TTable& t, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    t.Append();
    t.FieldByName("Name").SetAsString(n);
    t.Post();
  }
}

TEST(AutoInc, PostNumbersFromTheHeaderCounter) {
  TempDir dir;
  const fs::path db = dir / "LFD.DB";
  MakeTable(db, {{"Nr", ftAutoInc}, {"Name", ftString, 20}});
  EXPECT_EQ(RaiseHeaderAutoInc(db.string(), 41), 41);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    PostNames(t, {"a", "b"});
    // A value entered by hand is replaced by the next number.
    t.Append();
    t.FieldByName("Nr").SetAsInteger(7);
    t.FieldByName("Name").SetAsString("c");
    t.Post();
    EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 44);
  }
  EXPECT_EQ(Column(db, "Nr"), (std::vector<std::string>{"42", "43", "44"}));
  EXPECT_EQ(Counter(db), 44);
  // Deleting records gives no numbers back.
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.First();
    while (!t.Eof()) t.Delete();
    PostNames(t, {"d"});
  }
  EXPECT_EQ(Column(db, "Nr"), std::vector<std::string>{"45"});
}

TEST(AutoInc, AKeyViolationUsesNoNumber) {
  TempDir dir;
  const fs::path db = dir / "LFD.DB";
  MakeTable(db, {{"Nr", ftAutoInc}, {"Name", ftString, 20}}, 1);
  {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    PostNames(t, {"a", "b", "c"});
  }
  // The counter falls behind the numbers present (another program lowered it).
  {
    std::string b = ReadFile(db);
    b[kAutoIncOffset] = 1;
    std::ofstream(db, std::ios::binary | std::ios::trunc) << b;
  }
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  t.Append();
  t.FieldByName("Name").SetAsString("d");
  EXPECT_EQ(CodeOf([&] { t.Post(); }), dbierr::kKeyViol);  // would get 2
  t.Cancel();
  t.Close();
  EXPECT_EQ(Counter(db), 1);
  SetNextAutoInc(t, 3);
  t.Open();
  PostNames(t, {"d"});
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 4);
}

TEST(RaiseHeaderAutoInc, OnlyRaises) {
  TempDir dir;
  const fs::path db = dir / "LFD.DB";
  MakeTable(db, {{"Nr", ftAutoInc}});
  EXPECT_EQ(RaiseHeaderAutoInc(db.string(), 100), 100);
  EXPECT_EQ(RaiseHeaderAutoInc(db.string(), 50), 100);
  EXPECT_EQ(RaiseHeaderAutoInc(db.string(), -5), 100);
  EXPECT_EQ(Counter(db), 100);
  EXPECT_EQ(RaiseHeaderAutoInc(db.string(), 101), 101);
  // Nothing but the four counter bytes changes.
  const std::string before = ReadFile(db);
  RaiseHeaderAutoInc(db.string(), 0x01020304);
  std::string after = ReadFile(db);
  EXPECT_EQ(after.substr(kAutoIncOffset, 4), std::string("\x04\x03\x02\x01", 4));
  after.replace(kAutoIncOffset, 4, before.substr(kAutoIncOffset, 4));
  EXPECT_EQ(after, before);
}

TEST(RaiseHeaderAutoInc, FileErrorsCarryThePlatformTexts) {
  TempDir dir;
  const std::string missing = (dir / "FEHLT.DB").string();
  try {
    RaiseHeaderAutoInc(missing, 5);
    FAIL() << "keine Ausnahme";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Datei " + missing + " kann nicht geöffnet werden. Das System kann die angegebene Datei nicht finden");
  }
  // Files too short to hold the counter (it ends at byte 77).
  for (size_t len : {0u, 10u, 73u, 75u, 76u}) {
    const fs::path shortFile = dir / ("KURZ" + std::to_string(len) + ".DB");
    std::ofstream(shortFile, std::ios::binary) << std::string(len, '\x11');
    try {
      RaiseHeaderAutoInc(shortFile.string(), 5);
      ADD_FAILURE() << len << ": keine Ausnahme";
    } catch (const EFileError& e) {
      EXPECT_EQ(std::string(e.what()), "Stream-Lesefehler") << len;
    }
    EXPECT_EQ(ReadFile(shortFile), std::string(len, '\x11'));
  }
  const fs::path exact = dir / "GENAU.DB";
  std::ofstream(exact, std::ios::binary) << std::string(77, '\0');
  EXPECT_EQ(RaiseHeaderAutoInc(exact.string(), 5), 5);
}

TEST(SetNextAutoInc, RestoresTheOpenStateAndNumbersOnFromTheValue) {
  TempDir dir;
  const fs::path db = dir / "LFD.DB";
  MakeTable(db, {{"Nr", ftAutoInc}, {"Name", ftString, 20}});
  TTable t;
  t.SetTableName(db.string());
  // Closed: stays closed.
  EXPECT_TRUE(SetNextAutoInc(t, 10));
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(Counter(db), 10);
  // Open: open again afterwards, and the next record continues from there.
  t.Open();
  PostNames(t, {"a"});
  EXPECT_TRUE(SetNextAutoInc(t, 500));
  EXPECT_TRUE(t.Active());
  PostNames(t, {"b"});
  EXPECT_EQ(t.FieldByName("Nr").AsInteger(), 501);
  // Lower values change nothing; the result tells.
  EXPECT_FALSE(SetNextAutoInc(t, 20));
  EXPECT_TRUE(t.Active());
  t.Close();
  EXPECT_EQ(Counter(db), 501);
  // A table given by folder and name without extension.
  TTable named;
  named.SetDatabaseName(dir.path().string());
  named.SetTableName("LFD");
  EXPECT_TRUE(SetNextAutoInc(named, 600));
  EXPECT_EQ(Counter(db), 600);
  // No table file: false, nothing raised.
  TTable missing;
  missing.SetTableName((dir / "FEHLT.DB").string());
  EXPECT_FALSE(SetNextAutoInc(missing, 5));
  EXPECT_FALSE(fs::exists(dir / "FEHLT.DB"));
}

}  // namespace
}  // namespace kwt::test
