// Frames and dialogs on the desktop as real top-level windows: host decoration, title, icon,
// size and tracking limits, user sizing, minimising and closing.
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <deque>

#include "platform/view_qt/accessibility.h"
#include "platform/view_qt/focus_ring.h"
#include "platform/view_qt/fonts.h"
#include "platform/view_qt/mirror.h"
#include "platform/view_qt/window_icon.h"

namespace view_qt {

QImage ImageFromPointer(const POINTERDEF& p) {
  if (p.cBitCount != 4 || p.cx == 0 || p.cy == 0 || !p.pbMask || !p.pbImage || !p.pPalette) {
    return QImage();
  }
  const int cx = p.cx;
  const int cy = p.cy;
  const int maskRow = (cx + 7) / 8;
  const int imageRow = (cx + 1) / 2;
  QImage image(cx, cy, QImage::Format_ARGB32);
  for (int row = 0; row < cy; ++row) {  // rows are stored bottom-up
    const BYTE* andBits = p.pbMask + row * maskRow;
    const BYTE* xorBits = p.pbMask + (cy + row) * maskRow;
    const BYTE* pixels = p.pbImage + row * imageRow;
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(cy - 1 - row));
    for (int x = 0; x < cx; ++x) {
      const int bit = 7 - (x % 8);
      const bool andSet = (andBits[x / 8] >> bit) & 1;
      const bool xorSet = (xorBits[x / 8] >> bit) & 1;
      if (andSet && !xorSet) {
        line[x] = qRgba(0, 0, 0, 0);
        continue;
      }
      const BYTE pair = pixels[x / 2];
      const int index = (x % 2 == 0) ? (pair >> 4) : (pair & 0x0F);
      const ULONG rgb = p.pPalette[index];
      line[x] = qRgb(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                     static_cast<int>(rgb & 0xFF));
    }
  }
  return image;
}

namespace {

HWND HwndOf(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    const QVariant v = w->property("hwnd");
    if (v.isValid()) return static_cast<HWND>(v.toUInt());
  }
  return 0;
}

class TopLevelMirror;

// The host window. All model children sit on `content`, so a disabled frame keeps its own
// message boxes (child windows of this widget) usable.
class HostWindow final : public QWidget {
 public:
  HostWindow(TopLevelMirror& mirror, Qt::WindowFlags flags)
      : QWidget(nullptr, flags), mirror_(mirror), content_(new QWidget(this)) {}
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  TopLevelMirror& mirror_;
  QWidget* content_;
};

class TopLevelMirror final : public Mirror {
 public:
  TopLevelMirror(Registry& r, const pm::WindowState& s) : Mirror(r, s.hwnd) {
    isFrame_ = s.cls == WC_FRAME;
    host_ = new HostWindow(*this, FlagsOf(s));
    ArmFocusRing();
    // A frame is a frame to screen readers, a dialog on the desktop a dialog.
    SetAccessibleRole(host_, isFrame_ || s.frameFlags != 0 ? QAccessible::Window : QAccessible::Dialog);
    host_->setAttribute(Qt::WA_DeleteOnClose, false);
    if (s.iconId != 0) {
      if (const POINTERDEF* p = pm::QueryPointer(0, s.iconId)) {
        const QImage image = ImageFromPointer(*p);
        if (!image.isNull()) {
          const QIcon icon = WindowIcon(image);
          host_->setWindowIcon(icon);
          // Message boxes, dialogs and the help window offer the program's icon too.
          if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(icon);
        }
      }
    }
    // F1 asks for help on the focused control, as the old system's help key did.
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), host_);
    help->setContext(Qt::WindowShortcut);
    const HWND h = s.hwnd;
    QObject::connect(help, &QShortcut::activated, host_, [this, h] {
      const HWND focus = HwndOf(QApplication::focusWidget());
      pm::InputHelp(focus != 0 && focus != h ? focus : h);
    });
  }
  ~TopLevelMirror() override { delete host_.data(); }

  QWidget* Widget() const override { return host_; }
  QWidget* Container() const override { return host_ ? host_->content() : nullptr; }
  bool IsTopLevel() const override { return true; }

  QRect ChildRect(const SWP& c) const override {
    return QRect(c.x - inner_.left, inner_.top - (c.y + c.cy), c.cx, c.cy);
  }

  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (changes & pm::kText) host_->setWindowTitle(FromModel(s.text));
  }

  void Layout() override;

  // Host events.
  void HostResized(const QSize& size);
  void HostCloseRequested() { pm::InputClose(hwnd_); }
  void HostStateChanged();

 private:
  struct Inner {
    LONG left = 0, bottom = 0, top = 0;  // frame coordinates, origin lower left
    LONG cx = 0, cy = 0;
  };

  static Qt::WindowFlags FlagsOf(const pm::WindowState& s) {
    const ULONG f = s.frameFlags;
    if (s.cls != WC_FRAME && f == 0) return Qt::Dialog;
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (f & FCF_TITLEBAR) flags |= Qt::WindowTitleHint;
    if (f & FCF_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (f & FCF_MINBUTTON) flags |= Qt::WindowMinimizeButtonHint;
    if (f & FCF_MAXBUTTON) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
  }

  Inner ComputeInner() const;
  void ApplyLimits();
  QSize HostSizeFor(LONG cx, LONG cy) const {
    return QSize(std::max<LONG>(1, cx - deltaX_), std::max<LONG>(1, cy - deltaY_));
  }

  QPointer<HostWindow> host_;
  bool isFrame_ = false;
  Inner inner_;
  LONG deltaX_ = 0, deltaY_ = 0;  // frame size minus host client size
  bool shown_ = false;
  bool placed_ = false;
  QPoint placedAt_;
  std::deque<QSize> requested_;                  // host sizes asked of the window system
  PendingInput<std::pair<LONG, LONG>> tracked_;  // frame sizes the user dragged to
  QSize target_;                                 // the host size the model asked for last
  QSize refused_;                                // a host size the model answered with another size
  bool applying_ = false;
};

