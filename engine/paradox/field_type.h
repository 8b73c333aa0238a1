// Paradox field types: the on-disk type codes, their record widths and the
// dataset layer's logical field types (`TFieldType`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kwt {

// Type code of a field descriptor in the table header.
enum class PxType : uint8_t {
  Alpha = 0x01,
  Date = 0x02,
  Short = 0x03,
  Long = 0x04,
  Currency = 0x05,
  Number = 0x06,
  Logical = 0x09,
  Memo = 0x0C,
  Blob = 0x0D,
  FmtMemo = 0x0E,
  Ole = 0x0F,
  Graphic = 0x10,
  Time = 0x14,
  Timestamp = 0x15,
  AutoInc = 0x16,
  Bcd = 0x17,
  Bytes = 0x18,
};

constexpr int kBcdWidth = 17;     // BCD fields are 17 bytes whatever their size byte says
constexpr int kBlobTrailer = 10;  // offset u32, length u32, modification number u16
constexpr int kMaxBlobLeader = 240;
constexpr int kMaxAlpha = 255;
constexpr int kMaxBcdDecimals = 32;

// The dataset layer's field type codes.
enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
};

// Whether `code` is a type code the engine knows.
bool IsKnownPxType(uint8_t code);

bool IsBlobType(PxType t);  // M, B, F, O, G

// Width of the field in the record for the header's size byte.
int FieldWidth(PxType t, uint8_t sizeByte);

// Lowest table level (3, 4, 5, 7) that can hold a field of this type.
int MinLevelFor(PxType t);

// The one-letter structure notation ("A", "N", "$", "+", ...).
char TypeLetter(PxType t);
std::optional<PxType> PxTypeFromLetter(char c);

TFieldType ToFieldType(PxType t);
std::optional<PxType> ToPxType(TFieldType t);

// Name of a TFieldType as the dataset layer spells it ("ftMemo").
const char* FieldTypeName(TFieldType t);

// Validates a size byte for a type; returns false when a header would be
// invalid (Alpha 0, leader > 240, BCD decimals > 32, fixed type with the
// wrong size).
bool ValidSizeByte(PxType t, uint8_t sizeByte);

}  // namespace kwt
