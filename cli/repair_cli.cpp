#include "cli/repair_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "cli/dbase_cli.h"
#include "commands/dbase_table_ops.h"
#include "commands/repair.h"
#include "engine/ascii.h"
#include "engine/dataset/ttable.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_swap.h"
#include "engine/paradox/table_recovery.h"
#include "engine/text/utf8.h"
#include "tableutil/binding.h"
#include "tutil/verify_table.h"

namespace kwt::cli {

namespace fs = std::filesystem;

namespace {

// The library's progress reports as one line on a terminal, rewritten at
// most every 100 ms and cleared when the table is done.
class TerminalBar : public TUtilProgressBar {
 public:
  TerminalBar(std::ostream& err, bool on) : err_(err), on_(on) {}
  ~TerminalBar() override { Clear(); }
  void Start(const std::string& label) {
    label_ = label;
    last_ = {};
  }
  void SetPosition(int position) override {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    err_ << "\r" << label_ << ": " << position << " %\x1b[K" << std::flush;
    shown_ = true;
  }
  void Clear() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool on_;
  bool shown_ = false;
  std::string label_;
  std::chrono::steady_clock::time_point last_{};
};

bool IsTableFile(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec)) return false;
  const std::string ext = AsciiUpper(e.path().extension().string());
  return ext == ".DB" || ext == ".DBF";
}

// The message of the exception in flight.
std::string CurrentMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

std::string VerdictOf(int32_t level) {
  if (level <= 0) return "in Ordnung";
  if (level == tutil::verifytable::kIndexOnly) return "nur die Indexe sind beschädigt (kwt-cli reindex oder repair)";
  return "beschädigt (kwt-cli repair)";
}

std::string JsonFinding(const Finding& f) {
  auto number = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); };
  return "{\"file\":" + JsonString(f.file) + ",\"block\":" + number(f.block) + ",\"record\":" + number(f.record) +
         ",\"kind\":" + JsonString(f.kind) + ",\"severity\":" + std::to_string(f.severity) +
         ",\"text\":" + JsonString(f.text) + "}";
}

// The repair's messages, kept for the table's report.
class CollectedMessages : public RepairMessages {
 public:
  void ShowError(const std::string& text) override { error = text; }
  void ShowMessage(const std::string& text) override { message = text; }
  std::string error;
  std::string message;
};

}  // namespace

std::vector<std::string> TablesOf(const std::vector<std::string>& paths, std::vector<std::string>& emptyFolders) {
  std::vector<std::string> tables;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      tables.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // A table whose replacement was cut short may be missing for a moment
    // (only its twin is there): it is finished first, and counted in any
    // case, so that no table of the folder goes unreported.
    const std::string swapSuffix = kSwapJournalSuffix;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= swapSuffix.size() || name.compare(name.size() - swapSuffix.size(), swapSuffix.size(), swapSuffix) != 0)
        continue;
      const std::string table = (fs::path(path) / name.substr(0, name.size() - swapSuffix.size())).string();
      try {
        RecoverTable(table);
      } catch (const std::exception&) {
        // reported with the table
      }
      if (!fs::exists(table)) found.push_back(table);
    }
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      if (IsTableFile(*it)) found.push_back(it->path().string());
    if (ec) RaiseEngine(dbierr::kOsError, "Ordner: " + path + "\n" + OsReason(ec.value()));
    std::sort(found.begin(), found.end());
    if (found.empty()) emptyFolders.push_back(path);
    tables.insert(tables.end(), found.begin(), found.end());
  }
  return tables;
}

