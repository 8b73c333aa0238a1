// The BLOB fields of a table: its .MB, opened when first needed, reading
// and storing BLOB contents.
#include "engine/paradox/table.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/errors.h"
#include "engine/io/rollback_journal.h"
#include "engine/paradox/family.h"
#include "engine/paradox/table_internal.h"

namespace kwt {

using table_detail::Detail;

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

}  // namespace kwt
