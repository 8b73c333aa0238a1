/*
 * Converts single field values between their bytes in a record and Value, with the record position
 * taken from the FieldDesc. DecodeField and EncodeField work in the same order: refuse BLOB and
 * unknown types, deal with blanks, then switch on the type and hand integers, doubles and BCD to
 * their own helper pairs. Encoding finishes its checks before it writes, so a refused value leaves
 * the record as it was. BLOB fields go through DecodeBlobRef and EncodeBlobRef instead.
 * CompareEncoded needs no decoding because the number encodings sort correctly as plain bytes.
 * Nothing is kept between calls.
 */
#include "engine/paradox/field_codec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bytes.h"
#include "engine/errors.h"

namespace kwt {

namespace {

// Two digits per byte fill 16 bytes; with the leading sign byte that makes kBcdWidth.
constexpr int kBcdDigits = 32;
// The ranges are symmetric because the lowest two's complement value is taken: -32768 would encode
// as 0x0000, which means blank. The same holds for -2^31 in four bytes.
constexpr int64_t kMaxShort = 32'767;
constexpr int64_t kMaxLong = 2'147'483'647;

// ---------------------------------------------------------------------------
// Messages

std::string FieldLabel(const FieldDesc& f) {
  return "Feld '" + f.name + "' (Typ " + TypeLetter(f.type) + ")";
}

[[noreturn]] void Refuse(const FieldDesc& f, const std::string& what) {
  RaiseEngine(dbierr::kInvalidValue, FieldLabel(f) + ": " + what);
}

const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Null: return "leer";
    case Value::Kind::Int: return "Ganzzahl";
    case Value::Kind::Float: return "Gleitkommazahl";
    case Value::Kind::Bool: return "Wahrheitswert";
    case Value::Kind::Text: return "Text";
    case Value::Kind::Date: return "Datum";
    case Value::Kind::Time: return "Uhrzeit";
    case Value::Kind::Timestamp: return "Zeitstempel";
    case Value::Kind::Bcd: return "BCD-Zahl";
    case Value::Kind::Bytes: return "Bytes";
  }
  return "?";
}

[[noreturn]] void RefuseKind(const FieldDesc& f, const Value& v) {
  Refuse(f, std::string("ein Wert der Art ") + KindName(v.kind) + " passt nicht in dieses Feld");
}

// Unknown codes are shown in hex because TypeLetter has only '?' for them.
[[noreturn]] void RefuseType(const FieldDesc& f) {
  if (IsBlobType(f.type))
    RaiseEngine(dbierr::kInvalidFieldType,
                FieldLabel(f) + ": BLOB-Felder werden über ihre BLOB-Referenz gelesen und geschrieben");
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%02X", unsigned(f.type));
  RaiseEngine(dbierr::kInvalidFieldType, "Feld '" + f.name + "': unbekannter Feldtyp " + buf);
}

// ---------------------------------------------------------------------------
// Widths and blank tests

int RecordWidth(const FieldDesc& f) {
  // Fixed types ignore f.width, so a descriptor with a wrong width cannot change how many bytes
  // are read or written. Only the variable types rely on it, and a negative width counts as 0.
  switch (f.type) {
    case PxType::Short: return 2;
    case PxType::Long:
    case PxType::AutoInc:
    case PxType::Date:
    case PxType::Time: return 4;
    case PxType::Number:
    case PxType::Currency:
    case PxType::Timestamp: return 8;
    case PxType::Logical: return 1;
    case PxType::Bcd: return kBcdWidth;
    default: return std::max(f.width, 0);
  }
}

// True for n = 0, so a Bytes field without width reads as Null.
bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Sortable integers and doubles

