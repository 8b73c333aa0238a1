// Storage of one open Paradox table: its header, the chain of data blocks,
// records, BLOBs and the primary index.
//
// Records are addressed by their position in table order (the order of the
// block chain, 0-based) or by (chain index, index in block). Writes go to a
// small cache of blocks and reach the file at sync points: when the cache
// holds too many changed blocks, when 50 ms have passed since the last one,
// on Flush() and on Close().
//
// Batches. Every change to the table's files belongs to a batch that lands
// whole: from its first write on, a rollback journal (rollback_journal.h)
// holds what the files held before, and the table's write lock is held.
// The batch ends (commits) when the data, the header, the primary index
// (.PX, written anew from the block directory) and the maintained secondary
// indexes (rebuilt from the records) agree and are on disk: on Flush() and
// Close(), and while writing at most once a second and never more often than
// keeps the rebuilding of the secondary indexes under a tenth of the time.
// A failure within a batch (a full disk, a Paradox program that took the
// folder meanwhile) puts the files back as they were when it began and
// reads the table anew; a process killed within a batch leaves a journal
// that the next opener rolls back. Non-maintained secondary indexes are
// left behind by writes; they are rebuilt when they are used.
//
// Every batch passes the write gate first (write_gate.h): the table's real
// folder (a .DB that is a symbolic link is opened where it lies), the lock
// files and PARADOX.DRO there (again before every sync), the write
// permission of each file the batch may write, and that the file is still
// the one that was opened.
//
// A sync writes in an order that keeps the file readable (also for programs
// that know nothing of the journal) if the process dies between any two
// writes: BLOBs; blocks that no chain on disk reaches yet
// (new ones, reused free ones); a header that only accounts for them (block
// count, free list); the changed blocks of the chain; the blocks that left
// the chain (they join the free list only now, so a sync never reuses a
// block the chain on disk still holds); the complete header last. Within one
// sync records are either only added to blocks on disk or only taken out of
// them, except in one block: an operation that would mix both across blocks
// syncs first, so that a record is never found twice or lost when only part
// of the blocks reached the disk.
//
// The block chain is read from its first block as far as reading needs it:
// a shared open of a large table reads the headers of its first blocks only
// (smaller tables are read whole), and the rest
// follows when a record further on is asked for, when the last record is
// asked for, and before anything that needs the whole chain (writes, block
// counts, index images, key searches). Until the chain has been read to its
// end, RecordCount() is the header's count; once more records than that have
// been read, the header is known to be wrong and the chain is read to its
// end at once. A damaged chain (a loop, a block past the end, an overfull block)
// raises kCorruptData when the walk reaches it, and again on every later
// attempt. Exclusive and read-only opens read the whole chain at once.
//
// Locking: the table holds a shared or exclusive lock for as long as it is
// open; while a batch runs it also holds the write lock, so that two
// processes never write at the same time. Whoever takes the write lock
// re-reads the header and drops its cache when another process wrote to the
// file meanwhile (header bytes, size or modification time changed).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/io/file_io.h"
#include "engine/paradox/blob_file.h"
#include "engine/paradox/key_compare.h"
#include "engine/paradox/table_header.h"
#include "engine/text/codepage.h"
#include "engine/text/collation.h"
#include "engine/text/sort_order.h"

