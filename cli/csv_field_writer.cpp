/*
 * Builds the CSV text of one stored field directly in the caller's line. The constructor does the
 * work that is the same for each record: it picks a way for every field and, for a single-byte
 * code page, tabulates the UTF-8 and the need for quotes of each byte. Append then follows the
 * chosen way, copying Alpha bytes through the table and formatting the other kinds from a decoded
 * value. When it returns false the line is untouched, and the caller has to produce the text by
 * other means.
 */
#include "cli/csv_field_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/dataset/ttable.h"
#include "engine/paradox/table.h"
#include "engine/text/codepage.h"
#include "engine/value.h"

namespace kwt::cli {

namespace {

void Two(std::string& out, unsigned v) {
  const char d[2] = {char('0' + v / 10 % 10), char('0' + v % 10)};
  out.append(d, 2);
}

// yyyy-mm-dd, the year with at least four digits and a sign before year 0.
void AppendDate(std::string& out, int64_t days) {
  // Year 5 is written as 0005 and year -5 as -0005.
  int y;
  unsigned m, d;
  CivilFromDayNumber(days, y, m, d);
  if (y < 0) out += '-';
  const unsigned year = unsigned(y < 0 ? -y : y);
  if (year < 10000) {
    const char digits[4] = {char('0' + year / 1000), char('0' + year / 100 % 10), char('0' + year / 10 % 10),
                            char('0' + year % 10)};
    out.append(digits, 4);
  } else {
    out += std::to_string(year);
  }
  out += '-';
  Two(out, m);
  out += '-';
  Two(out, d);
}

// hh:mm:ss[.mmm]
void AppendTime(std::string& out, int64_t ms) {
  // Expects a time that is not negative. 3723004 ms gives 01:02:03.004; the fraction is left out
  // when it is zero.
  const int64_t s = ms / 1000;
  const int64_t h = s / 3600;
  if (h < 100) Two(out, unsigned(h));
  else out += std::to_string(h);
  out += ':';
  Two(out, unsigned(s / 60 % 60));
  out += ':';
  Two(out, unsigned(s % 60));
  if (const int64_t f = ms % 1000) {
    const char digits[4] = {'.', char('0' + f / 100), char('0' + f / 10 % 10), char('0' + f % 10)};
    out.append(digits, 4);
  }
}

template <class T>
void AppendNumber(std::string& out, T v) {
  // to_chars ignores the locale, so the decimal sign is a point and no number needs quoting. It
  // writes no terminating zero; r.ptr marks the end.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

CsvFieldWriter::CsvFieldWriter(TTable& t) {
  const Table& table = *t.Handle();
  fields_ = table.Fields();
  bool singleByte = false;
  // A code page that raises here does not stop the dump: its Alpha fields just become Way::Other.
  try {
    const Codepage& cp = table.Cp();
    singleByte = cp.SingleByte();
    // Byte 0 is left out because it ends the text in Append.
    for (int b = 1; singleByte && b < 256; ++b) {
      // The fourth char of an entry holds the length, so a byte with more than three bytes of
      // UTF-8 rules out the table for all Alpha fields.
      const std::string u = cp.ToUtf8(std::string(1, char(b)));
      if (u.empty() || u.size() > 3) {
        singleByte = false;
        break;
      }
      std::memcpy(utf8_[size_t(b)].data(), u.data(), u.size());
      utf8_[size_t(b)][3] = char(u.size());
      // Judged by the converted character, not by the byte value, so it agrees with the text that
      // is written.
      quote_[size_t(b)] = u == "," || u == "\"" || u == "\r" || u == "\n";
    }
  } catch (const std::exception&) {
    singleByte = false;
  }
  for (const FieldDesc& f : fields_) {
    Way w = Way::Other;
    switch (f.type) {
      case PxType::Alpha: w = singleByte ? Way::Alpha : Way::Other; break;
      case PxType::Short:
      case PxType::Long:
      case PxType::AutoInc: w = Way::Integer; break;
      case PxType::Number:
      case PxType::Currency: w = Way::Number; break;
      case PxType::Date: w = Way::Date; break;
      case PxType::Time: w = Way::Time; break;
      case PxType::Timestamp: w = Way::Timestamp; break;
      case PxType::Logical: w = Way::Logical; break;
      default: break;
    }
    ways_.push_back(w);
  }
}

bool CsvFieldWriter::Append(int i, const uint8_t* rec, std::string& line) const {
  const Way w = ways_[size_t(i)];
  if (w == Way::Other) return false;
  const FieldDesc& f = fields_[size_t(i)];
  if (w == Way::Alpha) {
    const uint8_t* p = rec + f.offset;
    // The text ends at the first zero byte, or at the full field width when there is none.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(f.width)));
    if (!end) end = p + f.width;
    bool quote = false;
    // The whole text is scanned first because the opening quote has to go in before any character.
    for (const uint8_t* q = p; q < end; ++q) quote = quote || quote_[*q];
    if (quote) line += '"';
    for (const uint8_t* q = p; q < end; ++q) {
      const auto& u = utf8_[*q];
      if (u[0] == '"' && u[3] == 1) line += '"';
      line.append(u.data(), size_t(u[3]));
    }
    if (quote) line += '"';
    return true;
  }
  const Value v = DecodeField(f, rec);
  switch (v.kind) {
    // Null appends nothing and still counts as written, which leaves an empty field.
    case Value::Kind::Null: break;
    case Value::Kind::Int: AppendNumber(line, v.i); break;
    case Value::Kind::Float: AppendNumber(line, v.d); break;
    case Value::Kind::Bool: line += v.b ? "true" : "false"; break;
    case Value::Kind::Date: AppendDate(line, v.i); break;
    case Value::Kind::Time:
      if (v.i < 0) return false;  // no time of day: ExportText's spelling
      AppendTime(line, v.i);
      break;
    case Value::Kind::Timestamp: {
      // Beyond what a whole number of milliseconds holds: ExportText's spelling.
      if (!(std::fabs(v.d) < 9.0e18)) return false;
      const int64_t total = int64_t(std::floor(v.d));
      int64_t days = total / kMsPerDay, rest = total % kMsPerDay;
      // Division truncates toward zero. A total of -1 gives days 0 and rest -1, which is corrected
      // to the last millisecond of day -1.
      if (rest < 0) {
        rest += kMsPerDay;
        --days;
      }
      AppendDate(line, days);
      line += 'T';
      AppendTime(line, rest);
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace kwt::cli
