/*
 * Builds a window around a scrollable client widget and runs its life from showing to closing.
 * ShowModal shows the form and hands it to the seam, which can wait in ExecModalLoop.
 * SetModalResult stores a result and closes the form, closeEvent lets FormClose decide, and the
 * resulting hideEvent ends the waiting loop, so that ShowModal can return the result. The modal
 * flag has to stay set throughout, since both SetModalResult and closeEvent depend on it.
 */
#include "ui/form.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/align.h"
#include "ui/application.h"
#include "ui/dialog_seam.h"

namespace kwt::ui {

namespace {

// Stand-ins for the fonts of the platform we imitate, nearest first: of the
// common free fonts, those of a similar width come before the wider ones,
// since the controls have fixed sizes.
QStringList Candidates(const QString& family) {
  QStringList out{family};
  if (family.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 ||
      family.compare(u"Microsoft Sans Serif", Qt::CaseInsensitive) == 0 ||
      family.compare(u"Arial", Qt::CaseInsensitive) == 0) {
    out << QStringLiteral("Microsoft Sans Serif") << QStringLiteral("Liberation Sans")
        << QStringLiteral("Arimo") << QStringLiteral("Arial") << QStringLiteral("Helvetica")
        << QStringLiteral("DejaVu Sans Condensed") << QStringLiteral("DejaVu Sans")
        << QStringLiteral("Noto Sans");
  }
  return out;
}

}  // namespace

QFont NearestFont(const QString& family, int height) {
  // If no candidate is installed, the system font's own family remains and only its size is
  // changed.
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const QStringList available = QFontDatabase::families();
  for (const QString& candidate : Candidates(family)) {
    if (available.contains(candidate, Qt::CaseInsensitive)) {
      font.setFamily(candidate);
      break;
    }
  }
  if (height < 0) {
    font.setPixelSize(-height);
  } else if (height > 0) {
    // A cell height includes the internal leading; take the em share of it.
    font.setPixelSize(height);
    const QFontMetrics metrics(font);
    const int cell = metrics.ascent() + metrics.descent();
    // With height 16 and a measured cell of 19, the pixel size becomes 256 / 19 = 13, rounded
    // down. The lower bound of 1 is needed because Qt rejects a pixel size of zero.
    if (cell > 0) font.setPixelSize(std::max(1, height * height / cell));
  }
  return font;
}

TForm::TForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setFont(NearestFont(QStringLiteral("MS Sans Serif"), -11));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The client fills the viewport but never shrinks below its minimum size, which
  // UpdateScrollRange sets; that minimum is what brings up the scroll bars.
  scroll_->setWidgetResizable(true);
  scroll_->setBackgroundRole(QPalette::Button);
  scroll_->viewport()->setBackgroundRole(QPalette::Button);
  client_ = new QWidget;
  client_->setObjectName(QStringLiteral("client"));
  client_->setBackgroundRole(QPalette::Button);
  client_->setAutoFillBackground(true);
  scroll_->setWidget(client_);
  layout->addWidget(scroll_);
}

TForm::~TForm() = default;

void TForm::SetBounds(int left, int top, int width, int height) {
  move(left, top);
  // An outer size of 408 by 327 leaves 400 by 300 for the client area.
  resize(std::max(0, width - 2 * kFrameWidth), std::max(0, height - kCaptionHeight - 2 * kFrameWidth));
}

void TForm::UpdateScrollRange() {
  // Aligned controls follow the client area and count for no scroll range.
  QRect used;
  for (QObject* object : client_->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && !widget->isWindow() && !widget->isHidden() && AlignOf(widget) == alNone)
      used |= widget->geometry();
  }
  // The size is measured from the client's origin, not from the first control: controls spanning x
  // 10 to 210 need a width of 210.
  client_->setMinimumSize(std::max(0, used.x() + used.width()), std::max(0, used.y() + used.height()));
}

void TForm::Show() {
  show();
  raise();
}

void TForm::Hide() { hide(); }

bool TForm::Close() { return close(); }

int TForm::ShowModal() {
  modalResult_ = mrNone;
  modal_ = true;
  setWindowModality(Qt::ApplicationModal);
  // The destructor also runs when an exception leaves the modal phase. It hides the form first,
  // because Qt applies a changed modality only once the window has been hidden.
  struct Restore {
    TForm& form;
    ~Restore() {
      if (form.isVisible()) form.hide();
      form.setWindowModality(Qt::NonModal);
      form.modal_ = false;
    }
  } restore{*this};
  Show();
  Dialogs().RunModal(*this);
  if (modalResult_ == mrNone) modalResult_ = mrCancel;
  return modalResult_;
}

void TForm::SetModalResult(int result) {
  modalResult_ = result;
  // FormClose can still refuse this close; closeEvent then resets the result to mrNone and the
  // form stays modal.
  if (modal_ && result != mrNone && isVisible()) Close();
}

void TForm::ExecModalLoop() {
  // FormShow may already have closed the form during Show. No further hide event would then come
  // to end the loop, so it must not start.
  if (!isVisible()) return;
  QEventLoop loop;
  modalLoop_ = &loop;
  loop.exec(QEventLoop::DialogExec);
  modalLoop_ = nullptr;
}

void TForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance when a minimized window is
  // restored, and must not run FormShow again.
  if (event->spontaneous()) return;
  UpdateScrollRange();
  CallHandler([this] { FormShow(); });
}

void TForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && modalLoop_) modalLoop_->quit();
}

void TForm::closeEvent(QCloseEvent* event) {
  TCloseAction action = caHide;
  // If CallHandler reports failure, the form stays open whatever action was set.
  if (!CallHandler([&] { FormClose(action); })) action = caNone;
  if (action == caNone) {
    if (modal_) modalResult_ = mrNone;
    event->ignore();
    return;
  }
  if (action == caMinimize) {
    event->ignore();
    showMinimized();
    return;
  }
  if (modal_ && modalResult_ == mrNone) modalResult_ = mrCancel;
  event->accept();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

}  // namespace kwt::ui