namespace kwt {

// Shared: others may open the table too (and write it); Exclusive: nobody
// else; SharedReadOnly: as Shared, but every file is opened for reading only
// (checks that must not change a byte or a time stamp).
enum class OpenMode { Shared, Exclusive, SharedReadOnly };

struct RecordPos {
  int block = 0;  // index into the chain (not the block number)
  int rec = 0;    // index inside the block
};

class RollbackJournal;

class Table {
 public:
  // Opens the .DB at `path` (a symbolic link is followed: Path() names the
  // file it points to). Before anything is read, a shared or exclusive open
  // finishes or rolls back what a killed writer left (table_recovery.h)
  // where the write gate lets it; otherwise the table reads as it is and
  // refuses writes. Apart from that it never writes to the file. A file that cannot be
  // opened for writing, or whose permission bits allow nobody to write it,
  // opens read-only. Raises EDBEngineError: kNoSuchTable, kNotATable,
  // kCorruptHeader, kCorruptData, kEncrypted (password-protected, and no
  // password given so far opens it: see passwords.h), kLocked (another open of the
  // table conflicts: it is exclusive, or this one asks for exclusive access),
  // kOsAccess.
  Table(const std::string& path, OpenMode mode);
  // With `headerOnly`, only the header is read (the field list, the sort
  // order, the family): enough for the definitions of a table whose data
  // blocks may be damaged. Such a table shows no records and refuses writes.
  Table(const std::string& path, OpenMode mode, bool headerOnly);
  ~Table();  // closes; a failing final sync is swallowed here, use Close()
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& Path() const { return path_; }
  const TableHeader& Header() const { return h_; }
  // The key of a password-protected table (0: not protected). Blocks are
  // held decrypted in memory and encrypted with it when they are written.
  uint32_t EncryptionKey() const { return key_; }
  const std::vector<FieldDesc>& Fields() const { return h_.fields; }
  int KeyFieldCount() const { return h_.primaryKeyFields; }
  bool HasAutoInc() const { return !autoIncFields_.empty(); }
  int KeyWidth() const { return keyWidth_; }
  bool ReadOnly() const { return headerOnly_ || !file_.Writable() || h_.writeProtected; }
  bool Exclusive() const { return mode_ == OpenMode::Exclusive; }
  int CodepageNumber() const { return codepage_; }
  // Blocks the cache holds at most (beyond the one being added); half of
  // them may be changed blocks waiting for a sync. (A larger cache, with
  // fewer and larger writes, measured no faster: it leaves the processor's
  // caches sooner.)
  static constexpr size_t kCacheBlocks = 128;

  const Codepage& Cp() const;  // raises kNotSupported for a code page the system lacks
  LanguageDriver Driver() const;
  // Secondary index files found beside the table (names, sorted).
  const std::vector<std::string>& SecondaryIndexFiles() const { return secondary_; }
  // Members of the table's family that are not readable as what their name
  // says (TableFamily::damaged).
  const std::vector<std::string>& DamagedFiles() const { return damaged_; }
  // The table's .MB (one that reads as a BLOB file), empty when it has none.
  const std::string& BlobFilePath() const { return blobPath_; }
  bool HasBlobFile() const { return !blobPath_.empty(); }
  // Whether keys of this table can be compared (its sort order has a
  // collation here); CompareRecordKeys orders two records by their keys.
  bool CanCompareKeys() const { return keyWidth_ > 0 && collator_ != nullptr; }
  int CompareRecordKeys(const uint8_t* a, const uint8_t* b) const { return CompareKeys(a, b); }

