// The commands of kwt-cli as functions over paths and streams, so that tests
// can run them without a process. Each raises EDBEngineError / EFileError /
// std::runtime_error with a German message on failure.
#pragma once

#include <iosfwd>
#include <string>

namespace kwt::cli {

void Info(const std::string& table, std::ostream& out);
// Every record as CSV. With `warnings`, a damaged table is dumped as far
// as it can be read: what is wrong with it, and each value that cannot be
// read (left empty), is told there; without, such a value raises.
void Dump(const std::string& table, std::ostream& out, std::ostream* warnings = nullptr);
void Create(const std::string& table, const std::string& schema);
// Appends the CSV records of `in` (header row of field names first).
// Returns the number of records appended.
long Load(const std::string& table, std::istream& in);

}  // namespace kwt::cli
