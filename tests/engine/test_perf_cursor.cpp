// Shortcuts of the cursor and of keyed inserts, checked against the long
// way: the cursor steps on from the record it read last (instead of
// locating every position anew) and reads blocks ahead; a keyed insert
// behind the last record skips the search for its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// The number in field 0 of the record at the cursor, read by position.
int64_t NrByPosition(TTable& t) {
  Table& h = *t.Handle();
  return DecodeField(h.Fields()[0], h.Record(h.Locate(uint32_t(t.RecNo() - 1)))).i;
}

void Fill(TTable& t, int64_t nr) {
  t.FieldByName("Nr").SetAsInteger(nr);
  t.FieldByName("Name").SetAsString("Satz " + std::to_string(nr));
  t.FieldByName("Notiz").SetAsString(nr % 3 == 0 ? std::string(40, char('a' + nr % 26)) : "");
}

class CursorSteps : public ::testing::TestWithParam<bool> {};

TEST_P(CursorSteps, ShowTheRecordAtEachPositionThroughChanges) {
  const bool keyed = GetParam();
  TempDir dir;
  const fs::path db = dir / "SCHRITT.DB";
  // 2 KiB blocks of 13 records; random keys split blocks, so that the chain
  // leaves the order of the file.
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 140}, {"Notiz", ftMemo, 12}}, keyed ? 1 : 0);
  std::vector<int64_t> numbers(400);
  std::iota(numbers.begin(), numbers.end(), 1);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int64_t nr : numbers) {
    t.Append();
    Fill(t, nr * 10);
    t.Post();
  }
  t.Handle()->Flush();

  // A fresh reader: every record once, in order, as the positions say.
  {
    TTable r;
    r.SetTableName(db.string());
    r.Open();
    int n = 0;
    int64_t last = INT64_MIN;
    for (r.First(); !r.Eof(); r.Next(), ++n) {
      const int64_t nr = r.FieldByName("Nr").AsInteger();
      ASSERT_EQ(nr, NrByPosition(r)) << "Satz " << r.RecNo();
      EXPECT_EQ(r.FieldByName("Name").AsString(), "Satz " + std::to_string(nr));
      if (keyed) {
        EXPECT_GT(nr, last);
      }
      last = nr;
    }
    EXPECT_EQ(n, 400);
  }

  // The writer changes the table under the cursor, also by direct calls on
  // its engine cursor that the dataset does not see (the record shown stays
  // until the cursor moves); wherever that leaves the cursor, the next step
  // must show the record at the next position.
  auto check = [&](const char* what, int k) {
    ASSERT_EQ(t.FieldByName("Nr").AsInteger(), NrByPosition(t)) << what << ", Satz " << k;
  };
  std::mt19937 rng(11);
  for (int k = 1; k < t.RecordCount(); ++k) {
    t.First();
    for (int i = 1; i < k; ++i) t.Next();
    check("vorher", k);
    switch (rng() % 8) {
      case 0:
        t.Delete();
        break;
      case 1:
        t.Edit();
        Fill(t, int64_t(rng() % 100000) * 10 + 5);  // a new key moves the record
        try {
          t.Post();
        } catch (const EDBEngineError& e) {
          ASSERT_EQ(e.Code(), dbierr::kKeyViol);
          t.Cancel();
        }
        break;
      case 2:
        t.Append();
        Fill(t, int64_t(rng() % 100000) * 10 + 7);
        try {
          t.Post();
        } catch (const EDBEngineError& e) {
          ASSERT_EQ(e.Code(), dbierr::kKeyViol);
          t.Cancel();
        }
        break;
      case 3:
        if (k > 1) t.Handle()->Remove(t.Handle()->Locate(uint32_t(rng() % uint32_t(k - 1))));
        break;
      default: break;
    }
    if (t.Eof() || t.RecordCount() == 0) continue;
    t.Next();
    if (!t.Eof()) check("danach", k);
  }
  t.Close();
  ExpectConsistent(db);
  if (keyed) ExpectKeyedValid(db);
}

INSTANTIATE_TEST_SUITE_P(Tables, CursorSteps, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Keyed" : "Unkeyed"; });

TEST(KeyedAppend, BehindTheLastKeyAndDuplicatesOfIt) {
  TempDir dir;
  const fs::path db = dir / "FOLGE.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 140}, {"Notiz", ftMemo, 12}}, 1);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  auto add = [&](int64_t nr) {
    return CodeOf([&] {
      t.Append();
      Fill(t, nr);
      t.Post();
    });
  };
  for (int64_t nr = 100; nr < 400; ++nr) ASSERT_EQ(add(nr), -1);
  t.Cancel();
  // The last key, the first one, one in the middle: refused, nothing stored.
  for (int64_t nr : {399, 100, 250}) {
    EXPECT_EQ(add(nr), dbierr::kKeyViol) << nr;
    t.Cancel();
  }
  EXPECT_EQ(t.RecordCount(), 300);
  // Before the first and behind the last again.
  EXPECT_EQ(add(5), -1);
  EXPECT_EQ(add(1000), -1);
  t.Close();
  const std::vector<std::string> nrs = Column(db, "Nr");
  ASSERT_EQ(nrs.size(), 302u);
  EXPECT_EQ(nrs.front(), "5");
  EXPECT_EQ(nrs.back(), "1000");
  ExpectConsistent(db);
  ExpectKeyedValid(db);
}

}  // namespace
}  // namespace kwt::test
