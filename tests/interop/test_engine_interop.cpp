// Our engine against pxlib, a Paradox library nobody here wrote: every real
// table is read by both and compared value by value (tables our engine
// writes or edits and tables pxlib writes are read back in
// test_engine_writes_interop.cpp, test_engine_edits_interop.cpp and
// test_pxlib_writes_interop.cpp). Values are compared in the canonical
// forms of pxlib_peer.h.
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

}  // namespace
}  // namespace kwt::test
