// The model of TDBBGrid: one row per row of the open table (random access by
// position, nothing read for rows that are not shown), one column per field,
// and one more row at the end while a record is being inserted. The grid's
// delegate paints from the table itself; the model gives the editor its
// text, puts edited text into the record, and tells the view when rows come
// and go.
#pragma once

#include <map>
#include <utility>

#include <QAbstractTableModel>

namespace kwt {

class TTable;

class TTableModel : public QAbstractTableModel {
 public:
  explicit TTableModel(QObject* parent = nullptr);

  TTable* Table() const { return table_; }
  void SetTable(TTable* table);
  // The table was read anew (opened, closed, filtered, posted, deleted).
  void Reset();

  // The table's row shown in model row `row`: TTable::kInsertRow for the
  // row of the record being inserted.
  int EngineRow(int row) const;
  // Model row of the record being inserted, or -1.
  int InsertRow() const;
  // The record being inserted now has its row (after TTable::Append), or
  // has gone (after Cancel).
  void InsertStarted();
  void InsertEnded();
  // Whether the record of `row` is the one being edited or inserted.
  bool EditingRow(int row) const;

  // The text the editor starts with.
  QString EditText(int row, int column) const;
  // Puts `text` into the field of the record of `row` (editing the record
  // first); raises the engine's failure, which leaves the field as it was.
  void SetCellText(int row, int column, const QString& text);
  // Whether the field of `column` can be edited in a cell.
  bool CellEditable(int column) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  bool Open() const;
  TTable* table_ = nullptr;
  bool readOnly_ = false;
};

}  // namespace kwt
