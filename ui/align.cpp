/*
 * Docks child widgets to the edges of their parent by cutting each one's strip off a shrinking
 * free rectangle. The alignment lives in a dynamic property of the widget, so no special base
 * class is needed. SetAlign stores it and calls Realign, which sends the parent a LayoutRequest; a
 * parent set up with KeepAligned answers through its event filter by calling AlignControls. A
 * plain parent without that filter ignores the request.
 */
#include "ui/align.h"

#include <algorithm>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kwt::ui {

namespace {

constexpr const char* kAlignProperty = "kwtAlign";

// Realigns a plain widget on resizing and on request.
class AlignKeeper final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) {
      // The cast relies on the filter being installed on widgets only, as KeepAligned does.
      auto* widget = static_cast<QWidget*>(watched);
      AlignControls(widget, widget->rect());
    }
    // False passes the event on, so the widget still handles it itself.
    return false;
  }
};

// True when `a` comes before `b` among controls of alignment `align`.
bool Before(TAlign align, const QWidget* a, const QWidget* b) {
  // Far edges are compared as position plus size: of two alBottom controls ending at 300 and 280,
  // the first is placed first. Equal edges give false both ways, which lets the stable sort keep
  // the child order.
  const QRect ra = a->geometry(), rb = b->geometry();
  switch (align) {
    case alTop: return ra.top() < rb.top();
    case alBottom: return ra.top() + ra.height() > rb.top() + rb.height();
    case alLeft: return ra.left() < rb.left();
    case alRight: return ra.left() + ra.width() > rb.left() + rb.width();
    default: return false;
  }
}

}  // namespace

void SetAlign(QWidget* control, TAlign align) {
  control->setProperty(kAlignProperty, int(align));
  if (QWidget* parent = control->parentWidget()) Realign(parent);
}

TAlign AlignOf(const QWidget* control) {
  const QVariant value = control->property(kAlignProperty);
  return value.isValid() ? TAlign(value.toInt()) : alNone;
}

void AlignControls(QWidget* parent, const QRect& client) {
  std::vector<QWidget*> children;
  for (QObject* object : parent->children()) {
    auto* widget = qobject_cast<QWidget*>(object);
    // isHidden, unlike a negated isVisible, does not exclude children merely because their parent
    // is not shown yet, so a form can be laid out beforehand.
    if (widget && !widget->isWindow() && AlignOf(widget) != alNone && !widget->isHidden())
      children.push_back(widget);
  }
  QRect rest = client;
  // In a client area of 200 x 100, an alTop control 20 high gets (0, 0, 200, 20), an alLeft one 50
  // wide then gets (0, 20, 50, 80), and alClient is left with (50, 20, 150, 80).
  for (const TAlign align : {alTop, alBottom, alLeft, alRight, alClient}) {
    std::vector<QWidget*> group;
    for (QWidget* widget : children)
      if (AlignOf(widget) == align) group.push_back(widget);
    std::stable_sort(group.begin(), group.end(),
                     [align](const QWidget* a, const QWidget* b) { return Before(align, a, b); });
    for (QWidget* widget : group) {
      // Controls larger than the remaining space drive rest negative; the clamp keeps the sizes
      // derived from it at zero.
      const int width = std::max(0, rest.width());
      const int height = std::max(0, rest.height());
      QRect place;
      switch (align) {
        case alTop:
          place = QRect(rest.left(), rest.top(), width, widget->height());
          rest.setTop(rest.top() + widget->height());
          break;
        case alBottom:
          // QRect::bottom() is top + height - 1, so the place is computed from the height: 100
          // high with a 20 high control gives y = 80.
          place = QRect(rest.left(), rest.top() + height - widget->height(), width, widget->height());
          rest.setBottom(rest.bottom() - widget->height());
          break;
        case alLeft:
          place = QRect(rest.left(), rest.top(), widget->width(), height);
          rest.setLeft(rest.left() + widget->width());
          break;
        case alRight:
          place = QRect(rest.left() + width - widget->width(), rest.top(), widget->width(), height);
          rest.setRight(rest.right() - widget->width());
          break;
        default:
          // rest is not reduced here, so several client controls get the same rectangle and
          // overlap.
          place = QRect(rest.left(), rest.top(), width, height);
          break;
      }
      if (widget->geometry() != place) widget->setGeometry(place);
    }
  }
}

void Realign(QWidget* parent) {
  // sendEvent delivers at once and does not take ownership, so the event can live on the stack and
  // a parent that answers has placed its children on return.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(parent, &request);
}

void KeepAligned(QWidget* parent) {
  // The keeper is a child of the widget and dies with it. Call this once per widget, as each call
  // adds another filter.
  parent->installEventFilter(new AlignKeeper(parent));
  AlignControls(parent, parent->rect());
}

}  // namespace kwt::ui
