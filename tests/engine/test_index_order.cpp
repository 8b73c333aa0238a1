// A cursor that follows a secondary index (IndexName).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/dataset/secondary_index_info.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "tests/support/fixtures.h"

using namespace kwt;
using kwt::test::TempDir;
namespace fs = std::filesystem;

TEST(IndexName, CursorFollowsEachSecondaryIndexOfTheRealTables) {
  int checked = 0;
  for (const char* rel : {"paradoxdriver/db/CUSTOMER.DB", "paradox-reader-cs/zakazky.db", "ttg/DIC/BDESDD.DB",
                          "lazarus-paradox/Build/CARIKRT.DB"}) {
    // A fixture that is not on disk is skipped rather than failed; the check after the loop keeps
    // the test from passing when too few were found.
    if (!fs::exists(kwt::test::FixturesRoot() / rel)) continue;
    SCOPED_TRACE(rel);
    TempDir dir;
    const fs::path p = kwt::test::CopyTable(rel, dir.path());
    TTable t("Table1");
    t.SetTableName(p.string());
    const std::vector<std::string> names = t.GetIndexNames();
    ASSERT_FALSE(names.empty());
    t.Open();
    const int count = t.RecordCount();
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      // The index is switched while the table is open, so each pass must start again with First to
      // walk the new order.
      t.SetIndexName(name);
      std::vector<std::string> seen;
      int n = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        ++n;
        // RecNo counts positions in the index's order, so it runs 1, 2, 3 wherever the records lie
        // in the table itself.
        EXPECT_EQ(t.RecNo(), n);
        std::string row;
        for (int i = 0; i < t.FieldCount(); ++i) row += t.Fields(i).DisplayText() + "|";
        seen.push_back(row);
      }
      EXPECT_EQ(n, count);
      ++checked;
    }
    // Back to the table's own order.
    t.SetIndexName("");
    t.First();
    // An empty table has no current record, which RecNo reports as 0.
    EXPECT_EQ(t.RecNo(), count ? 1 : 0);
    t.Close();
  }
  // Counts index walks over all tables together, not tables.
  EXPECT_GT(checked, 5);
}

TEST(IndexName, OrderOfASingleFieldIndexAndPostInIt) {
  TempDir dir;
  const fs::path p = dir / "T.DB";
  {
    TTable t("T");
    t.SetTableName(p.string());
    t.FieldDefs().Add("Nr", ftInteger);
    t.FieldDefs().Add("Name", ftString, 10);
    t.IndexDefs().Add("", "Nr", ixPrimary | ixUnique);
    t.IndexDefs().Add("Name", "Name", 0);
    t.CreateTable();
    t.Open();
    // Entered out of alphabetical order, so that the two orders differ: by name the records come
    // as Nr 2, 4, 3, 1.
    const char* names[] = {"delta", "alpha", "charlie", "bravo"};
    for (int i = 0; i < 4; ++i) {
      t.Append();
      t.Fields(0).SetAsInteger(i + 1);
      t.Fields(1).SetAsString(names[i]);
      t.Post();
    }
    t.Close();
  }
  TTable t("T");
  t.SetTableName(p.string());
  t.SetIndexName("Name");
  t.Open();
  std::vector<std::string> order;
  for (t.First(); !t.Eof(); t.Next()) order.push_back(t.Fields(1).AsString());
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  t.Append();
  t.Fields(0).SetAsInteger(9);
  t.Fields(1).SetAsString("beta");
  t.Post();
  // By its key 9 the new record would be the fifth; by name it lands between alpha and bravo.
  EXPECT_EQ(t.RecNo(), 2);  // the posted record, in index order
  EXPECT_EQ(t.Fields(1).AsString(), "beta");
  t.Close();
  // The unknown index name is refused; the table stays closed.
  t.SetIndexName("Fehlt");
  // SetIndexName stays outside the try: on a closed table it takes any name, and Open is what must
  // throw.
  try {
    t.Open();
    FAIL();
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kNoSuchIndex);
  }
  EXPECT_FALSE(t.Active());
}
