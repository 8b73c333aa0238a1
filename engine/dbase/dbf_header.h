// The header of a .DBF file: 32 fixed bytes, the field descriptors, the
// terminator 0x0D and what follows it up to the first record (VFP's 263-byte
// backlink, level 7's field-property area, slack).
//
// Fixed part (little-endian): 0 version byte, 1-3 date of the last update
// (YY MM DD; dBase writes year - 1900, FoxPro year mod 100), 4-7 record
// count (deleted records included), 8-9 header length (= offset of record 1),
// 10-11 record length (deletion flag included), 14 dBase IV transaction
// flag, 15 encryption flag, 28 table flags (dBase: production .MDX; FoxPro:
// 0x01 structural .CDX, 0x02 memo, 0x04 database container), 29 language
// driver ID. Level 7: 32-63 the language driver's name, fields from 68.
//
// Decoding keeps every byte it read (`raw`), and encoding starts from them,
// so that bytes whose meaning is unknown survive a rewrite.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/field_descriptor.h"

namespace kwt::dbase {

constexpr size_t kFixedHeader = 32;
constexpr size_t kFixedHeader7 = 68;
constexpr size_t kDriverNameOffset = 32;
constexpr size_t kDriverNameBytes = 32;
constexpr size_t kVfpBacklink = 263;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEofMarker = 0x1A;
constexpr uint8_t kActiveFlag = ' ';
constexpr uint8_t kDeletedFlag = '*';
constexpr size_t kCountOffset = 4;
constexpr size_t kTableFlagsOffset = 28;
constexpr uint8_t kProductionIndexFlag = 0x01;  // byte 28 of dBase tables
constexpr uint8_t kFoxCdxFlag = 0x01;
constexpr uint8_t kFoxMemoFlag = 0x02;

enum class Flavour { DBase3, DBase4, DBase7, FoxPro, VisualFoxPro };
enum class MemoKind { None, DBase3, DBase4, FoxPro };

struct DbfHeader {
  uint8_t version = 0x03;
  Flavour flavour = Flavour::DBase3;
  uint8_t year = 0, month = 0, day = 0;  // bytes 1-3 as stored
  uint32_t recordCount = 0;
  uint16_t headerLength = 0;
  uint16_t recordLength = 0;
  uint8_t tableFlags = 0;
  uint8_t ldid = 0;
  std::string driverName;  // level 7
  std::vector<DbfField> fields;
  int nullFlagsField = -1;  // VFP: the _NullFlags field
  Bytes raw;                // headerLength bytes as read (empty for a new header)

  bool FoxFamily() const { return flavour == Flavour::FoxPro || flavour == Flavour::VisualFoxPro; }
  bool Level7() const { return flavour == Flavour::DBase7; }
  bool HasMemoFields() const;
  // The memo layout the version byte and the fields call for (the memo file
  // itself may still say otherwise: memo_file.h).
  MemoKind Memo() const;
  bool ProductionIndexFlag() const { return !FoxFamily() && (tableFlags & kProductionIndexFlag); }
  // The code page of the character data; 0 when the header names none.
  int Codepage() const;
  // Where record `recno` (1-based) starts.
  uint64_t RecordOffset(uint32_t recno) const { return headerLength + uint64_t(recno - 1) * recordLength; }
  // The index of the field named `name` (any letter case); -1 when none.
  int FieldIndex(std::string_view name) const;
};

// How many header bytes to read: the header length of the first 32 bytes.
// Raises (German message naming `path`) when they are no dBase header.
uint16_t HeaderLengthOf(std::span<const uint8_t> first32, const std::string& path);

// Decodes `bytes` (the first headerLength bytes of the file). Raises
// kNotATable for version bytes we do not read (dBase II, encrypted SIx
// tables, anything unknown) and kCorruptHeader for descriptors that do not
// fit the record length, with a German message naming `path`.
DbfHeader DecodeDbfHeader(std::span<const uint8_t> bytes, const std::string& path);

// The header's bytes (headerLength of them), from `raw` with every decoded
// value written over it.
Bytes EncodeDbfHeader(const DbfHeader& h);

// The fields of a new table, laid out: offsets, record length, header
// length, version byte (memo or not), today's date, driver.
struct NewField {
  std::string name;
  char type = 'C';
  uint16_t length = 0;
  uint8_t decimals = 0;
};
DbfHeader NewDbfHeader(Flavour flavour, const std::vector<NewField>& fields, uint8_t ldid);

// Writes the date of the last update in the flavour's form.
void StampDate(DbfHeader& h, int year, unsigned month, unsigned day);
void StampToday(DbfHeader& h);

// Whether the type letter is a memo reference in this flavour (inline:
// asked for every field of every record read).
inline bool IsMemoType(char type, Flavour flavour) {
  switch (type) {
    case 'M': case 'G': return true;
    case 'B': return flavour != Flavour::VisualFoxPro;
    case 'P': case 'W': return flavour == Flavour::FoxPro || flavour == Flavour::VisualFoxPro;
    default: return false;
  }
}

}  // namespace kwt::dbase
