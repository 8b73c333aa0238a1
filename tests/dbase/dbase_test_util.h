// Helpers of the dBase tests: our side of the peers' canonical values,
// copies of fixture tables, and the records of a table as text.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ascii.h"
#include "engine/dbase/dbf_table.h"
#include "tests/dbase/python_peer.h"
#include "tests/support/fixtures.h"

namespace kwt::test {

inline std::string Canon(dbase::DbfTable& t, const Value& v, char type) {
  char buf[64];
  switch (v.kind) {
    case Value::Kind::Null: return type == 'C' ? "" : "~";
    case Value::Kind::Bool: return v.b ? "T" : "F";
    case Value::Kind::Int: std::snprintf(buf, sizeof buf, "%.15g", double(v.i)); return buf;
    case Value::Kind::Float: std::snprintf(buf, sizeof buf, "%.15g", v.d); return buf;
    case Value::Kind::Bcd: std::snprintf(buf, sizeof buf, "%.15g", std::strtod(v.s.c_str(), nullptr)); return buf;
    case Value::Kind::Date: {
      int y; unsigned m, d;
      CivilFromDayNumber(v.i, y, m, d);
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
      return buf;
    }
    case Value::Kind::Timestamp: {  // as Python's isoformat()
      const int64_t ms = int64_t(v.d);
      const int64_t day = ms / kMsPerDay, rest = ms % kMsPerDay;
      int y; unsigned m, d;
      CivilFromDayNumber(day, y, m, d);
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, int(rest / 3600000), int(rest / 60000 % 60),
                    int(rest / 1000 % 60));
      std::string out = buf;
      if (rest % 1000) {
        std::snprintf(buf, sizeof buf, ".%03d000", int(rest % 1000));
        out += buf;
      }
      return out;
    }
    case Value::Kind::Text: return t.Cp().ToUtf8(v.s);
    case Value::Kind::Bytes: return "b:" + Hex(v.s);
    default: return "?";
  }
}

// Every record of `t` in the peer's line form (deletion flag first; memo
// fields only with `memos`).
inline std::vector<std::string> OurRecords(dbase::DbfTable& t, bool memos) {
  std::vector<std::string> lines;
  for (uint32_t r = 1; r <= t.RecordCount(); ++r) {
    const uint8_t* rec = t.Record(r);
    std::string line = Hex(dbase::DbfTable::Deleted(rec) ? "*" : " ");
    for (size_t i = 0; i < t.Fields().size(); ++i) {
      const char type = t.Fields()[i].type;
      const bool memo = dbase::IsMemoType(type, t.Header().flavour);
      if (memo && !memos) continue;
      line += "\x1f" + Hex(Canon(t, t.FieldValue(t.Record(r), int(i)), type));
    }
    lines.push_back(line);
  }
  return lines;
}

// Copies a fixture table's family (files of the same stem) into `dir`;
// the copies are writable.
inline fs::path CopyDbf(const fs::path& rel, const fs::path& dir) {
  const fs::path src = FixturesRoot() / rel;
  std::string stem = src.stem().string();
  for (const auto& e : fs::directory_iterator(src.parent_path())) {
    if (!AsciiEqualNoCase(e.path().stem().string(), stem)) continue;
    const std::string up = AsciiUpper(e.path().extension().string());
    if (up != ".DBF" && up != ".DBT" && up != ".MDX" && up != ".FPT" && up != ".NDX") continue;
    fs::copy_file(e.path(), dir / e.path().filename());
    fs::permissions(dir / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
  }
  return dir / src.filename();
}

}  // namespace kwt::test
