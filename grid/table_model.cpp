/*
 * Shows a TTable to a Qt view, reading cells from the table whenever the view asks. A table above
 * a set number of rows is shown through a window: the model then has at most span_ rows, and base_
 * is the table row behind model row 0. EngineRow and ShowRow translate between the two numberings,
 * and a record being inserted adds one row at the end. Whether there is a window is settled only
 * in Lay, so changes to the table have to be reported through SetTable, Reset or the insert
 * methods.
 */
#include "grid/table_model.h"

#include <algorithm>
#include <exception>

#include "engine/dataset/ttable.h"

namespace kwt {

namespace {
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
// A view lays out one header section per row: beyond this, a window.
int g_windowFrom = 10000;
}  // namespace

int TTableModel::WindowFrom() { return g_windowFrom; }
// Shared by all models; each one follows the new limit from its next Lay.
void TTableModel::SetWindowFrom(int rows) { g_windowFrom = std::max(1, rows); }

TTableModel::TTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TTableModel::SetTable(TTable* table) {
  beginResetModel();
  table_ = table;
  Lay();
  endResetModel();
}

void TTableModel::Reset() {
  beginResetModel();
  Lay();
  endResetModel();
}

// Runs inside a model reset because the row count may change. windowed_ must be set before MaxBase
// reads it: with the limit at 10000, 10001 rows and a span of 30 give a window whose last base is
// 9971.
void TTableModel::Lay() {
  laidOut_ = Open() ? table_->RowCount() : 0;
  windowed_ = laidOut_ > g_windowFrom;
  base_ = std::clamp(base_, 0, MaxBase());
}

int TTableModel::TableRows() const {
  if (!Open()) return 0;
  return table_->RowCount() + (table_->State() == TDataSetState::dsInsert ? 1 : 0);
}

int TTableModel::MaxBase() const { return windowed_ ? std::max(0, TableRows() - span_) : 0; }

void TTableModel::SetSpan(int rows) {
  rows = std::max(1, rows);
  if (rows == span_) return;
  // Without a window the span has no effect on the rows, so it is only remembered.
  if (!windowed_) {
    span_ = rows;
    return;
  }
  beginResetModel();
  span_ = rows;
  base_ = std::clamp(base_, 0, MaxBase());
  endResetModel();
}

void TTableModel::SetBase(int base) {
  if (!windowed_) return;
  base = std::clamp(base, 0, MaxBase());
  if (base == base_) return;
  const int rows = rowCount();
  base_ = base;
  // With an unchanged row count the view need only repaint, which keeps its selection; a different
  // count calls for a reset.
  if (rowCount() != rows) {
    Reset();
    return;
  }
  if (rows > 0 && columnCount() > 0) {
    emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, 0, rows - 1);
  }
}

// Moves the window just far enough and returns the model row. With base 100 and span 20, row 125
// of a long table sets the base to 106 and returns 19.
int TTableModel::ShowRow(int row) {
  if (!windowed_) return row == TTable::kInsertRow ? InsertRow() : row;
  if (row == TTable::kInsertRow) row = TableRows() - 1;
  if (row < base_)
    SetBase(row);
  else if (row >= base_ + span_)
    SetBase(row - span_ + 1);
  return row - base_;
}

bool TTableModel::CountChanged() const { return Open() && table_->RowCount() != laidOut_; }

bool TTableModel::Open() const { return table_ && table_->Active(); }

int TTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !Open()) return 0;
  const int rows = TableRows();
  return windowed_ ? std::clamp(rows - base_, 0, span_) : rows;
}

int TTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !Open()) return 0;
  return table_->FieldCount();
}

int TTableModel::EngineRow(int row) const {
  // The row after the last stored one is the new record: with base 0 and 5 stored rows, model row
  // 5 gives kInsertRow.
  if (Open() && table_->State() == TDataSetState::dsInsert && Base() + row == table_->RowCount()) return TTable::kInsertRow;
  return Base() + row;
}

