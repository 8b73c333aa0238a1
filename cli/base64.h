// Base64 (RFC 4648, with padding) for binary BLOBs in CSV.
#pragma once

#include <string>

namespace kwt::cli {
std::string Base64Encode(const std::string& bytes);
// Raises std::runtime_error (German) on characters outside the alphabet.
std::string Base64Decode(const std::string& text);
}  // namespace kwt::cli
