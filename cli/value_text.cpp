#include "cli/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "cli/base64.h"
#include "engine/text_format.h"
#include "engine/value.h"

namespace kwt::cli {

namespace {

std::string IsoDate(int64_t days) {
  int y;
  unsigned m, d;
  CivilFromDayNumber(days, y, m, d);
  char buf[32];
  if (y < 0)
    std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u", -y, m, d);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
  return buf;
}

std::string IsoTime(int64_t ms) {
  char buf[32];
  const int64_t s = ms / 1000;
  if (ms % 1000)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(s / 3600), int(s / 60 % 60), int(s % 60), int(ms % 1000));
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

std::string Shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int64_t ParseIsoDate(const std::string& t) {
  int y = 0;
  unsigned m = 0, d = 0;
  int n = 0;
  const bool neg = !t.empty() && t[0] == '-';
  if (std::sscanf(t.c_str() + (neg ? 1 : 0), "%d-%u-%u%n", &y, &m, &d, &n) != 3 ||
      size_t(n) + (neg ? 1 : 0) != t.size())
    throw std::runtime_error("'" + t + "' ist kein gültiges Datum (JJJJ-MM-TT)");
  if (neg) y = -y;
  if (m < 1 || m > 12 || d < 1 || d > 31) throw std::runtime_error("'" + t + "' ist kein gültiges Datum");
  return DayNumberFromCivil(y, m, d);
}

int64_t ParseIsoTime(const std::string& t) {
  int h = 0, mi = 0, s = 0, n = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &s, &n) != 3)
    throw std::runtime_error("'" + t + "' ist keine gültige Zeit (hh:mm:ss)");
  int ms = 0;
  if (size_t(n) < t.size()) {
    if (t[size_t(n)] != '.' || t.size() - size_t(n) - 1 > 3 || t.size() - size_t(n) - 1 == 0)
      throw std::runtime_error("'" + t + "' ist keine gültige Zeit");
    std::string frac = t.substr(size_t(n) + 1);
    for (char c : frac)
      if (c < '0' || c > '9') throw std::runtime_error("'" + t + "' ist keine gültige Zeit");
    frac.resize(3, '0');
    ms = std::stoi(frac);
  }
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    throw std::runtime_error("'" + t + "' ist keine gültige Zeit");
  return ((int64_t(h) * 60 + mi) * 60 + s) * 1000 + ms;
}

double ParseNumber(const std::string& t) {
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
    throw std::runtime_error("'" + t + "' ist keine gültige Zahl");
  return v;
}

}  // namespace

std::string ExportText(TField& f) {
  const Value v = f.GetValue();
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

void ImportText(TField& f, const std::string& text) {
  if (text.empty()) {
    f.Clear();
    return;
  }
  switch (f.DataType()) {
    case ftString:
    case ftMemo: f.SetValue(Value::Text(text)); return;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc: {
      int64_t n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw std::runtime_error("'" + text + "' ist keine gültige Ganzzahl");
      f.SetValue(Value::Int(n));
      return;
    }
    case ftFloat:
    case ftCurrency: f.SetValue(Value::Float(ParseNumber(text))); return;
    case ftBCD: f.SetValue(Value::Bcd(ParseBcd(text))); return;
    case ftBoolean:
      if (text == "true") f.SetValue(Value::Bool(true));
      else if (text == "false") f.SetValue(Value::Bool(false));
      else throw std::runtime_error("'" + text + "' ist kein Wahrheitswert (true/false)");
      return;
    case ftDate: f.SetValue(Value::Date(ParseIsoDate(text))); return;
    case ftTime: f.SetValue(Value::Time(ParseIsoTime(text))); return;
    case ftDateTime: {
      const size_t tpos = text.find('T');
      const int64_t days = ParseIsoDate(text.substr(0, tpos));
      const int64_t ms = tpos == std::string::npos ? 0 : ParseIsoTime(text.substr(tpos + 1));
      f.SetValue(Value::Timestamp(double(days) * double(kMsPerDay) + double(ms)));
      return;
    }
    case ftBytes: f.SetValue(Value::RawBytes(Base64Decode(text))); return;
    default: f.SetBlob(Base64Decode(text)); return;
  }
}

}  // namespace kwt::cli