int64_t DecodeInt(const uint8_t* p, int width) {
  // Flipping the top bit restores two's complement, and the signed cast of the same width extends
  // the sign: 0x7FFF becomes 0xFFFF, which is -1.
  if (width == 2) return int16_t(uint16_t(getBE16(p) ^ 0x8000u));
  return int32_t(getBE32(p) ^ 0x8000'0000u);
}

// The casts cut off high bits silently, so callers check the range first. Flipping the top bit
// puts negatives below positives in byte order: -1 gives 0x7FFF, 0 gives 0x8000, 1 gives 0x8001.
void EncodeInt(uint8_t* p, int width, int64_t v) {
  if (width == 2)
    putBE16(p, uint16_t(uint16_t(v) ^ 0x8000u));
  else
    putBE32(p, uint32_t(v) ^ 0x8000'0000u);
}

// A set top bit marks a value stored with only its sign bit changed; a clear one marks a negative
// stored with all bits inverted.
double DecodeDouble(const uint8_t* p) {
  uint64_t u = getBE64(p);
  if (u >> 63)
    u &= ~(uint64_t(1) << 63);
  else
    u = ~u;
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// Inverting negatives makes larger magnitudes sort lower. 1.0 (0x3FF0...) is stored as 0xBFF0...,
// -1.0 (0xBFF0...) as 0x400FFF.... All-zero bytes could only come from a NaN, which callers refuse
// beforehand, so no number looks blank.
void EncodeDouble(uint8_t* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  if (u >> 63)
    u = ~u;
  else
    u |= uint64_t(1) << 63;
  putBE64(p, u);
}

// ---------------------------------------------------------------------------
// BCD

// A decimal number as digit strings without sign: `intDigits` without
// leading zeros, `fracDigits` of any length.
struct Decimal {
  bool negative = false;
  std::string intDigits;
  std::string fracDigits;
};

// Accepts a sign and digits on at least one side of the point, so "5." and ".5" pass while "",
// "-", "." and "1e5" fail. Leading zeros stay until Normalize.
bool ParseDecimal(std::string_view s, Decimal& out) {
  size_t i = 0;
  out = {};
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') out.intDigits += s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') out.fracDigits += s[i++];
  }
  return i == s.size() && !(out.intDigits.empty() && out.fracDigits.empty());
}

// Brings `x` to exactly `decimals` fraction digits (rounding half away from
// zero), strips leading zeros of the integer part and drops the sign of zero.
void Normalize(Decimal& x, int decimals) {
  const size_t dec = size_t(decimals);
  if (x.fracDigits.size() > dec) {
    // The first dropped digit alone decides, since the sign is kept apart and the rounding works
    // on the magnitude.
    const bool roundUp = x.fracDigits[dec] >= '5';
    x.fracDigits.resize(dec);
    if (roundUp) {
      // Both parts are joined so that a carry can cross the point. 9.995 with 2 decimals: "999"
      // becomes "000", a 1 goes in front, and "1000" splits into 10 and 00.
      std::string all = x.intDigits + x.fracDigits;
      int i = int(all.size()) - 1;
      for (; i >= 0; --i) {
        if (all[i] == '9') {
          all[i] = '0';
        } else {
          ++all[i];
          break;
        }
      }
      // Also reached when no digits are left: .5 with 0 decimals gives an empty string and so
      // becomes 1.
      if (i < 0) all.insert(all.begin(), '1');
      x.intDigits = all.substr(0, all.size() - dec);
      x.fracDigits = all.substr(all.size() - dec);
    }
  }
  x.fracDigits.resize(dec, '0');
  // EncodeBcd counts the integer digits against the field's capacity, so leading zeros must not
  // count.
  const size_t nz = x.intDigits.find_first_not_of('0');
  x.intDigits.erase(0, nz == std::string::npos ? x.intDigits.size() : nz);
  // -0.004 with 2 decimals gives "0.00", not "-0.00".
  if (x.intDigits.empty() && x.fracDigits.find_first_not_of('0') == std::string::npos)
    x.negative = false;
}

// Expects a normalized number, whose integer part is empty when it is zero; the "0" is added here.
std::string Format(const Decimal& x) {
  std::string s;
  if (x.negative) s += '-';
  s += x.intDigits.empty() ? "0" : x.intDigits;
  if (!x.fracDigits.empty()) s += '.' + x.fracDigits;
  return s;
}

// Reading tolerates a size byte above 32 by capping it, whereas EncodeBcd refuses to write such a
// field.
int BcdDecimals(const FieldDesc& f) { return std::min<int>(f.size, kMaxBcdDecimals); }

Value DecodeBcd(const FieldDesc& f, const uint8_t* p) {
  // Bit 0x40 marks a value as present, so an all-zero field is blank while a stored zero is not.
  if (!(p[0] & 0x40)) return Value::Null();
  Decimal x;
  x.negative = !(p[0] & 0x80);
  // The low six bits give the decimals this value was stored with, which may differ from the
  // field's. They can hold up to 63; the cap keeps the split below within the 32 digits.
  const int stored = std::min(p[0] & 0x3F, kBcdDigits);
  std::string digits;
  for (int i = 0; i < kBcdDigits; ++i) {
    int nib = (i % 2 == 0) ? p[1 + i / 2] >> 4 : p[1 + i / 2] & 0x0F;
    // Negative numbers have their digit nibbles inverted.
    if (x.negative) nib = 15 - nib;
    if (nib > 9) break;  // the digits behind garbage are no part of the number
    digits += char('0' + nib);
  }
  // Digits lost behind garbage become zeros, so the remaining ones keep their place value.
  digits.resize(kBcdDigits, '0');
  x.intDigits = digits.substr(0, size_t(kBcdDigits - stored));
  x.fracDigits = digits.substr(size_t(kBcdDigits - stored));
  // Rescales from the stored decimals to the field's: 12.5 stored with 1 decimal reads as "12.50"
  // in a field with 2.
  Normalize(x, BcdDecimals(f));
  return Value::Bcd(Format(x));
}

std::string DecimalText(const FieldDesc& f, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Bcd: return v.s;
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: {
      if (!std::isfinite(v.d)) Refuse(f, "der Wert ist keine endliche Zahl");
      char buf[400];
      // Fixed notation, because ParseDecimal knows no exponent. Without a precision the shortest
      // text that gives back the same double is produced, so 0.1 is stored as 0.1 and not as its
      // long binary expansion.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::fixed);
      if (r.ec != std::errc()) Refuse(f, "der Wert ist zu groß");
      return std::string(buf, r.ptr);
    }
    default: RefuseKind(f, v);
  }
}

