// TTable: the cursor, the rows a view paints, and the filter.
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

// ----------------------------------------------------------------- cursor

void TTable::First() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  SetCursor(0);
  bof_ = true;
  eof_ = CursorCount() == 0;
}

void TTable::Next() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  bof_ = false;
  if (eof_) return;
  ReachRow(pos_ + 1);
  if (pos_ + 1 >= CursorCount()) {
    eof_ = true;
    return;
  }
  SetCursor(pos_ + 1);
}

void TTable::Prior() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  const uint32_t n = CursorCount();
  if (n == 0) {
    bof_ = eof_ = true;
    return;
  }
  eof_ = false;
  if (bof_) return;
  if (pos_ == 0 || pos_ >= n) {
    if (pos_ >= n) SetCursor(n - 1);
    bof_ = pos_ == 0;
    return;
  }
  SetCursor(pos_ - 1);
}

void TTable::Last() {
  CheckActive();
  if (view_) RefuseInView();
  CheckBrowseMode();
  // The last record is the chain's, whatever the header counts.
  if (!filterActive_) table_->ReadWholeChain();
  const uint32_t n = CursorCount();
  SetCursor(n == 0 ? 0 : n - 1);
  eof_ = true;
  bof_ = n == 0;
}

int TTable::RecNo() const {
  CheckActive();
  if (view_) return viewRecNo_;
  if (state_ == TDataSetState::dsInsert) return -1;
  if (CursorCount() == 0) return 0;
  // A dBase record keeps its physical number; a Paradox record counts in the cursor.
  if (const std::optional<uint32_t> n = table_->PhysicalNumber(TablePos(pos_))) return int(*n);
  return int(pos_ + 1);
}

void TTable::SetShowDeleted(bool on) {
  showDeleted_ = on;
  if (!table_) return;
  CheckBrowseMode();
  table_->ShowDeleted(on);
  ForgetCurrent();
  RebuildOrder();
  if (filterActive_) CollectMatches();
  First();
}

bool TTable::RecordDeleted() {
  CheckActive();
  if (view_) return !viewOfEdit_ && viewDeleted_;
  if (CursorCount() == 0 || state_ == TDataSetState::dsInsert) return false;
  return table_->Deleted(TablePos(pos_));
}

int TTable::RecordCount() const {
  CheckActive();
  return int(CursorCount());
}

// ------------------------------------------------------------------ rows

int TTable::RowCount() const {
  CheckActive();
  return int(CursorCount());
}

int TTable::CurrentRow() const {
  if (!table_ || state_ == TDataSetState::dsInsert) return -1;
  const uint32_t n = CursorCount();
  if (n == 0) return -1;
  return int(std::min(pos_, n - 1));
}

bool TTable::MoveToRow(int row) {
  CheckActive();
  if (view_) RefuseInView();
  if (row >= 0) ReachRow(uint32_t(row));
  if (row < 0 || uint32_t(row) >= CursorCount()) return false;
  CheckBrowseMode();
  // Posting may have changed the rows.
  if (uint32_t(row) >= CursorCount()) return false;
  SetCursor(uint32_t(row));
  bof_ = row == 0;
  eof_ = false;
  return true;
}

void TTable::ReachRow(uint32_t row) {
  if (paradox_)
    ReachRowIn(*paradox_, row);
  else
    ReachRowIn(*table_, row);
}

template <class S>
void TTable::ReachRowIn(S& s, uint32_t row) {
  if (filterActive_ || s.ChainKnown()) return;
  // The header's count may promise more or fewer records than the chain
  // holds: the chain is read as far as the row, and for the row the header
  // counts as the last one, to its end.
  const uint64_t reloads = s.ReloadCount();
  s.ReadChainPast(row);
  if (row + 1 >= CursorCount()) s.ReadWholeChain();
  // Read anew (another process wrote): the record at hand may be gone.
  if (s.ReloadCount() != reloads) ForgetCurrent();
}

TTable::RowView TTable::ViewRow(int row) {
  CheckActive();
  if (view_) RefuseInView();
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  if (row == kInsertRow) {
    if (state_ != TDataSetState::dsInsert) Refuse("Es wird kein Datensatz eingefügt");
    view_ = buffer_.data();
    viewOfEdit_ = true;
    viewRecNo_ = -1;
  } else {
    if (row >= 0) ReachRow(uint32_t(row));
    if (row < 0 || uint32_t(row) >= CursorCount())
      RaiseEngine(dbierr::kEof, "Zeile " + std::to_string(row) + " von " + std::to_string(CursorCount()));
    if (state_ == TDataSetState::dsEdit && uint32_t(row) == pos_) {
      view_ = buffer_.data();
      viewOfEdit_ = true;
    } else {
      const uint8_t* r = table_->Record(table_->Locate(TablePos(uint32_t(row))));
      viewRec_.assign(r, r + table_->RecordSize());
      view_ = viewRec_.data();
      viewOfEdit_ = false;
    }
    const std::optional<uint32_t> n = table_->PhysicalNumber(TablePos(uint32_t(row)));
    viewRecNo_ = n ? int(*n) : row + 1;
    viewDeleted_ = showDeleted_ && table_->Deleted(TablePos(uint32_t(row)));
  }
  // What reads the record at hand reads the viewed one; nothing writes.
  viewSavedAtHand_ = atHand_;
  viewSavedEditing_ = editing_;
  atHand_ = viewOfEdit_ && editing ? nullptr : view_;
  editing_ = nullptr;
  return RowView(this);
}

