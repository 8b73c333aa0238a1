// A splitter: a thin bar aligned to an edge next to another control aligned
// to the same edge. Dragging it changes the size of that control (the one
// whose edge touches the splitter) and so moves the splitter; the control
// keeps at least MinSize pixels, and so does the room left between the
// aligned controls.
#pragma once

#include <QWidget>

namespace kwt::ui {

class TSplitter : public QWidget {
 public:
  explicit TSplitter(QWidget* parent = nullptr);
  int MinSize() const { return minSize_; }
  void SetMinSize(int minSize) { minSize_ = minSize; }

  // The control that dragging resizes, or nullptr.
  QWidget* Neighbour() const;
  // Moves the splitter by `delta` pixels (down or right positive), as a drag
  // by that much does.
  void MoveBy(int delta);

 protected:
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool Vertical() const;  // aligned top or bottom: dragged up and down
  int minSize_ = 30;
  bool dragging_ = false;
  int dragFrom_ = 0;
};

}  // namespace kwt::ui
