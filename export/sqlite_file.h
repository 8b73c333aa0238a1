// An export into a SQLite database file through libsqlite3: the tables as
// the script would make them, the data bound value by value in one
// transaction per table, the indexes made after the data.
#pragma once

#include <iosfwd>
#include <string>

#include "export/export_set.h"

namespace kwt::exporting {

// Writes `set` into the new database `path`. The database is built in a
// temporary file beside it and takes its name only when complete, so that
// a failed export leaves no half database behind. An existing file is
// replaced with `replace`, otherwise refused. Returns false when a value
// could not be read (it is stored as NULL); raises std::runtime_error /
// EFileError with a German message when the database cannot be written.
bool WriteSqliteFile(const ExportSet& set, const std::string& path, bool replace, std::ostream& warnings);

}  // namespace kwt::exporting