void EncodeBcd(const FieldDesc& f, const Value& v, uint8_t* p) {
  // Comes first because the number of integer digits, 32 minus the decimals, must not be negative.
  if (f.size > kMaxBcdDecimals) {
    RaiseEngine(dbierr::kInvalidValue,
                FieldLabel(f) + ": ungültige Anzahl Nachkommastellen " + std::to_string(f.size));
  }
  const std::string text = DecimalText(f, v);
  Decimal x;
  if (!ParseDecimal(text, x)) Refuse(f, "'" + text + "' ist keine Dezimalzahl");
  const int decimals = f.size;
  Normalize(x, decimals);
  const int maxInt = kBcdDigits - decimals;
  // Tested after rounding, which can add a digit: 99.5 without decimals needs three.
  if (int(x.intDigits.size()) > maxInt)
    Refuse(f, "'" + text + "' hat mehr als " + std::to_string(maxInt) + " Stellen vor dem Komma");
  std::string digits = x.intDigits + x.fracDigits;
  // The check above keeps the fill count from going below zero.
  digits.insert(digits.begin(), size_t(kBcdDigits) - digits.size(), '0');
  // 12.5 with 2 decimals gives 0xC2, zeros, then 0x12 0x50; -12.5 gives 0x42, 0xFF bytes, then
  // 0xED 0xAF. The clear sign bit and the inverted digits make negatives sort below positives,
  // larger magnitudes first.
  p[0] = uint8_t((x.negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < kBcdDigits / 2; ++i) {
    uint8_t b = uint8_t(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
    p[1 + i] = x.negative ? uint8_t(~b) : b;
  }
}

// ---------------------------------------------------------------------------

void CheckRange(const FieldDesc& f, int64_t v, int64_t lo, int64_t hi) {
  // Both limits are allowed values.
  if (v < lo || v > hi)
    Refuse(f, "der Wert " + std::to_string(v) + " liegt außerhalb des zulässigen Bereichs " +
                  std::to_string(lo) + " bis " + std::to_string(hi));
}

void CheckFinite(const FieldDesc& f, double d) {
  if (!std::isfinite(d)) Refuse(f, "der Wert ist keine endliche Zahl");
}

void CheckLength(const FieldDesc& f, size_t len, int width) {
  // The width must not be negative, as the cast would turn it into a huge limit. RecordWidth and
  // the trailer check in EncodeBlobRef see to that.
  if (len > size_t(width))
    Refuse(f, "der Wert ist " + std::to_string(len) + " Bytes lang, das Feld fasst nur " +
                  std::to_string(width));
}

}  // namespace

Value DecodeField(const FieldDesc& f, const uint8_t* rec) {
  const uint8_t* p = rec + f.offset;
  const int width = RecordWidth(f);
  if (IsBlobType(f.type) || !IsKnownPxType(uint8_t(f.type))) RefuseType(f);
  // These types have their own blank rule; the rest share the all-zero test below.
  switch (f.type) {
    case PxType::Alpha: {
      // A text that fills the field has no NUL, and the search then ends at the field's width.
      const uint8_t* end = std::find(p, p + width, uint8_t(0));
      if (end == p) return Value::Null();
      return Value::Text(std::string(reinterpret_cast<const char*>(p), size_t(end - p)));
    }
    case PxType::Bytes:
      if (AllZero(p, width)) return Value::Null();
      // Padding comes back too: a 3-byte value written into a 5-byte field reads as 5 bytes.
      return Value::RawBytes(std::string(reinterpret_cast<const char*>(p), size_t(width)));
    case PxType::Bcd: return DecodeBcd(f, p);
    case PxType::Logical:
      if (p[0] == 0) return Value::Null();
      // Every byte other than 0 and 0x80 reads as true, not only the 0x81 that EncodeField writes.
      return Value::Bool(p[0] != 0x80);
    default: break;
  }
  if (AllZero(p, width)) return Value::Null();  // numbers, dates and times
  switch (f.type) {
    case PxType::Short:
    case PxType::Long:
    case PxType::AutoInc: return Value::Int(DecodeInt(p, width));
    case PxType::Date: return Value::Date(DecodeInt(p, width));
    case PxType::Time: return Value::Time(DecodeInt(p, width));
    case PxType::Number:
    case PxType::Currency: return Value::Float(DecodeDouble(p));
    case PxType::Timestamp: return Value::Timestamp(DecodeDouble(p));
    default: RefuseType(f);
  }
}

void EncodeField(const FieldDesc& f, const Value& v, uint8_t* rec) {
  uint8_t* p = rec + f.offset;
  const int width = RecordWidth(f);
  // Precedes the Null case, so a BLOB field cannot be blanked through here either.
  if (IsBlobType(f.type) || !IsKnownPxType(uint8_t(f.type))) RefuseType(f);
  if (v.IsNull()) {
    std::memset(p, 0, size_t(width));
    return;
  }
  switch (f.type) {
    case PxType::Alpha: {
      if (v.kind != Value::Kind::Text) RefuseKind(f, v);
      // DecodeField stops at the first NUL, so the rest of such a text would be lost on reading.
      if (v.s.find('\0') != std::string::npos) Refuse(f, "der Text enthält ein NUL-Zeichen");
      CheckLength(f, v.s.size(), width);
      std::memcpy(p, v.s.data(), v.s.size());
      // Clears what a longer old value left behind, which would otherwise be read as part of the
      // text and upset byte comparisons. An empty text becomes all zeros and reads back as Null.
      std::memset(p + v.s.size(), 0, size_t(width) - v.s.size());
      return;
    }
    case PxType::Bytes:
      if (v.kind != Value::Kind::Bytes) RefuseKind(f, v);
      CheckLength(f, v.s.size(), width);
      std::memcpy(p, v.s.data(), v.s.size());
      std::memset(p + v.s.size(), 0, size_t(width) - v.s.size());
      return;
    case PxType::Short:
      if (v.kind != Value::Kind::Int) RefuseKind(f, v);
      CheckRange(f, v.i, -kMaxShort, kMaxShort);
      EncodeInt(p, width, v.i);
      return;
    case PxType::Long:
    case PxType::AutoInc:
      if (v.kind != Value::Kind::Int) RefuseKind(f, v);
      CheckRange(f, v.i, -kMaxLong, kMaxLong);
      EncodeInt(p, width, v.i);
      return;
    case PxType::Date:
      if (v.kind != Value::Kind::Date) RefuseKind(f, v);
      CheckRange(f, v.i, -kMaxLong, kMaxLong);
      EncodeInt(p, width, v.i);
      return;
    case PxType::Time:
      if (v.kind != Value::Kind::Time) RefuseKind(f, v);
      // Midnight is 0 and encodes as 0x80000000, so it stays distinct from a blank time.
      CheckRange(f, v.i, 0, kMsPerDay - 1);
      EncodeInt(p, width, v.i);
      return;
    case PxType::Number:
    case PxType::Currency: {
      double d;
      if (v.kind == Value::Kind::Float)
        d = v.d;
      else if (v.kind == Value::Kind::Int)
        d = double(v.i);
      else
        RefuseKind(f, v);
      CheckFinite(f, d);
      EncodeDouble(p, d);
      return;
    }
    case PxType::Timestamp:
      if (v.kind != Value::Kind::Timestamp) RefuseKind(f, v);
      CheckFinite(f, v.d);
      EncodeDouble(p, v.d);
      return;
    case PxType::Logical:
      if (v.kind != Value::Kind::Bool) RefuseKind(f, v);
      p[0] = v.b ? 0x81 : 0x80;
      return;
    case PxType::Bcd: EncodeBcd(f, v, p); return;
    default: RefuseType(f);
  }
}

BlobRef DecodeBlobRef(const FieldDesc& f, const uint8_t* rec) {
  // A narrower field would give a negative leader length below.
  if (f.width < kBlobTrailer)
    RaiseEngine(dbierr::kCorruptHeader,
                FieldLabel(f) + ": ein BLOB-Feld muss mindestens " + std::to_string(kBlobTrailer) +
                    " Bytes breit sein");
  const uint8_t* p = rec + f.offset;
  // With a width of 20 the leader takes bytes 0 to 9, and the trailer's parts start at 10, 14 and
  // 18.
  const int leader = f.width - kBlobTrailer;
  BlobRef r;
  // The leader keeps its zero padding; its size is the field's capacity, not the length of the
  // data.
  r.leader.assign(reinterpret_cast<const char*>(p), size_t(leader));
  r.offsetAndIndex = getLE32(p + leader);
  r.length = getLE32(p + leader + 4);
  r.modNr = getLE16(p + leader + 8);
  return r;
}

void EncodeBlobRef(const FieldDesc& f, const BlobRef& ref, uint8_t* rec) {
  if (f.width < kBlobTrailer)
    RaiseEngine(dbierr::kCorruptHeader,
                FieldLabel(f) + ": ein BLOB-Feld muss mindestens " + std::to_string(kBlobTrailer) +
                    " Bytes breit sein");
  const int leader = f.width - kBlobTrailer;
  // An overlong leader is refused, not cut, so the caller must shorten it to width - 10 first.
  CheckLength(f, ref.leader.size(), leader);
  uint8_t* p = rec + f.offset;
  std::memcpy(p, ref.leader.data(), ref.leader.size());
  std::memset(p + ref.leader.size(), 0, size_t(leader) - ref.leader.size());
  putLE32(p + leader, ref.offsetAndIndex);
  putLE32(p + leader + 4, ref.length);
  putLE16(p + leader + 8, ref.modNr);
}

// Blank fields sort before all values, being all zeros.
int CompareEncoded(const FieldDesc& f, const uint8_t* a, const uint8_t* b) {
  const int width = RecordWidth(f);
  if (width == 0) return 0;
  const int c = std::memcmp(a + f.offset, b + f.offset, size_t(width));
  return (c > 0) - (c < 0);
}

}  // namespace kwt
