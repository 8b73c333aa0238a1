// kwt-cli export --sql postgresql into a real PostgreSQL server: a server of
// Debian's postgresql package started for these tests in a temporary folder
// (its socket there, no network), as the unprivileged user "nobody" when the
// tests run as root, which PostgreSQL refuses. Every folder of real tables
// loads without an error, and each table holds the rows that kwt-cli dump
// gives, with its foreign keys.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <sstream>

#include "export/export_set.h"
#include "export/sql_script.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/export_compare.h"
#include "tests/support/cli_tables.h"
#include "tests/support/fixtures.h"

namespace kwt {
namespace {

namespace fs = std::filesystem;
using test::Q;
using test::Row;
using test::TempDir;

std::string PgBin() {
  if (const char* env = std::getenv("KWT_PG_BIN")) return env;
  return "/usr/lib/postgresql/15/bin";
}

class Server {
 public:
  // Empty when the server runs, else why it could not be started.
  std::string Start() {
    if (!fs::exists(PgBin() + "/initdb")) return "PostgreSQL is not installed (" + PgBin() + "/initdb)";
    if (::geteuid() == 0) {
      // PostgreSQL does not run as root: the folder and the server belong to nobody.
      if (::chown(dir_.path().c_str(), 65534, 65534) != 0) return "cannot give the folder to nobody";
      asUser_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
    }
    const std::string data = (dir_ / "data").string();
    if (Run(asUser_ + Q(PgBin() + "/initdb") + " -D " + Q(data) +
            " -U postgres -A trust -E UTF8 --locale=C --no-sync >" + Q(dir_ / "initdb.log") + " 2>&1") != 0)
      return "initdb failed: " + test::ReadFile(dir_ / "initdb.log");
    if (Run(asUser_ + Q(PgBin() + "/pg_ctl") + " -D " + Q(data) + " -l " + Q(dir_ / "server.log") +
            " -w -t 60 -o " + Q("-h '' -k " + dir_.path().string() + " -F") + " start >/dev/null 2>&1") != 0)
      return "the server did not start: " + test::ReadFile(dir_ / "server.log");
    running_ = true;
    return {};
  }
  ~Server() {
    if (running_)
      Run(asUser_ + Q(PgBin() + "/pg_ctl") + " -D " + Q(dir_ / "data") + " -m immediate stop >/dev/null 2>&1");
  }
  // psql on database `db` with `args`; its exit code, output in `out`.
  int Psql(const std::string& db, const std::string& args, std::string& out) {
    const fs::path file = dir_ / "psql.out";
    const int rc = Run("psql -X -q -h " + Q(dir_.path()) + " -U postgres -d " + Q(db) +
                       " -v ON_ERROR_STOP=1 " + args + " >" + Q(file) + " 2>&1");
    out = test::ReadFile(file);
    return rc;
  }
  const fs::path& Dir() const { return dir_.path(); }

