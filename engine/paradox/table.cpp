#include "engine/paradox/table.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/text/collation.h"
#include "engine/paradox/key_compare.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/io/lock_files.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/primary_index.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/settings.h"
#include "engine/paradox/table_crypt.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/leftovers.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

namespace {
constexpr int64_t kSyncInterval = 50'000'000;    // ns
// A batch ends at most this often while writing goes on (ns).
constexpr int64_t kCommitInterval = 1'000'000'000;
constexpr auto kWriteLockWait = std::chrono::seconds(3);
constexpr uint32_t kMaxHeaderBytes = 0x10000;
// Reading the block chain at open: the block headers come from windows of
// this many bytes (one read for many blocks that lie in chain order).
constexpr size_t kChainWindow = 0x20000;
// A shared open of a table of more than kWholeChainBlocks blocks reads the
// headers of its first kOpenWalkBlocks chain blocks; the rest of the chain is
// read when it is needed. Smaller tables are read whole at once (a
// millisecond at most), so that their counts are the chain's from the start.
constexpr size_t kWholeChainBlocks = 1024;
constexpr size_t kOpenWalkBlocks = 64;
// Reading records in chain order: blocks that follow in the file are read
// together, up to this many bytes.
constexpr size_t kReadAheadBytes = 0x20000;

std::string Detail(const std::string& path) { return "Datei: " + path; }

// The monotonic clock at the resolution of the system tick: read on every
// write, so it must be cheap, and a few milliseconds are precise enough.
int64_t CoarseNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
}  // namespace

Table::Table(const std::string& path, OpenMode mode) : Table(path, mode, false) {}

Table::Table(const std::string& path, OpenMode mode, bool headerOnly)
    : path_(path), mode_(mode), headerOnly_(headerOnly) {
  // The table is read and written where its files lie.
  const TableLocation loc = LocateTable(path);
  path_ = loc.db;
  splitProblem_ = loc.problem;
  if (mode != OpenMode::SharedReadOnly && splitProblem_.empty()) {
    // What a killed writer left goes before anything is read; where the
    // gate does not let us write, the table reads as it is.
    try {
      RecoverTable(path_);
    } catch (const EDBEngineError& e) {
      if (e.Code() == dbierr::kNoSuchTable) throw;
      pendingRecovery_ = e.what();
    }
  }
  // A file that nobody may write opens read-only even for a user whom the
  // system would let write it anyway.
  bool readOnly = mode == OpenMode::SharedReadOnly || MarkedReadOnly(path_);
  if (!readOnly) {
    try {
      file_ = File(path_, File::Mode::ReadWrite);
    } catch (const EDBEngineError& e) {
      if (e.Code() != dbierr::kOsAccess) throw;
      readOnly = true;
    }
  }
  if (readOnly) file_ = File(path_, File::Mode::ReadOnly);
  if (mode == OpenMode::Exclusive) {
    if (!file_.Writable())
      RaiseEngine(dbierr::kOsAccess, Detail(path_) + " (schreibgeschützt, kein exklusiver Zugriff möglich)");
    if (!file_.TryLock(File::LockKind::Exclusive, lockrange::kOpen, lockrange::kLen))
      RaiseEngine(dbierr::kLocked, Detail(path_));
    CheckNoForeignUse(path_);
  } else if (!file_.TryLock(File::LockKind::Shared, lockrange::kOpen, lockrange::kLen)) {
    RaiseEngine(dbierr::kLocked, Detail(path_) + " (exklusiv geöffnet)");
  }
  Load();
  const TableFamily fam = FindFamily(path_);
  secondary_ = fam.secondary;
  damaged_ = fam.damaged;
  blobPath_ = fam.mb;
  hasPx_ = !fam.px.empty();
}

Table::~Table() {
  if (!closed_) {
    try {
      Close();
    } catch (...) {
      // The table stays as it was when its last batch ended.
    }
  }
}

