// Checks of the pxlib peer itself: its canonical values must be right before
// any comparison with our engine means something. The reference here is a
// small decoder written from paradox-format.md that reads the table bytes
// directly, independent of pxlib.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/interop/pxlib_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {
namespace {

// --- independent decoder -----------------------------------------------------

// Day number with day 1 = 0001-01-01 (proleptic Gregorian).
long Ordinal(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Subtracting 0001-01-01 gives 0 for that day itself, so 1 is added to make it day 1. With this,
  // 2018-01-01 becomes 736695, the literal also checked against a fixture below.
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1} / January / 1}).count() + 1;
}

// When `encrypted` is set, `fields` is filled but `records` stays empty, so callers must test the
// flag before comparing records.
struct RawTable {
  bool encrypted = false;
  std::vector<PeerField> fields;
  std::vector<std::vector<std::string>> records;
};

// Holds its own copy of the file and reads little-endian numbers from it. The numeric readers go
// through At() and throw past the end, while Slice() pads with zeros instead.
class Bytes {
 public:
  explicit Bytes(std::string b) : b_(std::move(b)) {}
  size_t size() const { return b_.size(); }
  uint8_t U8(size_t off) const { return static_cast<uint8_t>(At(off, 1)[0]); }
  uint16_t U16(size_t off) const {
    const char* p = At(off, 2);
    // The bytes are widened through uint8_t first. A plain char may be signed, and a low byte of
    // 0x80 or more would then sign-extend and overwrite the high byte. Bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
  }
  int16_t S16(size_t off) const { return static_cast<int16_t>(U16(off)); }
  // The upper half is cast before the shift because a uint16_t promotes to int, where a set top
  // bit would be shifted into the sign.
  uint32_t U32(size_t off) const { return U16(off) | static_cast<uint32_t>(U16(off + 2)) << 16; }
  // Bytes past the end of the file read as zeros (a cut-short last block).
  std::string Slice(size_t off, size_t n) const {
    std::string s(n, '\0');
    // An offset at or past the end copies nothing and leaves all `n` bytes zero, so the result has
    // the requested length in either case.
    if (off < b_.size()) b_.copy(s.data(), std::min(n, b_.size() - off), off);
    return s;
  }
  // `off` is taken by value, so a caller may pass the address of the same variable as `next`.
  // DecodeRaw does this to step through the names, and the substr below still sees the old offset.
  std::string CString(size_t off, size_t* next) const {
    const size_t end = b_.find('\0', off);
    if (end == std::string::npos) throw std::runtime_error("unterminated name in header");
    *next = end + 1;
    return b_.substr(off, end - off);
  }

 private:
  const char* At(size_t off, size_t n) const {
    if (off + n > b_.size()) throw std::runtime_error("header read past the end of the file");
    return b_.data() + off;
  }
  std::string b_;
};

// An unknown code throws rather than mapping to a placeholder, so a wrong descriptor offset tends
// to surface here instead of as odd values later.
char Letter(uint8_t code) {
  switch (code) {
    case 0x01: return 'A';
    case 0x02: return 'D';
    case 0x03: return 'S';
    case 0x04: return 'I';
    case 0x05: return '$';
    case 0x06: return 'N';
    case 0x09: return 'L';
    case 0x0C: return 'M';
    case 0x0D: return 'B';
    case 0x0E: return 'F';
    case 0x0F: return 'O';
    case 0x10: return 'G';
    case 0x14: return 'T';
    case 0x15: return '@';
    case 0x16: return '+';
    case 0x17: return '#';
    case 0x18: return 'Y';
    default: throw std::runtime_error("unknown type code " + std::to_string(code));
  }
}