int TTableModel::InsertRow() const {
  if (!Open() || table_->State() != TDataSetState::dsInsert) return -1;
  return table_->RowCount() - Base();
}

void TTableModel::InsertStarted() {
  if (windowed_) {
    // The window moves to the end, where the new row is.
    Reset();
    ShowRow(TTable::kInsertRow);
    return;
  }
  // RowCount leaves out the record being inserted, so it is also that record's index.
  const int row = table_->RowCount();
  // The row is there already for the view's queries during the signal.
  beginInsertRows(QModelIndex(), row, row);
  endInsertRows();
}

void TTableModel::InsertEnded() {
  if (windowed_) {
    Reset();
    return;
  }
  const int row = table_->RowCount();
  beginRemoveRows(QModelIndex(), row, row);
  endRemoveRows();
}

bool TTableModel::EditingRow(int row) const {
  if (!Open()) return false;
  const TDataSetState s = table_->State();
  if (s == TDataSetState::dsInsert) return EngineRow(row) == TTable::kInsertRow;
  return s == TDataSetState::dsEdit && table_->CurrentRow() == EngineRow(row);
}

QString TTableModel::EditText(int row, int column) const {
  if (!Open() || column < 0 || column >= table_->FieldCount()) return {};
  // Fields takes no row, so the row is chosen by ViewRow beforehand, and its result stays in scope
  // while the field is read.
  const TTable::RowView view = table_->ViewRow(EngineRow(row));
  return FromUtf8(table_->Fields(column).AsString());
}

bool TTableModel::CellEditable(int column) const {
  if (!Open() || column < 0 || column >= table_->FieldCount() || table_->ReadOnly()) return false;
  switch (table_->Fields(column).DataType()) {
    case ftAutoInc:
    case ftMemo:
    case ftFmtMemo:
    case ftGraphic:
    case ftBlob:
    case ftParadoxOle:
    case ftBytes:
    case ftUnknown: return false;
    default: return true;
  }
}

void TTableModel::SetCellText(int row, int column, const QString& text) {
  if (!Open()) return;
  const int engineRow = EngineRow(row);
  if (engineRow != TTable::kInsertRow) {
    // Editing must be on this row before the field is set. A row already being edited is left as
    // it is; otherwise the table moves there if needed and then starts editing.
    if (table_->State() == TDataSetState::dsBrowse || table_->CurrentRow() != engineRow) {
      if (table_->CurrentRow() != engineRow) table_->MoveToRow(engineRow);
      table_->Edit();
    }
  }
  TField& f = table_->Fields(column);
  const std::string value = text.toStdString();
  // Nothing to write when the text is what the field holds: a cell that
  // was opened and left unchanged does not make the record modified.
  if (f.AsString() == value) return;
  f.SetAsString(value);
  const QModelIndex i = index(row, column);
  emit dataChanged(i, i);
  // The row's mark may have changed with the table's state.
  emit headerDataChanged(Qt::Vertical, row, row);
}

QVariant TTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Open()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
  // Qt calls this while painting and expects no exceptions, so a cell that cannot be read stays
  // blank.
  try {
    const TTable::RowView view = table_->ViewRow(EngineRow(index.row()));
    TField& f = table_->Fields(index.column());
    return FromUtf8(role == Qt::EditRole ? f.AsString() : f.DisplayText());
  } catch (const std::exception&) {
    return {};
  }
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !Open()) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= table_->FieldCount()) return {};
    return FromUtf8(table_->Fields(section).FieldName());
  }
  return {};  // the indicator column draws its own marks
}

Qt::ItemFlags TTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (CellEditable(index.column())) f |= Qt::ItemIsEditable;
  return f;
}

bool TTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  try {
    SetCellText(index.row(), index.column(), value.toString());
    return true;
  } catch (const std::exception&) {
    // False tells the view that the value was not taken.
    return false;
  }
}

}  // namespace kwt
