// pxlib as a test peer: reads and writes Paradox tables with pxlib (Debian
// package pxlib-dev), a library nobody here wrote, so that the interop tests
// can compare our engine's values with an outside reading of the same files.
// Only the interop test binary links pxlib; the product never does.
//
// Every value is reported as a canonical string. The engine side of an
// interop test produces exactly these forms from its own decoding, so two
// readings compare as plain string vectors.
//
// Canonical forms, by field type (Paradox letter):
//
//   blank ........ "<null>". A field is blank when its record bytes are all
//                  zero (Alpha: when the first byte is zero, i.e. empty and
//                  blank are the same; BCD: when bit 6 of byte 0 is clear).
//                  The peer decides this from the raw record bytes itself,
//                  because pxlib 0.6.8 does not flag blank Long (returns
//                  INT_MIN), blank Number/Money (returns 0), blank D/T/@
//                  (returns out-of-range numbers).
//   A ............ the raw bytes up to the first NUL (or the full width),
//                  in the table's code page, unconverted.
//   S I + ........ decimal integer, e.g. "-17".
//   D ............ decimal day number, day 1 = 0001-01-01 (proleptic
//                  Gregorian; 2018-01-01 = "736695"). Day numbers <= 0 occur
//                  in real tables and are reported as they are ("-366").
//   T ............ milliseconds since midnight as decimal integer
//                  (01:00:01 = "3601000"; midnight = "0").
//   N $ .......... printf("%.17g") of the double (see FormatDouble).
//   @ ............ printf("%.17g") of the stored double: milliseconds since
//                  0001-01-01 00:00 minus one day, i.e. day number (as D) ×
//                  86400000 + milliseconds of the day
//                  (2020-02-01 01:00:01 = "63716202001000").
//   L ............ "true" (byte 0x81) or "false" (0x80); any other non-zero
//                  byte as "?" plus two lowercase hex digits ("?82").
//   Y ............ lowercase hex of all bytes of the field (see HexBytes).
//   # ............ "<skip>" when not blank (pxlib decodes BCD wrongly).
//   M B F O G .... always "<skip>" (pxlib cannot read BLOBs here: the Debian
//                  build aborts in PX_set_blob_file, so no .MB is opened).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kwt::test {

inline constexpr const char* kPeerNull = "<null>";
inline constexpr const char* kPeerSkip = "<skip>";

struct PeerField {
  std::string name;  // raw bytes as stored in the header
  char type = 0;     // Paradox letter: A D S I $ N L M B F O G T @ + # Y
  int size = 0;      // size byte of the header (BCD: number of decimals)

  bool operator==(const PeerField&) const = default;
};

struct PeerTable {
  std::vector<PeerField> fields;
  std::vector<std::vector<std::string>> records;  // one canonical string per field
};

// Reads the whole table with pxlib (opened read-only; no BLOB file, no
// character conversion). Throws std::runtime_error when pxlib cannot open the
// file or fails on a record; the message carries pxlib's own error texts.
PeerTable PxlibRead(const std::filesystem::path& db);

// The header as pxlib reads it (PX_open_fp, read-only).
struct PeerHeader {
  int fileType = 0;     // byte 0x04
  int recordSize = 0;
  int headerSize = 0;
  int blockSize = 0;    // maxTableSize × 1024
  int fileVersion = 0;  // pxlib's version: 30, 35, 40, 50 or 70
  long numRecords = 0;  // as in the header
  int numFields = 0;
  int primaryKeyFields = 0;
  unsigned fileBlocks = 0;
  unsigned firstBlock = 0;
  unsigned lastBlock = 0;
  int codepage = 0;     // 0 for level 3 tables, which have none
  int sortOrder = 0;    // byte 0x29
  long autoInc = 0;     // byte 0x49
  int writeProtected = 0;
  std::string tableName;  // raw bytes as stored in the header
};

// Reads the header of a table with pxlib. Throws std::runtime_error as
// PxlibRead does.
PeerHeader PxlibReadHeader(const std::filesystem::path& db);

// Creates `db` (overwriting it) with pxlib as an unkeyed level-7 table and
// appends `rows`, each given in the canonical forms above ("<null>" writes a
// blank field). Supported types: A D S I $ N L T @ + Y. `size` is the width
// for A and Y (1-255) and may be 0 or the natural width for the others.
// Values that the format cannot hold are refused rather than altered: the
// lowest S/I/D/T/+ value (it would read as blank), over-long Alpha. pxlib
// stores -0 as 0. Empty Alpha is the same as blank.
// Throws std::invalid_argument for fields or values it cannot express and
// std::runtime_error when pxlib fails.
void PxlibWrite(const std::filesystem::path& db, const std::vector<PeerField>& fields,
                const std::vector<std::vector<std::string>>& rows);

// The canonical helpers, shared with the engine side of the comparisons.
std::string FormatDouble(double v);            // printf "%.17g"
std::string HexBytes(const std::string& raw);  // lowercase hex, two digits a byte

}  // namespace kwt::test
