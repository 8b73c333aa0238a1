// Tables our engine edits (deletes, key and value changes, wide records in
// small blocks), read back by pxlib.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/text/codepage.h"
#include "tests/interop/engine_canonical.h"
#include "tests/interop/engine_interop.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// Deleting records (down to whole blocks, the first block among them) and
// changing keys and values keep a table that pxlib reads with the expected
// records, in key order for a keyed table, with a valid primary index.
class EngineEditsPxlibReads : public ::testing::TestWithParam<int> {};

TEST_P(EngineEditsPxlibReads, AfterDeletesAndUpdates) {
  const int keys = GetParam();
  TempDir dir;
  const fs::path db = dir / "EDIT.DB";
  NewTable layout;
  layout.fields = {{"Nr", PxType::Long, 0}, {"Name", PxType::Alpha, 20}, {"Wert", PxType::Number, 0},
                 {"Notiz", PxType::Memo, 10}};
  layout.keyFields = keys;
  layout.level = 7;
  layout.blockSize = 1024;
  ASSERT_NO_THROW(CreateTableFiles(db.string(), layout));

  const int n = 2000;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  if (keys) std::shuffle(order.begin(), order.end(), std::mt19937(42));

  // Expected rows in table order: by key in a keyed table, by insertion
  // (and position) in an unkeyed one.
  using Row = std::vector<std::string>;
  std::map<int, Row> byKey;
  std::vector<std::pair<int, Row>> inOrder;

  Table t(db.string(), OpenMode::Shared);
  const auto fields = t.Fields();
  std::vector<uint8_t> rec(t.Header().recordSize);
  auto make = [&](int nr, const std::string& name, double wert, const std::string& memo) {
    std::fill(rec.begin(), rec.end(), 0);
    EncodeField(fields[0], Value::Int(nr), rec.data());
    EncodeField(fields[1], Value::Text(name), rec.data());
    EncodeField(fields[2], Value::Float(wert), rec.data());
    t.StoreBlob(3, memo, rec.data());
    return Row{std::to_string(nr), name, FormatDouble(wert), kPeerSkip};
  };
  auto nameOf = [](int k) { return "Gr\xf6\xdf" "e " + std::to_string(k); };
  for (int k : order) {
    const int nr = k * 3 - 3000;
    const Row row = make(nr, nameOf(k), k / 4.0 - 100, std::string(size_t(k % 40), 'x'));
    ASSERT_NO_THROW(t.Insert(rec.data())) << "key " << nr;
    if (keys) byKey[nr] = row;
    else inOrder.push_back({nr, row});
  }
  auto findPos = [&](int nr) -> std::optional<RecordPos> {
    if (keys) {
      std::vector<uint8_t> probe(rec.size(), 0);
      EncodeField(fields[0], Value::Int(nr), probe.data());
      return t.FindKey(probe.data());
    }
    for (size_t i = 0; i < inOrder.size(); ++i)
      if (inOrder[i].first == nr) return t.Locate(uint32_t(i));
    return std::nullopt;
  };
  auto remove = [&](int nr) {
    const auto at = findPos(nr);
    ASSERT_TRUE(at.has_value()) << "key " << nr;
    t.Remove(*at);
    if (keys) {
      byKey.erase(nr);
    } else {
      inOrder.erase(std::find_if(inOrder.begin(), inOrder.end(), [&](const auto& e) { return e.first == nr; }));
    }
  };
  // The first records, a run in the middle that fills whole blocks, and
  // every seventh of the rest.
  for (int k = 0; k < n; ++k) {
    if (k < 40 || (k >= 700 && k < 1000) || k % 7 == 3) {
      ASSERT_NO_FATAL_FAILURE(remove(k * 3 - 3000));
    }
  }
  // New values; in a keyed table some records get a new key and move.
  for (int k = 1000; k < 1400; k += 4) {
    const int nr = k * 3 - 3000;
    if (k % 7 == 3) continue;
    const auto at = findPos(nr);
    ASSERT_TRUE(at.has_value()) << "key " << nr;
    const int newNr = keys && k % 8 == 0 ? nr + 1 : nr;  // keys are multiples of 3: +1 is free
    const Row row = make(newNr, "ge\xe4ndert " + std::to_string(k), -k * 1.5, std::string(300, 'y'));
    ASSERT_NO_THROW(t.Update(*at, rec.data())) << "key " << nr;
    if (keys) {
      byKey.erase(nr);
      byKey[newNr] = row;
    } else {
      auto it = std::find_if(inOrder.begin(), inOrder.end(), [&](const auto& e) { return e.first == nr; });
      it->second = row;
    }
  }
  ASSERT_NO_THROW(t.Close());

  PeerTable want;
  want.fields = {{"Nr", 'I', 4}, {"Name", 'A', 20}, {"Wert", 'N', 8}, {"Notiz", 'M', 20}};
  if (keys) {
    for (const auto& [nr, row] : byKey) want.records.push_back(row);
  } else {
    for (const auto& [nr, row] : inOrder) want.records.push_back(row);
  }
  PeerTable peer;
  try {
    peer = PxlibRead(db);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  ExpectSameTable(want, peer, "pxlib after deletes and updates", "written");
  const EngineReading ours = EngineRead(db);
  ExpectSameTable(ours.canonical, peer, "our engine after deletes and updates");
  ExpectSameHeader(ours.header, PxlibReadHeader(db), "after deletes and updates");
  if (keys) {
    Table r(db.string(), OpenMode::Shared);
    const std::vector<ChainBlock> chain = WalkChain(db, r.Header(), r.KeyWidth());
    EXPECT_GT(r.Header().fileBlocks, chain.size()) << "emptied blocks went to the free list";
    CheckPrimaryIndexFile(CompanionPath(db.string(), "PX"), ReadFile(db), chain, keys, r.KeyWidth());
    r.Close();
  }

  // Emptied completely: pxlib and our engine read no records.
  {
    Table e(db.string(), OpenMode::Shared);
    while (e.RecordCount() > 0) ASSERT_NO_THROW(e.Remove(e.Locate(e.RecordCount() - 1)));
    e.Close();
  }
  try {
    EXPECT_TRUE(PxlibRead(db).records.empty());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_TRUE(EngineRead(db).canonical.records.empty());
  if (keys) {
    EXPECT_TRUE(ReadIndexLeaves(CompanionPath(db.string(), "PX")).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineEditsPxlibReads, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "keyed" : "unkeyed"; });

// Wide records in small blocks: a keyed table whose blocks hold one, two or
// three records still takes records in any key order, and pxlib reads them
// in key order.
TEST(EngineInterop, KeyedTablesWithFewRecordsPerBlock) {
  for (int perBlock : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(perBlock) + " record(s) per block");
    TempDir dir;
    const fs::path db = dir / "BREIT.DB";
    // Record: key S (2) + two Alpha fields; (1024 - 6) / perBlock bytes at most.
    const int width = (1018 / perBlock - 2) / 2;
    NewTable layout;
    layout.fields = {{"Nr", PxType::Short, 0}, {"Text", PxType::Alpha, std::min(width, 255)},
                   {"Mehr", PxType::Alpha, std::min(width, 255)}};
    layout.keyFields = 1;
    layout.level = 4;
    layout.blockSize = 1024;
    ASSERT_NO_THROW(CreateTableFiles(db.string(), layout));
    std::vector<int> keys(60);
    std::iota(keys.begin(), keys.end(), -30);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    {
      Table t(db.string(), OpenMode::Shared);
      ASSERT_EQ(t.Header().RecordsPerBlock(), perBlock);
      std::vector<uint8_t> rec(t.Header().recordSize);
      for (int k : keys) {
        std::fill(rec.begin(), rec.end(), 0);
        EncodeField(t.Fields()[0], Value::Int(k), rec.data());
        EncodeField(t.Fields()[1], Value::Text("Zeile " + std::to_string(k)), rec.data());
        EncodeField(t.Fields()[2], Value::Text(std::string(size_t(std::min(width, 255)), 'x')), rec.data());
        try {
          t.Insert(rec.data());
        } catch (const std::exception& e) {
          FAIL() << "key " << k << ": " << e.what();
        }
      }
      t.Close();
    }
    PeerTable peer;
    try {
      peer = PxlibRead(db);
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    ASSERT_EQ(peer.records.size(), keys.size());
    for (size_t r = 0; r < peer.records.size(); ++r) {
      EXPECT_EQ(peer.records[r][0], std::to_string(int(r) - 30)) << "record " << r;
      EXPECT_EQ(peer.records[r][1], "Zeile " + std::to_string(int(r) - 30)) << "record " << r;
    }
    try {
      const EngineReading ours = EngineRead(db);
      ExpectSameTable(ours.canonical, peer, "our engine");
      Table t(db.string(), OpenMode::Shared);
      CheckPrimaryIndexFile(CompanionPath(db.string(), "PX"), ReadFile(db),
                            WalkChain(db, t.Header(), t.KeyWidth()), 1, t.KeyWidth());
      t.Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "our engine cannot read its table back: " << e.what();
    }
  }
}

}  // namespace
}  // namespace kwt::test
