// TDBBGrid: the data grid of the inspector. A table view over the open table
// of a data source, with a title row of field names, an indicator column,
// cell lines, resizable columns, editing inside the cell, Tab from cell to
// cell, a confirmation before a record is deleted, and a new record dropped
// when the grid loses the focus while it is unchanged.
//
// Its data cells are painted in two colours by the parity of the record
// number (ColorL odd, ColorH even, the grid's Color for a record being
// inserted), memo fields as their first line ("..." when there are more),
// rich-text memos as the first line of their plain text (converted through
// the file "RTF.TMP" in the temporary folder), graphic fields as the picture
// scaled to the cell's height, and every other field as its display text
// placed by the field's alignment.
//
// The grid reads only the rows it shows: each painted cell puts the table on
// that cell's row by position, reads it and puts the table back. A table of
// more than TTableModel::WindowFrom() rows is laid out only as far as the
// screen shows it (a window that the keys and the scroll bar move), so that
// showing it costs the same whatever its size.
//
// Use: create the grid, SetDataSource(DataSource1) with DataSource1 linked to
// the table; after opening, closing or filtering the table call
// DataSource1->DataSetChanged(), and before closing or filtering it call
// DataSource1->UpdateRecord() (ui/ and inspector/ code does this). The
// table must stay alive while it is linked to the data source of a grid.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTableView>

#include "grid/data_source.h"
#include "grid/tcolor.h"
#include "ui/controls.h"

namespace kwt {

class TField;
class TTable;
class TTableModel;
class GridCanvas;
class CellPainter;

// The drawing state of a cell: gdSelected for the current cell (whether or
// not the grid has the focus), gdFocused for the current cell while the grid
// has the focus; gdFixed never for data cells.
enum TGridDrawStateFlag : unsigned { gdSelected = 1u << 0, gdFocused = 1u << 1, gdFixed = 1u << 2 };
using TGridDrawState = unsigned;

// A column of the grid: one per field of the open table, in table order.
struct TColumn {
  int Index = 0;
  TField* Field = nullptr;  // nullptr: a column without a field
  ui::TAlignment Alignment = ui::taLeftJustify;  // numbers right, the rest left
  TColor Color = clWindow;  // the grid's Color
  // Pixels: the field's display width in characters times the width of a
  // digit in the grid's font, or the width of the field's name in the title
  // font where that is wider, plus 4; then as the user drags it.
  int Width = 0;
};

// The characters a field's value takes in a column as the platform grid
// counts them (an Alpha field its length, an Integer 11, a date 10 ...).
int DisplayWidth(const TField& field);

class TDBBGrid : public QTableView, private TDataLink {
  Q_OBJECT

 public:
  // A cell rectangle as the drawing steps use it: Right and Bottom lie
  // just outside the cell.
  struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
  };
  using DrawDataCellHandler = std::function<void(TDBBGrid&, const TRect&, TField*, TGridDrawState)>;
  using DrawColumnCellHandler = std::function<void(TDBBGrid&, const TRect&, int dataCol, const TColumn&, TGridDrawState)>;

  explicit TDBBGrid(QWidget* owner = nullptr);
  ~TDBBGrid() override;

  // ---- binding
  TDataSource* DataSource() const { return dataSource_.data(); }
  void SetDataSource(TDataSource* source);
  // The table of the data source (nullptr when there is none).
  TTable* DataSet() const;

  // ---- the grid's own properties
  bool AutoDisp_Image() const { return autoDispImage_; }
  void SetAutoDisp_Image(bool on) { autoDispImage_ = on; }  // no repaint
  bool AutoDisp_Memo() const { return autoDispMemo_; }
  void SetAutoDisp_Memo(bool on) { autoDispMemo_ = on; }  // no repaint
  // The colours and TwoColor: a different value is stored and the whole
  // grid repainted; an equal value changes nothing.
  TColor ColorL() const { return colorL_; }
  void SetColorL(TColor color);
  TColor ColorH() const { return colorH_; }
  void SetColorH(TColor color);
  TColor ColorI() const { return colorI_; }  // stored only; no drawing reads it
  void SetColorI(TColor color);
  bool TwoColor() const { return twoColor_; }
  void SetTwoColor(bool on);

  // The temporary folder, ending with "/", fixed when the grid is made.
  const QString& TempPath() const { return tempPath_; }
  // The record number read by the latest row colouring.
  int LastRecNo() const { return lastRecNo_; }

  // ---- properties of the platform grid that matter here
  TColor Color() const { return color_; }  // background of data cells; clWindow
  void SetColor(TColor color);
  TColor FontColor() const { return fontColor_; }  // clWindowText
  void SetFontColor(TColor color);
  QFont TitleFont() const;
  // Measures the columns anew in the new font.
  void SetTitleFont(const QFont& font);
  bool DefaultDrawing() const { return defaultDrawing_; }
  void SetDefaultDrawing(bool on);
  // Height of a data cell in pixels, the cell line not counted.
  int DefaultRowHeight() const { return rowHeight_; }
  void SetDefaultRowHeight(int height);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  // The columns of the open table (empty while it is closed).
  int ColumnCount() const { return int(columns_.size()); }
  const TColumn& Columns(int i) const { return columns_.at(size_t(i)); }

