// Storage of one open dBase table: its header, records by physical number
// (1-based, deleted ones included), field values, memos, and the indexes it
// offers; changes in batches that land whole.
//
// Reading: the record count is the header's, bounded by the records the
// file holds (a count larger than the file is a known damage: check.h).
// Records are read through a window of whole records.
//
// Writing (dBase III-7 tables; FoxPro tables are read only). Records appended, changed and marked deleted (or undeleted) are
// kept in memory and reach the files at the end of a batch (Flush, Close,
// and when more than kPendingBytes wait), in this order: memos (appended to
// the memo file as they are set), records, the end-of-file marker, the
// header (count, date, auto-increment counters), the memo file's header,
// then every index file written anew from the records (when a key changed).
// Before a batch changes a byte a file held, the engine's rollback journal
// holds it and is on disk; replaced index files are kept by it; so a process
// killed at any write leaves the state before or after the batch (the next
// opener rolls back). Every batch first passes the write gate: the table's
// real folder, the Paradox programs' lock files and PARADOX.DRO there, the
// byte-range locks of dBase programs on the table's files (dbf_locks.h),
// write permission of each file, and indexes whose keys we can compute.
//
// Locking: the table holds our open lock (shared or exclusive) on the .DBF
// while open and the write lock while a batch runs (file_io.h lockrange),
// as the Paradox storage does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/dbase/dbf_header.h"
#include "engine/dbase/dbf_indexes.h"
#include "engine/dbase/memo_file.h"
#include "engine/io/file_io.h"
#include "engine/paradox/table.h"
#include "engine/text/codepage.h"
#include "engine/value.h"

namespace kwt {
class RollbackJournal;
}

namespace kwt::dbase {

struct DbfOpenOptions {
  std::vector<std::string> ndx;  // single indexes to read and keep up to date
  int defaultCodepage = 850;     // for tables whose header names none
};

class DbfTable {
 public:
  static constexpr size_t kPendingBytes = size_t(4) << 20;

  // Opens the .DBF at `path`. Before anything is read, a shared or
  // exclusive open rolls back what a killed writer of ours left where the
  // gate lets it. Raises EDBEngineError: kNoSuchTable, kNotATable,
  // kCorruptHeader, kLocked (another open conflicts, or an exclusive open
  // while a dBase program holds locks on the table), kOsAccess.
  DbfTable(const std::string& path, OpenMode mode, const DbfOpenOptions& options = {});
  ~DbfTable();  // Close(), swallowing a failure
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  const std::string& Path() const { return path_; }
  const DbfHeader& Header() const { return h_; }
  const std::vector<DbfField>& Fields() const { return h_.fields; }
  bool ReadOnly() const { return !file_.Writable(); }
  bool Exclusive() const { return mode_ == OpenMode::Exclusive; }
  int CodepageNumber() const { return codepage_; }
  const Codepage& Cp() const;

  // Records 1..RecordCount().
  uint32_t RecordCount() const { return count_; }
  // The bytes of record `recno` (deletion flag first); valid until the next
  // call on this table. Raises kRecNotFound outside 1..RecordCount().
  const uint8_t* Record(uint32_t recno);
  static bool Deleted(const uint8_t* rec) { return rec[0] == kDeletedFlag; }
  // Field `field` of `rec`: as DecodeValue (dbf_field_codec.h), memo
  // fields with their content (Text for M, Bytes for the others).
  Value FieldValue(const uint8_t* rec, int field);
  // The content of memo field `field` of `rec` (empty when blank). Raises
  // kCorruptBlob when the memo file is missing or the reference broken.
  std::string ReadMemo(const uint8_t* rec, int field);
  MemoFile* Memo() { return memo_.get(); }
  const std::string& MemoPath() const { return memoPath_; }
  // The indexes it offers (production tags, then the .NDX files).
  const IndexSet& Indexes() const { return *indexes_; }

  // ---- writing (kTableReadOnly, kLocked, kNotSupported, kInvalidValue ...)
  // Raises when the table cannot be written at all, changing nothing.
  void CheckWritable() const;
  // A record with every field blank.
  Bytes BlankRecord() const;
  // Puts `v` into field `field` of `rec`; memo fields take their content
  // (Text or Bytes), which goes into the memo file at once (within the
  // batch). Text is in the table's code page.
  void SetValue(Bytes& rec, int field, const Value& v);
  // Appends `rec`; blank auto-increment fields get the next number, a level-7
  // field's number given is kept and the counter goes above it. Returns its
  // record number.
  uint32_t Append(Bytes rec);
  // Raises the next number of the level-7 auto-increment field `field` to
  // `next` when it is lower (within the batch).
  void RaiseAutoInc(int field, uint32_t next);
  // Replaces record `recno` by `rec`.
  void Update(uint32_t recno, const Bytes& rec);
  // Marks record `recno` deleted, or takes the mark away.
  void SetDeleted(uint32_t recno, bool deleted);
  // Ends the batch: on return every file agrees and is on disk.
  void Flush();
  bool InBatch() const { return journal_ != nullptr; }
  void Close();

 private:
  void Load();
  void ReadHeader();
  void CheckGate() const;
  void BeginBatch();
  void CommitBatch();
  void AbandonBatch() noexcept;
  void WritePending();
  void TakeWriteLock();
  void ReleaseWriteLock();
  RecordWalk Walk();
  void NoteKeyChange(const uint8_t* before, const uint8_t* after, uint32_t recno);

  std::string path_;
  OpenMode mode_;
  DbfOpenOptions options_;
  File file_;
  DbfHeader h_;
  uint32_t count_ = 0;       // records, the pending appends included
  uint32_t fileCount_ = 0;   // records in the file
  int codepage_ = 0;
  mutable std::shared_ptr<const Codepage> cp_;
  std::string memoPath_;
  std::unique_ptr<MemoFile> memo_;
  std::unique_ptr<IndexSet> indexes_;
  std::string splitProblem_;

  // The read window: records [winFirst_, winFirst_ + winCount_).
  Bytes window_;
  uint32_t winFirst_ = 0, winCount_ = 0;
  Bytes scratch_;

  // The batch.
  std::unique_ptr<RollbackJournal> journal_;
  int dbfId_ = -1, memoId_ = -1;
  bool writeLocked_ = false;
  std::map<uint32_t, Bytes> changed_;  // records of the file changed in this batch
  std::vector<Bytes> appended_;        // records behind the file's
  size_t pendingBytes_ = 0;
  bool headerDirty_ = false;
  bool memoWritten_ = false;
  bool indexStale_ = false;
  // The entries of every index as the files hold them after the last batch
  // (kept, so that the next batch only merges its records' keys in);
  // empty when not known.
  std::vector<std::vector<KeyEntry>> entries_;
  bool entriesKnown_ = false;
  std::vector<uint32_t> touched_;  // records changed or appended in this batch
  File::Stamp stamp_;
  bool closed_ = false;
};

}  // namespace kwt::dbase
