// TTable: editing (Append, Edit, Post, Cancel, Delete) and the BLOBs of the
// record being edited.
#include "engine/dataset/ttable.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "engine/dataset/dataset_rules.h"
#include "engine/dataset/dbi.h"
#include "engine/dataset/filter_eval.h"
#include "engine/dataset/filter_parser.h"
#include "engine/dataset/secondary_index_info.h"
#include "engine/errors.h"
#include "engine/paradox/family.h"
#include "engine/paradox/passwords.h"
#include "engine/paradox/secondary_index.h"
#include "engine/paradox/structure_check.h"
#include "engine/paradox/table_create.h"
#include "engine/paradox/unique_values.h"
#include "engine/paradox/val_file.h"
#include "engine/paradox/write_gate.h"
#include "engine/text/case_fold.h"
#include "engine/text/codepage.h"
#include "engine/text/text_format.h"

namespace kwt {

using dataset_detail::DefSize;
using dataset_detail::SameName;

void TTable::EndEdit() {
  if (modified_)
    Post();
  else
    Cancel();
}

void TTable::BeginEditBuffer(bool fromCurrent) {
  const size_t rs = table_->RecordSize();
  if (fromCurrent) {
    const uint8_t* r = CurrentRecord();
    buffer_.assign(r, r + rs);
  } else {
    // The buffer of the last edit is reused (its size is the record size).
    if (buffer_.size() != rs) buffer_.resize(rs);
    std::memset(buffer_.data(), 0, rs);
  }
  ResetPending();
  modified_ = false;
}

void TTable::ClearPending() {
  const size_t n = fields_.size();
  if (pendingBlobs_.size() != n) {
    pendingBlobs_.assign(n, std::nullopt);
  } else if (pendingAny_) {
    for (std::optional<std::string>& b : pendingBlobs_) b.reset();
  }
  pendingAny_ = false;
}

void TTable::Append() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  BeginEditBuffer(false);
  SetState(TDataSetState::dsInsert);
}

void TTable::Insert() { Append(); }

void TTable::Edit() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  if (CursorCount() == 0) {
    Append();
    return;
  }
  BeginEditBuffer(true);
  SetState(TDataSetState::dsEdit);
}

void TTable::Cancel() {
  autoIncFloor_ = INT32_MIN;
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) {
    SetState(TDataSetState::dsBrowse);
    ResetPending();
    modified_ = false;
    ForgetCurrent();
  }
}

void TTable::Post() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsEdit) return;
  const auto& fields = table_->Fields();
  // Required values (auto-increment fields are numbered below).
  for (size_t i = 0; anyRequired_ && i < fields.size(); ++i) {
    if (!FieldRequired(int(i)) || fields[i].type == PxType::AutoInc) continue;
    if (fields_[i].IsNull()) throw EDBEngineError(0, "Feld '" + fieldNames_[i] + "' muss einen Wert haben");
  }
  table_->CheckWritable();
  // The record as stored: storing BLOBs and numbering auto-increment fields
  // change it, in a copy, so that a failed Post leaves the buffer as it was.
  const bool numbered = state_ == TDataSetState::dsInsert && table_->HasAutoInc();
  uint8_t* rec = buffer_.data();
  if (pendingAny_ || numbered) {
    post_.assign(buffer_.begin(), buffer_.end());
    rec = post_.data();
  }
  // The keys are checked before anything is written, BLOBs included; an
  // auto-increment field with the number the record would get.
  UniqueIndexValues* unique = UniqueValues();
  const uint8_t* probe = rec;
  const int32_t lastNumber = std::max(table_->AutoIncCounter(), autoIncFloor_);
  if ((table_->KeyFieldCount() > 0 || unique) && numbered && lastNumber < INT32_MAX) {
    probe_.assign(rec, rec + buffer_.size());
    for (size_t i = 0; i < fields.size() && int(i) < keptAutoIncFrom_; ++i)
      if (fields[i].type == PxType::AutoInc)
        EncodeField(fields[i], Value::Int(lastNumber + 1), probe_.data());
    probe = probe_.data();
  }
  if (table_->KeyFieldCount() > 0) {
    const auto clash = table_->FindKey(probe);
    if (clash && (state_ == TDataSetState::dsInsert || table_->PositionOf(*clash) != TablePos(pos_)))
      RaiseEngine(dbierr::kKeyViol, "Tabelle: " + table_->Path());
  }
  if (unique) {
    if (state_ == TDataSetState::dsEdit) {
      const uint8_t* old = table_->Record(table_->Locate(TablePos(pos_)));
      replaced_.assign(old, old + buffer_.size());
    }
    unique->Check(ParadoxTable(), probe, state_ == TDataSetState::dsEdit ? replaced_.data() : nullptr);
  }
  // BLOBs first: the record must refer to stored contents.
  if (pendingAny_)
    for (size_t i = 0; i < fields.size(); ++i)
      if (i < pendingBlobs_.size() && pendingBlobs_[i]) table_->StoreBlob(int(i), *pendingBlobs_[i], rec);
  int64_t removed = -1;
  uint32_t at = 0;
  if (state_ == TDataSetState::dsInsert) {
    const RecordPos p = table_->InsertNumbered(rec, autoIncFloor_);
    if (unique) unique->Add(rec);
    at = table_->PositionOf(p);
  } else {
    removed = TablePos(pos_);
    const RecordPos p = table_->Update(table_->Locate(TablePos(pos_)), rec);
    if (unique) {
      unique->Remove(replaced_.data());
      unique->Add(rec);
    }
    at = table_->PositionOf(p);
  }
  if (filterActive_) {
    // The cursor stays at the record when it matches, else at the matching
    // record that follows it.
    AdjustMatches(removed, at);
    if (indexName_.empty()) {
      pos_ = uint32_t(std::lower_bound(matches_.begin(), matches_.end(), at) - matches_.begin());
    } else {
      const auto it = std::find(matches_.begin(), matches_.end(), at);
      if (it != matches_.end()) pos_ = uint32_t(it - matches_.begin());
    }
    if (!matches_.empty() && pos_ >= matches_.size()) pos_ = uint32_t(matches_.size() - 1);
  } else {
    pos_ = CursorPosOf(at);
  }
  SetState(TDataSetState::dsBrowse);
  ResetPending();
  modified_ = false;
  autoIncFloor_ = INT32_MIN;
  ForgetCurrent();
  eof_ = CursorCount() == 0;
  bof_ = false;
}

