/*
 * Turns names, values and models into SQL text for the two dialects. Values take one of two ways:
 * Literal gives an expression for statements, defaults and limits, AppendCopyField a field in
 * PostgreSQL's COPY format, which has its own escapes and no quotes. Both choose by the value's
 * own kind, not the column's, and share the date, time and hex forms. The functions keep no state
 * and do not check column or master indexes, so the caller must pass valid ones.
 */
#include "export/sql_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kwt::exporting {

namespace {

const char kHex[] = "0123456789abcdef";

// O'Neil becomes 'O''Neil'. NUL characters are left out, since they could end the statement's text
// early.
std::string Quoted(const std::string& s) {
  std::string r = "'";
  for (const char c : s) {
    if (c == '\'') r += '\'';
    if (c != '\0') r += c;
  }
  return r + "'";
}

// A text literal for SQLite: the sqlite3 shell drops a carriage return at
// the end of a line it reads, so one inside a text goes as char(13).
std::string SqliteQuoted(const std::string& s) {
  // "a" and "b" with a carriage return between them give ('a' || char(13) || 'b'). The parentheses
  // keep it a single operand wherever the literal is placed.
  if (s.find('\r') == std::string::npos) return Quoted(s);
  std::string r = "(";
  size_t from = 0;
  for (size_t cr = s.find('\r'); cr != std::string::npos; cr = s.find('\r', from)) {
    r += Quoted(s.substr(from, cr - from)) + " || char(13) || ";
    from = cr + 1;
  }
  return r + Quoted(s.substr(from)) + ")";
}

std::string ColumnList(const TableModel& m, const std::vector<int>& cols) {
  std::string s;
  for (int c : cols) s += (s.empty() ? "" : ", ") + QuoteName(m.columns[size_t(c)].name);
  return s;
}

}  // namespace

// Quoting keeps upper and lower case, spaces and reserved words intact; a quote inside the name is
// doubled.
std::string QuoteName(const std::string& name) {
  std::string r = "\"";
  for (const char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// SQLite has no date or time types: such a column gets numeric affinity, and a text like
// '2024-01-05', which is no number, is stored as text.
const char* TypeName(ColumnKind kind, Dialect d) {
  const bool pg = d == Dialect::Postgresql;
  switch (kind) {
    case ColumnKind::Text: return "TEXT";
    case ColumnKind::Real: return pg ? "DOUBLE PRECISION" : "REAL";
    case ColumnKind::Numeric: return "NUMERIC";
    case ColumnKind::Integer: return "INTEGER";
    case ColumnKind::Date: return "DATE";
    case ColumnKind::Time: return "TIME";
    case ColumnKind::Timestamp: return "TIMESTAMP";
    case ColumnKind::Boolean: return "BOOLEAN";
    case ColumnKind::Blob: return pg ? "BYTEA" : "BLOB";
  }
  return "TEXT";
}

// Years count through 0, which PostgreSQL does not know: year 0 is written as 0001 BC and -43 as
// 0044 BC. SQLite gets 0000 and -0043.
std::string DateText(int64_t dayNumber, Dialect d) {
  int y;
  unsigned m, day;
  CivilFromDayNumber(dayNumber, y, m, day);
  char buf[40];
  if (y >= 1 || (y == 0 && d == Dialect::Sqlite)) std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, day);
  else if (d == Dialect::Postgresql) std::snprintf(buf, sizeof buf, "%04d-%02u-%02u BC", 1 - y, m, day);
  else std::snprintf(buf, sizeof buf, "-%04d-%02u-%02u", -y, m, day);
  return buf;
}

// Takes milliseconds since midnight, not negative. 3723045 gives 01:02:03.045 and 3723000 gives
// 01:02:03, without a fraction.
std::string TimeText(int64_t ms) {
  char buf[32];
  const int64_t s = ms / 1000;
  if (ms % 1000)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(s / 3600), int(s / 60 % 60), int(s % 60), int(ms % 1000));
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return buf;
}

std::string TimestampText(double ms, Dialect d) {
  // Rounds down, also before day 0, where a plain cast would round towards zero.
  const int64_t total = int64_t(std::floor(ms));
  int64_t days = total / kMsPerDay, rest = total % kMsPerDay;
  // Division in C++ truncates, so -1 gives day 0 and rest -1; this makes it the last millisecond
  // of day -1.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  std::string date = DateText(days, d);
  // PostgreSQL wants the era after the time, so it is taken off the date and put at the end.
  const bool bc = date.size() > 3 && date.compare(date.size() - 3, 3, " BC") == 0;
  if (bc) date.resize(date.size() - 3);
  return date + " " + TimeText(rest) + (bc ? " BC" : "");
}

