// The damage suite of the repair: real tables and tables made here, each
// damaged in one of many ways. The test knows which records are intact on
// disk after the damage (from the bytes of the healthy table and what the
// damage destroyed, not from the engine); after the repair every one of
// them is in the table (or the key-violation table), nothing is there that
// was not a live record of the table, and the engine and pxlib read the
// result. The recovery per kind is printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/base64.h"
#include "cli/cli_commands.h"
#include "engine/bytes.h"
#include "engine/field_codec.h"
#include "engine/table_header.h"
#include "engine/ttable.h"
#include "tests/engine/table_check.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/repair_run.h"

namespace kwt::test {
namespace {

using Records = std::multiset<std::string>;

// What a damage did: the records it destroyed on disk (raw bytes).
struct Damaged {
  Records destroyed;
  bool applies = true;  // false: the table does not have what the damage needs
};

size_t BlockOffset(const Layout& l, int no) { return size_t(l.headerSize) + size_t(no - 1) * size_t(l.blockSize); }

void PutLe16(std::string& b, size_t off, int v) {
  b[off] = char(v & 0xFF);
  b[off + 1] = char((v >> 8) & 0xFF);
}

// The records of chain block `no` of the healthy layout.
Records RecordsOfBlock(const Layout& l, int no) {
  Records r;
  size_t at = 0;
  for (size_t i = 0; i < l.chain.size(); ++i) {
    if (l.chain[i] == no)
      for (int k = 0; k < l.counts[i]; ++k) r.insert(l.records[at + size_t(k)]);
    at += size_t(l.counts[i]);
  }
  return r;
}

// The header of the .DB as decoded (for the field layout of BLOB damage).
TableHeader HeaderOf(const fs::path& db) {
  const std::string b = ReadFile(db);
  return DecodeHeader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), std::min<size_t>(b.size(), 0x10000)),
                      b.size(), db.string());
}

fs::path MbOf(const fs::path& db) {
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    std::string n = e.path().filename().string();
    std::string stem = db.stem().string();
    for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (n == stem + ".MB") return e.path();
  }
  return {};
}

// The BLOB references of each live record: (record, offsetAndIndex, length)
// for the contents that lie in the .MB.
struct ExternalBlob {
  std::string record;
  uint32_t offsetAndIndex;
  uint32_t length;
};
std::vector<ExternalBlob> ExternalBlobs(const fs::path& db, const Layout& l) {
  std::vector<ExternalBlob> v;
  const TableHeader h = HeaderOf(db);
  for (const std::string& rec : l.records)
    for (const FieldDesc& f : h.fields) {
      if (!IsBlobType(f.type)) continue;
      const auto* p = reinterpret_cast<const uint8_t*>(rec.data()) + f.offset + f.width - kBlobTrailer;
      const uint32_t off = getLE32(p), len = getLE32(p + 4);
      if (len == 0 || (off == 0 && len <= uint32_t(f.width - kBlobTrailer))) continue;
      v.push_back({rec, off, len});
    }
  return v;
}

struct Kind {
  const char* name;
  std::function<Damaged(const fs::path& db, const Layout& l)> damage;
};