  // The number of records: the chain's, once it has been read to its end;
  // until then the header's, or the records read so far when they are more.
  uint32_t RecordCount() const { return chainKnown_ ? recordCount_ : std::max(recordCount_, headerCount_); }
  // Whether the chain has been read to its end (RecordCount() is exact).
  bool ChainKnown() const { return chainKnown_; }
  // Reads the chain until it holds the record at position `pos` or ends.
  void ReadChainPast(uint32_t pos) {
    if (!chainKnown_) WalkChain(0, pos);
  }
  // Reads the rest of the chain (kCorruptData when it is damaged).
  void ReadWholeChain() const {
    if (!chainKnown_) const_cast<Table*>(this)->WalkChain(SIZE_MAX, UINT32_MAX);
  }
  // Counts the times the table was read anew because another process had
  // written to it: what was derived from the records before may be stale.
  uint64_t ReloadCount() const { return reloadCount_; }
  // Counts the times any table of this process was read anew: what was
  // derived from the field lists of open tables may be stale when it changed.
  static uint64_t ReloadEpoch() { return reloadEpoch_.load(std::memory_order_relaxed); }
  // Changes whenever records or blocks are added, removed or moved (and when
  // the table is read anew): a RecordPos found before stays valid as long as
  // this number is the same.
  uint64_t Layout() const { return layout_; }
  int BlockCount() const {
    ReadWholeChain();
    return int(dir_.size());
  }
  int BlockRecords(int block) const { return dir_[size_t(block)].count; }
  // Records before chain index `block`.
  uint32_t RecordsBefore(int block) {
    if (block >= 0 && size_t(block) < prefixValid_ && prefix_.size() == dir_.size()) return prefix_[size_t(block)];
    return CountRecordsBefore(block);
  }
  // Position of the record with table-order index `pos` (< RecordCount()).
  // When the chain turns out to hold fewer records, the position lies
  // behind its last record, and Record() raises kRecNotFound for it.
  RecordPos Locate(uint32_t pos);
  uint32_t PositionOf(RecordPos p) { return RecordsBefore(p.block) + uint32_t(p.rec); }
  // The position of the record after `p` (p valid); false after the last one.
  bool StepForward(RecordPos& p) const {
    if (p.block < 0 || size_t(p.block) >= dir_.size()) return false;
    RecordPos q{p.block, p.rec + 1};
    while (q.rec >= dir_[size_t(q.block)].count) {
      if (size_t(q.block) + 1 >= dir_.size()) {
        if (chainKnown_) return false;
        const uint64_t reloads = reloadCount_;
        const_cast<Table*>(this)->WalkChain(dir_.size() + 1, 0);
        // Read anew (another process wrote): `p` may mean another record now.
        if (reloadCount_ != reloads || size_t(q.block) + 1 >= dir_.size()) return false;
      }
      q = {q.block + 1, 0};
    }
    p = q;
    return true;
  }

  // The bytes of a record; valid until the next call on this table.
  const uint8_t* Record(RecordPos p) {
    // In the block found last, while the cache has room: what RecordSlow
    // would find without reading or dropping anything.
    if (lastBlock_ && cache_.size() < kCacheBlocks && size_t(p.block) < dir_.size()) {
      const DirEntry& d = dir_[size_t(p.block)];
      if (d.block == lastNo_ && p.rec >= 0 && p.rec < d.count)
        return lastBlock_->data.data() + BlockHeader::kSize + size_t(p.rec) * size_t(h_.recordSize);
    }
    return RecordSlow(p);
  }

  // The stored bytes of BLOB field `field` of record `rec` (empty when
  // blank). Raises kCorruptBlob when the .MB is missing or inconsistent.
  std::string ReadBlob(int field, const uint8_t* rec);
  // Raises as ReadBlob would, without reading the content.
  void CheckBlob(int field, const uint8_t* rec);

