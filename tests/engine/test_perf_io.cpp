// The faster paths of reading, writing and sorting must give what the plain
// ones gave: vectored reads and writes, block headers copied from a mapping
// of the file (also when the file is shorter than the mapping), a chain of
// blocks out of file order read through that mapping, and the radix sort
// of secondary index keys (shared prefixes, ties decided by later bytes or
// by table order, bytes after the end of a text).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "engine/bytes.h"
#include "engine/dataset/ttable.h"
#include "engine/io/file_io.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/table_header.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

TEST(PerfIo, ClosingInTheBackgroundGivesUpDescriptorAndLocks) {
  TempDir dir;
  const std::string path = (dir / "c.bin").string();
  File holder(path, File::Mode::Create);
  ASSERT_TRUE(holder.TryLock(File::LockKind::Exclusive, 0, 1));
  holder.CloseInBackground();
  holder.CloseInBackground();  // a closed file: nothing happens
  File other(path, File::Mode::ReadWrite);
  bool locked = false;
  for (int i = 0; i < 5000 && !locked; ++i) {
    locked = other.TryLock(File::LockKind::Exclusive, 0, 1);
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(locked) << "the background close never gave up the lock";
}

TEST(PerfIo, VectoredWritesAndReadsMatchPlainOnes) {
  TempDir dir;
  const std::string path = (dir / "v.bin").string();
  File f(path, File::Mode::Create);
  const Bytes a = Pattern(3000, 1), b, c = Pattern(70000, 9), d = Pattern(5, 200);
  const std::span<const uint8_t> parts[] = {a, b, c, d};
  f.WriteExactV(100, parts);
  Bytes want(100, 0);
  for (const Bytes* p : {&a, &b, &c, &d}) want.insert(want.end(), p->begin(), p->end());
  ASSERT_EQ(f.Size(), want.size());
  Bytes plain(want.size());
  f.ReadExact(0, plain);
  EXPECT_EQ(plain, want);

  // Read back into buffers of other sizes, the last running past the end.
  Bytes r1(17), r2(0), r3(40000), r4(40000);
  const std::span<uint8_t> into[] = {r1, r2, r3, r4};
  const size_t got = f.ReadSomeV(50, into);
  EXPECT_EQ(got, want.size() - 50);
  Bytes joined;
  for (const Bytes* p : {&r1, &r2, &r3, &r4}) joined.insert(joined.end(), p->begin(), p->end());
  EXPECT_TRUE(std::equal(want.begin() + 50, want.end(), joined.begin()));

  // More buffers than one system call takes.
  std::vector<Bytes> many(300, Bytes(11));
  std::vector<std::span<uint8_t>> spans(many.begin(), many.end());
  EXPECT_EQ(f.ReadSomeV(0, spans), 300u * 11u);
  for (size_t i = 0; i < many.size(); ++i)
    EXPECT_TRUE(std::equal(many[i].begin(), many[i].end(), want.begin() + long(i * 11))) << i;
}

TEST(PerfIo, HeadersFromAMappingAndAFileShorterThanIt) {
  TempDir dir;
  const std::string path = (dir / "m.bin").string();
  const Bytes data = Pattern(300000, 3);
  {
    File f(path, File::Mode::Create);
    f.WriteExact(0, data);
  }
  File f(path, File::Mode::ReadOnly);
  Bytes out(6 * 100, 0xEE);
  ASSERT_TRUE(f.CopyStrided(data.size(), 2048, 2048, 100, 6, out.data()));
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(0, std::memcmp(out.data() + i * 6, data.data() + 2048 + i * 2048, 6)) << i;
  // Offsets past the size given are refused before anything is mapped.
  EXPECT_FALSE(f.CopyStrided(data.size(), 2048, 4096, 100, 6, out.data()));
  // A file that is shorter than it was said to be (as when another process
  // cut it meanwhile): the pages it lost cannot be read, and that is a
  // failure to report, not a crash.
  EXPECT_FALSE(f.CopyStrided(4 * data.size(), 2048, 8192, 100, 6, out.data()));
  EXPECT_TRUE(f.CopyStrided(data.size(), 0, 1, 0, 6, out.data()));
}

TEST(PerfIo, ChainOutOfFileOrderReadsTheSameAfterReopening) {
  // Keys inserted in random order split blocks all over the file; the table
  // is large enough that its block headers come from a mapping.
  TempDir dir;
  const fs::path p = dir / "K.DB";
  NewTable nt;
  nt.fields = {{"Nr", PxType::Long, 0}, {"Text", PxType::Alpha, 60}};
  nt.keyFields = 1;
  CreateTableFiles(p.string(), nt);
  std::vector<int> keys(6000);
  std::iota(keys.begin(), keys.end(), 1);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  std::vector<std::string> before;
  {
    Table t(p.string(), OpenMode::Exclusive);
    Bytes rec(size_t(t.Header().recordSize));
    for (int k : keys) {
      std::fill(rec.begin(), rec.end(), 0);
      EncodeField(t.Fields()[0], Value::Int(k), rec.data());
      EncodeField(t.Fields()[1], Value::Text("Satz " + std::to_string(k * 37)), rec.data());
      t.Insert(rec.data());
    }
    t.Close();
  }
  ASSERT_GT(fs::file_size(p), 0x20000u);
  Table t(p.string(), OpenMode::Shared);
  ASSERT_EQ(t.RecordCount(), keys.size());
  bool outOfOrder = false;
  for (int b = 1; b < t.BlockCount(); ++b) outOfOrder |= t.BlockNumber(b) != t.BlockNumber(b - 1) + 1;
  EXPECT_TRUE(outOfOrder);
  int64_t last = 0;
  uint32_t n = 0;
  for (int b = 0; b < t.BlockCount(); ++b)
    for (int r = 0; r < t.BlockRecords(b); ++r, ++n) {
      const int64_t k = DecodeField(t.Fields()[0], t.Record({b, r})).i;
      EXPECT_EQ(k, last + 1);
      last = k;
    }
  EXPECT_EQ(n, keys.size());
}

// The records of an X file in chain order, read from its bytes.
std::vector<Bytes> XRecords(const std::string& path) {
  File f(path, File::Mode::ReadOnly);
  Bytes all(size_t(f.Size()));
  f.ReadExact(0, all);
  const TableHeader h = DecodeHeader(all, all.size(), path);
  std::vector<Bytes> out;
  for (uint16_t no = h.firstBlock; no != 0;) {
    const uint8_t* blk = all.data() + h.BlockOffset(no);
    const BlockHeader bh = BlockHeader::Decode(blk);
    for (int i = 0; i < bh.RecordCount(h.recordSize); ++i) {
      const uint8_t* r = blk + BlockHeader::kSize + size_t(i) * size_t(h.recordSize);
      out.emplace_back(r, r + h.recordSize);
    }
    no = bh.next;
  }
  return out;
}

TEST(PerfIo, SecondaryIndexSortKeepsTheOrderOfTheKeys) {
  // Names with a shared prefix longer than the sorted number carries, many
  // equal within it, exact repeats (decided by the primary key), and texts
  // with bytes after their end (which do not count).
  for (const bool junk : {false, true}) {
    SCOPED_TRACE(junk ? "bytes after the text" : "clean texts");
    TempDir dir;
    const fs::path p = dir / "S.DB";
    NewTable nt;
    nt.fields = {{"Nr", PxType::Long, 0}, {"Name", PxType::Alpha, 24}};
    nt.keyFields = 1;
    nt.sortName = "ascii";  // byte order: the keys sort as the texts' bytes
    CreateTableFiles(p.string(), nt);
    std::mt19937 rnd(11);
    std::vector<std::string> names;
    {
      Table t(p.string(), OpenMode::Exclusive);
      Bytes rec(size_t(t.Header().recordSize));
      for (int i = 1; i <= 5000; ++i) {
        std::string name = "Gemeinsamer Teil " + std::to_string(rnd() % 40);
        if (rnd() % 3 == 0) name += "x" + std::to_string(rnd() % 5);
        names.push_back(name);
        std::fill(rec.begin(), rec.end(), 0);
        EncodeField(t.Fields()[0], Value::Int(i), rec.data());
        EncodeField(t.Fields()[1], Value::Text(name), rec.data());
        if (junk && name.size() + 1 < 24 && i % 7 == 0) rec[size_t(t.Fields()[1].offset) + name.size() + 1] = 'Z';
        t.Insert(rec.data());
      }
      SecondaryIndexDef def;
      def.name = "Name";
      def.fields = {1};
      const IndexPaths paths = SecondaryIndexPaths(t, def);
      WriteSecondaryIndex(BuildSecondaryIndex(t, def, paths.x, paths.y));
      // The cursor order of the index: by name, equal names by table order.
      std::vector<uint32_t> want(names.size());
      std::iota(want.begin(), want.end(), 0u);
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
      EXPECT_EQ(IndexOrder(t, def), want);
      // The X file: name, Nr, block number, in name and then Nr order.
      const std::vector<Bytes> x = XRecords(paths.x);
      ASSERT_EQ(x.size(), names.size());
      for (size_t i = 0; i < x.size(); ++i) {
        const std::string name(reinterpret_cast<const char*>(x[i].data()));
        ASSERT_EQ(name, names[want[i]]) << i;
        ASSERT_EQ(getBE32(x[i].data() + 24) ^ 0x80000000u, want[i] + 1) << i;
      }
      EXPECT_EQ(VerifySecondaryIndex(t, paths.x, true), "");
      t.Close();
    }
  }
}

}  // namespace
}  // namespace kwt::test
