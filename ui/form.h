// A form: a top-level window whose controls sit at fixed places in its client
// area. When the window is made smaller than its controls, scroll bars appear.
// A form is shown normally (Show) or modally (ShowModal, which runs through
// the dialog seam so that tests can drive it).
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QEventLoop;
class QScrollArea;

namespace kwt::ui {

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// The nearest font the machine has to `family` at the platform's `height`
// (negative: character height in pixels; positive: cell height in pixels).
QFont NearestFont(const QString& family, int height);

class TForm : public QWidget {
  Q_OBJECT

 public:
  // Frame of a sizeable window as the bounds below count it.
  static constexpr int kFrameWidth = 4;
  static constexpr int kCaptionHeight = 19;

  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  // Outer bounds, frame and caption included. The window system draws the
  // real frame; the client area gets the outer size less a 4-pixel frame on
  // each side and a 19-pixel caption.
  void SetBounds(int left, int top, int width, int height);
  int Left() const { return pos().x(); }
  int Top() const { return pos().y(); }
  int Width() const { return width() + 2 * kFrameWidth; }
  int Height() const { return height() + kCaptionHeight + 2 * kFrameWidth; }

  // The parent of the form's controls; its coordinates are the client
  // coordinates the controls are placed at.
  QWidget* Client() const { return client_; }
  QScrollArea* ScrollArea() const { return scroll_; }
  // Makes the scroll range cover every control (done again on each show).
  void UpdateScrollRange();

  void Show();
  void Hide();
  // Asks the form to close (FormClose decides); true when it was closed.
  bool Close();

  // Shows the form modally and returns its modal result once it is hidden:
  // mrCancel when it was closed without one.
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult() const { return modalResult_; }
  // A modal form with a result other than mrNone closes.
  void SetModalResult(int result);

  // The modal phase of the real dialogs: a local message loop that runs until
  // the form is hidden.
  void ExecModalLoop();

 protected:
  // Called each time the form is shown.
  virtual void FormShow() {}
  // Called when the form is asked to close; caNone keeps it open. Closing the
  // application's main form ends the message loop.
  virtual void FormClose(TCloseAction& action) { (void)action; }

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* client_ = nullptr;
  QEventLoop* modalLoop_ = nullptr;
  int modalResult_ = 0;
  bool modal_ = false;
};

}  // namespace kwt::ui
