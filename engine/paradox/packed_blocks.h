// The data blocks of a new .DB written packed: records in the order given,
// every block full but the last, blocks numbered 1..n in file order and
// chained in that order. A pack and a rebuild write their new files this
// way; the primary index and the secondary indexes of the new file are made
// from what the writer notes on the way, without reading the file again.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/bytes.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table_header.h"

namespace kwt {

class File;

class PackedBlockWriter {
 public:
  // Called for each run of records before it is written: `count` records
  // side by side at `recs`, the first at place `first` (0-based) of block
  // `block`.
  using PlacedFn = std::function<void(const uint8_t* recs, int count, uint16_t block, int first)>;

  // Blocks for `records` records of the table whose header is `h` go into
  // `out` at their offsets; `keyWidth` > 0 keeps each block's first key for
  // the primary index; a non-zero `encryptionKey` encrypts each block with
  // its number. Raises kTableFull when the records need more than 65,535
  // blocks.
  PackedBlockWriter(File& out, const TableHeader& h, int keyWidth, uint32_t encryptionKey, uint32_t records,
                    PlacedFn placed = {});

  // Adds `count` records of the header's record size lying side by side.
  void Add(const uint8_t* recs, int count);
  // Records added so far.
  uint32_t Added() const { return added_; }

  // Writes what is left. Raises kCorruptData when the count of records
  // added differs from the count announced.
  void Finish();

  // After Finish: blocks written, and the leaves of the primary index (each
  // block's first key, number and count; the keys live in the writer).
  uint16_t Blocks() const { return no_; }
  std::vector<IndexLeaf> Leaves() const;

  // `h` with the counters of the written chain (records, used and file
  // blocks, first and last block, no free list) and its change counter
  // advanced.
  TableHeader WrittenHeader(const TableHeader& h) const;

 private:
  void FlushBlock();
  void WriteRun();

  File& out_;
  const uint64_t headerSize_;
  const int rs_, bs_, cap_, keyWidth_;
  const uint32_t key_, records_;
  const uint32_t blocks_;  // blocks the records need
  PlacedFn placed_;
  size_t runBlocks_;
  Bytes run_;
  size_t inRun_ = 0;      // complete blocks in run_
  uint16_t runFirst_ = 1;  // number of run_'s first block
  int inBlock_ = 0;       // records in the block being filled
  uint16_t no_ = 0;       // blocks completed
  uint32_t added_ = 0;
  Bytes firstKeys_;  // keyWidth_ bytes per completed block
  std::vector<uint16_t> counts_;
};

}  // namespace kwt
