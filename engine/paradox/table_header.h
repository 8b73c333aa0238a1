// The header of a Paradox table file (.DB) and of its index files (.PX,
// .Xnn/.Ynn, .XGn/.YGn): common part 0x00-0x57, the extended part 0x58-0x77
// of level >= 4 data and X files, and the variable part (field descriptors,
// names, field numbers, sort-order name, index name).
//
// Decoding validates every count and offset against the bytes present and
// raises EDBEngineError (kCorruptHeader / kNotATable / kUnknownFileVersion)
// for anything out of range. Existing headers are rewritten by patching the
// counters into the bytes as read (`PatchCounters`), so that bytes whose
// meaning is unknown are preserved; new headers are built by `BuildHeader`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/paradox/field_codec.h"

namespace kwt {

// File types at byte 0x04.
enum class FileType : uint8_t {
  KeyedDb = 0,
  PrimaryIndex = 1,
  UnkeyedDb = 2,
  XNonMaintained = 3,
  YIndex = 4,
  XMaintained = 5,
  XgNonMaintained = 6,
  YgIndex = 7,
  XgMaintained = 8,
};

// Offsets of the header fields; each is named once here.
namespace hdr {
constexpr int kRecordSize = 0x00;
constexpr int kHeaderSize = 0x02;
constexpr int kFileType = 0x04;
constexpr int kMaxTableSize = 0x05;
constexpr int kNumRecords = 0x06;
constexpr int kUsedBlocks = 0x0A;
constexpr int kFileBlocks = 0x0C;
constexpr int kFirstBlock = 0x0E;
constexpr int kLastBlock = 0x10;
constexpr int kUnknown12 = 0x12;
constexpr int kModifiedFlags1 = 0x14;
constexpr int kIndexFieldNumber = 0x15;
constexpr int kIndexRoot = 0x1E;
constexpr int kNumIndexLevels = 0x20;
constexpr int kNumFields = 0x21;
constexpr int kPrimaryKeyFields = 0x23;
constexpr int kEncryption1 = 0x25;
constexpr int kSortOrder = 0x29;
constexpr int kModifiedFlags2 = 0x2A;
constexpr int kIndexChangeCount = 0x2C;
constexpr int kChangeCount1 = 0x2D;
constexpr int kChangeCount2 = 0x2E;
constexpr int kWriteProtected = 0x38;
constexpr int kFileVersionId = 0x39;
constexpr int kMaxBlocks = 0x3A;
constexpr int kAuxPasswords = 0x3D;
constexpr int kUnknown3E = 0x3E;
constexpr int kAutoInc = 0x49;
constexpr int kFirstFreeBlock = 0x4D;
constexpr int kIndexUpdateRequired = 0x4F;
constexpr int kRealHeaderSize = 0x51;
constexpr int kRefIntegrity = 0x55;  // X files: index option bits
constexpr int kUnknown56 = 0x56;
constexpr int kCommonEnd = 0x58;
// extended part (level >= 4 DB and X files)
constexpr int kFileVerId2 = 0x58;
constexpr int kFileVerId3 = 0x5A;
constexpr int kEncryption2 = 0x5C;
constexpr int kFileUpdateTime = 0x60;
constexpr int kHiFieldId = 0x64;
constexpr int kFieldNumbersOffset = 0x66;
constexpr int kUnknown68 = 0x68;
constexpr int kCodePage = 0x6A;
constexpr int kUnknown6C = 0x6C;
constexpr int kUnknown6D = 0x6D;
constexpr int kSortOrderNameOffset = 0x6E;
constexpr int kChangeCount4 = 0x70;
constexpr int kExtendedEnd = 0x78;
constexpr int kTableNameShort = 79;   // levels 3-5
constexpr int kTableNameLong = 261;   // level 7
constexpr uint32_t kEncryptionMarker = 0xFF00FF00;  // 0x25 of level >= 4 DB/X files
constexpr uint16_t kUnencryptedMark3E = 0x0F1F;     // bytes 1F 0F
constexpr uint8_t kUnknown56Value = 0x20;
constexpr int kHeaderAlign = 0x800;
}  // namespace hdr

// Index option bits at 0x55 of X files.
namespace xopt {
constexpr uint8_t kCaseInsensitive = 0x01;
constexpr uint8_t kDescending = 0x10;
constexpr uint8_t kUnique = 0x20;
}  // namespace xopt

// fileVersionID (0x39) of each table level.
uint8_t VersionIdForLevel(int level);
int LevelForVersionId(uint8_t versionId);  // 3 for 3 and 4, 4 for 5..9, 5 for 10..11, 7 for 12

struct TableHeader {
  uint16_t recordSize = 0;
  uint16_t headerSize = 0;
  FileType fileType = FileType::UnkeyedDb;
  uint8_t maxTableSize = 2;
  uint32_t numRecords = 0;
  uint16_t usedBlocks = 0;
  uint16_t fileBlocks = 0;
  uint16_t firstBlock = 0;
  uint16_t lastBlock = 0;
  uint8_t indexFieldNumber = 0;
  uint16_t indexRoot = 0;
  uint8_t numIndexLevels = 0;
  int16_t numFields = 0;
  int16_t primaryKeyFields = 0;
  uint32_t encryption1 = 0;
  uint8_t sortOrder = 0;
  uint8_t indexChangeCount = 0;
  uint8_t changeCount1 = 0;
  uint8_t changeCount2 = 0;
  uint8_t writeProtected = 0;
  uint8_t fileVersionId = 12;
  int32_t autoInc = 0;
  uint16_t firstFreeBlock = 0;
  uint16_t realHeaderSize = 0;
  uint8_t optionBits = 0;  // 0x55
  // extended part
  bool extended = false;
  uint32_t encryption2 = 0;
  uint16_t hiFieldId = 0;
  uint16_t codePage = 0;
  // variable part
  std::vector<FieldDesc> fields;
  std::string tableName;
  std::vector<int16_t> fieldNumbers;  // level >= 4 DB/X only
  std::string sortOrderName;          // level >= 4 DB/X only
  std::string indexName;              // XG files only

