// Writing records: insert, update and remove, the blocks they take from
// the free list or give back (block split, blocks that run empty), the
// auto-increment counter.
#include "engine/paradox/table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/errors.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/field_codec.h"
#include "engine/paradox/primary_index.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_internal.h"
#include "engine/value.h"

namespace kwt {

using table_detail::Detail;

// Grows the map on demand, so a number past its end can be set directly. CheckFreeList tests the
// size before it reads and takes a missing entry as not in the chain.
void Table::SetInChain(uint16_t no, bool in) {
  if (inChain_.size() <= no) inChain_.resize(size_t(no) + 1, 0);
  inChain_[no] = in ? 1 : 0;
}

void Table::CheckFreeList() {
  // Follows the free list once before it is used: a list that leaves the
  // file, runs into the chain or loops is given up (its blocks stay unused)
  // rather than handing out a block that holds records.
  freeListChecked_ = true;
  // One slot per block number; slot 0 stays unused because 0 ends the list. The range test in the
  // loop stands first, so that it also guards the index into this vector.
  std::vector<uint8_t> seen(size_t(h_.fileBlocks) + 1, 0);
  uint16_t no = h_.firstFreeBlock;
  while (no != 0) {
    if (no > h_.fileBlocks || (no < inChain_.size() && inChain_[no]) || seen[no]) {
      h_.firstFreeBlock = 0;
      return;
    }
    seen[no] = 1;
    // The cached copy goes before the disk, since it may hold a link that is not written yet. In
    // an encrypted table the link is readable only after the block's first chunk is decoded.
    auto it = cache_.find(no);
    if (it != cache_.end()) {
      no = getLE16(it->second.data.data());
    } else if (key_ != 0) {
      uint8_t chunk[crypt::kChunk] = {};
      file_.ReadSome(h_.BlockOffset(no), chunk);
      crypt::DecodeBlock(key_, no, chunk);
      no = getLE16(chunk);
    } else {
      uint8_t link[2] = {0, 0};
      file_.ReadSome(h_.BlockOffset(no), link);
      no = getLE16(link);
    }
  }
}

// Takes the head of the free list, or else extends the file by one block. Either way the block
// belongs to no chain yet: the caller passes the number returned in `no` to LinkAfter, which sets
// the links and the chain mark.
Table::CachedBlock& Table::NewBlock(uint16_t& no) {
  if (!freeListChecked_) CheckFreeList();
  if (h_.firstFreeBlock != 0) {
    no = h_.firstFreeBlock;
    CachedBlock& b = GetBlock(no);
    // The link must be read before the memset below wipes it, or the rest of the free list would
    // be lost.
    h_.firstFreeBlock = getLE16(b.data.data());
    std::memset(b.data.data(), 0, b.data.size());
    MarkDirty(b);
    return b;
  }
  // Index entries carry block numbers as 15-bit values.
  const int limit = keyWidth_ > 0 ? kMaxIndexWord : 0xFFFF;
  if (h_.fileBlocks >= limit) RaiseEngine(dbierr::kTableFull, Detail(path_));
  no = uint16_t(h_.fileBlocks + 1);
  h_.fileBlocks = no;
  if (inChain_.size() <= no) inChain_.resize(size_t(no) + 1, 0);
  ForgetLastBlock();
  if (auto it = cache_.find(no); it != cache_.end()) DropCached(it);  // a stale read of a block past the old end
  CachedBlock& b = AddCached(no, true);
  MarkDirty(b);
  return b;
}

// Expects a block that its caller has already taken out of `dir_` and out of its neighbours'
// links. Depending on whether the chain on disk still holds it, the block waits in `pendingFree_`
// or goes to the head of the free list.
void Table::FreeBlock(uint16_t no) {
  CachedBlock& b = GetBlock(no);
  // An empty block carries minus one record size here, which BlockHeader::RecordCount reads as 0
  // records.
  putLE16(b.data.data() + 4, uint16_t(int16_t(-h_.recordSize)));
  MarkDirty(b);
  SetInChain(no, false);
  if (OnDisk(no)) {
    // The chain on disk still holds it: reused only after the next sync.
    pendingFree_.push_back(no);
    return;
  }
  // The free list reuses the `next` field as its link. With 7 at the head, freeing 12 stores 7 in
  // block 12 and makes 12 the head, so NewBlock hands out 12 first.
  putLE16(b.data.data(), h_.firstFreeBlock);
  h_.firstFreeBlock = no;
}

void Table::LinkAfter(int dirIndex, uint16_t newNo) {
  // Links block `newNo` into the chain after chain entry `dirIndex` (-1 = at the front).
  const uint16_t prevNo = dirIndex >= 0 ? dir_[size_t(dirIndex)].block : 0;
  // For `dirIndex` -1 this is entry 0, the old first block; behind the last entry it is 0, the end
  // of the chain.
  const uint16_t nextNo = size_t(dirIndex + 1) < dir_.size() ? dir_[size_t(dirIndex + 1)].block : 0;
  {
    CachedBlock& nb = GetBlock(newNo);
    putLE16(nb.data.data(), nextNo);
    putLE16(nb.data.data() + 2, prevNo);
    putLE16(nb.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(0, h_.recordSize)));
    MarkDirty(nb);
  }
  if (prevNo) {
    CachedBlock& pb = GetBlock(prevNo);
    putLE16(pb.data.data(), newNo);
    MarkDirty(pb);
    NoteChange(Change::Add, prevNo);
  }
  if (nextNo) {
    CachedBlock& xb = GetBlock(nextNo);
    putLE16(xb.data.data() + 2, newNo);
    MarkDirty(xb);
  }
  SetInChain(newNo, true);
  dir_.insert(dir_.begin() + (dirIndex + 1), DirEntry{newNo, 0});
  // `keys_` holds `keyWidth_` bytes per directory entry, in the same order. With 4-byte keys,
  // linking after entry 1 opens a gap at byte 8. The zeros are a placeholder until the block gets
  // its first record and the caller sets the key.
  if (keysValid_) keys_.insert(size_t(dirIndex + 1) * size_t(keyWidth_), size_t(keyWidth_), '\0');
  InvalidatePrefix(dirIndex + 1);
}

