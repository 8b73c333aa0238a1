#include "ui/group_box.h"

#include <QEvent>
#include <QFontMetrics>

#include "ui/align.h"

namespace kwt::ui {

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

QRect TGroupBox::ClientRect() const {
  return rect().adjusted(2, QFontMetrics(font()).height() + 2, -2, -2);
}

bool TGroupBox::event(QEvent* event) {
  const bool handled = QGroupBox::event(event);
  // QGroupBox lays out nothing itself without a layout; the aligned children
  // are placed here, after Qt has handled the request.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange)
    AlignControls(this, ClientRect());
  return handled;
}

void TGroupBox::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  AlignControls(this, ClientRect());
}

}  // namespace kwt::ui