void Table::ReadHeaderBytes(Bytes& out) {
  const uint64_t size = file_.Size();
  out.assign(size_t(std::min<uint64_t>(size, kMaxHeaderBytes)), 0);
  file_.ReadExact(0, out);
}

void Table::Load() {
  const uint64_t size = file_.Size();
  ReadHeaderBytes(rawHeader_);
  h_ = DecodeHeader(rawHeader_, size, path_);
  rawHeader_.resize(h_.headerSize);
  if (!h_.IsDataFile()) RaiseEngine(dbierr::kNotATable, Detail(path_) + " (Indexdatei, keine Tabelle)");
  key_ = h_.EncryptionKey();
  // A protected table opens only with its password, also for its header
  // alone (its definitions), as in a Paradox program; kwt-cli info reads the
  // plain header itself.
  if (key_ != 0) CheckPassword(h_, path_);
  keyWidth_ = 0;
  for (int i = 0; i < h_.primaryKeyFields; ++i) keyWidth_ += h_.fields[size_t(i)].width;
  blockCapacity_ = h_.RecordsPerBlock();
  KeepAutoIncValuesFrom(keptAutoIncFrom_);
  // The order of the primary key: the sort order's collation, worked out once.
  collator_.reset();
  keyParts_.clear();
  keyByteOrder_ = true;
  if (h_.extended) {
    codepage_ = h_.codePage;
    if (codepage_ == 0 && h_.sortOrderName != "BLROM800") codepage_ = Settings().level3Codepage;
  } else {
    codepage_ = Level3Codepage(h_.sortOrder, Settings().level3Codepage);
  }
  cp_.reset();
  if (h_.primaryKeyFields > 0) {
    for (int i = 0; i < h_.primaryKeyFields; ++i) keyParts_.push_back({h_.fields[size_t(i)], false, false});
    try {
      collator_ = KeyCollator::For(Driver(), codepage_);
      keyByteOrder_ = collator_->ByteOrder();
    } catch (const EDBEngineError&) {
      // No collation for this sort order: reading works, keyed writes are refused.
    }
  }
  cache_.clear();
  ForgetLastBlock();
  dirtyBlocks_ = 0;
  pendingFree_.clear();
  added_.clear();
  taken_.clear();
  freeListChecked_ = false;
  if (headerOnly_) {
    dir_.clear();
    recordCount_ = 0;
    inChain_.assign(1, 0);
    inDiskChain_ = inChain_;
    InvalidatePrefix(0);
  } else {
    LoadDirectory();
  }
  stamp_ = file_.GetStamp();
}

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

const Codepage& Table::Cp() const {
  if (!cp_) cp_ = Codepage::Get(codepage_);
  return *cp_;
}