void TTable::EndView() {
  if (!view_) return;
  view_ = nullptr;
  atHand_ = viewSavedAtHand_;
  editing_ = viewSavedEditing_;
}

void TTable::RefuseInView() const { Refuse("Die Datenmenge wird gerade zeilenweise gelesen"); }

// ---------------------------------------------------------------- filter

void TTable::SetFilter(const std::string& text) {
  if (view_) RefuseInView();
  if (table_) CheckBrowseMode();
  bool changed = false;
  if (text != filterText_) {
    std::shared_ptr<const FilterNode> expr = ParseFilter(text);
    std::shared_ptr<const FilterCondition> cond;
    if (table_ && expr) cond = std::make_shared<const FilterCondition>(*expr, *table_, fieldNames_);
    filterText_ = text;
    filterExpr_ = std::move(expr);
    condition_ = std::move(cond);
    changed = true;
  } else if (table_ && filterExpr_ && !condition_) {
    BindFilter();
    changed = true;
  }
  if (!table_ || !filtered_) return;
  // An unchanged condition that is in force only moves to the first record.
  if (changed || (condition_ != nullptr) != filterActive_) {
    if (condition_) {
      try {
        CollectMatches();
        filterActive_ = true;
      } catch (...) {
        filterActive_ = false;
        filtered_ = false;
        matches_.clear();
        First();
        throw;
      }
    } else {
      filterActive_ = false;
      matches_.clear();
    }
  }
  First();
}

void TTable::SetFiltered(bool on) {
  if (view_) RefuseInView();
  if (!table_) {
    filtered_ = on;
    return;
  }
  CheckBrowseMode();
  if (on != filtered_) {
    if (on) {
      if (filterExpr_ && !condition_) BindFilter();
      if (condition_) {
        try {
          CollectMatches();
        } catch (...) {
          matches_.clear();
          throw;
        }
        filterActive_ = true;
      }
      filtered_ = true;
    } else {
      filtered_ = false;
      filterActive_ = false;
      matches_.clear();
      matches_.shrink_to_fit();
    }
  }
  First();
}

void TTable::BindFilter() {
  condition_.reset();
  if (filterExpr_) condition_ = std::make_shared<const FilterCondition>(*filterExpr_, *table_, fieldNames_);
}

void TTable::CollectMatches() {
  const FilterCondition& c = *condition_;
  std::vector<uint32_t> found;
  if (order_.empty()) {
    // Block by block: each record is a step in its block, nothing is searched.
    uint32_t pos = 0;
    const int blocks = table_->BlockCount();
    for (int b = 0; b < blocks; ++b) {
      const int n = table_->BlockRecords(b);
      for (int r = 0; r < n; ++r, ++pos)
        if (c.Matches(table_->Record({b, r}))) found.push_back(pos);
    }
  } else {
    for (const uint32_t tp : order_)
      if (c.Matches(table_->Record(table_->Locate(tp)))) found.push_back(tp);
  }
  matches_ = std::move(found);
  matchesReloads_ = table_->ReloadCount();
}

void TTable::AdjustMatches(int64_t removed, int64_t added) {
  if (!filterActive_) return;
  // In an index's order, or after another process wrote: everything anew.
  if (!indexName_.empty() || table_->ReloadCount() != matchesReloads_) {
    if (!indexName_.empty()) RebuildOrder();
    CollectMatches();
    return;
  }
  // Table order: matches_ is sorted; positions behind a removed record move
  // down, those from an added one on move up.
  if (removed >= 0) {
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), uint32_t(removed));
    auto from = it;
    if (it != matches_.end() && *it == uint32_t(removed)) from = matches_.erase(it);
    for (auto i = from; i != matches_.end(); ++i) --*i;
  }
  if (added >= 0) {
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), uint32_t(added));
    for (auto i = it; i != matches_.end(); ++i) ++*i;
    if (condition_->Matches(table_->Record(table_->Locate(uint32_t(added))))) matches_.insert(it, uint32_t(added));
  }
}

const uint8_t* TTable::FetchCurrentRecord() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsEdit) return buffer_.data();
  const uint32_t count = CursorCount();
  if (count == 0) return nullptr;
  if (currentValid_) return current_.data();
  return paradox_ ? FetchFrom(*paradox_, count) : FetchFrom(*table_, count);
}

template <class S>
const uint8_t* TTable::FetchFrom(S& s, uint32_t count) {
  if (pos_ >= count) pos_ = count - 1;
  // Reading on from the last record found is a step, not a search.
  const uint64_t layout = s.Layout();
  RecordPos at = at_;
  const bool known = atValid_ && atLayout_ == layout && order_.empty() && !filterActive_ &&
                     (pos_ == atPos_ || (pos_ == atPos_ + 1 && s.StepForward(at)));
  if (!known) {
    at = s.Locate(TablePos(pos_));
    // Reading on may show that the chain holds fewer records than its
    // header said: the cursor stays on the last one there is.
    if (const uint32_t n = CursorCount(); n < count) {
      if (n == 0) return nullptr;
      pos_ = std::min(pos_, n - 1);
      at = s.Locate(TablePos(pos_));
    }
  }
  atValid_ = false;
  const uint8_t* r = s.Record(at);
  const size_t rs = s.RecordSize();
  if (current_.size() == rs)
    std::memcpy(current_.data(), r, rs);
  else
    current_.assign(r, r + rs);
  currentValid_ = true;
  atHand_ = current_.data();
  at_ = at;
  atPos_ = pos_;
  atLayout_ = layout;
  atValid_ = true;
  return current_.data();
}

}  // namespace kwt
