// A panel: a raised box that holds other controls. Its aligned children fill
// its area inside the one-pixel bevel. It shows no caption.
#pragma once

#include <QWidget>

namespace kwt::ui {

class TPanel : public QWidget {
 public:
  explicit TPanel(QWidget* parent = nullptr);
  // The area the aligned children share: inside the bevel.
  QRect ClientRect() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kwt::ui
