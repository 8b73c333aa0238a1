/*
 * Writes records one after another into full blocks of a new table file, chained in order. Add
 * fills blocks in a memory buffer, FlushBlock completes each with its header and notes its first
 * key and count, and WriteRun sends the buffered blocks out together. Finish must follow the last
 * Add; only then do Leaves and WrittenHeader describe the whole file.
 */
#include "engine/paradox/packed_blocks.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/io/file_io.h"
#include "engine/paradox/table_crypt.h"

namespace kwt {

namespace {
// Blocks go out in runs of up to this many bytes, one write each.
constexpr size_t kRunBytes = size_t(1) << 20;
}  // namespace

PackedBlockWriter::PackedBlockWriter(File& out, const TableHeader& h, int keyWidth, uint32_t encryptionKey,
                                     uint32_t records, PlacedFn placed)
    : out_(out),
      headerSize_(h.headerSize),
      rs_(h.recordSize),
      bs_(h.BlockSize()),
      cap_(h.RecordsPerBlock()),
      keyWidth_(keyWidth),
      key_(encryptionKey),
      records_(records),
      blocks_(cap_ > 0 ? (records + uint32_t(cap_) - 1) / uint32_t(cap_) : 0),
      placed_(std::move(placed)),
      runBlocks_(std::max<size_t>(1, kRunBytes / size_t(std::max(bs_, 1)))) {
  // The initializers above guard their divisions against zero, so bad sizes get as far as this
  // refusal.
  if (cap_ <= 0 || rs_ <= 0) RaiseEngine(dbierr::kCorruptData, "Satzlänge passt nicht in einen Block");
  // Block numbers are 16 bits wide. The count is rounded up: 101 records at 50 per block need 3.
  if (blocks_ > 0xFFFF) RaiseEngine(dbierr::kTableFull, "Die Sätze brauchen mehr als 65535 Blöcke");
  run_.assign(runBlocks_ * size_t(bs_), 0);
  counts_.reserve(blocks_);
  firstKeys_.reserve(size_t(blocks_) * size_t(std::max(keyWidth_, 0)));
}

void PackedBlockWriter::Add(const uint8_t* recs, int count) {
  if (added_ + uint32_t(count) > records_)
    RaiseEngine(dbierr::kCorruptData, "Mehr Sätze als angekündigt (" + std::to_string(records_) + ")");
  for (int r = 0; r < count;) {
    // Takes what still fits in the open block, so one call may span several blocks.
    const int take = std::min(count - r, cap_ - inBlock_);
    const uint8_t* from = recs + size_t(r) * size_t(rs_);
    // no_ counts finished blocks, so the open one is no_ + 1; inBlock_ is the first slot used.
    if (placed_) placed_(from, take, uint16_t(no_ + 1), inBlock_);
    std::memcpy(run_.data() + inRun_ * size_t(bs_) + BlockHeader::kSize + size_t(inBlock_) * size_t(rs_), from,
                size_t(take) * size_t(rs_));
    inBlock_ += take;
    r += take;
    added_ += uint32_t(take);
    if (inBlock_ == cap_) FlushBlock();
  }
}

void PackedBlockWriter::FlushBlock() {
  uint8_t* block = run_.data() + inRun_ * size_t(bs_);
  ++no_;
  // The announced total tells which block is last and gets 0 as its successor. Of 3 blocks, the
  // first links to 2 and 0, the last to 0 and 2.
  const BlockHeader bh{uint16_t(no_ < blocks_ ? no_ + 1 : 0), uint16_t(no_ - 1),
                       BlockHeader::AddDataSizeFor(inBlock_, rs_)};
  bh.Encode(block);
  // Must happen before WriteRun, which encrypts the buffer in place and then clears it.
  if (keyWidth_ > 0) firstKeys_.insert(firstKeys_.end(), block + BlockHeader::kSize, block + BlockHeader::kSize + keyWidth_);
  counts_.push_back(uint16_t(inBlock_));
  inBlock_ = 0;
  if (++inRun_ == runBlocks_) WriteRun();
}

void PackedBlockWriter::WriteRun() {
  if (inRun_ == 0) return;
  // Blocks are numbered from 1 and start right behind the header.
  const uint64_t at = headerSize_ + uint64_t(runFirst_ - 1) * uint64_t(bs_);
  const size_t len = inRun_ * size_t(bs_);
  // A protected table's blocks go out encrypted, each with its number.
  if (key_ != 0)
    for (size_t i = 0; i < inRun_; ++i)
      crypt::EncodeBlock(key_, uint32_t(runFirst_ + i), std::span<uint8_t>(run_.data() + i * size_t(bs_), size_t(bs_)));
  out_.WriteExact(at, std::span<const uint8_t>(run_.data(), len));
  // The system starts putting the run on disk at once, so that the sync
  // before the swap finds little left to do.
  out_.StartWriteback(at, len);
  // Keeps old records out of the unused tail of later blocks.
  std::memset(run_.data(), 0, len);
  runFirst_ = uint16_t(runFirst_ + inRun_);
  inRun_ = 0;
}

void PackedBlockWriter::Finish() {
  if (added_ != records_)
    RaiseEngine(dbierr::kCorruptData, std::to_string(added_) + " statt " + std::to_string(records_) + " Sätze geschrieben");
  // The last block may be only partly filled.
  if (inBlock_ > 0) FlushBlock();
  WriteRun();
}

std::vector<IndexLeaf> PackedBlockWriter::Leaves() const {
  std::vector<IndexLeaf> leaves;
  leaves.reserve(counts_.size());
  // The key pointers lead into firstKeys_, so the leaves must not outlive this writer.
  for (size_t i = 0; i < counts_.size(); ++i)
    leaves.push_back({keyWidth_ > 0 ? firstKeys_.data() + i * size_t(keyWidth_) : nullptr, uint16_t(i + 1), counts_[i]});
  return leaves;
}

TableHeader PackedBlockWriter::WrittenHeader(const TableHeader& h) const {
  TableHeader nh = h;
  nh.numRecords = added_;
  nh.usedBlocks = nh.fileBlocks = no_;
  nh.firstBlock = no_ ? 1 : 0;
  nh.lastBlock = no_;
  nh.firstFreeBlock = 0;
  // Wraps from 255 to 0.
  nh.changeCount1 = uint8_t(h.changeCount1 + 1);
  return nh;
}

}  // namespace kwt
