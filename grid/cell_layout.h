// The arithmetic of a cell's content: which part of a memo's first line fits
// the cell, and the rectangle a picture is drawn into.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QString>

#include "grid/grid_canvas.h"

namespace kwt {

// The text drawn for a memo's lines in a cell `available` pixels wide: the
// first line (empty when there is none); with two or more lines, the line is
// cut to leave room for "..." and "..." follows. A line is cut by its last
// character while it is wider than the room left and that room is more than
// 0 pixels; a room of 0 or less leaves the line whole (the cell clips it).
QString FitFirstLine(const std::vector<QString>& lines, int available, const std::function<int(const QString&)>& width);

// The picture rectangle for a `w` × `h` picture in `cell`: from the cell's
// top-left corner, as high as the cell, w / (h + 0.001) × height wide taken
// to the nearest integer (ties to even); not narrowed to the cell's width.
CellRect PictureRect(const CellRect& cell, int w, int h);

}  // namespace kwt
