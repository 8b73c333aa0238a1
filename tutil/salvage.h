// Reading every record that is still there out of a table file that may be
// damaged: the records of the block chain as far as it can be followed, and
// those of blocks that no chain reaches and the free list does not hold.
// Records of free blocks are deleted records and never come back; blocks
// whose header is garbage (or which are all zeros) give nothing.
//
// Each record is checked field by field, with the verification's judgement
// of values (value_check.h): a record is intact when no value is damaged
// and every BLOB reference points at its content. Notes (bytes behind the
// end of a text, dates before the year 1) are what writers leave: such a
// record is intact and keeps them. A record whose values are intact but
// whose BLOB cannot be read (the .MB is missing, cut short or damaged) has
// lost only that BLOB.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/io/bulk_memory.h"
#include "engine/paradox/table_header.h"

namespace kwt::tutil {
class BlobMap;
}

namespace kwt::tutil {

struct FoundRecord {
  const uint8_t* data = nullptr;  // the record as stored (the structure's record size); owned by its Salvage
  uint32_t block = 0;             // its block in the file
  uint32_t place = 0;             // 0-based place in the block
  bool inChain = false;
  int32_t problem = -1;           // index into Salvage::problems; -1 for an intact record
  bool Intact() const { return problem < 0; }
};

// What is wrong with a record that can be read only in part.
struct RecordProblem {
  std::vector<bool> unreadable;   // per field: its value, or its BLOB, cannot be read
  std::vector<std::string> why;   // per field, German ("" where it can be read)
  bool valuesDamaged = false;     // a field's own bytes (not a BLOB) cannot be read
  std::string text;               // German, the first unreadable field and why
};

struct Salvage {
  std::vector<FoundRecord> records;  // the chain's in chain order, then the others by block
  std::vector<RecordProblem> problems;
  uint32_t chainBlocks = 0;   // blocks of the chain that gave records
  uint32_t lostBlocks = 0;    // blocks outside chain and free list that gave records
  uint32_t freeBlocks = 0;    // blocks of the free list (left out)
  uint32_t garbageBlocks = 0;  // blocks whose header or content is no block's

  // Keeps a copy of `n` bytes at `p` for as long as this Salvage lives
  // (also when it is moved) and returns where.
  const uint8_t* Keep(const uint8_t* p, size_t n);

 private:
  std::vector<BulkMemory> chunks_;  // records side by side, each chunk twice the size of the one before
  size_t used_ = 0;                 // bytes used of the last chunk
};

// The records of the .DB at `dbPath`, read with the layout of `structure`
// (fields, record size, header size, block size; block_layout.h finds
// where the blocks lie); the file's own header, when it decodes to the same
// record size, names the chain and the free list.
// `blobs` checks BLOB references (null: the .MB is missing or cannot be
// read, `noBlobs` says why). With `trustChain` (a verification found the
// data sound), the records of the chain are taken without judging them.
// `progress` gets rising percentages.
Salvage SalvageRecords(const std::string& dbPath, const TableHeader& structure, const BlobMap* blobs,
                       const std::string& noBlobs, bool trustChain, const std::function<void(int)>& progress);

}  // namespace kwt::tutil
