// Encoding and decoding of field values inside a record.
//
// Integers (S, I, +, D, T) are stored big-endian with the top bit inverted;
// doubles (N, $, @) big-endian with the sign bit set for values >= 0 and all
// bits inverted for negatives; all-zero bytes mean blank (NULL) for every
// type. BCD is 17 bytes of sign/decimals plus 32 nibbles. Logical is 0x80/0x81.
// BLOB fields are a leader plus a 10-byte little-endian trailer (BlobRef).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/paradox/field_type.h"
#include "engine/value.h"

namespace kwt {

// One field of a record layout.
struct FieldDesc {
  std::string name;  // as stored in the header (table code page)
  PxType type = PxType::Alpha;
  uint8_t size = 0;  // the header's size byte
  int width = 0;     // bytes in the record
  int offset = 0;    // byte offset in the record
};

// Decodes a non-BLOB field from `rec + f.offset`. Blank fields give
// Value::Null(). Alpha gives Text (bytes up to the first NUL), Bytes gives
// Bytes (all `width` bytes), BCD gives Bcd with a canonical decimal string
// ("-12.50" keeps `size` decimals; digits that are not decimal end the
// number). Day numbers <= 0 are returned as they are.
Value DecodeField(const FieldDesc& f, const uint8_t* rec);

// Encodes `v` into `rec + f.offset`. Null writes a blank field. Throws
// EDBEngineError(kInvalidValue) when the value's kind does not suit the
// field, a number is out of the field's range (S: -32767..32767, I/+/D/T:
// -2^31+1..2^31-1, Time 0..86399999), an Alpha text or Bytes value is longer
// than the field, or a BCD value has more integer digits than 32 - size.
// BCD values with more decimals than `size` are rounded half away from zero.
// BLOB fields are not handled here.
void EncodeField(const FieldDesc& f, const Value& v, uint8_t* rec);

// The record part of a BLOB field.
struct BlobRef {
  std::string leader;      // the leader bytes (width - 10)
  uint32_t offsetAndIndex = 0;  // MB block offset | slot (0xFF = single block)
  uint32_t length = 0;     // stored length, 0 = blank
  uint16_t modNr = 0;
};
BlobRef DecodeBlobRef(const FieldDesc& f, const uint8_t* rec);
void EncodeBlobRef(const FieldDesc& f, const BlobRef& ref, uint8_t* rec);

// Compares two encoded values of field `f` by their bytes (the order of
// numbers, dates and byte-order Alpha keys); <0, 0, >0.
int CompareEncoded(const FieldDesc& f, const uint8_t* a, const uint8_t* b);

}  // namespace kwt
