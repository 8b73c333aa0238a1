// kwt-cli export into SQLite: typed columns, keys, indexes and the .VAL's
// constraints, foreign keys between the tables of a folder, and every
// readable real table read back by SQLite with the values that kwt-cli dump
// gives, the database's integrity and foreign keys checked.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cli/export_cli.h"
#include "export/export_set.h"
#include "export/sqlite_file.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/export_compare.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::Q;
using test::Row;
using test::RunCli;
using test::TempDir;

// Owns one read-only connection to an exported database for as long as the object lives. Query
// suits hand-written statements whose values are compared as they stand; TableRows brings a whole
// table into the form that test::DumpRows gives, so the two can be compared directly.
class Db {
 public:
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database. A
  // constructor cannot use ASSERT_EQ, which returns from the function, so a failed open is
  // recorded and the test goes on.
  explicit Db(const fs::path& p) { EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK); }
  // sqlite3_close refuses to close while a statement is still open, so each reader finalizes its
  // own before it returns.
  ~Db() { sqlite3_close(db_); }
  // Every row of `sql`, each value as SQLite's text (NULL as kNull).
  std::vector<Row> Query(const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* s = nullptr;
    // A statement that does not compile records a failure as well as giving no rows; otherwise a
    // check that expects an empty result would pass on a misspelt query. SQLite leaves s null
    // here, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      for (int i = 0; i < sqlite3_column_count(s); ++i) r.push_back(Text(s, i));
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    return rows;
  }
  // Rows of a table in the canonical form of export_compare.h, sorted.
  std::vector<Row> TableRows(const exporting::TableModel& m, std::map<std::string, int>& types) {
    // Column i of SELECT * is matched with m.columns[i], so this relies on the table having been
    // created with its columns in the model's order. The counts in types are added to, not reset,
    // so one map can collect the storage classes of many tables.
    std::vector<Row> rows;
    sqlite3_stmt* s = nullptr;
    const std::string sql = "SELECT * FROM " + exporting::QuoteName(m.name);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      Row r;
      for (int i = 0; i < sqlite3_column_count(s) && size_t(i) < m.columns.size(); ++i) {
        const exporting::Column& c = m.columns[size_t(i)];
        const int type = sqlite3_column_type(s, i);
        // The key joins the declared type and the storage class of this one value, for example
        // "INTEGER/1" for an integer in an INTEGER column. SQLite lets a value's class differ from
        // its column's type, so each value is counted, NULL included.
        ++types[std::string(exporting::TypeName(c.kind, exporting::Dialect::Sqlite)) + "/" + std::to_string(type)];
        // A real number is formatted from the double itself, because SQLite's own text for it can
        // carry fewer digits than the double needs. Other values go through their text and
        // FromDatabase, which is given the column to know the form wanted.
        if (type == SQLITE_NULL) r.push_back(test::kNull);
        else if (type == SQLITE_FLOAT && c.kind == exporting::ColumnKind::Real)
          r.push_back(exporting::RealText(sqlite3_column_double(s, i)));
        else r.push_back(test::FromDatabase(Text(s, i), c));
      }
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(s);
    // SELECT without ORDER BY promises no order, so the rows are sorted before the comparison.
    // Duplicate rows stay in, so their number is compared too.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  static std::string Text(sqlite3_stmt* s, int i) {
    // The type must be asked before sqlite3_column_blob, which may convert the value and leave its
    // type undefined. Testing it here also keeps NULL apart from an empty text.
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return test::kNull;
    // For a number, SQLite turns the value into text first. sqlite3_column_bytes has to follow
    // this call, so that it gives the length of the converted value; with that length, zero bytes
    // inside a blob are kept.
    const void* p = sqlite3_column_blob(s, i);
    return std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(s, i)));
  }
  sqlite3* db_ = nullptr;
};

