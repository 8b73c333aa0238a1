// The commands of kwt-cli as functions over paths and streams, so that tests
// can run them without a process. Each raises EDBEngineError / EFileError /
// std::runtime_error with a German message on failure.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/csv.h"

namespace kwt::cli {

struct DumpOptions {
  // When set, each binary BLOB, graphic and OLE value goes into a file of
  // this folder (cli/blob_files.h) and the CSV holds the file's name.
  std::string blobDir;
};

void Info(const std::string& table, std::ostream& out);
// Every record as CSV. With `warnings`, a damaged table is dumped as far
// as it can be read: what is wrong with it, and each value that cannot be
// read (left empty), is told there; without, such a value raises. Returns
// false when a warning was given (the dump is not the whole table).
bool Dump(const std::string& table, std::ostream& out, std::ostream* warnings = nullptr,
          const DumpOptions& options = {});
// Creates the table (a name without extension: its .DB), replacing a table
// of that name with its whole family.
void Create(const std::string& table, const std::string& schema);
// Appends the CSV records of `in` (header row of field names first; a
// UTF-8 byte-order mark before it is skipped). Returns the number of
// records appended.
long Load(const std::string& table, std::istream& in, const CsvOptions& csv = {});

}  // namespace kwt::cli