// The middle of the chain, where a damage leaves blocks on both sides.
size_t Middle(const Layout& l) { return l.chain.size() / 2; }

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"Block mit Nullen",
       [](const fs::path& db, const Layout& l) {
         Damaged d;
         if (l.chain.size() < 4) return Damaged{{}, false};
         std::string b = ReadFile(db);
         const int no = l.chain[Middle(l)];
         std::fill_n(b.begin() + long(BlockOffset(l, no)), l.blockSize, '\0');
         WriteFile(db, b);
         d.destroyed = RecordsOfBlock(l, no);
         return d;
       }},
      {"Block mit Datenmüll",
       [](const fs::path& db, const Layout& l) {
         Damaged d;
         if (l.chain.size() < 4) return Damaged{{}, false};
         std::string b = ReadFile(db);
         const int no = l.chain[Middle(l)];
         std::mt19937 rng{uint32_t(no)};
         for (int i = 0; i < l.blockSize; ++i) b[BlockOffset(l, no) + size_t(i)] = char(rng());
         // A header that no data block has (an odd record count).
         PutLe16(b, BlockOffset(l, no) + 4, l.recordSize / 2 + 1);
         WriteFile(db, b);
         d.destroyed = RecordsOfBlock(l, no);
         return d;
       }},
      {"Schleife in der Kette",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return Damaged{{}, false};
         std::string b = ReadFile(db);
         const size_t k = Middle(l);
         PutLe16(b, BlockOffset(l, l.chain[k]), l.chain[k - 2]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Kette abgerissen",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return Damaged{{}, false};
         std::string b = ReadFile(db);
         PutLe16(b, BlockOffset(l, l.chain[Middle(l)]), 0);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Kette überspringt Blöcke",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 6) return Damaged{{}, false};
         std::string b = ReadFile(db);
         const size_t k = Middle(l) - 2;
         PutLe16(b, BlockOffset(l, l.chain[k]), l.chain[k + 3]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Querverweis",
       [](const fs::path& db, const Layout& l) {
         // Two blocks lead to the same one: the chain meets a block a second time.
         if (l.chain.size() < 6) return Damaged{{}, false};
         std::string b = ReadFile(db);
         const size_t k = Middle(l);
         PutLe16(b, BlockOffset(l, l.chain[k + 1]), l.chain[k - 1]);
         PutLe16(b, BlockOffset(l, l.chain[k - 2]), l.chain[k]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Datei mitten im Block abgeschnitten",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return Damaged{{}, false};
         Damaged d;
         const int cut = l.fileBlocks * 2 / 3 + 1;
         const size_t size = BlockOffset(l, cut) + size_t(l.blockSize) / 2;
         fs::resize_file(db, size);
         size_t at = 0;
         for (size_t i = 0; i < l.chain.size(); ++i) {
           for (int k = 0; k < l.counts[i]; ++k) {
             const size_t end = BlockOffset(l, l.chain[i]) + 6 + size_t(k + 1) * size_t(l.recordSize);
             if (end > size) d.destroyed.insert(l.records[at + size_t(k)]);
           }
           at += size_t(l.counts[i]);
         }
         return d;
       }},
      {"falsche Datensatzzahl",
       [](const fs::path& db, const Layout&) {
         std::string b = ReadFile(db);
         b[6] = char(uint8_t(b[6]) + 7);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Rauschen in den Zählern",
       [](const fs::path& db, const Layout& l) {
         std::string b = ReadFile(db);
         PutLe16(b, 0x0A, l.usedBlocks + 13);   // used blocks
         PutLe16(b, 0x0C, std::max(l.fileBlocks - 2, 0));  // file blocks too few
         PutLe16(b, 0x10, 0);                   // last block
         PutLe16(b, 0x3A, 999);                 // maximum blocks
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Primärindex veraltet oder fehlt",
       [](const fs::path& db, const Layout& l) {
         if (l.keyFields == 0) return Damaged{{}, false};
         for (const auto& e : fs::directory_iterator(db.parent_path()))
           if (e.path().extension() == ".PX" || e.path().extension() == ".px") fs::remove(e.path());
         return Damaged{};
       }},
      {"Sekundärindex veraltet",
       [](const fs::path& db, const Layout&) {
         bool any = false;
         for (const auto& e : fs::directory_iterator(db.parent_path())) {
           const std::string ext = e.path().extension().string();
           if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x')) {
             std::string x = ReadFile(e.path());
             x[6] = char(uint8_t(x[6]) + 1);  // counts an entry it does not hold
             WriteFile(e.path(), x);
             any = true;
           }
         }
         return Damaged{{}, any};
       }},
      {"Sekundärindex fehlt",
       [](const fs::path& db, const Layout&) {
         bool any = false;
         for (const auto& e : fs::directory_iterator(db.parent_path())) {
           const std::string ext = e.path().extension().string();
           if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x' || ext[1] == 'Y' || ext[1] == 'y')) {
             fs::remove(e.path());
             any = true;
           }
         }
         return Damaged{{}, any};
       }},
      {"BLOB-Datei abgeschnitten",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         const std::vector<ExternalBlob> blobs = ExternalBlobs(db, l);
         if (mb.empty() || blobs.size() < 2) return Damaged{{}, false};
         const uint64_t size = fs::file_size(mb);
         const uint64_t cut = size / 4096 / 2 * 4096 + 1000;  // inside a unit
         fs::resize_file(mb, cut);
         Damaged d;
         for (const ExternalBlob& x : blobs) {
           const uint64_t block = x.offsetAndIndex & 0xFFFFFF00u;
           const uint64_t end = (x.offsetAndIndex & 0xFF) == 0xFF ? block + 9 + x.length : block + 4096;
           if (end > cut) d.destroyed.insert(x.record);
         }
         return d;
       }},
      {"BLOB-Datei fehlt",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         const std::vector<ExternalBlob> blobs = ExternalBlobs(db, l);
         if (mb.empty() || blobs.empty()) return Damaged{{}, false};
         fs::remove(mb);
         Damaged d;
         for (const ExternalBlob& x : blobs) d.destroyed.insert(x.record);
         return d;
       }},
      {"BLOB-Verweis in einen freien Block",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         if (mb.empty()) return Damaged{{}, false};
         for (const ExternalBlob& x : ExternalBlobs(db, l)) {
           if ((x.offsetAndIndex & 0xFF) != 0xFF) continue;
           std::string b = ReadFile(mb);
           b[x.offsetAndIndex & 0xFFFFFF00u] = 4;  // the block is free now
           WriteFile(mb, b);
           Damaged d;
           for (const ExternalBlob& y : ExternalBlobs(db, l))
             if ((y.offsetAndIndex & 0xFFFFFF00u) == (x.offsetAndIndex & 0xFFFFFF00u)) d.destroyed.insert(y.record);
           return d;
         }
         return Damaged{{}, false};
       }},
  };
  return kinds;
}

