/*
 * Writes the script table by table: definition, rows, then indexes, so indexes are built over
 * loaded data. Rows are not collected; ForEachRecord hands over one at a time, and it is formatted
 * by sql_text and written at once. Foreign keys depend on the tables' order for SQLite, while
 * PostgreSQL gets them at the end.
 */
#include "export/sql_script.h"

#include <ostream>

namespace kwt::exporting {

bool WriteSqlScript(const ExportSet& set, Dialect d, std::ostream& out, std::ostream& warnings) {
  const bool pg = d == Dialect::Postgresql;
  bool complete = set.complete;
  const auto indexNames = IndexNames(set.tables);
  if (pg) {
    // With conforming strings a backslash in a plain literal is just a backslash, which the
    // '\x...' form of bytes relies on.
    out << "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n\n";
  } else {
    out << "PRAGMA foreign_keys = OFF;\nBEGIN TRANSACTION;\n\n";
  }
  std::string line;
  for (size_t t = 0; t < set.tables.size(); ++t) {
    const TableModel& m = set.tables[t];
    // PostgreSQL takes the foreign keys after all data (any order of
    // tables, no check per row); SQLite only in the table's definition.
    out << CreateTableSql(m, set.tables, !pg, d) << ";\n";
    bool droppedNul = false;
    if (pg) {
      out << "COPY " << QuoteName(m.name) << " (";
      for (size_t c = 0; c < m.columns.size(); ++c) out << (c ? ", " : "") << QuoteName(m.columns[c].name);
      out << ") FROM stdin;\n";
    }
    const std::string insert = "INSERT INTO " + QuoteName(m.name) + " VALUES (";
    // &= does not short-circuit: the rows are written even when an earlier table was incomplete.
    complete &= ForEachRecord(
        m,
        [&](const std::vector<Value>& values) {
          line.clear();
          if (pg) {
            for (size_t c = 0; c < values.size(); ++c) {
              if (c) line += '\t';
              AppendCopyField(line, values[c], m.columns[c].kind, droppedNul);
            }
            line += '\n';
          } else {
            line = insert;
            for (size_t c = 0; c < values.size(); ++c) {
              if (c) line += ", ";
              line += Literal(values[c], m.columns[c].kind, d);
            }
            line += ");\n";
          }
          out << line;
        },
        warnings);
    // Ends the COPY data; without it psql would read the following statements as rows.
    if (pg) out << "\\.\n";
    if (droppedNul)
      warnings << "Warnung: " << m.path << ": NUL-Zeichen in Texten ausgelassen (PostgreSQL kennt sie nicht)\n";
    for (size_t i = 0; i < m.indexes.size(); ++i) out << CreateIndexSql(m, i, indexNames[t][i], d) << ";\n";
    out << "\n";
  }
  if (pg) {
    for (const TableModel& m : set.tables)
      for (const ForeignKeyModel& fk : m.foreignKeys)
        if (fk.master >= 0)
          out << "ALTER TABLE " << QuoteName(m.name) << " ADD " << ForeignKeyClause(m, fk, set.tables) << ";\n";
  }
  out << "COMMIT;\n";
  return complete;
}

}  // namespace kwt::exporting
