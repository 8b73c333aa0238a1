// Runs the built kwt-cli as a user would: arguments through the shell,
// stdin from a file or nothing, stdout and stderr captured.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace kwt::test {

struct CliRun {
  int exitCode;
  std::string out, err;
};

// Quoted for the shell.
inline std::string Q(const std::string& s) {
  std::string r = "'";
  for (const char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}
inline std::string Q(const std::filesystem::path& p) { return Q(p.string()); }

// kwt-cli `args` (quoted by the caller) run in `cwd`, its output in files of `scratch`.
inline CliRun RunCli(const std::filesystem::path& scratch, const std::string& args, const std::string& input = {},
                     const std::filesystem::path& cwd = {}) {
  const auto outFile = scratch / ".stdout", errFile = scratch / ".stderr", inFile = scratch / ".stdin";
  WriteFile(inFile, input);
  std::string cmd = "'" + std::string(KWT_BIN_DIR) + "/kwt-cli' " + args + " <" + Q(inFile) + " >" + Q(outFile) +
                    " 2>" + Q(errFile);
  if (!cwd.empty()) cmd = "cd " + Q(cwd) + " && " + cmd;
  const int status = std::system(cmd.c_str());
  CliRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outFile), ReadFile(errFile)};
  std::filesystem::remove(outFile);
  std::filesystem::remove(errFile);
  std::filesystem::remove(inFile);
  return r;
}

}  // namespace kwt::test
