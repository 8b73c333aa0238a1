// kwt-cli locks: the lock files of Paradox programs in a folder, whether
// someone holds them and how old they are; with --remove-stale, the removal
// of those that nobody holds.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kwt::cli {

// `args` are the arguments after "locks": [--remove-stale] FOLDER. Returns
// the exit code: 0 done, 1 the folder cannot be read or a file could not
// be removed, 2 wrong arguments.
int Locks(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "vor 5 Sekunden", "vor 1 Minute", "vor 3 Stunden", "vor 2 Tagen" for an
// age in seconds; a time in the future is said as such.
std::string AgeText(int64_t seconds);

}  // namespace kwt::cli