// Puts the record at `at`, which may lie one behind the last record of its block, and returns
// where it ended up after a new block or a split. It checks no key: InsertRecord has found the
// slot and ruled out duplicates.
RecordPos Table::InsertAt(RecordPos at, const uint8_t* rec) {
  indexStale_ = secondaryStale_ = true;
  const int rs = h_.recordSize;
  const int cap = blockCapacity_;
  if (dir_.empty()) {
    uint16_t no = 0;
    NewBlock(no);
    LinkAfter(-1, no);
    at = {0, 0};
  }
  // A full block needs a neighbour first. Appending behind its last record leaves the block full
  // instead of halving it, so records added in order pack the blocks densely.
  if (dir_[size_t(at.block)].count >= cap) {
    uint16_t no = 0;
    NewBlock(no);
    LinkAfter(at.block, no);
    // Taken only after LinkAfter, whose insert into `dir_` may reallocate it and leave earlier
    // references dangling.
    DirEntry& d = dir_[size_t(at.block)];
    if (at.rec >= d.count) {
      at = {at.block + 1, 0};  // behind the last record: the new block takes it
    } else {
      // Split: the upper half moves to the new block. With room for one
      // record only, that one moves and the new record takes its place.
      const int keep = cap / 2;
      // With room for 5 records, `keep` is 2 and `move` is 3. With room for one, `keep` is 0 and
      // the single record moves.
      const int move = d.count - keep;
      CachedBlock& src = GetBlock(d.block);
      CachedBlock& dst = GetBlock(no);
      std::memcpy(dst.data.data() + BlockHeader::kSize,
                  src.data.data() + BlockHeader::kSize + size_t(keep) * rs, size_t(move) * rs);
      std::memset(src.data.data() + BlockHeader::kSize + size_t(keep) * rs, 0, size_t(move) * rs);
      d.count = uint16_t(keep);
      dir_[size_t(at.block + 1)].count = uint16_t(move);
      putLE16(src.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(keep, rs)));
      putLE16(dst.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(move, rs)));
      MarkDirty(src);
      MarkDirty(dst);
      NoteChange(Change::Add, d.block);
      if (keysValid_) SetKey(at.block + 1, dst.data.data() + BlockHeader::kSize);
      // With `keep` 2, position 4 becomes position 2 of the new block, while position 2 stays and
      // appends to the lower half. That way the new block's first key, set above, remains right.
      if (at.rec > keep) at = {at.block + 1, at.rec - keep};
    }
  }
  DirEntry& e = dir_[size_t(at.block)];
  CachedBlock& b = GetBlock(e.block);
  uint8_t* base = b.data.data() + BlockHeader::kSize;
  if (at.rec < e.count)
    std::memmove(base + size_t(at.rec + 1) * rs, base + size_t(at.rec) * rs, size_t(e.count - at.rec) * rs);
  std::memcpy(base + size_t(at.rec) * rs, rec, size_t(rs));
  ++e.count;
  // Three records of 100 bytes are stored as 200, because the field counts the bytes before the
  // last record.
  putLE16(b.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(e.count, rs)));
  MarkDirty(b);
  NoteChange(Change::Add, e.block);
  if (at.rec == 0 && keysValid_) SetKey(at.block, rec);
  ++recordCount_;
  InvalidatePrefix(at.block + 1);
  return at;
}

