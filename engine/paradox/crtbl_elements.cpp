/*
 * Converts the restructure elements between their structs and their packed byte layouts, one
 * encoder and one decoder per element. An encoder zeroes the whole element first and then sets its
 * values; the Put helpers depend on this, since they write neither terminators nor padding. The
 * caller supplies buffers large enough for the element. A value that does not fit raises
 * kInvalidParam, possibly after part of the element has been written, so the output is usable only
 * when the call returns. CrtOptions adds a second layer: its values lie back to back in one data
 * area, and each descriptor holds an offset and length into it.
 */
#include "engine/paradox/crtbl_elements.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"

namespace kwt {

namespace {

using namespace crtel;

// Copies only the text itself; the terminating zero is the byte that the caller's memset left
// behind it. A width of 32 therefore takes at most 31 bytes, and 32 bytes raise.
void PutText(uint8_t* out, int width, const std::string& s, const char* what) {
  if (s.size() >= size_t(width)) RaiseEngine(dbierr::kInvalidParam, std::string(what) + " zu lang: " + s);
  // GetText stops at the first zero, so text with a zero inside would come back shortened.
  if (s.find('\0') != std::string::npos) RaiseEngine(dbierr::kInvalidParam, std::string(what) + " enthält ein Nullbyte");
  std::memcpy(out, s.data(), s.size());
}

// Accepts a place without a terminator: memchr then yields null and the full width is taken, so
// the read never leaves the element.
std::string GetText(const uint8_t* in, int width) {
  const auto* end = static_cast<const uint8_t*>(std::memchr(in, 0, size_t(width)));
  return std::string(reinterpret_cast<const char*>(in), end ? size_t(end - in) : size_t(width));
}

// Binary values need no terminator, so one that fills the width exactly is accepted. A shorter one
// keeps the zeros behind it, and its length is not recorded.
void PutBytes(uint8_t* out, int width, const Bytes& b, const char* what) {
  if (b.size() > size_t(width)) RaiseEngine(dbierr::kInvalidParam, std::string(what) + " zu lang");
  std::copy(b.begin(), b.end(), out);
}

// The caller stores the count separately; entries past v.size() stay zero.
void PutList(uint8_t* out, const std::vector<uint16_t>& v, size_t most, const char* what) {
  if (v.size() > most) RaiseEngine(dbierr::kInvalidParam, std::string(what) + ": mehr als 16 Felder");
  for (size_t i = 0; i < v.size(); ++i) putLE16(out + 2 * i, v[i]);
}

}  // namespace

void EncodeCrtField(const CrtField& f, uint8_t* out) {
  // Clears the reserved bytes 41..61 and the rest of the name's 32 bytes, which nothing below
  // writes.
  std::memset(out, 0, size_t(kFieldSize));
  putLE16(out + kFieldNumber, f.number);
  PutText(out + kFieldName, kFieldNameLen, f.name, "Feldname");
  out[kFieldType] = f.type;
  out[kFieldSizeByte] = f.sizeByte;
  putLE16(out + kFieldOffset, f.offset);
  putLE16(out + kFieldWidth, f.width);
  out[kFieldRequired] = f.required ? 1 : 0;
}

CrtField DecodeCrtField(const uint8_t* in) {
  CrtField f;
  f.number = getLE16(in + kFieldNumber);
  f.name = GetText(in + kFieldName, kFieldNameLen);
  f.type = in[kFieldType];
  f.sizeByte = in[kFieldSizeByte];
  f.offset = getLE16(in + kFieldOffset);
  f.width = getLE16(in + kFieldWidth);
  f.required = in[kFieldRequired] != 0;
  return f;
}

void EncodeCrtIndex(const CrtIndex& x, uint8_t* out) {
  std::memset(out, 0, size_t(kIndexSize));
  PutText(out + kIndexName, kIndexNameLen, x.name, "Indexname");
  PutText(out + kIndexFile, kIndexFileLen, x.file, "Indexdatei");
  out[kIndexPrimary] = x.primary;
  out[kIndexUnique] = x.unique;
  out[kIndexMaintained] = x.maintained;
  out[kIndexCaseInsensitive] = x.caseInsensitive;
  // Raises for more than 16 fields, which also bounds the loop over the descending flags below.
  PutList(out + kIndexFields, x.fields, kIndexMaxFields, "Index");
  putLE16(out + kIndexFieldCount, uint16_t(x.fields.size()));
  // A descending list shorter than the field list counts as ascending for the remaining fields;
  // surplus entries are ignored.
  for (size_t i = 0; i < x.fields.size(); ++i) out[kIndexDescending + i] = i < x.descending.size() && x.descending[i];
}

CrtIndex DecodeCrtIndex(const uint8_t* in) {
  CrtIndex x;
  x.name = GetText(in + kIndexName, kIndexNameLen);
  x.file = GetText(in + kIndexFile, kIndexFileLen);
  x.primary = in[kIndexPrimary] != 0;
  x.unique = in[kIndexUnique] != 0;
  x.maintained = in[kIndexMaintained] != 0;
  x.caseInsensitive = in[kIndexCaseInsensitive] != 0;
  const uint16_t n = getLE16(in + kIndexFieldCount);
  // Checked before the loop, because a larger count would read beyond the 16 places of both
  // arrays.
  if (n > kIndexMaxFields) RaiseEngine(dbierr::kInvalidParam, "Index mit " + std::to_string(n) + " Feldern");
  for (uint16_t i = 0; i < n; ++i) {
    x.fields.push_back(getLE16(in + kIndexFields + 2 * i));
    x.descending.push_back(in[kIndexDescending + i] != 0);
  }
  return x;
}

void EncodeCrtSecurity(const CrtSecurity& s, uint8_t* out) {
  std::memset(out, 0, size_t(kSecuritySize));
  putLE16(out + kSecurityNumber, s.number);
  putLE16(out + kSecurityTableRights, s.tableRights);
  PutText(out + kSecurityPassword, kSecurityPasswordLen, s.password, "Passwort");
  // Fewer than 255 rights are allowed; the places of the remaining fields stay 0.
  if (s.fieldRights.size() > 255) RaiseEngine(dbierr::kInvalidParam, "Rechte für mehr als 255 Felder");
  std::copy(s.fieldRights.begin(), s.fieldRights.end(), out + kSecurityFieldRights);
}

CrtSecurity DecodeCrtSecurity(const uint8_t* in) {
  CrtSecurity s;
  s.number = getLE16(in + kSecurityNumber);
  s.tableRights = getLE16(in + kSecurityTableRights);
  s.password = GetText(in + kSecurityPassword, kSecurityPasswordLen);
  // The element holds no count of rights, so all 255 places come back: three encoded rights return
  // as those three followed by 252 zeros.
  s.fieldRights.assign(in + kSecurityFieldRights, in + kSecurityFieldRights + 255);
  return s;
}

void EncodeCrtValCheck(const CrtValCheck& v, uint8_t* out) {
  std::memset(out, 0, size_t(kValCheckSize));
  putLE16(out + kValField, v.field);
  out[kValRequired] = v.required;
  out[kValHasMinimum] = v.hasMinimum;
  out[kValHasMaximum] = v.hasMaximum;
  out[kValHasDefault] = v.hasDefault;
  // The three values are written whether or not their flags are set, but DecodeCrtValCheck returns
  // a value only when its flag is set.
  PutBytes(out + kValMinimum, kValValueLen, v.minimum, "Minimum");
  PutBytes(out + kValMaximum, kValValueLen, v.maximum, "Maximum");
  PutBytes(out + kValDefault, kValValueLen, v.defaultValue, "Vorgabewert");
  PutText(out + kValPicture, kValPictureLen, v.picture, "Schablone");
  out[kValLookupType] = v.lookupType;
  PutText(out + kValLookupTable, kValLookupTableLen, v.lookupTable, "Nachschlagetabelle");
}

CrtValCheck DecodeCrtValCheck(const uint8_t* in) {
  CrtValCheck v;
  v.field = getLE16(in + kValField);
  v.required = in[kValRequired] != 0;
  v.hasMinimum = in[kValHasMinimum] != 0;
  v.hasMaximum = in[kValHasMaximum] != 0;
  v.hasDefault = in[kValHasDefault] != 0;
  // The stored length is unknown here, so a 4-byte minimum returns as 255 bytes, its own 4 and 251
  // zeros. Without the flag the vector stays empty.
  if (v.hasMinimum) v.minimum.assign(in + kValMinimum, in + kValMinimum + kValValueLen);
  if (v.hasMaximum) v.maximum.assign(in + kValMaximum, in + kValMaximum + kValValueLen);
  if (v.hasDefault) v.defaultValue.assign(in + kValDefault, in + kValDefault + kValValueLen);
  v.picture = GetText(in + kValPicture, kValPictureLen);
  v.lookupType = in[kValLookupType];
  v.lookupTable = GetText(in + kValLookupTable, kValLookupTableLen);
  return v;
}

void EncodeCrtRefInt(const CrtRefInt& r, uint8_t* out) {
  std::memset(out, 0, size_t(kRefIntSize));
  putLE16(out + kRefIntNumber, r.number);
  PutText(out + kRefIntName, kRefIntNameLen, r.name, "Name der Integritätsregel");
  putLE16(out + kRefIntType, r.type);
  PutText(out + kRefIntOtherTable, kRefIntOtherTableLen, r.otherTable, "Tabellenname");
  putLE16(out + kRefIntModifyOp, r.modifyOp);
  putLE16(out + kRefIntDeleteOp, r.deleteOp);
  // The element has a single field count for both lists, so lists of different lengths could not
  // be told apart when decoding.
  if (r.thisFields.size() != r.otherFields.size())
    RaiseEngine(dbierr::kInvalidParam, "Integritätsregel mit ungleichen Feldlisten");
  PutList(out + kRefIntThisFields, r.thisFields, 16, "Integritätsregel");
  PutList(out + kRefIntOtherFields, r.otherFields, 16, "Integritätsregel");
  putLE16(out + kRefIntFieldCount, uint16_t(r.thisFields.size()));
}

CrtRefInt DecodeCrtRefInt(const uint8_t* in) {
  CrtRefInt r;
  r.number = getLE16(in + kRefIntNumber);
  r.name = GetText(in + kRefIntName, kRefIntNameLen);
  r.type = getLE16(in + kRefIntType);
  r.otherTable = GetText(in + kRefIntOtherTable, kRefIntOtherTableLen);
  r.modifyOp = getLE16(in + kRefIntModifyOp);
  r.deleteOp = getLE16(in + kRefIntDeleteOp);
  const uint16_t n = getLE16(in + kRefIntFieldCount);
  // Both lists have 16 places; a larger count would read past them.
  if (n > 16) RaiseEngine(dbierr::kInvalidParam, "Integritätsregel mit " + std::to_string(n) + " Feldern");
  for (uint16_t i = 0; i < n; ++i) {
    r.thisFields.push_back(getLE16(in + kRefIntThisFields + 2 * i));
    r.otherFields.push_back(getLE16(in + kRefIntOtherFields + 2 * i));
  }
  return r;
}

void EncodeCrtOptParam(const CrtOptParam& p, uint8_t* out) {
  std::memset(out, 0, size_t(kOptParamSize));
  PutText(out + kOptParamName, kOptParamNameLen, p.name, "Parametername");
  putLE32(out + kOptParamOffset, p.offset);
  putLE32(out + kOptParamLength, p.length);
}

CrtOptParam DecodeCrtOptParam(const uint8_t* in) {
  CrtOptParam p;
  p.name = GetText(in + kOptParamName, kOptParamNameLen);
  p.offset = getLE32(in + kOptParamOffset);
  p.length = getLE32(in + kOptParamLength);
  return p;
}

// Returns the first value of that name, or null when there is none. The pointer goes into `values`
// and is valid only until that vector changes.
const Bytes* CrtOptions::Find(const std::string& name) const {
  for (const auto& [n, v] : values)
    if (n == name) return &v;
  return nullptr;
}

uint16_t CrtOptions::DataUnits() const {
  size_t bytes = 0;
  for (const auto& [n, v] : values) bytes += v.size();
  // Rounds up to whole units: values of 100 and 60 bytes make 160, and (160 + 127) / 128 gives 2
  // units. No bytes give 0 units.
  const size_t units = (bytes + size_t(kOptDataUnit) - 1) / size_t(kOptDataUnit);
  // The unit count must fit a u16, which limits the data to 65535 * 128 = 8388480 bytes; offsets
  // in EncodeCrtOptions therefore fit 32 bits.
  if (units > 0xFFFF) RaiseEngine(dbierr::kInvalidParam, "zu viele optionale Daten");
  return uint16_t(units);
}

void EncodeCrtOptions(const CrtOptions& o, uint8_t* params, uint8_t* data) {
  const size_t total = size_t(o.DataUnits()) * size_t(kOptDataUnit);
  // Zeroes the rest of the last unit too. With values of 100 and 60 bytes the offsets are 0 and
  // 100, and bytes 160..255 remain zero.
  if (total) std::memset(data, 0, total);
  uint32_t at = 0;
  for (size_t i = 0; i < o.values.size(); ++i) {
    const auto& [name, value] = o.values[i];
    EncodeCrtOptParam({name, at, uint32_t(value.size())}, params + i * size_t(kOptParamSize));
    std::copy(value.begin(), value.end(), data + at);
    at += uint32_t(value.size());
  }
}

CrtOptions DecodeCrtOptions(const uint8_t* params, uint16_t count, const uint8_t* data, uint16_t units) {
  CrtOptions o;
  const uint64_t size = uint64_t(units) * uint64_t(kOptDataUnit);
  for (uint16_t i = 0; i < count; ++i) {
    const CrtOptParam p = DecodeCrtOptParam(params + size_t(i) * size_t(kOptParamSize));
    // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFF0 with length 0x20 would
    // give 0x10 and pass. A value ending exactly at the end of the data is accepted.
    if (uint64_t(p.offset) + p.length > size)
      RaiseEngine(dbierr::kInvalidParam, "optionaler Parameter " + p.name + " liegt außerhalb der Daten");
    o.values.emplace_back(p.name, Bytes(data + p.offset, data + p.offset + p.length));
  }
  return o;
}

}  // namespace kwt
