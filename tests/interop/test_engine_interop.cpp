// Our engine against pxlib, a Paradox library nobody here wrote: every real
// table is read by both and compared value by value; tables our engine
// creates are read back by pxlib, and tables pxlib writes are read by our
// engine. Values are compared in the canonical forms of pxlib_peer.h.
//
// pxlib cannot read BLOBs or BCD values (pxlib_peer.h), so those are checked
// with our engine alone: BLOB contents of the real tables must read and
// agree with their leaders, and BLOBs and BCD values we write must read back
// unchanged.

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

#include "engine/text/codepage.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table.h"
#include "engine/paradox/table_create.h"
#include "engine/dataset/ttable.h"
#include "tests/interop/engine_canonical.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// --- canonical forms from our engine -------------------------------------------

bool IsBlobLetter(char t) { return std::strchr("MBFOG", t) != nullptr; }

struct EngineReading {
  TableHeader header;
  PeerTable canonical;
  std::vector<std::vector<Value>> values;  // DecodeField results (BLOBs: Null)
};

// Reads the whole table in table order with kwt::Table (shared, no writes).
EngineReading EngineRead(const fs::path& db) {
  Table t(db.string(), OpenMode::Shared);
  EngineReading out;
  out.header = t.Header();
  out.canonical.fields = FieldList(t);
  const auto& fields = t.Fields();
  for (int b = 0; b < t.BlockCount(); ++b) {
    for (int r = 0; r < t.BlockRecords(b); ++r) {
      const uint8_t* rec = t.Record({b, r});
      std::vector<std::string> row;
      std::vector<Value> vals;
      for (const FieldDesc& f : fields) {
        const Value v = IsBlobType(f.type) ? Value::Null() : DecodeField(f, rec);
        row.push_back(Canonical(f.type, v, rec[f.offset]));
        vals.push_back(v);
      }
      out.canonical.records.push_back(std::move(row));
      out.values.push_back(std::move(vals));
    }
  }
  EXPECT_EQ(out.canonical.records.size(), t.RecordCount()) << db;
  t.Close();
  return out;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Our decoding of a header against pxlib's.
void ExpectSameHeader(const TableHeader& h, const PeerHeader& p, const std::string& what) {
  const int pxLevel = p.fileVersion == 35 ? 3 : p.fileVersion / 10;
  EXPECT_EQ(int(h.fileType), p.fileType) << what << ": file type";
  EXPECT_EQ(int(h.recordSize), p.recordSize) << what << ": record size";
  EXPECT_EQ(int(h.headerSize), p.headerSize) << what << ": header size";
  EXPECT_EQ(h.BlockSize(), p.blockSize) << what << ": block size";
  EXPECT_EQ(h.Level(), pxLevel) << what << ": level";
  EXPECT_EQ(long(h.numRecords), p.numRecords) << what << ": record count in the header";
  EXPECT_EQ(int(h.numFields), p.numFields) << what << ": field count";
  EXPECT_EQ(int(h.primaryKeyFields), p.primaryKeyFields) << what << ": key fields";
  EXPECT_EQ(h.fileBlocks, p.fileBlocks) << what << ": file blocks";
  EXPECT_EQ(h.firstBlock, p.firstBlock) << what << ": first block";
  EXPECT_EQ(h.lastBlock, p.lastBlock) << what << ": last block";
  EXPECT_EQ(int(h.codePage), p.codepage) << what << ": code page";
  EXPECT_EQ(int(h.sortOrder), p.sortOrder) << what << ": sort order";
  EXPECT_EQ(long(h.autoInc), p.autoInc) << what << ": auto-increment counter";
  EXPECT_EQ(int(h.writeProtected), p.writeProtected) << what << ": write protection";
  EXPECT_EQ(Printable(h.tableName), Printable(p.tableName)) << what << ": table name";
}

// Compares two readings of `what` (`a` and `b` name their sources); reports
// the first differing cells with record number (0-based, table order) and
// field name.
void ExpectSameTable(const PeerTable& ours, const PeerTable& peer, const std::string& what,
                     const char* a = "our engine", const char* b = "pxlib") {
  EXPECT_EQ(ours.fields, peer.fields) << what << ": field lists differ";
  ASSERT_EQ(ours.records.size(), peer.records.size()) << what << ": record count";
  int reported = 0;
  for (size_t r = 0; r < ours.records.size() && reported < 8; ++r) {
    const auto& x = ours.records[r];
    const auto& y = peer.records[r];
    if (x == y) continue;
    ASSERT_EQ(x.size(), y.size()) << what << ": record " << r << ": field count";
    for (size_t i = 0; i < x.size() && reported < 8; ++i) {
      if (x[i] == y[i]) continue;
      ++reported;
      const std::string name = i < peer.fields.size() ? peer.fields[i].name : "?";
      ADD_FAILURE() << what << ": record " << r << ", field '" << Printable(name) << "' ("
                    << (i < peer.fields.size() ? peer.fields[i].type : '?') << "): " << a << " '"
                    << Printable(x[i]) << "', " << b << " '" << Printable(y[i]) << "'";
    }
  }
}

bool IsEncryptedFixture(const fs::path& rel) {
  return rel.parent_path() == fs::path("paradoxdriver/encrypt");
}

// Size and modification time of every file under the fixtures root.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> FixtureStamps() {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> m;
  for (const auto& e : fs::recursive_directory_iterator(FixturesRoot()))
    if (e.is_regular_file()) m[e.path().string()] = {e.file_size(), e.last_write_time()};
  return m;
}