std::string RealText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Literal(const Value& v, ColumnKind kind, Dialect d) {
  const bool pg = d == Dialect::Postgresql;
  switch (v.kind) {
    case Value::Kind::Null: return "NULL";
    case Value::Kind::Int: return std::to_string(v.i);
    case Value::Kind::Float:
      // SQLite cannot store NaN and would turn it into NULL itself.
      if (std::isnan(v.d)) return pg ? "'NaN'::double precision" : "NULL";
      // SQLite has no word for infinity, but a number too large for a double is read as one.
      if (std::isinf(v.d)) return pg ? (v.d > 0 ? "'Infinity'::double precision" : "'-Infinity'::double precision")
                                     : (v.d > 0 ? "9e999" : "-9e999");
      {
        // A point or an exponent, so that SQLite reads a REAL.
        std::string s = RealText(v.d);
        // "5" becomes "5.0", while "1e+30" already has its exponent.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
      }
    case Value::Kind::Bool: return pg ? (v.b ? "TRUE" : "FALSE") : (v.b ? "1" : "0");
    case Value::Kind::Text: return pg ? Quoted(v.s) : SqliteQuoted(v.s);
    case Value::Kind::Date: return (pg ? "DATE " : "") + Quoted(DateText(v.i, d));
    case Value::Kind::Time: return (pg ? "TIME " : "") + Quoted(TimeText(v.i));
    case Value::Kind::Timestamp: return (pg ? "TIMESTAMP " : "") + Quoted(TimestampText(v.d, d));
    // The digits go out as they are, without a detour through double that could round them.
    case Value::Kind::Bcd: return v.s;
    case Value::Kind::Bytes: {
      std::string r = pg ? "'\\x" : "X'";
      for (const char c : v.s) {
        // The cast comes before the shift because a negative char would give an index outside the
        // table. Byte 0x4A gives "4a".
        r += kHex[static_cast<unsigned char>(c) >> 4];
        r += kHex[static_cast<unsigned char>(c) & 15];
      }
      return r + (pg ? "'::bytea" : "'");
    }
  }
  (void)kind;
  return "NULL";
}

// Appends a field without its separator. droppedNul is only ever set, never cleared, so one flag
// can serve a whole table.
void AppendCopyField(std::string& out, const Value& v, ColumnKind kind, bool& droppedNul) {
  (void)kind;
  switch (v.kind) {
    // An empty text writes nothing at all, which COPY keeps apart from this NULL mark.
    case Value::Kind::Null: out += "\\N"; return;
    case Value::Kind::Int: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, v.i);
      out.append(buf, r.ptr);
      return;
    }
    case Value::Kind::Float:
      if (std::isnan(v.d)) out += "NaN";
      else if (std::isinf(v.d)) out += v.d > 0 ? "Infinity" : "-Infinity";
      else {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.d);
        out.append(buf, r.ptr);
      }
      return;
    case Value::Kind::Bool: out += v.b ? 't' : 'f'; return;
    case Value::Kind::Text:
      // A bare tab would start a new field and a bare line break a new row; the backslash is
      // escaped because it introduces these codes.
      for (const char c : v.s) {
        switch (c) {
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\0': droppedNul = true; break;
          default: out += c;
        }
      }
      return;
    case Value::Kind::Date: out += DateText(v.i, Dialect::Postgresql); return;
    case Value::Kind::Time: out += TimeText(v.i); return;
    case Value::Kind::Timestamp: out += TimestampText(v.d, Dialect::Postgresql); return;
    case Value::Kind::Bcd: out += v.s; return;
    case Value::Kind::Bytes:
      // Two backslashes reach the stream; COPY reads them as one, and the bytea input then sees \x
      // and the hex digits.
      out += "\\\\x";
      for (const char c : v.s) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 15];
      }
      return;
  }
}

// Needs fk.master to be a valid index into tables and masterColumns to be filled in, as
// PrepareExport leaves them for the foreign keys it keeps.
std::string ForeignKeyClause(const TableModel& m, const ForeignKeyModel& fk, const std::vector<TableModel>& tables) {
  const TableModel& master = tables[size_t(fk.master)];
  return "FOREIGN KEY (" + ColumnList(m, fk.columns) + ") REFERENCES " + QuoteName(master.name) + " (" +
         ColumnList(master, fk.masterColumns) + ")";
}

std::string CreateTableSql(const TableModel& m, const std::vector<TableModel>& tables, bool foreignKeys, Dialect d) {
  std::string s = "CREATE TABLE " + QuoteName(m.name) + " (";
  for (size_t i = 0; i < m.columns.size(); ++i) {
    const Column& c = m.columns[i];
    const std::string name = QuoteName(c.name);
    s += (i ? ",\n  " : "\n  ") + name + " " + TypeName(c.kind, d);
    if (c.notNull) s += " NOT NULL";
    if (c.defaultValue) s += " DEFAULT " + Literal(*c.defaultValue, c.kind, d);
    // The limits are joined into one condition: minimum 1 and maximum 5 give CHECK ("Menge" >= 1
    // AND "Menge" <= 5). A NULL passes, since SQL rejects a row only when the condition is false.
    std::string check;
    if (c.textLength > 0) check = "length(" + name + ") <= " + std::to_string(c.textLength);
    if (c.minimum) check += (check.empty() ? "" : " AND ") + name + " >= " + Literal(*c.minimum, c.kind, d);
    if (c.maximum) check += (check.empty() ? "" : " AND ") + name + " <= " + Literal(*c.maximum, c.kind, d);
    if (!check.empty()) s += " CHECK (" + check + ")";
  }
  if (!m.primaryKey.empty()) s += ",\n  PRIMARY KEY (" + ColumnList(m, m.primaryKey) + ")";
  // The caller passes false when it adds the foreign keys later with ALTER TABLE.
  if (foreignKeys)
    for (const ForeignKeyModel& fk : m.foreignKeys)
      if (fk.master >= 0) s += ",\n  " + ForeignKeyClause(m, fk, tables);
  return s + "\n)";
}

// sqlName has to be unique across the whole script, as IndexNames makes it; the model's own index
// name is not used here.
std::string CreateIndexSql(const TableModel& m, size_t i, const std::string& sqlName, Dialect d) {
  (void)d;
  const IndexModel& ix = m.indexes[i];
  std::string cols;
  for (size_t k = 0; k < ix.columns.size(); ++k)
    cols += (k ? ", " : "") + QuoteName(m.columns[size_t(ix.columns[k])].name) + (ix.descending[k] ? " DESC" : "");
  return std::string(ix.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + QuoteName(sqlName) + " ON " +
         QuoteName(m.name) + " (" + cols + ")";
}

}  // namespace kwt::exporting