  DrawDataCellHandler OnDrawDataCell;
  DrawColumnCellHandler OnDrawColumnCell;

  // Asks the user and deletes the current record ("Datensatz löschen?");
  // the key Ctrl+Del does this.
  void DeleteCurrentRecord();

  // For tests and tools: paints the data cell at (row, column) into `painter`
  // at `rect` as the grid paints it, with the given drawing state.
  void PaintCell(QPainter& painter, const QRect& rect, int row, int column, TGridDrawState state);

 signals:
  // A cell failed to paint: shown once per cell and value (then the cell
  // shows its display text).
  void paintFailed(const QString& message);
  // The table's row count turned out other than the rows were laid out
  // for (the table reads its chain only as far as it is shown, and a
  // damaged header may count wrongly); the grid has read the table anew.
  void rowCountChanged();
  // Something the user should know that is no failure, for the window's
  // status bar: the primary index that a keyed table lacked was made when
  // the grid wrote to it.
  void notice(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void paintEvent(QPaintEvent* event) override;
  // A large table is shown through the model's window (table_model.h): the
  // vertical scroll bar runs over the whole table, and moving past the
  // window's edge moves the window.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void scrollContentsBy(int dx, int dy) override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void updateGeometries() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class CellPainter;
  class Delegate;

  void DataSetChanged() override;
  void UpdateRecord() override;
  void BuildColumns();
  // Gives the header sections the columns' widths (a model reset sets them
  // back to the header's default).
  void ApplyColumnWidths();
  void Repaint();
  // Whether the grid or its cell editor has the input focus.
  bool GridHasFocus() const;
  // Whether the grid is the focus widget of its window.
  bool IsActiveControl() const;
  // Shows a painting failure after the painting (never from inside it).
  void ReportPaintFailure(const QString& message);
  // Puts what the cell editor holds into the record and closes the editor;
  // a value the engine refuses is shown with its message and stays in the
  // open editor, and false is returned.
  bool TakeOverEditor();
  // Posts the record being edited or inserted and writes it to the files
  // (Commit); on failure shows the engine's message, keeps the record in
  // edit and returns false.
  bool TryPost();
  // After a Post or Delete: the table's files are brought up to date, the
  // indexes included, so that what the grid shows as stored is in them.
  // A failure is shown.
  void Commit();
  // Up on the first row: the edit is posted (an unchanged new record
  // dropped) and the cursor stays.
  void PostAndStay();
  // Puts the table on `row`; a failure is shown, and false returned.
  bool MoveTable(int row);
  // Reads the table anew and makes (row, column) the current cell.
  void Reread(int row, int column);
  void StartInsert();
  // Whole rows that fit in the viewport (at least one).
  int RowsThatFit() const;
  // The window's span for the viewport's height; keeps the current row.
  void UpdateSpan();
  // Moves the window to start at table row `base`; the current record
  // moves with it (an edit is posted first). False when posting failed.
  bool ShiftWindow(int base);
  // The vertical scroll bar over the whole table (windowed only).
  void SyncScrollBar();
  void CancelEdit();
  void DropUnchangedInsert();
  void EditorFailed(const QModelIndex& index, const QString& text, std::exception_ptr failure);

  QPointer<TDataSource> dataSource_;  // cleared when the data source dies
  std::unique_ptr<TTableModel> model_;
  std::unique_ptr<CellPainter> painter_;
  Delegate* delegate_ = nullptr;
  std::vector<TColumn> columns_;
  std::string columnsOf_;  // the table and field names the columns were made for
  bool applyingWidths_ = false;  // the header's sections are given the columns' widths
  bool syncingBar_ = false;      // the grid itself sets the scroll bar over the window
  // A keyed table opened without its primary index file, which the engine
  // makes at the first write.
  bool primaryIndexMissing_ = false;
  bool moving_ = false;    // the grid itself sets the current cell
  bool editorFailed_ = false;  // a refused value goes back into its editor
  bool recountPending_ = false;  // the rows are laid out anew after this painting
  bool inGeometries_ = false;    // the window's span is being fitted to the viewport

  bool autoDispImage_ = true;
  bool autoDispMemo_ = true;
  TColor colorL_ = clWindow;
  TColor colorH_ = clInfoBk;
  TColor colorI_ = clWindow;
  bool twoColor_ = true;
  TColor color_ = clWindow;
  TColor fontColor_ = clWindowText;
  bool defaultDrawing_ = true;
  bool readOnly_ = false;
  int rowHeight_ = 18;
  int lastRecNo_ = 0;
  QString tempPath_;
};

}  // namespace kwt
