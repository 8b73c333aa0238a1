/*
 * Paints grid cells through a borrowed painter, turning the brush and font colours into real ones
 * against the palette only when something is drawn; painter and palette are held by reference, so
 * both must outlive the canvas.
 */
#include "grid/grid_canvas.h"

#include <QImage>
#include <QPainter>
#include <QPalette>

namespace kwt {

GridCanvas::GridCanvas(QPainter& painter, const QPalette& palette, const QFont& font)
    : painter_(painter), palette_(palette), font_(font), metrics_(font) {}

void GridCanvas::SetFont(const QFont& font) {
  font_ = font;
  // The metrics belong to one font and must be replaced with it, or text widths and baselines
  // would still follow the old one.
  metrics_ = QFontMetrics(font);
}

QColor GridCanvas::Resolve(TColor color) const { return ColorToQColor(color, palette_); }

void GridCanvas::FillRect(const CellRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  painter_.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), Resolve(BrushColor));
}

void GridCanvas::TextRect(const CellRect& r, int x, int y, const QString& text) {
  FillRect(r);
  if (text.isEmpty() || r.Right <= r.Left || r.Bottom <= r.Top) return;
  painter_.save();
  painter_.setClipRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), Qt::IntersectClip);
  painter_.setFont(font_);
  painter_.setPen(Resolve(FontColor));
  // drawText expects the baseline, not the top: with y = 10 and an ascent of 12 the text is drawn
  // at 22.
  painter_.drawText(QPoint(x, y + metrics_.ascent()), text);
  painter_.restore();
}

void GridCanvas::StretchDraw(const CellRect& r, const QImage& image) {
  if (image.isNull() || r.Right <= r.Left || r.Bottom <= r.Top) return;
  painter_.drawImage(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top), image);
}

}  // namespace kwt
