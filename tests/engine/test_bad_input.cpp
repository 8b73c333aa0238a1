// Damaged and foreign files: truncated copies of real tables, flipped bytes
// in headers, blocks and BLOB files, and hand-made damage. Every case ends in
// a German engine message or a readable table, never in a crash or hang, and
// no file is changed by opening and reading it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ascii.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "tests/engine/table_check.h"

namespace kwt::test {
namespace {

// Replaces the contents of `p` in place (overwrite, then cut to length):
// truncating to zero first would make some file systems flush every time.
void Write(const fs::path& p, const std::string& s) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::pwrite(fd, s.data(), s.size(), 0), ssize_t(s.size()));
  ASSERT_EQ(::ftruncate(fd, off_t(s.size())), 0);
  ::close(fd);
}

// Opens the table and reads every value of every record the way the tool
// shows them. Returns 0, or the code of the engine exception; any other
// exception fails the test.
int ReadEverything(const fs::path& db) {
  try {
    TTable t;
    t.SetTableName(db.string());
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      for (int i = 0; i < t.FieldCount(); ++i) {
        TField& f = t.Fields(i);
        (void)f.AsString();
        (void)f.DisplayText();
        if (f.IsBlob()) (void)f.AsBlob();
        switch (f.DataType()) {
          case ftSmallint: case ftInteger: case ftAutoInc: case ftFloat: case ftCurrency:
          case ftBCD: case ftDate: case ftTime: case ftDateTime:
            (void)f.AsFloat();
            (void)f.AsInteger();
            break;
          default: break;
        }
      }
    }
    t.Close();
    return 0;
  } catch (const EDBEngineError& e) {
    const std::string msg = e.what();
    // Engine messages are German and start with the text of their code.
    if (e.Code() != 0) {
      EXPECT_EQ(msg.rfind(EngineMessage(e.Code()), 0), 0u) << msg;
    }
    EXPECT_FALSE(msg.empty());
    return e.Code() ? e.Code() : 1;
  } catch (const std::exception& e) {
    ADD_FAILURE() << db << ": fremde Ausnahme: " << e.what();
    return -1;
  }
}

// The files of a table copy, to compare before and after reading.
std::vector<std::string> Snapshot(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> v;
  for (const fs::path& p : files) v.push_back(p.filename().string() + ":" + ReadFile(p));
  return v;
}

const char* const kTables[] = {
    "pxlib/TypSammlung.DB",             // level 7, every type, .MB, .PX, indexes
    "paradoxdriver/areas/AREACODE.DB",  // level 3.0, exact header
    "rparadox/mushrooms.db",            // memo and graphic in the .MB
    "paradoxdriver/fields/fmemo.db",    // formatted memo
    "paradoxdriver/fields/bcd.db",      // BCD
    "wdplapp/League.DB",                // 16 KiB blocks, memos
    "paradoxdriver/fields/date35.db",   // level 3.5
};

std::string MbName(const fs::path& db) {
  for (const auto& e : fs::directory_iterator(db.parent_path())) {
    if (AsciiUpper(e.path().extension().string()) == ".MB") return e.path().filename().string();
  }
  return {};
}

TEST(BadInput, TruncatedCopiesOfRealTables) {
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    TempDir dir;
    const fs::path db = CopyTable(table, dir.path());
    const std::string full = ReadFile(db);
    ASSERT_EQ(ReadEverything(db), 0);
    std::vector<size_t> lengths;
    for (size_t n = 0; n < std::min<size_t>(full.size(), 0x100); ++n) lengths.push_back(n);
    for (size_t n = 0x100; n < full.size(); n += 1 + n / 64) lengths.push_back(n);
    for (size_t n : lengths) {
      Write(db, full.substr(0, n));
      const std::vector<std::string> before = Snapshot(dir.path());
      ReadEverything(db);
      ASSERT_EQ(Snapshot(dir.path()), before) << "Länge " << n;
    }
    Write(db, full);
    // The BLOB file cut short.
    const std::string mb = MbName(db);
    if (!mb.empty()) {
      const std::string blobs = ReadFile(dir / mb);
      for (size_t n = 0; n < blobs.size(); n += 1 + n / 8) {
        Write(dir / mb, blobs.substr(0, n));
        const std::vector<std::string> before = Snapshot(dir.path());
        ReadEverything(db);
        ASSERT_EQ(Snapshot(dir.path()), before) << mb << " Länge " << n;
      }
    }
  }
}