// Tables made here: keyed with BLOBs and records deleted (free blocks), and
// unkeyed with an auto-increment field.
fs::path MakeKeyed(const fs::path& dir, bool staleFreeBlock) {
  const fs::path p = dir / "Kunden.DB";
  std::string csv = "Nr,Name,Betrag,Datum,Zeit,Notiz,Bild\r\n";
  for (int i = 0; i < 2400; ++i) {
    const std::string memo = i % 5 == 0 ? std::string(size_t(30 + i % 3000), char('a' + i % 26)) : "";
    std::string bytes;
    for (int k = 0; k < 40 + i % 60; ++k) bytes += char(k * 7 + i);
    const std::string bild = i % 9 == 0 ? cli::Base64Encode(bytes) : "";
    csv += std::to_string(i * 3 + 1) + ",Kunde " + std::to_string(i) + "," + std::to_string(i) + ".25,2020-0" +
           std::to_string(i % 9 + 1) + "-1" + std::to_string(i % 9) + ",1" + std::to_string(i % 10) + ":30:00," + memo +
           "," + bild + "\r\n";
  }
  Make(p, "*Nr:I, Name:A30, Betrag:$, Datum:D, Zeit:T, Notiz:M20, Bild:B10", csv);
  // Deleted records: a run of keys empties whole blocks, which go to the
  // free list; they must never come back, not even where a free block
  // still looks like a data block with its old records (as other writers
  // leave them).
  const Layout before = ReadLayout(p);
  {
    TTable t;
    t.SetTableName(p.string());
    t.Open();
    for (t.First(); !t.Eof();) {
      const int64_t nr = t.FieldByName("Nr").AsInteger();
      if (nr > 3000 && nr < 3600)
        t.Delete();
      else
        t.Next();
    }
    t.Close();
  }
  const Layout after = ReadLayout(p);
  EXPECT_GT(after.freeList.size(), 0u);
  if (staleFreeBlock && !after.freeList.empty()) {
    std::string b = ReadFile(p);
    const size_t at = BlockOffset(after, after.freeList.front());
    const Records live = Records(after.records.begin(), after.records.end());
    int put = 0;
    for (const std::string& r : before.records) {
      if (live.count(r) || put == 3) continue;
      std::copy(r.begin(), r.end(), b.begin() + long(at + 6 + size_t(put) * r.size()));
      ++put;
    }
    PutLe16(b, at + 4, (put - 1) * after.recordSize);
    WriteFile(p, b);
  }
  return p;
}

