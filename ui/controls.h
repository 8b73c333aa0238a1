// The standard controls of the forms: button, bitmap button, label, image and
// progress bar. Each is a Qt widget; place it with setGeometry on a form's
// Client().
//
// The label and the progress bar are written once per record by the commands
// that copy tables. Setting their text or position only stores the value and
// asks for a repaint at the next frame of the screen, so that a loop that
// pumps messages once per record paints them at the screen's rate and not once
// per record. Caption() and Position() always return the value last set.
#pragma once

#include <chrono>
#include <memory>

#include <QPixmap>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QSvgRenderer;

namespace kwt::ui {

// Time between two repaints of a paced control: one frame of the primary
// screen unless set otherwise.
std::chrono::milliseconds RepaintInterval();
// Zero goes back to the screen's frame.
void SetRepaintInterval(std::chrono::milliseconds interval);

// A widget that repaints at most once per RepaintInterval().
class TPacedControl : public QWidget {
 public:
  explicit TPacedControl(QWidget* parent = nullptr);
  // Paints now what was set since the last paint.
  void Flush();

 protected:
  void ScheduleRepaint();

 private:
  QTimer frame_;
};

// A push button. When the machine's stand-in for the form's font is wider
// than the original, a caption that would not fit the button's fixed width is
// drawn in a smaller size of the same font rather than cut off.
class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* parent = nullptr);
  // The caption; "&" marks the accelerator of the following letter.
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption);

 protected:
  void FitCaption();
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

enum TBitBtnKind { bkCustom, bkAbort, bkHelp };

// A button with a glyph beside its caption: bkAbort a red cross, bkHelp a
// question mark, bkCustom none. The glyph is decoration only; the button
// clicks like any other.
class TBitBtn : public TButton {
 public:
  explicit TBitBtn(QWidget* parent = nullptr);
  TBitBtnKind Kind() const { return kind_; }
  void SetKind(TBitBtnKind kind);

 private:
  TBitBtnKind kind_ = bkCustom;
};

// A check box with its caption to the right; "&" marks an accelerator.
class TCheckBox : public QCheckBox {
 public:
  explicit TCheckBox(QWidget* parent = nullptr);
  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool on) { setChecked(on); }
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A line of text at the top of its fixed bounds, aligned as set; "&" marks an
// accelerator as on buttons ("&&" shows one "&").
class TLabel : public TPacedControl {
 public:
  explicit TLabel(QWidget* parent = nullptr);
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  TAlignment alignment_ = taLeftJustify;
};

// A horizontal bar from Min() to Max() (0 to 100 unless set), without text.
class TProgressBar : public TPacedControl {
 public:
  explicit TProgressBar(QWidget* parent = nullptr);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetRange(int min, int max);
  // Values outside the range are clamped to it.
  void SetPosition(int position);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};

// A picture: a scalable drawing (SVG) or a bitmap, stretched to the image's
// bounds or drawn at its own size in the top-left corner.
class TImage : public QWidget {
 public:
  explicit TImage(QWidget* parent = nullptr);
  ~TImage() override;

  bool Stretch() const { return stretch_; }
  void SetStretch(bool stretch);
  // False when `svg` is no valid drawing; the image is then empty.
  bool LoadSvg(const QByteArray& svg);
  void SetPixmap(const QPixmap& pixmap);
  bool Empty() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<QSvgRenderer> svg_;
  QPixmap pixmap_;
  bool stretch_ = false;
};

}  // namespace kwt::ui
