// Tables our engine creates, read back by pxlib (and by our engine where
// pxlib cannot: BLOBs, BCD values), with their block chain and primary
// index checked from the files' bytes.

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

// --- tables our engine writes, read by pxlib --------------------------------------

// Records enough for several blocks of every size (records are about 200
// bytes wide).
int RoundTripRecords(int blockSize) { return std::max(300, blockSize / 50); }

struct RtField {
  char type;
  const char* name;  // UTF-8
  int size;          // NewField::size
};

const RtField* FieldFor(char type) {
  static const RtField kFields[] = {
      {'A', "Name", 24},  {'D', "Tag", 0},      {'S', "Kurz", 0},     {'I', "Nr", 0},
      {'$', "Betrag", 0}, {'N', "Zahl", 0},     {'L', "Ja", 0},       {'M', "Notiz", 20},
      {'B', "Daten", 12}, {'F', "Format", 16},  {'O', "Objekt", 10},  {'G', "Bild", 10},
      {'T', "Zeit", 0},   {'@', "Stempel", 0},  {'+', "Zähler", 0},   {'#', "Dezimal", 2},
      {'Y', "Roh", 6},
  };
  for (const auto& f : kFields)
    if (f.type == type) return &f;
  return nullptr;
}

struct RoundTripCase {
  int level;
  int blockSize;
  const char* types;  // field types in table order; the first `keys` form the key
  int keys;
  const char* why;
  bool viaDataset = false;  // created by TTable::CreateTable instead of CreateTableFiles
};

// A value our engine writes: what to set, the peer's canonical form, and for
// BLOBs and BCD what our engine must read back.
struct Cell {
  Value set;
  std::string canonical;
  std::string stored;  // BLOB: stored bytes (code page for memos); BCD: decimal text
};

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  putLE32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

std::string Filler(size_t n, uint32_t seed, bool text) {
  static const char* const kWords[] = {"Grüße", "aus", "Köln", "und", "Düsseldorf", "Maß",
                                       "Straße", "Ärger", "Öl", "über", "\r\n", "Äpfel"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (text) {
      s += kWords[rng() % 12];
      s += ' ';
    } else {
      s += char(rng() & 0xFF);
    }
  }
  if (text) {
    // Cut on a character boundary of the UTF-8 text.
    size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  } else {
    s.resize(n);
  }
  return s;
}

// The BLOB length class of record `i`: small (in the leader where the type
// allows), sub-allocated, or a block of its own.
size_t BlobLength(int i, size_t small) {
  switch (i % 10) {
    case 1:
    case 4:
    case 7: return small;
    case 9: return 2500 + size_t(i) * 13;
    default: return 30 + size_t(i * 37 % 900);
  }
}

