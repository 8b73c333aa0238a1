// The field-property area of a level-7 .DBF: the bytes between the
// descriptors' terminator and the first record. Its head (u16 LE each):
// 0 standard properties, 2 their array's offset, 4 custom properties, 6
// their array's offset, 8 referential-integrity entries, 10 their array's
// offset, 12 start of the data, 14 the area's used size; all offsets from
// the area's start. A standard property (15 bytes): u16 generation, u16
// field number (0: the table), u8 property (1 required, 2 minimum, 3
// maximum, 4 default, 6 constraint), u8 field type code, u8 0 for a
// constraint else 2, 4 reserved, u16 data offset, u16 data width. A custom
// property (14 bytes): u16 generation, u16 field number, u8 type, u8
// reserved, u16 name offset, u16 name length, u16 data offset, u16 data
// length (counting a closing NUL). The area is carried over byte for byte
// on every rewrite; this unit only reads and writes its entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kwt::dbase {

struct StandardProperty {
  uint16_t generation = 0;
  uint16_t field = 0;
  uint8_t property = 0;
  uint8_t typeCode = 0;
  uint8_t flag = 0;
  std::string data;
};
struct CustomProperty {
  uint16_t generation = 0;
  uint16_t field = 0;
  uint8_t type = 0;
  std::string name;
  std::string data;
};
struct FieldProperties {
  std::vector<StandardProperty> standard;
  std::vector<CustomProperty> custom;
  uint16_t riCount = 0;
  Bytes raw;  // the area as read
};

// Decodes the area (`area` from just after the terminator to the first
// record). Raises kCorruptHeader when an entry points outside it.
FieldProperties DecodeFieldProperties(std::span<const uint8_t> area, const std::string& path);
// The area's bytes for `p`: its head, the arrays and the data laid out
// afresh after the head (names and data in entry order), padded with zeros
// to `size` bytes (at least what the entries need). Referential-integrity
// entries are not written (raises kNotSupported when `p` has any).
Bytes EncodeFieldProperties(const FieldProperties& p, size_t size);

}  // namespace kwt::dbase
