// The BLOB store (.MB) of a table.
//
// The file is a sequence of blocks of 4096-byte units; each starts with
// u8 type, u16 size in units. Type 0 is the header (offset 0), 2 holds one
// BLOB, 3 holds up to 64 small BLOBs in 16-byte chunks, 4 is free. Records
// refer to BLOBs by block offset | slot (0xFF = single block).
//
// The .MB of a password-protected table is encrypted as a whole, header
// block included (see table_crypt.h); with the table's key, this class
// reads and writes it decrypted.
//
// Writing only ever appends new blocks: existing blocks and the header's
// free-space table are never changed, so no other program's idea of free
// space can be invalidated. Space of replaced or deleted BLOBs is reclaimed
// when the table is packed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/bytes.h"
#include "engine/io/file_io.h"
#include "engine/paradox/field_codec.h"

namespace kwt {

namespace mb {
constexpr uint32_t kUnit = 4096;
constexpr uint8_t kTypeHeader = 0;
constexpr uint8_t kTypeSingle = 2;
constexpr uint8_t kTypeSuballocated = 3;
constexpr uint8_t kTypeFree = 4;
constexpr uint8_t kSingleSlot = 0xFF;
constexpr int kModCounter = 0x03;   // u16 in the header block
constexpr int kSingleHeader = 9;    // type, units, length u32, modNr u16
constexpr int kSlotTable = 12;      // slot i at 12 + 5*i
constexpr int kSlotSize = 5;
constexpr int kSlots = 64;
constexpr int kChunk = 16;
constexpr int kFirstChunk = 0x15;   // data area starts at 0x150
constexpr int kChunksPerBlock = 0x100 - kFirstChunk;
constexpr uint32_t kSmallLimit = 2048;  // larger BLOBs get a block of their own
}  // namespace mb

class BlobFile {
 public:
  // Opens an existing .MB; `key` is the table's encryption key (0: plain).
  // Raises kCorruptBlob when it has no valid header.
  BlobFile(const std::string& path, bool writable, uint32_t key = 0);

  // Writes a new, empty BLOB file (header block only), replacing any file.
  static void CreateEmpty(const std::string& path, uint32_t key = 0);

  // The bytes of a new, empty BLOB file (header block only), encrypted with
  // `key` when it is not 0.
  static Bytes EmptyImage(uint32_t key = 0);
  // The bytes of the existing BLOB file at `path` emptied: its header block
  // with the free-space table cleared, nothing behind it.
  static Bytes ResetImage(const std::string& path, uint32_t key = 0);

  // Called before every write to the file with the range it changes
  // (a rollback journal keeps what the range holds).
  using BeforeWrite = std::function<void(const File& file, uint64_t offset, uint64_t length)>;
  void SetBeforeWrite(BeforeWrite hook) { beforeWrite_ = std::move(hook); }
  // Makes what was written durable.
  void SyncToDisk() { file_.Sync(); }

  const std::string& Path() const { return file_.Path(); }

  // The stored bytes of the BLOB that `ref` names (length > leader), also
  // one appended but not yet flushed. Raises kCorruptBlob naming `what` when
  // the reference points outside the file or disagrees with the block it
  // points to.
  std::string Read(const BlobRef& ref, const std::string& what) const;
  // The same; the messages name `what` + `name` (put together only for one).
  std::string Read(const BlobRef& ref, std::string_view what, std::string_view name) const;
  // Raises as Read would, without reading the content: the reference, the
  // block it points to and the content's place inside the file.
  void Check(const BlobRef& ref, std::string_view what, std::string_view name) const;

  // Forgets the units kept from the last read. Reads of small BLOBs keep the
  // unit they were read from, and on reading forward the units after it (up
  // to kReadWindow bytes), so that neighbours come without another read; the
  // owner drops them whenever it reads records that may be newer than they.
  void DropReadCache() const { windowLen_ = 0; }

  // Stores `data` (longer than the field's leader) and returns the record
  // trailer values (offsetAndIndex, length, modNr); the caller fills the
  // leader. Changes are buffered until Flush().
  BlobRef Append(std::string_view data);

  // Writes buffered blocks and the header's modification counter.
  void Flush();

 private:
  // Writes the sub-allocated block being filled when it changed; into the
  // unwritten tail when it lies there.
  void WriteSubBlock();
  // Writes the unwritten tail in one piece (with the sub-allocated block
  // being filled in it when it lies there).
  void WriteTail();
  // `size` zero bytes added to the unwritten tail for the block at `offset`
  // (the end of the file).
  uint8_t* TailSpace(uint64_t offset, size_t size);
  // Where the content that `ref` names lies: in a unit held in memory
  // (`inUnit`), else at `offset` of the file; raises as Read.
  struct Located {
    const uint8_t* inUnit;
    uint64_t offset;
    uint32_t length;
  };
  Located Locate(const BlobRef& ref, std::string_view what, std::string_view name) const;
  // Reads stored bytes at `offset`, from the unflushed sub-allocated block
  // when they lie in it.
  void ReadAt(uint64_t offset, std::span<uint8_t> out) const;
  // The unit at `offset` (inside the file): the block being filled, the
  // unit kept from the last read, or read now and kept.
  const uint8_t* Unit(uint64_t offset) const;

  // The file's bytes, decrypted when the table is protected: reads at any
  // offset, writes at any offset (a write that covers part of a chunk
  // reads the rest of it first).
  size_t FileReadSome(uint64_t offset, std::span<uint8_t> out) const;
  void FileReadExact(uint64_t offset, std::span<uint8_t> out) const;
  void FileWrite(uint64_t offset, std::span<const uint8_t> data);

  File file_;
  uint32_t key_ = 0;
  BeforeWrite beforeWrite_;
  mutable Bytes cipher_;  // chunks on their way to or from the file
  mutable uint64_t fileSize_ = 0;  // including appended blocks
  uint16_t modCounter_ = 1;
  bool headerDirty_ = false;
  // The sub-allocated block being filled (created by this object).
  Bytes sub_;
  uint64_t subOffset_ = 0;
  int subNextSlot_ = -1;   // next free slot, counting down from 63
  int subNextChunk_ = 0;   // next free chunk index
  bool subDirty_ = false;
  // Appended blocks not written yet: the bytes of [tailOffset_, tailOffset_
  // + tail_.size()), written together when they reach kTailLimit and on
  // Flush(). The sub-allocated block being filled lives in sub_; its place
  // in the tail is filled in when the tail is written.
  static constexpr size_t kTailLimit = size_t(1) << 20;
  Bytes tail_;
  uint64_t tailOffset_ = 0;
  // The units kept from the last read: the bytes of [windowOffset_,
  // windowOffset_ + windowLen_) in the buffer window_, whole units
  // (windowLen_ 0: none; the header is never kept).
  static constexpr size_t kReadWindow = size_t(64) << 10;
  mutable Bytes window_;
  mutable size_t windowLen_ = 0;
  mutable uint64_t windowOffset_ = 0;
  mutable uint64_t lastRead_ = 0;  // offset of the unit read from the file last
};

// The 4096-byte header block of a new BLOB file.
Bytes NewBlobFileHeader();

}  // namespace kwt