void HostWindow::resizeEvent(QResizeEvent* e) {
  content_->setGeometry(rect());
  QWidget::resizeEvent(e);
  mirror_.HostResized(e->size());
}

void HostWindow::closeEvent(QCloseEvent* e) {
  // The program decides whether the window closes.
  e->ignore();
  mirror_.HostCloseRequested();
}

void HostWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) mirror_.HostStateChanged();
}

TopLevelMirror::Inner TopLevelMirror::ComputeInner() const {
  Inner in;
  const SWP& f = state.pos;
  if (!isFrame_) {
    in.left = 0;
    in.bottom = 0;
    in.cx = f.cx;
    in.cy = f.cy;
    in.top = f.cy;
    return in;
  }
  // The frame's menu and client span the part of the frame that is ours to draw; without a
  // client, the frame less its border and title bar.
  const pm::Metrics& m = registry_.metrics();
  const ULONG fl = state.frameFlags;
  const LONG bx = (fl & (FCF_SIZEBORDER | FCF_DLGBORDER)) ? m.sizeBorderX : (fl & FCF_BORDER) ? 1 : 0;
  const LONG by = (fl & (FCF_SIZEBORDER | FCF_DLGBORDER)) ? m.sizeBorderY : (fl & FCF_BORDER) ? 1 : 0;
  const LONG title = (fl & FCF_TITLEBAR) ? m.titleBarHeight : 0;
  LONG l = bx, b = by, r = std::max(bx, f.cx - bx), t = std::max(by, f.cy - by - title);
  bool client = false;
  for (Mirror* c : registry_.ChildrenOf(hwnd_)) {
    if (c->state.id == FID_CLIENT && c->state.pos.cx > 0 && c->state.pos.cy > 0) client = true;
  }
  if (client) {
    bool any = false;
    for (Mirror* c : registry_.ChildrenOf(hwnd_)) {
      const SWP& p = c->state.pos;
      if ((c->state.id != FID_CLIENT && c->state.id != FID_MENU) || p.cx <= 0 || p.cy <= 0) continue;
      if (!any) {
        l = p.x, b = p.y, r = p.x + p.cx, t = p.y + p.cy;
        any = true;
      } else {
        l = std::min(l, p.x), b = std::min(b, p.y);
        r = std::max(r, p.x + p.cx), t = std::max(t, p.y + p.cy);
      }
    }
  }
  in.left = l;
  in.bottom = b;
  in.top = t;
  in.cx = r - l;
  in.cy = t - b;
  return in;
}

