/*
 * Converts single fields between the raw bytes of a record and the engine's Value, in place at the
 * offsets the header gives. DecodeValue and EncodeValue look at the null bit first and then branch
 * on the type letter, and each type's byte layout must stay the same in both. Numbers pass through
 * a canonical decimal text made by ParseNumber and rounded by RoundDecimal, so stored decimals
 * never go through binary floating point on reading. Memo fields hold just a block number here,
 * which the MemoRef pair reads and writes.
 */
#include "engine/dbase/dbf_field_codec.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bytes.h"
#include "engine/dbase/dbf_error.h"

namespace kwt::dbase {

namespace {

constexpr int64_t kMsPerDayI = 86'400'000;
// Y fields count ten-thousandths: 12.50 is stored as 125000.
constexpr int64_t kCurrencyScale = 10'000;

[[noreturn]] void Bad(const DbfField& f, const std::string& what) {
  Fail(dbierr::kCorruptData, {}, "Feld " + f.name + ": " + what);
}
[[noreturn]] void NoFit(const DbfField& f, const std::string& what) {
  Fail(dbierr::kInvalidValue, {}, "Feld " + f.name + ": " + what);
}

bool AllAre(const uint8_t* p, size_t n, uint8_t c) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != c) return false;
  return true;
}

// Reads one bit of the _NullFlags column, lowest bit first: bit 10 is bit 2 of the column's second
// byte. A negative bit means the field has none and reads as not set, so callers need not test for
// it.
bool NullBitSet(const DbfHeader& h, int bit, const uint8_t* rec) {
  if (bit < 0 || h.nullFlagsField < 0) return false;
  const DbfField& nf = h.fields[size_t(h.nullFlagsField)];
  return (rec[nf.offset + size_t(bit / 8)] >> (bit % 8)) & 1;
}
// Uses the same bit layout as NullBitSet and leaves the neighbouring bits alone. Without a bit or
// a _NullFlags column it does nothing.
void SetNullBit(const DbfHeader& h, int bit, bool on, uint8_t* rec) {
  if (bit < 0 || h.nullFlagsField < 0) return;
  uint8_t& b = rec[h.fields[size_t(h.nullFlagsField)].offset + size_t(bit / 8)];
  b = on ? uint8_t(b | (1 << (bit % 8))) : uint8_t(b & ~(1 << (bit % 8)));
}

