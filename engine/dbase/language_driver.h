// The language driver of a dBase table: byte 29 of the header (dBase's
// language driver ID, FoxPro's code-page mark; one numbering with gaps) or,
// in level-7 tables, the driver name at header bytes 32-63. Both name the
// code page of every character value and, for the indexes, the order of
// character keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kwt::dbase {

// The code page of a driver ID; 0 when the ID names none (0x00: nothing
// recorded, or an ID we do not know).
int CodepageOfLdid(uint8_t ldid);

// The BDE driver name of a dBase driver ID ("DB437US0"); empty for IDs
// without one (FoxPro code-page marks, unknown IDs).
std::string DriverNameOfLdid(uint8_t ldid);

// The driver ID of a BDE driver name (any letter case, trailing NULs and
// spaces ignored); 0 when the name is not one of ours.
uint8_t LdidOfDriverName(std::string_view name);

// The code page a level-7 driver name stands for: the ID's where the name is
// known, else by its form ("DBWIN..." 1252, "DB" + digits that code page,
// "DBHEBREW" 1255, "FOX..WIN" 1252, "FOX.." + digits); 0 when it tells none.
int CodepageOfDriverName(std::string_view name);

// The driver ID that new tables of code page `codepage` get (the U.S.
// driver of that code page where there is one); 0 when there is none.
uint8_t LdidForCodepage(int codepage);

// Whether character keys of indexes under this driver are in plain byte
// order (the U.S. drivers, FoxPro's machine order, no driver at all), so
// that we can build them. Under the national drivers dBase sorts by a
// language table of its own, which we do not have.
bool ByteOrderedLdid(uint8_t ldid);

}  // namespace kwt::dbase