// Flips `count` random bytes of `bytes` in [from, to).
std::string Flip(std::string bytes, std::mt19937& rng, size_t from, size_t to, int count) {
  if (to <= from) return bytes;
  std::uniform_int_distribution<size_t> pos(from, to - 1);
  std::uniform_int_distribution<int> val(1, 255);
  for (int i = 0; i < count; ++i) bytes[pos(rng)] ^= char(val(rng));
  return bytes;
}

TEST(BadInput, RandomByteFlips) {
  std::mt19937 rng(20240601);
  for (const char* table : kTables) {
    SCOPED_TRACE(table);
    TempDir dir;
    const fs::path db = CopyTable(table, dir.path());
    const std::string full = ReadFile(db);
    const size_t headerSize = Le16(full, 2);
    const size_t blockSize = size_t(uint8_t(full[5])) * 1024;
    const std::string mb = MbName(db);
    const std::string blobs = mb.empty() ? std::string() : ReadFile(dir / mb);
    int opened = 0;
    for (int round = 0; round < 150; ++round) {
      std::string damaged = full;
      std::string damagedMb = blobs;
      const int count = 1 + round % 4;
      switch (round % 3) {
        case 0:  // the header
          damaged = Flip(full, rng, 0, std::min(headerSize, full.size()), count);
          break;
        case 1: {  // the block headers and records
          damaged = full;
          for (int i = 0; i < count && full.size() > headerSize; ++i) {
            const size_t blocks = (full.size() - headerSize + blockSize - 1) / blockSize;
            const size_t b = std::uniform_int_distribution<size_t>(0, blocks - 1)(rng);
            const size_t start = headerSize + b * blockSize;
            damaged = Flip(damaged, rng, start, std::min(full.size(), start + (i % 2 ? blockSize : 6)), 1);
          }
          break;
        }
        default:  // the BLOB file, or the header again
          if (!blobs.empty())
            damagedMb = Flip(blobs, rng, 0, blobs.size(), count);
          else
            damaged = Flip(full, rng, 0, std::min<size_t>(0x78, full.size()), count);
      }
      Write(db, damaged);
      if (!mb.empty()) Write(dir / mb, damagedMb);
      const std::vector<std::string> before = Snapshot(dir.path());
      if (ReadEverything(db) == 0) ++opened;
      ASSERT_EQ(Snapshot(dir.path()), before) << "Runde " << round;
    }
    Write(db, full);
    if (!mb.empty()) Write(dir / mb, blobs);
    EXPECT_GT(opened, 0);  // some damage is harmless: such tables still read
  }
}

// ---------------------------------------------------------- made by hand

struct Damage {
  const char* name;
  std::function<void(std::string& db, std::string& mb)> apply;
  int code;  // of opening and reading
};

// A small unkeyed table with a memo, 3 blocks of 19 records: records 1..50,
// the memo of record 1 in the .MB.
fs::path Sample(const TempDir& dir) {
  const fs::path db = dir / "PROBE.DB";
  MakeTable(db, {{"Nr", ftInteger}, {"Name", ftString, 80}, {"Notiz", ftMemo, 10}});
  TTable t;
  t.SetTableName(db.string());
  t.Open();
  for (int i = 1; i <= 50; ++i) {
    t.Append();
    t.FieldByName("Nr").SetAsInteger(i);
    if (i == 1) t.FieldByName("Notiz").SetAsString(std::string(100, 'm'));
    t.Post();
  }
  return db;
}

void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = char(v & 0xFF);
  b[off + 1] = char(v >> 8);
}

class HandMadeDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(HandMadeDamage, GivesItsMessage) {
  TempDir dir;
  const fs::path db = Sample(dir);
  std::string b = ReadFile(db), m = ReadFile(dir / "PROBE.MB");
  ASSERT_EQ(ReadLayout(db).chain.size(), 3u);
  GetParam().apply(b, m);
  Write(db, b);
  Write(dir / "PROBE.MB", m);
  EXPECT_EQ(ReadEverything(db), GetParam().code);
  EXPECT_EQ(ReadFile(db), b);
  EXPECT_EQ(ReadFile(dir / "PROBE.MB"), m);
}

