/*
 * Translates between the raw bytes of a Paradox file header and a TableHeader. DecodeHeader checks
 * each size and offset before relying on it and raises an engine error on the first contradiction.
 * BuildHeader goes the other way: it lays out the variable part, writes a fresh image and finishes
 * with PatchCounters, which can also refresh the counters of an existing header. Reader and writer
 * share HasExtendedHeader and walk the areas in the same order, so a layout change has to be made
 * in both.
 */
#include "engine/paradox/table_header.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "engine/errors.h"

namespace kwt {

// Levels without a case of their own get 12. The way back through LevelForVersionId is therefore
// not exact for level 6, which returns as 7.
uint8_t VersionIdForLevel(int level) {
  switch (level) {
    case 3: return 4;  // 3.5 layout with a padded header
    case 4: return 9;
    case 5: return 11;
    default: return 12;
  }
}

// Accepts the ids between those that VersionIdForLevel hands out: 5 to 9 count as level 4, 10 and
// 11 as level 5.
int LevelForVersionId(uint8_t v) {
  if (v <= 4) return 3;
  if (v <= 9) return 4;
  if (v <= 11) return 5;
  return 7;
}

bool TableHeader::Encrypted() const { return EncryptionKey() != 0; }

// An extended header has its key in encryption2, while encryption1 holds only a marker. A shorter
// header has the key itself in encryption1. `extended` must be set before this is called, or the
// marker would be taken for a key.
uint32_t TableHeader::EncryptionKey() const {
  if (extended && encryption1 == hdr::kEncryptionMarker) return encryption2;
  if (extended) return encryption2 ? encryption2 : 0;
  return encryption1;
}

namespace {

[[noreturn]] void Corrupt(const std::string& file, const std::string& what) {
  RaiseEngine(dbierr::kCorruptHeader, "Datei: " + file + " (" + what + ")");
}

// The code counts units of 1024 bytes. 3 is valid although it is no power of two: it stands for
// 3072-byte blocks.
bool ValidBlockSizeCode(uint8_t v) {
  return v == 1 || v == 2 || v == 3 || v == 4 || v == 8 || v == 16 || v == 32;
}

// Reads a NUL-terminated string starting at `pos`, not reaching `end`.
bool ReadCString(std::span<const uint8_t> b, size_t& pos, size_t end, std::string& out) {
  const size_t start = pos;
  while (pos < end && b[pos] != 0) ++pos;
  // No zero byte before `end`: the string is refused and `out` keeps its old content.
  if (pos >= end) return false;
  out.assign(reinterpret_cast<const char*>(b.data() + start), pos - start);
  // Steps over the zero byte, so the next call starts at the string that follows.
  ++pos;
  return true;
}

// Only data files and X files from version 5 on have the extended part. Other index files, such as
// a .PX, keep the short header whatever their version.
bool HasExtendedHeader(uint8_t versionId, FileType t) {
  const bool tableLike = t == FileType::KeyedDb || t == FileType::UnkeyedDb ||
                         t == FileType::XNonMaintained || t == FileType::XMaintained ||
                         t == FileType::XgNonMaintained || t == FileType::XgMaintained;
  return versionId >= 5 && tableLike;
}

}  // namespace

// `b` may be just the start of the file but must contain the whole header, and `fileSize` is the
// length of the entire file. `file` serves only the error messages.
TableHeader DecodeHeader(std::span<const uint8_t> b, uint64_t fileSize, const std::string& file) {
  if (b.size() < size_t(hdr::kCommonEnd) || fileSize < uint64_t(hdr::kCommonEnd))
    RaiseEngine(dbierr::kNotATable, "Datei: " + file + " (zu kurz für einen Tabellenkopf)");
  const uint8_t* p = b.data();
  TableHeader h;
  h.recordSize = getLE16(p + hdr::kRecordSize);
  h.headerSize = getLE16(p + hdr::kHeaderSize);
  const uint8_t ft = p[hdr::kFileType];
  h.maxTableSize = p[hdr::kMaxTableSize];
  h.numRecords = getLE32(p + hdr::kNumRecords);
  h.usedBlocks = getLE16(p + hdr::kUsedBlocks);
  h.fileBlocks = getLE16(p + hdr::kFileBlocks);
  h.firstBlock = getLE16(p + hdr::kFirstBlock);
  h.lastBlock = getLE16(p + hdr::kLastBlock);
  h.indexFieldNumber = p[hdr::kIndexFieldNumber];
  h.indexRoot = getLE16(p + hdr::kIndexRoot);
  h.numIndexLevels = p[hdr::kNumIndexLevels];
  h.numFields = getLE16s(p + hdr::kNumFields);
  h.primaryKeyFields = getLE16s(p + hdr::kPrimaryKeyFields);
  h.encryption1 = getLE32(p + hdr::kEncryption1);
  h.sortOrder = p[hdr::kSortOrder];
  h.indexChangeCount = p[hdr::kIndexChangeCount];
  h.changeCount1 = p[hdr::kChangeCount1];
  h.changeCount2 = p[hdr::kChangeCount2];
  h.writeProtected = p[hdr::kWriteProtected];
  h.fileVersionId = p[hdr::kFileVersionId];
  h.autoInc = getLE32s(p + hdr::kAutoInc);
  h.firstFreeBlock = getLE16(p + hdr::kFirstFreeBlock);
  h.realHeaderSize = getLE16(p + hdr::kRealHeaderSize);
  h.optionBits = p[hdr::kRefIntegrity];

  // Checked before the cast, so that fileType never holds a value beyond the last known type.
  if (ft > uint8_t(FileType::XgMaintained))
    RaiseEngine(dbierr::kNotATable, "Datei: " + file + " (unbekannter Dateityp)");
  h.fileType = FileType(ft);
  // Version 0 or above 32 counts as no table at all. 1, 2 and 13 to 32 are reported as an unknown
  // version.
  if (h.fileVersionId < 3 || h.fileVersionId > 12) {
    // A file whose version byte is out of range is either no table or one of
    // a format we do not know; both are refused before anything else is read.
    RaiseEngine(h.fileVersionId == 0 || h.fileVersionId > 0x20 ? dbierr::kNotATable
                                                               : dbierr::kUnknownFileVersion,
                "Datei: " + file);
  }
  if (!ValidBlockSizeCode(h.maxTableSize)) Corrupt(file, "ungültige Blockgröße");
  if (h.numFields < 1 || h.numFields > 255) Corrupt(file, "ungültige Feldanzahl");
  if (h.headerSize < hdr::kCommonEnd) Corrupt(file, "ungültige Kopfgröße");
  if (uint64_t(h.headerSize) > fileSize) Corrupt(file, "Kopf länger als die Datei");
  // From here on `b` covers the whole header, so a position checked against headerSize is also
  // inside the buffer.
  if (b.size() < h.headerSize) Corrupt(file, "Kopf unvollständig");

  const bool btree = h.IsBTree();
  h.extended = HasExtendedHeader(h.fileVersionId, h.fileType);
  size_t pos = hdr::kCommonEnd;
  if (h.extended) {
    if (h.headerSize < hdr::kExtendedEnd) Corrupt(file, "erweiterter Kopf fehlt");
    h.encryption2 = getLE32(p + hdr::kEncryption2);
    h.hiFieldId = getLE16(p + hdr::kHiFieldId);
    h.codePage = getLE16(p + hdr::kCodePage);
    pos = hdr::kExtendedEnd;
  }
  const size_t end = h.headerSize;
  const size_t nf = size_t(h.numFields);

  // Field descriptors.
  if (pos + 2 * nf + 4 > end) Corrupt(file, "Felddefinitionen passen nicht in den Kopf");
  // The file stores no field offsets, so they are summed from the widths: fields of 10 and 4 bytes
  // start at 0 and 10. The final sum is compared with the stored record size below.
  int offset = 0;
  h.fields.resize(nf);
  for (size_t i = 0; i < nf; ++i) {
    FieldDesc& f = h.fields[i];
    const uint8_t code = p[pos + 2 * i];
    f.size = p[pos + 2 * i + 1];
    // Must precede the cast to PxType, since the size check and the width both depend on a known
    // type.
    if (!IsKnownPxType(code))
      Corrupt(file, "unbekannter Feldtyp " + std::to_string(code) + " in Feld " + std::to_string(i + 1));
    f.type = PxType(code);
    if (!ValidSizeByte(f.type, f.size))
      Corrupt(file, "ungültige Feldgröße in Feld " + std::to_string(i + 1));
    f.width = FieldWidth(f.type, f.size);
    f.offset = offset;
    offset += f.width;
  }
  pos += 2 * nf + 4;  // descriptors + table name pointer

  if (btree) {
    // Index entries: key fields followed by three 2-byte words.
    if (offset + 6 != h.recordSize) Corrupt(file, "Satzlänge passt nicht zu den Schlüsselfeldern");
  } else if (offset != h.recordSize) {
    Corrupt(file, "Satzlänge passt nicht zu den Feldern");
  }
  // BlockSize() derives from the code validated above. A record of zero length or one larger than
  // a block's data area is refused.
  if (h.recordSize == 0 || h.recordSize > h.BlockSize() - BlockHeader::kSize)
    Corrupt(file, "Satzlänge passt nicht in einen Block");

  // Applies to data files only. Keyed type and key field count must agree both ways: a keyed file
  // without key fields is refused, and so is an unkeyed one with some.
  if (h.IsDataFile()) {
    if (h.primaryKeyFields < 0 || h.primaryKeyFields > h.numFields)
      Corrupt(file, "ungültige Anzahl von Schlüsselfeldern");
    if ((h.fileType == FileType::KeyedDb) != (h.primaryKeyFields > 0))
      Corrupt(file, "Dateityp passt nicht zur Anzahl der Schlüsselfelder");
  }

  // Table name area and (DB/X) field names.
  const size_t tableNameLen = h.fileVersionId >= 12 ? hdr::kTableNameLong : hdr::kTableNameShort;
  // The pointers are skipped and not read, because the names are found by walking from one zero
  // byte to the next.
  if (!btree) pos += 4 * nf;  // field name pointers
  if (pos + tableNameLen > end) Corrupt(file, "Tabellenname passt nicht in den Kopf");
  {
    const uint8_t* tn = p + pos;
    // Bounded by the area, so a name that fills it without a zero byte is still read correctly.
    const size_t len = strnlen(reinterpret_cast<const char*>(tn), tableNameLen);
    h.tableName.assign(reinterpret_cast<const char*>(tn), len);
  }
  pos += tableNameLen;
  // These index files store no field names and no sort order name. The fields keep their types and
  // widths but have empty names.
  if (btree) return h;

  for (size_t i = 0; i < nf; ++i)
    if (!ReadCString(b.first(end), pos, end, h.fields[i].name))
      Corrupt(file, "Feldnamen passen nicht in den Kopf");

  if (h.extended) {
    // Both offsets are stored relative to the end of the common header, so that amount is added
    // back. BuildHeader subtracts it.
    const size_t fnOff = size_t(hdr::kCommonEnd) + getLE16(p + hdr::kFieldNumbersOffset);
    const size_t soOff = size_t(hdr::kCommonEnd) + getLE16(p + hdr::kSortOrderNameOffset);
    if (fnOff + 2 * nf <= end) {
      h.fieldNumbers.resize(nf);
      for (size_t i = 0; i < nf; ++i) h.fieldNumbers[i] = getLE16s(p + fnOff + 2 * i);
    } else {
      Corrupt(file, "Feldnummern außerhalb des Kopfes");
    }
    size_t sp = soOff;
    if (soOff >= end || !ReadCString(b.first(end), sp, end, h.sortOrderName))
      Corrupt(file, "Sortierfolge außerhalb des Kopfes");
    // The index name follows directly behind the sort order name, where `sp` now stands. If it is
    // missing, indexName stays empty and the header is still accepted.
    if (h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained)
      ReadCString(b.first(end), sp, end, h.indexName);
  }
  return h;
}

// Writes only the values that change while records are added or removed, so the other bytes of an
// existing header survive, including those DecodeHeader does not keep. `raw` must start at file
// offset 0 and contain the common header.
void PatchCounters(const TableHeader& h, std::span<uint8_t> raw) {
  uint8_t* p = raw.data();
  putLE32(p + hdr::kNumRecords, h.numRecords);
  putLE16(p + hdr::kUsedBlocks, h.usedBlocks);
  putLE16(p + hdr::kFileBlocks, h.fileBlocks);
  putLE16(p + hdr::kFirstBlock, h.firstBlock);
  putLE16(p + hdr::kLastBlock, h.lastBlock);
  // Gets the same value as kFileBlocks. TableHeader has no separate member for it in DecodeHeader.
  putLE16(p + hdr::kMaxBlocks, h.fileBlocks);
  putLE16(p + hdr::kIndexRoot, h.indexRoot);
  p[hdr::kNumIndexLevels] = h.numIndexLevels;
  p[hdr::kIndexChangeCount] = h.indexChangeCount;
  p[hdr::kChangeCount1] = h.changeCount1;
  putLE32(p + hdr::kAutoInc, uint32_t(h.autoInc));
  putLE16(p + hdr::kFirstFreeBlock, h.firstFreeBlock);
}

// Works in two passes: the first adds up the position of each area, the second writes into a
// buffer of the final size. Types, sizes and widths of h.fields must be set. Field count, record
// size, header sizes and the extended flag are computed and stored back in h.
Bytes BuildHeader(TableHeader& h) {
  const bool btree = h.IsBTree();
  const bool level3 = h.fileVersionId <= 4;
  h.extended = HasExtendedHeader(h.fileVersionId, h.fileType);
  const size_t nf = h.fields.size();
  h.numFields = int16_t(nf);
  const size_t tableNameLen = h.fileVersionId >= 12 ? hdr::kTableNameLong : hdr::kTableNameShort;

  // Lay out the variable part.
  size_t pos = h.extended ? hdr::kExtendedEnd : hdr::kCommonEnd;
  const size_t descOff = pos;
  // Two bytes per field plus the 4-byte table name pointer, the same step DecodeHeader takes.
  pos += 2 * nf + 4;
  if (!btree) pos += 4 * nf;
  const size_t tableNameOff = pos;
  pos += tableNameLen;
  size_t namesOff = pos, fieldNumOff = 0, sortNameOff = 0;
  if (!btree) {
    for (const FieldDesc& f : h.fields) pos += f.name.size() + 1;
    if (h.extended) {
      fieldNumOff = pos;
      pos += 2 * nf;
      sortNameOff = pos;
      pos += h.sortOrderName.size() + 1;
      if (h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained)
        pos += h.indexName.size() + 1;
    } else if (level3) {
      pos += h.sortOrderName.size() + 1;  // zero bytes counted by realHeaderSize at 3.5
    }
  }
  // The bytes really used, before padding; headerSize below is the padded length.
  h.realHeaderSize = uint16_t(pos);
  // Rounds up to whole multiples of kHeaderAlign, with one as the minimum. A header that fills a
  // multiple exactly is not enlarged, and one more byte adds a full step.
  size_t headerSize = hdr::kHeaderAlign;
  while (headerSize < pos) headerSize += hdr::kHeaderAlign;
  h.headerSize = uint16_t(headerSize);

  // Zero filling supplies the pointer areas, the padding and the zero byte behind each string,
  // none of which is written below.
  Bytes b(headerSize, 0);
  uint8_t* p = b.data();
  int recordSize = 0;
  for (const FieldDesc& f : h.fields) recordSize += f.width;
  // The three 2-byte words that follow the key in each index entry, which DecodeHeader expects as
  // well.
  if (btree) recordSize += 6;
  h.recordSize = uint16_t(recordSize);
  putLE16(p + hdr::kRecordSize, h.recordSize);
  putLE16(p + hdr::kHeaderSize, h.headerSize);
  p[hdr::kFileType] = uint8_t(h.fileType);
  p[hdr::kMaxTableSize] = h.maxTableSize;
  putLE16(p + hdr::kUnknown12, btree ? 4 : 3);
  p[hdr::kIndexFieldNumber] = h.indexFieldNumber;
  putLE16(p + hdr::kNumFields, uint16_t(h.numFields));
  putLE16(p + hdr::kPrimaryKeyFields, uint16_t(h.primaryKeyFields));
  // The counterpart of EncryptionKey: extended headers get the marker here and the key in
  // encryption2 further down.
  putLE32(p + hdr::kEncryption1, h.extended ? hdr::kEncryptionMarker : h.encryption1);
  p[hdr::kSortOrder] = h.sortOrder;
  p[hdr::kChangeCount2] = h.changeCount2;
  p[hdr::kFileVersionId] = h.fileVersionId;
  // Protected tables keep zero here.
  if (!btree && !level3 && h.encryption2 == 0) putLE16(p + hdr::kUnknown3E, hdr::kUnencryptedMark3E);
  p[hdr::kRefIntegrity] = h.optionBits;
  if (!btree && !level3) p[hdr::kUnknown56] = hdr::kUnknown56Value;
  putLE16(p + hdr::kRealHeaderSize, h.realHeaderSize);
  if (h.extended) {
    // The high byte is 1 and the low byte the version id, so version 12 gives 0x10C.
    const uint16_t ver = uint16_t(0x100 + h.fileVersionId);
    putLE16(p + hdr::kFileVerId2, ver);
    putLE16(p + hdr::kFileVerId3, ver);
    putLE32(p + hdr::kEncryption2, h.encryption2);
    putLE32(p + hdr::kFileUpdateTime, uint32_t(std::time(nullptr)));
    // 0 means not set, and the value becomes one more than the field count: 6 for five fields. A
    // value already in h is kept.
    putLE16(p + hdr::kHiFieldId, h.hiFieldId ? h.hiFieldId : uint16_t(nf + 1));
    putLE16(p + hdr::kFieldNumbersOffset, uint16_t(fieldNumOff - hdr::kCommonEnd));
    putLE16(p + hdr::kCodePage, h.codePage);
    p[hdr::kUnknown6C] = 1;
    p[hdr::kUnknown6D] = 1;
    putLE16(p + hdr::kSortOrderNameOffset, uint16_t(sortNameOff - hdr::kCommonEnd));
    // X files keep 0 here; data files start at 1.
    putLE16(p + hdr::kChangeCount4, h.IsDataFile() ? 1 : 0);
  }
  for (size_t i = 0; i < nf; ++i) {
    p[descOff + 2 * i] = uint8_t(h.fields[i].type);
    p[descOff + 2 * i + 1] = h.fields[i].size;
  }
  // Clipped to leave a zero byte at the end of the area, even if the caller's name is too long.
  std::memcpy(p + tableNameOff, h.tableName.data(), std::min(h.tableName.size(), tableNameLen - 1));
  if (!btree) {
    size_t q = namesOff;
    for (const FieldDesc& f : h.fields) {
      std::memcpy(p + q, f.name.data(), f.name.size());
      q += f.name.size() + 1;
    }
    if (h.extended) {
      // Existing numbers are kept as long as their count matches the fields. Otherwise all are
      // numbered anew from 1, and h receives them too.
      if (h.fieldNumbers.size() != nf) {
        h.fieldNumbers.resize(nf);
        for (size_t i = 0; i < nf; ++i) h.fieldNumbers[i] = int16_t(i + 1);
      }
      for (size_t i = 0; i < nf; ++i) putLE16(p + fieldNumOff + 2 * i, uint16_t(h.fieldNumbers[i]));
      std::memcpy(p + sortNameOff, h.sortOrderName.data(), h.sortOrderName.size());
      if (h.fileType == FileType::XgMaintained || h.fileType == FileType::XgNonMaintained)
        std::memcpy(p + sortNameOff + h.sortOrderName.size() + 1, h.indexName.data(), h.indexName.size());
    }
  }
  // Shares the counter offsets with later updates. A header that was just set up has its record
  // and block counts written from h here.
  PatchCounters(h, b);
  return b;
}

}  // namespace kwt
