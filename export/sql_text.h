// SQL text of an export in the two dialects: quoted names, column types,
// values as literals (for DEFAULT, CHECK and the INSERTs of a SQLite
// script) and as PostgreSQL's COPY text, and the statements that make a
// table and its indexes.
#pragma once

#include <string>
#include <vector>

#include "engine/value.h"
#include "export/table_model.h"

namespace kwt::exporting {

enum class Dialect { Sqlite, Postgresql };

// "name" with '"' doubled.
std::string QuoteName(const std::string& name);

// The column type: TEXT, REAL / DOUBLE PRECISION, NUMERIC, INTEGER, DATE,
// TIME, TIMESTAMP, BOOLEAN, BLOB / BYTEA.
const char* TypeName(ColumnKind kind, Dialect d);

// Dates as yyyy-mm-dd, times as hh:mm:ss[.mmm], time stamps as
// "yyyy-mm-dd hh:mm:ss[.mmm]". Years before 1 go as PostgreSQL writes them
// ("0001-01-01 BC" for year 0) in that dialect and with a sign in SQLite.
std::string DateText(int64_t dayNumber, Dialect d);
std::string TimeText(int64_t ms);
std::string TimestampText(double ms, Dialect d);

// A number in the shortest form that reads back exactly.
std::string RealText(double v);

// `v` (of a column of `kind`) as an SQL literal: NULL, numbers, 'text',
// X'..' / '\x..'::bytea, TRUE/FALSE (1/0 in SQLite), dates as text
// (DATE '...' and the like in PostgreSQL).
std::string Literal(const Value& v, ColumnKind kind, Dialect d);

// `v` as a field of PostgreSQL's COPY text format (\N for blank,
// backslash escapes, bytea as \\x..). NUL characters, which PostgreSQL's
// text cannot hold, are left out; `droppedNul` is set when there were any.
void AppendCopyField(std::string& out, const Value& v, ColumnKind kind, bool& droppedNul);

// CREATE TABLE with the columns, their NOT NULL, DEFAULT and CHECK
// constraints and the primary key; with `foreignKeys` also the foreign
// keys whose master lies in `tables` (SQLite has no other place for them).
std::string CreateTableSql(const TableModel& m, const std::vector<TableModel>& tables, bool foreignKeys, Dialect d);

// CREATE [UNIQUE] INDEX of index `i` of `m` under the name `sqlName`.
std::string CreateIndexSql(const TableModel& m, size_t i, const std::string& sqlName, Dialect d);

// The foreign key `fk` of `m` as part of a statement: FOREIGN KEY (..)
// REFERENCES master (..).
std::string ForeignKeyClause(const TableModel& m, const ForeignKeyModel& fk, const std::vector<TableModel>& tables);

}  // namespace kwt::exporting