fs::path MakeUnkeyed(const fs::path& dir) {
  const fs::path p = dir / "Liste.DB";
  std::string csv = "Text,Wert,Notiz\r\n";
  for (int i = 0; i < 3000; ++i)
    csv += "Zeile " + std::to_string(i) + "," + std::to_string(i * 7) + "," +
           (i % 4 == 0 ? std::string(size_t(100 + i % 500), 'n') : std::string()) + "\r\n";
  Make(p, "Nr:+, Text:A40, Wert:N, Notiz:M10", csv);
  return p;
}

struct Base {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
};

const std::vector<Base>& Bases() {
  static const std::vector<Base> bases = {
      {"zakazky", [](const fs::path& d) { return CopyTable("paradox-reader-cs/zakazky.db", d); }},
      {"BDESDD", [](const fs::path& d) { return CopyTable("ttg/DIC/BDESDD.DB", d); }},
      {"biolife", [](const fs::path& d) { return CopyTable("rparadox/biolife.db", d); }},
      {"ZIPCODES", [](const fs::path& d) { return CopyTable("paradoxdriver/areas/ZIPCODES.DB", d); }},
      {"CARIKRT", [](const fs::path& d) { return CopyTable("lazarus-paradox/Build/CARIKRT.DB", d); }},
      {"a_League", [](const fs::path& d) { return CopyTable("wdplapp/a_League.DB", d); }},
      {"Kunden (Schlüssel, BLOBs, gelöschte Sätze)", [](const fs::path& d) { return MakeKeyed(d, true); }},
      {"Liste (ohne Schlüssel)", MakeUnkeyed},
  };
  return bases;
}

Records Live(const Layout& l) { return Records(l.records.begin(), l.records.end()); }

// The records of a table as its bytes say (the chain of a sound table).
Records RecordsIn(const fs::path& db) {
  const Layout l = ReadLayout(db);
  EXPECT_EQ(l.problem, "") << db;
  return Live(l);
}

// Record bytes with the BLOB trailers of `h` blanked: the key-violation
// table stores the contents anew, so only the rest compares.
std::string WithoutBlobRefs(std::string rec, const TableHeader& h) {
  for (const FieldDesc& f : h.fields)
    if (IsBlobType(f.type) && size_t(f.offset + f.width) <= rec.size())
      std::fill_n(rec.begin() + f.offset + f.width - kBlobTrailer, kBlobTrailer, '\0');
  return rec;
}

