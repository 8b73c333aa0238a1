// Batches: the write gate and the write lock before the first write, the
// rollback journal, ending a batch (commit) or putting its files back
// (abandon), companions replaced within a batch, the header counters
// written right.
#include "engine/paradox/table.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/errors.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/io/temp_file.h"
#include "engine/paradox/family.h"
#include "engine/paradox/leftovers.h"
#include "engine/paradox/table_internal.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/write_gate.h"

namespace kwt {

using table_detail::CoarseNow;
using table_detail::Detail;

namespace {
constexpr auto kWriteLockWait = std::chrono::seconds(3);
}  // namespace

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

}  // namespace kwt
