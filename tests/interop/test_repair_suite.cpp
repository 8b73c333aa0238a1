// The damage suite of the repair: real tables and tables made here, each
// damaged in one of many ways. The test knows which records are intact on
// disk after the damage (from the bytes of the healthy table and what the
// damage destroyed, not from the engine), and which of them lost a BLOB;
// after the repair every intact record is in the table (or the
// key-violation table), a record that lost a BLOB with that field blank,
// nothing is there that was not a live record of the table, every record
// found is in one of the three tables, our verification calls the table
// sound, and pxlib reads it (in a child process, with a time limit: a header
// that pxlib takes for an encrypted one makes it hang). The recovery per
// kind is printed at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/base64.h"
#include "cli/cli_commands.h"
#include "engine/ascii.h"
#include "engine/bytes.h"
#include "engine/dataset/ttable.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table_header.h"
#include "tests/engine/table_check.h"
#include "tests/interop/pxlib_peer.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/repair_run.h"
#include "tutil/verify.h"

namespace kwt::test {
namespace {

using Records = std::multiset<std::string>;

// What a damage did: the records it destroyed on disk (raw bytes), and the
// records it changed, each with the form it has then (bytes written behind
// the end of a text; a lost BLOB's field blank).
struct Damaged {
  Records destroyed;
  std::map<std::string, std::string> changed;
  bool blobsLost = false;
  bool applies = true;  // false: the table does not have what the damage needs
  // The table's own structure cannot be read any more: the repair takes the
  // structure of an intact copy of the table.
  bool structureFromCopy = false;
};

Damaged NotApplicable() {
  Damaged d;
  d.applies = false;
  return d;
}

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
    if (AsciiEqualNoCase(e.path().filename().string(), db.stem().string() + ".MB")) return e.path();
  }
  return {};
}

// The BLOB references of each live record: (record, field, offsetAndIndex,
// length) for the contents that lie in the .MB.
struct ExternalBlob {
  std::string record;
  FieldDesc field;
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
      v.push_back({rec, f, off, len});
    }
  return v;
}

// Marks the BLOBs of `lost` as lost: each record's form with those fields blank.
void LoseBlobs(Damaged& d, const std::vector<ExternalBlob>& lost) {
  d.blobsLost = !lost.empty();
  for (const ExternalBlob& x : lost) {
    auto [it, added] = d.changed.try_emplace(x.record, x.record);
    std::fill_n(it->second.begin() + x.field.offset, x.field.width, '\0');
  }
}

// Header bytes that are not counters, field descriptions or names: noise
// there must not live on in the repaired table.
void Noise(std::string& b, std::initializer_list<size_t> offsets, uint32_t seed) {
  std::mt19937 rng{seed};
  for (size_t off : offsets) b[off] = char(0x80 | (rng() & 0x7F));
}

