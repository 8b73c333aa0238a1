// One field descriptor of a .DBF header: 32 bytes in dBase III/IV/5 and
// FoxPro tables, 48 bytes in level-7 tables.
//
// 32 bytes: 0-10 name (NUL-padded), 11 type letter, 12-15 the field's
// displacement in the record (FoxPro; dBase leaves a stale memory address
// there), 16 length, 17 decimals (FoxPro and Clipper: the high byte of a
// character field's length), 18 VFP field flags, 19-22 VFP next
// auto-increment value, 23 its step, 31 dBase IV "has a production tag".
// 48 bytes: 0-31 name, 32 type, 33 length, 34 decimals, 37 "has a production
// tag", 42-45 next auto-increment value of a '+' field (LE).
// Bytes we do not interpret are kept as they were read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kwt::dbase {

constexpr size_t kDescriptorSize = 32;
constexpr size_t kDescriptorSize7 = 48;
constexpr size_t kNameBytes = 11;
constexpr size_t kNameBytes7 = 32;

// VFP field flags (byte 18).
namespace vfpflag {
constexpr uint8_t kSystem = 0x01;
constexpr uint8_t kNullable = 0x02;
constexpr uint8_t kBinary = 0x04;
constexpr uint8_t kAutoInc = 0x0C;
}  // namespace vfpflag

struct DbfField {
  std::string name;  // the stored bytes up to the first NUL
  char type = 'C';
  uint16_t length = 0;  // bytes in the record
  uint8_t decimals = 0;
  uint32_t offset = 0;  // in the record; the deletion flag is byte 0
  uint8_t vfpFlags = 0;
  bool productionTag = false;
  uint32_t autoIncNext = 0;
  uint8_t autoIncStep = 0;
  // VFP: the bits of the _NullFlags field that say "null" and "shorter than
  // the field" for this field, -1 for none.
  int nullBit = -1;
  int varBit = -1;
  std::array<uint8_t, kDescriptorSize7> raw{};  // as read (zeros for a new field)
};

// Decodes a descriptor. `extendedChar`: a character field's length takes
// byte 17 as its high byte (FoxPro, Clipper).
DbfField DecodeDescriptor(std::span<const uint8_t> bytes, bool level7, bool extendedChar);
// Writes the descriptor into `out` (32 or 48 bytes), starting from its raw
// bytes. `foxPro`: the displacement goes into 12-15 (dBase keeps its bytes).
void EncodeDescriptor(const DbfField& f, bool level7, bool foxPro, std::span<uint8_t> out);

}  // namespace kwt::dbase
