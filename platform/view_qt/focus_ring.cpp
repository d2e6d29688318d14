// The focus ring: a frame around whichever control of a mirrored window has the keyboard focus.
// The style's own indicator is drawn in the highlight colour inside the control, where the
// controls' own colours swallow it, and a drop-down list shows none at all.
#include "platform/view_qt/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QWidget>

namespace view_qt {

namespace {

constexpr int kWidth = 2;  // pixels, outside the control

bool IsMirror(const QWidget* w) { return w->property("hwnd").isValid(); }

class FocusRing final : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("focusRing"));
  }

  void Follow(QWidget* target) {
    if (target_ == target) return;
    if (target_) target_->removeEventFilter(this);
    target_ = target;
    if (!target_) {
      hide();
      return;
    }
    target_->installEventFilter(this);
    if (parentWidget() != target_->parentWidget()) setParent(target_->parentWidget());
    Place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == target_) {
      switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
          Place();
          break;
        default:
          break;
      }
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), colour_);
  }

 private:
  void Place() {
    if (!target_ || !target_->isVisible()) {
      hide();
      return;
    }
    const QRect r = target_->geometry().adjusted(-kWidth, -kWidth, kWidth, kWidth);
    setGeometry(r);
    const QRect local(QPoint(0, 0), r.size());
    setMask(QRegion(local).subtracted(QRegion(local.adjusted(kWidth, kWidth, -kWidth, -kWidth))));
    // Black or white, whichever stands out from the window the control sits on.
    const QColor window = parentWidget()->palette().color(QPalette::Window);
    colour_ = window.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    show();
    raise();
    update();
  }

  QPointer<QWidget> target_;
  QColor colour_ = Qt::black;
};

QPointer<FocusRing> ring;

// The mirrored control that holds `w` (an editable combo box's field belongs to its box).
QWidget* ControlOf(QWidget* w) {
  for (; w && !w->isWindow(); w = w->parentWidget()) {
    if (IsMirror(w)) return w;
  }
  return nullptr;
}

void FocusMoved(QWidget* now) {
  QWidget* control = ControlOf(now);
  // Buttons draw their own ring on their face, where it cannot touch the button beside them.
  if (control && (qobject_cast<QPushButton*>(control) || !control->parentWidget())) control = nullptr;
  if (!control) {
    if (ring) ring->Follow(nullptr);
    return;
  }
  if (!ring) ring = new FocusRing(control->parentWidget());
  ring->Follow(control);
}

}  // namespace

void ArmFocusRing() {
  static const bool armed = [] {
    QObject::connect(qApp, &QApplication::focusChanged, qApp,
                     [](QWidget*, QWidget* now) { FocusMoved(now); });
    return true;
  }();
  (void)armed;
}

}  // namespace view_qt