  // ---- writing (each raises kTableReadOnly, kNotSupported, kKeyViol ...)
  // Checks that the table can be written at all (read-only file, unknown
  // collation of a keyed table) without changing anything.
  void CheckWritable() {
    if (closed_ || ReadOnly() || (h_.primaryKeyFields > 0 && !collator_)) RefuseWrite();
  }
  // Stores `stored` as the content of BLOB field `field` in record `rec`.
  void StoreBlob(int field, std::string_view stored, uint8_t* rec);
  // Adds a record: at the end of an unkeyed table, in key order in a keyed
  // one (kKeyViol when the key exists; nothing changes then). Returns where
  // it went. Auto-increment fields are stored as given.
  RecordPos Insert(const uint8_t* rec);
  // As Insert, but first numbers every auto-increment field of `rec` with the
  // header counter + 1; the counter advances only when the record is stored.
  // With `floor`, the numbers are at least floor + 1 (the counter goes past
  // `floor` only when the record is stored).
  RecordPos InsertNumbered(uint8_t* rec, int32_t floor = INT32_MIN) {
    return CanAppendInPlace(rec) ? AppendInPlace(rec) : InsertNumberedGuarded(rec, floor);
  }
  // Replaces the record at `at`; in a keyed table a changed key moves it
  // (kKeyViol when the new key belongs to another record; nothing changes).
  RecordPos Update(RecordPos at, const uint8_t* rec);
  void Remove(RecordPos at);
  // Removes every record: the file keeps its header and is truncated, the
  // primary index is emptied, the .MB keeps only its header block.
  void RemoveAll();
  // The next auto-increment number (header counter + 1); advances it.
  int32_t NextAutoInc();
  // Raises the header's auto-increment counter to `value` when it is lower
  // (written with the next sync).
  void RaiseAutoInc(int32_t value);
  // From now on, auto-increment fields at positions >= `field` keep the
  // values given to InsertNumbered instead of being numbered (a copy that
  // keeps every number; the caller raises the counter afterwards).
  void KeepAutoIncValuesFrom(int field);
  // Whether the header's counters of the block chain (records, used blocks,
  // first and last block, maximum blocks) agree with the chain.
  bool HeaderCountersAgree() const;
  // Writes them from the chain when they do not agree (under the write
  // lock; nothing else changes). Returns whether it wrote.
  bool PutHeaderCountersRight();
  // The header as PutHeaderCountersRight would write it; nothing when the
  // counters agree.
  std::optional<Bytes> HeaderWithCountersRight();
  // Reads the table anew from its files (after a rewrite replaced them).
  void Reload() { ReadAnew(); }
  // The write gate's checks that need no lock (see CheckGate), for rewrites
  // that replace the table's files: raises when they may not be written.
  void CheckMayWrite() { CheckGate(); }
  // Writes everything to disk, the indexes included, and ends the batch:
  // on return the table's files agree and are durable.
  void Flush();
  // Whether a batch has written to the files and not ended yet.
  bool InBatch() const { return journal_ != nullptr; }
  // Replaces the companion file at `path` (an index) by `image` within the
  // current batch (one is begun when none runs; Flush ends it).
  void ReplaceCompanion(const std::string& path, std::span<const uint8_t> image);
  // Flushes and closes. Further calls are invalid.
  void Close();
  // As Close, but the file is closed on a background thread (for a table
  // whose files a rewrite has just replaced: see File::CloseInBackground).
  void CloseInBackground();

  // Writes the primary index anew from the block directory (temporary file +
  // rename); `progress` gets rising percentages.
  void RebuildPrimaryIndex(const std::function<void(int)>& progress);
  // The primary index as RebuildPrimaryIndex would write it (flushes first).
  Bytes PrimaryIndexImage();

  // Finds a record with the key of `rec` in a keyed table.
  std::optional<RecordPos> FindKey(const uint8_t* rec);

 private:
  struct DirEntry {
    uint16_t block;
    uint16_t count;
  };
  struct CachedBlock {
    Bytes data;
    bool dirty = false;
  };
  enum class Change { Add, Take };  // records added to / taken out of blocks