// A right-aligned ASCII number: the canonical decimal ("-12.50"), or false.
bool ParseNumber(const uint8_t* p, size_t n, std::string& out) {
  // Blanks and zero bytes are trimmed at both ends only; one between digits makes the text no
  // number. A comma counts as a decimal point. Exponents are refused, which is why DecimalOf has
  // to avoid them. Examples: "-012.50" gives "-12.50", ",5" gives "0.5", "5." gives "5".
  size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  size_t e = n;
  while (e > i && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  bool neg = false;
  if (i < e && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  out.clear();
  out.reserve(e - i + 2);
  if (neg) out += '-';
  // Position behind an optional minus. While out still has this size no integer digit was kept,
  // which is how leading zeros and a missing integer part are recognised.
  const size_t intStart = out.size();
  bool dot = false, any = false, nonzero = false;
  for (; i < e; ++i) {
    const char c = char(p[i]);
    if (c >= '0' && c <= '9') {
      any = true;
      if (c != '0') nonzero = true;
      // Leading zeros of the integer part are dropped.
      if (!dot && c == '0' && out.size() == intStart) continue;
      out += c;
    } else if ((c == '.' || c == ',') && !dot) {
      dot = true;
      if (out.size() == intStart) out += '0';
      out += '.';
    } else {
      return false;
    }
  }
  if (!any) return false;
  // Only zeros were read and all of them dropped, as in "000"; one has to remain.
  if (out.size() == intStart) out += '0';
  if (dot && out.back() == '.') out.pop_back();
  // Minus zero loses its sign, so "-0.00" becomes "0.00" with its decimals kept.
  if (neg && !nonzero) out.erase(0, 1);
  return true;
}

// Rounds the decimal `s` ("-123.456") to `dec` decimals, half away from zero.
std::string RoundDecimal(const std::string& s, int dec) {
  bool neg = !s.empty() && s[0] == '-';
  std::string body = neg ? s.substr(1) : s;
  const size_t dot = body.find('.');
  std::string ip = dot == std::string::npos ? body : body.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : body.substr(dot + 1);
  if (ip.empty()) ip.assign(1, '0');
  // The first dropped digit alone decides, since half and more both go away from zero. It must be
  // read before the resize cuts it off; the same resize pads short fractions with zeros.
  bool up = int(fp.size()) > dec && fp[size_t(dec)] >= '5';
  fp.resize(size_t(dec), '0');
  std::string digits = ip + fp;
  if (up) {
    // Carries through the integer and fraction digits as one string. "9.996" to 2 decimals starts
    // as "999", turns into "000", gets a 1 in front and is split again as "10.00".
    size_t k = digits.size();
    while (k > 0) {
      if (digits[k - 1] == '9') {
        digits[k - 1] = '0';
        --k;
      } else {
        ++digits[k - 1];
        break;
      }
    }
    if (k == 0) digits.insert(digits.begin(), '1');
  }
  ip = digits.substr(0, digits.size() - size_t(dec));
  fp = digits.substr(digits.size() - size_t(dec));
  size_t lead = 0;
  while (lead + 1 < ip.size() && ip[lead] == '0') ++lead;
  ip = ip.substr(lead);
  // A negative value that rounds to nothing must not keep its minus: "-0.004" to 2 decimals is
  // "0.00".
  if (ip == "0" && fp.find_first_not_of('0') == std::string::npos) neg = false;
  std::string out;
  if (neg) out += '-';
  out += ip;
  if (dec > 0) {
    out += '.';
    out += fp;
  }
  return out;
}

// The decimal text of a number value, or false when `v` is no number.
bool DecimalOf(const Value& v, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Int: out = std::to_string(v.i); return true;
    case Value::Kind::Bcd: out = v.s; return true;
    case Value::Kind::Float: {
      if (!std::isfinite(v.d)) return false;
      // Large enough for the fixed notation of any finite double: up to 309 digits before the
      // point, the sign, the point, 20 decimals and the end byte.
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.17g", v.d);
      std::string s = buf;
      // %g switches to an exponent for very large and very small values, and ParseNumber takes
      // none. 1e20 comes out as "1e+20" and is printed again as plain digits.
      if (s.find('e') != std::string::npos) {
        std::snprintf(buf, sizeof buf, "%.20f", v.d);
        s = buf;
      }
      out = s;
      return true;
    }
    default: return false;
  }
}

bool DoubleOf(const Value& v, double& d) {
  switch (v.kind) {
    case Value::Kind::Int: d = double(v.i); return true;
    case Value::Kind::Float: d = v.d; return true;
    case Value::Kind::Bcd: d = std::strtod(v.s.c_str(), nullptr); return true;
    default: return false;
  }
}

// Makes the big-endian bytes sort like the numbers. Positive values get the top bit set, negative
// ones have all bits flipped so that larger magnitudes come first: 1.0 becomes BFF0000000000000
// and -1.0 becomes 400FFFFFFFFFFFFF. All-zero bytes could only come from a NaN pattern, which
// leaves them free as the blank of O fields.
uint64_t SortableFromDouble(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
}
// A set top bit marks a value that was not negative, so the test is the reverse of the one in
// SortableFromDouble.
double DoubleFromSortable(uint64_t u) {
  return std::bit_cast<double>((u >> 63) ? u & ~(uint64_t(1) << 63) : ~u);
}

}  // namespace

bool WritableType(char type, Flavour fl) {
  switch (type) {
    case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': case 'G': return true;
    case 'B': return true;
    case 'I': case '+': case 'O': case '@': return fl == Flavour::DBase7 || (type == 'I' && fl == Flavour::VisualFoxPro);
    case 'Y': case 'T': case 'V': case 'Q': case 'P': case 'W': return fl == Flavour::VisualFoxPro || (type == 'P' && fl == Flavour::FoxPro);
    default: return false;
  }
}

