// Record field encodings and the calendar behind Date and Timestamp values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/paradox/field_codec.h"
#include "engine/value.h"
#include "tests/support/fixtures.h"

namespace kwt {

// Readable values in failure messages.
static void PrintTo(const Value& v, std::ostream* os) {
  static const char* const kinds[] = {"Null", "Int",  "Float", "Bool", "Text",
                                      "Date", "Time", "Timestamp", "Bcd", "Bytes"};
  *os << kinds[int(v.kind)] << "(";
  switch (v.kind) {
    case Value::Kind::Int:
    case Value::Kind::Date:
    case Value::Kind::Time: *os << v.i; break;
    case Value::Kind::Float:
    case Value::Kind::Timestamp: *os << std::setprecision(17) << v.d; break;
    case Value::Kind::Bool: *os << (v.b ? "true" : "false"); break;
    case Value::Kind::Text:
    case Value::Kind::Bcd:
    case Value::Kind::Bytes: *os << '"' << v.s << '"'; break;
    case Value::Kind::Null: break;
  }
  *os << ")";
}

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

FieldDesc Field(PxType t, int width, uint8_t size = 0, std::string name = "Feld1") {
  FieldDesc f;
  f.name = std::move(name);
  f.type = t;
  f.size = size;
  f.width = width;
  return f;
}

// A BCD field as hex: byte 0, then `fill` bytes up to the last digit bytes
// (00 for positive values, FF for negative ones whose nibbles are inverted).
std::string Bcd17(const std::string& head, const std::string& tailDigits,
                  const std::string& fill = "00") {
  Bytes tail = FromHex(tailDigits);
  std::string s = head;
  for (size_t i = tail.size(); i < 16; ++i) s += " " + fill;
  for (uint8_t b : tail) s += " " + Hex(&b, 1);
  return s;
}

// ---------------------------------------------------------------------------
// Calendar

unsigned DaysInMonth(int y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

TEST(Calendar, KnownDayNumbers) {
  struct Case {
    int y;
    unsigned m, d;
    int64_t day;
  };
  const Case cases[] = {
      {1, 1, 1, 1},           {1, 12, 31, 365},      {100, 1, 1, 36'160},
      {1970, 1, 1, 719'163},  {1996, 5, 4, 728'783}, {2000, 2, 29, 730'179},
      {2000, 3, 1, 730'180},  {2018, 1, 1, 736'695}, {2020, 2, 1, 737'456},
      {9999, 12, 31, 3'652'059},
      // before day 1: year 0 is a leap year in the proleptic calendar
      {0, 12, 31, 0},         {0, 1, 1, -365},       {-1, 12, 31, -366},
      {-400, 1, 1, -146'462},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(DayNumberFromCivil(c.y, c.m, c.d), c.day);
    int y;
    unsigned m, d;
    CivilFromDayNumber(c.day, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

// Every day follows its predecessor in the calendar, across leap years,
// centuries and day numbers <= 0.
TEST(Calendar, ConsecutiveDaysAdvanceByOne) {
  int py;
  unsigned pm, pd;
  CivilFromDayNumber(-800'000, py, pm, pd);
  for (int64_t day = -799'999; day <= 3'700'000; ++day) {
    int y;
    unsigned m, d;
    CivilFromDayNumber(day, y, m, d);
    const bool nextDay = y == py && m == pm && d == pd + 1;
    const bool nextMonth = y == py && m == pm + 1 && d == 1 && pd == DaysInMonth(py, pm);
    const bool nextYear = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
    if (!(nextDay || nextMonth || nextYear)) {
      ADD_FAILURE() << "day " << day << " gives " << y << "-" << m << "-" << d << " after " << py
                    << "-" << pm << "-" << pd;
      return;
    }
    if (DayNumberFromCivil(y, m, d) != day) {
      ADD_FAILURE() << "day " << day << " does not round-trip";
      return;
    }
    py = y, pm = m, pd = d;
  }
}

TEST(Calendar, ExtremeDayNumbersDoNotOverflow) {
  for (int64_t day : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      int64_t(std::numeric_limits<int32_t>::min()),
                      int64_t(std::numeric_limits<int32_t>::max())}) {
    int y;
    unsigned m, d;
    CivilFromDayNumber(day, y, m, d);
    EXPECT_GE(m, 1u);
    EXPECT_LE(m, 12u);
    EXPECT_GE(d, 1u);
    EXPECT_LE(d, 31u);
  }
  int y;
  unsigned m, d;
  CivilFromDayNumber(std::numeric_limits<int32_t>::max(), y, m, d);
  EXPECT_EQ(DayNumberFromCivil(y, m, d), std::numeric_limits<int32_t>::max());
  // Nonsense input gives some number, not undefined behaviour.
  (void)DayNumberFromCivil(std::numeric_limits<int>::min(), 0, 0);
  (void)DayNumberFromCivil(std::numeric_limits<int>::max(), 99, 4'000'000'000u);
}

TEST(Calendar, ValidCivil) {
  struct Case {
    int y;
    unsigned m, d;
    bool valid;
  };
  const Case cases[] = {
      {1, 1, 1, true},       {9999, 12, 31, true},  {2000, 2, 29, true},  {2024, 2, 29, true},
      {1900, 2, 29, false},  {2023, 2, 29, false},  {2023, 4, 31, false}, {2023, 4, 30, true},
      {2023, 12, 31, true},  {2023, 13, 1, false},  {2023, 0, 1, false},  {2023, 1, 0, false},
      {2023, 1, 32, false},  {0, 1, 1, false},      {-5, 1, 1, false},    {10000, 1, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidCivil(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// ---------------------------------------------------------------------------
// Encodings of single values

struct CodecCase {
  const char* label;
  FieldDesc field;
  Value value;
  const char* hex;
  std::optional<Value> decoded = std::nullopt;  // when it differs from `value`
};

std::vector<CodecCase> EncodingCases() {
  const FieldDesc S = Field(PxType::Short, 2, 2), I = Field(PxType::Long, 4, 4),
                  A = Field(PxType::AutoInc, 4, 4), N = Field(PxType::Number, 8, 8),
                  C = Field(PxType::Currency, 8, 8), D = Field(PxType::Date, 4, 4),
                  T = Field(PxType::Time, 4, 4), TS = Field(PxType::Timestamp, 8, 8),
                  L = Field(PxType::Logical, 1, 1), A5 = Field(PxType::Alpha, 5, 5),
                  Y4 = Field(PxType::Bytes, 4, 4);
  return {
      {"S 1", S, Value::Int(1), "80 01"},
      {"S 256", S, Value::Int(256), "81 00"},
      {"S -1", S, Value::Int(-1), "7F FF"},
      {"S max", S, Value::Int(32767), "FF FF"},
      {"S min", S, Value::Int(-32767), "00 01"},
      {"S 0", S, Value::Int(0), "80 00"},
      {"S blank", S, Value::Null(), "00 00"},
      {"I 1", I, Value::Int(1), "80 00 00 01"},
      {"I -1", I, Value::Int(-1), "7F FF FF FF"},
      {"I max", I, Value::Int(2147483647), "FF FF FF FF"},
      {"I min", I, Value::Int(-2147483647), "00 00 00 01"},
      {"I blank", I, Value::Null(), "00 00 00 00"},
      {"+ 1", A, Value::Int(1), "80 00 00 01"},
      {"N 1234.5", N, Value::Float(1234.5), "C0 93 4A 00 00 00 00 00"},
      {"N -2.5", N, Value::Float(-2.5), "3F FB FF FF FF FF FF FF"},
      {"N 0", N, Value::Float(0.0), "80 00 00 00 00 00 00 00"},
      {"N blank", N, Value::Null(), "00 00 00 00 00 00 00 00"},
      {"$ 1234.5", C, Value::Float(1234.5), "C0 93 4A 00 00 00 00 00"},
      {"D 2018-01-01", D, Value::Date(736'695), "80 0B 3D B7"},
      {"D 1996-05-04", D, Value::Date(728'783), "80 0B 1E CF"},
      {"D -366", D, Value::Date(-366), "7F FF FE 92"},
      {"D blank", D, Value::Null(), "00 00 00 00"},
      {"T 01:00:01", T, Value::Time(3'601'000), "80 36 F2 68"},
      {"T midnight", T, Value::Time(0), "80 00 00 00"},
      {"T last ms", T, Value::Time(86'399'999), "85 26 5B FF"},
      {"@ 2020-02-01 01:00:01", TS, Value::Timestamp(63'716'202'001'000.0),
       "C2 CC F9 8A CB 19 34 00"},
      {"@ blank", TS, Value::Null(), "00 00 00 00 00 00 00 00"},
      {"L true", L, Value::Bool(true), "81"},
      {"L false", L, Value::Bool(false), "80"},
      {"L blank", L, Value::Null(), "00"},
      {"A short", A5, Value::Text("abc"), "61 62 63 00 00"},
      {"A full width", A5, Value::Text("abcde"), "61 62 63 64 65"},
      {"A high bytes", A5, Value::Text("\x81\xFF"), "81 FF 00 00 00"},
      {"A blank", A5, Value::Null(), "00 00 00 00 00"},
      {"Y short", Y4, Value::RawBytes(std::string("\x01\x00\x02", 3)), "01 00 02 00",
       Value::RawBytes(std::string("\x01\x00\x02\x00", 4))},
      {"Y full", Y4, Value::RawBytes("\xFF\xFE\xFD\xFC"), "FF FE FD FC"},
  };
}

TEST(CodecEncode, WorkedExamplesRoundTrip) {
  for (const CodecCase& c : EncodingCases()) {
    SCOPED_TRACE(c.label);
    const Bytes expected = FromHex(c.hex);
    Bytes rec(expected.size(), 0xAA);
    EncodeField(c.field, c.value, rec.data());
    EXPECT_EQ(Hex(rec.data(), rec.size()), Hex(expected.data(), expected.size()));
    EXPECT_EQ(DecodeField(c.field, expected.data()), c.decoded.value_or(c.value));
  }
}

// Currency, Number and Timestamp hold the double as it is, unrounded.
TEST(CodecEncode, DoublesKeepEveryBit) {
  const FieldDesc N = Field(PxType::Number, 8, 8);
  for (double d : {0.1, -0.1, 1e-300, -1e300, 5e-324, std::numeric_limits<double>::max(),
                   -std::numeric_limits<double>::max(), 12.345678901234567, -0.0}) {
    uint8_t rec[8];
    EncodeField(N, Value::Float(d), rec);
    const Value v = DecodeField(N, rec);
    ASSERT_EQ(v.kind, Value::Kind::Float);
    EXPECT_EQ(std::signbit(v.d), std::signbit(d)) << d;
    EXPECT_EQ(v.d, d);
  }
}

TEST(CodecEncode, IntegersAreAcceptedForNumberFields) {
  const FieldDesc C = Field(PxType::Currency, 8, 8);
  uint8_t rec[8];
  EncodeField(C, Value::Int(-3), rec);
  EXPECT_EQ(DecodeField(C, rec), Value::Float(-3.0));
}

// A field writes only its own bytes at its own offset.
TEST(CodecEncode, WritesOnlyTheFieldsBytes) {
  struct Case {
    FieldDesc field;
    Value value;
  };
  const Case cases[] = {
      {Field(PxType::Short, 2, 2), Value::Int(5)},
      {Field(PxType::Long, 4, 4), Value::Null()},
      {Field(PxType::Timestamp, 8, 8), Value::Timestamp(1.0)},
      {Field(PxType::Bcd, 17, 2), Value::Bcd("-1.5")},
      {Field(PxType::Alpha, 7, 7), Value::Text("x")},
      {Field(PxType::Bytes, 3, 3), Value::Null()},
      {Field(PxType::Logical, 1, 1), Value::Bool(true)},
  };
  for (const Case& c : cases) {
    FieldDesc f = c.field;
    f.offset = 5;
    Bytes rec(40, 0xAA);
    EncodeField(f, c.value, rec.data());
    const int width = f.type == PxType::Bcd ? 17 : f.width;
    for (int i = 0; i < 40; ++i) {
      if (i >= 5 && i < 5 + width) continue;
      EXPECT_EQ(rec[i], 0xAA) << TypeLetter(f.type) << " byte " << i;
    }
    EXPECT_EQ(DecodeField(f, rec.data()), c.value.kind == Value::Kind::Bcd
                                              ? Value::Bcd("-1.50")
                                              : c.value);
  }
}

TEST(CodecDecode, AlphaStopsAtFirstNul) {
  const FieldDesc A = Field(PxType::Alpha, 8, 8);
  const Bytes rec = FromHex("61 62 00 63 64 00 00 00");  // stale bytes behind the NUL
  EXPECT_EQ(DecodeField(A, rec.data()), Value::Text("ab"));
  const Bytes blankWithStale = FromHex("00 63 64 65 66 67 68 69");
  EXPECT_EQ(DecodeField(A, blankWithStale.data()), Value::Null());
}

TEST(CodecDecode, BytesKeepTrailingZeros) {
  const FieldDesc Y = Field(PxType::Bytes, 4, 4);
  const Bytes rec = FromHex("00 07 00 00");
  EXPECT_EQ(DecodeField(Y, rec.data()), Value::RawBytes(std::string("\x00\x07\x00\x00", 4)));
}

// Day numbers <= 0 and times past midnight occur in real files; they are
// returned unchanged so that a rewrite keeps them.
TEST(CodecDecode, OutOfRangeStoredValuesComeBackUnchanged) {
  struct Case {
    FieldDesc field;
    const char* hex;
    Value value;
  };
  const Case cases[] = {
      {Field(PxType::Date, 4, 4), "7F FF FE 92", Value::Date(-366)},
      {Field(PxType::Date, 4, 4), "80 00 00 00", Value::Date(0)},
      {Field(PxType::Time, 4, 4), "7F FF FF FF", Value::Time(-1)},
      {Field(PxType::Time, 4, 4), "FF FF FF FF", Value::Time(2147483647)},
  };
  for (const Case& c : cases) {
    const Bytes rec = FromHex(c.hex);
    EXPECT_EQ(DecodeField(c.field, rec.data()), c.value) << c.hex;
  }
}

// ---------------------------------------------------------------------------
// BCD

TEST(CodecBcd, EncodeCanonicalAndBytes) {
  struct Case {
    uint8_t size;
    const char* input;
    const char* canonical;
    std::string hex;
  };
  const Case cases[] = {
      {2, "1.23", "1.23", Bcd17("C2", "01 23")},
      {2, "-12.5", "-12.50", Bcd17("42", "ED AF", "FF")},
      {2, "0", "0.00", Bcd17("C2", "")},
      {2, "-0", "0.00", Bcd17("C2", "")},
      {2, "-0.004", "0.00", Bcd17("C2", "")},
      {2, "0.005", "0.01", Bcd17("C2", "00 01")},
      {2, "-0.005", "-0.01", Bcd17("42", "FF FE", "FF")},
      {2, "9.995", "10.00", Bcd17("C2", "10 00")},
      {2, "+7", "7.00", Bcd17("C2", "07 00")},
      {2, ".5", "0.50", Bcd17("C2", "00 50")},
      {2, "000123.4", "123.40", Bcd17("C2", "01 23 40")},
      {0, "123", "123", Bcd17("C0", "01 23")},
      {0, "5.", "5", Bcd17("C0", "05")},
      {0, "2.5", "3", Bcd17("C0", "03")},
      {0, "-2.5", "-3", Bcd17("40", "FC", "FF")},
      {0, "99999999999999999999999999999999", "99999999999999999999999999999999",
       Bcd17("C0", "99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99")},
      {32, "0.5", "0.50000000000000000000000000000000", Bcd17("E0", "50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
      {32, "-0.00000000000000000000000000000001", "-0.00000000000000000000000000000001",
       Bcd17("60", "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FE")},
      {4, "-1.23456", "-1.2346", Bcd17("44", "FE DC B9", "FF")},
  };
  const FieldDesc base = Field(PxType::Bcd, 17, 0, "Betrag");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " #" + std::to_string(c.size));
    FieldDesc f = base;
    f.size = c.size;
    uint8_t rec[17];
    EncodeField(f, Value::Bcd(c.input), rec);
    EXPECT_EQ(rec[0] & 0x3F, c.size);
    EXPECT_EQ(DecodeField(f, rec), Value::Bcd(c.canonical));
    EXPECT_EQ(Hex(rec, 17), Hex(FromHex(c.hex).data(), 17));
  }
}

TEST(CodecBcd, DecodeStoredBytes) {
  struct Case {
    uint8_t size;
    std::string hex;
    Value value;
  };
  const Case cases[] = {
      {2, Bcd17("00", ""), Value::Null()},
      // bit 6 clear means blank, whatever the other bits say
      {6, Bcd17("06", ""), Value::Null()},
      {2, Bcd17("82", "01 23"), Value::Null()},
      {2, Bcd17("C2", "01 23"), Value::Bcd("1.23")},
      // a non-decimal nibble ends the number: the digits behind it are zero
      {2, Bcd17("C2", "1A 99"), Value::Bcd("10.00")},
      // 0.123 written from a double (bcd.db)
      {32, Bcd17("E0", "12 29 99 99 99 99 99 99 98 0B 00 E0 00 00 BF 4A"),
       Value::Bcd("0.12299999999999999800000000000000")},
      {32, Bcd17("60", "ED D6 66 66 66 66 66 66 67 F4 FF 1F FF FF 40 B5"),
       Value::Bcd("-0.12299999999999999800000000000000")},
      {2, Bcd17("42", "FE DC", "FF"), Value::Bcd("-1.23")},
      // in a negative value a nibble is garbage when it is not after inverting
      {2, Bcd17("42", "FE 0C", "FF"), Value::Bcd("-1.00")},
      {2, Bcd17("42", "FE D0", "FF"), Value::Bcd("-1.20")},
      // negative zero prints without sign
      {0, "40 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", Value::Bcd("0")},
      // stored decimals differ from the field's: the field's count is shown
      {2, Bcd17("C3", "12 34"), Value::Bcd("1.23")},
      {4, Bcd17("C3", "12 34"), Value::Bcd("1.2340")},
      {2, Bcd17("C3", "12 35"), Value::Bcd("1.24")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    FieldDesc f = Field(PxType::Bcd, 17, c.size);
    const Bytes rec = FromHex(c.hex);
    ASSERT_EQ(rec.size(), 17u);
    EXPECT_EQ(DecodeField(f, rec.data()), c.value);
  }
}

TEST(CodecBcd, AcceptsIntegersAndDoubles) {
  const FieldDesc f = Field(PxType::Bcd, 17, 2);
  uint8_t rec[17];
  EncodeField(f, Value::Int(-42), rec);
  EXPECT_EQ(DecodeField(f, rec), Value::Bcd("-42.00"));
  EncodeField(f, Value::Float(0.125), rec);
  EXPECT_EQ(DecodeField(f, rec), Value::Bcd("0.13"));
  EncodeField(f, Value::Float(1e20), rec);
  EXPECT_EQ(DecodeField(f, rec), Value::Bcd("100000000000000000000.00"));
}

// ---------------------------------------------------------------------------
// Refusals

TEST(CodecEncode, RefusesValuesThatDoNotFit) {
  struct Case {
    const char* label;
    FieldDesc field;
    Value value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"S too big", Field(PxType::Short, 2, 2, "Menge"), Value::Int(32768)},
      {"S -32768 reads as blank", Field(PxType::Short, 2, 2, "Menge"), Value::Int(-32768)},
      {"I too big", Field(PxType::Long, 4, 4, "Menge"), Value::Int(2147483648LL)},
      {"I min reads as blank", Field(PxType::Long, 4, 4, "Menge"), Value::Int(-2147483648LL)},
      {"+ too big", Field(PxType::AutoInc, 4, 4, "Nr"), Value::Int(1LL << 40)},
      {"D too big", Field(PxType::Date, 4, 4, "Datum"), Value::Date(1LL << 31)},
      {"T negative", Field(PxType::Time, 4, 4, "Zeit"), Value::Time(-1)},
      {"T 24:00", Field(PxType::Time, 4, 4, "Zeit"), Value::Time(kMsPerDay)},
      {"A too long", Field(PxType::Alpha, 5, 5, "Name"), Value::Text("abcdef")},
      {"A with NUL", Field(PxType::Alpha, 5, 5, "Name"), Value::Text(std::string("a\0b", 3))},
      {"Y too long", Field(PxType::Bytes, 2, 2, "Roh"), Value::RawBytes("abc")},
      {"N NaN", Field(PxType::Number, 8, 8, "Wert"), Value::Float(nan)},
      {"$ infinite", Field(PxType::Currency, 8, 8, "Wert"), Value::Float(-inf)},
      {"@ NaN", Field(PxType::Timestamp, 8, 8, "Zeitpunkt"), Value::Timestamp(nan)},
      {"# too many digits", Field(PxType::Bcd, 17, 2, "Betrag"),
       Value::Bcd("1000000000000000000000000000000")},
      {"# rounding carries over", Field(PxType::Bcd, 17, 2, "Betrag"),
       Value::Bcd("999999999999999999999999999999.995")},
      {"# 32 decimals leave no integer digit", Field(PxType::Bcd, 17, 32, "Betrag"),
       Value::Bcd("1")},
      {"# not a number", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd("12a")},
      {"# comma", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd("1,5")},
      {"# exponent", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd("1e3")},
      {"# empty", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd("")},
      {"# sign only", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd("-")},
      {"# point only", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd(".")},
      {"# blank around", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bcd(" 1")},
      {"# NaN", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Float(nan)},
      {"# 33 decimals", Field(PxType::Bcd, 17, 33, "Betrag"), Value::Bcd("0")},
      {"L from Int", Field(PxType::Logical, 1, 1, "Aktiv"), Value::Int(1)},
      {"S from Float", Field(PxType::Short, 2, 2, "Menge"), Value::Float(1.0)},
      {"A from Bytes", Field(PxType::Alpha, 5, 5, "Name"), Value::RawBytes("a")},
      {"Y from Text", Field(PxType::Bytes, 5, 5, "Roh"), Value::Text("a")},
      {"D from Int", Field(PxType::Date, 4, 4, "Datum"), Value::Int(5)},
      {"T from Date", Field(PxType::Time, 4, 4, "Zeit"), Value::Date(5)},
      {"@ from Float", Field(PxType::Timestamp, 8, 8, "Zeitpunkt"), Value::Float(5)},
      {"N from Text", Field(PxType::Number, 8, 8, "Wert"), Value::Text("5")},
      {"# from Bool", Field(PxType::Bcd, 17, 2, "Betrag"), Value::Bool(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes rec(20, 0xAA);
    try {
      EncodeField(c.field, c.value, rec.data());
      ADD_FAILURE() << "accepted";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kInvalidValue);
      EXPECT_NE(std::string(e.what()).find("'" + c.field.name + "'"), std::string::npos)
          << e.what();
    }
    // a refused value leaves the record alone
    EXPECT_EQ(rec, Bytes(20, 0xAA));
  }
}

TEST(CodecEncode, BlobTypesAreNotFieldValues) {
  for (PxType t : {PxType::Memo, PxType::Blob, PxType::FmtMemo, PxType::Ole, PxType::Graphic}) {
    const FieldDesc f = Field(t, 20, 20, "Notiz");
    Bytes rec(20, 0);
    try {
      EncodeField(f, Value::Text("x"), rec.data());
      ADD_FAILURE() << "encoded";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.Code(), dbierr::kInvalidFieldType);
    }
    EXPECT_THROW(DecodeField(f, rec.data()), EDBEngineError);
  }
  EXPECT_THROW(DecodeField(Field(PxType(0x33), 4, 4), Bytes(4, 1).data()), EDBEngineError);
}

// ---------------------------------------------------------------------------
// BLOB references

TEST(CodecBlobRef, LeaderAndLittleEndianTrailer) {
  FieldDesc f = Field(PxType::Memo, 15, 15, "Notiz");
  f.offset = 2;
  BlobRef ref;
  ref.leader = "hi";
  ref.offsetAndIndex = 0x000010FF;
  ref.length = 300;
  ref.modNr = 7;
  Bytes rec(19, 0xAA);
  EncodeBlobRef(f, ref, rec.data());
  EXPECT_EQ(Hex(rec.data(), rec.size()),
            "AA AA 68 69 00 00 00 FF 10 00 00 2C 01 00 00 07 00 AA AA");
  const BlobRef back = DecodeBlobRef(f, rec.data());
  EXPECT_EQ(back.leader, std::string("hi\0\0\0", 5));
  EXPECT_EQ(back.offsetAndIndex, 0x000010FFu);
  EXPECT_EQ(back.length, 300u);
  EXPECT_EQ(back.modNr, 7);

  const FieldDesc noLeader = Field(PxType::Blob, 10, 10);
  Bytes trailer = FromHex("00 30 00 00 05 00 00 00 01 00");
  const BlobRef r2 = DecodeBlobRef(noLeader, trailer.data());
  EXPECT_TRUE(r2.leader.empty());
  EXPECT_EQ(r2.offsetAndIndex, 0x3000u);
  EXPECT_EQ(r2.length, 5u);
  EXPECT_EQ(r2.modNr, 1);
}

TEST(CodecBlobRef, RefusesLeaderLongerThanField) {
  const FieldDesc f = Field(PxType::Memo, 12, 12, "Notiz");
  BlobRef ref;
  ref.leader = "abc";
  Bytes rec(12, 0);
  EXPECT_THROW(EncodeBlobRef(f, ref, rec.data()), EDBEngineError);
  EXPECT_THROW(DecodeBlobRef(Field(PxType::Memo, 9, 9), rec.data()), EDBEngineError);
}

// ---------------------------------------------------------------------------
// Byte order of encoded values is the order of the values

TEST(CodecCompare, EncodedOrderFollowsValueOrder) {
  struct Series {
    FieldDesc field;
    std::vector<Value> ascending;  // blank first
  };
  const Series series[] = {
      {Field(PxType::Short, 2, 2),
       {Value::Null(), Value::Int(-32767), Value::Int(-256), Value::Int(-1), Value::Int(0),
        Value::Int(1), Value::Int(255), Value::Int(256), Value::Int(32767)}},
      {Field(PxType::Long, 4, 4),
       {Value::Null(), Value::Int(-2147483647), Value::Int(-65536), Value::Int(-1), Value::Int(0),
        Value::Int(1), Value::Int(65536), Value::Int(2147483647)}},
      {Field(PxType::Number, 8, 8),
       {Value::Null(), Value::Float(-1e300), Value::Float(-2.5), Value::Float(-1),
        Value::Float(-1e-300), Value::Float(0), Value::Float(1e-300), Value::Float(0.5),
        Value::Float(1234.5), Value::Float(1e300)}},
      {Field(PxType::Date, 4, 4),
       {Value::Null(), Value::Date(-366), Value::Date(1), Value::Date(728'783),
        Value::Date(736'695)}},
      {Field(PxType::Bcd, 17, 2),
       {Value::Null(), Value::Bcd("-1000.00"), Value::Bcd("-12.50"), Value::Bcd("-12.49"),
        Value::Bcd("-0.01"), Value::Bcd("0.00"), Value::Bcd("0.01"), Value::Bcd("12.50"),
        Value::Bcd("1000.00")}},
      {Field(PxType::Alpha, 6, 6),
       {Value::Null(), Value::Text("A"), Value::Text("Kkkkkk"), Value::Text("a"),
        Value::Text("ab"), Value::Text("blank"), Value::Text("\xE4")}},
      {Field(PxType::Logical, 1, 1), {Value::Null(), Value::Bool(false), Value::Bool(true)}},
  };
  for (const Series& s : series) {
    FieldDesc f = s.field;
    f.offset = 1;
    std::vector<Bytes> recs;
    for (const Value& v : s.ascending) {
      Bytes rec(f.offset + 17 + 1, 0x55);
      EncodeField(f, v, rec.data());
      recs.push_back(rec);
    }
    for (size_t i = 0; i < recs.size(); ++i)
      for (size_t j = 0; j < recs.size(); ++j) {
        const int expected = i < j ? -1 : (i > j ? 1 : 0);
        EXPECT_EQ(CompareEncoded(f, recs[i].data(), recs[j].data()), expected)
            << TypeLetter(f.type) << " " << i << " vs " << j;
      }
  }
}

// ---------------------------------------------------------------------------
// Real tables (decoded by hand from the header and the first data block)

struct SmallTable {
  std::vector<FieldDesc> fields;
  std::vector<const uint8_t*> records;
  std::string data;
};

// Reads a level >= 4 table whose records all lie in its first block.
bool LoadSmallTable(const std::string& rel, SmallTable& t) {
  const auto path = test::FixturesRoot() / rel;
  if (!std::filesystem::exists(path)) return false;
  t.data = test::ReadFile(path);
  const auto* p = reinterpret_cast<const uint8_t*>(t.data.data());
  EXPECT_GE(p[0x39], 9) << "level >= 4 expected";
  const int recordSize = getLE16(p);
  const int headerSize = getLE16(p + 2);
  const int blockSize = p[5] * 1024;
  const uint32_t numRecords = getLE32(p + 6);
  const int firstBlock = getLE16(p + 0x0E);
  const int numFields = getLE16(p + 0x21);
  int offset = 0;
  for (int i = 0; i < numFields; ++i) {
    FieldDesc f;
    f.name = "F" + std::to_string(i + 1);
    f.type = PxType(p[0x78 + 2 * i]);
    f.size = p[0x79 + 2 * i];
    f.width = FieldWidth(f.type, f.size);
    f.offset = offset;
    offset += f.width;
    t.fields.push_back(f);
  }
  EXPECT_EQ(offset, recordSize);
  const size_t block = size_t(headerSize) + size_t(firstBlock - 1) * blockSize;
  const int16_t addDataSize = getLE16s(p + block + 4);
  const uint32_t inBlock = addDataSize < 0 ? 0 : uint32_t(addDataSize / recordSize + 1);
  EXPECT_EQ(inBlock, numRecords) << "all records in the first block expected";
  for (uint32_t r = 0; r < inBlock; ++r)
    t.records.push_back(p + block + 6 + size_t(r) * recordSize);
  return true;
}

TEST(CodecRealTables, FieldTypeSamples) {
  struct Case {
    const char* table;
    std::vector<std::vector<Value>> records;
  };
  const Case cases[] = {
      {"paradoxdriver/fields/date4.db",
       {{Value::Date(736'695)}, {Value::Date(736'726)}, {Value::Date(736'696)}}},
      {"paradoxdriver/fields/time.db",
       {{Value::Time(3'601'000)}, {Value::Null()}, {Value::Time(10'803'000)}}},
      {"paradoxdriver/fields/timestamp.db",
       {{Value::Null()}, {Value::Timestamp(63'716'202'001'000.0)}}},
      {"paradoxdriver/fields/logical.db",
       {{Value::Bool(true)}, {Value::Bool(false)}, {Value::Bool(true)}, {Value::Bool(true)}}},
      {"paradoxdriver/fields/bcd.db",
       {{Value::Bcd("1.23"), Value::Bcd("1"), Value::Bcd("0.12299999999999999800000000000000")},
        {Value::Bcd("-1.23"), Value::Bcd("-1"), Value::Bcd("-0.12299999999999999800000000000000")},
        {Value::Bcd("0.00"), Value::Null(), Value::Bcd("0.99990000000000001180000000000000")}}},
  };
  int loaded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    SmallTable t;
    if (!LoadSmallTable(c.table, t)) continue;
    ++loaded;
    ASSERT_EQ(t.records.size(), c.records.size());
    for (size_t r = 0; r < t.records.size(); ++r) {
      ASSERT_EQ(t.fields.size(), c.records[r].size());
      for (size_t i = 0; i < t.fields.size(); ++i) {
        const Value v = DecodeField(t.fields[i], t.records[r]);
        EXPECT_EQ(v, c.records[r][i]) << "record " << r << " field " << i;
        // re-encoding gives the stored bytes back, except in bcd.db's third
        // field, whose values end in garbage nibbles
        const bool garbage = t.fields[i].type == PxType::Bcd && i == 2;
        if (!garbage) {
          Bytes rec(t.fields[i].offset + 17, 0);
          EncodeField(t.fields[i], v, rec.data());
          const int w = t.fields[i].width;
          EXPECT_EQ(Hex(rec.data() + t.fields[i].offset, w),
                    Hex(t.records[r] + t.fields[i].offset, w))
              << "record " << r << " field " << i;
        }
      }
    }
  }
  if (!loaded) GTEST_SKIP() << "fixtures not found under " << test::FixturesRoot();
}

}  // namespace
}  // namespace kwt