LanguageDriver Table::Driver() const {
  if (h_.extended && !h_.sortOrderName.empty()) {
    if (auto d = DriverByName(h_.sortOrderName)) return *d;
    LanguageDriver u;
    u.code = h_.sortOrder;
    u.name = h_.sortOrderName;
    u.codepage = codepage_;
    return u;
  }
  if (auto d = DriverByCode(h_.sortOrder)) return *d;
  LanguageDriver u;
  u.code = h_.sortOrder;
  u.codepage = codepage_;
  return u;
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

BlobFile& Table::Blobs(bool forWrite) {
  if (!blobs_) {
    if (blobPath_.empty()) {
      if (!forWrite) RaiseEngine(dbierr::kCorruptBlob, Detail(path_) + " (BLOB-Datei .MB fehlt)");
      ReadWholeChain();
      // A table with BLOB fields but without any .MB yet: only create one
      // when no record can refer to a missing file, i.e. the table is empty.
      if (recordCount_ != 0)
        RaiseEngine(dbierr::kCorruptBlob, Detail(path_) + " (BLOB-Datei .MB fehlt)");
      const std::string mb = CompanionPath(path_, "MB");
      ReplaceCompanion(mb, BlobFile::EmptyImage(key_));
      blobPath_ = mb;
    }
    blobs_ = std::make_unique<BlobFile>(blobPath_, !ReadOnly(), key_);
    if (!ReadOnly()) {
      // What the BLOB file held before a batch's first change of it goes
      // to the batch's journal (the write lock is held whenever BLOBs are
      // written: by the operation that stores them, or by the sync).
      blobs_->SetBeforeWrite([this](const File& f, uint64_t offset, uint64_t length) {
        EnsureJournal();
        journal_->Save(journal_->Track(f), offset, length);
        if (journal_->Pending()) journal_->Sync();
        blobsWritten_ = true;
      });
    }
  }
  return *blobs_;
}

std::string Table::ReadBlob(int field, const uint8_t* rec) {
  const FieldDesc& f = h_.fields.at(size_t(field));
  if (f.width < kBlobTrailer) (void)DecodeBlobRef(f, rec);  // raises: no room for a reference
  // The reference without a copy of the leader, which is needed only when
  // it holds the whole content.
  const uint8_t* p = rec + f.offset;
  const uint32_t leader = uint32_t(f.width - kBlobTrailer);
  BlobRef ref;
  ref.offsetAndIndex = getLE32(p + leader);
  ref.length = getLE32(p + leader + 4);
  ref.modNr = getLE16(p + leader + 8);
  if (ref.length == 0) return {};
  if (ref.length <= leader && ref.offsetAndIndex == 0)
    return std::string(reinterpret_cast<const char*>(p), ref.length);
  return Blobs(false).Read(ref, "Feld ", f.name);
}

void Table::CheckBlob(int field, const uint8_t* rec) {
  const FieldDesc& f = h_.fields.at(size_t(field));
  const BlobRef ref = DecodeBlobRef(f, rec);  // raises: no room for a reference
  if (ref.length == 0) return;
  if (ref.length <= uint32_t(f.width - kBlobTrailer) && ref.offsetAndIndex == 0) return;
  Blobs(false).Check(ref, "Feld ", f.name);
}

// ---------------------------------------------------------------- writing

// Why CheckWritable refuses.
void Table::RefuseWrite() const {
  if (closed_) RaiseEngine(dbierr::kInvalidParam, Detail(path_));
  if (ReadOnly()) RaiseEngine(dbierr::kTableReadOnly, Detail(path_));
  // Maintained secondary indexes exist only beside keyed tables, whose
  // collator they share; non-maintained ones are not written here.
  RaiseEngine(dbierr::kUnknownSortOrder,
              Detail(path_) + " (Sortierfolge '" + Driver().name +
                  "': geordnetes Schreiben wird für diese Sortierfolge noch nicht unterstützt)");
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

template <class Fn>
auto Table::Guarded(Fn&& fn) -> decltype(fn()) {
  // Syncs within the operation keep the write lock; at its end, with no
  // batch running (or after a failure that changed nothing), the lock
  // passes on.
  ++inOperation_;
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      --inOperation_;
      if (!dirty_ && !journal_) ReleaseWriteLock();
    } else {
      auto result = fn();
      --inOperation_;
      if (!dirty_ && !journal_) ReleaseWriteLock();
      return result;
    }
  } catch (...) {
    --inOperation_;
    if (!dirty_ && !journal_) ReleaseWriteLock();
    throw;
  }
}

void Table::ReleaseWriteLock() {
  // Within an operation a sync may happen, and a batch holds the lock until
  // it ends.
  if (!writeLocked_ || inOperation_ > 0 || journal_) return;
  file_.Unlock(lockrange::kWrite, lockrange::kLen);
  writeLocked_ = false;
}