// 17 significant digits are enough to tell any two doubles apart, so equal text means equal value.
// The price is output such as 1.3400000000000001 for 1.34.
std::string Printf17g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Turns the stored bytes of one field into the peer's canonical text. The order of the checks
// matters: BLOBs, BCD and alpha have their own blank rules and must be handled before the general
// test for all zero bytes.
std::string RawValue(char type, const std::string& v) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  const size_t n = v.size();
  if (std::strchr("MBFOG", type) != nullptr) return "<skip>";
  // Bit 0x40 of the first byte tells a value from a blank. A blank BCD can still carry its
  // decimals in that byte, so the all-zero test further down would miss it.
  if (type == '#') return (p[0] & 0x40) ? "<skip>" : "<null>";
  // A value that fills the whole field has no NUL of its own; c_str() then stops at the terminator
  // std::string adds.
  if (type == 'A') return p[0] == 0 ? "<null>" : std::string(v.c_str());  // up to the first NUL
  // All zeros can mean blank because a numeric zero is stored with its top bit set: short 0 is 80
  // 00. The lowest short, -32768, would be 00 00 and so cannot be told from a blank.
  if (v.find_first_not_of('\0') == std::string::npos) return "<null>";
  switch (type) {
    case 'S':  // big-endian, top bit flipped (§9.2)
      // Bytes 80 01 become 0x0001, which is 1, and 7F FF becomes 0xFFFF, which the cast to int16_t
      // turns into -1.
      return std::to_string(static_cast<int16_t>(((p[0] << 8) | p[1]) ^ 0x8000));
    case 'I':
    case '+':
    case 'D':
    case 'T': {
      const uint32_t u = (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]) ^
                         0x80000000u;
      // The flip was done unsigned, so the cast here restores the sign: 7F FF FF FF becomes
      // 0xFFFFFFFF and prints as -1.
      return std::to_string(static_cast<int32_t>(u));
    }
    case 'N':
    case '$':
    case '@': {  // §9.3: positive: clear the top bit; negative: invert all
      uint64_t u = 0;
      for (int i = 0; i < 8; ++i) u = u << 8 | p[i];
      // 1.0 is stored as BF F0 00.. and clearing the top bit gives 3F F0 00.. back. -1.0 is stored
      // as 40 0F FF.., whose clear top bit selects the inversion to BF F0 00..
      u = (u >> 63) ? (u & ~(uint64_t{1} << 63)) : ~u;
      double d;
      std::memcpy(&d, &u, sizeof d);
      return Printf17g(d);
    }
    case 'L':
      // Any other non-zero byte leaves the switch and is returned as "?" plus its hex digits, so
      // 0x01 shows up as "?01" and not as a boolean.
      if (p[0] == 0x81) return "true";
      if (p[0] == 0x80) return "false";
      break;
  }
  std::string hex;  // Y, and odd logical bytes
  for (size_t i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", p[i]);
    hex += b;
  }
  return type == 'Y' ? hex : "?" + hex;
}

