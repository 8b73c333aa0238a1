/*
 * Keeps one dBase table open and gathers single changes into journaled batches. The constructor
 * recovers, opens, locks and loads the table; reads then go through Record, which looks at pending
 * appends, pending changes and the file window in that order. A change calls BeginBatch, which
 * passes the gate, takes the write lock and starts the journal; the record then waits in memory.
 * WritePending moves waiting records to the .DBF, CommitBatch adds header, memo header and indexes
 * and ends the journal, and AbandonBatch rolls back and reloads. Only Flush, or Close through it,
 * commits.
 */
#include "engine/dbase/dbf_table.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "engine/dbase/dbf_error.h"
#include "engine/dbase/dbf_field_codec.h"
#include "engine/dbase/dbf_locks.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/write_gate.h"

namespace kwt::dbase {

namespace {
constexpr size_t kWindowBytes = 256 * 1024;
constexpr size_t kWalkBytes = 1 << 20;
constexpr auto kWriteLockWait = std::chrono::seconds(3);
}  // namespace

DbfTable::DbfTable(const std::string& path, OpenMode mode, const DbfOpenOptions& options)
    : mode_(mode), options_(options) {
  const TableLocation loc = LocateTable(path);
  path_ = loc.db;
  splitProblem_ = loc.problem;
  if (!FileExists(path_)) Fail(dbierr::kNoSuchTable, path_, "Die Tabelle gibt es nicht.");
  // Recovery comes before the file is opened, so that the header read later is the recovered one.
  // A read-only open changes nothing and skips it.
  if (mode != OpenMode::SharedReadOnly && splitProblem_.empty()) {
    try {
      RecoverTable(path_);
    } catch (const EDBEngineError&) {
      // Left for a writer that may: the table reads as it is.
    }
  }
  const bool wantWrite = mode != OpenMode::SharedReadOnly && !MarkedReadOnly(path_);
  if (wantWrite) {
    try {
      file_ = File(path_, File::Mode::ReadWrite);
    } catch (const EDBEngineError& e) {
      // Refused write access is no failure yet: the file is opened read-only below, and
      // CheckWritable later refuses changes. Other errors go to the caller.
      if (e.Code() != dbierr::kOsAccess) throw;
    }
  }
  if (!file_.IsOpen()) file_ = File(path_, File::Mode::ReadOnly);
  if (mode == OpenMode::Exclusive) {
    if (!file_.Writable()) Fail(dbierr::kTableReadOnly, path_, "Die Tabelle kann nicht exklusiv geöffnet werden: sie ist schreibgeschützt.");
    // Exclusive and shared opens lock the same byte range, so shared opens can coexist while an
    // exclusive one conflicts with each of them.
    if (!file_.TryLock(File::LockKind::Exclusive, lockrange::kOpen, lockrange::kLen))
      Fail(dbierr::kLocked, path_, EngineMessage(dbierr::kLocked));
    CheckNoDbaseLocks(FindFamily(path_).All());
  } else if (!file_.TryLock(File::LockKind::Shared, lockrange::kOpen, lockrange::kLen)) {
    Fail(dbierr::kLockedExclusive, path_, EngineMessage(dbierr::kLockedExclusive));
  }
  Load();
}

DbfTable::~DbfTable() {
  try {
    Close();
  } catch (const EDBEngineError&) {
  }
}

// Reads twice, since the fixed part tells how long the whole header is. The record count is the
// smaller of the header's count and the whole records that fit: a file of 1100 bytes with a
// 97-byte header and 50-byte records holds (1100 - 97) / 50 = 20, so a header count of 25 becomes
// 20. Also empties the window and takes the stamp BeginBatch compares.
void DbfTable::ReadHeader() {
  uint8_t first[kFixedHeader];
  if (file_.ReadSome(0, first) < kFixedHeader) Fail(dbierr::kNotATable, path_, "Die Datei ist zu kurz für eine dBase-Tabelle.");
  const uint16_t len = HeaderLengthOf(first, path_);
  Bytes head(len);
  if (file_.ReadSome(0, head) < len) Fail(dbierr::kCorruptHeader, path_, "Der Tabellenkopf ist unvollständig.");
  h_ = DecodeDbfHeader(head, path_);
  const uint64_t size = file_.Size();
  const uint64_t fit = size > h_.headerLength ? (size - h_.headerLength) / h_.recordLength : 0;
  fileCount_ = uint32_t(std::min<uint64_t>(h_.recordCount, fit));
  count_ = fileCount_;
  winCount_ = 0;
  stamp_ = file_.GetStamp();
}

// Runs at opening, when BeginBatch finds a changed stamp, and in AbandonBatch. Forgetting the
// index entries makes the next index write compute them from all records.
void DbfTable::Load() {
  ReadHeader();
  codepage_ = h_.Codepage() ? h_.Codepage() : options_.defaultCodepage;
  memo_.reset();
  memoPath_.clear();
  if (h_.HasMemoFields()) {
    memoPath_ = CompanionPath(path_, h_.Memo() == MemoKind::FoxPro ? "FPT" : "DBT");
    // A missing memo file does not stop the opening: memo_ stays null, blank memo fields still
    // read, filled ones raise kCorruptBlob, and CheckWritable refuses changes.
    if (FileExists(memoPath_)) memo_ = MemoFile::Open(memoPath_, h_.Memo(), file_.Writable());
  }
  indexes_ = std::make_unique<IndexSet>(h_, path_, options_.ndx, codepage_);
  entries_.clear();
  entriesKnown_ = false;
}

const Codepage& DbfTable::Cp() const {
  if (!cp_) cp_ = Codepage::Get(codepage_);
  return *cp_;
}

// Pending bytes win over the file's, so a batch sees its own changes. With fileCount_ 10, record
// 12 is appended_[1]. The pointer leads into the window or a pending buffer, which a later call
// may refill or free.
const uint8_t* DbfTable::Record(uint32_t recno) {
  if (recno == 0 || recno > count_) Fail(dbierr::kRecNotFound, path_, "Datensatz " + std::to_string(recno) + " gibt es nicht.");
  if (recno > fileCount_) return appended_[recno - fileCount_ - 1].data();
  if (!changed_.empty()) {
    auto it = changed_.find(recno);
    if (it != changed_.end()) return it->second.data();
  }
  const size_t rl = h_.recordLength;
  if (recno < winFirst_ || recno >= winFirst_ + winCount_) {
    // The window starts at the record asked for. With 100-byte records it takes 262144 / 100 =
    // 2621 of them; in a file of 3000, record 2622 then loads the last 379. A record longer than
    // the window is still read, alone.
    const uint32_t n = uint32_t(std::min<uint64_t>(std::max<size_t>(1, kWindowBytes / rl), fileCount_ - recno + 1));
    window_.resize(size_t(n) * rl);
    const size_t got = file_.ReadSome(h_.RecordOffset(recno), window_);
    winFirst_ = recno;
    winCount_ = uint32_t(got / rl);
    if (winCount_ == 0) Fail(dbierr::kReadError, path_, "Datensatz " + std::to_string(recno) + " ist nicht mehr in der Datei.");
  }
  return window_.data() + size_t(recno - winFirst_) * rl;
}

std::string DbfTable::ReadMemo(const uint8_t* rec, int field) {
  const uint32_t block = DecodeMemoRef(h_, field, rec);
  if (block == 0) return {};
  if (!memo_) Fail(dbierr::kCorruptBlob, memoPath_, "Die Memodatei der Tabelle fehlt.");
  return memo_->Read(block, h_.fields[size_t(field)].name);
}

Value DbfTable::FieldValue(const uint8_t* rec, int field) {
  const DbfField& f = h_.fields[size_t(field)];
  if (!IsMemoType(f.type, h_.flavour)) return DecodeValue(h_, field, rec);
  const uint32_t block = DecodeMemoRef(h_, field, rec);
  if (block == 0) return Value::Null();
  if (!memo_) Fail(dbierr::kCorruptBlob, memoPath_, "Die Memodatei der Tabelle fehlt.");
  std::string s = memo_->Read(block, f.name);
  return f.type == 'M' ? Value::Text(std::move(s)) : Value::RawBytes(std::move(s));
}

// ---------------------------------------------------------------- writing

void DbfTable::CheckWritable() const {
  if (closed_) Fail(dbierr::kInvalidParam, path_, "Die Tabelle ist geschlossen.");
  if (ReadOnly()) Fail(dbierr::kTableReadOnly, path_, EngineMessage(dbierr::kTableReadOnly));
  if (!splitProblem_.empty()) Fail(dbierr::kTableReadOnly, path_, splitProblem_);
  // Their structural .CDX indexes we neither read nor keep up to date.
  if (h_.FoxFamily()) Fail(dbierr::kNotSupported, path_, "FoxPro-Tabellen werden nur gelesen, nicht geändert.");
  if (h_.HasMemoFields() && !memo_)
    Fail(dbierr::kCorruptBlob, memoPath_, "Die Memodatei der Tabelle fehlt; die Tabelle wird nicht geändert.");
  const std::string p = indexes_->WriteProblem();
  if (!p.empty()) Fail(dbierr::kNotSupported, path_, p + "\nDie Tabelle wird nicht geändert, damit ihre Indizes stimmen.");
}

void DbfTable::CheckGate() const {
  CheckWritable();
  CheckNoForeignUse(path_);
  CheckFolderWritable(path_);
  const TableFamily fam = FindFamily(path_);
  CheckFilesWritable(fam.All());
  CheckNoDbaseLocks(fam.All());
}

// Tries at least once, then every 5 ms until about 3 seconds have passed, and raises kLocked. Does
// nothing when the lock is already held.
void DbfTable::TakeWriteLock() {
  if (writeLocked_) return;
  const auto deadline = std::chrono::steady_clock::now() + kWriteLockWait;
  while (!file_.TryLock(File::LockKind::Exclusive, lockrange::kWrite, lockrange::kLen)) {
    if (std::chrono::steady_clock::now() > deadline) Fail(dbierr::kLocked, path_, EngineMessage(dbierr::kLocked));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writeLocked_ = true;
}

void DbfTable::ReleaseWriteLock() {
  if (!writeLocked_) return;
  file_.Unlock(lockrange::kWrite, lockrange::kLen);
  writeLocked_ = false;
}

// Every changing method may call this, since a running batch returns at once. The gate is checked
// before the lock is taken, and a failure after that drops the journal and the lock, so no
// half-begun batch remains.
void DbfTable::BeginBatch() {
  if (journal_) return;
  CheckGate();
  TakeWriteLock();
  try {
    // Compared only under the write lock, when no other holder of it can still be writing. Load
    // may bring another header or other indexes, hence the second CheckWritable.
    if (file_.GetStamp() != stamp_) Load();  // another process wrote meanwhile
    CheckWritable();
    journal_ = std::make_unique<RollbackJournal>(path_);
    dbfId_ = journal_->Track(file_);
    journal_->Save(dbfId_, 0, h_.headerLength);
    memoId_ = -1;
  } catch (...) {
    journal_.reset();
    ReleaseWriteLock();
    throw;
  }
}

Bytes DbfTable::BlankRecord() const {
  Bytes r(h_.recordLength, ' ');
  for (size_t i = 0; i < h_.fields.size(); ++i) {
    const DbfField& f = h_.fields[i];
    // Spaces mean blank only in text fields. In a 4-byte memo reference they would read as block
    // 0x20202020, and binary numbers would be wrong likewise, so these are zeroed.
    const bool zeros = f.length == 4 && IsMemoType(f.type, h_.flavour);
    const bool binary = std::string_view("I+O@YTB0").find(f.type) != std::string_view::npos && !IsMemoType(f.type, h_.flavour);
    if (zeros || binary) std::memset(r.data() + f.offset, 0, f.length);
  }
  // VFP: new records start with every null bit set; no value is null here
  // until one is put, so clear them for the fields that are not nullable.
  if (h_.nullFlagsField >= 0) {
    const DbfField& nf = h_.fields[size_t(h_.nullFlagsField)];
    std::memset(r.data() + nf.offset, 0, nf.length);
    // Null bit 10, for example, is in byte 10 / 8 = 1 under the mask 1 << 2 = 0x04.
    for (size_t i = 0; i < h_.fields.size(); ++i)
      if (h_.fields[i].nullBit >= 0) r[nf.offset + size_t(h_.fields[i].nullBit / 8)] |= uint8_t(1 << (h_.fields[i].nullBit % 8));
  }
  r[0] = kActiveFlag;
  return r;
}

void DbfTable::SetValue(Bytes& rec, int field, const Value& v) {
  if (field < 0 || size_t(field) >= h_.fields.size()) Fail(dbierr::kInvalidParam, path_, "Es gibt kein Feld Nummer " + std::to_string(field) + ".");
  const DbfField& f = h_.fields[size_t(field)];
  if (!IsMemoType(f.type, h_.flavour)) {
    EncodeValue(h_, field, v, rec.data());
    return;
  }
  // Blank content is block 0 and needs no batch: only `rec` changes, and no memo block is written
  // or freed here.
  if (v.IsNull() || v.s.empty()) {
    EncodeMemoRef(h_, field, 0, rec.data());
    return;
  }
  if (v.kind != Value::Kind::Text && v.kind != Value::Kind::Bytes)
    Fail(dbierr::kInvalidValue, {}, "Feld " + f.name + ": Der Wert passt nicht zum Feldtyp.");
  BeginBatch();
  try {
    // The memo file joins the journal at the first memo of a batch, before Append writes to it;
    // batches without memos leave it out.
    if (memoId_ < 0) memoId_ = journal_->Track(memo_->file());
    const uint32_t block = memo_->Append(v.s, f.type == 'M' ? kMemoText : kMemoPicture);
    memoWritten_ = true;
    EncodeMemoRef(h_, field, block, rec.data());
  } catch (...) {
    AbandonBatch();
    throw;
  }
}

// Once one key differs the indexes get rewritten anyway, so further comparisons are skipped until
// the batch ends.
void DbfTable::NoteKeyChange(const uint8_t* before, const uint8_t* after, uint32_t recno) {
  if (!indexStale_ && !indexes_->Empty() && indexes_->KeysDiffer(before, after, recno)) indexStale_ = true;
}

uint32_t DbfTable::Append(Bytes rec) {
  if (rec.size() != h_.recordLength) Fail(dbierr::kInvalidParam, path_, "Der Satz hat nicht die Satzlänge der Tabelle.");
  BeginBatch();
  for (size_t i = 0; i < h_.fields.size(); ++i) {
    DbfField& f = h_.fields[i];
    const bool dbase7 = f.type == '+';
    const bool vfp = f.type == 'I' && (f.vfpFlags & vfpflag::kAutoInc) == vfpflag::kAutoInc;
    if (!dbase7 && !vfp) continue;
    if (dbase7) {
      // A number given is kept; the counter then stays above it.
      const Value given = DecodeValue(h_, int(i), rec.data());
      if (!given.IsNull()) {
        // With the counter at 10, a given 41 moves it to 42. A negative number or one below the
        // counter stays in the record and leaves the counter alone.
        if (given.i >= 0 && uint64_t(given.i) >= f.autoIncNext && given.i < INT32_MAX) {
          f.autoIncNext = uint32_t(given.i) + 1;
          headerDirty_ = true;
        }
        continue;
      }
    }
    // A counter of 0 counts as 1, so numbering starts there.
    const uint32_t next = f.autoIncNext ? f.autoIncNext : 1;
    EncodeValue(h_, int(i), Value::Int(int32_t(next)), rec.data());
    f.autoIncNext = next + (vfp ? std::max<uint8_t>(f.autoIncStep, 1) : 1);
    headerDirty_ = true;
  }
  // A new record adds to the indexes without an old key to compare, so NoteKeyChange is not asked.
  if (!indexes_->Empty()) indexStale_ = true;
  if (count_ == UINT32_MAX) Fail(dbierr::kTableFull, path_, "Die Tabelle ist voll.");
  pendingBytes_ += rec.size();
  appended_.push_back(std::move(rec));
  ++count_;
  const uint32_t recno = count_;
  if (!indexes_->Empty()) touched_.push_back(recno);
  // Limits memory in long batches. The journal stays open, so a failure here, or later, takes back
  // the records already written too.
  if (pendingBytes_ > kPendingBytes) {
    try {
      WritePending();
    } catch (...) {
      AbandonBatch();
      throw;
    }
  }
  return recno;
}

void DbfTable::RaiseAutoInc(int field, uint32_t next) {
  if (field < 0 || size_t(field) >= h_.fields.size() || h_.fields[size_t(field)].type != '+')
    Fail(dbierr::kInvalidParam, path_, "Das Feld ist kein Autoinkrement-Feld.");
  DbfField& f = h_.fields[size_t(field)];
  if (next <= f.autoIncNext) return;
  BeginBatch();
  f.autoIncNext = next;
  headerDirty_ = true;
}

void DbfTable::Update(uint32_t recno, const Bytes& rec) {
  if (rec.size() != h_.recordLength) Fail(dbierr::kInvalidParam, path_, "Der Satz hat nicht die Satzlänge der Tabelle.");
  // The old bytes are copied because Record's pointer does not outlive the next calls. A number
  // out of range raises here, before a batch begins.
  const Bytes before(Record(recno), Record(recno) + h_.recordLength);
  BeginBatch();
  NoteKeyChange(before.data(), rec.data(), recno);
  if (!indexes_->Empty()) touched_.push_back(recno);
  // A pending append is replaced in place; its bytes were counted in pendingBytes_ by Append.
  if (recno > fileCount_) {
    appended_[recno - fileCount_ - 1] = rec;
    return;
  }
  auto [it, added] = changed_.insert_or_assign(recno, rec);
  (void)it;
  if (added) pendingBytes_ += rec.size();
  if (pendingBytes_ > kPendingBytes) {
    try {
      WritePending();
    } catch (...) {
      AbandonBatch();
      throw;
    }
  }
}

void DbfTable::SetDeleted(uint32_t recno, bool deleted) {
  Bytes rec(Record(recno), Record(recno) + h_.recordLength);
  rec[0] = deleted ? kDeletedFlag : kActiveFlag;
  Update(recno, rec);
}

// The order matters: old bytes go into the journal, the journal reaches the disk, and only then is
// the table overwritten. Does not end the batch.
void DbfTable::WritePending() {
  if (changed_.empty() && appended_.empty()) return;
  const size_t rl = h_.recordLength;
  for (const auto& [recno, rec] : changed_) journal_->Save(dbfId_, h_.RecordOffset(recno), rl);
  const uint64_t appendAt = h_.RecordOffset(fileCount_ + 1);
  // The extra byte is the end-of-file marker written behind the last record: three appended
  // records of 50 bytes cover 151 bytes.
  if (!appended_.empty()) journal_->Save(dbfId_, appendAt, appended_.size() * rl + 1);
  journal_->Sync();
  for (const auto& [recno, rec] : changed_) file_.WriteExact(h_.RecordOffset(recno), rec);
  if (!appended_.empty()) {
    Bytes run;
    run.reserve(appended_.size() * rl + 1);
    for (const Bytes& r : appended_) run.insert(run.end(), r.begin(), r.end());
    run.push_back(kEofMarker);
    file_.WriteExact(appendAt, run);
    fileCount_ += uint32_t(appended_.size());
    h_.recordCount = fileCount_;
    headerDirty_ = true;
  }
  changed_.clear();
  appended_.clear();
  pendingBytes_ = 0;
  // The window may hold the old bytes of records just written, so it must be read again.
  winCount_ = 0;
}

// Reads the file directly, past the window and the pending records, so WritePending has to run
// first, as in CommitBatch.
RecordWalk DbfTable::Walk() {
  return [this](const std::function<void(uint32_t, const uint8_t*)>& each) {
    const size_t rl = h_.recordLength;
    const uint32_t per = uint32_t(std::max<size_t>(1, kWalkBytes / rl));
    Bytes buf;
    for (uint32_t first = 1; first <= fileCount_; first += per) {
      const uint32_t n = std::min(per, fileCount_ - first + 1);
      buf.resize(size_t(n) * rl);
      file_.ReadExact(h_.RecordOffset(first), buf);
      for (uint32_t k = 0; k < n; ++k) each(first + k, buf.data() + size_t(k) * rl);
    }
  };
}

void DbfTable::CommitBatch() {
  WritePending();
  if (headerDirty_) {
    StampToday(h_);
    file_.WriteExact(0, EncodeDbfHeader(h_));
  }
  // The memo header comes after the memos it accounts for, and its old bytes are on disk in the
  // journal before it is overwritten.
  if (memoWritten_) {
    journal_->Save(memoId_, 0, memo_->HeaderSpan());
    journal_->Sync();
    memo_->WriteHeader();
  }
  std::vector<std::string> replaced;
  if (indexStale_) {
    CheckNoForeignUse(path_);
    // A record can be noted more than once, say appended and then updated; each number is passed
    // on once, in ascending order.
    std::sort(touched_.begin(), touched_.end());
    touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
    const RecordWalk walkTouched = [this](const std::function<void(uint32_t, const uint8_t*)>& each) {
      for (uint32_t r : touched_) each(r, Record(r));
    };
    // With known entries only the touched records are read; otherwise, or when UpdateEntries
    // declines, the whole table is walked.
    if (!entriesKnown_ || !indexes_->UpdateEntries(entries_, touched_, walkTouched)) entries_ = indexes_->ComputeEntries(Walk());
    entriesKnown_ = false;  // until the files hold them
    for (auto& [ipath, image] : indexes_->Images(entries_)) {
      // The old index file is kept by the journal, and that is synced, before the new one takes
      // its place.
      journal_->Keep(ipath);
      journal_->Sync();
      TempFile t(ipath);
      t.file().WriteExact(0, image);
      t.Commit(true);
      replaced.push_back(ipath);
    }
  }
  // The new state must be on disk before the journal ends, because after Commit there is nothing
  // left to roll back from.
  file_.Sync();
  if (memoWritten_) memo_->file().Sync();
  if (!replaced.empty()) SyncFolderOf(path_);
  journal_->Commit();
  journal_.reset();
  headerDirty_ = memoWritten_ = indexStale_ = false;
  touched_.clear();
  ReleaseWriteLock();
  stamp_ = file_.GetStamp();
  if (!replaced.empty()) {
    indexes_ = std::make_unique<IndexSet>(h_, path_, options_.ndx, codepage_);
    // The index files are new, so the set is read again; the entries are trusted for the next
    // batch only if it reports no problem and has as many indexes.
    entriesKnown_ = indexes_->WriteProblem().empty() && indexes_->Indexes().size() == entries_.size();
  }
}

// Drops the whole batch, records already written included. Load then puts counts, auto-increment
// counters and memo state back to what the files hold, and the lock is released last so that no
// other writer gets in between.
void DbfTable::AbandonBatch() noexcept {
  try {
    if (journal_) journal_->RollBack();
  } catch (...) {
    // The journal stays for the next opener.
  }
  journal_.reset();
  changed_.clear();
  appended_.clear();
  pendingBytes_ = 0;
  headerDirty_ = memoWritten_ = indexStale_ = false;
  touched_.clear();
  try {
    Load();
  } catch (...) {
  }
  ReleaseWriteLock();
}

void DbfTable::Flush() {
  if (!journal_) return;
  try {
    CommitBatch();
  } catch (...) {
    AbandonBatch();
    throw;
  }
}

// If Flush throws, closed_ is still false, but the batch is gone, so a second Close, such as the
// destructor's, can close the file.
void DbfTable::Close() {
  if (closed_) return;
  Flush();
  closed_ = true;
  memo_.reset();
  file_.Close();
}

}  // namespace kwt::dbase
