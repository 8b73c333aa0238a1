#include "ui/status_bar.h"

#include <QPainter>
#include <QSizeGrip>

namespace kwt::ui {

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(width(), kDefaultHeight);
  grip_ = new QSizeGrip(this);
}

void TStatusBar::AddPanel(int width) {
  panels_.push_back({QString(), width});
  update();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
  TStatusPanel& panel = panels_.at(size_t(index));
  if (panel.Text == text) return;
  panel.Text = text;
  update(PanelRect(index));
}

QRect TStatusBar::PanelRect(int index) const {
  int left = 0;
  for (int i = 0; i < index; ++i) left += panels_.at(size_t(i)).Width + 2;
  return QRect(left, 2, panels_.at(size_t(index)).Width, height() - 2);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize size = grip_->sizeHint().boundedTo(QSize(height(), height()));
  grip_->setGeometry(width() - size.width(), height() - size.height(), size.width(), size.height());
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int i = 0; i < PanelCount(); ++i) {
    const QRect r = PanelRect(i).adjusted(0, 0, -1, -1);
    // Sunken: shadow on the top and left edges, light on the bottom and right.
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(palette().color(QPalette::WindowText));
    // Blanks at the start of a text keep their width (the seconds of the
    // filter command are right-aligned that way).
    p.drawText(r.adjusted(2, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               panels_[size_t(i)].Text);
  }
}

}  // namespace kwt::ui
