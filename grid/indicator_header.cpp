/*
 * Draws a narrow vertical header in which a callback is asked for each section's mark, and the
 * mark is painted in the button text colour over the style's own section.
 */
#include "grid/indicator_header.h"

#include <QPainter>
#include <QPolygon>

namespace kwt {

IndicatorHeader::IndicatorHeader(std::function<RowMark(int)> mark, QWidget* parent)
    : QHeaderView(Qt::Vertical, parent), mark_(std::move(mark)) {
  setSectionResizeMode(QHeaderView::Fixed);
  // Lets a row be as low as one pixel; otherwise the style's minimum would apply.
  setMinimumSectionSize(1);
  setHighlightSections(false);
  setSectionsClickable(false);
}

QSize IndicatorHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  s.setWidth(kWidth + 1);
  return s;
}

void IndicatorHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  QHeaderView::paintSection(painter, rect, logicalIndex);
  // Without a callback the header still works and shows no marks.
  const RowMark mark = mark_ ? mark_(logicalIndex) : RowMark::None;
  if (mark == RowMark::None) return;
  painter->save();
  // The style's drawing of the section leaves the painter clipped to
  // nothing; the mark is clipped to its section.
  painter->setClipRect(rect, Qt::ReplaceClip);
  const QColor ink = palette().color(QPalette::ButtonText);
  painter->setPen(ink);
  painter->setBrush(ink);
  // The marks are drawn around the section's centre: with left 0 and width 12, cx is 6 and the
  // triangle reaches from x = 4 to x = 8.
  const int cx = rect.left() + rect.width() / 2;
  const int cy = rect.top() + rect.height() / 2;
  switch (mark) {
    case RowMark::Current:
      painter->drawPolygon(QPolygon({QPoint(cx - 2, cy - 4), QPoint(cx + 2, cy), QPoint(cx - 2, cy + 4)}));
      break;
    case RowMark::Editing:
      painter->drawLine(cx, cy - 4, cx, cy + 4);
      painter->drawLine(cx - 2, cy - 4, cx + 2, cy - 4);
      painter->drawLine(cx - 2, cy + 4, cx + 2, cy + 4);
      break;
    case RowMark::Inserting:
      painter->drawLine(cx, cy - 3, cx, cy + 3);
      painter->drawLine(cx - 3, cy - 2, cx + 3, cy + 2);
      painter->drawLine(cx - 3, cy + 2, cx + 3, cy - 2);
      break;
    case RowMark::None: break;
  }
  // Gives the clip, pen and brush back as they were before the mark.
  painter->restore();
}

}  // namespace kwt
