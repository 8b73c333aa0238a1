// kwt-cli: the maintenance commands of kwt on the command line.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <chrono>

#include <getopt.h>
#include <unistd.h>

#include "cli/cli_commands.h"
#include "cli/csv.h"
#include "cli/dbase_cli.h"
#include "cli/export_cli.h"
#include "cli/help_text.h"
#include "cli/locks_cli.h"
#include "cli/password_prompt.h"
#include "cli/repair_cli.h"
#include "cli/utf8_output.h"
#include "commands/index_pack.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/same_table.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family_swap.h"

namespace {

// Progress on a terminal: one line, rewritten at most every 100 ms.
class TerminalProgress : public kwt::ProgressSink {
 public:
  TerminalProgress() : tty_(::isatty(2) != 0) {}
  ~TerminalProgress() override {
    if (shown_) std::cerr << "\n";
  }
  void SetText(const std::string& text) override { text_ = text; }
  void SetPosition(int percent) override { percent_ = percent; }
  void ProcessMessages() override {
    const auto now = std::chrono::steady_clock::now();
    if (!tty_ || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::cerr << "\r" << text_ << " (" << percent_ << " %)\x1b[K" << std::flush;
    shown_ = true;
  }
  void Final() {
    if (tty_) std::cerr << "\r\x1b[K";
    std::cerr << text_ << "\n";
    shown_ = false;
  }

 private:
  bool tty_;
  bool shown_ = false;
  std::string text_;
  int percent_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

TerminalProgress* g_progress = nullptr;

uint32_t CliProgress(uint32_t, uint32_t, void* info) {
  if (g_progress) {
    const int pct = kwt::getLE16(static_cast<const uint8_t*>(info) + kwt::kProgressPercentOffset);
    g_progress->SetText(std::to_string(pct) + " %");
    g_progress->SetPosition(pct);
    g_progress->ProcessMessages();
  }
  return kwt::cbrUSEDEF;
}

// Runs `work` with the engine's progress reports shown on the terminal,
// then `done` on a line of its own.
template <class Fn>
void WithProgress(const char* done, Fn work) {
  TerminalProgress p;
  g_progress = &p;
  std::vector<uint8_t> buffer(kwt::kProgressBufferSize);
  kwt::Check(kwt::DbiRegisterCallBack(nullptr, kwt::cbGENPROGRESS, 0, kwt::kProgressBufferSize, buffer.data(),
                                      CliProgress));
  try {
    work();
  } catch (...) {
    kwt::DbiRegisterCallBack(nullptr, kwt::cbGENPROGRESS, 0, kwt::kProgressBufferSize, buffer.data(), nullptr);
    g_progress = nullptr;
    throw;
  }
  kwt::DbiRegisterCallBack(nullptr, kwt::cbGENPROGRESS, 0, kwt::kProgressBufferSize, buffer.data(), nullptr);
  g_progress = nullptr;
  p.SetText(done);
  p.Final();
}

// ---- the command line

// Where a call is wrong: the message, the command's synopsis, exit code 2.
int WrongCall(const std::string& verb, const std::string& what) {
  std::cerr << "kwt-cli" << (verb.empty() ? "" : " " + verb) << ": " << what << "\n";
  if (const kwt::cli::VerbHelp* v = kwt::cli::FindVerb(verb)) std::cerr << kwt::cli::UsageLine(*v);
  std::cerr << "Hilfe: kwt-cli " << (verb.empty() ? "--help" : "help " + verb) << "\n";
  return 2;
}

// A command's options and arguments, as getopt_long reads them: options
// anywhere among the arguments, "--" before names that begin with '-'.
struct Call {
  std::string verb;
  std::vector<std::string> args;
  bool help = false;
  bool json = false;                // verify
  std::string structureFrom;        // repair
  bool removeStale = false;         // locks
  std::string blobDir;              // dump
  kwt::cli::CsvOptions csv;         // load
  std::string sqlite, sqlDialect;   // export
  bool force = false;               // export
  bool replace = false;             // create, copy-structure, reorg
};

enum OptionId { kHelp = 'h', kJson = 1000, kStructureFrom, kRemoveStale, kBlobs, kDelimiter, kDecimalComma,
                kSqlite, kSql, kForce, kReplace };

// The options each command takes (besides --help).
std::vector<option> OptionsOf(const std::string& verb) {
  std::vector<option> o = {{"help", no_argument, nullptr, kHelp}};
  if (verb == "verify") o.push_back({"json", no_argument, nullptr, kJson});
  if (verb == "repair") o.push_back({"structure-from", required_argument, nullptr, kStructureFrom});
  if (verb == "locks") o.push_back({"remove-stale", no_argument, nullptr, kRemoveStale});
  if (verb == "dump") o.push_back({"blobs", required_argument, nullptr, kBlobs});
  if (verb == "load") {
    o.push_back({"delimiter", required_argument, nullptr, kDelimiter});
    o.push_back({"decimal-comma", no_argument, nullptr, kDecimalComma});
  }
  if (verb == "export") {
    o.push_back({"sqlite", required_argument, nullptr, kSqlite});
    o.push_back({"sql", required_argument, nullptr, kSql});
    o.push_back({"force", no_argument, nullptr, kForce});
  }
  if (verb == "create" || verb == "copy-structure" || verb == "reorg")
    o.push_back({"replace", no_argument, nullptr, kReplace});
  o.push_back({nullptr, 0, nullptr, 0});
  return o;
}

// How many arguments besides the options a command takes.
bool ArgumentCountFits(const std::string& verb, size_t n) {
  if (verb == "verify" || verb == "repair") return n >= 1;
  if (verb == "create" || verb == "copy-structure" || verb == "merge" || verb == "rename") return n == 2;
  if (verb == "help") return n <= 1;
  return n == 1;
}

// Reads the command's options and arguments from argv[1..]; the exit code
// of a wrong call, or -1 when the call can run.
int ParseCall(int argc, char** argv, Call& call) {
  call.verb = argv[1];
  std::vector<option> longOptions = OptionsOf(call.verb);
  // getopt_long sees the command's name as its argv[0].
  opterr = 0;
  optind = 0;
  const std::string shortOptions = ":h";
  for (;;) {
    int index = 0;
    const int c = getopt_long(argc - 1, argv + 1, shortOptions.c_str(), longOptions.data(), &index);
    if (c == -1) break;
    switch (c) {
      case kHelp: call.help = true; break;
      case kJson: call.json = true; break;
      case kStructureFrom:
        if (!call.structureFrom.empty()) return WrongCall(call.verb, "--structure-from ist doppelt angegeben");
        call.structureFrom = optarg;
        break;
      case kRemoveStale: call.removeStale = true; break;
      case kBlobs: call.blobDir = optarg; break;
      case kDelimiter: {
        const std::string d = optarg;
        if (d == "tab" || d == "\\t" || d == "\t") call.csv.delimiter = '\t';
        else if (d.size() == 1 && d != "\"" && d != "\r" && d != "\n") call.csv.delimiter = d[0];
        else return WrongCall(call.verb, "--delimiter erwartet ein Zeichen (z. B. ';' oder 'tab'), nicht '" + d + "'");
        break;
      }
      case kDecimalComma: call.csv.decimalComma = true; break;
      case kSqlite: call.sqlite = optarg; break;
      case kSql: call.sqlDialect = optarg; break;
      case kForce: call.force = true; break;
      case kReplace: call.replace = true; break;
      case ':':
        // getopt_long has stepped past the option: it is argv[optind].
        return WrongCall(call.verb, std::string("der Option ") + argv[optind] + " fehlt ihr Wert");
      default: {
        // '?': an option the command does not take.
        const std::string opt = optopt ? std::string("-") + char(optopt) : std::string(argv[optind]);
        return WrongCall(call.verb, "unbekannte Option '" + opt + "'");
      }
    }
  }
  for (int i = optind + 1; i < argc; ++i) call.args.push_back(argv[i]);
  if (call.help) return -1;
  if (!ArgumentCountFits(call.verb, call.args.size()))
    return WrongCall(call.verb, call.args.empty() ? "es fehlt ein Argument" : "falsche Anzahl Argumente");
  return -1;
}

// kwt-cli verify / repair.
int VerifyOrRepair(const Call& call) {
  const bool tty = ::isatty(2) != 0;
  try {
    return call.verb == "verify" ? kwt::cli::VerifyTables(call.args, call.json, std::cout, std::cerr, tty)
                                 : kwt::cli::RepairTables(call.args, call.structureFrom, std::cout, std::cerr, tty);
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << e.what() << "\n";
    return call.verb == "verify" ? 2 : 1;
  }
}

// A table (its .DB) lies at `path`, or a link by that name.
bool TableExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(kwt::TableFile(path), ec));
}

// The refusal to replace an existing table without --replace.
int ReplaceRefused(const std::string& table, const std::string& why = "") {
  std::cerr << "Fehler: Die Tabelle " << table << " existiert bereits" << why
            << "; sie wird nur mit --replace ersetzt (mit allen ihren Dateien).\n";
  return 1;
}

// A message of the dataset layer names its component ("Table1: ..."); on
// the command line nobody knows it.
std::string WithoutComponent(std::string text) {
  for (const char* name : {"Table1: ", "Table2: ", "Tabelle: "})
    if (text.rfind(name, 0) == 0) return text.substr(std::strlen(name));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The CSV of dump and the SQL of export are data: they pass as they are,
  // through streams not tied to C's (set before the first output).
  const bool dataOnStdout = argc >= 2 && (std::strcmp(argv[1], "dump") == 0 || std::strcmp(argv[1], "export") == 0);
  if (dataOnStdout) std::ios::sync_with_stdio(false);
  // Every message is valid UTF-8: bytes of a file name that are no UTF-8
  // are shown escaped.
  kwt::cli::ValidUtf8Output messages(std::cerr);
  std::optional<kwt::cli::ValidUtf8Output> output;
  if (!dataOnStdout) output.emplace(std::cout);
  if (argc < 2) {
    std::cerr << kwt::cli::OverviewText();
    return 2;
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    std::cout << kwt::cli::OverviewText();
    return 0;
  }
  if (first == "-V" || first == "--version") {
    std::cout << "kwt-cli " << KWT_VERSION << "\n";
    return 0;
  }
  if (!kwt::cli::FindVerb(first)) {
    if (first.rfind("-", 0) == 0) return WrongCall("", "unbekannte Option '" + first + "'");
    return WrongCall("", "unbekannter Befehl '" + first + "'");
  }
  Call call;
  if (const int wrong = ParseCall(argc, argv, call); wrong >= 0) return wrong;
  const std::string& cmd = call.verb;
  if (call.help) {
    std::cout << kwt::cli::VerbText(*kwt::cli::FindVerb(cmd));
    return 0;
  }
  if (cmd == "help") {
    if (call.args.empty()) {
      std::cout << kwt::cli::OverviewText();
      return 0;
    }
    const kwt::cli::VerbHelp* v = kwt::cli::FindVerb(call.args[0]);
    if (!v) return WrongCall("help", "unbekannter Befehl '" + call.args[0] + "'");
    std::cout << kwt::cli::VerbText(*v);
    return 0;
  }
  if (cmd == "export" && call.sqlite.empty() == call.sqlDialect.empty())
    return WrongCall(cmd, "es braucht genau eine der Optionen --sqlite und --sql");
  if (cmd == "export" && !call.sqlDialect.empty() && call.sqlDialect != "postgresql" && call.sqlDialect != "sqlite")
    return WrongCall(cmd, "--sql kennt postgresql und sqlite, nicht '" + call.sqlDialect + "'");
  // Protected tables: KWT_PASSWORD or a prompt on the terminal.
  kwt::cli::InstallPasswordPrompt();
  if (cmd == "verify" || cmd == "repair") return VerifyOrRepair(call);
  if (cmd == "locks") {
    std::vector<std::string> args;
    if (call.removeStale) args.push_back("--remove-stale");
    // Its own reading of the arguments takes a name with a leading '-' for an option.
    const std::string& folder = call.args[0];
    args.push_back(folder.rfind("-", 0) == 0 ? "./" + folder : folder);
    return kwt::cli::Locks(args, std::cout, std::cerr);
  }
  const std::string& table = call.args[0];
  const std::string second = call.args.size() > 1 ? call.args[1] : std::string();
  try {
    if (cmd == "export") {
      // As for every command that names a table: a replacement that a
      // killed run left half done is finished first.
      std::error_code ec;
      if (!std::filesystem::is_directory(table, ec)) kwt::FinishInterruptedReplace(table);
      return kwt::cli::Export({.source = table, .sqliteFile = call.sqlite, .sqlDialect = call.sqlDialect,
                               .force = call.force},
                              std::cout, std::cerr);
    }
    // A replacement of a named table that a killed run left half done is
    // finished before anything else looks at the table.
    kwt::FinishInterruptedReplace(table);
    if (cmd == "copy-structure" || cmd == "merge") kwt::FinishInterruptedReplace(second);
    // dBase tables (.DBF) take their own way through every verb.
    if (kwt::cli::TakesDbase(cmd, call.args))
      return kwt::cli::RunDbaseVerb({.verb = cmd, .args = call.args, .blobDir = call.blobDir, .csv = call.csv,
                                     .replace = call.replace},
                                    std::cin, std::cout, std::cerr);
    if (cmd == "info") {
      kwt::cli::Info(table, std::cout);
    } else if (cmd == "dump") {
      const bool complete = kwt::cli::Dump(table, std::cout, &std::cerr, {.blobDir = call.blobDir});
      std::cout.flush();
      if (!complete) return 3;
    } else if (cmd == "create") {
      if (!call.replace && TableExists(table)) return ReplaceRefused(table);
      kwt::cli::Create(table, second);
    } else if (cmd == "load") {
      const long n = kwt::cli::Load(table, std::cin, call.csv);
      std::cerr << n << (n == 1 ? " Datensatz angefügt\n" : " Datensätze angefügt\n");
    } else if (cmd == "reorg") {
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      std::string kept;  // a table of the user's under the twin's name
      if (!kwt::FullReorg(t1, t2, table, p, [&](const std::string& twin) {
            kept = twin;
            return call.replace;
          }))
        return ReplaceRefused(kept, " und stammt nicht von einer unterbrochenen Reorganisation");
      p.Final();
    } else if (cmd == "copy-structure") {
      if (kwt::SameTableName(table, second)) {
        std::cerr << "Fehler: Quelle und Ziel sind dieselbe Tabelle: " << second << "\n";
        return 1;
      }
      if (!call.replace && TableExists(second)) return ReplaceRefused(kwt::TableFile(second));
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      kwt::CopyStructure(t1, t2, table, second, p);
      p.Final();
    } else if (cmd == "merge") {
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      kwt::OpenMainTable(t1, table);
      kwt::MergeInto(t1, t2, second, p);
      p.Final();
    } else if (cmd == "rename") {
      kwt::TTable t1("Table1");
      kwt::ProbeTable(t1, table);
      // A bare name is taken in the table's folder, as in the window.
      const std::string answer = second;
      if (answer.find('/') != std::string::npos) {
        t1.SetTableName(table);
        t1.RenameTable(answer);
      } else {
        kwt::RenameTableTo(t1, table, answer);
      }
    } else if (cmd == "empty") {
      kwt::TTable t1("Table1");
      kwt::EmptyTableRecords(t1, table);
    } else if (cmd == "reindex") {
      kwt::TTable t1("Table1");
      WithProgress("Indexe aufgebaut", [&] { kwt::RegenerateIndexesAt(t1, table, {}); });
    } else if (cmd == "pack") {
      kwt::TTable t1("Table1");
      WithProgress("Tabelle gepackt", [&] { kwt::PackTableAt(t1, table, {}); });
    } else if (cmd == "delete") {
      kwt::TTable t1("Table1");
      kwt::DeleteTableAt(t1, table);
    }
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << WithoutComponent(e.what()) << "\n";
    return 1;
  }
}
