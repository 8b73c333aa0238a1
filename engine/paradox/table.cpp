// Opening a table (its header, the family beside it), reading it anew
// after another process wrote, flushing and closing.
#include "engine/paradox/table.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/io/lock_files.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/settings.h"
#include "engine/paradox/table_internal.h"
#include "engine/paradox/table_recovery.h"
#include "engine/paradox/write_gate.h"
#include "engine/text/collation.h"
#include "engine/text/sort_order.h"

namespace kwt {

using table_detail::Detail;

namespace {
constexpr uint32_t kMaxHeaderBytes = 0x10000;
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

}  // namespace kwt