uint32_t DecodeMemoRef(const DbfHeader& h, int index, const uint8_t* rec) {
  const DbfField& f = h.fields[size_t(index)];
  const uint8_t* p = rec + f.offset;
  // Four bytes are a binary block number; any other length is read as right-aligned digits.
  if (f.length == 4) return getLE32(p);
  uint64_t v = 0;
  bool any = false;
  for (size_t i = 0; i < f.length; ++i) {
    const uint8_t c = p[i];
    if (c == ' ' || c == 0) {
      // Blanks may stand only before the digits. Once a digit was seen, a blank or zero byte means
      // a damaged reference.
      if (any) Bad(f, "Der Memoverweis ist keine Zahl.");
      continue;
    }
    if (c < '0' || c > '9') Bad(f, "Der Memoverweis ist keine Zahl.");
    any = true;
    v = v * 10 + uint64_t(c - '0');
    // Checked after each digit, so v is at most UINT32_MAX before the next multiplication and the
    // 64-bit arithmetic cannot overflow.
    if (v > UINT32_MAX) Bad(f, "Der Memoverweis ist zu groß.");
  }
  return uint32_t(v);
}

void EncodeMemoRef(const DbfHeader& h, int index, uint32_t block, uint8_t* rec) {
  const DbfField& f = h.fields[size_t(index)];
  uint8_t* p = rec + f.offset;
  if (f.length == 4) {
    putLE32(p, block);
    return;
  }
  std::memset(p, ' ', f.length);
  // Block 0 stands for no memo and stays blank, which DecodeMemoRef reads back as 0.
  if (block == 0) return;
  const std::string s = std::to_string(block);
  if (s.size() > f.length) NoFit(f, "Der Memoverweis passt nicht in das Feld.");
  std::memcpy(p + f.length - s.size(), s.data(), s.size());
}

