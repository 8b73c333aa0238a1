// kwt-cli verify and kwt-cli repair: the table utility library's
// verification and repair (commands/repair.h, the window's sequence) over
// tables and folders of tables.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kwt::cli {

// The tables that `paths` name, in order: a folder stands for every .DB file
// in it (any letter case of the extension), sorted by name; its subfolders,
// the library's repair folders "KWT-Reparatur" among them, are not entered.
// Anything else is taken as a table. A folder without tables adds an entry
// to `empty`.
std::vector<std::string> TablesOf(const std::vector<std::string>& paths, std::vector<std::string>& emptyFolders);

// One record of the verification table (tutil/verify_table.h).
struct Finding {
  std::string file;
  std::optional<int> block;
  std::optional<int> record;
  std::string kind;
  int severity = 0;
  std::string text;
};

// Every finding of the verification table at `path`, in order.
std::vector<Finding> ReadFindings(const std::string& path);

// The verification table's line of a finding of `table` (a note, which
// changes no verdict, marked "Hinweis:"):
// "T.DB: T.DB, Block 3, Datensatz 2 (Blockkette): text".
std::string FindingLine(const std::string& table, const Finding& f);

// kwt-cli verify: for each table one line per finding and a verdict on
// `out` (with `json`, one JSON object per table and line); a table that
// cannot be checked is told on `err` (with `json` also as an object with
// "error"). Exit code: 0 every table sound, 1 some table damaged, 2 some
// table could not be checked. `progress`: a progress line on `err`.
int VerifyTables(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err,
                 bool progress = false);

// kwt-cli repair: repairs each table (with `structureFrom`, after the
// structure of that table); "Tabelle repariert" and where the backup lies on
// `out`, every failure on `err`. Exit code 0 when every table was repaired,
// otherwise 1.
int RepairTables(const std::vector<std::string>& paths, const std::string& structureFrom, std::ostream& out,
                 std::ostream& err, bool progress = false);

// A string as a JSON string literal: UTF-8 kept, controls escaped, each byte
// that is no part of a valid UTF-8 character as \udcXX (Python's
// "surrogateescape"), so that a file name in another encoding gives JSON.
std::string JsonString(const std::string& s);

}  // namespace kwt::cli