// A keyed table takes the slot that FindSlot gives and refuses a key that exists; one without a
// key appends behind the last record. PrepareChange runs before any byte changes and gets block 0
// when the table has no blocks.
RecordPos Table::InsertRecord(const uint8_t* rec) {
  RecordPos at;
  if (keyWidth_ > 0) {
    bool found = false;
    at = FindSlot(rec, found);
    if (found) RaiseEngine(dbierr::kKeyViol, Detail(path_));
  } else {
    const int last = int(dir_.size()) - 1;
    at = last >= 0 ? RecordPos{last, dir_[size_t(last)].count} : RecordPos{0, 0};
  }
  PrepareChange(Change::Add, dir_.empty() ? 0 : dir_[size_t(at.block)].block);
  return InsertAt(at, rec);
}

RecordPos Table::Insert(const uint8_t* rec) {
  return Guarded([&] {
    BeginWrite();
    const RecordPos p = InsertRecord(rec);
    MaybeSync();
    return p;
  });
}

RecordPos Table::InsertNumberedGuarded(uint8_t* rec, int32_t floor) {
  return Guarded([&] { return InsertNumberedWork(rec, floor); });
}

// The short way for an append, without a key search or block change. The caller must ensure that
// `dir_` is not empty, that `lastBlock_` is the block of its last entry, and that this block has
// room for one more record; nothing here checks it.
RecordPos Table::AppendInPlace(const uint8_t* rec) {
  indexStale_ = secondaryStale_ = true;
  const int rs = h_.recordSize;
  DirEntry& e = dir_.back();
  uint8_t* data = lastBlock_->data.data();
  std::memcpy(data + BlockHeader::kSize + size_t(e.count) * size_t(rs), rec, size_t(rs));
  ++e.count;
  putLE16(data + 4, uint16_t(BlockHeader::AddDataSizeFor(e.count, rs)));
  ++recordCount_;
  const int last = int(dir_.size()) - 1;
  InvalidatePrefix(last + 1);
  const RecordPos at{last, e.count - 1};
  Guarded([&] { MaybeSync(); });
  return at;
}

RecordPos Table::InsertNumberedWork(uint8_t* rec, int32_t floor) {
  BeginWrite();
  bool numbered = false;
  int32_t next = 0;
  // The new number lies above both the stored counter and `floor`: with a counter of 7 and a floor
  // of 10 it is 11. Several auto-increment fields in one record all get the same number.
  const int32_t last = std::max(h_.autoInc, floor);
  for (int i : autoIncFields_) {
    const FieldDesc& f = h_.fields[size_t(i)];
    if (last == INT32_MAX)
      RaiseEngine(dbierr::kInvalidValue, Detail(path_) + " (Autoinkrement-Zähler erschöpft)");
    next = last + 1;
    EncodeField(f, Value::Int(next), rec);
    numbered = true;
  }
  const RecordPos p = InsertRecord(rec);
  // The counter moves only after the insert has succeeded, so a key violation uses up no number.
  if (numbered) h_.autoInc = next;
  MaybeSync();
  return p;
}

RecordPos Table::Update(RecordPos at, const uint8_t* rec) {
  return Guarded([&] { return UpdateWork(at, rec); });
}