void TopLevelMirror::Layout() {
  if (!host_) return;
  const SWP& f = state.pos;
  inner_ = ComputeInner();
  deltaX_ = f.cx - inner_.cx;
  deltaY_ = f.cy - inner_.cy;

  const QSize host = HostSizeFor(f.cx, f.cy);
  applying_ = true;
  // Only a new size from the model resizes the host; a batch about something else leaves a
  // drag in progress alone.
  if (host != target_) {
    target_ = host;
    const bool echo = !tracked_.ShouldApply({f.cx, f.cy});
    if (!echo && host_->size() != host) {
      requested_.push_back(host);
      if (requested_.size() > 16) requested_.pop_front();
      host_->resize(host);
    }
  }
  host_->content()->setGeometry(host_->rect());
  ApplyLimits();
  applying_ = false;

  for (Mirror* child : registry_.ChildrenOf(hwnd_)) registry_.Place(*child);

  // The model's place for the window: lower-left origin on the screen, host decoration
  // included. Moved only when the model moves it, so the user's own moves stay.
  const int screenHeight = registry_.metrics().screenHeight;
  const QPoint at(f.x, screenHeight - f.y - f.cy);
  if (!placed_ || at != placedAt_) {
    host_->move(at);
    placed_ = true;
    placedAt_ = at;
  }

  if (state.visible && !host_->isVisible()) {
    if (state.minimized) {
      host_->showMinimized();
    } else {
      host_->show();
    }
    if (!shown_) {
      shown_ = true;
      if (hwnd_ == registry_.MainFrame()) MainFrameShown(hwnd_);
    }
  } else if (!state.visible && host_->isVisible()) {
    host_->hide();
  } else if (host_->isVisible() && state.minimized != host_->isMinimized()) {
    applying_ = true;
    if (state.minimized) {
      host_->showMinimized();
    } else {
      host_->showNormal();
    }
    applying_ = false;
  }
}

void TopLevelMirror::ApplyLimits() {
  const QSize current = HostSizeFor(state.pos.cx, state.pos.cy);
  if (!isFrame_ || !(state.frameFlags & FCF_SIZEBORDER)) {
    host_->setFixedSize(current);
    return;
  }
  std::optional<TRACKINFO> info = pm::QueryTrackInfo(hwnd_);
  if (!info) return;
  auto clamp = [](LONG v) { return static_cast<int>(std::clamp<LONG>(v, 0, QWIDGETSIZE_MAX)); };
  QSize minimum(clamp(info->ptlMinTrackSize.x - deltaX_), clamp(info->ptlMinTrackSize.y - deltaY_));
  QSize maximum(clamp(info->ptlMaxTrackSize.x - deltaX_), clamp(info->ptlMaxTrackSize.y - deltaY_));
  if (info->ptlMaxTrackSize.x <= 0) maximum.setWidth(QWIDGETSIZE_MAX);
  if (info->ptlMaxTrackSize.y <= 0) maximum.setHeight(QWIDGETSIZE_MAX);
  // The model's own size always lies within the host's limits: the model is the truth, and a
  // host that forced a size of its own would start a tug of war.
  minimum = minimum.boundedTo(current);
  maximum = maximum.expandedTo(current);
  host_->setMinimumSize(minimum);
  host_->setMaximumSize(maximum);
}

void TopLevelMirror::HostResized(const QSize& size) {
  if (applying_) return;
  if (auto it = std::find(requested_.begin(), requested_.end(), size); it != requested_.end()) {
    requested_.erase(requested_.begin(), it + 1);
    return;
  }
  if (size == HostSizeFor(state.pos.cx, state.pos.cy)) return;
  if (size == refused_) return;  // the model has said no to this size already
  if (!isFrame_ || !(state.frameFlags & FCF_SIZEBORDER)) return;
  const LONG cx = size.width() + deltaX_;
  const LONG cy = size.height() + deltaY_;
  std::optional<TRACKINFO> info = pm::QueryTrackInfo(hwnd_);
  if (info) {
    const LONG minX = info->ptlMinTrackSize.x, maxX = info->ptlMaxTrackSize.x;
    const LONG minY = info->ptlMinTrackSize.y, maxY = info->ptlMaxTrackSize.y;
    const bool inside = cx >= minX && cy >= minY && (maxX <= 0 || cx <= maxX) && (maxY <= 0 || cy <= maxY);
    refused_ = inside ? QSize() : size;
  }
  tracked_.Sent({cx, cy});
  pm::InputTrack(hwnd_, cx, cy);
}

void TopLevelMirror::HostStateChanged() {
  if (applying_ || !host_) return;
  const bool minimized = host_->isMinimized();
  if (minimized != state.minimized) pm::InputMinimize(hwnd_, minimized);
}

}  // namespace

std::unique_ptr<Mirror> CreateTopLevel(Registry& registry, const pm::WindowState& state) {
  return std::make_unique<TopLevelMirror>(registry, state);
}

}  // namespace view_qt
