/*
 * Answers questions about field types from one constant table, searched from the top by type code,
 * letter or dataset type. Unknown input gets a fallback value instead of an exception, so callers
 * that must refuse it test for that themselves. IsBlobType and ValidSizeByte also name types
 * directly, so a new type may need changes there besides its row in the table.
 */
#include "engine/paradox/field_type.h"

namespace kwt {

namespace {
struct TypeInfo {
  PxType type;
  char letter;
  int fixedWidth;  // 0 = variable
  int minLevel;
  TFieldType fieldType;
  const char* name;
};

// Type codes, letters and dataset types each occur once, so the first match is the only one and
// conversions work in both directions.
constexpr TypeInfo kTypes[] = {
    {PxType::Alpha, 'A', 0, 3, ftString, "ftString"},
    {PxType::Date, 'D', 4, 3, ftDate, "ftDate"},
    {PxType::Short, 'S', 2, 3, ftSmallint, "ftSmallint"},
    {PxType::Long, 'I', 4, 5, ftInteger, "ftInteger"},
    {PxType::Currency, '$', 8, 3, ftCurrency, "ftCurrency"},
    {PxType::Number, 'N', 8, 3, ftFloat, "ftFloat"},
    {PxType::Logical, 'L', 1, 5, ftBoolean, "ftBoolean"},
    {PxType::Memo, 'M', 0, 4, ftMemo, "ftMemo"},
    {PxType::Blob, 'B', 0, 4, ftBlob, "ftBlob"},
    {PxType::FmtMemo, 'F', 0, 4, ftFmtMemo, "ftFmtMemo"},
    {PxType::Ole, 'O', 0, 4, ftParadoxOle, "ftParadoxOle"},
    {PxType::Graphic, 'G', 0, 4, ftGraphic, "ftGraphic"},
    {PxType::Time, 'T', 4, 5, ftTime, "ftTime"},
    {PxType::Timestamp, '@', 8, 5, ftDateTime, "ftDateTime"},
    {PxType::AutoInc, '+', 4, 5, ftAutoInc, "ftAutoInc"},
    {PxType::Bcd, '#', kBcdWidth, 5, ftBCD, "ftBCD"},
    {PxType::Bytes, 'Y', 0, 5, ftBytes, "ftBytes"},
};

// Returns a pointer into the constant table, or null for a code without a row.
const TypeInfo* Find(PxType t) {
  for (const TypeInfo& i : kTypes)
    if (i.type == t) return &i;
  return nullptr;
}
}  // namespace

// PxType has a fixed underlying type, so casting an arbitrary byte to it is well defined.
bool IsKnownPxType(uint8_t code) { return Find(PxType(code)) != nullptr; }

bool IsBlobType(PxType t) {
  return t == PxType::Memo || t == PxType::Blob || t == PxType::FmtMemo || t == PxType::Ole ||
         t == PxType::Graphic;
}

int FieldWidth(PxType t, uint8_t sizeByte) {
  const TypeInfo* i = Find(t);
  if (!i) return 0;
  // Fixed widths win over the size byte: a BCD field with size byte 2 (its decimals) is still 17
  // bytes wide.
  if (i->fixedWidth) return i->fixedWidth;
  return sizeByte;  // Alpha, Bytes, BLOBs (leader + 10)
}

int MinLevelFor(PxType t) {
  const TypeInfo* i = Find(t);
  // An unknown type gets the highest level.
  return i ? i->minLevel : 7;
}

char TypeLetter(PxType t) {
  const TypeInfo* i = Find(t);
  return i ? i->letter : '?';
}

std::optional<PxType> PxTypeFromLetter(char c) {
  // Only letters are folded; '$', '@', '+' and '#' pass unchanged.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const TypeInfo& i : kTypes)
    if (i.letter == c) return i.type;
  return std::nullopt;
}

TFieldType ToFieldType(PxType t) {
  const TypeInfo* i = Find(t);
  return i ? i->fieldType : ftUnknown;
}

std::optional<PxType> ToPxType(TFieldType t) {
  for (const TypeInfo& i : kTypes)
    if (i.fieldType == t) return i.type;
  return std::nullopt;
}

const char* FieldTypeName(TFieldType t) {
  if (t == ftUnknown) return "ftUnknown";
  for (const TypeInfo& i : kTypes)
    if (i.fieldType == t) return i.name;
  return "ftUnknown";
}

bool ValidSizeByte(PxType t, uint8_t size) {
  const TypeInfo* i = Find(t);
  if (!i) return false;
  switch (t) {
    case PxType::Alpha:
    case PxType::Bytes: return size >= 1;
    // Here the size byte counts decimals, so 0 is valid and the fixed width of 17 is not compared.
    case PxType::Bcd: return size <= kMaxBcdDecimals;
    case PxType::Memo:  // a leader of 0 is only refused when creating
    case PxType::Blob:
    case PxType::FmtMemo:
    case PxType::Ole:
    // Leader plus trailer, so 10 to 250.
    case PxType::Graphic: return size >= kBlobTrailer && size <= kBlobTrailer + kMaxBlobLeader;
    default: return size == i->fixedWidth;
  }
}

}  // namespace kwt
