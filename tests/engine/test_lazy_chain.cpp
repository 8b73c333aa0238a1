// A shared open of a large table reads only the first blocks of its chain;
// the rest is read when a record further on, the last record or a write
// needs it. What must hold all the same: every record is found, the count
// becomes the chain's, damage raises the engine's message (again on every
// attempt) and never changes a byte, and a writer reads the whole chain
// before it writes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/cli_commands.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "tests/engine/table_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/large_table.h"

namespace kwt::test {
namespace {

constexpr int kRecords = kLargeTableRecords;

fs::path LargeTable(const TempDir& dir) { return MakeLargeTable(dir.path()); }

void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = char(v & 0xFF);
  b[off + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t off, uint32_t v) {
  Put16(b, off, uint16_t(v & 0xFFFF));
  Put16(b, off + 2, uint16_t(v >> 16));
}

size_t BlockAt(const Layout& l, int no) { return size_t(l.headerSize) + size_t(no - 1) * size_t(l.blockSize); }

// The numbers of the records a cursor meets from First to Eof.
std::vector<int> ReadNumbers(TTable& t) {
  std::vector<int> v;
  for (t.First(); !t.Eof(); t.Next()) v.push_back(int(t.Fields(0).AsInteger()));
  return v;
}

TEST(LazyChain, LargeTableIsReadAsFarAsNeeded) {
  TempDir dir;
  const fs::path db = LargeTable(dir);
  const Layout l = ReadLayout(db);
  ASSERT_GT(l.chain.size(), 1100u);
  {
    Table t(db.string(), OpenMode::Shared);
    EXPECT_FALSE(t.ChainKnown());
    EXPECT_EQ(t.RecordCount(), uint32_t(kRecords));
    // A record in the middle, then the last one: positions count from the
    // chain's start however far it has been read.
    const RecordPos mid = t.Locate(1800);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Record(mid)) + 4, 9), "Satz 1801");
    EXPECT_FALSE(t.ChainKnown());
    const RecordPos last = t.Locate(kRecords - 1);
    EXPECT_EQ(t.PositionOf(last), uint32_t(kRecords - 1));
    EXPECT_TRUE(t.ChainKnown());
    EXPECT_EQ(t.BlockCount(), int(l.chain.size()));
  }
  {
    // Exclusive and read-only opens read the whole chain at once.
    Table t(db.string(), OpenMode::Exclusive);
    EXPECT_TRUE(t.ChainKnown());
  }
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  std::vector<int> want(kRecords);
  for (int i = 0; i < kRecords; ++i) want[size_t(i)] = i + 1;
  EXPECT_EQ(ReadNumbers(t), want);
  t.Last();
  EXPECT_EQ(t.RecNo(), kRecords);
}

// A writer killed before its last step leaves the header's record count
// behind the chain; a damaged header may also claim more than there is.
struct CountCase {
  const char* name;
  int64_t headerCount;
};

class LaggingCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(LaggingCount, ChainDecides) {
  TempDir dir;
  const fs::path db = LargeTable(dir);
  std::string b = ReadFile(db);
  Put32(b, 0x06, uint32_t(GetParam().headerCount));
  WriteFile(db, b);
  std::vector<int> want(kRecords);
  for (int i = 0; i < kRecords; ++i) want[size_t(i)] = i + 1;
  {
    // Reading through finds every record, and the count becomes the chain's.
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    // Until then the header's count, as far as the file can hold it; a
    // count below what the open has read already is read to the chain's end.
    const int64_t room = (int64_t(b.size()) - ReadLayout(db).headerSize) / ReadLayout(db).recordSize;
    const int64_t told = std::min<int64_t>(GetParam().headerCount, room);
    EXPECT_EQ(t.RecordCount(), told >= kRecords / 2 ? int(told) : kRecords);
    EXPECT_EQ(ReadNumbers(t), want);
    EXPECT_EQ(t.RecordCount(), kRecords);
  }
  {
    // The last record is the chain's, whatever the header counts.
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.Last();
    EXPECT_EQ(t.RecNo(), kRecords);
    EXPECT_EQ(t.Fields(0).AsInteger(), kRecords);
  }
  {
    // A row beyond the chain's end that the header's count promised: the
    // view refuses it, and the cursor put there stays on the last record.
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    const int rows = t.RowCount();
    if (rows > kRecords) {
      EXPECT_THROW({ auto v = t.ViewRow(rows - 1); }, EDBEngineError);
      EXPECT_EQ(t.RowCount(), kRecords);
      EXPECT_FALSE(t.MoveToRow(rows - 1));
      EXPECT_TRUE(t.MoveToRow(kRecords - 1));
      EXPECT_EQ(t.Fields(0).AsInteger(), kRecords);
    }
  }
  {
    // An index's order over a table opened shared covers the chain's
    // records, whatever the header counts.
    Table t(db.string(), OpenMode::Shared);
    SecondaryIndexDef def;
    def.name = "Nr";
    def.fields = {0};
    def.maintained = false;  // the table has no key
    const std::vector<uint32_t> order = IndexOrder(t, def);
    ASSERT_EQ(order.size(), size_t(kRecords));
    EXPECT_EQ(order.front(), 0u);
    EXPECT_EQ(order.back(), uint32_t(kRecords - 1));
  }
  {
    // kwt-cli info counts the chain's records next to its finding.
    std::ostringstream out;
    cli::Info(db.string(), out);
    EXPECT_NE(out.str().find("Datensätze: " + std::to_string(kRecords) + "\n"), std::string::npos) << out.str();
  }
  {
    // A write reads the whole chain first and puts the header right.
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    t.Append();
    t.Fields(0).SetAsInteger(kRecords + 1);
    t.Post();
    EXPECT_EQ(t.RecordCount(), kRecords + 1);
    t.Close();
    ExpectConsistent(db);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LaggingCount,
                         ::testing::Values(CountCase{"Weniger", kRecords - 50}, CountCase{"Keine", 0},
                                           CountCase{"Mehr", kRecords + 70}, CountCase{"Unmoeglich", 0x7FFFFFF0}),
                         [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// Damage far into the chain, beyond what the open reads.
struct FarDamage {
  const char* name;
  void (*apply)(std::string& b, const Layout& l);
  int readable;  // records a sequential read gets before the damage
};

class DamageFarAway : public ::testing::TestWithParam<FarDamage> {};

TEST_P(DamageFarAway, RaisesWhenReachedAndNeverWrites) {
  TempDir dir;
  const fs::path db = LargeTable(dir);
  const Layout l = ReadLayout(db);
  std::string b = ReadFile(db);
  GetParam().apply(b, l);
  WriteFile(db, b);
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  // Reading on gets every record before the damage, then its message.
  int read = 0;
  try {
    for (t.First(); !t.Eof(); t.Next()) {
      EXPECT_EQ(t.Fields(0).AsInteger(), read + 1);
      ++read;
    }
    ADD_FAILURE() << "read to the end";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCorruptData);
  }
  EXPECT_EQ(read, GetParam().readable);
  // Reaching the damage raises the engine's message, every time.
  std::string first;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      t.Last();
      ADD_FAILURE() << "no failure";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kCorruptData);
      if (attempt == 0) first = e.what();
      EXPECT_EQ(e.what(), first);
    }
  }
  // A row of the damaged part fails in the view, without a crash.
  EXPECT_THROW({ auto v = t.ViewRow(t.RowCount() - 1); }, EDBEngineError);
  // A write reads the whole chain first and refuses.
  t.First();
  try {
    t.Append();
    t.Fields(0).SetAsInteger(99999);
    t.Post();
    ADD_FAILURE() << "written";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kCorruptData);
  }
  t.Cancel();
  t.Close();
  EXPECT_EQ(ReadFile(db), b);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageFarAway,
    ::testing::Values(
        FarDamage{"Schleife",
                  [](std::string& b, const Layout& l) { Put16(b, BlockAt(l, l.chain[900]), uint16_t(l.chain[800])); },
                  901 * 3},
        FarDamage{"VerweisHinterDemEnde",
                  [](std::string& b, const Layout& l) { Put16(b, BlockAt(l, l.chain[900]), uint16_t(l.fileBlocks + 5)); },
                  901 * 3},
        FarDamage{"BlockZuVoll",
                  [](std::string& b, const Layout& l) {
                    Put16(b, BlockAt(l, l.chain[900]) + 4, uint16_t(5 * l.recordSize));
                  },
                  900 * 3}),
    [](const ::testing::TestParamInfo<FarDamage>& i) { return std::string(i.param.name); });

TEST(LazyChain, AnotherWriterBetweenReads) {
  TempDir dir;
  const fs::path db = LargeTable(dir);
  TTable reader;
  reader.SetTableName(db.string());
  reader.Open();
  reader.First();
  EXPECT_EQ(reader.Fields(0).AsInteger(), 1);
  {
    // Another writer takes records out at the front and adds some at the end.
    TTable writer("Writer");
    writer.SetTableName(db.string());
    writer.Open();
    writer.First();
    for (int i = 0; i < 40; ++i) writer.Delete();
    for (int i = 1; i <= 25; ++i) {
      writer.Append();
      writer.Fields(0).SetAsInteger(kRecords + i);
      writer.Post();
    }
    writer.Close();
  }
  // The reader's walk goes on from a file that changed: it reads the table
  // anew instead of mixing the two states or taking the change for damage.
  reader.Last();
  EXPECT_EQ(reader.Fields(0).AsInteger(), kRecords + 25);
  EXPECT_EQ(reader.RecordCount(), kRecords - 40 + 25);
}

}  // namespace
}  // namespace kwt::test
