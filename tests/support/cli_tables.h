// Test helpers over the command-line tool's functions: a table's content as
// its CSV dump, and a small table made from a schema and CSV records.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "cli/cli_commands.h"

namespace kwt::test {

// Every record of the table at `p` as `kwt-cli dump` writes it.
inline std::string DumpOf(const std::filesystem::path& p) {
  std::ostringstream out;
  cli::Dump(p.string(), out);
  return out.str();
}

// Creates the table `p` from `schema` (kwt-cli create) and loads `csv`.
inline void Make(const std::filesystem::path& p, const std::string& schema, const std::string& csv) {
  cli::Create(p.string(), schema);
  std::istringstream in(csv);
  cli::Load(p.string(), in);
}

}  // namespace kwt::test
