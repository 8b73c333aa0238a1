// The cache of blocks: finding, reading and dropping cached blocks, and
// reading ahead when records are read in chain order.
#include "engine/paradox/table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "engine/errors.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_internal.h"

namespace kwt {

using table_detail::Detail;

namespace {
// Reading records in chain order: blocks that follow in the file are read
// together, up to this many bytes.
constexpr size_t kReadAheadBytes = 0x20000;
}  // namespace

Table::CachedBlock* Table::FindCached(uint16_t no) {
  if (lastBlock_ && lastNo_ == no) return lastBlock_;
  auto it = cache_.find(no);
  if (it == cache_.end()) return nullptr;
  lastNo_ = no;
  lastBlock_ = &it->second;
  return lastBlock_;
}

Table::CachedBlock& Table::LoadBlock(uint16_t no) {
  if (CachedBlock* b = FindCached(no)) return *b;
  // Records read now may refer to BLOBs newer than what the BLOB file keeps
  // of its last read.
  if (blobs_) blobs_->DropReadCache();
  CachedBlock& b = AddCached(no, false);
  try {
    // The last block may be cut short by the end of the file; the rest reads as zeros.
    const size_t got = file_.ReadSome(h_.BlockOffset(no), b.data);
    if (got < b.data.size()) std::memset(b.data.data() + got, 0, b.data.size() - got);
    if (key_ != 0) crypt::DecodeBlock(key_, no, b.data);
  } catch (...) {
    DropCached(cache_.find(no));
    throw;
  }
  lastNo_ = no;
  lastBlock_ = &b;
  return b;
}

Table::CachedBlock& Table::AddCached(uint16_t no, bool zero) {
  const size_t bs = size_t(h_.BlockSize());
  if (spare_.empty()) {
    CachedBlock cb;
    cb.data.assign(bs, 0);
    return cache_.emplace(no, std::move(cb)).first->second;
  }
  auto node = std::move(spare_.back());
  spare_.pop_back();
  node.key() = no;
  CachedBlock& cb = node.mapped();
  cb.dirty = false;
  if (cb.data.size() != bs)
    cb.data.assign(bs, 0);
  else if (zero)
    std::memset(cb.data.data(), 0, cb.data.size());
  return cache_.insert(std::move(node)).position->second;
}

std::unordered_map<uint16_t, Table::CachedBlock>::iterator Table::DropCached(
    std::unordered_map<uint16_t, CachedBlock>::iterator it) {
  auto next = std::next(it);
  if (spare_.size() < kCacheBlocks)
    spare_.push_back(cache_.extract(it));
  else
    cache_.erase(it);
  return next;
}

void Table::ReadAhead(int chainIndex) {
  const bool sequential = chainIndex == lastRead_ + 1;
  lastRead_ = chainIndex;
  if (!sequential) return;
  // The run: blocks that follow in the file and in the chain, none cached,
  // as many as the cache takes without dropping them before they are used.
  const size_t most = std::max<size_t>(kReadAheadBytes / size_t(h_.BlockSize()), 1);
  // A chain read only this far is read on for the whole run first (not when
  // the file changed meanwhile: reading it anew would move `chainIndex`).
  // Damage further on is left for the read that reaches it.
  if (!chainKnown_ && size_t(chainIndex) + most > dir_.size() && file_.GetStamp() == stamp_) {
    try {
      WalkChain(size_t(chainIndex) + most, 0);
    } catch (const EDBEngineError&) {
    }
  }
  // A cache too full for a whole run lets go of its unchanged blocks first,
  // so that reading on does not come down to one block at a time.
  if (cache_.size() + most >= kCacheBlocks) DropCleanBlocks();
  const size_t room = kCacheBlocks - 1 > cache_.size() ? kCacheBlocks - 1 - cache_.size() : 0;
  const uint16_t first = dir_[size_t(chainIndex)].block;
  size_t n = 0;
  while (n < most && n < room && size_t(chainIndex) + n < dir_.size() &&
         dir_[size_t(chainIndex) + n].block == first + n && !cache_.count(uint16_t(first + n)))
    ++n;
  if (n < 2) return;
  lastRead_ = chainIndex + int(n) - 1;
  // One read straight into the buffers of the new cache entries.
  const size_t bs = size_t(h_.BlockSize());
  std::span<uint8_t> parts[kCacheBlocks];
  for (size_t i = 0; i < n; ++i) parts[i] = AddCached(uint16_t(first + i), false).data;
  size_t got = 0;
  try {
    got = file_.ReadSomeV(h_.BlockOffset(first), std::span<const std::span<uint8_t>>(parts, n));
  } catch (...) {
    for (size_t i = 0; i < n; ++i) DropCached(cache_.find(uint16_t(first + i)));
    throw;
  }
  // The last block may be cut short by the end of the file; the rest reads as zeros.
  for (size_t i = got / bs; i < n; ++i) {
    const size_t from = i == got / bs ? got % bs : 0;
    std::memset(parts[i].data() + from, 0, parts[i].size() - from);
  }
  if (key_ != 0)
    for (size_t i = 0; i < n; ++i) crypt::DecodeBlock(key_, uint32_t(first + i), parts[i]);
  if (blobs_) blobs_->DropReadCache();
}

const uint8_t* Table::RecordSlow(RecordPos p) {
  TrimCache();
  const DirEntry d = dir_.at(size_t(p.block));  // (a copy: reading ahead may read more of the chain)
  if (p.rec < 0 || p.rec >= d.count) RaiseEngine(dbierr::kRecNotFound, Detail(path_));
  CachedBlock* cached = FindCached(d.block);
  if (!cached) ReadAhead(p.block);
  CachedBlock& b = cached ? *cached : GetBlock(d.block);
  return b.data.data() + BlockHeader::kSize + size_t(p.rec) * h_.recordSize;
}

void Table::TrimCleanBlocks() {
  if (cache_.size() < kCacheBlocks) return;
  DropCleanBlocks();
}

void Table::DropCleanBlocks() {
  ForgetLastBlock();
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->second.dirty ? std::next(it) : DropCached(it);
}

void Table::TrimFullCache() {
  // Unchanged blocks make room first; a sync only when changed blocks fill
  // the cache (syncing before would write a sync of one block, and leave
  // the block being filled on disk, to be changed in place from then on).
  DropCleanBlocks();
  if (cache_.size() >= kCacheBlocks && dirtyBlocks_ > 0 && !inSync_) {
    Sync(false);
    DropCleanBlocks();
  }
}

}  // namespace kwt
