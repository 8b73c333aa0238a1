/*
 * Runs one export: it gathers the source's tables into a set, then hands that to the SQLite writer
 * or the SQL script writer and turns the writer's verdict into the exit code.
 */
#include "cli/export_cli.h"

#include <filesystem>
#include <ostream>

#include "engine/errors.h"
#include "export/export_set.h"
#include "export/sql_script.h"
#include "export/sqlite_file.h"

namespace kwt::cli {

int Export(const ExportRequest& request, std::ostream& out, std::ostream& err) {
  // With an error code exists() does not throw: a path that cannot be examined counts as absent.
  std::error_code ec;
  // Said before the tables are read, not after.
  if (!request.sqliteFile.empty() && !request.force && std::filesystem::exists(request.sqliteFile, ec))
    throw EFileError("Die Datei " + request.sqliteFile + " gibt es schon (--force ersetzt sie)");
  const exporting::ExportSet set = exporting::PrepareExport(request.source, err);
  bool complete;
  if (!request.sqliteFile.empty()) {
    complete = exporting::WriteSqliteFile(set, request.sqliteFile, request.force, err);
  } else {
    // Any name but "postgresql" means SQLite; main has already refused others.
    const auto d = request.sqlDialect == "postgresql" ? exporting::Dialect::Postgresql : exporting::Dialect::Sqlite;
    complete = exporting::WriteSqlScript(set, d, out, err);
    // Buffered output can still fail, so the stream is tested only after the flush.
    out.flush();
    if (!out) throw EFileError("Stream-Schreibfehler");
  }
  return complete ? 0 : 3;
}

}  // namespace kwt::cli
