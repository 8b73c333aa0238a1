/*
 * Converts field values to and from the text of the exchange format. On the way out, ExportText
 * reads a field's Value and ValueText picks the form by its kind. On the way in, ImportText goes
 * by the field's data type and TextValue by a value kind, and both share the same parsers. A
 * parser either uses up the whole text or raises through Bad, so no value comes from a half-read
 * text. The empty text stands for null and is dealt with before a parser runs.
 */
#include "cli/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "cli/base64.h"
#include "engine/text/text_format.h"
#include "engine/value.h"

namespace kwt::cli {

namespace {

std::string IsoDate(int64_t days) {
  int y;
  unsigned m, d;
  CivilFromDayNumber(days, y, m, d);
  char buf[32];
  // The sign is printed apart from the year because %04d counts a minus in its width: year -44
  // gives -0044 here, but would otherwise come out as -044.
  if (y < 0)
    std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u", -y, m, d);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  return buf;
}

std::string IsoTime(int64_t ms) {
  char buf[32];
  const int64_t s = ms / 1000;
  // The fraction appears only when there is one: 3723000 gives 01:02:03, and 3723004 gives
  // 01:02:03.004.
  if (ms % 1000)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(s / 3600), int(s / 60 % 60), int(s % 60), int(ms % 1000));
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

std::string Shortest(double v) {
  char buf[64];
  // Without a format or precision, to_chars writes the fewest digits that read back as the same
  // double, whatever the locale, and these fit easily into 64 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A value as quoted in a message: long ones shortened, without splitting a
// UTF-8 character.
std::string Quote(const std::string& t) {
  constexpr size_t kShown = 40;
  if (t.size() <= kShown) return "'" + t + "'";
  // If byte 40 continues a character, the cut moves back to that character's first byte, which is
  // then left out too. With a two-byte character at bytes 39 and 40, 39 bytes are shown.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return "'" + t.substr(0, cut) + "…'";
}

[[noreturn]] void Bad(const std::string& text, const std::string& what) {
  throw std::runtime_error(Quote(text) + " " + what);
}

// 1 to `maxDigits` decimal digits at `pos`; advances past them.
bool Digits(const std::string& t, size_t& pos, size_t maxDigits, int64_t& v) {
  const size_t start = pos;
  v = 0;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9' && pos - start < maxDigits) v = v * 10 + (t[pos++] - '0');
  // A further digit straight after the run means that the number is too long: "123" with maxDigits
  // 2 stops at 12 and is refused, instead of leaving the 3 to the caller.
  return pos > start && !(pos < t.size() && t[pos] >= '0' && t[pos] <= '9');
}

bool Leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// yyyy-mm-dd, the year with a sign before year 1 (proleptic Gregorian,
// year 0 included). A day that the month does not have is refused, not
// carried into the next month.
int64_t ParseIsoDate(const std::string& t) {
  size_t pos = (!t.empty() && t[0] == '-') ? 1 : 0;
  int64_t y = 0, m = 0, d = 0;
  // The order of the tests matters: each separator is read only after pos is known to lie inside
  // the text, and the last test refuses anything after the day.
  if (!Digits(t, pos, 7, y) || pos >= t.size() || t[pos++] != '-' || !Digits(t, pos, 2, m) || pos >= t.size() ||
      t[pos++] != '-' || !Digits(t, pos, 2, d) || pos != t.size())
    Bad(t, "ist kein gültiges Datum (JJJJ-MM-TT)");
  if (t[0] == '-') y = -y;
  if (m < 1 || m > 12) Bad(t, "ist kein gültiges Datum (Monat 01 bis 12)");
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = (m == 2 && Leap(y)) ? 29 : kDays[m - 1];
  if (d < 1 || d > last)
    Bad(t, "ist kein gültiges Datum (der Monat " + std::to_string(m) + "/" + std::to_string(y) + " hat " +
               std::to_string(last) + " Tage)");
  return DayNumberFromCivil(int(y), unsigned(m), unsigned(d));
}

// hh:mm:ss[.mmm], 00:00:00 to 23:59:59.999.
int64_t ParseIsoTime(const std::string& t) {
  size_t pos = 0;
  int64_t h = 0, mi = 0, s = 0, ms = 0;
  if (!Digits(t, pos, 2, h) || pos >= t.size() || t[pos++] != ':' || !Digits(t, pos, 2, mi) || pos >= t.size() ||
      t[pos++] != ':' || !Digits(t, pos, 2, s))
    Bad(t, "ist keine gültige Zeit (hh:mm:ss)");
  if (pos < t.size()) {
    // Steps over the separator first and checks it afterwards at from - 1; a point with no digit
    // behind it fails in Digits.
    const size_t from = ++pos;
    if (t[from - 1] != '.' || !Digits(t, pos, 3, ms) || pos != t.size())
      Bad(t, "ist keine gültige Zeit (hh:mm:ss.mmm, höchstens drei Nachkommastellen)");
    // Scales the fraction to milliseconds by the number of digits read: ".5" gives 5, then 500,
    // and ".05" gives 5, then 50.
    for (size_t i = pos - from; i < 3; ++i) ms *= 10;
  }
  if (h > 23 || mi > 59 || s > 59) Bad(t, "ist keine gültige Zeit (00:00:00 bis 23:59:59.999)");
  return ((h * 60 + mi) * 60 + s) * 1000 + ms;
}

double ParseNumber(const std::string& t) {
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    Bad(t, "liegt außerhalb des Bereichs einer Gleitkommazahl");
  // from_chars stops at the first character it cannot use, so "1,5" yields 1 with the pointer on
  // the comma and is refused here. It also accepts "inf" and "nan", hence the test for a finite
  // value.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) Bad(t, "ist keine gültige Zahl");
  return v;
}

// Base64 exactly as the dump writes it: anything else (a character outside
// the alphabet, missing padding, bits that no byte takes) could lose bytes.
std::string DecodeBase64(const std::string& t) {
  std::string bytes;
  try {
    bytes = Base64Decode(t);
  } catch (const std::runtime_error&) {
    Bad(t, "ist kein gültiges Base64");
  }
  // Encoding the bytes again must give the same text. "QR==" differs from "QQ==" only in bits
  // beyond the single byte "A", so just the second form passes.
  if (Base64Encode(bytes) != t) Bad(t, "ist kein gültiges Base64");
  return bytes;
}

// A BCD text with no more decimals than the field keeps (trailing zeros
// aside): the engine would round the rest away.
std::string ParseBcdText(const std::string& t, int decimals) {
  const std::string dec = ParseBcd(t);
  const size_t dot = dec.find('.');
  if (dot != std::string::npos) {
    // Trailing zeros do not count as decimals: in "1.2500" the point is at 1 and the last other
    // digit at 3, which makes two decimals. In "5.00" the search ends on the point itself, so
    // there are none.
    const size_t lastDigit = dec.find_last_not_of('0');
    if (lastDigit > dot && lastDigit - dot > size_t(decimals))
      Bad(t, "hat mehr als " + std::to_string(decimals) + " Nachkommastellen");
  }
  return dec;
}

}  // namespace

std::string ExportText(TField& f) { return ValueText(f.GetValue()); }

Value TextValue(const std::string& text, Value::Kind kind, int decimals) {
  if (text.empty()) return Value::Null();
  switch (kind) {
    case Value::Kind::Text: return Value::Text(text);
    case Value::Kind::Int: {
      int64_t n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Bad(text, "ist keine gültige Ganzzahl");
      return Value::Int(n);
    }
    case Value::Kind::Float: return Value::Float(ParseNumber(text));
    case Value::Kind::Bcd: return Value::Bcd(ParseBcdText(text, decimals));
    case Value::Kind::Bool:
      if (text == "true") return Value::Bool(true);
      if (text == "false") return Value::Bool(false);
      // Bad does not return, so a text that is neither word does not run on into the date case.
      Bad(text, "ist kein Wahrheitswert (true/false)");
    case Value::Kind::Date: return Value::Date(ParseIsoDate(text));
    case Value::Kind::Time: return Value::Time(ParseIsoTime(text));
    case Value::Kind::Timestamp: {
      // A date without "T" is taken as midnight of that day: substr with npos yields the whole
      // text, and ms stays 0.
      const size_t tpos = text.find('T');
      const int64_t days = ParseIsoDate(text.substr(0, tpos));
      const int64_t ms = tpos == std::string::npos ? 0 : ParseIsoTime(text.substr(tpos + 1));
      return Value::Timestamp(double(days * kMsPerDay + ms));
    }
    case Value::Kind::Bytes: return Value::RawBytes(DecodeBase64(text));
    // Only the empty text can stand for Null, so any other text asked for as Null ends in the
    // error below.
    case Value::Kind::Null: break;
  }
  Bad(text, "passt zu keinem Feldtyp");
}

std::string ValueText(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float: return Shortest(v.d);
    case Value::Kind::Bool: return v.b ? "true" : "false";
    case Value::Kind::Text: return v.s;
    case Value::Kind::Date: return IsoDate(v.i);
    case Value::Kind::Time: return IsoTime(v.i);
    case Value::Kind::Timestamp: {
      const int64_t total = int64_t(std::floor(v.d));
      int64_t days = total / kMsPerDay, rest = total % kMsPerDay;
      // Division rounds toward zero, but the time of day must not be negative. A total of -1 gives
      // day 0 and rest -1, which becomes day -1 at 23:59:59.999.
      if (rest < 0) {
        rest += kMsPerDay;
        --days;
      }
      return IsoDate(days) + "T" + IsoTime(rest);
    }
    case Value::Kind::Bcd: return v.s;
    case Value::Kind::Bytes: return Base64Encode(v.s);
  }
  return {};
}

void ImportText(TField& f, const std::string& text, const Codepage& cp) {
  if (text.empty()) {
    f.Clear();
    return;
  }
  switch (f.DataType()) {
    case ftString: {
      // The length is measured in the table's code page, not in UTF-8: "Größe" has 7 bytes in
      // UTF-8 but 5 in a single-byte code page.
      const size_t bytes = cp.FromUtf8(text).size();  // refuses characters the code page lacks
      if (bytes > size_t(f.Size()))
        Bad(text, "ist zu lang: " + std::to_string(bytes) +
                      (cp.SingleByte() ? " Zeichen" : " Bytes in Codepage " + std::to_string(cp.Number())) +
                      ", das Feld fasst " + std::to_string(f.Size()));
      f.SetValue(Value::Text(text));
      return;
    }
    case ftMemo: f.SetValue(Value::Text(text)); return;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: {
      int64_t n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Bad(text, "ist keine gültige Ganzzahl");
      f.SetValue(Value::Int(n));  // the engine refuses a number beyond the field's range
      return;
    }
    case ftFloat:
    case ftCurrency: f.SetValue(Value::Float(ParseNumber(text))); return;
    // For a BCD field, Size is passed on as the number of decimals it keeps.
    case ftBCD: f.SetValue(Value::Bcd(ParseBcdText(text, f.Size()))); return;
    case ftBoolean:
      if (text == "true") f.SetValue(Value::Bool(true));
      else if (text == "false") f.SetValue(Value::Bool(false));
      else Bad(text, "ist kein Wahrheitswert (true/false)");
      return;
    case ftDate: f.SetValue(Value::Date(ParseIsoDate(text))); return;
    case ftTime: f.SetValue(Value::Time(ParseIsoTime(text))); return;
    case ftDateTime: {
      const size_t tpos = text.find('T');
      const int64_t days = ParseIsoDate(text.substr(0, tpos));
      const int64_t ms = tpos == std::string::npos ? 0 : ParseIsoTime(text.substr(tpos + 1));
      // Milliseconds are held in a double: beyond 2^53 they are no longer exact.
      const int64_t total = days * kMsPerDay + ms;
      constexpr int64_t kExact = int64_t(1) << 53;
      // 2^53 milliseconds reach about 285,000 years to either side of day 0, far less than the
      // seven digits of a year allow.
      if (total > kExact || total < -kExact) Bad(text, "liegt außerhalb des Bereichs eines Zeitstempels");
      f.SetValue(Value::Timestamp(double(total)));
      return;
    }
    case ftBytes: f.SetValue(Value::RawBytes(DecodeBase64(text))); return;  // the engine refuses a longer one
    // Every type without a case of its own is taken as binary, so its text must be base64.
    default: f.SetBlob(DecodeBase64(text)); return;
  }
}

}  // namespace kwt::cli
