// The canvas the grid's drawing steps paint a cell with: a brush colour and a
// font colour, filling a rectangle, the width of a text, text drawing that
// fills a rectangle and writes a text at a point clipped to it, and a bitmap
// stretched into a rectangle. Rectangles have Right and Bottom just outside.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

#include "grid/tcolor.h"

class QImage;
class QPainter;
class QPalette;

namespace kwt {

struct CellRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class GridCanvas {
 public:
  GridCanvas(QPainter& painter, const QPalette& palette, const QFont& font);

  TColor BrushColor = clWindow;
  TColor FontColor = clWindowText;

  QPainter& Painter() { return painter_; }
  const QFont& Font() const { return font_; }
  void SetFont(const QFont& font);

  void FillRect(const CellRect& r);
  int TextWidth(const QString& text) const { return metrics_.horizontalAdvance(text); }
  // Fills `r` with the brush colour and writes `text` with its top-left
  // corner at (x, y) in the font colour, clipped to `r`.
  void TextRect(const CellRect& r, int x, int y, const QString& text);
  // Draws `image` stretched into `r`.
  void StretchDraw(const CellRect& r, const QImage& image);

  QColor Resolve(TColor color) const;

 private:
  QPainter& painter_;
  const QPalette& palette_;
  QFont font_;
  QFontMetrics metrics_;
};

}  // namespace kwt
