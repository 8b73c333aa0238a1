/*
 * Builds a SQLite database from an export set. WriteSqliteFile reserves a temporary file, opens it
 * as a Database, lets Fill create and load one table after another, closes it and renames it to
 * the final path. Fill receives the records through a callback that binds each one to a prepared
 * INSERT and steps it. A failure throws, and the catch block removes the temporary file. The
 * `complete` flag passes through Fill by reference and can only change from true to false.
 */
#include "export/sqlite_file.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/errors.h"
#include "export/sql_text.h"

namespace kwt::exporting {

namespace {

class Database {
 public:
  explicit Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      Fail("die Datenbank " + path + " kann nicht geöffnet werden");
  }
  ~Database() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql.substr(0, 200));
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &s, nullptr) != SQLITE_OK) Fail(sql.substr(0, 200));
    statements_.push_back(s);
    return s;
  }
  void Step(sqlite3_stmt* s, const std::string& what) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail(what);
    // A reset keeps the old bindings, so Bind has to overwrite the parameters for the next record.
    sqlite3_reset(s);
  }
  void Close() {
    // SQLite refuses to close a connection that still has statements. Clearing the list and the
    // handle leaves the destructor nothing to do.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    statements_.clear();
    if (sqlite3_close(db_) != SQLITE_OK) Fail("die Datenbank kann nicht geschlossen werden");
    db_ = nullptr;
  }
  // Reads the connection's last error, so `db_` must not be closed or cleared before. It is null
  // when SQLite could not allocate the handle.
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("SQLite: " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "kein Speicher"));
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Binds the values of one record; `texts` keeps the text forms alive until
// the statement has run.
void Bind(sqlite3_stmt* s, const std::vector<Value>& values, std::vector<std::string>& texts) {
  for (size_t c = 0; c < values.size(); ++c) {
    const int at = int(c) + 1;
    const Value& v = values[c];
    switch (v.kind) {
      case Value::Kind::Null: sqlite3_bind_null(s, at); break;
      case Value::Kind::Int: sqlite3_bind_int64(s, at, v.i); break;
      case Value::Kind::Float: sqlite3_bind_double(s, at, v.d); break;
      case Value::Kind::Bool: sqlite3_bind_int(s, at, v.b ? 1 : 0); break;
      case Value::Kind::Text:
      // With SQLITE_STATIC SQLite keeps only the pointer, so `values` must stay unchanged until
      // the step.
      case Value::Kind::Bcd: sqlite3_bind_text(s, at, v.s.data(), int(v.s.size()), SQLITE_STATIC); break;
      case Value::Kind::Bytes: sqlite3_bind_blob(s, at, v.s.data(), int(v.s.size()), SQLITE_STATIC); break;
      case Value::Kind::Date:
      case Value::Kind::Time:
      case Value::Kind::Timestamp: {
        // Each column has its own slot; a shared string would be overwritten while an earlier
        // column still points to it.
        std::string& t = texts[c];
        t = v.kind == Value::Kind::Date   ? DateText(v.i, Dialect::Sqlite)
            : v.kind == Value::Kind::Time ? TimeText(v.i)
                                          : TimestampText(v.d, Dialect::Sqlite);
        sqlite3_bind_text(s, at, t.data(), int(t.size()), SQLITE_STATIC);
        break;
      }
    }
  }
}

// Foreign keys are not enforced here, so a child table can be filled before its master. Without a
// journal nothing can be rolled back; an error costs the whole temporary file.
void Fill(Database& db, const ExportSet& set, std::ostream& warnings, bool& complete) {
  // A new file that nobody else reads until it is renamed: no journal, no sync.
  db.Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE; "
          "PRAGMA cache_size = -65536; PRAGMA foreign_keys = OFF");
  const auto indexNames = IndexNames(set.tables);
  for (size_t t = 0; t < set.tables.size(); ++t) {
    const TableModel& m = set.tables[t];
    db.Exec(CreateTableSql(m, set.tables, true, Dialect::Sqlite));
    std::string sql = "INSERT INTO " + QuoteName(m.name) + " VALUES (";
    for (size_t c = 0; c < m.columns.size(); ++c) sql += c ? ", ?" : "?";
    sqlite3_stmt* insert = db.Prepare(sql + ")");
    std::vector<std::string> texts(m.columns.size());
    const std::string what = "Tabelle " + m.name;
    db.Exec("BEGIN");
    // `&=` does not short-circuit: the records are written even when `complete` is already false.
    complete &= ForEachRecord(
        m,
        [&](const std::vector<Value>& values) {
          Bind(insert, values, texts);
          db.Step(insert, what);
        },
        warnings);
    for (size_t i = 0; i < m.indexes.size(); ++i) db.Exec(CreateIndexSql(m, i, indexNames[t][i], Dialect::Sqlite));
    db.Exec("COMMIT");
  }
}

}  // namespace

bool WriteSqliteFile(const ExportSet& set, const std::string& path, bool replace, std::ostream& warnings) {
  std::error_code ec;
  if (!replace && std::filesystem::exists(path, ec))
    throw EFileError("Die Datei " + path + " gibt es schon (--force ersetzt sie)");
  std::string temp = path + ".kwt-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw EFileError("Die Datei " + path + " kann nicht angelegt werden. " + OsReason(errno));
  // The database gets the permissions of any new file, not mkstemp's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  bool complete = set.complete;
  try {
    Database db(temp);
    Fill(db, set, warnings, complete);
    // Closed explicitly because the destructor ignores errors, and a failed close must prevent the
    // rename.
    db.Close();
    if (::rename(temp.c_str(), path.c_str()) != 0)
      throw EFileError("Die Datei " + path + " kann nicht angelegt werden. " + OsReason(errno));
  } catch (...) {
    // Unwinding has already destroyed the Database. The overload with `ec` keeps a failed removal
    // from replacing the original exception.
    std::filesystem::remove(temp, ec);
    throw;
  }
  return complete;
}

}  // namespace kwt::exporting