// Exports one table by two routes, straight into a database file and as a script run by the
// sqlite3 program, and expects the same content and schema from both. Record 1 fills every field,
// record 2 leaves nearly all blank, and record 7 has quotes, zeros and the earliest date.
TEST(ExportSqlite, ColumnTypesKeysAndValues) {
  TempDir dir;
  const fs::path t = dir / "alle.db";
  test::Make(t,
             "*Nr:+, Name:A20, Betrag:$, Zahl:N, Kurz:S, Lang:I, Datum:D, Zeit:T, Stempel:@, Ja:L, Notiz:M10, "
             "Dez:#3, Roh:Y4, Bild:G, Bin:B0",
             "Nr,Name,Betrag,Zahl,Kurz,Lang,Datum,Zeit,Stempel,Ja,Notiz,Dez,Roh,Bild,Bin\r\n"
             "1,Äpfel,12.5,-0.001,-32767,2147483647,2024-02-29,23:59:59.999,2020-02-01T01:00:01,true,"
             "\"zwei\r\nZeilen\",-1.250,AAECAw==,AQAAAQMAAABCTXg=,AAE=\r\n"
             "2,,,,,,,,,false,,,,,\r\n"
             "7,\"O'Brien \"\"Zitat\"\"\",981,1e+300,99,0,0001-01-01,00:00:00,0001-01-01T00:00:00,,x,0.000,,,\r\n");
  const fs::path out = dir / "alle.sqlite";
  const test::CliRun r = RunCli(dir.path(), "export --sqlite " + Q(out) + " " + Q(t));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Db db(out);
  EXPECT_EQ(db.Query("SELECT name, type, pk FROM pragma_table_info('alle')"),
            (std::vector<Row>{{"Nr", "INTEGER", "1"},    {"Name", "TEXT", "0"},       {"Betrag", "REAL", "0"},
                              {"Zahl", "REAL", "0"},     {"Kurz", "INTEGER", "0"},    {"Lang", "INTEGER", "0"},
                              {"Datum", "DATE", "0"},    {"Zeit", "TIME", "0"},       {"Stempel", "TIMESTAMP", "0"},
                              {"Ja", "BOOLEAN", "0"},    {"Notiz", "TEXT", "0"},      {"Dez", "NUMERIC", "0"},
                              {"Roh", "BLOB", "0"},      {"Bild", "BLOB", "0"},       {"Bin", "BLOB", "0"}}));
  // Numbers sort as numbers, dates and times as their text; the graphic is the picture alone.
  EXPECT_EQ(db.Query("SELECT Nr FROM alle ORDER BY Betrag DESC"), (std::vector<Row>{{"7"}, {"1"}, {"2"}}));
  // Dez is NUMERIC, so SQLite stores -1.250 as the real -1.25, which is why its typeof is checked
  // and not its digits. The timestamp's "T" has become a space.
  EXPECT_EQ(db.Query("SELECT Datum, Zeit, Stempel, Ja, hex(Bild), Notiz, typeof(Dez), Name FROM alle WHERE Nr = 1"),
            (std::vector<Row>{{"2024-02-29", "23:59:59.999", "2020-02-01 01:00:01", "1", "424D78", "zwei\r\nZeilen",
                               "real", "Äpfel"}}));
  EXPECT_EQ(db.Query("SELECT Name, Datum FROM alle WHERE Nr = 7"),
            (std::vector<Row>{{"O'Brien \"Zitat\"", "0001-01-01"}}));
  // The script for sqlite3 makes the same database.
  const test::CliRun script = RunCli(dir.path(), "export --sql sqlite " + Q(t));
  ASSERT_EQ(script.exitCode, 0) << script.err;
  const fs::path fromScript = dir / "script.sqlite";
  test::WriteFile(dir / "script.sql", script.out);
  // With -bail sqlite3 stops at the first failing statement and exits with an error, so a script
  // that is only partly accepted fails here.
  ASSERT_EQ(std::system(("sqlite3 -bail " + Q(fromScript) + " < " + Q(dir / "script.sql")).c_str()), 0);
  Db db2(fromScript);
  // quote() writes each value as an SQL literal, so the number 1, the text '1' and NULL stay
  // distinct, and blobs compare as hex.
  const std::string all = "SELECT quote(Nr), quote(Name), quote(Betrag), quote(Zahl), quote(Kurz), quote(Lang), "
                          "quote(Datum), quote(Zeit), quote(Stempel), quote(Ja), quote(Notiz), quote(Dez), "
                          "quote(Roh), quote(Bild), quote(Bin) FROM alle ORDER BY Nr";
  EXPECT_EQ(db.Query(all), db2.Query(all));
  // Compares the stored CREATE statements word for word; sorting by name leaves the order of
  // creation out of it.
  EXPECT_EQ(db.Query("SELECT sql FROM sqlite_master ORDER BY name"), db2.Query("SELECT sql FROM sqlite_master ORDER BY name"));
}