  int BlockSize() const { return maxTableSize * 1024; }
  int Level() const { return LevelForVersionId(fileVersionId); }
  bool IsDataFile() const { return fileType == FileType::KeyedDb || fileType == FileType::UnkeyedDb; }
  bool IsBTree() const { return fileType == FileType::PrimaryIndex || fileType == FileType::YIndex || fileType == FileType::YgIndex; }
  bool Encrypted() const;
  uint32_t EncryptionKey() const;
  // Bytes a block can hold for records.
  int RecordsPerBlock() const { return recordSize ? (BlockSize() - 6) / recordSize : 0; }
  uint64_t BlockOffset(uint16_t block) const {
    return uint64_t(headerSize) + uint64_t(block - 1) * uint64_t(BlockSize());
  }
};

// Decodes and validates a header from the first bytes of a file. `bytes`
// holds at least min(fileSize, 0x10000) bytes from offset 0. Raises
// EDBEngineError with a German detail naming `fileNameForMessages`.
TableHeader DecodeHeader(std::span<const uint8_t> bytes, uint64_t fileSize,
                         const std::string& fileNameForMessages);

// Writes the counters that change as records and blocks change (numRecords,
// block counts and chain ends, free list, auto-increment, change count,
// index root and levels, maxBlocks = fileBlocks) into `raw`, a header as read.
void PatchCounters(const TableHeader& h, std::span<uint8_t> raw);

// Builds a complete header (headerSize bytes) for a new file from `h`.
// Computes realHeaderSize, headerSize (a multiple of 0x800 at level >= 3.5),
// offsets of the variable part, and stores them back into `h`.
Bytes BuildHeader(TableHeader& h);

// The 6-byte header of every data and index block.
struct BlockHeader {
  uint16_t next = 0;
  uint16_t prev = 0;
  int16_t addDataSize = 0;  // (records - 1) * recordSize; -recordSize when empty

  static constexpr int kSize = 6;
  int RecordCount(int recordSize) const {
    return addDataSize < 0 ? 0 : addDataSize / recordSize + 1;
  }
  static BlockHeader Decode(const uint8_t* p) {
    return {getLE16(p), getLE16(p + 2), getLE16s(p + 4)};
  }
  void Encode(uint8_t* p) const {
    putLE16(p, next);
    putLE16(p + 2, prev);
    putLE16(p + 4, uint16_t(addDataSize));
  }
  static int16_t AddDataSizeFor(int records, int recordSize) {
    return int16_t((records - 1) * recordSize);
  }
};

}  // namespace kwt
