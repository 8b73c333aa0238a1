/*
 * Converts numbers, dates and times to German text and back. The formatters give "?" for a date
 * out of range, while the parsers trim their input and hand whatever they can't read to Bad, which
 * raises and does not return. The timestamp functions rest on the date and time ones and use
 * kMsPerDay to split or join a day number and the milliseconds of that day.
 */
#include "engine/text/text_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/errors.h"
#include "engine/value.h"

namespace kwt {

namespace {
[[noreturn]] void Bad(const std::string& text, const char* what) {
  RaiseEngine(dbierr::kInvalidValue, "'" + text + "' " + what);
}

// An empty string counts as no number, so the callers need no test of their own for a missing
// digit run.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
}  // namespace

// The unsigned compare keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and
// so strip as control characters. Text of blanks only gives an empty string.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0,3".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf, out;
  // "1e+20" -> "1E20", "1e-05" -> "1E-5", '.' -> ','
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.') {
      out += ',';
    } else if (c == 'e') {
      out += 'E';
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        if (s[j] == '-') out += '-';
        ++j;
      }
      while (j + 1 < s.size() && s[j] == '0') ++j;
      out += s.substr(j);
      break;
    } else {
      out += c;
    }
  }
  return out;
}

std::string FormatCurrency(double v) {
  if (!std::isfinite(v)) return FormatFloat(v);
  char buf[400];  // the largest double has 309 integer digits
  std::snprintf(buf, sizeof buf, "%.2f", std::fabs(v));
  std::string digits = buf;
  const size_t dot = digits.find('.');
  std::string ip = digits.substr(0, dot), fp = digits.substr(dot + 1), grouped;
  for (size_t i = 0; i < ip.size(); ++i) {
    // A point goes in wherever a multiple of three digits is left: 1234567 gets one before index 1
    // (6 left) and index 4 (3 left), giving "1.234.567".
    if (i && (ip.size() - i) % 3 == 0) grouped += '.';
    grouped += ip[i];
  }
  return (v < 0 ? "-" : "") + grouped + "," + fp + " \u20AC";
}

std::string FormatDate(int64_t days) {
  // Day 3652059 is 31 December 9999, the last one with a four-digit year.
  if (days <= 0 || days > 3652059) return "?";
  int y;
  unsigned m, d;
  CivilFromDayNumber(days, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", d, m, y);
  return buf;
}

std::string FormatTime(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = ms / 1000;
  char buf[32];
  // Milliseconds are cut off, not rounded, and the modulo 100 holds the hours to two digits.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600 % 100), int(s / 60 % 60), int(s % 60));
  return buf;
}

std::string FormatTimestamp(double ms) {
  // Beyond the years 1..9999 (and NaN) there is no date to show; the bound
  // also keeps the conversion to an integer defined.
  constexpr double kLimit = 3652060.0 * double(kMsPerDay);
  if (!(ms > -kLimit && ms < kLimit)) return "?";
  const int64_t total = int64_t(std::floor(ms));
  int64_t days = total / kMsPerDay;
  int64_t rest = total % kMsPerDay;
  // Division truncates toward zero, so a negative total needs a step back: -1 ms gives day 0, rest
  // -1, which becomes day -1, rest 86399999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  std::string s = FormatDate(days);
  // A rest below one second would show as 00:00:00, so it counts as midnight and the time is left
  // out.
  if (rest / 1000 != 0) {
    s += ' ';
    s += FormatTime(rest);
  }
  return s;
}

std::string FormatBcd(const std::string& dec) {
  std::string s = dec;
  const size_t dot = s.find('.');
  // Zeros are stripped only behind a decimal point, otherwise "100" would shrink to "1". "-0.00"
  // ends up as "-0", which loses its sign below.
  if (dot != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  for (char& c : s)
    if (c == '.') c = ',';
  if (s == "-0") s = "0";
  return s;
}

int64_t ParseInteger(const std::string& text) {
  const std::string t = Trim(text);
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // Eighteen digits always fit an int64_t, so strtoll cannot overflow.
  if (t.empty() || !AllDigits(t.substr(i)) || t.size() - i > 18) Bad(text, "ist kein gültiger Integerwert");
  return std::strtoll(t.c_str(), nullptr, 10);
}

double ParseFloat(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) Bad(text, "ist kein gültiger Gleitkommawert");
  // With a comma present a point is refused, so "1.234,5" fails instead of being read with a
  // thousands separator. Without one the point is the decimal mark, and "1.234" is a little over
  // one.
  const bool hasComma = t.find(',') != std::string::npos;
  for (char& c : t) {
    if (c == ',') c = '.';
    else if (c == '.' && hasComma) Bad(text, "ist kein gültiger Gleitkommawert");
  }
  // strtod would also take "inf", "nan" and hexadecimal numbers; this filter keeps them out.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
          c == 'E'))
      Bad(text, "ist kein gültiger Gleitkommawert");
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // Text left over, as in "1,2,3" after its second comma, and overflow to infinity both end here.
  if (*end != '\0' || !std::isfinite(v)) Bad(text, "ist kein gültiger Gleitkommawert");
  return v;
}

