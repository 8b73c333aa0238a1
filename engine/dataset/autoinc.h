// Raising the auto-increment counter in a table file's header (the last
// number handed out, s32 little-endian at byte 73). The engine numbers the
// next new record with the counter + 1.
#pragma once

#include <cstdint>
#include <string>

namespace kwt {

class TTable;

// Byte offset of the counter in the .DB header.
constexpr int kAutoIncOffset = 73;

// Raises the counter of the table file at `path` to `value` if it is lower
// (signed comparison) and returns the counter as the file holds it
// afterwards. The file is opened for reading and writing without excluding
// other openers and is closed on every path. Raises EFileError:
// "Datei %s kann nicht geöffnet werden. %s" when it cannot be opened,
// "Stream-Lesefehler" when it is too short, "Stream-Schreibfehler" when the
// write is refused.
int32_t RaiseHeaderAutoInc(const std::string& path, int32_t value);

// Makes the table number its next record with value + 1 at the least: closes
// the component if open, patches the header, and restores the open state
// (also when the patch fails; the failure then propagates). Returns whether
// the header holds exactly `value` afterwards; false without any change
// when no table file can be found for the component.
bool SetNextAutoInc(TTable& table, int32_t value);

}  // namespace kwt
