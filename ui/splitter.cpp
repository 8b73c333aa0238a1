/*
 * Lets the user resize an aligned control by dragging the bar beside it. A mouse move becomes a
 * distance for MoveBy, which finds the touching neighbour, limits its new size and has the parent
 * realigned; the bar itself moves only through that realignment. Alignment is read afresh each
 * time, so it decides the axis, the direction and the cursor.
 */
#include "ui/splitter.h"

#include <algorithm>

#include <QMouseEvent>

#include "ui/align.h"

namespace kwt::ui {

TSplitter::TSplitter(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SizeVerCursor);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
}

bool TSplitter::Vertical() const {
  const TAlign align = AlignOf(this);
  return align == alTop || align == alBottom;
}

bool TSplitter::event(QEvent* event) {
  // The cursor follows the alignment, which is stored as a property.
  if (event->type() == QEvent::DynamicPropertyChange)
    setCursor(Vertical() ? Qt::SizeVerCursor : Qt::SizeHorCursor);
  return QWidget::event(event);
}

QWidget* TSplitter::Neighbour() const {
  QWidget* parent = parentWidget();
  if (!parent) return nullptr;
  const TAlign align = AlignOf(this);
  const QRect me = geometry();
  for (QObject* object : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Only visible siblings with the splitter's own alignment qualify; the first one that touches
    // wins.
    if (!widget || widget == this || widget->isHidden() || AlignOf(widget) != align) continue;
    const QRect r = widget->geometry();
    // Uses top plus height because QRect::bottom() lies one pixel less: a control at 0 with height
    // 100 touches a splitter at 100.
    const bool touches = (align == alTop && r.top() + r.height() == me.top()) ||
                         (align == alBottom && r.top() == me.top() + me.height()) ||
                         (align == alLeft && r.left() + r.width() == me.left()) ||
                         (align == alRight && r.left() == me.left() + me.width());
    if (touches) return widget;
  }
  return nullptr;
}

void TSplitter::MoveBy(int delta) {
  QWidget* neighbour = Neighbour();
  QWidget* parent = parentWidget();
  if (!neighbour || !parent || delta == 0) return;
  const TAlign align = AlignOf(this);
  const bool vertical = Vertical();
  // Room the controls of this direction take, the neighbour's left out.
  int taken = 0;
  for (QObject* object : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget == neighbour || widget->isHidden()) continue;
    const TAlign a = AlignOf(widget);
    if (vertical && (a == alTop || a == alBottom)) taken += widget->height();
    if (!vertical && (a == alLeft || a == alRight)) taken += widget->width();
  }
  // The splitter's own thickness is part of `taken`. With a parent 400 high, a splitter of 4 and a
  // minimum of 30, the neighbour may grow to 366.
  const int available = (vertical ? parent->height() : parent->width()) - taken - minSize_;
  const int old = vertical ? neighbour->height() : neighbour->width();
  // A neighbour at the bottom or right shrinks when the splitter moves down or right.
  const int grown = (align == alTop || align == alLeft) ? old + delta : old - delta;
  // The minimum is applied last, so it wins when `available` is smaller.
  const int size = std::max(minSize_, std::min(grown, available));
  if (size == old) return;
  if (vertical)
    neighbour->resize(neighbour->width(), size);
  else
    neighbour->resize(size, neighbour->height());
  Realign(parent);
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  // Scene coordinates do not shift when the splitter moves under the mouse, as local ones would.
  dragFrom_ = Vertical() ? int(event->scenePosition().y()) : int(event->scenePosition().x());
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const int at = Vertical() ? int(event->scenePosition().y()) : int(event->scenePosition().x());
  const QPoint before = pos();
  MoveBy(at - dragFrom_);
  // Advances by the distance really moved. If a drag from 100 to 150 moves the bar only 20, the
  // start becomes 120, and the bar turns back only once the mouse passes 120 again.
  dragFrom_ += Vertical() ? pos().y() - before.y() : pos().x() - before.x();
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

}  // namespace kwt::ui