// The value of field `type` in record `i`, whose key rank is `k` (a
// permutation of the record numbers, so that key values are unique).
Cell MakeCell(char type, int i, int k, bool blank, const Codepage& cp, const RtField& layout) {
  Cell c;
  if (blank && type != '+') {  // auto-increment fields are always numbered
    c.set = Value::Null();
    c.canonical = IsBlobLetter(type) ? kPeerSkip : kPeerNull;
    return c;
  }
  switch (type) {
    case 'A': {
      static const char* const kNames[] = {"Müller", "Äpfel", "Zebra", "Öl & Gas", "straße",
                                           "Ørsted", "Émile", "Bäcker"};
      const std::string utf8 = std::string(kNames[k % 8]) + " " + std::to_string(10000 + k);
      c.set = Value::Text(utf8);
      c.canonical = cp.FromUtf8(utf8);
      break;
    }
    case 'D':
      c.set = Value::Date(k % 50 == 3 ? -400 + k : 700000 + k * 41);
      c.canonical = std::to_string(c.set.i);
      break;
    case 'S':
      c.set = Value::Int(k * 47 - 14000);
      c.canonical = std::to_string(c.set.i);
      break;
    case 'I':
      c.set = Value::Int(int64_t(k) * 4'000'003 - 1'000'000'000);
      c.canonical = std::to_string(c.set.i);
      break;
    case '$':
      c.set = Value::Float((k * 1234 - 150000) / 100.0);
      c.canonical = FormatDouble(c.set.d);
      break;
    case 'N':
      c.set = Value::Float(k % 2 ? -(k + 0.1) * 1.5e3 : k / 7.0 + 0.5);
      c.canonical = FormatDouble(c.set.d);
      break;
    case 'L':
      c.set = Value::Bool(i % 3 != 0);
      c.canonical = c.set.b ? "true" : "false";
      break;
    case 'T':
      c.set = Value::Time(int64_t(k) * 287'003 % 86'400'000);
      c.canonical = std::to_string(c.set.i);
      break;
    case '@':
      c.set = Value::Timestamp(double(730'000 + k) * 86'400'000.0 + double(k * 1'234'567 % 86'400'000));
      c.canonical = FormatDouble(c.set.d);
      break;
    case '+':
      c.canonical = std::to_string(i + 1);  // numbered by the engine in insertion order
      break;
    case '#': {
      const std::string text = (k % 3 ? "-" : "") + std::to_string(k * 131) + "." +
                               std::to_string(10 + k % 90);
      c.set = Value::Bcd(text);
      c.canonical = kPeerSkip;
      c.stored = text;
      break;
    }
    case 'Y': {
      std::string b = Filler(6, uint32_t(k + 1), false);
      if (k % 5 == 0) b[0] = '\0';  // a leading zero byte is a value, not blank
      b[5] = char(k % 251 + 1);
      c.set = Value::RawBytes(b);
      c.canonical = HexBytes(b);
      break;
    }
    case 'M': {
      const std::string text = Filler(BlobLength(i, size_t(layout.size) - 3), uint32_t(i), true);
      c.set = Value::Text(text);
      c.stored = cp.FromUtf8(text);
      c.canonical = kPeerSkip;
      break;
    }
    case 'B':
      c.stored = Filler(BlobLength(i, size_t(layout.size)), uint32_t(i) + 7, false);
      c.set = Value::RawBytes(c.stored);
      c.canonical = kPeerSkip;
      break;
    case 'F': {
      const std::string text = cp.FromUtf8(Filler(BlobLength(i, 5), uint32_t(i) + 3, true));
      c.stored = Le32(7) + Le32(uint32_t(text.size() + 1)) + std::string(36, '\0') + text +
                 std::string(1, '\0') + "\x05" "Arial" + std::string(6, '\x01');
      c.set = Value::RawBytes(c.stored);
      c.canonical = kPeerSkip;
      break;
    }
    case 'O':
    case 'G': {
      std::string content = Filler(BlobLength(i, 6), uint32_t(i) + 11, false);
      if (type == 'G') content.replace(0, 2, "BM");
      c.stored = std::string("\x01\x00\x00", 3) + char(type == 'G' ? 1 : 2) +
                 Le32(uint32_t(content.size())) + content;
      c.set = Value::RawBytes(c.stored);
      c.canonical = kPeerSkip;
      break;
    }
    default: ADD_FAILURE() << "no value for type " << type;
  }
  return c;
}

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << "level " << c.level << ", " << c.blockSize << " bytes, " << c.types << ", " << c.keys
      << " key field(s)";
}

class EngineWritesPxlibReads : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EngineWritesPxlibReads, SameValues) {
  const RoundTripCase& tc = GetParam();
  TempDir dir;
  const fs::path db = dir / "RUNDE.DB";

  std::vector<RtField> columns;
  NewTable layout;
  for (const char* t = tc.types; *t; ++t) {
    const RtField* f = FieldFor(*t);
    ASSERT_NE(f, nullptr) << *t;
    columns.push_back(*f);
    layout.fields.push_back({f->name, *PxTypeFromLetter(*t), f->size});
  }
  layout.keyFields = tc.keys;
  layout.level = tc.level;
  layout.blockSize = tc.blockSize;
  if (tc.viaDataset) {
    // Definitions that carry the level, block size and language driver of
    // a table they were read from.
    TTable tt;
    tt.SetTableName(db.string());
    const TableTraits traits{tc.level, tc.blockSize, 1252, 0x4C, "DBWINUS0"};
    std::string key;
    for (size_t f = 0; f < layout.fields.size(); ++f) {
      TFieldDef& d = tt.FieldDefs().Add(layout.fields[f].name, ToFieldType(layout.fields[f].type),
                                        layout.fields[f].size);
      d.Origin = traits;
      if (int(f) < tc.keys) key += (key.empty() ? "" : ";") + layout.fields[f].name;
    }
    if (tc.keys) tt.IndexDefs().Add("", key, ixPrimary | ixUnique);
    ASSERT_NO_THROW(tt.CreateTable());
  } else {
    ASSERT_NO_THROW(CreateTableFiles(db.string(), layout));
  }
  const auto cp = Codepage::Get(1252);

  // Keyed tables get their records in random key order, so that blocks split.
  const int records = RoundTripRecords(tc.blockSize);
  std::vector<int> rank(size_t(records), 0);
  std::iota(rank.begin(), rank.end(), 0);
  if (tc.keys > 0) std::shuffle(rank.begin(), rank.end(), std::mt19937(uint32_t(tc.blockSize + tc.level)));

  std::vector<std::vector<Cell>> rows;
  {
    TTable tt;
    tt.SetTableName(db.string());
    ASSERT_NO_THROW(tt.Open());
    ASSERT_EQ(tt.Handle()->Header().Level(), tc.level);
    ASSERT_EQ(tt.Handle()->Header().BlockSize(), tc.blockSize);
    ASSERT_EQ(tt.Handle()->CodepageNumber(), 1252);
    for (int i = 0; i < records; ++i) {
      std::vector<Cell> row;
      tt.Append();
      for (size_t f = 0; f < columns.size(); ++f) {
        const bool blank = int(f) >= tc.keys && i % 9 == 4;
        row.push_back(MakeCell(columns[f].type, i, rank[size_t(i)], blank, *cp, columns[f]));
        if (columns[f].type != '+') {
          try {
            tt.Fields(int(f)).SetValue(row.back().set);
          } catch (const std::exception& e) {
            FAIL() << "record " << i << " field " << columns[f].name << ": " << e.what();
          }
        }
      }
      try {
        tt.Post();
      } catch (const std::exception& e) {
        FAIL() << "record " << i << ": " << e.what();
      }
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(tt.RecordCount(), records);
    tt.Close();
  }

  // What pxlib must see: the canonical rows, in key order for keyed tables.
  std::vector<PeerField> wantFields;
  for (size_t f = 0; f < columns.size(); ++f) {
    const char t = columns[f].type;
    int size = columns[f].size;
    if (IsBlobLetter(t)) size += 10;
    if (!size) size = FieldWidth(*PxTypeFromLetter(t), 0);
    wantFields.push_back({cp->FromUtf8(columns[f].name), t, size});
  }
  std::map<std::vector<std::string>, size_t> byKey;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::string> key;
    for (int f = 0; f < tc.keys; ++f) key.push_back(rows[r][size_t(f)].canonical);
    byKey[key] = r;
  }

  PeerTable peer;
  try {
    peer = PxlibRead(db);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(peer.fields, wantFields);
  PeerHeader head;
  ASSERT_NO_THROW(head = PxlibReadHeader(db));
  EXPECT_EQ(head.fileType, tc.keys ? 0 : 2);
  EXPECT_EQ(head.blockSize, tc.blockSize);
  EXPECT_EQ(head.fileVersion, tc.level * 10);
  EXPECT_EQ(head.numRecords, records);
  EXPECT_EQ(head.primaryKeyFields, tc.keys);
  EXPECT_EQ(head.codepage, 1252);
  EXPECT_EQ(head.autoInc, std::strchr(tc.types, '+') ? records : 0);
  EXPECT_EQ(head.tableName, "RUNDE.DB");
  ASSERT_EQ(peer.records.size(), rows.size());
  std::vector<size_t> order;  // row index of each record in table order
  for (size_t r = 0; r < peer.records.size(); ++r) {
    size_t want = r;
    if (tc.keys > 0) {
      const std::vector<std::string> key(peer.records[r].begin(), peer.records[r].begin() + tc.keys);
      const auto it = byKey.find(key);
      ASSERT_NE(it, byKey.end()) << "pxlib reads record " << r << " with a key never written";
      want = it->second;
    }
    order.push_back(want);
  }
  std::vector<size_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a record read twice";
  PeerTable written{wantFields, {}};
  for (size_t w : order) {
    written.records.emplace_back();
    for (const Cell& c : rows[w]) written.records.back().push_back(c.canonical);
  }
  ExpectSameTable(written, peer, "pxlib reading our table", "written");

  // Our engine reads the same, the records in ascending key order, and the
  // BLOBs and BCD values as written.
  const EngineReading ours = EngineRead(db);
  ExpectSameTable(ours.canonical, peer, "engine read-back");
  ExpectSameHeader(ours.header, head, "engine read-back");
  Table t(db.string(), OpenMode::Shared);
  const bool failedBefore = HasFailure();
  for (uint32_t pos = 0; pos < t.RecordCount() && pos < order.size(); ++pos) {
    if (!failedBefore && HasFailure()) break;  // the first record that differs is enough
    const uint8_t* p = t.Record(t.Locate(pos));
    const std::vector<uint8_t> rec(p, p + t.Header().recordSize);
    if (pos > 0 && t.KeyWidth() > 0) {
      const uint8_t* q = t.Record(t.Locate(pos - 1));
      EXPECT_LT(std::memcmp(q, rec.data(), size_t(t.KeyWidth())), 0) << "key order at record " << pos;
    }
    const auto& row = rows[order[pos]];
    for (size_t f = 0; f < columns.size(); ++f) {
      const FieldDesc& fd = t.Fields()[f];
      const std::string where = "record " + std::to_string(pos) + " field " + columns[f].name;
      if (IsBlobType(fd.type)) {
        const BlobRef ref = DecodeBlobRef(fd, rec.data());
        try {
          const std::string stored = t.ReadBlob(int(f), rec.data());
          EXPECT_EQ(stored, row[f].stored) << where;
          if (!stored.empty()) CheckBlob(fd, ref, stored, where);
        } catch (const std::exception& e) {
          ADD_FAILURE() << where << ": " << e.what();
        }
      } else if (fd.type == PxType::Bcd) {
        const Value v = DecodeField(fd, rec.data());
        EXPECT_EQ(v.IsNull() ? "" : v.s, row[f].stored) << where;
      }
    }
  }

  // The primary index: its lowest level lists the data blocks in chain
  // order with their record counts and first keys.
  if (tc.keys > 0) {
    const std::vector<ChainBlock> chain = WalkChain(db, t.Header(), t.KeyWidth());
    ASSERT_EQ(int(chain.size()), t.BlockCount());
    EXPECT_GT(chain.size(), 2u) << "the records should fill several blocks";
    std::vector<IndexEntry> leaves;
    try {
      leaves = ReadIndexLeaves(CompanionPath(db.string(), "PX"));
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    ASSERT_EQ(leaves.size(), chain.size()) << "index entries for the data blocks";
    for (size_t b = 0; b < chain.size(); ++b) {
      EXPECT_EQ(leaves[b].child, chain[b].number) << "index entry " << b;
      EXPECT_EQ(leaves[b].count, chain[b].count) << "index entry " << b;
      EXPECT_EQ(leaves[b].count, t.BlockRecords(int(b))) << "index entry " << b;
      EXPECT_EQ(HexBytes(leaves[b].key), HexBytes(chain[b].firstKey)) << "index entry " << b;
    }
    CheckPrimaryIndexFile(CompanionPath(db.string(), "PX"), ReadFile(db), chain, tc.keys, t.KeyWidth());
  }
  t.Close();
}

// Level 4 holds A D S $ N and the BLOB types; 5 and 7 every type. Block sizes
// above 4 KiB need level 5.
const RoundTripCase kRoundTrips[] = {
    {4, 1024, "ADS$NMBFOG", 0, "L4_1k_unkeyed"},
    {4, 2048, "ADS$NMBFOG", 1, "L4_2k_alpha_key"},
    {4, 4096, "SAD$NMBFOG", 2, "L4_4k_short_alpha_key"},
    {5, 1024, "IADS$NLMBFOGT@+#Y", 1, "L5_1k_long_key"},
    {5, 2048, "+ADSI$NLMBFOGT@#Y", 0, "L5_2k_unkeyed"},
    {5, 16384, "DAS$INLMBFOGT@+#Y", 2, "L5_16k_date_alpha_key"},
    {7, 1024, "AD$SINLMBFOGT@+#Y", 0, "L7_1k_unkeyed"},
    {7, 2048, "+ADSI$NLMBFOGT@#Y", 1, "L7_2k_autoinc_key"},
    {7, 4096, "IA$DSNLMBFOGT@+#Y", 2, "L7_4k_long_alpha_key"},
    {7, 16384, "NADSI$LMBFOGT@+#Y", 1, "L7_16k_number_key"},
    {7, 2048, "@ADSI$NLMBFOGT+#Y", 1, "L7_2k_timestamp_key"},
    {5, 8192, "ADSI$NLMBFOGT@+#Y", 1, "L5_8k_alpha_key"},
    {7, 32768, "I$ADSNLMBFOGT@+#Y", 1, "L7_32k_long_key"},
    {7, 32768, "ADSI$NLMBFOGT@+#Y", 0, "L7_32k_unkeyed"},
    {4, 2048, "DA$SNMBFOG", 2, "L4_2k_date_alpha_key_dataset", true},
    {7, 4096, "AIDS$NLMBFOGT@+#Y", 2, "L7_4k_alpha_long_key_dataset", true},
    {5, 1024, "+ADSI$NLMBFOGT@#Y", 0, "L5_1k_unkeyed_dataset", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EngineWritesPxlibReads, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.why); });

}  // namespace
}  // namespace kwt::test