TEST(ExportSqlite, AnExistingFileIsReplacedOnlyWithForce) {
  TempDir dir;
  const fs::path t = dir / "t.db";
  test::Make(t, "Nr:I", "Nr\r\n1\r\n");
  const fs::path out = dir / "t.sqlite";
  // The old content is deliberately no database: the refused run must leave these bytes alone, and
  // the forced one must replace them instead of opening them.
  test::WriteFile(out, "keep me");
  test::CliRun r = RunCli(dir.path(), "export --sqlite " + Q(out) + " " + Q(t));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("gibt es schon"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFile(out), "keep me");
  r = RunCli(dir.path(), "export --force --sqlite " + Q(out) + " " + Q(t));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Db(out).Query("SELECT Nr FROM t"), (std::vector<Row>{{"1"}}));
  // A table that cannot be read leaves no database and no temporary file.
  const fs::path none = dir / "none.sqlite";
  r = RunCli(dir.path(), "export --sqlite " + Q(none) + " " + Q(dir / "fehlt.db"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Fehler: "), std::string::npos);
  // Listing the whole folder shows both that none.sqlite was not made and that nothing else was
  // left behind under another name.
  EXPECT_EQ(test::NamesIn(dir.path()), (std::vector<std::string>{"t.db", "t.sqlite"}));
}

// Every folder of the real tables that holds tables.
std::vector<fs::path> FixtureFolders() {
  // The set keeps a folder once however many tables it holds, and gives the folders in sorted
  // order.
  std::set<fs::path> folders;
  for (const fs::path& rel : test::AllFixtureTables()) folders.insert((test::FixturesRoot() / rel).parent_path());
  return {folders.begin(), folders.end()};
}

TEST(ExportSqlite, ValidityChecksAndIntegrityOfRealTables) {
  TempDir dir;
  const fs::path out = dir / "joins.sqlite";
  std::ostringstream sink, warnings;
  // Called in-process, so the warnings can be read from the stream. The result must be 0 although
  // a warning about origin.db is expected below; the two later exports accept results up to 3.
  ASSERT_EQ(cli::Export({.source = (test::FixturesRoot() / "paradoxdriver/joins").string(), .sqliteFile = out.string(), .sqlDialect = {}},
                        sink, warnings),
            0)
      << warnings.str();
  Db db(out);
  // Referential integrity (single and composite) and a lookup whose master has no single key.
  EXPECT_EQ(db.Query("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('fk4')"),
            (std::vector<Row>{{"two", "FK1", "ID1"}, {"two", "FK", "ID2"}}));
  EXPECT_EQ(db.Query("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('C') ORDER BY \"from\""),
            (std::vector<Row>{{"A", "A", "A"}, {"B", "B", "B"}}));
  EXPECT_TRUE(db.Query("SELECT * FROM pragma_foreign_key_list('origin')").empty());
  EXPECT_NE(warnings.str().find("origin.db: Nachschlagetabelle FK zu destination"), std::string::npos) << warnings.str();
  // Masters come first.
  const auto order = db.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  // A name that is not found gets order.size(), so a missing master fails the comparisons below.
  const auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), Row{n}) - order.begin(); };
  EXPECT_LT(at("primary"), at("multiple"));
  EXPECT_LT(at("multiple"), at("to_multiple"));
  EXPECT_LT(at("two"), at("fk4"));
  // Required fields, a descending index.
  EXPECT_EQ(db.Query("SELECT \"notnull\" FROM pragma_table_info('C') ORDER BY cid"),
            (std::vector<Row>{{"1"}, {"1"}, {"0"}}));
  EXPECT_EQ(db.Query("SELECT sql FROM sqlite_master WHERE name = 'indexed_Descending'"),
            (std::vector<Row>{{"CREATE INDEX \"indexed_Descending\" ON \"indexed\" (\"Indexed\" DESC)"}}));

  // Defaults of a .VAL (Paradox 5) and lookups of a Paradox 3 family.
  const fs::path wd = dir / "wdplapp.sqlite";
  ASSERT_LE(cli::Export({.source = (test::FixturesRoot() / "wdplapp").string(), .sqliteFile = wd.string(), .sqlDialect = {}}, sink,
                        warnings),
            3);
  Db w(wd);
  const auto defaults = w.Query("SELECT dflt_value FROM pragma_table_info('Single') WHERE dflt_value IS NOT NULL");
  EXPECT_FALSE(defaults.empty());
  const fs::path mt = dir / "mtdemo.sqlite";
  ASSERT_LE(cli::Export({.source = (test::FixturesRoot() / "pdxreader/MTDEMO").string(), .sqliteFile = mt.string(), .sqlDialect = {}},
                        sink, warnings),
            3);
  Db d3(mt);
  EXPECT_FALSE(d3.Query("SELECT * FROM pragma_foreign_key_list('RENTAL')").empty()) << warnings.str();
}