// The data blocks of a .DB in chain order, read from the file's bytes.
struct ChainBlock {
  int number;
  int count;
  std::string firstKey;
};
std::vector<ChainBlock> WalkChain(const fs::path& db, const TableHeader& h, int keyWidth);

// --- real tables: values against pxlib -------------------------------------------

// Every table that is not password-protected reads completely with our
// engine and gives pxlib's values; the dataset layer walks the same records.
// Reading never changes a fixture.
TEST(EngineInterop, ReadsEveryRealTableLikePxlib) {
  const auto tables = AllFixtureTables();
  ASSERT_FALSE(tables.empty()) << "no fixtures under " << FixturesRoot();
  const auto before = FixtureStamps();
  int compared = 0;
  size_t values = 0;
  for (const auto& rel : tables) {
    if (IsEncryptedFixture(rel)) continue;
    SCOPED_TRACE(rel.string());
    const fs::path path = FixturesRoot() / rel;
    EngineReading ours;
    try {
      ours = EngineRead(path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << rel << ": our engine cannot read it: " << e.what();
      continue;
    }
    PeerTable peer;
    try {
      peer = PxlibRead(path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << rel << ": " << e.what();
      continue;
    }
    ExpectSameTable(ours.canonical, peer, rel.string());
    try {
      ExpectSameHeader(ours.header, PxlibReadHeader(path), rel.string());
    } catch (const std::exception& e) {
      ADD_FAILURE() << rel << ": " << e.what();
    }
    ++compared;
    for (const auto& r : peer.records) values += r.size();

    // The dataset layer: same records in the same order, Alpha as UTF-8.
    try {
      TTable tt;
      tt.SetTableName(path.string());
      tt.Open();
      const Codepage& cp = tt.Handle()->Cp();
      ASSERT_EQ(size_t(tt.RecordCount()), ours.values.size());
      size_t n = 0;
      for (tt.First(); !tt.Eof(); tt.Next(), ++n) {
        ASSERT_LT(n, ours.values.size()) << "TTable runs past the last record";
        ASSERT_EQ(tt.RecNo(), int(n + 1));
        for (int i = 0; i < tt.FieldCount(); ++i) {
          if (tt.Fields(i).IsBlob()) continue;
          Value want = ours.values[n][size_t(i)];
          if (want.kind == Value::Kind::Text) want.s = cp.ToUtf8(want.s);
          const Value got = tt.Fields(i).GetValue();
          if (!(got == want)) {
            ADD_FAILURE() << rel << ": TTable record " << n + 1 << ", field '"
                          << tt.Fields(i).FieldName() << "' differs from the table layer";
            break;
          }
        }
      }
      EXPECT_EQ(n, ours.values.size()) << "TTable: records visited";
      tt.Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << rel << ": TTable: " << e.what();
    }
  }
  EXPECT_GE(compared, 190) << "tables compared";
  EXPECT_GT(values, 100000u) << "values compared";
  EXPECT_EQ(FixtureStamps(), before) << "reading changed a fixture file";
}

// Password-protected tables are recognised and refused with the engine's
// German message, by the table layer and the dataset layer alike.
TEST(EngineInterop, RefusesPasswordProtectedTables) {
  int seen = 0;
  for (const auto& rel : AllFixtureTables()) {
    if (!IsEncryptedFixture(rel)) continue;
    ++seen;
    SCOPED_TRACE(rel.string());
    const fs::path path = FixturesRoot() / rel;
    try {
      Table t(path.string(), OpenMode::Shared);
      ADD_FAILURE() << "opened a password-protected table";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kEncrypted) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(EngineMessage(dbierr::kEncrypted), 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("passwortgeschützt"), std::string::npos) << e.what();
    }
    TTable tt;
    tt.SetTableName(path.string());
    try {
      tt.Open();
      ADD_FAILURE() << "TTable opened a password-protected table";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kEncrypted) << e.what();
    }
    EXPECT_FALSE(tt.Active());
    // Reading the definitions opens the table as well.
    TTable defs;
    defs.SetTableName(path.string());
    EXPECT_THROW(defs.FieldDefs().Update(), EDBEngineError);
  }
  EXPECT_EQ(seen, 3);
}