TEST(RepairSuite, EveryIntactRecordComesBackAndNothingElse) {
  struct Tally {
    uint64_t intact = 0, recovered = 0, cases = 0;
  };
  std::map<std::string, Tally> byKind;
  for (const Base& base : Bases()) {
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(std::string(base.name) + " / " + kind.name);
      TempDir dir;
      const fs::path p = base.make(dir.path());
      const Layout healthy = ReadLayout(p);
      ASSERT_EQ(healthy.problem, "");
      const Records live = Live(healthy);
      const Damaged d = kind.damage(p, healthy);
      if (!d.applies) continue;
      const std::string damagedDb = ReadFile(p);
      const RepairRun run = Repair(p);
      ASSERT_EQ(run.count, 0);
      ASSERT_EQ(run.fill, 0);
      ASSERT_EQ(run.rebuild, 0) << EngineMessage(run.rebuild);
      // The backup holds the damaged table as it was.
      EXPECT_EQ(ReadFile(fs::path(run.folder) / "Backup.Db"), damagedDb);

      const Records rebuilt = RecordsIn(p);
      Records expected = live;
      for (const std::string& r : d.destroyed) {
        auto it = expected.find(r);
        if (it != expected.end()) expected.erase(it);
      }
      // Nothing that was not a live record.
      Records extra = rebuilt;
      for (const std::string& r : live) {
        auto it = extra.find(r);
        if (it != extra.end()) extra.erase(it);
      }
      EXPECT_TRUE(extra.empty()) << extra.size() << " Sätze, die nicht in der Tabelle waren";
      // Every intact record, in the table or among the key violations.
      const TableHeader h = HeaderOf(p);
      Records found = rebuilt;
      const fs::path keyViol = fs::path(run.folder) / "KEYVIOL.DB";
      Records violations;
      if (fs::exists(keyViol))
        for (const std::string& r : RecordsIn(keyViol)) violations.insert(WithoutBlobRefs(r, h));
      uint64_t recovered = 0;
      for (const std::string& r : expected) {
        if (auto it = found.find(r); it != found.end()) {
          found.erase(it);
          ++recovered;
        } else if (auto v = violations.find(WithoutBlobRefs(r, h)); v != violations.end()) {
          violations.erase(v);
          ++recovered;
        }
      }
      EXPECT_EQ(recovered, expected.size());
      Tally& t = byKind[kind.name];
      t.intact += expected.size();
      t.recovered += recovered;
      ++t.cases;
      // The engine and pxlib read the result.
      ExpectConsistent(p);
      if (healthy.keyFields > 0) ExpectKeyedValid(p);
      EXPECT_NO_THROW(DumpOf(p));
      const PeerTable peer = PxlibRead(p);
      EXPECT_EQ(peer.records.size(), rebuilt.size());
    }
  }
  uint64_t intact = 0, recovered = 0;
  std::cout << "Wiederhergestellt je Schadensart (intakte Sätze auf der Platte):\n";
  for (const auto& [name, t] : byKind) {
    std::cout << "  " << std::left << std::setw(40) << name << t.recovered << " von " << t.intact << " in " << t.cases
              << " Fällen\n";
    intact += t.intact;
    recovered += t.recovered;
  }
  std::cout << "  insgesamt " << recovered << " von " << intact << "\n";
  ASSERT_GT(intact, 0u);
  EXPECT_GE(double(recovered), 0.99 * double(intact));
}

// A header too damaged to give a structure: the fill fails and nothing is
// touched; with the structure of an intact table of the same kind, every
// record comes back. (Without the header the free list is not known: the
// table has no free block that still looks like a data block.)
TEST(RepairSuite, AHeaderBeyondReadingTakesTheStructureOfAnotherTable) {
  TempDir dir, intactDir;
  const fs::path p = MakeKeyed(dir.path(), false);
  const fs::path intact = MakeKeyed(intactDir.path(), false);
  const Layout healthy = ReadLayout(p);
  const Records live = Live(healthy);
  std::string b = ReadFile(p);
  std::fill_n(b.begin(), 0x58, '\0');
  WriteFile(p, b);
  const auto before = FilesIn(dir.path());
  const RepairRun refused = Repair(p);
  EXPECT_NE(refused.fill, 0);
  EXPECT_EQ(refused.rebuild, 0);  // not called
  EXPECT_EQ(FilesIn(dir.path()), before);
  const RepairRun run = Repair(p, intact);
  ASSERT_EQ(run.fill, 0);
  ASSERT_EQ(run.rebuild, 0) << EngineMessage(run.rebuild);
  const Records rebuilt = RecordsIn(p);
  EXPECT_EQ(rebuilt.size(), live.size());
  EXPECT_TRUE(rebuilt == live);
  ExpectKeyedValid(p);
}

}  // namespace
}  // namespace kwt::test