Value DecodeValue(const DbfHeader& h, int index, const uint8_t* rec) {
  const DbfField& f = h.fields[size_t(index)];
  const uint8_t* p = rec + f.offset;
  const size_t n = f.length;
  // Must come before any look at the bytes: under a set null bit they are mere filler and could be
  // rejected or taken for a value.
  if (NullBitSet(h, f.nullBit, rec)) return Value::Null();
  if (IsMemoType(f.type, h.flavour)) {
    const uint32_t b = DecodeMemoRef(h, index, rec);
    return b ? Value::Int(b) : Value::Null();
  }
  switch (f.type) {
    case 'C': {
      size_t e = n;
      while (e > 0 && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
      // A text of blanks and a missing text look the same in the record, so an empty string
      // written by EncodeValue comes back as Null.
      if (e == 0) return Value::Null();
      return Value::Text(std::string(reinterpret_cast<const char*>(p), e));
    }
    case 'N': case 'F': {
      if (AllAre(p, n, ' ') || AllAre(p, n, 0)) return Value::Null();
      std::string s;
      if (!ParseNumber(p, n, s)) {
        // Looks for asterisks only after parsing failed, to tell a number that overflowed its
        // field from plain garbage.
        for (size_t i = 0; i < n; ++i)
          if (p[i] == '*') Bad(f, "Der Wert ist übergelaufen (" + std::string(reinterpret_cast<const char*>(p), n) + ").");
        Bad(f, "Der Wert '" + std::string(reinterpret_cast<const char*>(p), n) + "' ist keine Zahl.");
      }
      return Value::Bcd(s);
    }
    case 'D': {
      if (n != 8) Bad(f, "Ein Datumsfeld hat 8 Bytes.");
      // Besides blanks, eight '0' characters and eight zero bytes count as no date, before the
      // digits are checked.
      if (AllAre(p, n, ' ') || AllAre(p, n, '0') || AllAre(p, n, 0)) return Value::Null();
      int y = 0, m = 0, d = 0;
      for (size_t i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') Bad(f, "Der Wert '" + std::string(reinterpret_cast<const char*>(p), n) + "' ist kein Datum.");
        const int dig = p[i] - '0';
        if (i < 4) y = y * 10 + dig;
        else if (i < 6) m = m * 10 + dig;
        else d = d * 10 + dig;
      }
      if (!ValidCivil(y, unsigned(m), unsigned(d)) || y < 1)
        Bad(f, "Der Wert '" + std::string(reinterpret_cast<const char*>(p), n) + "' ist kein Datum.");
      return Value::Date(DayNumberFromCivil(y, unsigned(m), unsigned(d)));
    }
    case 'L':
      switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y': return Value::Bool(true);
        case 'F': case 'f': case 'N': case 'n': return Value::Bool(false);
        case '?': case ' ': case 0: return Value::Null();
        default: Bad(f, "Der Wert '" + std::string(1, char(p[0])) + "' ist kein Wahrheitswert.");
      }
    case 'I':
      if (n != 4) return Value::RawBytes(std::string(reinterpret_cast<const char*>(p), n));
      // FoxPro integers return before the zero test below, because there 0 is an ordinary value
      // and missing values are told by the null bit.
      if (h.FoxFamily()) return Value::Int(getLE32s(p));
      [[fallthrough]];
    case '+':
      if (n != 4) return Value::RawBytes(std::string(reinterpret_cast<const char*>(p), n));
      if (AllAre(p, 4, 0)) return Value::Null();
      // Undoes the flipped sign bit: 80 00 00 05 is 5, 7F FF FF FF is -1. The number 0 is stored
      // as 80 00 00 00 and so differs from the blank of four zero bytes.
      return Value::Int(int32_t(getBE32(p) ^ 0x80000000u));
    case 'O':
      // A length that does not suit the type leaves the switch, and the bytes are returned raw
      // instead of being misread.
      if (n != 8) break;
      if (AllAre(p, 8, 0)) return Value::Null();
      return Value::Float(DoubleFromSortable(getBE64(p)));
    case '@':
      if (n != 8) break;
      if (AllAre(p, 8, 0)) return Value::Null();
      return Value::Timestamp(std::bit_cast<double>(getBE64(p)));
    case 'Y': {
      if (n != 8) break;
      const int64_t v = int64_t(uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32));
      // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude has no
      // positive int64.
      const uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
      std::string frac = std::to_string(mag % kCurrencyScale);
      // The remainder needs its leading zeros: a stored -5 has the remainder "5", becomes "0005"
      // and gives "-0.0005".
      frac.insert(0, 4 - frac.size(), '0');
      std::string dec;
      if (v < 0) dec += '-';
      dec += std::to_string(mag / kCurrencyScale);
      dec += '.';
      dec += frac;
      return Value::Bcd(std::move(dec));
    }
    case 'B': {
      if (n != 8) break;
      const uint64_t bits = uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32);
      return Value::Float(std::bit_cast<double>(bits));
    }
    case 'T': {
      if (n != 8) break;
      if (AllAre(p, 8, ' ')) return Value::Null();
      const uint32_t jdn = getLE32(p), ms = getLE32(p + 4);
      if (jdn == 0) return Value::Null();
      // Day and time join into milliseconds on Value's scale: Julian day 1721426 less the offset
      // is day 1, so midnight of that day gives 86,400,000.
      return Value::Timestamp(double((int64_t(jdn) - kJulianOffset) * kMsPerDayI + int64_t(ms)));
    }
    case 'V': case 'Q': {
      size_t len = n;
      // With the bit set, the last byte is the used length and not data; with it clear, the value
      // fills the whole field. The limit to n keeps a damaged length inside the field.
      if (NullBitSet(h, f.varBit, rec)) len = std::min<size_t>(p[n - 1], n);
      std::string s(reinterpret_cast<const char*>(p), len);
      if (f.type == 'V') {
        while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
        return s.empty() ? Value::Null() : Value::Text(s);
      }
      return Value::RawBytes(s);
    }
    default: break;
  }
  return Value::RawBytes(std::string(reinterpret_cast<const char*>(p), n));
}