std::vector<Finding> ReadFindings(const std::string& path) {
  namespace vt = tutil::verifytable;
  std::vector<Finding> findings;
  TTable t("Pruefprotokoll");
  t.SetTableName(path);
  t.Open();
  if (t.FieldCount() <= vt::kText) {
    t.Close();
    RaiseEngine(dbierr::kInvalidFieldType, "Das Prüfprotokoll hat nicht die erwarteten Felder: " + path);
  }
  for (t.First(); !t.Eof(); t.Next()) {
    Finding f;
    f.file = t.Fields(vt::kFile).AsString();
    if (!t.Fields(vt::kBlock).IsNull()) f.block = int(t.Fields(vt::kBlock).AsInteger());
    if (!t.Fields(vt::kRecord).IsNull()) f.record = int(t.Fields(vt::kRecord).AsInteger());
    f.kind = t.Fields(vt::kKind).AsString();
    f.severity = t.Fields(vt::kSeverity).IsNull() ? 0 : int(t.Fields(vt::kSeverity).AsInteger());
    f.text = t.Fields(vt::kText).AsString();
    findings.push_back(std::move(f));
  }
  t.Close();
  return findings;
}

std::string FindingLine(const std::string& table, const Finding& f) {
  std::string line = table + ": " + f.file;
  if (f.block) line += ", Block " + std::to_string(*f.block);
  if (f.record) line += ", Datensatz " + std::to_string(*f.record);
  if (!f.kind.empty()) line += " (" + f.kind + ")";
  // A note changes no verdict.
  return line + ": " + (f.severity == tutil::verifytable::kNote ? "Hinweis: " : "") + f.text;
}

int VerifyTables(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err,
                 bool progress) {
  bool damaged = false;
  bool unchecked = false;
  std::vector<std::string> emptyFolders;
  const std::vector<std::string> tables = TablesOf(paths, emptyFolders);
  for (const std::string& folder : emptyFolders) {
    err << folder << ": keine Tabelle (*.DB) im Ordner\n";
    unchecked = true;
  }
  TerminalBar bar(err, progress);
  // Verification tables go to the user's own folder: nothing is written
  // beside the tables (which may lie on read-only media, or in a folder a
  // Paradox program uses).
  std::string logBase;
  for (const std::string& table : tables) {
    bar.Start(FilePart(table));
    if (IsDbaseTablePath(table)) {
      // dBase tables: the checks of the dBase layer, in the same form.
      try {
        FinishKilledDbaseWriters(table);
        const int level = VerifyDbaseForCli(table, json, out);
        if (level > 0) damaged = true;
      } catch (...) {
        const std::string why = CurrentMessage();
        unchecked = true;
        err << table << ": kann nicht geprüft werden: " << why << "\n";
        if (json) out << "{\"table\":" << JsonString(table) << ",\"error\":" << JsonString(why) << "}\n";
      }
      continue;
    }
    Verification v;
    try {
      // What a killed writer left is finished or rolled back first, where
      // the table may be written; otherwise the table is checked as it is.
      try {
        RecoverTable(table);
      } catch (const EDBEngineError& e) {
        if (e.Code() == dbierr::kNoSuchTable) throw;
        err << table << ": Eine unterbrochene Änderung kann hier nicht abgeschlossen werden; die Tabelle wird geprüft, wie sie ist: "
            << e.what() << "\n";
      }
      if (logBase.empty()) logBase = VerificationLogBase();
      v = VerifyThroughUtility(table, &bar, logBase);
    } catch (...) {
      bar.Clear();
      const std::string why = CurrentMessage();
      unchecked = true;
      err << table << ": kann nicht geprüft werden: " << why << "\n";
      if (json) out << "{\"table\":" << JsonString(table) << ",\"error\":" << JsonString(why) << "}\n";
      continue;
    }
    bar.Clear();
    if (v.errorLevel > 0) damaged = true;
    // What the verification found, from its table in the repair folder.
    std::vector<Finding> findings;
    std::string logPath;
    std::string warning;
    if (!v.folder.empty()) logPath = v.folder + "/" + repairnames::kVerify;
    try {
      if (!logPath.empty() && fs::exists(logPath)) findings = ReadFindings(logPath);
      else if (v.errorLevel > 0) warning = "Die Hilfsbibliothek nennt kein Prüfprotokoll";
    } catch (...) {
      warning = "Prüfprotokoll nicht lesbar: " + CurrentMessage();
    }
    if (!warning.empty()) err << table << ": " << warning << "\n";
    // A log without findings tells nothing: it does not stay in the user's
    // folder (a sound table leaves no trace of its check).
    if (findings.empty() && v.errorLevel == 0 && warning.empty() && !logPath.empty() &&
        v.folder.compare(0, logBase.size(), logBase) == 0) {
      std::error_code ec;
      fs::remove_all(v.folder, ec);
      logPath.clear();
    }
    if (json) {
      out << "{\"table\":" << JsonString(table) << ",\"level\":" << v.errorLevel
          << ",\"verdict\":" << JsonString(VerdictOf(v.errorLevel));
      if (!logPath.empty()) out << ",\"log\":" << JsonString(logPath);
      out << ",\"findings\":[";
      for (size_t i = 0; i < findings.size(); ++i) out << (i ? "," : "") << JsonFinding(findings[i]);
      out << "]}\n";
    } else {
      for (const Finding& f : findings) out << FindingLine(table, f) << "\n";
      out << table << ": " << VerdictOf(v.errorLevel) << "\n";
      if (!findings.empty()) out << table << ": Prüfprotokoll " << logPath << "\n";
    }
  }
  out.flush();
  return unchecked ? 2 : damaged ? 1 : 0;
}

