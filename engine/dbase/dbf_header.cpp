/*
 * Translates the header of a .DBF file to and from DbfHeader and makes headers for new tables.
 * Decoding settles the flavour first, because descriptor sizes, length rules and null flags depend
 * on it, and then lays the fields out one after another behind the deletion flag. The raw header
 * bytes are kept, so encoding can overwrite the known places and preserve the rest. Field offsets
 * and null bit numbers computed here are what the field codec uses to address a record.
 */
#include "engine/dbase/dbf_header.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/ascii.h"
#include "engine/dbase/dbf_error.h"
#include "engine/dbase/language_driver.h"

namespace kwt::dbase {

namespace {

std::string Hex2(uint8_t b) {
  static const char* d = "0123456789ABCDEF";
  return std::string("0x") + d[b >> 4] + d[b & 15];
}

// The flavour of a version byte; false for those we do not read.
bool FlavourOf(uint8_t v, uint8_t ldid, uint8_t flags, Flavour& out) {
  // Version 0x03 is shared by several levels, so the language driver and index flag decide there.
  // A dBase IV table without memos that NewDbfHeader makes with a nonzero ldid is therefore
  // recognised as dBase IV again. 0x83 stays dBase III whatever the other bytes say.
  switch (v) {
    case 0x30: case 0x31: case 0x32: out = Flavour::VisualFoxPro; return true;
    case 0xF5: case 0xFB: out = Flavour::FoxPro; return true;
    case 0x04: case 0x8C: out = Flavour::DBase7; return true;
    case 0x8B: case 0x8E: case 0xCB: case 0x43: case 0x63: case 0x7B: out = Flavour::DBase4; return true;
    case 0x03: case 0x07: case 0x83: case 0x87:
      // Without a driver and a production index a dBase III table (a
      // dBase IV table without memos looks the same, and reads the same).
      out = (ldid != 0 || (flags & kProductionIndexFlag)) && v != 0x83 ? Flavour::DBase4 : Flavour::DBase3;
      return true;
    default: return false;
  }
}

}  // namespace

bool DbfHeader::HasMemoFields() const {
  for (const DbfField& f : fields)
    if (IsMemoType(f.type, flavour)) return true;
  return false;
}

// Reads version as well as the fields, so it gives the right answer only once the version byte is
// set. Bit 0x08 marks the dBase IV memo format, as in 0x8B; the next test adds versions such as
// 0x43 that lack the bit, and 0x83 ends as dBase III.
MemoKind DbfHeader::Memo() const {
  if (!HasMemoFields()) return MemoKind::None;
  if (FoxFamily()) return MemoKind::FoxPro;
  if (flavour == Flavour::DBase7 || (version & 0x08)) return MemoKind::DBase4;
  if (flavour == Flavour::DBase4 && version != 0x03) return MemoKind::DBase4;
  return MemoKind::DBase3;
}

// The driver id wins if it names a code page. Level 7 falls back to the driver name, which is
// where NewDbfHeader puts the language while leaving the id at 0. A result of 0 means unknown.
int DbfHeader::Codepage() const {
  if (const int cp = CodepageOfLdid(ldid)) return cp;
  return Level7() ? CodepageOfDriverName(driverName) : 0;
}

int DbfHeader::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& n = fields[i].name;
    if (AsciiEqualNoCase(n, name)) return int(i);
  }
  return -1;
}

// Needs only the fixed part of the header in b and does not compare the length with b.size();
// DecodeDbfHeader does that.
uint16_t HeaderLengthOf(std::span<const uint8_t> b, const std::string& path) {
  if (b.size() < kFixedHeader) Fail(dbierr::kNotATable, path, "Die Datei ist zu kurz für eine dBase-Tabelle.");
  Flavour fl;
  if (!FlavourOf(b[0], b[29], b[28], fl))
    Fail(dbierr::kNotATable, path,
         "Die Datei ist keine dBase-Tabelle, die wir lesen (Versionsbyte " + Hex2(b[0]) + ").");
  const uint16_t len = getLE16(b.data() + 8);
  // The extra byte is the terminator behind the descriptors.
  const size_t min = (fl == Flavour::DBase7 ? kFixedHeader7 : kFixedHeader) + 1;
  if (len < min) Fail(dbierr::kCorruptHeader, path, "Die Kopflänge " + std::to_string(len) + " ist zu klein.");
  return len;
}

