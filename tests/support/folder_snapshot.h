// Test helper: every file below a folder with its bytes, and the names of
// the files that differ between two such snapshots, for checks that a
// refused command wrote nothing.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace kwt::test {

// Every regular file below `dir` with its bytes, by relative path.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[std::filesystem::relative(e.path(), dir).string()] = ReadFile(e.path());
  return m;
}

// The names of the files that differ between two snapshots (added, removed
// or changed), for readable failures.
inline std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> v;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) v.push_back(name + " (entfernt)");
    else if (it->second != bytes) v.push_back(name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) v.push_back(name + " (neu)");
  return v;
}

}  // namespace kwt::test
