// A group box: a frame with a caption at its top that holds other controls.
// Controls placed in it count from its top-left corner; its aligned children
// share the area inside the frame and below the caption.
#pragma once

#include <QGroupBox>

namespace kwt::ui {

class TGroupBox : public QGroupBox {
 public:
  explicit TGroupBox(QWidget* parent = nullptr);
  QString Caption() const { return title(); }
  void SetCaption(const QString& caption) { setTitle(caption); }
  // The area the aligned children share: two pixels inside the frame, the
  // height of the caption's font below the top.
  QRect ClientRect() const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace kwt::ui