constexpr size_t kHdr = 2048, kBlock = 2048;
constexpr size_t kRec = 4 + 80 + 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeDamage,
    ::testing::Values(
        Damage{"LeereDatei", [](std::string& b, std::string&) { b.clear(); }, dbierr::kNotATable},
        Damage{"Textdatei", [](std::string& b, std::string&) { b = std::string(3000, 'T'); }, dbierr::kNotATable},
        Damage{"NurKopfanfang", [](std::string& b, std::string&) { b.resize(0x60); }, dbierr::kCorruptHeader},
        Damage{"ErsterBlockHinterDemEnde", [](std::string& b, std::string&) { Put16(b, 0x0E, 9); },
               dbierr::kCorruptData},
        Damage{"VerweisHinterDemEnde", [](std::string& b, std::string&) { Put16(b, kHdr, 200); },
               dbierr::kCorruptData},
        Damage{"VerweisHinterDieDatei",
               [](std::string& b, std::string&) {
                 Put16(b, 0x0C, 40);  // the header claims more blocks than the file has
                 Put16(b, kHdr, 30);
               },
               dbierr::kCorruptData},
        Damage{"SchleifeInDerKette", [](std::string& b, std::string&) { Put16(b, kHdr + kBlock, 1); },
               dbierr::kCorruptData},
        Damage{"BlockZuVoll", [](std::string& b, std::string&) { Put16(b, kHdr + 4, uint16_t(30 * kRec)); },
               dbierr::kCorruptData},
        Damage{"BelegungKeinVielfaches", [](std::string& b, std::string&) { Put16(b, kHdr + 4, 7); },
               dbierr::kCorruptData},
        Damage{"KeineFelder", [](std::string& b, std::string&) { Put16(b, 0x21, 0); }, dbierr::kCorruptHeader},
        Damage{"SatzlaengeFalsch", [](std::string& b, std::string&) { Put16(b, 0, 50); }, dbierr::kCorruptHeader},
        Damage{"Blockgroesse", [](std::string& b, std::string&) { b[5] = 5; }, dbierr::kCorruptHeader},
        Damage{"Feldtyp", [](std::string& b, std::string&) { b[0x78] = 0x33; }, dbierr::kCorruptHeader},
        Damage{"Version", [](std::string& b, std::string&) { b[0x39] = 0x13; }, dbierr::kUnknownFileVersion},
        Damage{"Verschluesselt", [](std::string& b, std::string&) { b[0x5C] = 0x42; }, dbierr::kEncrypted},
        Damage{"BlobHinterDemMbEnde",
               [](std::string& b, std::string&) {
                 // record 1's memo trailer: offset u32 at leader end
                 const size_t t = kHdr + 6 + 4 + 80 + 10;
                 b[t + 1] = 0x40;  // block at 0x4000, the .MB has 2 units
               },
               dbierr::kCorruptBlob},
        Damage{"BlobLaengeFalsch",
               [](std::string& b, std::string&) {
                 const size_t t = kHdr + 6 + 4 + 80 + 10;
                 b[t + 4] = 99;
               },
               dbierr::kCorruptBlob},
        Damage{"MbFehlt", [](std::string&, std::string& m) { m.clear(); }, dbierr::kCorruptBlob},
        Damage{"MbKopfKaputt", [](std::string&, std::string& m) { m[0] = 7; }, dbierr::kCorruptBlob}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST(BadInput, ForeignFilesTakenForTables) {
  TempDir dir;
  // An index file under a table's name, and a password-protected table.
  fs::copy_file(FixturesRoot() / "pxlib/TypSammlung.PX", dir / "INDEX.DB");
  EXPECT_EQ(ReadEverything(dir / "INDEX.DB"), dbierr::kNotATable);
  const fs::path enc = CopyTable("paradoxdriver/encrypt/encrypted.db", dir.path());
  const std::string before = ReadFile(enc);
  EXPECT_EQ(ReadEverything(enc), dbierr::kEncrypted);
  EXPECT_EQ(ReadFile(enc), before);
  // A folder and a missing file.
  fs::create_directory(dir / "ORDNER.DB");
  EXPECT_NE(ReadEverything(dir / "ORDNER.DB"), 0);
  EXPECT_EQ(ReadEverything(dir / "FEHLT.DB"), dbierr::kNoSuchTable);
}

}  // namespace
}  // namespace kwt::test