DbfHeader DecodeDbfHeader(std::span<const uint8_t> b, const std::string& path) {
  const uint16_t len = HeaderLengthOf(b, path);
  if (b.size() < len) Fail(dbierr::kCorruptHeader, path, "Der Tabellenkopf ist unvollständig.");
  DbfHeader h;
  h.version = b[0];
  FlavourOf(b[0], b[29], b[28], h.flavour);
  h.year = b[1];
  h.month = b[2];
  h.day = b[3];
  h.recordCount = getLE32(b.data() + 4);
  h.headerLength = len;
  h.recordLength = getLE16(b.data() + 10);
  h.tableFlags = b[28];
  h.ldid = b[29];
  // Keeps every header byte, including those not decoded here, for EncodeDbfHeader to start from.
  h.raw.assign(b.begin(), b.begin() + len);
  if (h.recordLength < 1) Fail(dbierr::kCorruptHeader, path, "Die Satzlänge ist 0.");
  const bool l7 = h.Level7();
  if (l7) {
    size_t n = 0;
    while (n < kDriverNameBytes && b[kDriverNameOffset + n] != 0) ++n;
    h.driverName.assign(reinterpret_cast<const char*>(b.data() + kDriverNameOffset), n);
  }
  const size_t descSize = l7 ? kDescriptorSize7 : kDescriptorSize;
  const size_t first = l7 ? kFixedHeader7 : kFixedHeader;
  // Descriptors up to the terminator (0x0D; some writers put 0x00), within
  // the header length.
  std::vector<size_t> starts;
  // The size test stands first and keeps b[pos] within the header; a descriptor may end exactly at
  // len but not beyond it.
  for (size_t pos = first; pos + descSize < size_t(len) + 1 && b[pos] != kTerminator && b[pos] != 0; pos += descSize)
    starts.push_back(pos);
  if (starts.empty()) Fail(dbierr::kCorruptHeader, path, "Die Tabelle hat keine Felder.");
  // FoxPro and Clipper store character lengths above 255 with byte 17 as
  // the high byte; take that reading where it alone fits the record length.
  auto lay = [&](bool extended) {
    h.fields.clear();
    // Byte 0 of a record is the deletion flag, so the first field starts at 1 and the returned end
    // is comparable with recordLength.
    uint32_t at = 1;
    for (size_t s : starts) {
      DbfField f = DecodeDescriptor(b.subspan(s, descSize), l7, extended);
      if (!(h.flavour == Flavour::VisualFoxPro)) {
        // Outside Visual FoxPro these descriptor bytes are not flags, and keeping them could make
        // a field look nullable or like a system column.
        f.vfpFlags = 0;
        if (!h.FoxFamily()) f.autoIncStep = 0;
      }
      f.offset = at;
      at += f.length;
      h.fields.push_back(std::move(f));
    }
    return at;
  };
  uint32_t end = lay(h.FoxFamily());
  // A dBase III or IV table with one C field, length byte 44 and byte 17 equal to 1, adds up to
  // 45. If recordLength is 301, the extended reading of 256 + 44 matches exactly and is kept.
  // Without an exact match the saved copy is restored, because lay has overwritten the fields.
  if (!h.FoxFamily() && end != h.recordLength && !l7) {
    DbfHeader plain = h;
    if (lay(true) != h.recordLength) {
      h = std::move(plain);
    } else {
      end = h.recordLength;
    }
  }
  // Only fields reaching beyond the record are an error; unused bytes at its end are accepted.
  if (end > h.recordLength)
    Fail(dbierr::kCorruptHeader, path,
         "Die Felder sind zusammen " + std::to_string(end - 1) + " Bytes lang, die Sätze aber nur " +
             std::to_string(h.recordLength - 1) + ".");
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const DbfField& f = h.fields[i];
    if (f.length == 0) Fail(dbierr::kCorruptHeader, path, "Das Feld " + f.name + " hat die Länge 0.");
    if (h.flavour == Flavour::VisualFoxPro && f.type == '0' && (f.vfpFlags & vfpflag::kSystem))
      h.nullFlagsField = int(i);
  }
  // Needs the position of _NullFlags from the loop before. Bits are handed out in field order, the
  // length bit ahead of the null bit: a nullable V field first takes 0 and 1, a nullable C field
  // after it takes 2. Changing that order would make the codec read the wrong bits.
  if (h.flavour == Flavour::VisualFoxPro && h.nullFlagsField >= 0) {
    int bit = 0;
    for (size_t i = 0; i < h.fields.size(); ++i) {
      DbfField& f = h.fields[i];
      if (int(i) == h.nullFlagsField) continue;
      if (f.type == 'V' || f.type == 'Q') f.varBit = bit++;
      if (f.vfpFlags & vfpflag::kNullable) f.nullBit = bit++;
    }
    // Guarantees that the codec's bit access stays inside the column.
    if (bit > 8 * int(h.fields[size_t(h.nullFlagsField)].length))
      Fail(dbierr::kCorruptHeader, path, "Das Feld _NullFlags ist zu kurz für die Felder, die es beschreibt.");
  }
  return h;
}

