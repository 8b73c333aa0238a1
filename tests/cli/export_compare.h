// Values of an exported table compared with kwt-cli dump: each value in one
// canonical text, whether it comes from the dump's CSV, from SQLite or from
// PostgreSQL's COPY output, so that rows can be compared as text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/base64.h"
#include "cli/cli_commands.h"
#include "cli/csv.h"
#include "engine/dataset/ttable.h"
#include "engine/text/codepage.h"
#include "export/sql_text.h"
#include "export/table_model.h"
#include "grid/rtf_reader.h"

namespace kwt::test {

using exporting::ColumnKind;
using Row = std::vector<std::string>;
constexpr const char* kNull = "<NULL>";

inline std::string Hex(const std::string& bytes) {
  static const char h[] = "0123456789abcdef";
  std::string r;
  for (const char c : bytes) {
    r += h[static_cast<unsigned char>(c) >> 4];
    r += h[static_cast<unsigned char>(c) & 15];
  }
  return r;
}

// 15 significant digits: what SQLite keeps of a NUMERIC.
inline std::string Number15(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// "hh:mm:ss[.f...]" as milliseconds in kwt's form.
inline std::string TimeCanon(const std::string& t) {
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return "?" + t;
  const int64_t ms = int64_t(std::llround(((h * 60.0 + m) * 60.0 + s) * 1000.0));
  return exporting::TimeText(ms);
}

// A date of PostgreSQL ("0001-01-01 BC") as kwt's SQLite form.
inline std::string DateCanon(std::string d) {
  if (d.size() > 3 && d.compare(d.size() - 3, 3, " BC") == 0) {
    d.resize(d.size() - 3);
    const int y = std::atoi(d.c_str());
    char buf[16];
    std::snprintf(buf, sizeof buf, y == 1 ? "%04d" : "-%04d", y - 1);
    d = buf + d.substr(d.find('-'));
  }
  return d;
}

inline std::string TimestampCanon(std::string t) {
  std::string bc;
  if (t.size() > 3 && t.compare(t.size() - 3, 3, " BC") == 0) {
    bc = " BC";
    t.resize(t.size() - 3);
  }
  size_t sep = t.find('T');
  if (sep == std::string::npos) sep = t.find(' ', 1);
  if (sep == std::string::npos) return DateCanon(t + bc) + " 00:00:00";
  return DateCanon(t.substr(0, sep) + bc) + " " + TimeCanon(t.substr(sep + 1));
}

// A value from kwt-cli dump's CSV, of a column of field type `type`.
inline std::string FromDump(const std::string& text, const exporting::Column& c, bool dropNul) {
  if (text.empty()) return kNull;
  switch (c.kind) {
    case ColumnKind::Integer: return text;
    case ColumnKind::Real: return exporting::RealText(std::strtod(text.c_str(), nullptr));
    case ColumnKind::Numeric: return Number15(std::strtod(text.c_str(), nullptr));
    case ColumnKind::Boolean: return text == "true" ? "1" : "0";
    case ColumnKind::Date: return text;
    case ColumnKind::Time: return TimeCanon(text);
    case ColumnKind::Timestamp: return TimestampCanon(text);
    case ColumnKind::Blob: {
      std::string bytes = c.type == ftBytes ? cli::Base64Decode(text) : cli::Base64Decode(text);
      if (c.type == ftGraphic) bytes = GraphicContent(bytes);
      return Hex(bytes);
    }
    case ColumnKind::Text: {
      std::string s = text;
      if (c.type == ftFmtMemo) {
        const std::string stored = cli::Base64Decode(text);
        s = FormattedMemoText(stored);
        if (s.rfind("{\\rtf", 0) == 0) s = RtfToPlainText(stored, kAnsiCodepage).text;
      }
      if (dropNul) s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
      return s.empty() ? kNull : s;
    }
  }
  return text;
}

// The table's rows as dumped; nullopt when the dump fails.
inline std::optional<std::vector<Row>> DumpRows(const exporting::TableModel& m, bool dropNul) {
  std::ostringstream out, warnings;
  try {
    cli::Dump(m.path, out, &warnings);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::istringstream in(out.str());
  cli::ReadCsvRecord(in);  // header
  std::vector<Row> rows;
  while (auto rec = cli::ReadCsvRecord(in)) {
    Row r;
    for (size_t i = 0; i < rec->size() && i < m.columns.size(); ++i) r.push_back(FromDump((*rec)[i], m.columns[i], dropNul));
    rows.push_back(std::move(r));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A database's text of a value (SQLite's or PostgreSQL's COPY output) in the same form.
inline std::string FromDatabase(const std::string& text, const exporting::Column& c) {
  switch (c.kind) {
    case ColumnKind::Real: return exporting::RealText(std::strtod(text.c_str(), nullptr));
    case ColumnKind::Numeric: return Number15(std::strtod(text.c_str(), nullptr));
    case ColumnKind::Boolean: return text == "t" || text == "1" ? "1" : "0";
    case ColumnKind::Date: return DateCanon(text);
    case ColumnKind::Time: return TimeCanon(text);
    case ColumnKind::Timestamp: return TimestampCanon(text);
    case ColumnKind::Blob: return text.rfind("\\x", 0) == 0 ? text.substr(2) : Hex(text);
    case ColumnKind::Text: return text.empty() ? kNull : text;
    default: return text;
  }
}

}  // namespace kwt::test