// Our index reader on the primary indexes other software wrote: the lowest
// level lists the table's non-empty data blocks in chain order, with their
// record counts and first keys.
TEST(EngineInterop, ReadsRealPrimaryIndexes) {
  int checked = 0, multiLevel = 0;
  for (const auto& rel : AllFixtureTables()) {
    if (IsEncryptedFixture(rel)) continue;
    SCOPED_TRACE(rel.string());
    const std::string path = (FixturesRoot() / rel).string();
    const std::string px = FindFamily(path).px;
    if (px.empty()) continue;
    try {
      Table t(path, OpenMode::Shared);
      std::vector<ChainBlock> chain = WalkChain(path, t.Header(), t.KeyWidth());
      std::erase_if(chain, [](const ChainBlock& c) { return c.count == 0; });
      const std::vector<IndexEntry> leaves = ReadIndexLeaves(px);
      ASSERT_EQ(leaves.size(), chain.size()) << px;
      for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(leaves[i].child, chain[i].number) << px << " entry " << i;
        EXPECT_EQ(leaves[i].count, chain[i].count) << px << " entry " << i;
        EXPECT_EQ(HexBytes(leaves[i].key), HexBytes(chain[i].firstKey)) << px << " entry " << i;
      }
      ++checked;
      if (static_cast<unsigned char>(ReadFile(px).at(0x20)) > 1) ++multiLevel;
      t.Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(checked, 120);
  EXPECT_GE(multiLevel, 1) << "a real index with more than one level";
}

// --- real tables: BLOBs (our engine only) ----------------------------------------

// Checks a BLOB's stored bytes against its record reference: the length, the
// type prefix of graphics and OLE objects, the formatted-memo header, and
// that the leader is a copy of the start of the content.
void CheckBlob(const FieldDesc& f, const BlobRef& ref, const std::string& stored,
               const std::string& where) {
  ASSERT_EQ(stored.size(), ref.length) << where << ": length";
  std::string content = stored;
  auto u32 = [&](size_t at) { return getLE32(reinterpret_cast<const uint8_t*>(stored.data()) + at); };
  switch (f.type) {
    case PxType::Graphic:
    case PxType::Ole: {
      ASSERT_GE(stored.size(), 8u) << where << ": shorter than the picture prefix";
      const char kind = f.type == PxType::Graphic ? 1 : 2;
      EXPECT_EQ(stored.substr(0, 4), std::string("\x01\x00\x00", 3) + kind) << where << ": prefix";
      EXPECT_EQ(u32(4), stored.size() - 8) << where << ": prefix length";
      content = GraphicContent(stored);
      EXPECT_EQ(content.size(), stored.size() - 8) << where << ": GraphicContent keeps the prefix";
      if (f.type == PxType::Graphic) {
        EXPECT_EQ(content.substr(0, 2), "BM") << where;
      }
      break;
    }
    case PxType::FmtMemo:
      ASSERT_GE(stored.size(), 44u) << where << ": shorter than the formatted-memo header";
      EXPECT_EQ(u32(0), 7u) << where << ": formatted-memo header";
      content = stored.substr(44);
      break;
    default: break;
  }
  const size_t leader = ref.leader.size();
  const size_t n = std::min(leader, content.size());
  EXPECT_EQ(Printable(ref.leader.substr(0, n)), Printable(content.substr(0, n)))
      << where << ": leader is not the start of the content";
}

// Every BLOB of every real table reads, and its leader agrees with its
// content. Where the .MB is missing (pdxreader/MEMBRE.DB), values in the
// leader still read and values in the .MB raise kCorruptBlob.
TEST(EngineInterop, ReadsEveryBlobOfEveryRealTable) {
  int tablesWithBlobs = 0, missingMb = 0;
  size_t blobs = 0, fromMb = 0, refused = 0;
  std::map<char, size_t> byType;
  for (const auto& rel : AllFixtureTables()) {
    if (IsEncryptedFixture(rel)) continue;
    SCOPED_TRACE(rel.string());
    const std::string path = (FixturesRoot() / rel).string();
    try {
      Table t(path, OpenMode::Shared);
      const auto& fields = t.Fields();
      if (std::none_of(fields.begin(), fields.end(), [](const FieldDesc& f) { return IsBlobType(f.type); }))
        continue;
      ++tablesWithBlobs;
      const bool hasMb = !FindFamily(path).mb.empty();
      if (!hasMb) ++missingMb;
      int failures = 0;
      for (uint32_t pos = 0; pos < t.RecordCount() && failures < 5; ++pos) {
        const uint8_t* p = t.Record(t.Locate(pos));
        const std::vector<uint8_t> rec(p, p + t.Header().recordSize);
        for (size_t i = 0; i < fields.size(); ++i) {
          const FieldDesc& f = fields[i];
          if (!IsBlobType(f.type)) continue;
          const BlobRef ref = DecodeBlobRef(f, rec.data());
          if (ref.length == 0) continue;
          const std::string where = rel.string() + " record " + std::to_string(pos) + " field '" +
                                    Printable(f.name) + "' (" + TypeLetter(f.type) + ")";
          const bool inLeader = ref.offsetAndIndex == 0 && ref.length <= ref.leader.size();
          if (!inLeader) ++fromMb;
          try {
            const std::string stored = t.ReadBlob(int(i), rec.data());
            EXPECT_TRUE(hasMb || inLeader) << where << ": read a value from a missing .MB";
            CheckBlob(f, ref, stored, where);
            ++blobs;
            ++byType[TypeLetter(f.type)];
          } catch (const EDBEngineError& e) {
            if (!hasMb && !inLeader && e.Code() == dbierr::kCorruptBlob) {
              ++refused;
              continue;
            }
            ++failures;
            ADD_FAILURE() << where << ": " << e.what();
          }
        }
      }
      t.Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_GE(tablesWithBlobs, 60);
  EXPECT_EQ(missingMb, 1) << "only pdxreader/MEMBRE.DB lacks its .MB";
  EXPECT_GT(refused, 0u) << "values of MEMBRE.DB that live in the missing .MB";
  EXPECT_GT(fromMb, 100u);
  for (char t : std::string("MBFOG")) EXPECT_GT(byType[t], 0u) << "BLOBs of type " << t << " read";
  RecordProperty("blobs", int(blobs));
}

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

std::vector<ChainBlock> WalkChain(const fs::path& db, const TableHeader& h, int keyWidth) {
  const std::string bytes = ReadFile(db);
  std::vector<ChainBlock> out;
  std::set<int> seen;
  for (int no = h.firstBlock; no != 0;) {
    if (!seen.insert(no).second || no > h.fileBlocks) {
      ADD_FAILURE() << db << ": broken block chain at block " << no;
      break;
    }
    const size_t at = size_t(h.BlockOffset(uint16_t(no)));
    if (at + 6 > bytes.size()) {
      ADD_FAILURE() << db << ": block " << no << " past the end of the file";
      break;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    const BlockHeader bh = BlockHeader::Decode(p);
    const int count = bh.RecordCount(h.recordSize);
    out.push_back({no, count, bytes.substr(at + 6, size_t(keyWidth))});
    no = bh.next;
  }
  return out;
}

// Checks a primary index our engine wrote against the format notes (§11),
// from the file's bytes: header counters, one chain over all index blocks,
// a tree whose higher entries carry the first key and the record count of
// the block below, and a lowest level that lists `chain` (the data blocks in
// chain order with their counts and first keys).
void CheckPrimaryIndexFile(const fs::path& px, const std::string& dbBytes,
                           const std::vector<ChainBlock>& chain, int keyFields, int keyWidth) {
  const std::string b = ReadFile(px);
  ASSERT_GE(b.size(), 0x58u) << px;
  auto u8 = [&](size_t at) { return unsigned(static_cast<unsigned char>(b.at(at))); };
  auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  auto word = [&](size_t at) { return int(int16_t(uint16_t((u8(at) << 8 | u8(at + 1)) ^ 0x8000))); };
  const int entry = keyWidth + 6;
  EXPECT_EQ(u8(0x04), 1u) << "file type of a primary index";
  ASSERT_EQ(int(u16(0x00)), entry) << "entry size";
  EXPECT_EQ(int(int16_t(u16(0x21))), keyFields) << "key fields";
  EXPECT_EQ(u8(0x2C), static_cast<unsigned char>(dbBytes.at(0x2D))) << "PX[0x2C] = DB[0x2D]";
  const size_t headerSize = u16(0x02);
  const size_t blockSize = size_t(u8(0x05)) * 1024;
  const unsigned fileBlocks = u16(0x0C);
  EXPECT_EQ(u16(0x0A), fileBlocks) << "used blocks";
  EXPECT_EQ(b.size(), headerSize + fileBlocks * blockSize) << "file size";
  const int capacity = int(blockSize - 6) / entry;

  struct Block {
    unsigned next = 0, prev = 0;
    std::vector<IndexEntry> entries;
  };
  std::map<unsigned, Block> blocks;
  unsigned prev = 0, last = 0;
  size_t total = 0;
  for (unsigned no = u16(0x0E); no != 0;) {
    ASSERT_TRUE(no <= fileBlocks && !blocks.count(no)) << "index chain broken at block " << no;
    const size_t at = headerSize + (no - 1) * blockSize;
    ASSERT_LE(at + blockSize, b.size());
    Block& blk = blocks[no];
    blk.next = u16(at);
    blk.prev = u16(at + 2);
    EXPECT_EQ(blk.prev, prev) << "back pointer of index block " << no;
    const int add = int16_t(u16(at + 4));
    const int count = add < 0 ? 0 : add / entry + 1;
    EXPECT_EQ((add + entry) % entry, 0) << "index block " << no;
    EXPECT_LE(count, capacity > 2 ? capacity - 1 : capacity) << "index block " << no << " overfull";
    for (int i = 0; i < count; ++i) {
      const size_t e = at + 6 + size_t(i) * size_t(entry);
      blk.entries.push_back({b.substr(e, size_t(keyWidth)), word(e + size_t(keyWidth)),
                             word(e + size_t(keyWidth) + 2)});
      EXPECT_EQ(word(e + size_t(keyWidth) + 4), 0) << "third word of an entry";
    }
    total += size_t(count);
    prev = last = no;
    no = blk.next;
  }
  EXPECT_EQ(blocks.size(), fileBlocks) << "every index block is in the chain";
  EXPECT_EQ(u16(0x10), last) << "last block";
  EXPECT_EQ(size_t(u16(0x06) | u16(0x08) << 16), total) << "entries of all levels";

  // Descend from the root.
  const int levels = int(u8(0x20));
  ASSERT_GE(levels, 1);
  std::vector<unsigned> level{u16(0x1E)};
  std::set<unsigned> reached;
  for (int l = levels; l >= 1; --l) {
    std::vector<unsigned> below;
    std::vector<IndexEntry> leaves;
    for (unsigned no : level) {
      ASSERT_TRUE(blocks.count(no)) << "level " << l << " refers to index block " << no;
      EXPECT_TRUE(reached.insert(no).second) << "index block " << no << " reached twice";
      for (const IndexEntry& e : blocks[no].entries) {
        if (l == 1) {
          leaves.push_back(e);
          continue;
        }
        const auto child = blocks.find(unsigned(e.child));
        ASSERT_NE(child, blocks.end()) << "entry refers to index block " << e.child;
        ASSERT_FALSE(child->second.entries.empty());
        EXPECT_EQ(HexBytes(e.key), HexBytes(child->second.entries.front().key))
            << "key of the entry for index block " << e.child;
        int sum = 0;
        for (const IndexEntry& c : child->second.entries) sum += c.count;
        EXPECT_EQ(e.count, sum) << "record count of the entry for index block " << e.child;
        below.push_back(unsigned(e.child));
      }
    }
    if (l == 1) {
      ASSERT_EQ(leaves.size(), chain.size()) << "lowest level: one entry per data block";
      for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(leaves[i].child, chain[i].number) << "lowest-level entry " << i;
        EXPECT_EQ(leaves[i].count, chain[i].count) << "lowest-level entry " << i;
        EXPECT_EQ(HexBytes(leaves[i].key), HexBytes(chain[i].firstKey)) << "lowest-level entry " << i;
      }
    }
    level = std::move(below);
  }
  EXPECT_EQ(reached.size(), blocks.size()) << "index blocks outside the tree";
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

// --- tables pxlib writes, read by our engine ---------------------------------------

std::vector<PeerField> PxlibFields() {
  return {{"Name", 'A', 20},  {"Tag", 'D', 0},   {"Kurz", 'S', 0},  {"Lang", 'I', 0},
          {"Betrag", '$', 0}, {"Zahl", 'N', 0},  {"Ja", 'L', 0},    {"Zeit", 'T', 0},
          {"Stempel", '@', 0}, {"Z\xe4hler", '+', 0}, {"Roh", 'Y', 5}};
}

std::vector<std::string> PxlibRow(int i) {
  if (i % 11 == 5) return std::vector<std::string>(11, kPeerNull);
  const std::string alpha = i % 4 == 0 ? "Stra\xdf" "e " + std::to_string(i)
                                       : "Gr\xfc\xdf" "e " + std::to_string(-i);
  char hex[11];
  std::snprintf(hex, sizeof hex, "%02x%08x", unsigned(i % 3), unsigned(i + 1) * 2654435761u);
  return {alpha,
          std::to_string(i % 13 == 0 ? -i : 730000 + i * 3),
          std::to_string(i * 53 - 20000),
          std::to_string(int64_t(i) * 7'999'991 - 2'000'000'000),
          FormatDouble((i * 101 - 3000) / 100.0),
          FormatDouble(i % 2 ? -i / 3.0 : i * 1e10),
          i % 3 ? "true" : "false",
          std::to_string(int64_t(i) * 1'000'003 % 86'400'000),
          FormatDouble((730000.0 + i) * 86'400'000.0 + i * 17),
          std::to_string(i + 1),
          hex};
}

TEST(EngineInterop, ReadsTablesPxlibWrites) {
  TempDir dir;
  const fs::path db = dir / "PXLIB.DB";
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 500; ++i) rows.push_back(PxlibRow(i));
  PxlibWrite(db, PxlibFields(), rows);

  EngineReading ours;
  try {
    ours = EngineRead(db);
  } catch (const std::exception& e) {
    FAIL() << "our engine cannot read pxlib's table: " << e.what();
  }
  PeerTable want;
  want.fields = PxlibRead(db).fields;
  want.records = rows;
  ExpectSameTable(ours.canonical, want, "pxlib-written table", "our engine", "written by pxlib");
  ExpectSameHeader(ours.header, PxlibReadHeader(db), "pxlib-written table");
  Table t(db.string(), OpenMode::Shared);
  EXPECT_GT(t.BlockCount(), 2) << "pxlib's table should span several blocks";
  EXPECT_EQ(t.KeyFieldCount(), 0);
  t.Close();

  // The dataset layer converts from the code page pxlib declares (1252).
  TTable tt;
  tt.SetTableName(db.string());
  ASSERT_NO_THROW(tt.Open());
  EXPECT_EQ(tt.FieldByName("Name").AsString(), "Straße 0");
  EXPECT_EQ(tt.Fields(9).FieldName(), "Zähler");
  tt.Next();
  EXPECT_EQ(tt.FieldByName("name").AsString(), "Grüße -1");
  tt.Close();
}

// A table pxlib wrote takes records from our engine, and pxlib reads the old
// and the new ones.
TEST(EngineInterop, AppendsToTablesPxlibWrites) {
  TempDir dir;
  const fs::path db = dir / "MISCH.DB";
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 120; ++i) rows.push_back(PxlibRow(i));
  PxlibWrite(db, PxlibFields(), rows);

  {
    Table t(db.string(), OpenMode::Shared);
    std::vector<uint8_t> rec(t.Header().recordSize);
    for (int i = 120; i < 260; ++i) {
      std::fill(rec.begin(), rec.end(), 0);
      auto row = PxlibRow(i);
      row[9] = std::to_string(i + 1);
      const auto& fields = t.Fields();
      for (size_t f = 0; f < fields.size(); ++f) {
        const std::string& s = row[f];
        if (s == kPeerNull) continue;
        Value v;
        switch (fields[f].type) {
          case PxType::Alpha: v = Value::Text(s); break;
          case PxType::Date: v = Value::Date(std::stoll(s)); break;
          case PxType::Time: v = Value::Time(std::stoll(s)); break;
          case PxType::Short:
          case PxType::Long:
          case PxType::AutoInc: v = Value::Int(std::stoll(s)); break;
          case PxType::Number:
          case PxType::Currency: v = Value::Float(std::stod(s)); break;
          case PxType::Timestamp: v = Value::Timestamp(std::stod(s)); break;
          case PxType::Logical: v = Value::Bool(s == "true"); break;
          case PxType::Bytes: {
            std::string b;
            for (size_t k = 0; k + 1 < s.size(); k += 2) b += char(std::stoi(s.substr(k, 2), nullptr, 16));
            v = Value::RawBytes(b);
            break;
          }
          default: FAIL() << "unexpected field type";
        }
        EncodeField(fields[f], v, rec.data());
      }
      try {
        t.Insert(rec.data());
      } catch (const std::exception& e) {
        FAIL() << "record " << i << ": " << e.what();
      }
      rows.push_back(row);
    }
    t.Close();
  }
  PeerTable peer;
  try {
    peer = PxlibRead(db);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  PeerTable want{peer.fields, rows};
  ExpectSameTable(want, peer, "pxlib reading after our appends", "written");
}

}  // namespace
}  // namespace kwt::test
