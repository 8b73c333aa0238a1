// The rollback journal of a batch of in-place changes to a table's files:
// "<table file name>.kwt-journal" beside the table.
//
// A batch (records appended, changed or deleted, header counters, the
// indexes written anew for them) lands whole or not at all:
//  1. before the batch changes a byte that a file held when the batch
//     began, the journal holds that byte and is on disk (Save, Sync);
//     files that grow are cut back to their size at the start (Track);
//  2. a file the batch replaces by a rename (an index written anew) or
//     creates is kept first under the journal's name + ".<n>" (a second
//     link to it, else a copy), or noted as absent (Keep);
//  3. the batch ends when every changed file is on disk (the caller's
//     part): the journal goes (Commit), then the kept files.
// A journal that a live writer works on carries a lock on its file. A
// journal without that lock is the leftover of a batch that did not end:
// RollBackInterruptedBatch puts every file back as it was when the batch
// began, before anything else reads or writes the table.
//
// Layout (little-endian): the 8 bytes "KWTJRNL1", a u32 nonce; then
// records: u8 kind, u32 payload length, the payload, u32 checksum of the
// nonce, kind, length and payload. A record that does not check (a write of
// the journal cut short) ends the journal: nothing it would have saved was
// overwritten yet, since the journal is made durable before every write
// that depends on it.
//   kind 1, a tracked file: u8 id, u64 size at the start (~0: absent), name
//   kind 2, saved bytes:    u8 id, u64 offset, the bytes
//   kind 3, a kept file:    u16 length + member name, then the kept file's
//                           name (empty: the member did not exist)
// Names are file names in the table's folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/io/file_io.h"

namespace kwt {

constexpr char kRollbackJournalSuffix[] = ".kwt-journal";
std::string RollbackJournalPath(const std::string& dbPath);

class RollbackJournal {
 public:
  // Starts the journal of a batch on the table at `dbPath` (whose folder
  // the caller has checked for writing). Raises kLocked when a journal
  // exists already, the file errors when it cannot be created.
  explicit RollbackJournal(std::string dbPath);
  // Closes the journal; unless it was committed or rolled back, its file
  // stays for the next opener to roll back.
  ~RollbackJournal();
  RollbackJournal(const RollbackJournal&) = delete;
  RollbackJournal& operator=(const RollbackJournal&) = delete;

  // Registers a file that the batch changes in place: a rollback cuts it
  // back to its size now and puts back the bytes Save keeps. Returns its
  // id; a file registered before gets the same id.
  int Track(const File& f);
  // Keeps the bytes of [offset, offset + len) of file `id` that lie within
  // its size at the start and are not kept yet (read from the file now).
  void Save(int id, uint64_t offset, uint64_t len);
  // Keeps the file at `path` as it is now, before the batch replaces it
  // (or notes that it does not exist, before the batch creates it). Once
  // per path and batch.
  void Keep(const std::string& path);
  // Makes what was recorded durable (nothing when nothing is new).
  void Sync();
  // Whether records were added since the last Sync.
  bool Pending() const { return !buffer_.empty() || unsynced_; }

  // Ends the batch; the caller has made every changed file durable.
  void Commit();
  // Puts every file back as it was at the start and removes the journal.
  void RollBack();

 private:
  struct Tracked {
    std::string name;
    File reader;  // the file, for its original bytes
    uint64_t size = 0;
    std::map<uint64_t, uint64_t> saved;  // start -> end of the ranges kept
  };
  void Append(uint8_t kind, const Bytes& payload);
  void WriteBuffer();

  std::string dbPath_;
  std::string path_;
  File file_;
  uint32_t nonce_ = 0;
  uint64_t written_ = 0;  // bytes of the journal in its file
  Bytes buffer_;          // records not written yet
  bool unsynced_ = false;
  bool folderSynced_ = false;
  bool done_ = false;
  std::vector<Tracked> tracked_;
  std::vector<std::string> kept_;   // member paths kept (or noted absent)
  std::vector<std::string> copies_;  // paths of the kept copies
};

// Whether a journal of an interrupted or running batch lies beside the
// table at `dbPath`, and whether a living writer works on it.
bool HasRollbackJournal(const std::string& dbPath);
bool RollbackJournalInUse(const std::string& dbPath);
// Whether `fileName` is one of the files a journal keeps beside it (kept
// copies, a journal being created) of the table file `dbName`.
bool IsJournalSideFile(const std::string& fileName, const std::string& dbName);

// When a journal lies beside the table at `dbPath` and nobody works on it,
// puts the table's files back as they were when its batch began and removes
// it. Returns whether it did. Raises kLocked when its writer still works,
// and the file errors when a file cannot be put back (the journal then
// stays for the next try). The caller has checked that the table may be
// written (lock files, read-only marks).
bool RollBackInterruptedBatch(const std::string& dbPath);

}  // namespace kwt
