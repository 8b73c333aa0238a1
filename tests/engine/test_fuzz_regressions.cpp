// Inputs found by the fuzz targets (fuzz/), reduced to the bytes that matter.
// Each must give a value or the engine's exception: no undefined behaviour
// (the ASan/UBSan build of the tests checks that), no unbounded memory or time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

// A number, timestamp or BCD value as a damaged table may hold it.
struct ExtremeValue {
  const char* name;
  PxType type;
  uint64_t doubleBits;  // N and @: the IEEE bits of the stored double
  const char* bcd;      // #: decimal digits
};

void PrintTo(const ExtremeValue& v, std::ostream* os) { *os << v.name; }

// Stores `bits` in the sortable double encoding of N, $ and @ fields.
void PutStoredDouble(uint8_t* p, uint64_t bits) {
  const bool negative = (bits >> 63) != 0;
  putBE64(p, negative ? ~bits : bits | (uint64_t(1) << 63));
}

constexpr uint64_t kHuge = 0x7E37E43C8800759Cull;      // 1e300
constexpr uint64_t kMinusHuge = 0xFE37E43C8800759Cull; // -1e300
constexpr uint64_t kNaN = 0x7FF8000000000000ull;
constexpr uint64_t kInfinity = 0x7FF0000000000000ull;

const ExtremeValue kExtremeValues[] = {
    {"NumberHuge", PxType::Number, kHuge, nullptr},
    {"NumberMinusHuge", PxType::Number, kMinusHuge, nullptr},
    {"NumberNaN", PxType::Number, kNaN, nullptr},
    {"NumberInfinity", PxType::Number, kInfinity, nullptr},
    {"TimestampHuge", PxType::Timestamp, kHuge, nullptr},
    {"TimestampMinusHuge", PxType::Timestamp, kMinusHuge, nullptr},
    {"TimestampNaN", PxType::Timestamp, kNaN, nullptr},
    {"BcdThirtyDigits", PxType::Bcd, 0, "999999999999999999999999999999"},
};

class ExtremeNumbers : public ::testing::TestWithParam<ExtremeValue> {};

// Found by fuzz_table: AsInteger converted doubles outside the range of
// int64 (and NaN) with a plain cast, and the text of a timestamp did the same
// with its milliseconds; both are undefined behaviour and in practice give
// made-up numbers. A value without an integer equivalent is refused like any
// other value that has none; a timestamp outside the calendar reads as "?",
// as dates outside it do.
TEST_P(ExtremeNumbers, HaveNoMadeUpIntegerOrText) {
  const ExtremeValue& c = GetParam();
  test::TempDir dir;
  const std::string db = (dir / "EXTREM.DB").string();
  NewTable newTable;
  newTable.fields = {{"Wert", c.type, 0}};
  CreateTableFiles(db, newTable);
  {
    Table t(db, OpenMode::Exclusive);
    std::vector<uint8_t> rec(t.Header().recordSize, 0);
    if (c.type == PxType::Bcd)
      EncodeField(t.Fields()[0], Value::Bcd(c.bcd), rec.data());
    else
      PutStoredDouble(rec.data(), c.doubleBits);
    t.Insert(rec.data());
    t.Close();
  }
  TTable t;
  t.SetTableName(db);
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  TField& f = t.Fields(0);
  try {
    const int64_t v = f.AsInteger();
    ADD_FAILURE() << "AsInteger gave " << v;
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.Code(), dbierr::kInvalidValue) << e.what();
  }
  if (c.type == PxType::Timestamp) {
    EXPECT_EQ(f.AsString(), "?");
    EXPECT_EQ(f.DisplayText(), "?");
  } else {
    EXPECT_FALSE(f.AsString().empty());
    EXPECT_FALSE(f.DisplayText().empty());
  }
  t.Close();
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, ExtremeNumbers, ::testing::ValuesIn(kExtremeValues),
                         [](const auto& info) { return std::string(info.param.name); });

// A primary index whose only block lists itself as its child, `levels`
// levels deep: key Alpha of `keyWidth` bytes, blocks of `blockKiB` KiB.
Bytes SelfReferencingIndex(int keyWidth, int blockKiB, int levels) {
  const int entry = keyWidth + 6;
  const int blockSize = blockKiB * 1024;
  Bytes f(0x800 + size_t(blockSize), 0);
  uint8_t* h = f.data();
  putLE16(h + hdr::kRecordSize, uint16_t(entry));
  putLE16(h + hdr::kHeaderSize, 0x800);
  h[hdr::kFileType] = uint8_t(FileType::PrimaryIndex);
  h[hdr::kMaxTableSize] = uint8_t(blockKiB);
  putLE16(h + hdr::kFileBlocks, 1);
  putLE16(h + hdr::kFirstBlock, 1);
  putLE16(h + hdr::kLastBlock, 1);
  putLE16(h + hdr::kIndexRoot, 1);
  h[hdr::kNumIndexLevels] = uint8_t(levels);
  putLE16(h + hdr::kNumFields, 1);
  h[hdr::kFileVersionId] = 12;
  h[hdr::kCommonEnd] = uint8_t(PxType::Alpha);
  h[hdr::kCommonEnd + 1] = uint8_t(keyWidth);
  uint8_t* b = f.data() + 0x800;
  const int n = (blockSize - BlockHeader::kSize) / entry;
  BlockHeader{0, 0, BlockHeader::AddDataSizeFor(n, entry)}.Encode(b);
  for (int i = 0; i < n; ++i) {
    uint8_t* q = b + BlockHeader::kSize + size_t(i) * size_t(entry);
    std::memset(q, 'A', size_t(keyWidth));
    putBE16(q + keyWidth, 0x8001);      // child block 1: the block itself
    putBE16(q + keyWidth + 2, 0x8001);  // one record below
    putBE16(q + keyWidth + 4, 0x8000);
  }
  return f;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Found by fuzz_index: ReadIndexLeaves followed child pointers without
// noticing a block reached twice, so a 3 KiB file listing its root as its own
// child was read as 145 × 145 leaf entries (and a 34 KiB file of this kind,
// 4 levels of 255-byte keys, took more than 2 GiB before it was refused).
// Every block of a B-tree has one parent; a block met again is a broken index.
TEST(FuzzRegressions, IndexBlockThatIsItsOwnChildIsCorrupt) {
  test::TempDir dir;
  struct Case {
    int keyWidth, blockKiB, levels;
  };
  for (const Case c : {Case{1, 1, 2}, Case{40, 2, 2}}) {
    SCOPED_TRACE("key " + std::to_string(c.keyWidth) + ", levels " + std::to_string(c.levels));
    const std::string px = (dir / "SELF.PX").string();
    WriteBytes(px, SelfReferencingIndex(c.keyWidth, c.blockKiB, c.levels));
    try {
      const std::vector<IndexEntry> leaves = ReadIndexLeaves(px);
      ADD_FAILURE() << "read " << leaves.size() << " leaf entries from a cyclic index";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kCorruptIndex) << e.what();
    }
  }
}

}  // namespace
}  // namespace kwt