bool Extended(const Layout& l, const fs::path& db) { return l.headerSize >= 0x78 && HeaderOf(db).extended; }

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
         if (l.chain.size() < 4) return NotApplicable();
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
         if (l.chain.size() < 4) return NotApplicable();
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
      {"erster Block mit Datenmüll im Blockkopf",
       [](const fs::path& db, const Layout& l) {
         Damaged d;
         if (l.chain.empty()) return NotApplicable();
         std::string b = ReadFile(db);
         const int no = l.chain.front();
         // No data block's head (an odd record count), the links gone.
         PutLe16(b, BlockOffset(l, no), 0xBEEF);
         PutLe16(b, BlockOffset(l, no) + 2, 0xF00D);
         PutLe16(b, BlockOffset(l, no) + 4, l.recordSize / 2 + 1);
         WriteFile(db, b);
         d.destroyed = RecordsOfBlock(l, no);
         return d;
       }},
      {"Schleife in der Kette",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return NotApplicable();
         std::string b = ReadFile(db);
         const size_t k = Middle(l);
         PutLe16(b, BlockOffset(l, l.chain[k]), l.chain[k - 2]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Kette abgerissen",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return NotApplicable();
         std::string b = ReadFile(db);
         PutLe16(b, BlockOffset(l, l.chain[Middle(l)]), 0);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Kette überspringt Blöcke",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 6) return NotApplicable();
         std::string b = ReadFile(db);
         const size_t k = Middle(l) - 2;
         PutLe16(b, BlockOffset(l, l.chain[k]), l.chain[k + 3]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Querverweis",
       [](const fs::path& db, const Layout& l) {
         // Two blocks lead to the same one: the chain meets a block a second time.
         if (l.chain.size() < 6) return NotApplicable();
         std::string b = ReadFile(db);
         const size_t k = Middle(l);
         PutLe16(b, BlockOffset(l, l.chain[k + 1]), l.chain[k - 1]);
         PutLe16(b, BlockOffset(l, l.chain[k - 2]), l.chain[k]);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Datei mitten im Block abgeschnitten",
       [](const fs::path& db, const Layout& l) {
         if (l.chain.size() < 4) return NotApplicable();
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
      {"Kopf nennt einen falschen ersten Block",
       [](const fs::path& db, const Layout& l) {
         // The chain is not known: every block is read as one outside it.
         if (l.chain.empty()) return NotApplicable();
         std::string b = ReadFile(db);
         PutLe16(b, 0x0E, l.fileBlocks + 9);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Rauschen im Verschlüsselungswort",
       [](const fs::path& db, const Layout& l) {
         // The encryption word of a level 4+ table at 0x25 no longer reads
         // FF00FF00 (other readers then take the table for encrypted).
         if (!Extended(l, db)) return NotApplicable();
         std::string b = ReadFile(db);
         b[0x25] = char(0xC3);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Rauschen in Versionskennungen und unbekannten Kopfbytes",
       [](const fs::path& db, const Layout& l) {
         if (!Extended(l, db)) return NotApplicable();
         std::string b = ReadFile(db);
         Noise(b, {0x12, 0x14, 0x2A, 0x3E, 0x3F, 0x4F, 0x56, 0x58, 0x5A, 0x5B, 0x60, 0x6C, 0x6D, 0x71, 0x75}, 7);
         WriteFile(db, b);
         return Damaged{};
       }},
      {"Kopf zerstört, Aufbau aus einer unbeschädigten Kopie",
       [](const fs::path& db, const Layout& l) {
         // Without its header the free list is not known either: a table
         // whose free blocks still look like data blocks does not apply.
         if (!l.freeList.empty()) return NotApplicable();
         std::string b = ReadFile(db);
         std::mt19937 rng{11};
         for (size_t i = 0; i < 0x58; ++i) b[i] = char(rng());
         WriteFile(db, b);
         Damaged d;
         d.structureFromCopy = true;
         return d;
       }},
      {"Primärindex veraltet oder fehlt",
       [](const fs::path& db, const Layout& l) {
         if (l.keyFields == 0) return NotApplicable();
         for (const auto& e : fs::directory_iterator(db.parent_path()))
           if (e.path().extension() == ".PX" || e.path().extension() == ".px") fs::remove(e.path());
         return Damaged{};
       }},
      {"Sekundärindex veraltet",
       [](const fs::path& db, const Layout&) {
         Damaged d;
         d.applies = false;
         for (const auto& e : fs::directory_iterator(db.parent_path())) {
           const std::string ext = e.path().extension().string();
           if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x')) {
             std::string x = ReadFile(e.path());
             x[6] = char(uint8_t(x[6]) + 1);  // counts an entry it does not hold
             WriteFile(e.path(), x);
             d.applies = true;
           }
         }
         return d;
       }},
      {"Sekundärindex fehlt",
       [](const fs::path& db, const Layout&) {
         Damaged d;
         d.applies = false;
         for (const auto& e : fs::directory_iterator(db.parent_path())) {
           const std::string ext = e.path().extension().string();
           if (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'x' || ext[1] == 'Y' || ext[1] == 'y')) {
             fs::remove(e.path());
             d.applies = true;
           }
         }
         return d;
       }},
      {"Textreste hinter dem Textende, Kette abgerissen",
       [](const fs::path& db, const Layout& l) {
         // What writers leave behind the end of a text is no damage: the
         // records keep those bytes, also those read outside the chain.
         const TableHeader h = HeaderOf(db);
         const auto alpha = std::find_if(h.fields.begin(), h.fields.end(),
                                         [](const FieldDesc& f) { return f.type == PxType::Alpha && f.width >= 4; });
         if (alpha == h.fields.end() || l.chain.size() < 4 || (l.keyFields > 0 && alpha - h.fields.begin() < l.keyFields))
           return NotApplicable();
         std::string b = ReadFile(db);
         Damaged d;
         size_t at = 0;
         for (size_t i = 0; i < l.chain.size(); ++i) {
           for (int k = 0; k < l.counts[i]; ++k, ++at) {
             if (at % 3 != 0) continue;
             const size_t rec = BlockOffset(l, l.chain[i]) + 6 + size_t(k) * size_t(l.recordSize);
             const size_t f = rec + size_t(alpha->offset);
             const size_t end = std::find(b.begin() + long(f), b.begin() + long(f) + alpha->width, '\0') - b.begin();
             if (end + 1 >= f + size_t(alpha->width)) continue;
             b[f + size_t(alpha->width) - 1] = 'x';
             d.changed[l.records[at]] = b.substr(rec, size_t(l.recordSize));
           }
         }
         PutLe16(b, BlockOffset(l, l.chain[Middle(l)]), 0);
         WriteFile(db, b);
         return d;
       }},
      {"BLOB-Datei abgeschnitten",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         const std::vector<ExternalBlob> blobs = ExternalBlobs(db, l);
         if (mb.empty() || blobs.size() < 2) return NotApplicable();
         const uint64_t size = fs::file_size(mb);
         const uint64_t cut = size / 4096 / 2 * 4096 + 1000;  // inside a unit
         fs::resize_file(mb, cut);
         std::vector<ExternalBlob> lost;
         for (const ExternalBlob& x : blobs) {
           const uint64_t block = x.offsetAndIndex & 0xFFFFFF00u;
           const uint64_t end = (x.offsetAndIndex & 0xFF) == 0xFF ? block + 9 + x.length : block + 4096;
           if (end > cut) lost.push_back(x);
         }
         Damaged d;
         LoseBlobs(d, lost);
         return d;
       }},
      {"BLOB-Datei fehlt",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         const std::vector<ExternalBlob> blobs = ExternalBlobs(db, l);
         if (mb.empty() || blobs.empty()) return NotApplicable();
         fs::remove(mb);
         Damaged d;
         LoseBlobs(d, blobs);
         return d;
       }},
      {"BLOB-Verweis in einen freien Block",
       [](const fs::path& db, const Layout& l) {
         const fs::path mb = MbOf(db);
         if (mb.empty()) return NotApplicable();
         for (const ExternalBlob& x : ExternalBlobs(db, l)) {
           if ((x.offsetAndIndex & 0xFF) != 0xFF) continue;
           std::string b = ReadFile(mb);
           b[x.offsetAndIndex & 0xFFFFFF00u] = 4;  // the block is free now
           WriteFile(mb, b);
           std::vector<ExternalBlob> lost;
           for (const ExternalBlob& y : ExternalBlobs(db, l))
             if ((y.offsetAndIndex & 0xFFFFFF00u) == (x.offsetAndIndex & 0xFFFFFF00u)) lost.push_back(y);
           Damaged d;
           LoseBlobs(d, lost);
           return d;
         }
         return NotApplicable();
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
      {"TypSammlung", [](const fs::path& d) { return CopyTable("pxlib/TypSammlung.DB", d); }},
      {"CUSTOMER", [](const fs::path& d) { return CopyTable("paradoxdriver/db/CUSTOMER.DB", d); }},
      {"mushrooms", [](const fs::path& d) { return CopyTable("rparadox/mushrooms.db", d); }},
      {"graphic", [](const fs::path& d) { return CopyTable("paradoxdriver/fields/graphic.db", d); }},
      {"MTDEMO/CUSTOMER (Stufe 3)", [](const fs::path& d) { return CopyTable("pdxreader/MTDEMO/CUSTOMER.DB", d); }},
      {"Kunden (Schlüssel, BLOBs, gelöschte Sätze)", [](const fs::path& d) { return MakeKeyed(d, true); }},
      {"Liste (ohne Schlüssel)", MakeUnkeyed},
  };
  return bases;
}

// A record's bytes with the BLOB trailers of `h` blank: the references
// into the .MB change when the repair writes the .MB anew (and the
// key-violation table stores the contents anew); the rest compares.
std::string WithoutBlobRefs(std::string rec, const TableHeader& h) {
  for (const FieldDesc& f : h.fields)
    if (IsBlobType(f.type) && size_t(f.offset + f.width) <= rec.size())
      std::fill_n(rec.begin() + f.offset + f.width - kBlobTrailer, kBlobTrailer, '\0');
  return rec;
}

Records Normalized(const std::vector<std::string>& records, const TableHeader& h) {
  Records r;
  for (const std::string& rec : records) r.insert(WithoutBlobRefs(rec, h));
  return r;
}

// The records of a table as its bytes say (the chain of a sound table).
std::vector<std::string> RecordsIn(const fs::path& db) {
  const Layout l = ReadLayout(db);
  EXPECT_EQ(l.problem, "") << db;
  return l.records;
}

// Reads the table with pxlib in a child process; "" when pxlib read
// `records` records within the time limit, else what went wrong.
std::string PxlibReadsInTime(const fs::path& db, size_t records) {
  constexpr auto kLimit = std::chrono::seconds(20);
  const pid_t child = ::fork();
  if (child < 0) return "fork";
  if (child == 0) {
    int status = 3;
    try {
      status = PxlibRead(db).records.size() == records ? 0 : 2;
    } catch (...) {
      status = 4;
    }
    ::_exit(status);
  }
  const auto until = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "pxlib hängt";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status)) return "pxlib abgestürzt";
  switch (WEXITSTATUS(status)) {
    case 0: return "";
    case 2: return "pxlib liest eine andere Zahl von Datensätzen";
    default: return "pxlib kann die Tabelle nicht lesen";
  }
}

std::string Findings(const tutil::VerifyResult& r) {
  std::string s;
  for (const tutil::VerifyFinding& f : r.findings)
    if (f.severity > 0) s += "  " + f.file + " (" + f.kind + "): " + f.text + "\n";
  return s;
}

TEST(RepairSuite, EveryIntactRecordComesBackAndNothingElse) {
  struct Tally {
    uint64_t intact = 0, recovered = 0, cases = 0;
  };
  std::map<std::string, Tally> byKind;
  uint64_t invented = 0;
  for (const Base& base : Bases()) {
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(std::string(base.name) + " / " + kind.name);
      TempDir dir, copyDir;
      const fs::path p = base.make(dir.path());
      const fs::path copy = base.make(copyDir.path());
      const Layout healthy = ReadLayout(p);
      ASSERT_EQ(healthy.problem, "");
      const TableHeader h = HeaderOf(p);
      const Damaged d = kind.damage(p, healthy);
      if (!d.applies) continue;
      const std::string damagedDb = ReadFile(p);
      const RepairRun run = d.structureFromCopy ? Repair(p, copy) : Repair(p);
      ASSERT_EQ(run.count, 0);
      ASSERT_EQ(run.fill, 0);
      ASSERT_EQ(run.rebuild, 0) << run.message;
      // The backup holds the damaged table as it was.
      EXPECT_EQ(ReadFile(fs::path(run.folder) / "Backup.Db"), damagedDb);

      // What the table should hold: every live record that the damage did
      // not destroy, in the form the damage left it.
      Records expected;
      Records allowed;
      for (const std::string& r : healthy.records) {
        allowed.insert(WithoutBlobRefs(r, h));
        if (d.destroyed.count(r)) continue;
        const auto changed = d.changed.find(r);
        expected.insert(WithoutBlobRefs(changed == d.changed.end() ? r : changed->second, h));
        if (changed != d.changed.end()) allowed.insert(WithoutBlobRefs(changed->second, h));
      }
      const std::vector<std::string> inTable = RecordsIn(p);
      Records rebuilt = Normalized(inTable, h);
      // Nothing that was not a live record.
      uint64_t extra = 0;
      for (const std::string& r : rebuilt) extra += allowed.count(r) ? 0 : 1;
      EXPECT_EQ(extra, 0u) << "Sätze, die nicht in der Tabelle waren";
      invented += extra;
      // Every intact record, in the table or among the key violations.
      const fs::path keyViol = fs::path(run.folder) / "KEYVIOL.DB";
      Records violations;
      if (fs::exists(keyViol)) violations = Normalized(RecordsIn(keyViol), h);
      uint64_t recovered = 0;
      for (const std::string& r : expected) {
        if (auto it = rebuilt.find(r); it != rebuilt.end()) {
          rebuilt.erase(it);
          ++recovered;
        } else if (auto v = violations.find(r); v != violations.end()) {
          violations.erase(v);
          ++recovered;
        }
      }
      EXPECT_EQ(recovered, expected.size());
      Tally& t = byKind[kind.name];
      t.intact += expected.size();
      t.recovered += recovered;
      ++t.cases;
      // Every record found is in one of the three tables.
      const TURebuildCounts& c = run.counts;
      EXPECT_EQ(c.kept, inTable.size());
      EXPECT_EQ(uint64_t(c.found), uint64_t(c.kept) + c.keyViolations + c.problems);
      EXPECT_EQ(c.blobsLost > 0, d.blobsLost);
      // Our verification calls the table sound; the engine and pxlib read it.
      const tutil::VerifyResult v = tutil::VerifyTableFamily(p.string());
      EXPECT_EQ(v.ErrorLevel(), 0) << Findings(v);
      ExpectConsistent(p);
      if (healthy.keyFields > 0) ExpectKeyedValid(p);
      EXPECT_NO_THROW(DumpOf(p));
      EXPECT_EQ(PxlibReadsInTime(p, inTable.size()), "");
      // The BLOBs that came back are the ones the records had.
      if (d.changed.empty() && d.destroyed.empty()) {
        std::istringstream before(DumpOf(copy)), after(DumpOf(p));
        std::multiset<std::string> lines;
        for (std::string line; std::getline(before, line);) lines.insert(line);
        for (std::string line; std::getline(after, line);) EXPECT_TRUE(lines.count(line)) << line;
      }
    }
  }
  uint64_t intact = 0, recovered = 0;
  std::cout << "Wiederhergestellt je Schadensart (intakte Sätze auf der Platte):\n";
  for (const auto& [name, t] : byKind) {
    std::cout << "  " << std::left << std::setw(56) << name << t.recovered << " von " << t.intact << " in " << t.cases
              << " Fällen\n";
    intact += t.intact;
    recovered += t.recovered;
  }
  std::cout << "  insgesamt " << recovered << " von " << intact << ", erfunden " << invented << "\n";
  ASSERT_GT(intact, 0u);
  EXPECT_GE(double(recovered), 0.999 * double(intact));
  EXPECT_EQ(invented, 0u);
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
  const Records live(healthy.records.begin(), healthy.records.end());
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
  ASSERT_EQ(run.rebuild, 0) << run.message;
  const std::vector<std::string> rebuilt = RecordsIn(p);
  EXPECT_EQ(rebuilt.size(), live.size());
  EXPECT_TRUE(Records(rebuilt.begin(), rebuilt.end()) == live);
  ExpectKeyedValid(p);
}

