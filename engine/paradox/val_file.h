// The validity-check file (.VAL) of a table: per-field checks (required,
// minimum, maximum, default, picture, table lookup) and the referential-
// integrity definitions in which the table takes part.
//
// Layout (all integers little-endian):
//   header    0x00-0x34: byte 0 = the DB's byte 0x2E when the checks were
//             written, byte 1 = format version, byte 2 = number of check
//             records, u16 at 7 = the DB's next free field ID, u32 at 9 =
//             offset of the field list, u32 at 0x0D = offset of the
//             referential-integrity section (0 = none); the rest are zeros
//             or in-memory garbage.
//   checks    from 0x35, one record per checked field: a fixed part of 0x1C
//             bytes (field index, picture length, required flag, lookup
//             options, and non-zero "hints" for each of lookup, minimum,
//             maximum, default and picture that is present), then the data
//             of the present parts in that order: lookup table name area
//             (0x50 bytes), minimum, maximum and default (each a field
//             value as stored in a record), picture (NUL-terminated).
//   integrity from its offset up to the field list (kept as it is).
//   field list (format version >= 9 only): u16 field count, u16 key fields,
//             u16 bytes of table name area + names, the persistent field IDs
//             (u16 each), type/size pairs, the table name area (79 bytes, or
//             261 from version 0x0C on), the field names (NUL-terminated).
// Files of level-3 tables (version 1) have no field list: the checks run to
// the end of the file and their field index is the field's position.
//
// Decoding keeps every byte it does not interpret (header garbage, the data
// of each check record, the integrity section, the table name area), so that
// encoding a decoded file gives the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/table_header.h"