Bytes EncodeDbfHeader(const DbfHeader& h) {
  // Starts from the bytes read earlier, or from nothing for a new header, which the resize fills
  // with zeros. headerLength must have room for all descriptors and the terminator, since the
  // writes below do not check it.
  Bytes out = h.raw;
  out.resize(h.headerLength, 0);
  out[0] = h.version;
  out[1] = h.year;
  out[2] = h.month;
  out[3] = h.day;
  putLE32(out.data() + 4, h.recordCount);
  putLE16(out.data() + 8, h.headerLength);
  putLE16(out.data() + 10, h.recordLength);
  out[28] = h.tableFlags;
  out[29] = h.ldid;
  const bool l7 = h.Level7();
  if (l7) {
    // Cleared first, so that a shorter name leaves no rest of the old one.
    std::memset(out.data() + kDriverNameOffset, 0, kDriverNameBytes);
    std::memcpy(out.data() + kDriverNameOffset, h.driverName.data(), std::min(h.driverName.size(), kDriverNameBytes));
  }
  const size_t descSize = l7 ? kDescriptorSize7 : kDescriptorSize;
  size_t pos = l7 ? kFixedHeader7 : kFixedHeader;
  for (const DbfField& f : h.fields) {
    EncodeDescriptor(f, l7, h.FoxFamily(), std::span<uint8_t>(out.data() + pos, descSize));
    pos += descSize;
  }
  out[pos] = kTerminator;
  return out;
}

DbfHeader NewDbfHeader(Flavour flavour, const std::vector<NewField>& fields, uint8_t ldid) {
  DbfHeader h;
  h.flavour = flavour;
  h.ldid = flavour == Flavour::DBase7 ? 0 : ldid;
  if (flavour == Flavour::DBase7) h.driverName = DriverNameOfLdid(ldid);
  uint32_t at = 1;
  for (const NewField& nf : fields) {
    DbfField f;
    f.name = nf.name;
    f.type = nf.type;
    f.length = nf.length;
    f.decimals = nf.decimals;
    f.offset = at;
    // The first record of a new table gets the number 1.
    if (f.type == '+') f.autoIncNext = 1;
    at += f.length;
    h.fields.push_back(std::move(f));
  }
  h.recordLength = uint16_t(at);
  // Looks at flavour and fields only, so it may be asked before the version is known, which
  // depends on the answer.
  const bool memo = h.HasMemoFields();
  switch (flavour) {
    case Flavour::DBase3: h.version = memo ? 0x83 : 0x03; break;
    case Flavour::DBase4: h.version = memo ? 0x8B : 0x03; break;
    case Flavour::DBase7: h.version = memo ? 0x8C : 0x04; break;
    case Flavour::FoxPro: h.version = memo ? 0xF5 : 0x03; break;
    case Flavour::VisualFoxPro: h.version = 0x30; if (memo) h.tableFlags |= kFoxMemoFlag; break;
  }
  if (flavour == Flavour::DBase7) {
    // Fixed part, one descriptor per field and the terminator; Visual FoxPro adds a block behind
    // the terminator.
    h.headerLength = uint16_t(kFixedHeader7 + kDescriptorSize7 * fields.size() + 1);
  } else {
    h.headerLength = uint16_t(kFixedHeader + kDescriptorSize * fields.size() + 1 +
                              (flavour == Flavour::VisualFoxPro ? kVfpBacklink : 0));
  }
  StampToday(h);
  return h;
}

void StampDate(DbfHeader& h, int year, unsigned month, unsigned day) {
  // FoxPro keeps the year within the century, dBase the years since 1900: 2025 is stored as 25 or
  // 125. The flavour must be set before this call. Years outside 1900 to 2155 are clamped for
  // dBase, so the byte does not wrap.
  h.year = uint8_t(h.FoxFamily() ? year % 100 : std::clamp(year - 1900, 0, 255));
  h.month = uint8_t(month);
  h.day = uint8_t(day);
}

void StampToday(DbfHeader& h) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  StampDate(h, tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday));
}

}  // namespace kwt::dbase
