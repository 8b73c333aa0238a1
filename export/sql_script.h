// An export as an SQL script: the tables' definitions and their data, for
// psql (data as COPY blocks) or for sqlite3 (INSERT statements), in one
// transaction.
#pragma once

#include <iosfwd>

#include "export/export_set.h"
#include "export/sql_text.h"

namespace kwt::exporting {

// Writes the script of `set` to `out`; warnings to `warnings`. Returns false
// when a value could not be read (it is written as NULL).
bool WriteSqlScript(const ExportSet& set, Dialect d, std::ostream& out, std::ostream& warnings);

}  // namespace kwt::exporting
