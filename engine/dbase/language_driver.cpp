/*
 * Maps between driver IDs, driver names and code pages. One table answers the lookups in all
 * directions by linear search; where a name is not in it, the code page is worked out from the
 * form of the name. Names are first normalized by Clean, and 0 or an empty string means that
 * nothing was found. A separate short list tells which IDs allow indexes to be built in byte
 * order.
 */
#include "engine/dbase/language_driver.h"

#include <cctype>
#include <string>

#include "engine/ascii.h"

namespace kwt::dbase {

namespace {

// IDs and names occur once in the table, but code pages repeat, so a search by code page depends
// on the row order.
struct Driver {
  uint8_t ldid;
  int codepage;
  const char* name;  // BDE driver name, nullptr for code-page marks only
};

// dBase driver IDs with their BDE names, and FoxPro code-page marks.
constexpr Driver kDrivers[] = {
    {0x01, 437, nullptr},        {0x02, 850, nullptr},        {0x03, 1252, nullptr},
    {0x04, 10000, nullptr},      {0x08, 865, "DB865DA0"},     {0x09, 437, "DB437NL0"},
    {0x0A, 850, "DB850NL0"},     {0x0B, 437, "DB437FI0"},     {0x0D, 437, "DB437FR0"},
    {0x0E, 850, "DB850FR0"},     {0x0F, 437, "DB437DE0"},     {0x10, 850, "DB850DE0"},
    {0x11, 437, "DB437IT0"},     {0x12, 850, "DB850IT1"},     {0x13, 932, "DB932JP0"},
    {0x14, 850, "DB850ES0"},     {0x15, 437, "DB437SV0"},     {0x16, 850, "DB850SV1"},
    {0x17, 865, "DB865NO0"},     {0x18, 437, "DB437ES1"},     {0x19, 437, "DB437UK0"},
    {0x1A, 850, "DB850UK0"},     {0x1B, 437, "DB437US0"},     {0x1C, 863, "DB863CF1"},
    {0x1D, 850, "DB850CF1"},     {0x1F, 852, "DB852CZ0"},     {0x20, 867, "DB867CZ0"},
    {0x22, 852, "DB852HDC"},     {0x23, 852, "DB852PO0"},     {0x24, 860, "DB860PT0"},
    {0x25, 850, "DB850PT0"},     {0x26, 866, "DB866RU0"},     {0x37, 850, "DB850US0"},
    {0x40, 852, nullptr},        {0x4D, 936, "DB936CN0"},     {0x4E, 949, "DB949KO0"},
    {0x4F, 950, "DB950TW0"},     {0x50, 874, "DB874TH0"},     {0x56, 932, "DB932JP1"},
    {0x57, 1252, "DBWINUS0"},    {0x58, 1252, "DBWINWE0"},    {0x59, 1252, "DBWINES0"},
    {0x64, 852, nullptr},        {0x65, 866, nullptr},        {0x66, 865, nullptr},
    {0x67, 861, nullptr},        {0x68, 895, nullptr},        {0x69, 620, nullptr},
    {0x6A, 737, nullptr},        {0x6B, 857, nullptr},        {0x78, 950, nullptr},
    {0x79, 949, nullptr},        {0x7A, 936, nullptr},        {0x7B, 932, nullptr},
    {0x7C, 874, nullptr},        {0x7D, 1255, nullptr},       {0x7E, 1256, nullptr},
    {0x85, 862, nullptr},        {0x86, 737, "DB437GR0"},     {0x87, 852, "DB852SL0"},
    {0x88, 857, "DB857TR0"},     {0x8E, 868, "BGDB868"},      {0x96, 10007, nullptr},
    {0x97, 10029, nullptr},      {0x98, 10006, nullptr},      {0xC8, 1250, nullptr},
    {0xC9, 1251, nullptr},       {0xCA, 1254, nullptr},       {0xCB, 1253, nullptr},
};

// The drivers whose character keys sort by plain byte value.
constexpr uint8_t kByteOrdered[] = {0x00, 0x01, 0x02, 0x03, 0x1B, 0x37, 0x57};

const Driver* Find(uint8_t ldid) {
  for (const Driver& d : kDrivers)
    if (d.ldid == ldid) return &d;
  return nullptr;
}

// Cuts at the first NUL before trimming, so blanks in front of the NUL go as well. The table's
// names are upper case, which makes a plain comparison enough afterwards.
std::string Clean(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c == '\0') break;
    s += AsciiUpper(c);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Accepts three to five digits and ignores what follows: "437XX0" gives 437, "12" gives 0. The
// upper limit also keeps v from overflowing.
int LeadingNumber(std::string_view s) {
  int v = 0, digits = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    v = v * 10 + (c - '0');
    if (++digits > 5) return 0;
  }
  return digits >= 3 ? v : 0;
}

}  // namespace

int CodepageOfLdid(uint8_t ldid) {
  const Driver* d = Find(ldid);
  return d ? d->codepage : 0;
}

std::string DriverNameOfLdid(uint8_t ldid) {
  const Driver* d = Find(ldid);
  // The null test matters because code-page marks have no name, and a std::string must not be
  // built from a null pointer.
  return d && d->name ? d->name : "";
}

uint8_t LdidOfDriverName(std::string_view name) {
  const std::string n = Clean(name);
  if (n.empty()) return 0;
  for (const Driver& d : kDrivers)
    if (d.name && n == d.name) return d.ldid;
  return 0;
}

int CodepageOfDriverName(std::string_view name) {
  const std::string n = Clean(name);
  // The table goes first because a name's digits can differ from its code page: DB437GR0 stands
  // for 737, while its form would give 437.
  if (const uint8_t id = LdidOfDriverName(n)) return CodepageOfLdid(id);
  // Has to precede the general "DB" rule, which finds no digits after the prefix here and would
  // return 0.
  if (n.rfind("DBWIN", 0) == 0) return 1252;
  if (n == "DBHEBREW") return 1255;
  if (n.rfind("FOX", 0) == 0) {
    // The ending is tested before any digits are looked for; a name shorter than eight characters
    // does not count as a Windows one.
    if (n.size() >= 8 && n.compare(n.size() - 3, 3, "WIN") == 0) return 1252;
    for (size_t i = 3; i < n.size(); ++i)
      if (std::isdigit(static_cast<unsigned char>(n[i]))) return LeadingNumber(std::string_view(n).substr(i));
    return 0;
  }
  if (n.rfind("DB", 0) == 0) return LeadingNumber(std::string_view(n).substr(2));
  return 0;
}

uint8_t LdidForCodepage(int codepage) {
  // These three would otherwise hit the first rows of the table, 0x01 to 0x03, which have no
  // driver name for a level-7 header.
  switch (codepage) {
    case 437: return 0x1B;
    case 850: return 0x37;
    case 1252: return 0x57;
    default: break;
  }
  // The first row wins, and the rows ascend by ID: 852 gives 0x1F, although five later rows share
  // that code page.
  for (const Driver& d : kDrivers)
    if (d.codepage == codepage) return d.ldid;
  return 0;
}

bool ByteOrderedLdid(uint8_t ldid) {
  for (uint8_t b : kByteOrdered)
    if (b == ldid) return true;
  return false;
}

}  // namespace kwt::dbase
