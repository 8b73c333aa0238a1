/*
 * Draws the button glyphs as vector shapes on a grid of 16 by 16 units, scaled to the pixel size
 * wanted, so that each resolution is rendered afresh. GlyphIcon collects renderings for ratios 1
 * and 2; bkCustom gives a null result.
 */
#include "ui/glyphs.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace kwt::ui {

namespace {

// A red diagonal cross, a darker rim under a brighter stroke.
void PaintAbort(QPainter& p) {
  QPainterPath cross;
  cross.moveTo(4.2, 4.2);
  cross.lineTo(11.8, 11.8);
  cross.moveTo(11.8, 4.2);
  cross.lineTo(4.2, 11.8);
  p.setPen(QPen(QColor(0x8b, 0x10, 0x10), 3.6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cross);
  // The 2.2 stroke over the 3.6 one leaves a rim of 0.7 units on each side.
  p.setPen(QPen(QColor(0xe0, 0x1b, 0x24), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(cross);
}

// A blue question mark: a hook over a short stem, and a dot.
void PaintHelp(QPainter& p) {
  const QColor blue(0x1a, 0x5f, 0xb4);
  QPainterPath hook;
  const QRectF bowl(4.9, 1.9, 6.2, 6.2);  // centre 8, 5
  hook.arcMoveTo(bowl, 160);
  // The negative sweep runs clockwise from 160 to -75 degrees, ending just right of the bowl's
  // lowest point, where the stem begins.
  hook.arcTo(bowl, 160, -235);
  hook.lineTo(8.0, 9.6);
  p.setPen(QPen(blue, 2.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hook);
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawEllipse(QPointF(8.0, 12.9), 1.35, 1.35);
}

}  // namespace

QPixmap GlyphPixmap(TBitBtnKind kind, int size, qreal devicePixelRatio) {
  if (kind == bkCustom || size <= 0) return {};
  const int pixels = static_cast<int>(std::lround(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / 16.0, pixels / 16.0);
    if (kind == bkAbort) PaintAbort(p);
    if (kind == bkHelp) PaintHelp(p);
  }
  // Set only after painting: a painter opened on a pixmap with a ratio would apply that ratio on
  // top of the scale above.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon GlyphIcon(TBitBtnKind kind) {
  QIcon icon;
  if (kind == bkCustom) return icon;
  icon.addPixmap(GlyphPixmap(kind, 16, 1.0));
  icon.addPixmap(GlyphPixmap(kind, 16, 2.0));
  return icon;
}

}  // namespace kwt::ui
