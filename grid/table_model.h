// The model of TDBBGrid: one row per row of the open table (random access by
// position, nothing read for rows that are not shown), one column per field,
// and one more row at the end while a record is being inserted. The grid's
// delegate paints from the table itself; the model gives the editor its
// text, puts edited text into the record, and tells the view when rows come
// and go.
//
// A table of more rows than WindowFrom() is shown through a window: the
// model's rows are the `span` table rows from Base() on (and the row being
// inserted when the window reaches the end), so that the view lays out only
// what fits on the screen, whatever the size of the table; the grid moves
// the window as it scrolls. Model row r is table row Base() + r.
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

  // ---- the window over a large table
  // Tables of more rows than this are shown through a window.
  static int WindowFrom();
  static void SetWindowFrom(int rows);  // for tests
  bool Windowed() const { return windowed_; }
  int Base() const { return windowed_ ? base_ : 0; }
  // Table rows the window shows (the rows that fit on the screen).
  void SetSpan(int rows);
  int Span() const { return span_; }
  // The greatest base: the window ends with the table (and the row being
  // inserted).
  int MaxBase() const;
  // Moves the window to start at table row `base` (clamped); the view is
  // told that the rows' contents changed, or reset when their number did.
  void SetBase(int base);
  // Moves the window as little as needed to show table row `row` (the row
  // being inserted: TTable::kInsertRow); returns its model row.
  int ShowRow(int row);
  // Whether the table's row count differs from the one the rows were laid
  // out for (its chain turned out to hold another number of records).
  bool CountChanged() const;
  // Table rows including the row being inserted.
  int TableRows() const;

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
  void Lay();  // window and counts after the table changed
  TTable* table_ = nullptr;
  bool readOnly_ = false;
  bool windowed_ = false;
  int base_ = 0;
  int span_ = 1;
  int laidOut_ = 0;  // the table's row count the rows were laid out for
};

}  // namespace kwt
