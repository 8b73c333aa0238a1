// kwt-cli export: a table or a folder of tables into a SQLite database or
// as an SQL script (export/).
#pragma once

#include <iosfwd>
#include <string>

namespace kwt::cli {

struct ExportRequest {
  std::string source;      // a .DB or a folder
  std::string sqliteFile;  // --sqlite: the database to write
  std::string sqlDialect;  // --sql: "postgresql" or "sqlite", the script on `out`
  bool force = false;      // an existing database file is replaced
};

// Runs the export; warnings on `err`. Returns the exit code: 0 done, 3 done
// but something could not be read (warnings tell what). Raises with a German
// message when nothing could be exported.
int Export(const ExportRequest& request, std::ostream& out, std::ostream& err);

}  // namespace kwt::cli