// Reads the fixed header, then the field descriptors and names, then follows the linked data
// blocks and decodes their records in chain order. Damaged headers or chains throw
// std::runtime_error.
RawTable DecodeRaw(const fs::path& path) {
  const Bytes b(ReadFile(path));
  RawTable t;
  const size_t record_size = b.U16(0x00);
  const size_t header_size = b.U16(0x02);
  // The header stores the block size in units of 1024 bytes, so a byte of 2 means 2048.
  const size_t block_size = size_t{b.U8(0x05)} * 1024;
  const size_t file_blocks = b.U16(0x0C);
  const int num_fields = b.S16(0x21);
  const uint8_t version = b.U8(0x39);
  const bool level4 = version >= 5;  // 3.0 and 3.5 have no extended header
  // The version decides where this value sits as well as where the descriptors start; a non-zero
  // value marks the table as encrypted.
  t.encrypted = level4 ? b.U32(0x5C) != 0 : b.U32(0x25) != 0;
  // A record size of zero would divide by zero in the record count below, and a negative field
  // count would spoil the offset of the names.
  if (record_size == 0 || num_fields <= 0) throw std::runtime_error("bad header");

  const size_t desc = level4 ? 0x78 : 0x58;
  std::vector<size_t> widths;
  for (int i = 0; i < num_fields; ++i) {
    PeerField f;
    f.type = Letter(b.U8(desc + 2 * i));
    f.size = b.U8(desc + 2 * i + 1);
    // For BCD the descriptor's size byte is not the stored width; the field takes 17 bytes in the
    // record. Using the size byte would shift all fields after it.
    widths.push_back(f.type == '#' ? 17 : f.size);
    t.fields.push_back(f);
  }
  // Table-name pointer, field-name pointers, table name, then the names (§5.1).
  size_t off = desc + 2 * num_fields + 4 + 4 * num_fields + (version >= 12 ? 261 : 79);
  // The names lie back to back in field order, and each call moves `off` past the NUL to the next
  // one.
  for (auto& f : t.fields) f.name = b.CString(off, &off);
  if (t.encrypted) return t;  // the blocks are scrambled

  // Remembers visited blocks, so a chain that links back to itself throws instead of looping
  // forever.
  std::set<size_t> seen;
  for (size_t n = b.U16(0x0E); n != 0;) {
    if (n > file_blocks || !seen.insert(n).second) throw std::runtime_error("broken block chain");
    // Block numbers start at 1, with 0 ending the chain. With a 2048-byte header and 2 KiB blocks,
    // block 3 starts at 2048 + 2 * 2048 = 6144.
    const size_t pos = header_size + (n - 1) * block_size;
    const int add = b.S16(pos + 4);
    // `add` is the offset of the last record from the first: with 200-byte records, 400 means
    // three records and 0 means one. A negative value means an empty block and must be caught
    // first, since dividing by a size_t would turn it into a huge count.
    const size_t count = add < 0 ? 0 : add / record_size + 1;
    for (size_t r = 0; r < count; ++r) {
      // Records begin after the six bytes of block header, whose first two hold the next block's
      // number.
      const std::string rec = b.Slice(pos + 6 + r * record_size, record_size);
      std::vector<std::string> values;
      size_t at = 0;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        values.push_back(RawValue(t.fields[i].type, rec.substr(at, widths[i])));
        at += widths[i];
      }
      t.records.push_back(std::move(values));
    }
    n = b.U16(pos);
  }
  return t;
}

// Reports the first few differing cells instead of two huge vectors.
void ExpectSameRecords(const std::vector<std::vector<std::string>>& got,
                       const std::vector<std::vector<std::string>>& want, const std::string& what) {
  // The loop below indexes `want` by positions in `got`, so unequal counts must stop here. The
  // ASSERT leaves this helper but not the calling test.
  ASSERT_EQ(got.size(), want.size()) << what << ": record count";
  int reported = 0;
  // The limit counts differing records, not cells; a reported record lists all its differing
  // fields.
  for (size_t r = 0; r < got.size() && reported < 5; ++r) {
    if (got[r] == want[r]) continue;
    ++reported;
    // Running to the longer of the two rows makes a missing or surplus field visible as
    // "(missing)".
    for (size_t i = 0; i < std::max(got[r].size(), want[r].size()); ++i) {
      const std::string g = i < got[r].size() ? got[r][i] : "(missing)";
      const std::string w = i < want[r].size() ? want[r][i] : "(missing)";
      EXPECT_EQ(g, w) << what << ": record " << r << ", field " << i;
    }
  }
}

// Also serves for whole-millisecond timestamps: at this magnitude %.17g prints a whole double
// without fraction or exponent, so both texts match.
std::string Str(long v) { return std::to_string(v); }

// --- reading fixtures --------------------------------------------------------

