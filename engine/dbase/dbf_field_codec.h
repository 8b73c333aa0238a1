// The values of a .DBF record's fields, to and from the engine's Value.
//
// Text-encoded types (the bytes of the table's code page, right-aligned
// numbers): C Text (trailing blanks dropped), N and F Bcd (the decimal as
// stored: "-12.50"), D Date (YYYYMMDD), L Bool (T t Y y / F f N n; '?' and
// blank: not set). Binary types: level 7 I and + Int and O Float (big-endian
// with the sign transformed so that the bytes sort like the values), @
// Timestamp (big-endian double of milliseconds, Value's own scale); VFP I
// Int (LE), B Float (LE double), Y Bcd (int64 / 10 000), T Timestamp (Julian
// day + milliseconds), V Text and Q Bytes (the last byte holds a shorter
// length when _NullFlags says so). Memo references (M, G, B in dBase, P and
// W in FoxPro: 10 ASCII digits, or 4 bytes LE in VFP) decode to Int(block).
// A blank field, and a VFP field whose null bit is set, decodes to Null;
// Null encodes as the type's blank. Unknown type letters give Bytes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dbase/dbf_header.h"
#include "engine/value.h"

namespace kwt::dbase {

// Julian day number of day number 0 (Value's day 1 is 0001-01-01).
constexpr int64_t kJulianOffset = 1'721'425;

// Decodes field `index` of `rec` (the record's bytes, deletion flag first).
// Raises kCorruptData with a German message naming the field when the bytes
// are no value of its type (letters in a number, month 13, a logical 'X').
Value DecodeValue(const DbfHeader& h, int index, const uint8_t* rec);

// The memo block a memo field refers to; 0 for a blank reference. Raises
// kCorruptData for a reference that is no number.
uint32_t DecodeMemoRef(const DbfHeader& h, int index, const uint8_t* rec);
void EncodeMemoRef(const DbfHeader& h, int index, uint32_t block, uint8_t* rec);

// Encodes `v` into field `index` of `rec`. Raises kInvalidValue (German,
// naming the field) when the value does not suit the field or does not fit
// (text longer than the field, a number with too many digits, a date
// outside the years 1-9999), and for memo fields (EncodeMemoRef) and
// fields of types we do not write.
void EncodeValue(const DbfHeader& h, int index, const Value& v, uint8_t* rec);

// Whether we write values of this type letter in this flavour.
bool WritableType(char type, Flavour flavour);

}  // namespace kwt::dbase
