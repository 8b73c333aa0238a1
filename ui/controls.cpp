/*
 * Implements the basic controls: buttons that shrink their caption to fit, an image, and a label
 * and progress bar with paced repaints. The setters of the paced controls store the new value and
 * call ScheduleRepaint, which starts a single-shot timer; painting uses the values current at that
 * moment, so many changes within one frame cost one repaint. The timer needs a running message
 * loop, so code that does not pump messages calls Flush to show its progress. An image holds
 * either an SVG or a pixmap, and setting one drops the other.
 */
#include "ui/controls.h"

#include <algorithm>
#include <cmath>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QSvgRenderer>

#include "ui/glyphs.h"

namespace kwt::ui {

namespace {

// Zero means no override: RepaintInterval then uses the screen's frame time.
std::chrono::milliseconds g_repaintInterval{0};

// One frame in whole milliseconds: 60 Hz gives 17, 144 Hz gives 7. Without a screen, or with a
// reported rate below 1, 60 Hz is assumed; the lower bound of 1 keeps very high rates from
// rounding to 0.
std::chrono::milliseconds ScreenFrame() {
  qreal rate = 60.0;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    if (screen->refreshRate() >= 1.0) rate = screen->refreshRate();
  return std::chrono::milliseconds(std::max<long>(1, std::lround(1000.0 / rate)));
}

}  // namespace

std::chrono::milliseconds RepaintInterval() {
  if (g_repaintInterval.count() > 0) return g_repaintInterval;
  // Measured once, on the first call without an override; a later change of screen is not
  // followed.
  static const std::chrono::milliseconds frame = ScreenFrame();
  return frame;
}

void SetRepaintInterval(std::chrono::milliseconds interval) { g_repaintInterval = interval; }

TPacedControl::TPacedControl(QWidget* parent) : QWidget(parent) {
  frame_.setSingleShot(true);
  QObject::connect(&frame_, &QTimer::timeout, this, [this] { update(); });
}

void TPacedControl::ScheduleRepaint() {
  // A running timer is left alone. Restarting it on every change would keep postponing the repaint
  // during a steady stream of changes.
  if (!frame_.isActive()) frame_.start(RepaintInterval());
}

// Paints immediately, without waiting for the message loop. The pending timer is stopped because
// this repaint already shows its changes.
void TPacedControl::Flush() {
  frame_.stop();
  repaint();
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {}

void TButton::SetCaption(const QString& caption) {
  setText(caption);
  FitCaption();
}

// Lowers the font pixel by pixel until the caption fits. It starts again from the inherited font
// each time, so a caption shrunk earlier can grow back; a font set directly on the button is
// dropped as well.
void TButton::FitCaption() {
  if (testAttribute(Qt::WA_SetFont)) setFont(QFont());  // back to the inherited font
  const QString caption = text();
  if (caption.isEmpty()) return;
  QStyleOptionButton option;
  initStyleOption(&option);
  int available = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width() - 2;
  // The icon and a gap of 4 take their share: 20 pixels for the 16 pixel icon of TBitBtn.
  if (!icon().isNull()) available -= iconSize().width() + 4;
  const QFont base = font();
  const int basePixels = QFontInfo(base).pixelSize();
  // The floor is three quarters of the normal size, but at least 6: 16 pixels may shrink to 12,
  // and 12 to 9.
  const int smallest = std::max(6, basePixels * 3 / 4);
  QFont fitted = base;
  for (int pixels = basePixels;; --pixels) {
    fitted.setPixelSize(pixels);
    // TextShowMnemonic leaves the & of a shortcut out of the width. At the floor the loop ends
    // even if the caption is still too wide.
    if (QFontMetrics(fitted).size(Qt::TextShowMnemonic, caption).width() <= available ||
        pixels <= smallest)
      break;
  }
  // A caption that fits at full size sets no font, so the button goes on following its parent's
  // font.
  if (fitted.pixelSize() != basePixels) setFont(fitted);
}

void TButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  FitCaption();
}

void TButton::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  // The style or inherited font may have changed since the last fit, so it is repeated on showing.
  FitCaption();
}

TBitBtn::TBitBtn(QWidget* parent) : TButton(parent) { setIconSize(QSize(16, 16)); }

void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  setIcon(GlyphIcon(kind));
  // The icon narrows the room for the caption.
  FitCaption();
}

TLabel::TLabel(QWidget* parent) : TPacedControl(parent) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TLabel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  ScheduleRepaint();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  ScheduleRepaint();
}

QSize TLabel::sizeHint() const {
  return fontMetrics().size(Qt::TextShowMnemonic, caption_);
}

void TLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  int flags = Qt::AlignTop | Qt::TextShowMnemonic;
  switch (alignment_) {
    case taLeftJustify: flags |= Qt::AlignLeft; break;
    case taRightJustify: flags |= Qt::AlignRight; break;
    case taCenter: flags |= Qt::AlignHCenter; break;
  }
  p.drawText(rect(), flags, caption_);
}

TProgressBar::TProgressBar(QWidget* parent) : TPacedControl(parent) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TProgressBar::SetRange(int min, int max) {
  min_ = min;
  // A maximum below the minimum is raised to it, so SetRange(10, 5) gives 10 to 10. std::clamp
  // requires ordered bounds, here and in SetPosition.
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
  ScheduleRepaint();
}

void TProgressBar::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
  // Compared after clamping: with a range of 0 to 100, going from 120 to 130 stays at 100 and
  // causes no repaint.
  if (position == position_) return;
  position_ = position;
  ScheduleRepaint();
}

QSize TProgressBar::sizeHint() const { return QSize(150, 16); }

void TProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionProgressBar option;
  option.initFrom(this);
  // The style reads the bar's orientation from this flag.
  option.state |= QStyle::State_Horizontal;
  option.minimum = min_;
  option.maximum = max_;
  option.progress = position_;
  option.textVisible = false;
  style()->drawControl(QStyle::CE_ProgressBar, &option, &p, this);
}

TImage::TImage(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

TImage::~TImage() = default;

void TImage::SetStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

// The previous picture is dropped even when the data is invalid: the image is then empty and the
// result false.
bool TImage::LoadSvg(const QByteArray& svg) {
  pixmap_ = QPixmap();
  auto renderer = std::make_unique<QSvgRenderer>(svg);
  if (renderer->isValid())
    svg_ = std::move(renderer);
  else
    svg_.reset();
  update();
  return svg_ != nullptr;
}

void TImage::SetPixmap(const QPixmap& pixmap) {
  // paintEvent prefers an SVG, so an old one would hide the new pixmap.
  svg_.reset();
  pixmap_ = pixmap;
  update();
}

bool TImage::Empty() const { return !svg_ && pixmap_.isNull(); }

void TImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (svg_) {
    // Without stretching, the picture is drawn at its own size from the top left corner, and the
    // widget's edges clip what does not fit.
    svg_->render(&p, stretch_ ? QRectF(rect()) : QRectF(QPointF(0, 0), svg_->defaultSize()));
  } else if (!pixmap_.isNull()) {
    if (stretch_)
      p.drawPixmap(rect(), pixmap_);
    else
      p.drawPixmap(0, 0, pixmap_);
  }
}

}  // namespace kwt::ui
