// The drawing of one data cell of TDBBGrid, in the platform grid's order:
//   a. the column's font and colour; b. the row's record is viewed;
//   c. selection colours when the cell is selected and the grid has the
//   focus; d. grey text when the grid is disabled; e. the display text
//   (DefaultDrawing); f. the data-cell step; g. the column-cell step;
//   h. the view of the row ends; i. the focus rectangle.
// A cell that fails to draw is reported once per cell and value and is
// then drawn with its display text.
#pragma once

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <QString>

#include "grid/dbbgrid.h"
#include "grid/grid_canvas.h"

namespace kwt {

class CellPainter {
 public:
  explicit CellPainter(TDBBGrid& grid) : grid_(grid) {}

  // Paints the cell of model row `row` (the row of the record being inserted
  // included) and column `column` into `canvas` at `rect`.
  void Paint(GridCanvas& canvas, const CellRect& rect, int row, int column, TGridDrawState state);

  // Forgets the failures shown (the table was read anew).
  void ForgetFailures() { failures_.clear(); }

 private:
  void Steps(GridCanvas& c, const CellRect& r, int row, int column, TGridDrawState state);
  void DefaultText(GridCanvas& c, const CellRect& r, const TColumn& column);
  void DataCellStep(GridCanvas& c, const CellRect& r, TField* field, TGridDrawState state);
  void ColumnCellStep(GridCanvas& c, const CellRect& r, int dataCol, const TColumn& column, TGridDrawState state);
  void DrawPicture(GridCanvas& c, const CellRect& r, TField& field);
  void LoadLines(TField& field);
  void Failed(GridCanvas& c, const CellRect& r, int row, int column, const std::string& message);

  TDBBGrid& grid_;
  // The picture buffer and the line buffer, reused for every cell.
  QImage picture_;
  std::vector<std::string> lines_;
  std::vector<QString> shown_;
  // Failures shown: (record number, column, message, value).
  std::set<std::tuple<int, int, std::string, std::string>> failures_;
};

}  // namespace kwt