TEST(ExportSqlite, EveryReadableRealTableReadsBackAsDumped) {
  TempDir dir;
  int tables = 0, folders = 0;
  std::map<std::string, int> types;
  for (const fs::path& folder : FixtureFolders()) {
    SCOPED_TRACE(folder.string());
    std::ostringstream warnings;
    exporting::ExportSet set;
    // A folder that cannot be prepared counts as a failure, but the remaining folders are still
    // checked.
    try {
      set = exporting::PrepareExport(folder.string(), warnings);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const fs::path out = dir / (std::to_string(folders++) + ".sqlite");
    exporting::WriteSqliteFile(set, out.string(), false, warnings);
    Db db(out);
    EXPECT_EQ(db.Query("PRAGMA integrity_check"), (std::vector<Row>{{"ok"}}));
    EXPECT_EQ(db.Query("PRAGMA foreign_key_check"), std::vector<Row>{});
    for (const exporting::TableModel& m : set.tables) {
      SCOPED_TRACE(m.path);
      const auto dumped = test::DumpRows(m, false);
      if (!dumped) continue;  // not readable by dump either
      EXPECT_EQ(db.TableRows(m, types), *dumped);
      ++tables;
    }
  }
  // The real tables hold every kind of column, and each reached SQLite as its type.
  EXPECT_GE(tables, 150);
  for (const auto& [kindAndType, n] : types) {
    // Takes the key built by TableRows apart again: "REAL/2" gives the kind REAL and the storage
    // class 2.
    const std::string kind = kindAndType.substr(0, kindAndType.find('/'));
    const int type = std::stoi(kindAndType.substr(kindAndType.find('/') + 1));
    // A blank value is NULL whatever the column's type, so it says nothing about the mapping.
    if (type == SQLITE_NULL) continue;
    if (kind == "INTEGER" || kind == "BOOLEAN") {
      EXPECT_EQ(type, SQLITE_INTEGER) << kindAndType;
    } else if (kind == "REAL") {
      // SQLite turns whole numbers in a REAL column into floating point, so even a value like 981
      // must arrive as SQLITE_FLOAT.
      EXPECT_EQ(type, SQLITE_FLOAT) << kindAndType;
    } else if (kind == "BLOB") {
      EXPECT_EQ(type, SQLITE_BLOB) << kindAndType;
    } else if (kind != "NUMERIC") {
      // Dates, times and timestamps belong here as well as TEXT: they do not look like numbers, so
      // SQLite keeps them as text. NUMERIC is left out because its class depends on the value:
      // 0.000 becomes an integer, -1.250 a real.
      EXPECT_EQ(type, SQLITE_TEXT) << kindAndType;
    }
  }
}

}  // namespace
}  // namespace kwt
