#include "engine/text/sort_order.h"

namespace kwt {

namespace {

struct DriverEntry {
  uint8_t code;
  const char* name;
  int codepage;
  Collation collation;
};

// Language drivers seen in real tables or named by the format documents.
// Only the 'ascii' family is declared a byte order; the other drivers are
// dictionary orders of their own. Which of them the engine implements, and
// how, is decided in collation.cpp (china, which has no published weights
// for its double-byte code page, is compared there by its bytes).
constexpr DriverEntry kDrivers[] = {
    {0x00, "ascii", 0, Collation::Bytes},  // 437, 850 or 866: the code-page word decides
    {0x4C, "DBWINUS0", 1252, Collation::Bytes},
    {0x37, "BLLT1US0", 1252, Collation::International},  // Borland Latin-1: a-z fold case
    {0x14, "BLROM800", 0, Collation::Bytes},  // HP Roman-8
    {0xB7, "intl", 437, Collation::International},
    {0x54, "intl850", 850, Collation::International},
    {0x62, "ANSIINTL", 1252, Collation::International},
    {0x11, "ANSII850", 1252, Collation::International},
    {0x40, "DBWINWE0", 1252, Collation::International},
    {0xC6, "turk", 857, Collation::International},
    {0xC0, "cyrr", 866, Collation::International},
    {0x03, "china", 936, Collation::Bytes},
    {0x82, "nordan", 865, Collation::International},
    {0xE6, "nordan40", 865, Collation::International},
    {0xF0, "swedfin", 437, Collation::International},
    {24, "BLLT1DE0", 1252, Collation::International},
    {221, "DB437DE0", 437, Collation::International},
    {220, "DB850DE0", 850, Collation::International},
};

LanguageDriver ToDriver(const DriverEntry& e) {
  return LanguageDriver{e.code, e.name, e.codepage, e.collation};
}

}  // namespace

std::optional<LanguageDriver> DriverByName(std::string_view name) {
  for (const DriverEntry& e : kDrivers)
    if (name == e.name) return ToDriver(e);
  return std::nullopt;
}

std::optional<LanguageDriver> DriverByCode(uint8_t code) {
  for (const DriverEntry& e : kDrivers)
    if (e.code == code) return ToDriver(e);
  return std::nullopt;
}

int Level3Codepage(uint8_t sortCode, int fallback) {
  // Level-3 tables carry no code-page word; the Paradox DOS drivers name it.
  switch (sortCode) {
    case 0xC0: return 866;  // cyrr
    case 0xB7: return 437;  // intl
    case 0x54: return 850;  // intl850
    case 0xC6: return 857;  // turk
    case 0x82: return 865;  // nordan
    case 0xE6: return 865;  // nordan40
    case 0xF0: return 437;  // swedfin
    default: return fallback;
  }
}

}  // namespace kwt
