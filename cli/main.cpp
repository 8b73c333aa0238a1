// kwt-cli: the maintenance commands of kwt on the command line.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <chrono>

#include <unistd.h>

#include "cli/cli_commands.h"
#include "cli/password_prompt.h"
#include "cli/locks_cli.h"
#include "cli/repair_cli.h"
#include "commands/merge.h"
#include "commands/reorg.h"
#include "commands/structure_copy.h"
#include "commands/table_ops.h"
#include "engine/codepage.h"
#include "engine/crtbldesc.h"
#include "engine/dbi.h"
#include "engine/errors.h"
#include "engine/family_swap.h"
#include "engine/ttable.h"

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

// Runs `call` with progress reports shown on the terminal.
template <class Fn>
void WithProgress(const char* done, Fn call) {
  TerminalProgress p;
  g_progress = &p;
  std::vector<uint8_t> buffer(kwt::kProgressBufferSize);
  kwt::Check(kwt::DbiRegisterCallBack(nullptr, kwt::cbGENPROGRESS, 0, kwt::kProgressBufferSize, buffer.data(),
                                      CliProgress));
  try {
    kwt::Check(call());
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

void Usage() {
  std::cerr << "Aufruf:\n"
               "  kwt-cli info TABELLE.DB\n"
               "  kwt-cli dump TABELLE.DB            (CSV nach stdout)\n"
               "  kwt-cli create TABELLE.DB SCHEMA   (z. B. \"*Nr:+, Name:A30, Betrag:$\")\n"
               "  kwt-cli load TABELLE.DB < daten.csv\n"
               "  kwt-cli reorg TABELLE.DB\n"
               "  kwt-cli copy-structure QUELLE.DB ZIEL.DB\n"
               "  kwt-cli merge HAUPT.DB ZWEITE.DB\n"
               "  kwt-cli rename TABELLE.DB NEUERNAME.DB\n"
               "  kwt-cli empty TABELLE.DB\n"
               "  kwt-cli delete TABELLE.DB\n"
               "  kwt-cli reindex TABELLE.DB\n"
               "  kwt-cli pack TABELLE.DB\n"
               "  kwt-cli verify PFAD... [--json]    (Tabellen oder Ordner mit Tabellen)\n"
               "  kwt-cli repair PFAD... [--structure-from ANDERE.DB]\n"
               "  kwt-cli locks [--remove-stale] ORDNER   (Sperrdateien von Paradox-Programmen)\n";
}

// kwt-cli verify / repair: paths and options in any order.
int VerifyOrRepair(const std::string& cmd, int argc, char** argv) {
  std::vector<std::string> paths;
  bool json = false;
  std::string structureFrom;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (cmd == "verify" && arg == "--json") {
      json = true;
    } else if (cmd == "repair" && arg == "--structure-from" && i + 1 < argc && structureFrom.empty()) {
      structureFrom = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      Usage();
      return 2;
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    Usage();
    return 2;
  }
  const bool tty = ::isatty(2) != 0;
  try {
    return cmd == "verify" ? kwt::cli::VerifyTables(paths, json, std::cout, std::cerr, tty)
                           : kwt::cli::RepairTables(paths, structureFrom, std::cout, std::cerr, tty);
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << e.what() << "\n";
    return cmd == "verify" ? 2 : 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    Usage();
    return 2;
  }
  const std::string cmd = argv[1];
  // Protected tables: KWT_PASSWORD or a prompt on the terminal.
  kwt::cli::InstallPasswordPrompt();
  if (cmd == "verify" || cmd == "repair") return VerifyOrRepair(cmd, argc, argv);
  if (cmd == "locks") return kwt::cli::Locks(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  const std::string table = argv[2];
  try {
    // A replacement of a named table that a killed run left half done is
    // finished before anything else looks at the table.
    kwt::FinishInterruptedReplace(table);
    if (argc == 4 && (cmd == "copy-structure" || cmd == "merge")) kwt::FinishInterruptedReplace(argv[3]);
    if (cmd == "info" && argc == 3) {
      kwt::cli::Info(table, std::cout);
    } else if (cmd == "dump" && argc == 3) {
      std::ios::sync_with_stdio(false);
      kwt::cli::Dump(table, std::cout, &std::cerr);
    } else if (cmd == "create" && argc == 4) {
      kwt::cli::Create(table, argv[3]);
    } else if (cmd == "load" && argc == 3) {
      const long n = kwt::cli::Load(table, std::cin);
      std::cerr << n << (n == 1 ? " Datensatz angefügt\n" : " Datensätze angefügt\n");
    } else if (cmd == "reorg" && argc == 3) {
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      kwt::FullReorg(t1, t2, table, p);
      p.Final();
    } else if (cmd == "copy-structure" && argc == 4) {
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      kwt::CopyStructure(t1, t2, table, argv[3], p);
      p.Final();
    } else if (cmd == "merge" && argc == 4) {
      kwt::TTable t1("Table1"), t2("Table2");
      TerminalProgress p;
      kwt::OpenMainTable(t1, table);
      kwt::MergeInto(t1, t2, argv[3], p);
      p.Final();
    } else if (cmd == "rename" && argc == 4) {
      kwt::TTable t1("Table1");
      kwt::ProbeTable(t1, table);
      // A bare name is taken in the table's folder, as in the window.
      const std::string answer = argv[3];
      if (answer.find('/') != std::string::npos) {
        t1.SetTableName(table);
        t1.RenameTable(answer);
      } else {
        kwt::RenameTableTo(t1, table, answer);
      }
    } else if (cmd == "empty" && argc == 3) {
      kwt::TTable t1("Table1");
      kwt::EmptyTableRecords(t1, table);
    } else if (cmd == "reindex" && argc == 3) {
      kwt::TTable t1("Table1");
      t1.SetExclusive(true);
      t1.SetTableName(table);
      t1.Open();
      WithProgress("Indexe aufgebaut", [&] { return kwt::DbiRegenIndexes(t1.Handle()); });
      t1.Close();
    } else if (cmd == "pack" && argc == 3) {
      kwt::CRTblDesc d;
      d.tableName = kwt::Codepage::Get(kwt::kOemCodepage)->FromUtf8(table);
      d.driverType = kwt::crt::kParadox;
      d.packFlag = kwt::crt::kPackTrue;
      kwt::CRTblDescBytes desc{};
      kwt::EncodeCRTblDesc(d, desc.data());
      WithProgress("Tabelle gepackt", [&] {
        return kwt::DbiDoRestructure(kwt::DefaultDatabase(), 1, desc.data(), nullptr, nullptr, nullptr, 0);
      });
    } else if (cmd == "delete" && argc == 3) {
      kwt::TTable t1("Table1");
      kwt::DeleteTableAt(t1, table);
    } else {
      Usage();
      return 2;
    }
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Fehler: " << e.what() << "\n";
    return 1;
  }
}