// A borrowed structure that does not fit the table is refused with a
// message naming what does not fit; the table and its folder stay as they
// were (no repair folder, no backup), and every record is still there.
TEST(RepairSuite, ABorrowedStructureThatDoesNotFitIsRefused) {
  struct Case {
    const char* table;
    const char* structure;
    bool headerGone;  // the table's own header destroyed first
    const char* says;
  };
  const Case cases[] = {
      {"paradox-reader-cs/zakazky.db", "pxlib/TypSammlung.DB", false, "139 Bytes lang, der Aufbau ergibt 366 Bytes"},
      {"paradoxdriver/db/CUSTOMER.DB", "pdxreader/CUSTOMER.DB", false, ""},  // the same table: fits
      {"paradox-reader-cs/zakazky.db", "pxlib/TypSammlung.DB", true, "passen zu Datensätzen von 366 Bytes"},
      {"wdplapp/a_Dbls.DB", "wdplapp/Dbls.DB", false, "Feld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " mit dem Aufbau von " + c.structure);
    TempDir dir, other;
    const fs::path p = CopyTable(c.table, dir.path());
    const fs::path s = CopyTable(c.structure, other.path());
    if (HeaderOf(p).recordSize == HeaderOf(s).recordSize && std::string(c.says) == "Feld") {
      // (Tables whose records have the same length: a field type differs.)
      const TableHeader a = HeaderOf(p), b = HeaderOf(s);
      bool same = a.fields.size() == b.fields.size();
      for (size_t i = 0; same && i < a.fields.size(); ++i) same = a.fields[i].type == b.fields[i].type;
      if (same) continue;
    }
    if (c.headerGone) {
      std::string b = ReadFile(p);
      std::fill_n(b.begin(), 0x58, '\xEE');
      WriteFile(p, b);
    }
    const auto before = FilesIn(dir.path());
    const size_t records = c.headerGone ? 0 : RecordsIn(p).size();
    const RepairRun run = Repair(p, s);
    ASSERT_EQ(run.fill, 0);
    if (std::string(c.says).empty()) {
      EXPECT_EQ(run.rebuild, 0) << run.message;
      EXPECT_EQ(RecordsIn(p).size(), records);
      continue;
    }
    EXPECT_NE(run.rebuild, 0);
    EXPECT_EQ(FilesIn(dir.path()), before);
    EXPECT_FALSE(fs::exists(dir / "KWT-Reparatur"));
    const std::string& why = run.message;
    EXPECT_NE(why.find("Der Aufbau passt nicht zur Tabelle"), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// Noise in any one byte of the header (a flipped bit pattern): the repair
// either refuses (the structure cannot be read, the table looks protected)
// and leaves the table as it was, or it keeps every record, the table is
// sound for our verification and pxlib reads it. Noise in the header size or
// the block size must not make it read the blocks in the wrong places.
TEST(RepairSuite, NoiseInAnyHeaderByteIsRefusedOrKeepsEveryRecord) {
  struct Table {
    const char* rel;
    std::vector<int> offsets;  // empty: every byte of the fixed header
  };
  const Table tables[] = {
      {"pxlib/TypSammlung.DB", {}},
      {"paradoxdriver/db/CUSTOMER.DB", {}},
      {"paradox-reader-cs/zakazky.db", {0x02, 0x03, 0x05, 0x0E, 0x25, 0x2E, 0x39, 0x66}},
      {"pdxreader/MTDEMO/CUSTOMER.DB", {0x02, 0x03, 0x05, 0x0E, 0x25}},
  };
  int refused = 0, repaired = 0;
  for (const Table& t : tables) {
    std::vector<int> offsets = t.offsets;
    if (offsets.empty())
      for (int i = 0; i < 0x78; ++i) offsets.push_back(i);
    for (const int off : offsets)
      for (const uint8_t pattern : {uint8_t(0x5A), uint8_t(0x06)}) {
        // (0x06 turns a block size code of 2 into 4 and a header size of
        // 0x800 into 0xE00: only where it says something new.)
        if (pattern == 0x06 && off != 0x02 && off != 0x03 && off != 0x05) continue;
        SCOPED_TRACE(std::string(t.rel) + ": Byte " + std::to_string(off) + " ^ " + std::to_string(pattern));
        TempDir dir;
        const fs::path p = CopyTable(t.rel, dir.path());
        const Layout healthy = ReadLayout(p);
        const TableHeader h = HeaderOf(p);
        std::string b = ReadFile(p);
        if (size_t(off) >= size_t(healthy.headerSize)) continue;
        b[size_t(off)] = char(uint8_t(b[size_t(off)]) ^ pattern);
        WriteFile(p, b);
        const auto before = FilesIn(dir.path());
        const RepairRun run = Repair(p);
        if (run.count || run.fill || run.rebuild) {
          ++refused;
          EXPECT_EQ(FilesIn(dir.path()), before) << run.message;
          continue;
        }
        ++repaired;
        const std::vector<std::string> inTable = RecordsIn(p);
        EXPECT_TRUE(Normalized(inTable, h) == Normalized(healthy.records, h))
            << inTable.size() << " von " << healthy.records.size() << " Sätzen";
        const tutil::VerifyResult v = tutil::VerifyTableFamily(p.string());
        EXPECT_EQ(v.ErrorLevel(), 0) << Findings(v);
        EXPECT_EQ(PxlibReadsInTime(p, inTable.size()), "");
      }
  }
  std::cout << repaired << " Fälle repariert, " << refused << " abgelehnt\n";
}

}  // namespace
}  // namespace kwt::test
