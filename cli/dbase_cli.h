// kwt-cli on dBase tables (.DBF): the verbs over the dBase layer
// (engine/dbase) and the dBase commands (commands/dbase_*.h), with the
// output forms of the Paradox verbs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/csv.h"
#include "cli/repair_cli.h"

namespace kwt::cli {

// Whether the verb's table (or, for merge and copy-structure, either
// table) is a dBase table: then RunDbaseVerb runs it.
bool TakesDbase(const std::string& verb, const std::vector<std::string>& args);

struct DbaseCall {
  std::string verb;
  std::vector<std::string> args;
  std::string blobDir;  // dump
  CsvOptions csv;       // load
  bool replace = false; // create, copy-structure, reorg
};

// Runs info, dump, create, load, reorg, copy-structure, merge, rename,
// empty, reindex, pack or delete; returns the exit code (0, 1 with the
// message on `err`, 3 for an incomplete dump).
int RunDbaseVerb(const DbaseCall& call, std::istream& in, std::ostream& out, std::ostream& err);

void DbaseInfo(const std::string& table, std::ostream& out);
// Every record not marked deleted as CSV (the dump's form of Paradox
// tables: header row, dates ISO 8601, numbers with a point, logicals
// true/false, memos as text, binary memos as base64 or, with `blobDir`,
// files). Returns false when a value could not be read (told on
// `warnings`; without, it raises).
bool DbaseDump(const std::string& table, std::ostream& out, std::ostream* warnings, const DumpOptions& options = {});
// Appends the CSV records of `in`; returns how many.
long DbaseLoad(const std::string& table, std::istream& in, const CsvOptions& csv = {});

// The verification of one dBase table in the form of the Paradox tables'
// (lines or one JSON object); returns its level (0, 1, 2).
int VerifyDbaseForCli(const std::string& table, bool json, std::ostream& out);
// The repair of one dBase table: true with the message on `out`.
bool RepairDbaseForCli(const std::string& table, std::ostream& out, std::ostream& err);

}  // namespace kwt::cli
