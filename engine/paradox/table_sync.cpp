// Syncs: when they happen, the order in which a sync writes blocks and
// header (see table.h), and the indexes written at the end of a batch
// (the primary index from the block directory, the maintained secondary
// indexes from the records).
#include "engine/paradox/table.h"

#include <algorithm>
#include <vector>

#include "engine/errors.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/family.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_internal.h"

namespace kwt {

using table_detail::CoarseNow;

namespace {
constexpr int64_t kSyncInterval = 50'000'000;    // ns
// A batch ends at most this often while writing goes on (ns).
constexpr int64_t kCommitInterval = 1'000'000'000;
}  // namespace

void Table::PrepareMixedChange(Change kind, uint16_t no) {
  const std::vector<uint16_t>& other = kind == Change::Add ? taken_ : added_;
  for (uint16_t b : other) {
    if (b != no) {
      Sync(false);
      return;
    }
  }
}

void Table::NoteChangeOnDisk(Change kind, uint16_t no) {
  std::vector<uint16_t>& v = kind == Change::Add ? added_ : taken_;
  if (std::find(v.begin(), v.end(), no) == v.end()) v.push_back(no);
}

void Table::MaybeSync() {
  dirty_ = true;
  const int64_t now = CoarseNow();
  if (reloaded_ || size_t(dirtyBlocks_) >= kCacheBlocks / 2 || now - lastSync_ >= kSyncInterval) {
    // Others write too (they wrote before this batch, or one waits for the
    // write lock now): the batch ends at once, so that the lock passes on.
    const bool others = reloaded_ || file_.Conflicts(File::LockKind::Exclusive, lockrange::kWant, lockrange::kLen);
    Sync(others ? kCommitNow : now - lastCommit_ >= kCommitInterval);
  }
}

bool Table::SecondariesDue() const {
  // At most as often as keeps their rebuilding below a tenth of the time
  // (at least a second apart).
  return !secondaryDirty_ || CoarseNow() - lastSecondaryWrite_ >= std::max(kCommitInterval, 10 * secondaryCost_);
}

void Table::Sync(int withIndex) {
  if (closed_ || inSync_) return;
  const bool commitDue = forceSecondary_ || withIndex == kCommitNow || (withIndex && SecondariesDue());
  const bool indexWork = commitDue && !ReadOnly() && !headerOnly_ &&
                         ((indexDirty_ && h_.primaryKeyFields > 0) || (secondaryDirty_ && !secondary_.empty()));
  if (!dirty_ && !indexWork && !(journal_ && commitDue)) {
    if (!journal_) ReleaseWriteLock();
    return;
  }
  struct Guard {
    bool& f;
    explicit Guard(bool& x) : f(x) { f = true; }
    ~Guard() { f = false; }
  } guard(inSync_);
  try {
    if (dirty_) WriteData();
    if (commitDue) {
      if (indexDirty_ && h_.primaryKeyFields > 0) WriteIndex();
      indexDirty_ = false;
      if (secondaryDirty_ && !secondary_.empty()) WriteSecondaryIndexes();
      secondaryDirty_ = false;
      CommitBatch();
    }
  } catch (...) {
    AbandonBatch();
    throw;
  }
  // Nothing of ours is unwritten: others may write now.
  if (!journal_) ReleaseWriteLock();
}

void Table::WriteData() {
  EnsureJournal();
  // Every sync is a run of in-place writes: a Paradox program that took the
  // folder meanwhile stops the batch before it writes more.
  RecheckNoForeignUse(path_);
  if (blobs_) blobs_->Flush();
  std::vector<uint16_t> fresh, chain;
  for (auto& [no, b] : cache_) {
    if (!b.dirty || std::find(pendingFree_.begin(), pendingFree_.end(), no) != pendingFree_.end()) continue;
    (OnDisk(no) ? chain : fresh).push_back(no);
  }
  std::sort(fresh.begin(), fresh.end());
  std::sort(chain.begin(), chain.end());
  // What the writes below change of the file as the batch found it goes to
  // the journal first (blocks behind its old end need nothing: the file is
  // cut back).
  const uint64_t bs = uint64_t(h_.BlockSize());
  journal_->Save(dbJournalId_, 0, rawHeader_.size());
  for (const std::vector<uint16_t>* v : {&fresh, &chain, &pendingFree_})
    for (uint16_t no : *v) journal_->Save(dbJournalId_, h_.BlockOffset(no), bs);
  journal_->Sync();
  auto write = [&](uint16_t no) {
    CachedBlock& b = cache_[no];
    const std::span<const uint8_t> one(b.data);
    WriteBlocks(no, {&one, 1});
    b.dirty = false;
  };
  // Blocks with consecutive numbers lie side by side in the file: one
  // write each run. The blocks of one step may reach the disk in any order.
  std::vector<std::span<const uint8_t>> runParts;
  auto writeRuns = [&](const std::vector<uint16_t>& sorted) {
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i + 1;
      while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1) ++j;
      if (j - i == 1) {
        write(sorted[i]);
      } else {
        runParts.clear();
        for (size_t k = i; k < j; ++k) {
          const Bytes& data = cache_[sorted[k]].data;
          runParts.emplace_back(data.data(), size_t(bs));
        }
        WriteBlocks(sorted[i], runParts);
        for (size_t k = i; k < j; ++k) cache_[sorted[k]].dirty = false;
      }
      i = j;
    }
  };
  // 1. Blocks that no chain on disk reaches yet.
  writeRuns(fresh);
  // 2. A header that accounts for them, the chain counters as before.
  uint8_t* raw = rawHeader_.data();
  if (getLE16(raw + hdr::kFileBlocks) < h_.fileBlocks || getLE16(raw + hdr::kFirstFreeBlock) != h_.firstFreeBlock) {
    putLE16(raw + hdr::kFileBlocks, h_.fileBlocks);
    putLE16(raw + hdr::kMaxBlocks, h_.fileBlocks);
    putLE16(raw + hdr::kFirstFreeBlock, h_.firstFreeBlock);
    file_.WriteExact(0, std::span<const uint8_t>(rawHeader_.data(), size_t(hdr::kCommonEnd)));
  }
  // 3. The changed blocks of the chain.
  writeRuns(chain);
  // 4. Blocks that left the chain join the free list.
  std::sort(pendingFree_.begin(), pendingFree_.end());
  for (uint16_t no : pendingFree_) {
    CachedBlock& b = GetBlock(no);
    putLE16(b.data.data(), h_.firstFreeBlock);
    h_.firstFreeBlock = no;
    write(no);
  }
  pendingFree_.clear();
  // 5. The header.
  dirtyBlocks_ = 0;
  h_.numRecords = recordCount_;
  h_.usedBlocks = uint16_t(dir_.size());
  h_.firstBlock = dir_.empty() ? 0 : dir_.front().block;
  h_.lastBlock = dir_.empty() ? 0 : dir_.back().block;
  // The change count moves with the primary index, which carries it (an
  // edit that leaves the block directory alone leaves both).
  const bool pxFollows = h_.primaryKeyFields > 0 && (indexStale_ || !hasPx_);
  if (h_.primaryKeyFields == 0 || pxFollows) h_.changeCount1 = uint8_t(h_.changeCount1 + 1);
  PatchCounters(h_, rawHeader_);
  file_.WriteExact(0, rawHeader_);
  // The system starts putting the batch on disk now, so that the sync that
  // ends it finds little left to do.
  file_.StartWriteback(0, 0);
  stamp_ = file_.GetStamp();
  inDiskChain_ = inChain_;
  added_.clear();
  taken_.clear();
  if (pxFollows) indexDirty_ = true;
  if (!secondary_.empty() && secondaryStale_) secondaryDirty_ = true;
  indexStale_ = secondaryStale_ = false;
  dirty_ = false;
  reloaded_ = false;
  lastSync_ = CoarseNow();
}