TEST(PxlibPeer, DecodesKnownValuesOfRealTables) {
  struct Case {
    const char* table;
    size_t record;
    size_t field;
    std::string want;
    const char* why;
  };
  const long day_2018_01_01 = Ordinal(2018, 1, 1);
  const long ms_01_00_01 = (1 * 3600 + 1) * 1000;
  // The first two entries check the same cell, once through Ordinal() and once against a literal,
  // so a mistake in Ordinal() cannot go unnoticed.
  const Case cases[] = {
      {"paradoxdriver/fields/date7.db", 0, 0, Str(day_2018_01_01), "2018-01-01"},
      {"paradoxdriver/fields/date7.db", 0, 0, "736695", "day 1 = 0001-01-01"},
      {"paradoxdriver/fields/date7.db", 1, 0, Str(Ordinal(2018, 2, 1)), "2018-02-01"},
      {"paradoxdriver/fields/date7.db", 0, 1, Str(10 * 3600 * 1000), "10:00:00"},
      {"paradoxdriver/fields/date7.db", 3, 0, "<null>", "blank date (pxlib: out-of-range number)"},
      {"paradoxdriver/fields/date7.db", 4, 1, "<null>", "blank time"},
      {"paradoxdriver/fields/date4.db", 0, 0, Str(day_2018_01_01), "level 4 date"},
      {"paradoxdriver/fields/date35.db", 2, 0, Str(Ordinal(2018, 1, 2)), "level 3.5 date"},
      {"paradoxdriver/fields/time.db", 0, 0, Str(ms_01_00_01), "01:00:01"},
      {"paradoxdriver/fields/time.db", 1, 0, "<null>", "blank time"},
      {"paradoxdriver/fields/time.db", 2, 0, Str((3 * 3600 + 3) * 1000), "03:00:03"},
      {"paradoxdriver/fields/timestamp.db", 0, 0, "<null>", "blank timestamp"},
      {"paradoxdriver/fields/timestamp.db", 1, 0,
       Str(Ordinal(2020, 2, 1) * 86400000L + ms_01_00_01), "2020-02-01 01:00:01"},
      {"paradoxdriver/fields/long.db", 1, 1, "2", "long"},
      {"paradoxdriver/fields/long.db", 2, 0, "3", "autoincrement"},
      {"paradoxdriver/fields/long.db", 2, 1, "<null>", "blank long (pxlib: INT_MIN)"},
      {"paradoxdriver/fields/logical.db", 0, 0, "true", "0x81"},
      {"paradoxdriver/fields/logical.db", 1, 0, "false", "0x80"},
      {"paradoxdriver/fields/bytes.db", 0, 0, "310032003300" + std::string(2 * 249, '0'),
       "all 255 bytes"},
      {"paradoxdriver/fields/bcd.db", 0, 0, "<skip>", "BCD is not compared"},
      {"paradoxdriver/fields/bcd.db", 2, 1, "<null>", "blank BCD"},
      {"paradoxdriver/fields/memo.db", 0, 1, "<skip>", "BLOBs are not compared"},
      {"pxlib/TypSammlung.DB", 2, 0, "F\xfcnfter Datensatz", "cp1252 bytes, unconverted"},
      {"pxlib/TypSammlung.DB", 2, 1, "1.3400000000000001", "number, %.17g"},
      {"pxlib/TypSammlung.DB", 2, 6, "-366", "day number below 1 is kept"},
      {"pxlib/TypSammlung.DB", 2, 8, Str(-366L * 86400000 + 3600000), "timestamp before day 1"},
      {"pxlib/TypSammlung.DB", 1, 5, "<null>", "blank BCD with the decimals still in byte 0"},
      {"pxlib/TypSammlung.DB", 1, 2, "<null>", "blank money (pxlib: 0)"},
      {"pxlib/TypSammlung.DB", 3, 1, "0", "zero is not blank"},
      {"pxlib/TypSammlung.DB", 4, 1, "-40", "negative number"},
      {"pxlib/TypSammlung.DB", 4, 3, "-40", "negative short"},
      {"pxlib/TypSammlung.DB", 4, 4, "-40", "negative long"},
      {"pxlib/TypSammlung.DB", 4, 10, "true", "logical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.why);
    const PeerTable t = PxlibRead(FixturesRoot() / c.table);
    // A fatal failure ends the whole test, so the remaining cases are not run; it guards the
    // indexing below.
    ASSERT_LT(c.record, t.records.size());
    ASSERT_LT(c.field, t.records[c.record].size());
    EXPECT_EQ(t.records[c.record][c.field], c.want);
  }
}

TEST(PxlibPeer, ReportsFieldListAsInTheHeader) {
  const PeerTable t = PxlibRead(FixturesRoot() / "pxlib/TypSammlung.DB");
  // Names are expected as unconverted code page bytes, and sizes as the header gives them, so BCD
  // shows 6 and not its 17 stored bytes.
  const std::vector<PeerField> want = {
      {"Alpha", 'A', 30},        {"Numerisch", 'N', 8},    {"W\xe4hrung", '$', 8},
      {"Integer kurz", 'S', 2},  {"Integer lang", 'I', 4}, {"BCD", '#', 6},
      {"Datum", 'D', 4},         {"Zeit", 'T', 4},         {"Datum/Zeit", '@', 8},
      {"Memo", 'M', 11},         {"Logisch", 'L', 1},      {"Z\xe4hler", '+', 4},
      {"Bin\xe4r", 'B', 10},     {"Bytes", 'Y', 255},
  };
  EXPECT_EQ(t.fields, want);
  EXPECT_EQ(t.records.size(), 5u);
}

// The peer and the decoder written from the format notes must agree on every
// table they both can read. Password-protected tables are left to pxlib.
TEST(PxlibPeer, AgreesWithIndependentDecoderOnEveryFixture) {
  const auto tables = AllFixtureTables();
  // Without tables the loop below would compare nothing.
  ASSERT_FALSE(tables.empty()) << "no fixtures under " << FixturesRoot();
  int compared = 0;
  for (const auto& rel : tables) {
    SCOPED_TRACE(rel.string());
    const fs::path path = FixturesRoot() / rel;
    RawTable raw;
    try {
      raw = DecodeRaw(path);
    } catch (const std::exception& e) {
      // Non-fatal, so one unreadable table is reported and the others are still compared.
      ADD_FAILURE() << "independent decoder: " << e.what();
      continue;
    }
    PeerTable peer;
    try {
      peer = PxlibRead(path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Compared before the encryption check because the header, and with it the field list, is
    // readable even when the blocks are not.
    EXPECT_EQ(peer.fields, raw.fields);
    if (raw.encrypted) continue;
    ExpectSameRecords(peer.records, raw.records, rel.string());
    ++compared;
  }
  // Counts the tables whose records were compared, which keeps the test from passing when many
  // were skipped.
  EXPECT_GT(compared, 150);
}

TEST(PxlibPeer, ReadingLeavesTheTableUntouched) {
  TempDir dir;
  const fs::path db = CopyTable("pxlib/TypSammlung.DB", dir.path());
  const std::string before = ReadFile(db);
  const auto mtime = fs::last_write_time(db);
  PxlibRead(db);
  EXPECT_EQ(ReadFile(db), before);
  // Equal bytes alone would not reveal a file rewritten with the same content; the modification
  // time can.
  EXPECT_EQ(fs::last_write_time(db), mtime);
}

TEST(PxlibPeer, ReadThrowsWhenPxlibCannotOpen) {
  TempDir dir;
  auto make = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is handed out.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  // Base for the broken files below, which either cut it short or change one byte. The header size
  // is little-endian, so 0x08 in its high byte means 2048, the length of this string.
  std::string header(2048, '\0');
  header[0] = 10;    // record size
  header[3] = 0x08;  // header size 0x800
  header[4] = 2;     // unkeyed table
  header[5] = 2;     // 2 KiB blocks
  header[0x39] = 12;
  std::string bad_type = header;
  bad_type[4] = 9;
  std::string no_record_size = header;
  no_record_size[0] = 0;
  const fs::path cases[] = {
      dir / "missing.db",
      make("empty.db", ""),
      make("short.db", header.substr(0, 0x40)),
      make("cut.db", header.substr(0, 0x300)),
      make("text.db", std::string(300, 'x')),
      make("badtype.db", bad_type),
      make("norecsize.db", no_record_size),
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(p.filename().string());
    EXPECT_THROW(PxlibRead(p), std::runtime_error);
  }
}

// --- writing -----------------------------------------------------------------

std::vector<PeerField> RoundTripFields() {
  // Size 0 leaves the width of a fixed-width type to PxlibWrite; the read-back expects the real
  // widths, such as 4 for a date. The literal "\xdf" "e" is split because the hex escape would
  // otherwise take the "e" as another digit.
  return {{"Name", 'A', 20}, {"Tag", 'D', 0},      {"Kurz", 'S', 0},  {"Lang", 'I', 0},
          {"Betrag", '$', 0}, {"Zahl", 'N', 0},     {"Ja", 'L', 0},    {"Zeit", 'T', 0},
          {"Stempel", '@', 0}, {"Gr\xf6\xdf" "e", '+', 4}, {"Roh", 'Y', 4}};
}

std::vector<std::vector<std::string>> RoundTripRows() {
  const long d = Ordinal(2018, 1, 1);
  const long end = Ordinal(9999, 12, 31);
  // These rows cover ordinary values, low and negative ones, all blanks, and upper limits. The
  // lowest integers used are -32767 and -2147483647, since one less would be stored as zeros and
  // read as blank.
  std::vector<std::vector<std::string>> rows = {
      {"Alpha", Str(d), "1", "1", "12.5", "1234.5", "true", "3601000",
       FormatDouble(Ordinal(2020, 2, 1) * 86400000.0 + 3601000), "1", "00ff10aa"},
      {"\xe4\xf6\xfc\xdf", "-366", "-32767", "-2147483647", "-2.5", FormatDouble(0.1), "false",
       "0", FormatDouble(-366 * 86400000.0), "2147483647", "00000001"},
      {"<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>",
       "<null>", "<null>"},
      {"12345678901234567890", Str(end), "32767", "2147483647", "0",
       FormatDouble(1.7976931348623157e308), "<null>", "86399999",
       FormatDouble(end * 86400000.0 + 86399999), "<null>", "ffffffff"},
  };
  // Enough rows for several data blocks.
  for (int i = 0; i < 96; ++i) {
    char hex[9];
    // The unsigned product wraps to 32 bits and spreads over all four bytes. Starting from i + 1
    // matters: for i = 0 a plain i would give 00000000, which reads back as a blank.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((i + 1) * 2654435761u));
    // The short runs from -48 to 47 and so passes through zero, which must come back as "0" and
    // not as a blank.
    rows.push_back({"Zeile " + std::to_string(i), Str(d + i), Str(i - 48), Str(i * 100000L),
                    FormatDouble(i / 8.0), FormatDouble(-i * 1.1), i % 2 ? "true" : "false",
                    Str(i * 1000L), FormatDouble((d + i) * 86400000.0 + i), Str(i + 10),
                    std::string(hex)});
  }
  return rows;
}

TEST(PxlibPeer, WritesTablesThatReadBackUnchanged) {
  TempDir dir;
  const fs::path db = dir / "RUND.DB";
  // The same canonical strings are the input of the write and the expected result of both reads.
  const auto rows = RoundTripRows();
  PxlibWrite(db, RoundTripFields(), rows);

  const std::vector<PeerField> want_fields = {
      {"Name", 'A', 20},  {"Tag", 'D', 4},      {"Kurz", 'S', 2}, {"Lang", 'I', 4},
      {"Betrag", '$', 8}, {"Zahl", 'N', 8},     {"Ja", 'L', 1},   {"Zeit", 'T', 4},
      {"Stempel", '@', 8}, {"Gr\xf6\xdf" "e", '+', 4}, {"Roh", 'Y', 4}};

  const PeerTable back = PxlibRead(db);
  EXPECT_EQ(back.fields, want_fields);
  ExpectSameRecords(back.records, rows, "pxlib read-back");

  // The bytes pxlib wrote follow the format notes, so the file is valid
  // input for our engine.
  const RawTable raw = DecodeRaw(db);
  // DecodeRaw returns no records for an encrypted table, so this explains a record count mismatch
  // below.
  EXPECT_FALSE(raw.encrypted);
  EXPECT_EQ(raw.fields, want_fields);
  ExpectSameRecords(raw.records, rows, "independent decoder");
}

TEST(PxlibPeer, WritesEmptyTables) {
  TempDir dir;
  const fs::path db = dir / "LEER.DB";
  PxlibWrite(db, {{"Nr", 'I', 0}, {"Text", 'A', 10}}, {});
  const PeerTable back = PxlibRead(db);
  // Even without records the field list must survive, with the long's size 0 filled in as 4.
  EXPECT_EQ(back.fields, (std::vector<PeerField>{{"Nr", 'I', 4}, {"Text", 'A', 10}}));
  EXPECT_TRUE(back.records.empty());
}

TEST(PxlibPeer, WriteRejectsWhatItCannotExpress) {
  struct Case {
    const char* why;
    std::vector<PeerField> fields;
    std::vector<std::vector<std::string>> rows;
  };
  const std::vector<PeerField> one_short = {{"S", 'S', 0}};
  // The cases go from unusable field lists, which need no rows, to a row of the wrong length and
  // then to single bad cells. The alpha value with a NUL is built with an explicit length, as the
  // literal alone would end at the NUL.
  const Case cases[] = {
      {"no fields", {}, {}},
      {"BCD", {{"B", '#', 2}}, {}},
      {"memo", {{"M", 'M', 11}}, {}},
      {"unknown type", {{"X", 'X', 4}}, {}},
      {"alpha without size", {{"A", 'A', 0}}, {}},
      {"alpha too wide", {{"A", 'A', 256}}, {}},
      {"date with a wrong size", {{"D", 'D', 8}}, {}},
      {"row too short", {{"A", 'A', 5}, {"B", 'A', 5}}, {{"x"}}},
      {"short above range", one_short, {{"32768"}}},
      {"lowest short reads as blank", one_short, {{"-32768"}}},
      {"short not a number", one_short, {{"abc"}}},
      {"short empty", one_short, {{""}}},
      {"short with trailing text", one_short, {{"12x"}}},
      {"long above range", {{"I", 'I', 0}}, {{"2147483648"}}},
      {"lowest long reads as blank", {{"D", 'D', 0}}, {{"-2147483648"}}},
      {"number with a comma", {{"N", 'N', 0}}, {{"1,5"}}},
      {"logical spelled otherwise", {{"L", 'L', 0}}, {{"yes"}}},
      {"bytes: odd hex", {{"Y", 'Y', 2}}, {{"abc"}}},
      {"bytes: not hex", {{"Y", 'Y', 2}}, {{"zz00"}}},
      {"bytes: too short", {{"Y", 'Y', 2}}, {{"00"}}},
      {"alpha too long", {{"A", 'A', 3}}, {{"abcd"}}},
      {"alpha with NUL", {{"A", 'A', 3}}, {{std::string("a\0b", 3)}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // All cases share this path, so a file left behind by one case can also make later ones fail.
    const fs::path db = dir / "BAD.DB";
    // Bad input is reported as std::invalid_argument, unlike the std::runtime_error expected from
    // failed reads.
    EXPECT_THROW(PxlibWrite(db, c.fields, c.rows), std::invalid_argument);
    EXPECT_FALSE(fs::exists(db)) << "bad input must not leave a file";
  }
}

}  // namespace
}  // namespace kwt::test
