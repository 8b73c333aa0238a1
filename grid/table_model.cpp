#include "grid/table_model.h"

#include <exception>

#include "engine/ttable.h"

namespace kwt {

namespace {
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

TTableModel::TTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TTableModel::SetTable(TTable* table) {
  beginResetModel();
  table_ = table;
  endResetModel();
}

void TTableModel::Reset() {
  beginResetModel();
  endResetModel();
}

bool TTableModel::Open() const { return table_ && table_->Active(); }

int TTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !Open()) return 0;
  return table_->RowCount() + (table_->State() == TDataSetState::dsInsert ? 1 : 0);
}

int TTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || !Open()) return 0;
  return table_->FieldCount();
}

int TTableModel::EngineRow(int row) const {
  if (Open() && table_->State() == TDataSetState::dsInsert && row == table_->RowCount()) return TTable::kInsertRow;
  return row;
}

int TTableModel::InsertRow() const {
  if (!Open() || table_->State() != TDataSetState::dsInsert) return -1;
  return table_->RowCount();
}

void TTableModel::InsertStarted() {
  const int row = table_->RowCount();
  // The row is there already for the view's queries during the signal.
  beginInsertRows(QModelIndex(), row, row);
  endInsertRows();
}

void TTableModel::InsertEnded() {
  const int row = table_->RowCount();
  beginRemoveRows(QModelIndex(), row, row);
  endRemoveRows();
}

bool TTableModel::EditingRow(int row) const {
  if (!Open()) return false;
  const TDataSetState s = table_->State();
  if (s == TDataSetState::dsInsert) return EngineRow(row) == TTable::kInsertRow;
  return s == TDataSetState::dsEdit && table_->CurrentRow() == row;
}

QString TTableModel::EditText(int row, int column) const {
  if (!Open() || column < 0 || column >= table_->FieldCount()) return {};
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
  emit headerDataChanged(Qt::Vertical, row, row);
}

QVariant TTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Open()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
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
    return false;
  }
}

}  // namespace kwt
