// A status bar: a row of sunken text panels along the bottom of a form, each
// of its own width, with a size grip at the right end. Setting a panel's text
// repaints the bar.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

class QSizeGrip;

namespace kwt::ui {

class TStatusBar;

struct TStatusPanel {
  QString Text;
  int Width = 50;
};

class TStatusBar : public QWidget {
 public:
  static constexpr int kDefaultHeight = 19;
  explicit TStatusBar(QWidget* parent = nullptr);

  int PanelCount() const { return int(panels_.size()); }
  // Adds a panel of `width` pixels with an empty text.
  void AddPanel(int width);
  const TStatusPanel& Panel(int index) const { return panels_.at(size_t(index)); }
  QString PanelText(int index) const { return Panel(index).Text; }
  void SetPanelText(int index, const QString& text);
  // Where panel `index` is drawn.
  QRect PanelRect(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<TStatusPanel> panels_;
  QSizeGrip* grip_ = nullptr;
};

}  // namespace kwt::ui
