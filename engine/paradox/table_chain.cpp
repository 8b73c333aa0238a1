// The block chain: reading it from the file (the walk, the block
// directory), finding a record by its position or by its key, and putting
// right the previous-block pointers that the walk found wrong.
#include "engine/paradox/table.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_internal.h"

namespace kwt {

using table_detail::Detail;

namespace {
// Reading the block chain at open: the block headers come from windows of
// this many bytes (one read for many blocks that lie in chain order).
constexpr size_t kChainWindow = 0x20000;
// A shared open of a table of more than kWholeChainBlocks blocks reads the
// headers of its first kOpenWalkBlocks chain blocks; the rest of the chain is
// read when it is needed. Smaller tables are read whole at once (a
// millisecond at most), so that their counts are the chain's from the start.
constexpr size_t kWholeChainBlocks = 1024;
constexpr size_t kOpenWalkBlocks = 64;
}  // namespace

void Table::LoadDirectory() {
  dir_.clear();
  stalePrev_.clear();
  keys_.clear();
  keysValid_ = false;
  recordCount_ = 0;
  inChain_.assign(size_t(h_.fileBlocks) + 1, 0);
  inDiskChain_ = inChain_;
  walkSeen_.assign(size_t(h_.fileBlocks) + 1, 0);
  walkNext_ = h_.firstBlock;
  walkPrev_ = 0;
  chainKnown_ = walkNext_ == 0;
  // What the header claims, as far as the file can hold it: the count until
  // the chain has been read.
  const uint64_t size = file_.Size();
  const uint64_t room = size > h_.headerSize ? (size - h_.headerSize) / uint64_t(std::max<int>(h_.recordSize, 1)) : 0;
  headerCount_ = uint32_t(std::min<uint64_t>({h_.numRecords, room, uint64_t(INT32_MAX)}));
  InvalidatePrefix(0);
  if (mode_ == OpenMode::Shared && h_.fileBlocks > kWholeChainBlocks)
    WalkChain(kOpenWalkBlocks, 0);
  else
    WalkChain(SIZE_MAX, UINT32_MAX);
}

void Table::WalkChain(size_t blocks, uint32_t pos) {
  if (chainKnown_) return;
  // A chain that holds more records than its header counts has shown the
  // header wrong: only its end tells the count, so it is read to the end.
  const auto enough = [&] { return dir_.size() >= blocks && recordCount_ > pos && recordCount_ <= headerCount_; };
  if (enough()) return;
  // The chain read so far belongs to the file as it was then: after another
  // process wrote, its rest may no longer follow from it.
  if (!dir_.empty() && file_.GetStamp() != stamp_) {
    ReadAnew();
    if (chainKnown_ || enough()) return;
  }
  const uint64_t size = file_.Size();
  const int rs = h_.recordSize;
  const int capacity = h_.RecordsPerBlock();
  const uint64_t bs = uint64_t(h_.BlockSize());
  // For the whole rest of a large chain: the headers of all blocks the file
  // holds, copied from a mapping of the file (reads would copy the whole
  // blocks); otherwise they are read.
  Bytes heads;
  bool mapped = false;
  if (blocks == SIZE_MAX && pos == UINT32_MAX && size > kChainWindow && key_ == 0) {
    const size_t within = size >= h_.headerSize + uint64_t(BlockHeader::kSize)
                              ? size_t(std::min<uint64_t>(h_.fileBlocks, (size - h_.headerSize - BlockHeader::kSize) / bs + 1))
                              : 0;
    if (within > 0) {
      heads.resize(within * size_t(BlockHeader::kSize));
      mapped = file_.CopyStrided(size, h_.headerSize, bs, within, BlockHeader::kSize, heads.data());
    }
  }
  Bytes window;
  uint64_t windowAt = 0;
  const uint32_t before = RecordCount();
  // Every check comes before the block counts as read: a damaged block
  // raises the same message at every attempt.
  while (walkNext_ != 0 && !enough()) {
    const uint16_t no = walkNext_;
    if (no > h_.fileBlocks)
      RaiseEngine(dbierr::kCorruptData, Detail(path_) + " (Blockverweis hinter dem Dateiende)");
    if (walkSeen_[no]) RaiseEngine(dbierr::kCorruptData, Detail(path_) + " (Blockkette enthält eine Schleife)");
    const uint64_t off = h_.BlockOffset(no);
    if (off + BlockHeader::kSize > size)
      RaiseEngine(dbierr::kCorruptData, Detail(path_) + " (Block hinter dem Dateiende)");
    // (off + kSize <= size: a mapped block is among the first `within`.)
    if (key_ != 0) {
      // The block header lies in the block's first chunk, which is
      // encrypted as a whole.
      window.assign(crypt::kChunk, 0);
      windowAt = off;
      file_.ReadSome(off, window);
      crypt::DecodeBlock(key_, no, window);
    } else if (!mapped && (window.empty() || off < windowAt || off + BlockHeader::kSize > windowAt + window.size())) {
      // Small blocks: a window is cheaper than a read per block header;
      // from 4 KiB blocks on, reading only the headers is.
      const uint64_t want = h_.BlockSize() <= 2048 ? kChainWindow : BlockHeader::kSize;
      window.resize(size_t(std::min<uint64_t>(want, size - off)));
      windowAt = off;
      file_.ReadExact(off, window);
    }
    const BlockHeader b = BlockHeader::Decode(mapped ? heads.data() + size_t(no - 1) * size_t(BlockHeader::kSize)
                                                     : window.data() + (off - windowAt));
    if (b.addDataSize < -rs || (b.addDataSize + rs) % rs != 0)
      RaiseEngine(dbierr::kCorruptData, Detail(path_) + " (ungültige Belegung in Block " + std::to_string(no) + ")");
    const int count = b.RecordCount(rs);
    if (count > capacity || off + BlockHeader::kSize + uint64_t(count) * uint64_t(rs) > size)
      RaiseEngine(dbierr::kCorruptData, Detail(path_) + " (Block " + std::to_string(no) + " zu voll)");
    walkSeen_[no] = 1;
    dir_.push_back({no, uint16_t(count)});
    inChain_[no] = 1;
    inDiskChain_[no] = 1;
    recordCount_ += uint32_t(count);
    if (b.prev != walkPrev_) stalePrev_.push_back(no);
    walkPrev_ = no;
    walkNext_ = b.next;
  }
  if (walkNext_ == 0) {
    chainKnown_ = true;
    walkSeen_.clear();
    walkSeen_.shrink_to_fit();
  }
  // Blocks added behind the others move no record; a count that differs
  // from the one told so far changes what positions mean to a view.
  if (RecordCount() != before) ++layout_;
}

uint32_t Table::CountRecordsBefore(int block) {
  if (prefix_.size() != dir_.size()) {
    prefix_.resize(dir_.size());
    prefixValid_ = std::min(prefixValid_, prefix_.size());
  }
  while (prefixValid_ <= size_t(block) && prefixValid_ < dir_.size()) {
    const size_t i = prefixValid_;
    prefix_[i] = i == 0 ? 0 : prefix_[i - 1] + dir_[i - 1].count;
    ++prefixValid_;
  }
  if (size_t(block) >= dir_.size()) return recordCount_;
  return prefix_[size_t(block)];
}

RecordPos Table::Locate(uint32_t pos) {
  WalkChain(0, pos);
  if (dir_.empty()) return {0, 0};
  RecordsBefore(int(dir_.size()) - 1);
  // Last block whose prefix <= pos, skipping empty blocks.
  auto it = std::upper_bound(prefix_.begin(), prefix_.end(), pos);
  int b = int(it - prefix_.begin()) - 1;
  if (b < 0) b = 0;
  while (b < int(dir_.size()) && pos - prefix_[size_t(b)] >= dir_[size_t(b)].count &&
         b + 1 < int(dir_.size()))
    ++b;
  return {b, int(pos - prefix_[size_t(b)])};
}

bool Table::HeaderCountersAgree() const {
  ReadWholeChain();
  return h_.numRecords == recordCount_ && h_.usedBlocks == dir_.size() &&
         h_.firstBlock == (dir_.empty() ? 0 : dir_.front().block) &&
         h_.lastBlock == (dir_.empty() ? 0 : dir_.back().block) &&
         getLE16(rawHeader_.data() + hdr::kMaxBlocks) == h_.fileBlocks;
}

// A writer that died between the two block writes of a split can leave one
// previous-block pointer behind; readers follow the forward chain, and the
// first write after loading puts the pointer right. The block's records do
// not change, so it may reach the disk in any step of a sync.
void Table::RepairPrevPointers() {
  if (stalePrev_.empty()) return;
  const std::vector<uint16_t> stale = std::move(stalePrev_);
  stalePrev_.clear();
  for (uint16_t no : stale) {
    const auto it = std::find_if(dir_.begin(), dir_.end(), [&](const DirEntry& d) { return d.block == no; });
    if (it == dir_.end()) continue;
    const uint16_t prev = it == dir_.begin() ? 0 : std::prev(it)->block;
    CachedBlock& b = GetBlock(no);
    BlockHeader bh = BlockHeader::Decode(b.data.data());
    if (bh.prev == prev) continue;
    bh.prev = prev;
    bh.Encode(b.data.data());
    MarkDirty(b);
  }
}

void Table::EnsureKeys() {
  if (keysValid_ || keyWidth_ == 0) return;
  ReadWholeChain();
  keys_.assign(dir_.size() * size_t(keyWidth_), '\0');
  for (size_t i = 0; i < dir_.size(); ++i) {
    if (dir_[i].count == 0) continue;
    const uint8_t* r = GetBlock(dir_[i].block).data.data() + BlockHeader::kSize;
    std::memcpy(keys_.data() + i * size_t(keyWidth_), r, size_t(keyWidth_));
    TrimCleanBlocks();
  }
  keysValid_ = true;
}

void Table::SetKey(int block, const uint8_t* key) {
  if (!keysValid_ || keyWidth_ == 0) return;
  std::memcpy(keys_.data() + size_t(block) * size_t(keyWidth_), key, size_t(keyWidth_));
}

int Table::CompareCollated(const uint8_t* a, const uint8_t* b) const {
  return kwt::CompareKeys(*collator_, keyParts_, a, b);
}

std::optional<RecordPos> Table::FindKey(const uint8_t* rec) {
  if (keyWidth_ == 0) return std::nullopt;
  ReadWholeChain();
  if (dir_.empty()) return std::nullopt;
  bool found = false;
  const RecordPos p = FindSlot(rec, found);
  if (found) return p;
  return std::nullopt;
}

RecordPos Table::FindSlot(const uint8_t* key, bool& found) {
  found = false;
  ReadWholeChain();
  if (dir_.empty()) return {0, 0};
  // Posting a record looks its key up twice (the check, then the insert):
  // the answer stands while no record moved.
  if (slotLayout_ == layout_ && slotKey_.size() == size_t(keyWidth_) &&
      CompareBytes(slotKey_.data(), key, size_t(keyWidth_)) == 0) {
    found = slotFound_;
    return slotAt_;
  }
  // Records mostly come in key order: behind the last record of a last
  // block that holds any, the slot is its end (what the search gives too).
  RecordPos at;
  const DirEntry& e = dir_.back();
  if (e.count > 0 &&
      CompareKeys(GetBlock(e.block).data.data() + BlockHeader::kSize + size_t(e.count - 1) * h_.recordSize, key) < 0)
    at = {int(dir_.size()) - 1, e.count};
  else
    at = SearchSlot(key, found);
  if (slotKey_.size() != size_t(keyWidth_)) slotKey_.resize(size_t(keyWidth_));
  CopySmall(slotKey_.data(), key, size_t(keyWidth_));
  slotLayout_ = layout_;
  slotAt_ = at;
  slotFound_ = found;
  return at;
}

RecordPos Table::SearchSlot(const uint8_t* key, bool& found) {
  EnsureKeys();
  // Last block whose first key <= key (empty blocks hold no key).
  int lo = 0, hi = int(dir_.size()) - 1, b = 0;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    int m = mid;
    while (m <= hi && dir_[size_t(m)].count == 0) ++m;
    if (m > hi) {
      hi = mid - 1;
      continue;
    }
    if (CompareKeys(KeyOf(m), key) <= 0) {
      b = m;
      lo = m + 1;
    } else {
      hi = mid - 1;
    }
  }
  const int n = dir_[size_t(b)].count;
  int l = 0, r = n;  // first record with key >= key
  const uint8_t* base = n ? GetBlock(dir_[size_t(b)].block).data.data() + BlockHeader::kSize : nullptr;
  while (l < r) {
    const int mid = (l + r) / 2;
    if (CompareKeys(base + size_t(mid) * h_.recordSize, key) < 0)
      l = mid + 1;
    else
      r = mid;
  }
  if (l < n && CompareKeys(base + size_t(l) * h_.recordSize, key) == 0) found = true;
  return {b, l};
}

}  // namespace kwt
