// Language drivers: the sort-order code at header byte 0x29, its name string
// in the level >= 4 header, the code page that goes with it, and whether the
// engine implements its collation exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kwt {

enum class Collation {
  Bytes,          // plain byte order of the padded field ('ascii' family)
  International,  // dictionary order of a language driver (intl, ANSIINTL ...)
  Unknown,
};

struct LanguageDriver {
  uint8_t code = 0;       // header byte 0x29
  std::string name;       // sort-order name in the header ("ascii", "ANSIINTL")
  int codepage = 0;       // the usual code page of the driver; 0 = none known
  Collation collation = Collation::Unknown;
};

// Known drivers by name (exact, case-sensitive as stored) or by code.
std::optional<LanguageDriver> DriverByName(std::string_view name);
std::optional<LanguageDriver> DriverByCode(uint8_t code);

// The code page of a level-3 table (no code-page word): from its sort-order
// code when that names a DOS driver (cyrr -> 866, intl -> 437, intl850 ->
// 850, turk -> 857), else `fallback`.
int Level3Codepage(uint8_t sortCode, int fallback);

}  // namespace kwt