 private:
  static int Run(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TempDir dir_;
  std::string asUser_;
  bool running_ = false;
};

// PostgreSQL's COPY text: rows by '\n', fields by '\t', \N blank, backslash escapes.
std::vector<std::vector<std::optional<std::string>>> ParseCopy(const std::string& text) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::optional<std::string>> row;
    std::string field;
    bool isNull = false;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        row.push_back(isNull ? std::nullopt : std::optional<std::string>(field));
        field.clear();
        isNull = false;
        continue;
      }
      if (line[i] != '\\' || i + 1 == line.size()) {
        field += line[i];
        continue;
      }
      const char e = line[++i];
      switch (e) {
        case 'N': isNull = true; break;
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case 'b': field += '\b'; break;
        case 'f': field += '\f'; break;
        case 'v': field += '\v'; break;
        default: field += e;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

class ExportPostgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Server>();
    why_ = server_->Start();
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << why_;
  }
  static std::unique_ptr<Server> server_;
  static std::string why_;
};
std::unique_ptr<Server> ExportPostgres::server_;
std::string ExportPostgres::why_;

// Exports the tables of `folder` into a schema of its own, loads the script
// with psql and compares each table with its dump. Counts the tables
// compared and the foreign keys made.
void LoadAndCompare(Server& server, const fs::path& folder, int& tables, int& foreignKeys) {
  static int n = 0;
  std::ostringstream warnings;
  const exporting::ExportSet set = exporting::PrepareExport(folder.string(), warnings);
  const fs::path script = server.Dir() / "script.sql";
  {
    std::ofstream out(script, std::ios::binary);
    exporting::WriteSqlScript(set, exporting::Dialect::Postgresql, out, warnings);
  }
  ::chmod(script.c_str(), 0644);
  const std::string schema = "f" + std::to_string(n++);
  const std::string path = "-c " + Q("SET search_path = " + schema) + " ";
  std::string out;
  ASSERT_EQ(server.Psql("postgres", "-c " + Q("CREATE SCHEMA " + schema) + " " + path + "-f " + Q(script), out), 0)
      << out;
  // Every table's rows in one run, each ended by a line no COPY row can be.
  const std::string end = "\\kwt-end";
  std::string copies;
  for (const exporting::TableModel& m : set.tables)
    copies += "-c " + Q("COPY " + exporting::QuoteName(m.name) + " TO STDOUT") + " -c " + Q("SELECT '" + end + "'") + " ";
  ASSERT_EQ(server.Psql("postgres", "-At " + path + copies, out), 0) << out;
  size_t from = 0;
  for (const exporting::TableModel& m : set.tables) {
    SCOPED_TRACE(m.path);
    const size_t stop = out.find(end + "\n", from);
    ASSERT_NE(stop, std::string::npos);
    const std::string copied = out.substr(from, stop - from);
    from = stop + end.size() + 1;
    const auto dumped = test::DumpRows(m, true);
    if (!dumped) continue;
    std::vector<Row> rows;
    for (const auto& fields : ParseCopy(copied)) {
      Row r;
      for (size_t i = 0; i < fields.size() && i < m.columns.size(); ++i)
        r.push_back(fields[i] ? test::FromDatabase(*fields[i], m.columns[i]) : test::kNull);
      rows.push_back(std::move(r));
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, *dumped);
    ++tables;
  }
  ASSERT_EQ(server.Psql("postgres",
                        "-At -c " + Q("SELECT count(*) FROM pg_constraint c JOIN pg_namespace n ON n.oid = "
                                      "c.connamespace WHERE contype = 'f' AND nspname = '" + schema + "'"),
                        out),
            0);
  foreignKeys += std::atoi(out.c_str());
}

TEST_F(ExportPostgres, EveryRealFolderLoadsWithTheDumpedRows) {
  std::set<fs::path> folders;
  for (const fs::path& rel : test::AllFixtureTables()) folders.insert((test::FixturesRoot() / rel).parent_path());
  int tables = 0, foreignKeys = 0;
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    LoadAndCompare(*server_, folder, tables, foreignKeys);
  }
  EXPECT_GE(tables, 150);
  // joins: 9 rules, MTDEMO's lookups.
  EXPECT_GE(foreignKeys, 10);
}

TEST_F(ExportPostgres, ValuesThatNeedEscapes) {
  TempDir dir;
  test::Make(dir / "werte.db",
             "*Nr:I, Text:A40, Notiz:M5, Datum:D, Stempel:@, Zeit:T, Ja:L, Dez:#2, Roh:Y3, Bin:B0, Zahl:N",
             "Nr,Text,Notiz,Datum,Stempel,Zeit,Ja,Dez,Roh,Bin,Zahl\r\n"
             "1,\"Tab\tund\\Rückstrich\",\"zwei\r\nZeilen \\. \\N\",0000-02-29,0000-01-01T00:00:00.5,23:59:59.999,"
             "true,-12.30,AAEC,AAEC/w==,-0.5\r\n"
             "2,\"'Zitat' \"\"x\"\"\",,9999-12-31,9999-12-31T23:59:59,00:00:00,false,0.00,,,1e-300\r\n"
             "3,,,,,,,,,,\r\n");
  int tables = 0, foreignKeys = 0;
  LoadAndCompare(*server_, dir.path(), tables, foreignKeys);
  EXPECT_EQ(tables, 1);
}

}  // namespace
}  // namespace kwt