RecordPos Table::UpdateWork(RecordPos at, const uint8_t* rec) {
  BeginWrite();
  const uint8_t* old = Record(at);
  if (keyWidth_ > 0 && CompareKeys(old, rec) != 0) {
    // A copy, because the insert below may shift records and `old` cannot be relied on afterwards.
    // The key is the first `keyWidth_` bytes of a record.
    const std::string oldKey(reinterpret_cast<const char*>(old), size_t(keyWidth_));
    bool found = false;
    FindSlot(rec, found);
    if (found) RaiseEngine(dbierr::kKeyViol, Detail(path_));
    // The record goes in under its new key before the old one comes out: a
    // process that dies in between leaves both, never neither.
    InsertRecord(rec);
    // Searched anew: the insert may have moved the old record within its block or into another
    // one, so `at` no longer counts. The new record's position is looked up again after the
    // removal for the same reason.
    const RecordPos oldAt = FindSlot(reinterpret_cast<const uint8_t*>(oldKey.data()), found);
    if (!found) RaiseEngine(dbierr::kRecNotFound, Detail(path_));
    PrepareChange(Change::Take, dir_[size_t(oldAt.block)].block);
    RemoveRecord(oldAt);
    const RecordPos p = FindSlot(rec, found);
    MaybeSync();
    return p;
  }
  // The key is unchanged or there is none, so the record is overwritten in place. Block and
  // position stay the same, and the secondary indexes go stale only if a value they index differs.
  CachedBlock& b = GetBlock(dir_[size_t(at.block)].block);
  uint8_t* stored = b.data.data() + BlockHeader::kSize + size_t(at.rec) * h_.recordSize;
  if (!secondaryStale_ && !secondary_.empty() && ChangesIndexedValue(stored, rec)) secondaryStale_ = true;
  std::memcpy(stored, rec, h_.recordSize);
  MarkDirty(b);
  MaybeSync();
  return at;
}

void Table::Remove(RecordPos at) {
  Guarded([&] {
    BeginWrite();
    if (at.block < 0 || size_t(at.block) >= dir_.size() || at.rec < 0 ||
        at.rec >= dir_[size_t(at.block)].count)
      RaiseEngine(dbierr::kRecNotFound, Detail(path_));
    PrepareChange(Change::Take, dir_[size_t(at.block)].block);
    RemoveRecord(at);
    MaybeSync();
  });
}

// Closes the gap in the block and, if the block runs empty, unlinks it and gives it back. The
// table's last remaining block stays linked even when empty, and the next insert uses it.
void Table::RemoveRecord(RecordPos at) {
  indexStale_ = secondaryStale_ = true;
  const int rs = h_.recordSize;
  DirEntry& e = dir_.at(size_t(at.block));
  CachedBlock& b = GetBlock(e.block);
  uint8_t* base = b.data.data() + BlockHeader::kSize;
  std::memmove(base + size_t(at.rec) * rs, base + size_t(at.rec + 1) * rs, size_t(e.count - at.rec - 1) * rs);
  --e.count;
  // The slot that falls free is zeroed, so no copy of the last record stays behind the block's
  // end.
  std::memset(base + size_t(e.count) * rs, 0, size_t(rs));
  putLE16(b.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(e.count, rs)));
  MarkDirty(b);
  NoteChange(Change::Take, e.block);
  --recordCount_;
  if (at.rec == 0 && e.count > 0 && keysValid_) SetKey(at.block, base);
  InvalidatePrefix(at.block + 1);

  if (e.count == 0 && dir_.size() > 1) {
    const size_t i = size_t(at.block);
    if (i == 0) {
      // The first block keeps its place: the next block's records move in.
      DirEntry& nx = dir_[1];
      CachedBlock& nb = GetBlock(nx.block);
      CachedBlock& fb = GetBlock(dir_[0].block);
      std::memcpy(fb.data.data() + BlockHeader::kSize, nb.data.data() + BlockHeader::kSize,
                  size_t(nx.count) * rs);
      dir_[0].count = nx.count;
      putLE16(fb.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(nx.count, rs)));
      if (keysValid_) SetKey(0, fb.data.data() + BlockHeader::kSize);
      // Copied out, because the erase below ends the life of the entry that `nx` refers to.
      const uint16_t gone = nx.block;
      const uint16_t after = dir_.size() > 2 ? dir_[2].block : 0;
      putLE16(fb.data.data(), after);
      MarkDirty(fb);
      if (after) {
        CachedBlock& ab = GetBlock(after);
        putLE16(ab.data.data() + 2, dir_[0].block);
        MarkDirty(ab);
      }
      dir_.erase(dir_.begin() + 1);
      if (keysValid_) keys_.erase(size_t(keyWidth_), size_t(keyWidth_));
      FreeBlock(gone);
    } else {
      const uint16_t prevNo = dir_[i - 1].block;
      const uint16_t nextNo = i + 1 < dir_.size() ? dir_[i + 1].block : 0;
      CachedBlock& pb = GetBlock(prevNo);
      putLE16(pb.data.data(), nextNo);
      MarkDirty(pb);
      NoteChange(Change::Take, prevNo);
      if (nextNo) {
        CachedBlock& nb = GetBlock(nextNo);
        putLE16(nb.data.data() + 2, prevNo);
        MarkDirty(nb);
      }
      const uint16_t gone = dir_[i].block;
      dir_.erase(dir_.begin() + long(i));
      if (keysValid_) keys_.erase(i * size_t(keyWidth_), size_t(keyWidth_));
      FreeBlock(gone);
    }
    InvalidatePrefix(int(i));
  }
}