int RepairTables(const std::vector<std::string>& paths, const std::string& structureFrom, std::ostream& out,
                 std::ostream& err, bool progress) {
  bool failed = false;
  std::vector<std::string> emptyFolders;
  const std::vector<std::string> tables = TablesOf(paths, emptyFolders);
  for (const std::string& folder : emptyFolders) {
    err << folder << ": keine Tabelle (*.DB) im Ordner\n";
    failed = true;
  }
  TerminalBar bar(err, progress);
  for (const std::string& table : tables) {
    bar.Start(FilePart(table));
    if (IsDbaseTablePath(table)) {
      if (!structureFrom.empty()) {
        err << table << ": --structure-from gilt nur für Paradox-Tabellen\n";
        failed = true;
      } else if (!RepairDbaseForCli(table, out, err)) {
        failed = true;
      }
      continue;
    }
    CollectedMessages messages;
    try {
      // A replacement of the table that a killed run left half done is
      // finished first, as every command that names a table does.
      FinishInterruptedReplace(table);
      if (!structureFrom.empty()) FinishInterruptedReplace(structureFrom);
      const RepairOutcome outcome = RepairThroughUtility(table, &bar, messages, structureFrom);
      bar.Clear();
      if (outcome == RepairOutcome::kRepaired) {
        out << table << ": " << messages.message << "\n";
      } else {
        failed = true;
        err << table << ": " << (messages.error.empty() ? messages.message : messages.error) << "\n";
      }
    } catch (...) {
      bar.Clear();
      failed = true;
      err << table << ": " << CurrentMessage() << "\n";
    }
  }
  out.flush();
  return failed ? 1 : 0;
}

std::string JsonString(const std::string& s) {
  std::string r = "\"";
  const auto escape = [&](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v);
    r += buf;
  };
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // A byte that starts no valid UTF-8 character (a file name in another
      // encoding) becomes the lone surrogate U+DC80..U+DCFF, as Python's
      // "surrogateescape" reads such names, so that the line stays JSON.
      size_t at = i;
      char32_t cp = 0;
      if (DecodeUtf8(s, at, cp)) {
        r.append(s, i, at - i);
        i = at;
      } else {
        escape(0xDC00u + static_cast<unsigned char>(c));
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) escape(static_cast<unsigned char>(c));
        else r += c;
    }
    ++i;
  }
  return r + "\"";
}

}  // namespace kwt::cli