bool Table::TakeWriteLock(bool wait) {
  if (writeLocked_) return true;
  const auto deadline = std::chrono::steady_clock::now() + kWriteLockWait;
  bool wanting = false;
  while (!file_.TryLock(File::LockKind::Exclusive, lockrange::kWrite, lockrange::kLen)) {
    if (!wait || std::chrono::steady_clock::now() > deadline) {
      if (wanting) file_.Unlock(lockrange::kWant, lockrange::kLen);
      return false;
    }
    // The holder's next sync ends its batch and lets go.
    if (!wanting) wanting = file_.TryLock(File::LockKind::Shared, lockrange::kWant, lockrange::kLen);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (wanting) file_.Unlock(lockrange::kWant, lockrange::kLen);
  writeLocked_ = true;
  // Another process may have written since we read the header.
  try {
    RecheckNoForeignUse(path_);
    // A batch that a killed writer of ours left is rolled back first (we
    // hold the write lock: nobody works on it).
    bool rolledBack = false;
    if (HasRollbackJournal(path_)) rolledBack = RollBackInterruptedBatch(path_);
    // Size, time and the header as we wrote it last (its length is all that
    // needs reading to compare).
    bool same = !rolledBack && file_.GetStamp() == stamp_;
    if (same) {
      scratch_.resize(rawHeader_.size());
      same = file_.ReadSome(0, scratch_) == scratch_.size() &&
             std::equal(rawHeader_.begin(), rawHeader_.end(), scratch_.begin());
    }
    if (!same) {
      ReadAnew();
      // Others write too: our changes go to disk at once, so that the lock
      // passes on instead of waiting for the next batch.
      reloaded_ = true;
    }
    // Writing needs the whole chain (where records go, the header's counters).
    ReadWholeChain();
  } catch (...) {
    ReleaseWriteLock();
    throw;
  }
  return true;
}

void Table::ReadAnew() {
  indexedBytesKnown_ = false;
  indexStale_ = secondaryStale_ = false;
  Load();
  blobs_.reset();
  const TableFamily fam = FindFamily(path_);
  secondary_ = fam.secondary;
  damaged_ = fam.damaged;
  blobPath_ = fam.mb;
  hasPx_ = !fam.px.empty();
  ++reloadCount_;
  reloadEpoch_.fetch_add(1, std::memory_order_relaxed);
}

void Table::CheckGate() {
  if (!splitProblem_.empty()) RaiseEngine(dbierr::kTableReadOnly, Detail(path_) + "\n" + splitProblem_);
  if (!pendingRecovery_.empty()) {
    // Maybe the folder is free now.
    try {
      if (RecoverTable(path_)) ReadAnew();
      pendingRecovery_.clear();
    } catch (const EDBEngineError& e) {
      RaiseEngine(e.Code() == dbierr::kLocked ? dbierr::kLocked : dbierr::kTableReadOnly,
                  Detail(path_) +
                      "\nEine unterbrochene Änderung der Tabelle kann nicht zurückgenommen werden; die Tabelle wird "
                      "erst danach wieder geändert:\n" +
                      e.what());
    }
  }
  CheckFolderWritable(path_);
  std::vector<std::string> files{path_};
  if (h_.primaryKeyFields > 0) files.push_back(CompanionPath(path_, "PX"));
  files.insert(files.end(), secondary_.begin(), secondary_.end());
  if (!blobPath_.empty()) files.push_back(blobPath_);
  CheckFilesWritable(files);
}

void Table::TakeWriteLockForWrite(bool records) {
  if (closed_ || ReadOnly()) RefuseWrite();
  CheckGate();
  if (!TakeWriteLock(true)) RaiseEngine(dbierr::kLocked, Detail(path_));
  try {
    // The file must still be the one we opened (a replacement of the
    // table's family by another program would leave us writing a file
    // nobody reads).
    struct stat named {}, opened {};
    if (::stat(path_.c_str(), &named) != 0 || ::fstat(file_.Fd(), &opened) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
      RaiseEngine(dbierr::kLocked, Detail(path_) + "\nDie Tabelle wurde inzwischen durch eine andere Datei ersetzt; sie "
                                                   "wird nicht geändert. Bitte die Tabelle neu öffnen.");
    if (!tempsCleaned_) {
      // Temporary files of writers that were killed go with the first write.
      tempsCleaned_ = true;
      RemoveStaleTempFiles(path_);
    }
    if (records) CheckWritable();  // a reload may have found secondary indexes
  } catch (...) {
    ReleaseWriteLock();
    throw;
  }
  RepairPrevPointers();
}

void Table::EnsureJournal(bool records) {
  if (journal_) return;
  if (!writeLocked_) TakeWriteLockForWrite(records);
  journal_ = std::make_unique<RollbackJournal>(path_);
  dbJournalId_ = journal_->Track(file_);
  blobsWritten_ = false;
  replaced_.clear();
}

void Table::CommitBatch() {
  if (!journal_) return;
  // Every file the batch changed reaches the disk before the journal goes.
  if (blobsWritten_ && blobs_) blobs_->SyncToDisk();
  file_.Sync();
  for (const std::string& p : replaced_) File(p, File::Mode::ReadOnly).Sync();
  journal_->Commit();
  journal_.reset();
  replaced_.clear();
  blobsWritten_ = false;
  lastCommit_ = CoarseNow();
}

void Table::AbandonBatch() noexcept {
  // The BLOB file's unwritten tail belongs to the batch.
  blobs_.reset();
  if (journal_) {
    try {
      journal_->RollBack();
    } catch (...) {
      // The journal stays: the next write (of any of our programs) rolls
      // the table back before it writes.
    }
    journal_.reset();
  }
  replaced_.clear();
  blobsWritten_ = false;
  dirty_ = false;
  indexDirty_ = false;
  secondaryDirty_ = false;
  reloaded_ = false;
  try {
    ReadAnew();
  } catch (...) {
    // Reading fails as it would for any opener; the next call tells.
  }
  if (inOperation_ == 0 && writeLocked_) {
    file_.Unlock(lockrange::kWrite, lockrange::kLen);
    writeLocked_ = false;
  }
}

void Table::ReplaceCompanion(const std::string& path, std::span<const uint8_t> image) {
  EnsureJournal(false);
  journal_->Keep(path);
  journal_->Sync();
  ReplaceFile(path, image);
  if (std::find(replaced_.begin(), replaced_.end(), path) == replaced_.end()) replaced_.push_back(path);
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

void Table::SetInChain(uint16_t no, bool in) {
  if (inChain_.size() <= no) inChain_.resize(size_t(no) + 1, 0);
  inChain_[no] = in ? 1 : 0;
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

void Table::CheckFreeList() {
  // Follows the free list once before it is used: a list that leaves the
  // file, runs into the chain or loops is given up (its blocks stay unused)
  // rather than handing out a block that holds records.
  freeListChecked_ = true;
  std::vector<uint8_t> seen(size_t(h_.fileBlocks) + 1, 0);
  uint16_t no = h_.firstFreeBlock;
  while (no != 0) {
    if (no > h_.fileBlocks || (no < inChain_.size() && inChain_[no]) || seen[no]) {
      h_.firstFreeBlock = 0;
      return;
    }
    seen[no] = 1;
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

Table::CachedBlock& Table::NewBlock(uint16_t& no) {
  if (!freeListChecked_) CheckFreeList();
  if (h_.firstFreeBlock != 0) {
    no = h_.firstFreeBlock;
    CachedBlock& b = GetBlock(no);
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

void Table::FreeBlock(uint16_t no) {
  CachedBlock& b = GetBlock(no);
  putLE16(b.data.data() + 4, uint16_t(int16_t(-h_.recordSize)));
  MarkDirty(b);
  SetInChain(no, false);
  if (OnDisk(no)) {
    // The chain on disk still holds it: reused only after the next sync.
    pendingFree_.push_back(no);
    return;
  }
  putLE16(b.data.data(), h_.firstFreeBlock);
  h_.firstFreeBlock = no;
}

void Table::LinkAfter(int dirIndex, uint16_t newNo) {
  // Links block `newNo` into the chain after chain entry `dirIndex` (-1 = at the front).
  const uint16_t prevNo = dirIndex >= 0 ? dir_[size_t(dirIndex)].block : 0;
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
  if (keysValid_) keys_.insert(size_t(dirIndex + 1) * size_t(keyWidth_), size_t(keyWidth_), '\0');
  InvalidatePrefix(dirIndex + 1);
}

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
  if (dir_[size_t(at.block)].count >= cap) {
    uint16_t no = 0;
    NewBlock(no);
    LinkAfter(at.block, no);
    DirEntry& d = dir_[size_t(at.block)];
    if (at.rec >= d.count) {
      at = {at.block + 1, 0};  // behind the last record: the new block takes it
    } else {
      // Split: the upper half moves to the new block. With room for one
      // record only, that one moves and the new record takes its place.
      const int keep = cap / 2;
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
  putLE16(b.data.data() + 4, uint16_t(BlockHeader::AddDataSizeFor(e.count, rs)));
  MarkDirty(b);
  NoteChange(Change::Add, e.block);
  if (at.rec == 0 && keysValid_) SetKey(at.block, rec);
  ++recordCount_;
  InvalidatePrefix(at.block + 1);
  return at;
}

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
    const std::string oldKey(reinterpret_cast<const char*>(old), size_t(keyWidth_));
    bool found = false;
    FindSlot(rec, found);
    if (found) RaiseEngine(dbierr::kKeyViol, Detail(path_));
    // The record goes in under its new key before the old one comes out: a
    // process that dies in between leaves both, never neither.
    InsertRecord(rec);
    const RecordPos oldAt = FindSlot(reinterpret_cast<const uint8_t*>(oldKey.data()), found);
    if (!found) RaiseEngine(dbierr::kRecNotFound, Detail(path_));
    PrepareChange(Change::Take, dir_[size_t(oldAt.block)].block);
    RemoveRecord(oldAt);
    const RecordPos p = FindSlot(rec, found);
    MaybeSync();
    return p;
  }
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

void Table::RemoveRecord(RecordPos at) {
  indexStale_ = secondaryStale_ = true;
  const int rs = h_.recordSize;
  DirEntry& e = dir_.at(size_t(at.block));
  CachedBlock& b = GetBlock(e.block);
  uint8_t* base = b.data.data() + BlockHeader::kSize;
  std::memmove(base + size_t(at.rec) * rs, base + size_t(at.rec + 1) * rs, size_t(e.count - at.rec - 1) * rs);
  --e.count;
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
    dirty_ = true;
    return h_.autoInc;
  });
}

void Table::RaiseAutoInc(int32_t value) {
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
  for (size_t i = 0; i < h_.fields.size() && int(i) < field; ++i)
    if (h_.fields[i].type == PxType::AutoInc) autoIncFields_.push_back(int(i));
}

bool Table::HeaderCountersAgree() const {
  ReadWholeChain();
  return h_.numRecords == recordCount_ && h_.usedBlocks == dir_.size() &&
         h_.firstBlock == (dir_.empty() ? 0 : dir_.front().block) &&
         h_.lastBlock == (dir_.empty() ? 0 : dir_.back().block) &&
         getLE16(rawHeader_.data() + hdr::kMaxBlocks) == h_.fileBlocks;
}

std::optional<Bytes> Table::HeaderWithCountersRight() {
  Flush();
  if (HeaderCountersAgree()) return std::nullopt;
  TableHeader h = h_;
  h.numRecords = recordCount_;
  h.usedBlocks = uint16_t(dir_.size());
  h.firstBlock = dir_.empty() ? 0 : dir_.front().block;
  h.lastBlock = dir_.empty() ? 0 : dir_.back().block;
  Bytes raw = rawHeader_;
  PatchCounters(h, raw);
  return raw;
}

bool Table::PutHeaderCountersRight() {
  Flush();
  if (HeaderCountersAgree()) return false;
  // Only counters change: no records are written, so neither is a known
  // sort order needed (as BeginWrite would ask).
  if (closed_ || ReadOnly()) RefuseWrite();
  ++inOperation_;
  try {
    EnsureJournal(false);
    journal_->Save(dbJournalId_, 0, rawHeader_.size());
    journal_->Sync();
    h_.numRecords = recordCount_;
    h_.usedBlocks = uint16_t(dir_.size());
    h_.firstBlock = dir_.empty() ? 0 : dir_.front().block;
    h_.lastBlock = dir_.empty() ? 0 : dir_.back().block;
    // The change counter stays: nothing of the data changes, and the
    // indexes carry it.
    PatchCounters(h_, rawHeader_);
    file_.WriteExact(0, rawHeader_);
    stamp_ = file_.GetStamp();
    CommitBatch();
  } catch (...) {
    --inOperation_;
    AbandonBatch();
    throw;
  }
  --inOperation_;
  ReleaseWriteLock();
  return true;
}

void Table::StoreBlob(int field, std::string_view stored, uint8_t* rec) {
  const FieldDesc& f = h_.fields.at(size_t(field));
  const size_t leader = size_t(std::max(f.width - kBlobTrailer, 0));
  if (f.width >= kBlobTrailer &&
      (stored.empty() || ((f.type == PxType::Memo || f.type == PxType::Blob) && stored.size() <= leader))) {
    // Blank, or the leader holds it all: only the record changes, no file
    // is touched (the write that stores the record takes the lock).
    CheckWritable();
    uint8_t* p = rec + f.offset;
    std::memset(p, 0, size_t(f.width));
    if (!stored.empty()) std::memcpy(p, stored.data(), stored.size());
    putLE32(p + leader + 4, uint32_t(stored.size()));
    return;
  }
  Guarded([&] { StoreBlobWork(field, stored, rec); });
}

void Table::StoreBlobWork(int field, std::string_view stored, uint8_t* rec) {
  BeginWrite();
  const FieldDesc& f = h_.fields.at(size_t(field));
  const size_t leader = size_t(f.width - kBlobTrailer);
  BlobRef ref;
  if (stored.empty()) {
    EncodeBlobRef(f, ref, rec);
    return;
  }
  // Graphic, OLE and formatted memos always go to the .MB; their leader
  // holds the content after the type prefix.
  size_t contentStart = 0;
  if (f.type == PxType::Graphic || f.type == PxType::Ole) contentStart = 8;
  if (f.type == PxType::FmtMemo) contentStart = 44;
  const bool inLeader = (f.type == PxType::Memo || f.type == PxType::Blob) && stored.size() <= leader;
  if (inLeader) {
    ref.length = uint32_t(stored.size());
    ref.leader.assign(stored);
  } else {
    try {
      ref = Blobs(true).Append(stored);
    } catch (const EDBEngineError& e) {
      // A write of the BLOB file failed: the batch it belongs to goes.
      if (e.Code() == dbierr::kWriteError || e.Code() == dbierr::kDiskFull || e.Code() == dbierr::kOsError ||
          e.Code() == dbierr::kOsAccess || e.Code() == dbierr::kLocked)
        AbandonBatch();
      throw;
    }
    if (contentStart < stored.size()) ref.leader.assign(stored.substr(contentStart, leader));
    dirty_ = true;
  }
  ref.leader.resize(leader, '\0');
  EncodeBlobRef(f, ref, rec);
}

void Table::Flush() {
  if (closed_) return;
  forceSecondary_ = true;
  try {
    Sync(true);
  } catch (...) {
    forceSecondary_ = false;
    throw;
  }
  forceSecondary_ = false;
}

void Table::Close() {
  if (closed_) return;
  try {
    Flush();
  } catch (...) {
    closed_ = true;
    blobs_.reset();
    file_.Close();
    throw;
  }
  closed_ = true;
  blobs_.reset();
  file_.Close();
}

void Table::CloseInBackground() {
  if (closed_) return;
  Flush();
  closed_ = true;
  blobs_.reset();
  file_.CloseInBackground();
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