void Table::RemoveAll() {
  Guarded([&] { RemoveAllWork(); });
}

void Table::RemoveAllWork() {
  BeginWrite();
  try {
    EnsureJournal();
    RecheckNoForeignUse(path_);
    // The whole file as it is: it is cut back below.
    journal_->Save(dbJournalId_, 0, file_.Size());
    // The saved copy must be synced before the file is changed and truncated, as a rollback
    // depends on it.
    journal_->Sync();
    // Pending BLOBs belong to records that go away with the rest.
    blobs_.reset();
    cache_.clear();
    ForgetLastBlock();
    dirtyBlocks_ = 0;
    dir_.clear();
    keys_.clear();
    keysValid_ = false;
    recordCount_ = 0;
    pendingFree_.clear();
    added_.clear();
    taken_.clear();
    // One entry for block number 0, which stands for no block.
    inChain_.assign(1, 0);
    InvalidatePrefix(0);
    // The header first (a file longer than its header says is still a valid
    // table), then the blocks are cut off, then the indexes and the BLOBs go.
    h_.numRecords = 0;
    h_.usedBlocks = h_.fileBlocks = h_.firstBlock = h_.lastBlock = 0;
    h_.firstFreeBlock = 0;
    h_.changeCount1 = uint8_t(h_.changeCount1 + 1);
    PatchCounters(h_, rawHeader_);
    file_.WriteExact(0, rawHeader_);
    file_.Truncate(h_.headerSize);
    stamp_ = file_.GetStamp();
    inDiskChain_ = inChain_;
    dirty_ = false;
    // (As within a sync: the rebuild of the secondary indexes must not end
    // the batch before they are written.)
    const bool wasInSync = std::exchange(inSync_, true);
    try {
      if (h_.primaryKeyFields > 0) WriteIndex();
      if (!blobPath_.empty()) ReplaceCompanion(blobPath_, BlobFile::ResetImage(blobPath_, key_));
      if (!secondary_.empty()) WriteSecondaryIndexes();
    } catch (...) {
      inSync_ = wasInSync;
      throw;
    }
    inSync_ = wasInSync;
    CommitBatch();
  } catch (...) {
    AbandonBatch();
    throw;
  }
}

int32_t Table::NextAutoInc() {
  return Guarded([&] {
    BeginWrite();
    if (h_.autoInc == INT32_MAX) RaiseEngine(dbierr::kInvalidValue, "Autoinkrement-Zähler erschöpft");
    ++h_.autoInc;
    // Without a sync here, this flag carries the new counter to the next one and keeps Guarded
    // from releasing the write lock at the end of the operation.
    dirty_ = true;
    return h_.autoInc;
  });
}

void Table::RaiseAutoInc(int32_t value) {
  // The counter never goes down: with it at 9, a value of 5 changes nothing and starts no write.
  if (value <= h_.autoInc) return;
  Guarded([&] {
    BeginWrite();
    h_.autoInc = value;
    dirty_ = true;
  });
}

void Table::KeepAutoIncValuesFrom(int field) {
  keptAutoIncFrom_ = field;
  autoIncFields_.clear();
  // Fields from `field` on keep the values the caller supplies. With auto-increment fields 0 and 3
  // and `field` 2, InsertNumberedWork numbers field 0 alone; with 0 it numbers none.
  for (size_t i = 0; i < h_.fields.size() && int(i) < field; ++i)
    if (h_.fields[i].type == PxType::AutoInc) autoIncFields_.push_back(int(i));
}

}  // namespace kwt