namespace kwt {

// Offsets and sizes of the format; each is named once here.
namespace valfmt {
// header
constexpr int kTableChange = 0x00;  // copy of the DB's byte 0x2E
constexpr int kVersion = 0x01;
constexpr int kCheckCount = 0x02;
constexpr int kHiFieldId = 0x07;        // u16
constexpr int kFieldListOffset = 0x09;  // u32
constexpr int kIntegrityOffset = 0x0D;  // u32, 0 = no integrity section
constexpr int kHeaderSize = 0x35;       // the first check record follows
// check record
constexpr int kCheckField = 0x00;          // index into the field list (level 3: field position)
constexpr int kCheckPictureLength = 0x01;  // picture bytes, its NUL included
constexpr int kCheckRequired = 0x02;       // non-zero: the field must have a value
constexpr int kCheckLookupOptions = 0x03;
constexpr int kCheckLookupHint = 0x04;   // u32, non-zero when a table lookup follows
constexpr int kCheckMinimumHint = 0x0C;  // u32 each, non-zero when the value follows
constexpr int kCheckMaximumHint = 0x10;
constexpr int kCheckDefaultHint = 0x14;
constexpr int kCheckPictureHint = 0x18;
constexpr int kCheckFixedSize = 0x1C;
constexpr int kLookupSize = 0x50;  // lookup table name (26 bytes) and in-memory pointers
// field list
constexpr int kListFieldCount = 0x00;  // u16
constexpr int kListKeyFields = 0x02;   // u16
constexpr int kListNameBytes = 0x04;   // u16: table name area + field names
constexpr int kListFieldNumbers = 0x06;
constexpr int kTableNameShort = 79;   // format versions below 0x0C
constexpr int kTableNameLong = 261;   // format version 0x0C
// format versions
constexpr uint8_t kVersionLevel3 = 0x01;
constexpr uint8_t kVersionLevel4 = 0x09;
constexpr uint8_t kVersionLevel5 = 0x0B;
constexpr uint8_t kVersionLevel7 = 0x0C;
constexpr uint8_t kFirstVersionWithFieldList = kVersionLevel4;
constexpr uint8_t kRequiredMark = 0x01;  // what Paradox writes; any non-zero value counts
// A .VAL larger than this is not read (no table's checks come near it).
constexpr uint64_t kMaxFileSize = 16u << 20;
}  // namespace valfmt

// One check record.
struct ValCheck {
  int fieldIndex = 0;     // byte 0
  bool required = false;  // byte 2 non-zero
  Bytes raw;              // the whole record as stored, fixed part and data
};

// One entry of the field list.
struct ValField {
  uint16_t number = 0;  // the field's persistent ID (DB header field numbers)
  uint8_t type = 0;     // type code and size byte, as in the DB header
  uint8_t size = 0;
  std::string name;     // in the table's code page
};

struct ValFile {
  uint8_t tableChange = 0;  // must equal the DB's byte 0x2E, else the checks are out of date
  uint8_t version = 0;
  Bytes header;  // bytes 0..0x34 as stored; Encode overwrites version, counts and offsets
  std::vector<ValCheck> checks;
  Bytes integrity;  // referential-integrity section as stored, empty when none
  bool hasFieldList = false;
  uint16_t keyFields = 0;
  std::vector<ValField> fields;
  Bytes tableNameArea;  // the fixed-size area as stored (79 or 261 bytes)
  Bytes trailing;       // bytes after the last field name (none in files seen)
};

// Decodes a .VAL. Files without field list (level 3) need the table's fields
// (`tableFields`, in field order) to find where each check record ends;
// files with one use their own list and ignore `tableFields`. Every count and
// offset is checked against the bytes present: anything out of range or
// inconsistent raises EDBEngineError kCorruptVal naming `fileName`.
ValFile DecodeValFile(std::span<const uint8_t> data, std::span<const FieldDesc> tableFields,
                      const std::string& fileName);

// The bytes of `v`: the header as kept with the version, the check count and
// the section offsets computed from the parts; the field list's counts from
// its entries.
Bytes EncodeValFile(const ValFile& v);

// Format version of the .VAL of a table of `level` (3, 4, 5, 7).
uint8_t ValVersionForLevel(int level);

// A .VAL for the table with header `h` (a complete header, as read or as
// built for a new table) that marks the fields with `required[i]` set as
// required and holds no other check. Auto-increment fields are never marked.
// Byte 0 is the header's byte 0x2E, the field list is the header's.
Bytes BuildRequiredValFile(const TableHeader& h, const std::vector<bool>& required);

// Whether any of `required` would give a check record in BuildRequiredValFile.
bool AnyRequiredCheck(const TableHeader& h, const std::vector<bool>& required);

// How the .VAL beside a table relates to it.
enum class ValState {
  Absent,     // no .VAL
  Current,    // read and matched to the table's fields
  OutOfDate,  // byte 0 differs from the DB's 0x2E, or the field list does not
              // describe the table's fields: the checks belong to an older
              // structure and do not apply
  Damaged,    // cannot be read or decoded (see `problem`)
};

struct ValChecks {
  ValState state = ValState::Absent;
  std::vector<bool> required;  // per field of the table, all false unless Current
  std::string problem;         // German text for OutOfDate and Damaged
};

// The required flags of the table with header `h` whose .DB is `dbPath`, from
// its .VAL. Check records are matched to the table's fields through the field
// list: by persistent field ID (by name when the table has no IDs), with type
// and size compared; files without field list by position. Never raises for a missing, out-of-date or damaged file: those
// give no required field. Never writes.
ValChecks ReadValChecks(const std::string& dbPath, const TableHeader& h);

// The same for a file already decoded.
ValChecks MatchValChecks(const ValFile& v, const TableHeader& h);

// The table field (index into h.fields) of each entry of the field list (of
// each position for files without one), through which a check record's
// field index and the integrity section's field numbers name table fields;
// empty, with `why` set, when the file does not describe the table.
std::vector<int> FieldsOfEntries(const ValFile& v, const TableHeader& h, std::string& why);

// The .VAL `data` of the table with header `from`, carried over to a copy of
// that table with header `to` (same fields in the same order, formatted
// memos possibly turned into memos): every check as it is, the field list
// with the copy's field IDs, types and sizes, byte 0 the copy's 0x2E. A file
// that does not belong to `from` (out of date) is carried unchanged, except
// that byte 0 never matches the copy by chance; a damaged one unchanged.
Bytes RetargetValFile(std::span<const uint8_t> data, const TableHeader& from, const TableHeader& to,
                      const std::string& fileName);

}  // namespace kwt