Table& TTable::ParadoxTable() {
  Table* t = Handle();
  if (!t) RaiseEngine(dbierr::kNotSupported, name_ + ": die Tabelle ist keine Paradox-Tabelle");
  return *t;
}

UniqueIndexValues* TTable::LoadUniqueValues() {
  // Read once, and anew when another process has written to the table.
  table_->ReadWholeChain();
  if (!unique_ || uniqueReloads_ != table_->ReloadCount()) {
    unique_.reset();
    unique_ = std::make_unique<UniqueIndexValues>(ParadoxTable());
    uniqueReloads_ = table_->ReloadCount();
  }
  return unique_->Empty() ? nullptr : unique_.get();
}

void TTable::Delete() {
  CheckActive();
  if (view_) RefuseInView();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  if (table_->ReadOnly()) Refuse("Eine Datenmenge, die nur zum Lesen ist, kann nicht geändert werden");
  if (CursorCount() == 0) RaiseEngine(dbierr::kEof, "Tabelle: " + table_->Path());
  UniqueIndexValues* unique = UniqueValues();
  if (unique) {
    const uint8_t* old = table_->Record(table_->Locate(TablePos(pos_)));
    replaced_.assign(old, old + table_->RecordSize());
  }
  const uint32_t gone = TablePos(pos_);
  table_->Remove(table_->Locate(gone));
  if (unique) unique->Remove(replaced_.data());
  ForgetCurrent();
  if (filterActive_)
    AdjustMatches(gone, -1);
  else if (!indexName_.empty())
    RebuildOrder();
  if (CursorCount() == 0) {
    pos_ = 0;
    eof_ = true;
  } else if (pos_ >= CursorCount()) {
    pos_ = CursorCount() - 1;
  }
}

std::string& TTable::PendingBlob(int i, bool& present) {
  static std::string none;
  present = false;
  if ((state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) && size_t(i) < pendingBlobs_.size() &&
      pendingBlobs_[size_t(i)]) {
    present = true;
    return *pendingBlobs_[size_t(i)];
  }
  return none;
}

void TTable::SetPendingBlob(int i, std::string stored) {
  EditBuffer();
  pendingBlobs_.at(size_t(i)) = std::move(stored);
  pendingAny_ = true;
  // Mark the field non-blank or blank in the buffer right away so that
  // IsNull and the required check see the new state.
  const FieldDesc& f = Desc(i);
  const uint32_t length = uint32_t(pendingBlobs_[size_t(i)]->size());
  if (f.width < kBlobTrailer) {
    BlobRef ref;
    ref.length = length;
    EncodeBlobRef(f, ref, buffer_.data());  // refuses the field
    return;
  }
  // A reference with an empty leader, nothing stored yet and the length.
  uint8_t* p = buffer_.data() + f.offset;
  std::memset(p, 0, size_t(f.width));
  putLE32(p + f.width - kBlobTrailer + 4, length);
}

std::string TTable::ReadBlobOf(int i) {
  bool pending = false;
  // A viewed row other than the one being edited has no pending contents.
  std::string& p = PendingBlob(i, pending);
  if (pending && (!view_ || viewOfEdit_)) return p;
  const uint8_t* r = CurrentRecord();
  if (!r) return {};
  return table_->ReadBlob(i, r);
}

}  // namespace kwt