  void Load();
  void ReadHeaderBytes(Bytes& out);
  void LoadDirectory();
  // Reads chain blocks until the directory holds at least `blocks` blocks
  // and more than `pos` records, or the chain ends. When another process
  // wrote to the file since it was read, the table is read anew first.
  void WalkChain(size_t blocks, uint32_t pos);
  // Reads the header and the chain again after another process wrote.
  void ReadAnew();
  CachedBlock& GetBlock(uint16_t no) {
    if (lastBlock_ && lastNo_ == no) return *lastBlock_;
    return LoadBlock(no);
  }
  // GetBlock of a block that is not the one found last.
  CachedBlock& LoadBlock(uint16_t no);
  const uint8_t* RecordSlow(RecordPos p);
  uint32_t CountRecordsBefore(int block);
  [[noreturn]] void RefuseWrite() const;
  // A new cache entry for block `no` (not cached yet) with a buffer of the
  // block size, zeroed when `zero`; buffers of dropped entries are reused.
  CachedBlock& AddCached(uint16_t no, bool zero);
  // Drops a cache entry, keeping its buffer for reuse.
  std::unordered_map<uint16_t, CachedBlock>::iterator DropCached(std::unordered_map<uint16_t, CachedBlock>::iterator it);
  // The cached block `no`, or null.
  CachedBlock* FindCached(uint16_t no);
  void ForgetLastBlock() { lastBlock_ = nullptr; }
  // Reads the block of chain entry `chainIndex` (not cached) and, when the
  // records are read in chain order, the blocks after it that follow it in
  // the file, in one read.
  void ReadAhead(int chainIndex);
  CachedBlock& NewBlock(uint16_t& no);
  void FreeBlock(uint16_t no);
  bool OnDisk(uint16_t no) const { return no < inDiskChain_.size() && inDiskChain_[no]; }
  void SetInChain(uint16_t no, bool in);
  void BeginWrite() {
    CheckWritable();
    TrimCache();
    if (!writeLocked_) TakeWriteLockForWrite();
  }
  // The write gate, then the write lock. With `records`, also what
  // storing records needs (a known sort order of a keyed table).
  void TakeWriteLockForWrite(bool records = true);
  // The gate's checks that need no lock: a family split across folders, a
  // killed writer's leftovers that could not be rolled back, the folder's
  // and the files' write permission.
  void CheckGate();
  // Begins a batch when none runs: the gate, the write lock, the journal.
  void EnsureJournal(bool records = true);
  // Ends the batch: every changed file reaches the disk, the journal goes.
  void CommitBatch();
  // After a failure within a batch: puts the files back as they were when
  // it began (as far as the journal can), forgets what the batch held in
  // memory and reads the table anew. Never raises.
  void AbandonBatch() noexcept;
  // Writes the changed blocks and the header (steps of the class comment).
  void WriteData();
  // Whether the maintained secondary indexes may be rebuilt now.
  bool SecondariesDue() const;
  // Syncs first when changing block `no` the way `kind` says would mix
  // additions and removals across blocks in one batch.
  void PrepareChange(Change kind, uint16_t no) {
    if (!(kind == Change::Add ? taken_ : added_).empty()) PrepareMixedChange(kind, no);
  }
  void PrepareMixedChange(Change kind, uint16_t no);
  void NoteChange(Change kind, uint16_t no) {
    if (OnDisk(no)) NoteChangeOnDisk(kind, no);
  }
  void NoteChangeOnDisk(Change kind, uint16_t no);
  void MarkDirty(CachedBlock& b) {
    if (!b.dirty) ++dirtyBlocks_;
    b.dirty = true;
    dirty_ = true;
  }
  void ReleaseWriteLock();
  // Runs a write operation; when it fails before changing anything, the
  // write lock is given back at once.
  template <class Fn>
  auto Guarded(Fn&& fn) -> decltype(fn());
  // Takes the write lock (waiting a few seconds when `wait`), re-reading the
  // table when another process wrote meanwhile. False when it is taken.
  bool TakeWriteLock(bool wait);
  void CheckFreeList();
  void TrimCache() {  // syncs and drops blocks when the cache is full
    if (cache_.size() >= kCacheBlocks) TrimFullCache();
  }
  void TrimFullCache();
  void TrimCleanBlocks();  // drops unchanged blocks when the cache is full
  void DropCleanBlocks();  // drops unchanged blocks
  void MaybeSync();
  // Writes what is unwritten; with `withIndex` ends the batch when the
  // secondary indexes' budget allows, with kCommitNow in any case.
  static constexpr int kCommitNow = 2;
  void Sync(int withIndex);
  void WriteIndex();
  Bytes IndexImageOfChain();  // the primary index of the block directory
  // Puts right the previous-block pointers that loading found wrong.
  void RepairPrevPointers();
  // Rebuilds the maintained secondary indexes from what the file holds now
  // (under the write lock; skipped when another process holds it: that one
  // rebuilds them at its sync).
  void WriteSecondaryIndexes();
  void InvalidatePrefix(int from) {
    prefixValid_ = std::min(prefixValid_, size_t(std::max(from, 0)));
    ++layout_;
  }
  void EnsureKeys();
  const uint8_t* KeyOf(int block) const {
    return reinterpret_cast<const uint8_t*>(keys_.data()) + size_t(block) * size_t(keyWidth_);
  }
  void SetKey(int block, const uint8_t* key);
  // Byte order: the sortable encodings of numbers and dates and the Alpha
  // fields of the 'ascii' sort orders all compare as unsigned bytes. Other
  // sort orders compare Alpha fields through their collation.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const {
    if (keyByteOrder_ || !collator_) return CompareBytes(a, b, size_t(keyWidth_));
    return CompareCollated(a, b);
  }
  int CompareCollated(const uint8_t* a, const uint8_t* b) const;
  // Chain index of the block where `key` belongs and the index in it;
  // `found` tells whether an equal key exists there.
  RecordPos FindSlot(const uint8_t* key, bool& found);
  // FindSlot without the memo and the step behind the last record.
  [[gnu::noinline]] RecordPos SearchSlot(const uint8_t* key, bool& found);
  RecordPos InsertAt(RecordPos at, const uint8_t* rec);
  RecordPos InsertNumberedGuarded(uint8_t* rec, int32_t floor);
  // The usual step of filling a table without auto-increment fields: the
  // record goes behind the last one, into the last block, which this batch
  // added (changed, not on disk yet) and which has room, with the write
  // lock held and nothing taken out of blocks in this batch; in a keyed
  // table the lookup just made for this key (FindKey) found its place
  // behind the last record. What InsertNumbered does then, without the
  // checks that cannot fail.
  bool CanAppendInPlace(const uint8_t* rec) const {
    if (!(autoIncFields_.empty() && writeLocked_ && !closed_ && !ReadOnly() && !reloaded_ && taken_.empty() &&
          cache_.size() < kCacheBlocks && !dir_.empty() && lastBlock_ && lastNo_ == dir_.back().block &&
          lastBlock_->dirty && dir_.back().count < blockCapacity_ && !OnDisk(lastNo_)))
      return false;
    if (keyWidth_ == 0) return true;
    const DirEntry& e = dir_.back();
    return collator_ && e.count > 0 && slotLayout_ == layout_ && !slotFound_ &&
           slotAt_.block == int(dir_.size()) - 1 && slotAt_.rec == e.count &&
           CompareBytes(slotKey_.data(), rec, size_t(keyWidth_)) == 0;
  }
  RecordPos AppendInPlace(const uint8_t* rec);
  RecordPos InsertRecord(const uint8_t* rec);  // the work of Insert, no sync
  RecordPos InsertNumberedWork(uint8_t* rec, int32_t floor);
  RecordPos UpdateWork(RecordPos at, const uint8_t* rec);
  void StoreBlobWork(int field, std::string_view stored, uint8_t* rec);
  void RemoveAllWork();
  void RemoveRecord(RecordPos at);             // the work of Remove, no sync
  void LinkAfter(int dirIndex, uint16_t newNo);
  BlobFile& Blobs(bool forWrite);
  // Writes `count` cached blocks that follow each other in the file from
  // block `first` (`parts` their buffers), encrypted when the table is.
  void WriteBlocks(uint16_t first, std::span<const std::span<const uint8_t>> parts);

