// A field value as the record codec produces and consumes it.
//
// Text (Alpha fields, memo contents) is held in the table's code page at this
// level; the dataset layer (ttable.h) converts to and from UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {

struct Value {
  enum class Kind { Null, Int, Float, Bool, Text, Date, Time, Timestamp, Bcd, Bytes };

  Kind kind = Kind::Null;
  int64_t i = 0;   // Int (S, I, +); Date: day number (1 = 0001-01-01); Time: ms since midnight
  double d = 0;    // Float (N, $); Timestamp: ms since 0001-01-01 00:00 minus one day
  bool b = false;  // Bool
  std::string s;   // Text (code-page bytes), Bcd (decimal "-123.45"), Bytes (raw)

  static Value Null() { return {}; }
  static Value Int(int64_t v) { Value x; x.kind = Kind::Int; x.i = v; return x; }
  static Value Float(double v) { Value x; x.kind = Kind::Float; x.d = v; return x; }
  static Value Bool(bool v) { Value x; x.kind = Kind::Bool; x.b = v; return x; }
  static Value Text(std::string v) { Value x; x.kind = Kind::Text; x.s = std::move(v); return x; }
  static Value Date(int64_t days) { Value x; x.kind = Kind::Date; x.i = days; return x; }
  static Value Time(int64_t ms) { Value x; x.kind = Kind::Time; x.i = ms; return x; }
  static Value Timestamp(double ms) { Value x; x.kind = Kind::Timestamp; x.d = ms; return x; }
  static Value Bcd(std::string decimal) { Value x; x.kind = Kind::Bcd; x.s = std::move(decimal); return x; }
  static Value RawBytes(std::string v) { Value x; x.kind = Kind::Bytes; x.s = std::move(v); return x; }

  bool IsNull() const { return kind == Kind::Null; }
  bool operator==(const Value&) const = default;
};

constexpr int64_t kMsPerDay = 86'400'000;

// Calendar helpers for the Paradox day number (day 1 = 1 January 0001,
// proleptic Gregorian).
int64_t DayNumberFromCivil(int y, unsigned m, unsigned d);
void CivilFromDayNumber(int64_t days, int& y, unsigned& m, unsigned& d);
bool ValidCivil(int y, unsigned m, unsigned d);

}  // namespace kwt