int64_t ParseDate(const std::string& text) {
  const std::string t = Trim(text);
  int a = 0, b = 0, c = 0;
  char s1 = 0, s2 = 0;
  int n1 = 0, n3 = 0;
  // %n stores a position without adding to the count, so five means three numbers and two
  // separators. n1 is where the year starts in dd.mm.yyyy, and n3 must reach the end, which rules
  // out trailing text.
  if (std::sscanf(t.c_str(), "%d%c%d%c%n%d%n", &a, &s1, &b, &s2, &n1, &c, &n3) == 5 && size_t(n3) == t.size()) {
    int y, m, d;
    if (s1 == '-' && s2 == '-') {
      y = a, m = b, d = c;  // ISO 8601
    } else if (s1 == '.' && s2 == '.') {
      d = a, m = b, y = c;
      // The year's width in characters decides, not its value: "49" becomes 2049 and "50" 1950,
      // but "0050" stays the year 50.
      if (n3 - n1 <= 2) y += y < 50 ? 2000 : 1900;  // two-digit year
    } else {
      Bad(text, "ist kein gültiges Datum");
    }
    // A negative month or day turns into a huge unsigned number, which ValidCivil rejects.
    if (y < 1 || y > 9999 || !ValidCivil(y, unsigned(m), unsigned(d))) Bad(text, "ist kein gültiges Datum");
    return DayNumberFromCivil(y, unsigned(m), unsigned(d));
  }
  Bad(text, "ist kein gültiges Datum");
}

int64_t ParseTime(const std::string& text) {
  const std::string t = Trim(text);
  int h = 0, m = 0, s = 0, ms = 0, n = 0;
  // Seconds are optional: n first marks the end of the minutes and moves on only if seconds were
  // read. "12:30:" therefore leaves n at 5 and fails the length test below.
  const int got = std::sscanf(t.c_str(), "%d:%d%n:%d%n", &h, &m, &n, &s, &n);
  if (got < 2) Bad(text, "ist keine gültige Zeit");
  size_t pos = size_t(n);
  if (pos < t.size() && (t[pos] == ',' || t[pos] == '.')) {
    const std::string frac = t.substr(pos + 1);
    if (!AllDigits(frac) || frac.size() > 3) Bad(text, "ist keine gültige Zeit");
    // Padding on the right makes the fraction milliseconds: ",5" becomes "500", ",05" becomes
    // "050".
    ms = std::atoi((frac + std::string(3 - frac.size(), '0')).c_str());
    pos = t.size();
  }
  if (pos != t.size() || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
    Bad(text, "ist keine gültige Zeit");
  return ((int64_t(h) * 60 + m) * 60 + s) * 1000 + ms;
}

double ParseTimestamp(const std::string& text) {
  const std::string t = Trim(text);
  size_t sp = t.find_first_of(" T");
  if (sp == std::string::npos) return double(ParseDate(t) * kMsPerDay);
  // The sum is made in integers and stays far below 2^53, so the double holds it exactly.
  return double(ParseDate(t.substr(0, sp)) * kMsPerDay + ParseTime(t.substr(sp + 1)));
}

bool ParseBoolean(const std::string& text) {
  std::string t = Trim(text);
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (t == "true" || t == "t" || t == "wahr" || t == "ja" || t == "j" || t == "1" || t == "yes") return true;
  if (t == "false" || t == "f" || t == "falsch" || t == "nein" || t == "n" || t == "0" || t == "no") return false;
  Bad(text, "ist kein gültiger boolescher Wert");
}

// Works on the characters alone, without a double in between, so no digit is rounded. A plus sign
// is dropped, and the first comma or point becomes the decimal point; a second one is an error.
std::string ParseBcd(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) Bad(text, "ist kein gültiger BCD-Wert");
  std::string out;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    if (t[0] == '-') out += '-';
    i = 1;
  }
  bool dot = false, digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out += c;
      digit = true;
    } else if ((c == ',' || c == '.') && !dot) {
      out += '.';
      dot = true;
    } else {
      Bad(text, "ist kein gültiger BCD-Wert");
    }
  }
  if (!digit) Bad(text, "ist kein gültiger BCD-Wert");
  return out;
}

}  // namespace kwt
