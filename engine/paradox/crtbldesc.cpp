/*
 * Translates the 682-byte restructure descriptor to and from CRTblDesc. Only counts and 32-bit
 * addresses are carried over; the arrays behind them are neither followed nor checked. Decoding
 * also notes whether reserved bytes are set, and IsPackOnly uses that to recognise a descriptor
 * that asks for packing and nothing else.
 */
#include "engine/paradox/crtbldesc.h"

#include <algorithm>
#include <cstring>

#include "engine/bytes.h"
#include "engine/errors.h"

namespace kwt {

namespace {
// strnlen stops at the field's end, so a name without a terminator yields the full `len` bytes and
// no neighbouring field is read.
std::string CString(const uint8_t* p, int len) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size_t(len)));
}
// A name that does not fit with its terminating zero is refused, never cut
// (a cut name would name another file).
void CheckFits(const std::string& s, int len, const char* what) {
  if (s.size() >= size_t(len))
    RaiseEngine(dbierr::kInvalidParam, std::string(what) + " ist länger als " + std::to_string(len - 1) +
                                           " Bytes: " + s);
}
// Clears the field first, so that the terminator and the padding are zero. EncodeCRTblDesc has run
// CheckFits before, so the limit of len - 1 cuts nothing there.
void PutCString(uint8_t* p, int len, const std::string& s) {
  std::memset(p, 0, size_t(len));
  std::memcpy(p, s.data(), std::min(s.size(), size_t(len - 1)));
}
}  // namespace

// Any nonzero flag counts as a request to pack, not only 0xFFFF. Addresses must be zero as well as
// counts, and a set reserved byte rules it out; the table and driver names are not considered.
bool CRTblDesc::IsPackOnly() const {
  return packFlag != 0 && fieldCount == 0 && indexCount == 0 && securityCount == 0 && valCheckCount == 0 &&
         refIntCount == 0 && optParamCount == 0 && fieldDescs == 0 && indexDescs == 0 && securityDescs == 0 &&
         valCheckDescs == 0 && refIntDescs == 0 && optParamDescs == 0 && optData == 0 && auxTableName.empty() &&
         !reservedBytesSet;
}

CRTblDesc DecodeCRTblDesc(const uint8_t* b) {
  CRTblDesc d;
  d.tableName = CString(b + crt::kTableName, crt::kTableNameLen);
  d.driverType = CString(b + crt::kDriverType, crt::kDriverTypeLen);
  d.auxTableName = CString(b + crt::kAuxTableName, crt::kTableNameLen);
  d.packFlag = getLE16(b + crt::kPackFlag);
  d.fieldCount = getLE16(b + crt::kFieldCount);
  d.fieldDescs = getLE32(b + crt::kFieldDescs);
  d.indexCount = getLE16(b + crt::kIndexCount);
  d.indexDescs = getLE32(b + crt::kIndexDescs);
  d.securityCount = getLE16(b + crt::kSecurityCount);
  d.securityDescs = getLE32(b + crt::kSecurityDescs);
  d.valCheckCount = getLE16(b + crt::kValCheckCount);
  d.valCheckDescs = getLE32(b + crt::kValCheckDescs);
  d.refIntCount = getLE16(b + crt::kRefIntCount);
  d.refIntDescs = getLE32(b + crt::kRefIntDescs);
  d.optParamCount = getLE16(b + crt::kOptParamCount);
  d.optParamDescs = getLE32(b + crt::kOptParamDescs);
  d.optData = getLE32(b + crt::kOptData);
  for (int i = 554; i < crt::kPackFlag; ++i)
    if (b[i]) d.reservedBytesSet = true;
  // Each of these gaps is the four bytes between a u16 count and its address: the field count ends
  // at 624 and its address starts at 628. The optional-parameter count at 672 has no gap, its
  // address follows at 674.
  for (int gap : {624, 634, 644, 654, 664})
    if (getLE32(b + gap)) d.reservedBytesSet = true;
  return d;
}

void EncodeCRTblDesc(const CRTblDesc& d, uint8_t* b) {
  // All three names are checked before the memset, so a refused descriptor leaves the caller's
  // buffer as it was.
  CheckFits(d.tableName, crt::kTableNameLen, "Der Tabellenname");
  CheckFits(d.driverType, crt::kDriverTypeLen, "Der Treibername");
  CheckFits(d.auxTableName, crt::kTableNameLen, "Der Name der Hilfstabelle");
  // Leaves the reserved areas zero; reservedBytesSet is not written back, so encoding a decoded
  // descriptor drops what those bytes held.
  std::memset(b, 0, crt::kSize);
  PutCString(b + crt::kTableName, crt::kTableNameLen, d.tableName);
  PutCString(b + crt::kDriverType, crt::kDriverTypeLen, d.driverType);
  PutCString(b + crt::kAuxTableName, crt::kTableNameLen, d.auxTableName);
  putLE16(b + crt::kPackFlag, d.packFlag);
  putLE16(b + crt::kFieldCount, d.fieldCount);
  putLE32(b + crt::kFieldDescs, d.fieldDescs);
  putLE16(b + crt::kIndexCount, d.indexCount);
  putLE32(b + crt::kIndexDescs, d.indexDescs);
  putLE16(b + crt::kSecurityCount, d.securityCount);
  putLE32(b + crt::kSecurityDescs, d.securityDescs);
  putLE16(b + crt::kValCheckCount, d.valCheckCount);
  putLE32(b + crt::kValCheckDescs, d.valCheckDescs);
  putLE16(b + crt::kRefIntCount, d.refIntCount);
  putLE32(b + crt::kRefIntDescs, d.refIntDescs);
  putLE16(b + crt::kOptParamCount, d.optParamCount);
  putLE32(b + crt::kOptParamDescs, d.optParamDescs);
  putLE32(b + crt::kOptData, d.optData);
}

}  // namespace kwt
