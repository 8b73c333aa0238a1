// The key forms of dBase index files.
//
// Character keys: the expression's bytes, padded with blanks to the key
// length. .MDX numeric keys: 12 bytes of BCD — byte 0 = 52 + the power of
// ten of the number's first digit (10 -> 0x36), byte 1 = sign (0x80) | digit
// count << 2 | 0x01, then up to 20 digits, high nibble first, zero-filled.
// dBase writes the field's width as the digit count of a numeric field's key
// (TEST.MDX: N(10) keys have count 10). .MDX date keys and .NDX numeric and
// date keys: the 8 bytes of a little-endian double (dates as Julian day
// numbers, a blank date as 0).
#pragma once

#include <cstdint>

#include "engine/bytes.h"

namespace kwt::dbase {

constexpr size_t kMdxNumberKey = 12;
constexpr size_t kDoubleKey = 8;

// `digits`: the digit count to store (0: the number's significant digits).
Bytes EncodeMdxNumber(double v, int digits);
double DecodeMdxNumber(const uint8_t* p);

Bytes EncodeDoubleKey(double v);
double DecodeDoubleKey(const uint8_t* p);

}  // namespace kwt::dbase