  std::string path_;
  OpenMode mode_;
  bool headerOnly_ = false;
  File file_;
  TableHeader h_;
  Bytes rawHeader_;
  uint32_t key_ = 0;   // encryption key (0: plain)
  Bytes cipher_;       // encrypted copies of blocks being written
  int keyWidth_ = 0;
  int blockCapacity_ = 0;  // records per block
  std::shared_ptr<const KeyCollator> collator_;  // null: the sort order has no collation here
  std::vector<KeyPart> keyParts_;
  bool keyByteOrder_ = true;
  int codepage_ = 0;
  mutable std::shared_ptr<const Codepage> cp_;
  std::vector<std::string> secondary_;
  std::vector<std::string> damaged_;
  std::string blobPath_;
  std::unique_ptr<BlobFile> blobs_;

  std::vector<DirEntry> dir_;
  std::vector<uint32_t> prefix_;
  size_t prefixValid_ = 0;
  uint32_t recordCount_ = 0;
  // The walk of the chain: the next block to read (0: the chain has been
  // read to its end), the block read before it, the blocks met so far.
  bool chainKnown_ = true;
  uint16_t walkNext_ = 0;
  uint16_t walkPrev_ = 0;
  std::vector<uint8_t> walkSeen_;
  uint32_t headerCount_ = 0;  // the header's record count, as far as the file can hold it
  std::string keys_;  // first key of each chain block, keyWidth_ bytes each
  bool keysValid_ = false;

