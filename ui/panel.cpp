/*
 * Gives its aligned children the area inside a one-pixel border and paints a raised edge. A resize
 * and a layout request both run AlignControls over ClientRect(), so the children follow either
 * one.
 */
#include "ui/panel.h"

#include <QEvent>
#include <QPainter>

#include "ui/align.h"

namespace kwt::ui {

namespace {
constexpr int kBevelWidth = 1;
}

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
}

// A panel of 100 by 40 pixels gives 98 by 38, starting at (1, 1).
QRect TPanel::ClientRect() const { return rect().adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth); }

bool TPanel::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) AlignControls(this, ClientRect());
  return QWidget::event(event);
}

void TPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  AlignControls(this, ClientRect());
}

void TPanel::paintEvent(QPaintEvent*) {
  // Raised: light on the top and left edges, shadow on the bottom and right.
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.setPen(palette().color(QPalette::Light));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(palette().color(QPalette::Dark));
  // Drawn after the light lines, so the two corners they share end up dark.
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace kwt::ui