void EncodeValue(const DbfHeader& h, int index, const Value& v, uint8_t* rec) {
  const DbfField& f = h.fields[size_t(index)];
  uint8_t* p = rec + f.offset;
  const size_t n = f.length;
  // Memo fields are refused before the type test, because WritableType says yes to their letters
  // as well.
  if (IsMemoType(f.type, h.flavour)) NoFit(f, "Memofelder werden über die Memodatei geschrieben.");
  if (!WritableType(f.type, h.flavour)) NoFit(f, std::string("Felder vom Typ ") + f.type + " werden nicht geschrieben.");
  // Does not return, since NoFit throws. The cases below rely on that and use the value right
  // after a failed check.
  const auto wrongKind = [&] { NoFit(f, "Der Wert passt nicht zum Feldtyp."); };
  if (v.IsNull() && f.nullBit >= 0) {
    SetNullBit(h, f.nullBit, true, rec);
    // The filler is blanks for the text-encoded types and zero bytes for the rest; readers go by
    // the null bit.
    std::memset(p, f.type == 'C' || f.type == 'N' || f.type == 'F' || f.type == 'D' || f.type == 'L' ? ' ' : 0, n);
    return;
  }
  // Has to be cleared for a real value, or a field that was null before would still read as Null.
  SetNullBit(h, f.nullBit, false, rec);
  switch (f.type) {
    case 'C': {
      if (v.IsNull()) { std::memset(p, ' ', n); return; }
      if (v.kind != Value::Kind::Text) wrongKind();
      // Sizes are bytes in the table's code page, not characters. Text that is too long is
      // refused, not cut.
      if (v.s.size() > n) NoFit(f, "Der Text ist " + std::to_string(v.s.size()) + " Bytes lang, das Feld nur " + std::to_string(n) + ".");
      std::memcpy(p, v.s.data(), v.s.size());
      std::memset(p + v.s.size(), ' ', n - v.s.size());
      return;
    }
    case 'N': case 'F': {
      if (v.IsNull()) { std::memset(p, ' ', n); return; }
      std::string dec;
      if (!DecimalOf(v, dec)) wrongKind();
      std::string canon;
      if (!ParseNumber(reinterpret_cast<const uint8_t*>(dec.data()), dec.size(), canon)) wrongKind();
      // Float 12.5 for a field of length 8 with 2 decimals becomes "12.5", then "12.50", and is
      // stored behind three blanks. Surplus decimals are rounded, but integer digits that do not
      // fit raise an error.
      const std::string s = RoundDecimal(canon, f.decimals);
      if (s.size() > n) NoFit(f, "Die Zahl " + s + " hat mehr Stellen, als das Feld (" + std::to_string(n) + ") fasst.");
      std::memset(p, ' ', n - s.size());
      std::memcpy(p + n - s.size(), s.data(), s.size());
      return;
    }
    case 'D': {
      if (v.IsNull()) { std::memset(p, ' ', n); return; }
      if (v.kind != Value::Kind::Date || n != 8) wrongKind();
      int y; unsigned m, d;
      CivilFromDayNumber(v.i, y, m, d);
      // The range keeps the year at four digits, which buf depends on. Converting back catches day
      // numbers that the conversion to year, month and day did not reproduce.
      if (y < 1 || y > 9999 || DayNumberFromCivil(y, m, d) != v.i) NoFit(f, "Das Datum liegt außerhalb der Jahre 1 bis 9999.");
      char buf[9];
      std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, m, d);
      std::memcpy(p, buf, 8);
      return;
    }
    case 'L':
      if (v.IsNull()) { p[0] = ' '; return; }
      if (v.kind != Value::Kind::Bool) wrongKind();
      p[0] = v.b ? 'T' : 'F';
      return;
    case 'I': case '+': {
      if (v.IsNull()) { std::memset(p, 0, n); return; }
      if (v.kind != Value::Kind::Int || n != 4) wrongKind();
      if (v.i < INT32_MIN || v.i > INT32_MAX) NoFit(f, "Die Zahl ist zu groß für das Feld.");
      if (h.FoxFamily()) putLE32(p, uint32_t(int32_t(v.i)));
      else putBE32(p, uint32_t(int32_t(v.i)) ^ 0x80000000u);
      return;
    }
    case 'O': {
      if (v.IsNull()) { std::memset(p, 0, n); return; }
      double d;
      if (!DoubleOf(v, d) || n != 8) wrongKind();
      putBE64(p, SortableFromDouble(d));
      return;
    }
    case '@': {
      if (v.IsNull()) { std::memset(p, 0, n); return; }
      if (v.kind != Value::Kind::Timestamp || n != 8) wrongKind();
      putBE64(p, std::bit_cast<uint64_t>(v.d));
      return;
    }
    case 'B': {
      double d;
      // The double has no blank pattern in DecodeValue, so Null in a field without a null bit is
      // stored as 0 and reads back as 0.
      if (v.IsNull()) d = 0;
      else if (!DoubleOf(v, d) || n != 8) wrongKind();
      const uint64_t bits = std::bit_cast<uint64_t>(d);
      putLE32(p, uint32_t(bits));
      putLE32(p + 4, uint32_t(bits >> 32));
      return;
    }
    case 'Y': {
      std::string dec = "0";
      if (!v.IsNull() && !DecimalOf(v, dec)) wrongKind();
      std::string canon;
      if (!ParseNumber(reinterpret_cast<const uint8_t*>(dec.data()), dec.size(), canon)) wrongKind();
      // Rounding to 4 places always writes a point with four digits after it, so removing the
      // point yields ten-thousandths: "-12.5" becomes "-12.5000", then 125000 with neg set.
      std::string s = RoundDecimal(canon, 4);
      const bool neg = s[0] == '-';
      if (neg) s.erase(0, 1);
      s.erase(s.find('.'), 1);
      // Any 19 digits fit into 64 unsigned bits, so std::stoull cannot throw; the next check then
      // narrows the result to the signed range.
      if (s.size() > 19) NoFit(f, "Der Betrag ist zu groß.");
      const uint64_t mag = std::stoull(s);
      if (mag > uint64_t(INT64_MAX)) NoFit(f, "Der Betrag ist zu groß.");
      const uint64_t u = neg ? uint64_t(0) - mag : mag;
      putLE32(p, uint32_t(u));
      putLE32(p + 4, uint32_t(u >> 32));
      return;
    }
    case 'T': {
      if (v.IsNull()) { std::memset(p, 0, n); return; }
      if (v.kind != Value::Kind::Timestamp) wrongKind();
      const int64_t ms = int64_t(std::llround(v.d));
      // Rounds down for times before day 0 too, so the time of day never goes negative: -1 ms
      // gives day -1 and 86,399,999 ms, where plain division would give day 0 and -1 ms.
      const int64_t day = ms >= 0 ? ms / kMsPerDayI : -((-ms + kMsPerDayI - 1) / kMsPerDayI);
      putLE32(p, uint32_t(day + kJulianOffset));
      putLE32(p + 4, uint32_t(ms - day * kMsPerDayI));
      return;
    }
    case 'V': case 'Q': {
      std::string s;
      if (!v.IsNull()) {
        if (v.kind != Value::Kind::Text && v.kind != Value::Kind::Bytes) wrongKind();
        s = v.s;
      }
      if (s.size() > n) NoFit(f, "Der Wert ist länger als das Feld.");
      std::memset(p, f.type == 'V' ? ' ' : 0, n);
      std::memcpy(p, s.data(), s.size());
      const bool shorter = s.size() < n;
      SetNullBit(h, f.varBit, shorter, rec);
      // Written after the filler and the data, which it cannot touch because the value is at least
      // one byte shorter than the field. "abc" in a V field of 10 is stored as abc, six blanks and
      // the byte 3.
      if (shorter) p[n - 1] = uint8_t(s.size());
      return;
    }
    default: wrongKind();
  }
}

}  // namespace kwt::dbase