  std::unordered_map<uint16_t, CachedBlock> cache_;
  std::vector<std::unordered_map<uint16_t, CachedBlock>::node_type> spare_;  // dropped entries, for reuse
  int dirtyBlocks_ = 0;
  bool dirty_ = false;          // unsynced changes exist
  bool indexDirty_ = false;     // the .PX lags the data
  bool secondaryDirty_ = false;  // maintained secondary indexes lag the data
  bool forceSecondary_ = false;  // this sync brings them up to date (Flush, Close)
  // What the changes not synced yet did to the indexes: the block directory
  // changed (records added, removed or moved: the .PX follows), a value of a
  // secondary index changed. An edit of other fields leaves both, and the
  // batch then writes no index at all.
  bool indexStale_ = false;
  bool secondaryStale_ = false;
  bool hasPx_ = false;  // the .PX exists (a keyed table without one gets it at its next write)
  // The bytes of a record that secondary indexes hold (1 each), worked out
  // when first needed.
  std::vector<uint8_t> indexedBytes_;
  bool indexedBytesKnown_ = false;
  // Whether storing `rec` over `old` changes a value a secondary index holds.
  bool ChangesIndexedValue(const uint8_t* old, const uint8_t* rec);
  int64_t lastSecondaryWrite_ = 0;
  int64_t secondaryCost_ = 0;    // ns the last rebuild of them took
  uint64_t reloadCount_ = 0;
  static inline std::atomic<uint64_t> reloadEpoch_{0};
  std::vector<uint16_t> stalePrev_;  // chain blocks whose previous-block pointer is wrong
  bool writeLocked_ = false;
  bool closed_ = false;
  bool inSync_ = false;
  // Chain membership by block number: now, and as the file on disk has it.
  std::vector<uint8_t> inChain_;
  std::vector<uint8_t> inDiskChain_;
  // Blocks that left the chain since the last sync; they join the free list
  // when the sync writes them.
  std::vector<uint16_t> pendingFree_;
  // Blocks of the chain on disk that gained / lost records since the last sync.
  std::vector<uint16_t> added_;
  std::vector<uint16_t> taken_;
  bool freeListChecked_ = false;
  bool reloaded_ = false;  // another process wrote before this batch: sync it at once
  int inOperation_ = 0;    // a write operation runs: the write lock stays until it ends
  File::Stamp stamp_;      // of the .DB after our last write
  // Times (ns of the coarse monotonic clock, which is cheap to read).
  int64_t lastSync_ = 0;
  int64_t lastCommit_ = 0;
  uint64_t layout_ = 0;             // see Layout()
  // The last answer of FindSlot, for the key slotKey_, while layout_ is slotLayout_.
  Bytes slotKey_;
  uint64_t slotLayout_ = UINT64_MAX;
  RecordPos slotAt_;
  bool slotFound_ = false;
  std::vector<int> autoIncFields_;  // indexes of the auto-increment fields that InsertNumbered numbers
  int keptAutoIncFrom_ = INT32_MAX;  // auto-increment fields from here on keep their values
  bool tempsCleaned_ = false;        // leftover temporary files were looked for
  // The batch: its journal (null between batches), the .DB's id in it, the
  // companions it replaced (synced before it ends), whether it wrote the .MB.
  std::unique_ptr<RollbackJournal> journal_;
  int dbJournalId_ = -1;
  std::vector<std::string> replaced_;
  bool blobsWritten_ = false;
  // Why the table is not written at all (empty: it may be): its files lie
  // in different folders, or what a killed writer left could not be rolled
  // back when it was opened.
  std::string splitProblem_;
  std::string pendingRecovery_;
  Bytes scratch_;                   // header bytes compared, runs of blocks read or written
  int lastRead_ = -2;               // chain index of the block Record() last had to read
  // The block found last in the cache (entries keep their address until
  // they are erased; every erasure forgets it).
  uint16_t lastNo_ = 0;
  CachedBlock* lastBlock_ = nullptr;

 public:
  // Block number of chain entry `chainIndex` (< BlockCount()).
  uint16_t BlockNumber(int chainIndex) const { return dir_.at(size_t(chainIndex)).block; }
};

}  // namespace kwt
