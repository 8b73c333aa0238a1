// The blocks of a .MB as a walk from its header block finds them, and the
// check of a record's BLOB reference against them: the verification names
// what it finds, a rebuild keeps a record's BLOB only when its reference
// passes, and copies the file only when the walk found it sound.
//
// The walk reads each block's head (and the slot table of each
// sub-allocated block) once; a reference is then checked in memory. A
// reference behind a part of the file that the walk could not pass is
// checked by reading it (BlobFile::Check).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/file_io.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/field_codec.h"

namespace kwt::tutil {

// A finding of the walk: the offset of the block it is about, and what.
struct BlobMapProblem {
  uint64_t offset = 0;
  std::string text;  // German
};

// Where a BLOB lies: the block's index in the map and its slot
// (mb::kSingleSlot for a block of its own); block -1: behind the walked
// part of the file.
struct BlobPlace {
  int32_t block = -1;
  uint32_t slot = 0;
};

class BlobMap {
 public:
  // Walks the .MB at `path`, decrypted with `key` (the table's encryption
  // key, 0: plain). Raises the engine's error when it cannot be opened.
  BlobMap(const std::string& path, uint32_t key);
  ~BlobMap();
  BlobMap(const BlobMap&) = delete;
  BlobMap& operator=(const BlobMap&) = delete;

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }
  // What the walk found wrong, in the order of the file.
  const std::vector<BlobMapProblem>& Problems() const { return problems_; }
  // A valid header block, every block after it valid and inside the file,
  // the file a whole number of units: what a copy of it keeps is sound.
  bool Sound() const { return problems_.empty(); }

  // Checks `ref` (a BLOB longer than its field's leader): "" when it names
  // a stored BLOB of its length, else why not (German, for a finding about
  // the record). `place` gets where the BLOB lies.
  std::string Check(const BlobRef& ref, BlobPlace& place) const;
  // Whether the BLOB at `place` is a sub-allocated block's.
  bool InSubBlock(const BlobPlace& place) const;
  // Marks the BLOB at `place` as a record's; false when a record has it
  // already (a BLOB belongs to one record: two references to it lose it to
  // the first change of either record).
  bool Claim(const BlobPlace& place);

 private:
  struct Block {
    uint64_t offset;
    uint8_t type;
    uint16_t units;
    uint32_t length = 0;  // a single block: the stored length
    int32_t slots = -1;   // a sub-allocated block: index into slotLengths_
  };
  using SlotLengths = std::array<uint16_t, mb::kSlots>;

  void Walk();
  SlotLengths ReadSlots(const uint8_t* b, uint64_t off);
  void Add(uint64_t offset, std::string text) { problems_.push_back({offset, std::move(text)}); }

  std::string path_;
  uint32_t key_;
  File file_;
  uint64_t size_ = 0;
  std::vector<BlobMapProblem> problems_;
  uint64_t walked_ = 0;          // the walk found every block before this offset
  std::vector<int32_t> start_;   // per unit: index into blocks_, -2 inside a block, -1 unknown
  std::vector<Block> blocks_;
  std::vector<SlotLengths> slotLengths_;
  std::vector<uint64_t> claimed_;  // per block: the slots (bit 0: the single BLOB) a record has
  // For references behind the walked part: the engine's reading.
  mutable std::unique_ptr<BlobFile> reader_;
  mutable bool readerTried_ = false;
  mutable std::string readerProblem_;
};

}  // namespace kwt::tutil