void Table::WriteBlocks(uint16_t first, std::span<const std::span<const uint8_t>> parts) {
  const uint64_t at = h_.BlockOffset(first);
  if (key_ == 0) {
    if (parts.size() == 1)
      file_.WriteExact(at, parts[0]);
    else
      file_.WriteExactV(at, parts);
    return;
  }
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  cipher_.resize(total);
  size_t pos = 0;
  uint32_t no = first;
  for (const auto& p : parts) {
    crypt::EncodeBlockTo(key_, no++, p, std::span<uint8_t>(cipher_.data() + pos, p.size()));
    pos += p.size();
  }
  file_.WriteExact(at, cipher_);
}

bool Table::ChangesIndexedValue(const uint8_t* old, const uint8_t* rec) {
  if (!indexedBytesKnown_) {
    indexedBytes_.assign(size_t(h_.recordSize), 0);
    try {
      for (const std::string& x : secondary_) {
        if (!IsXFile(x)) continue;
        for (int f : ReadSecondaryIndexDef(*this, x).fields) {
          const FieldDesc& fd = h_.fields.at(size_t(f));
          std::fill_n(indexedBytes_.begin() + fd.offset, size_t(fd.width), uint8_t(1));
        }
      }
    } catch (const EDBEngineError&) {
      // An index file that cannot be read: count every byte as indexed.
      std::fill(indexedBytes_.begin(), indexedBytes_.end(), uint8_t(1));
    }
    indexedBytesKnown_ = true;
  }
  for (size_t i = 0; i < indexedBytes_.size(); ++i)
    if (indexedBytes_[i] && old[i] != rec[i]) return true;
  return false;
}

void Table::WriteSecondaryIndexes() {
  const int64_t start = CoarseNow();
  RebuildSecondaryIndexes(*this, {}, SecondaryKinds::MaintainedOnly);
  lastSecondaryWrite_ = CoarseNow();
  secondaryCost_ = lastSecondaryWrite_ - start;
  secondaryDirty_ = false;
}

void Table::WriteIndex() {
  ReplaceCompanion(CompanionPath(path_, "PX"), IndexImageOfChain());
  indexDirty_ = false;
  hasPx_ = true;
}

Bytes Table::PrimaryIndexImage() {
  Flush();
  keysValid_ = false;
  return IndexImageOfChain();
}

Bytes Table::IndexImageOfChain() {
  ReadWholeChain();
  EnsureKeys();
  std::vector<IndexLeaf> leaves;
  leaves.reserve(dir_.size());
  bool empty = false;
  for (size_t i = 0; i < dir_.size(); ++i) {
    if (dir_[i].count == 0) {
      empty = true;
      continue;
    }
    leaves.push_back({KeyOf(int(i)), dir_[i].block, dir_[i].count});
  }
  return BuildPrimaryIndex(h_, leaves, empty && leaves.empty(), h_.changeCount1);
}

// Used by index regeneration: the primary index anew from the block directory.
void Table::RebuildPrimaryIndex(const std::function<void(int)>& progress) {
  if (keyWidth_ == 0) return;
  Flush();
  // Reading the first key of every block is the work; report it.
  keysValid_ = false;
  if (progress) progress(10);
  EnsureKeys();
  if (progress) progress(80);
  // Like every index write: a batch of its own, from what the file holds.
  ++inOperation_;
  try {
    EnsureJournal(false);
    WriteIndex();
    CommitBatch();
  } catch (...) {
    --inOperation_;
    AbandonBatch();
    throw;
  }
  --inOperation_;
  ReleaseWriteLock();
  if (progress) progress(100);
}

}  // namespace kwt
