// The elements of the arrays that a table restructure descriptor (crtbldesc.h)
// points to: field descriptors (62 bytes), index descriptors (893), security
// descriptors (1064), validity-check descriptors (1219), referential-integrity
// descriptors (373), optional-parameter descriptors (62) and the optional
// data (units of 128 bytes). Each layout is packed, little-endian; every
// string is NUL-terminated and padded with zeros to its width. Encoding sets
// every byte of the element; decoding reads only what the layout names.
//
// The utility library fills these from a table (TUFillCRTblDesc) and rebuilds
// a table from them (TURebuildTable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes.h"

namespace kwt {

namespace crtel {
// Field descriptor, 62 bytes.
constexpr int kFieldSize = 62;
constexpr int kFieldNumber = 0;   // u16, the field's persistent ID (header field number)
constexpr int kFieldName = 2;     // 32 bytes, in the table's code page
constexpr int kFieldNameLen = 32;
constexpr int kFieldType = 34;    // u8, the Paradox type code of the header
constexpr int kFieldSizeByte = 35;  // u8, the size byte of the header
constexpr int kFieldOffset = 36;  // u16, offset in the record
constexpr int kFieldWidth = 38;   // u16, bytes in the record
constexpr int kFieldRequired = 40;  // u8, 1 = a value is required
// 41..61 reserved (zero)

// Index descriptor, 893 bytes. The primary key is the index with kPrimary.
constexpr int kIndexSize = 893;
constexpr int kIndexName = 0;     // 256 bytes, UTF-8; empty for the primary key
constexpr int kIndexNameLen = 256;
constexpr int kIndexFile = 256;   // 32 bytes: the extension of its X file ("X02", "XG0"), empty when new
constexpr int kIndexFileLen = 32;
constexpr int kIndexPrimary = 288;   // u8
constexpr int kIndexUnique = 289;    // u8
constexpr int kIndexMaintained = 290;  // u8
constexpr int kIndexCaseInsensitive = 291;  // u8
constexpr int kIndexFieldCount = 292;  // u16, at most kIndexMaxFields
constexpr int kIndexFields = 294;      // u16 x 16, 0-based field positions
constexpr int kIndexDescending = 326;  // u8 x 16, 1 = that field descends
constexpr int kIndexMaxFields = 16;
// 342..892 reserved (zero)

// Security descriptor, 1064 bytes (a password and what it grants).
constexpr int kSecuritySize = 1064;
constexpr int kSecurityNumber = 0;    // u16
constexpr int kSecurityTableRights = 2;  // u16
constexpr int kSecurityPassword = 4;  // 32 bytes
constexpr int kSecurityPasswordLen = 32;
constexpr int kSecurityFieldRights = 36;  // u8 x 255, one per field
// 291..1063 reserved (zero)

// Validity-check descriptor, 1219 bytes, one per checked field.
constexpr int kValCheckSize = 1219;
constexpr int kValField = 0;         // u16, 0-based field position
constexpr int kValRequired = 2;      // u8
constexpr int kValHasMinimum = 3;    // u8
constexpr int kValHasMaximum = 4;    // u8
constexpr int kValHasDefault = 5;    // u8
constexpr int kValMinimum = 6;       // 255 bytes, the value as stored in a record
constexpr int kValMaximum = 261;     // 255 bytes
constexpr int kValDefault = 516;     // 255 bytes
constexpr int kValValueLen = 255;
constexpr int kValPicture = 771;     // 176 bytes
constexpr int kValPictureLen = 176;
constexpr int kValLookupType = 947;  // u8, 0 = none
constexpr int kValLookupTable = 948;  // 261 bytes
constexpr int kValLookupTableLen = 261;
// 1209..1218 reserved (zero)

// Referential-integrity descriptor, 373 bytes.
constexpr int kRefIntSize = 373;
constexpr int kRefIntNumber = 0;     // u16
constexpr int kRefIntName = 2;       // 32 bytes
constexpr int kRefIntNameLen = 32;
constexpr int kRefIntType = 34;      // u16, 0 = this table depends on the other, 1 = it is the master
constexpr int kRefIntOtherTable = 36;  // 261 bytes
constexpr int kRefIntOtherTableLen = 261;
constexpr int kRefIntModifyOp = 297;  // u16, 0 = restrict, 1 = cascade
constexpr int kRefIntDeleteOp = 299;  // u16
constexpr int kRefIntFieldCount = 301;  // u16, at most 16
constexpr int kRefIntThisFields = 303;  // u16 x 16
constexpr int kRefIntOtherFields = 335;  // u16 x 16
// 367..372 reserved (zero)

// Optional-parameter descriptor, 62 bytes: a named value in the optional data.
constexpr int kOptParamSize = 62;
constexpr int kOptParamName = 0;     // 32 bytes
constexpr int kOptParamNameLen = 32;
constexpr int kOptParamOffset = 32;  // u32, where the value starts in the optional data
constexpr int kOptParamLength = 36;  // u32, its length in bytes
// 40..61 reserved (zero)
constexpr int kOptDataUnit = 128;    // the optional data comes in units of this size
}  // namespace crtel

struct CrtField {
  uint16_t number = 0;
  std::string name;  // bytes in the table's code page
  uint8_t type = 0;
  uint8_t sizeByte = 0;
  uint16_t offset = 0;
  uint16_t width = 0;
  bool required = false;
};

struct CrtIndex {
  std::string name;  // UTF-8, empty for the primary key
  std::string file;  // the X file's extension, empty when the index is new
  bool primary = false;
  bool unique = false;
  bool maintained = false;
  bool caseInsensitive = false;
  std::vector<uint16_t> fields;  // 0-based positions
  std::vector<bool> descending;  // per field
};

struct CrtSecurity {
  uint16_t number = 0;
  uint16_t tableRights = 0;
  std::string password;
  std::vector<uint8_t> fieldRights;  // up to 255
};

struct CrtValCheck {
  uint16_t field = 0;
  bool required = false;
  bool hasMinimum = false, hasMaximum = false, hasDefault = false;
  Bytes minimum, maximum, defaultValue;  // up to 255 bytes each (the value as stored in a record)
  std::string picture;
  uint8_t lookupType = 0;
  std::string lookupTable;
};

struct CrtRefInt {
  uint16_t number = 0;
  std::string name;
  uint16_t type = 0;
  std::string otherTable;
  uint16_t modifyOp = 0, deleteOp = 0;
  std::vector<uint16_t> thisFields, otherFields;
};

struct CrtOptParam {
  std::string name;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Each raises kInvalidParam when a value does not fit its place.
void EncodeCrtField(const CrtField& f, uint8_t* out);
CrtField DecodeCrtField(const uint8_t* in);
void EncodeCrtIndex(const CrtIndex& x, uint8_t* out);
CrtIndex DecodeCrtIndex(const uint8_t* in);  // raises kInvalidParam for a field count above 16
void EncodeCrtSecurity(const CrtSecurity& s, uint8_t* out);
CrtSecurity DecodeCrtSecurity(const uint8_t* in);
void EncodeCrtValCheck(const CrtValCheck& v, uint8_t* out);
CrtValCheck DecodeCrtValCheck(const uint8_t* in);  // a value present comes back as its 255 bytes
void EncodeCrtRefInt(const CrtRefInt& r, uint8_t* out);
CrtRefInt DecodeCrtRefInt(const uint8_t* in);
void EncodeCrtOptParam(const CrtOptParam& p, uint8_t* out);
CrtOptParam DecodeCrtOptParam(const uint8_t* in);

// Optional parameters and their data as the utility library writes them:
// named byte strings, packed one after the other into whole units.
struct CrtOptions {
  std::vector<std::pair<std::string, Bytes>> values;
  const Bytes* Find(const std::string& name) const;
  // Units of optional data the values take.
  uint16_t DataUnits() const;
};
// Encodes `o` into `params` (values.size() descriptors) and `data`
// (DataUnits() units).
void EncodeCrtOptions(const CrtOptions& o, uint8_t* params, uint8_t* data);
// Decodes `count` descriptors whose values lie in `data` of `units` units;
// raises kInvalidParam for a value outside the data.
CrtOptions DecodeCrtOptions(const uint8_t* params, uint16_t count, const uint8_t* data, uint16_t units);

// The names of the optional parameters that the utility library uses.
namespace crtopt {
constexpr char kHeader[] = "HEADER";        // the .DB header as stored
constexpr char kValFile[] = "VALFILE";      // the .VAL as stored
constexpr char kLevel[] = "LEVEL";          // u16
constexpr char kBlockSize[] = "BLOCK SIZE";  // u16, bytes
constexpr char kCodePage[] = "CODEPAGE";    // u16
constexpr char kSortCode[] = "SORTCODE";    // u8
constexpr char kSortName[] = "LANGDRIVER";  // the sort order's name
constexpr char kAutoInc[] = "AUTOINC";      // s32, the counter
}  // namespace crtopt

}  // namespace kwt
