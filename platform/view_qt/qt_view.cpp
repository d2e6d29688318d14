// The Qt view: owns the application object on the GUI thread, pumps its events for the model,
// collects change notifications from any thread and applies them to the widgets.
#include "platform/view_qt/qt_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm/view.h"
#include "platform/view_qt/desktop_progress.h"
#include "platform/view_qt/help_window.h"
#include "platform/view_qt/mirror.h"
#include "platform/view_qt/session_bus.h"

namespace view_qt {

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || n < 0 || n > 24L * 3600 * 1000) return fallback;
  return static_cast<int>(n);
}

// QApplication keeps argc and argv for its whole life. It gets the program's name alone: the
// program's arguments have no effect, so none of them may choose a style, a platform or a
// mirrored layout. Qt's environment variables still apply.
struct CommandLine {
  std::string name;
  std::vector<char*> argv;
  int argc = 1;

  CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::getline(in, name, '\0');
    if (name.empty()) name = "quillmar";
    argv = {name.data(), nullptr};
  }
};

// Workers change controls far faster than a screen shows them (the status line once a block,
// thousands of times a second): the widgets follow the model at most once a frame. The first
// change after a quiet frame is applied at once, the last one of a burst at the end of its
// frame, so what the window finally shows is always the model's latest state.
constexpr int kFrameMs = 16;

class QtView final : public pm::View {
 public:
  void Start() override;
  pm::Metrics QueryMetrics() override;
  void WaitForEvents(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void WindowChanged(HWND hwnd, unsigned changes) override;
  void Alarm(ULONG type) override {
    // Any thread may sound it; the bell rings from the GUI thread.
    if (started_)
      QMetaObject::invokeMethod(
          receiver_, [] { QApplication::beep(); }, Qt::QueuedConnection);
  }
  void HelpShown(HWND helpInstance, long panel) override {
    // Any thread may show help; the help window lives on the GUI thread.
    if (started_)
      QMetaObject::invokeMethod(
          receiver_, [helpInstance, panel] { ShowHelpWindow(helpInstance, panel); }, Qt::QueuedConnection);
  }
  void TaskProgressChanged(HWND window, const pm::TaskProgress& progress) override {
    // Jobs report from their own threads; the session bus is used from the GUI thread.
    if (started_)
      QMetaObject::invokeMethod(
          receiver_, [window, progress] { ShowTaskProgress(window, progress); }, Qt::QueuedConnection);
  }

  bool OnGuiThread() const { return started_ && std::this_thread::get_id() == guiThread_; }
  void Flush();
  Registry* registry() { return registry_.get(); }
  void ArmHooks(HWND frame);

 private:
  void ScheduleLocked();
  void FlushAtFrame();
  void ComputeMetrics();

  std::atomic<bool> started_{false};
  std::thread::id guiThread_;
  CommandLine* commandLine_ = nullptr;
  QApplication* app_ = nullptr;  // lives as long as the process: workers may still notify
  QObject* receiver_ = nullptr;  // queued calls to the GUI thread
  QTimer* waitTimer_ = nullptr;
  QTimer* frameTimer_ = nullptr;  // the end of the frame a pending batch waits for
  QElapsedTimer sinceFlush_;      // GUI thread: since the widgets last took the model's changes
  std::atomic<QAbstractEventDispatcher*> dispatcher_{nullptr};

  std::mutex mu_;
  std::map<HWND, unsigned> dirty_;
  bool scheduled_ = false;

  std::mutex metricsMu_;
  pm::Metrics metrics_;
  pm::Metrics guiMetrics_;  // the GUI thread's copy, read by the registry

  std::unique_ptr<Registry> registry_;
  bool flushing_ = false;
  bool hooksArmed_ = false;
};

QtView& TheQtView() {
  // Never destroyed: threads still running at exit may still report changes.
  static QtView* view = new QtView;
  return *view;
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

void QtView::Start() {
  if (started_) return;
  // Qt aborts when it finds no display; the program ends as it does when the window system
  // cannot be reached, with exit code 1 and a word why.
  if (!QApplication::instance() && !EnvSet("QT_QPA_PLATFORM") && !EnvSet("DISPLAY") &&
      !EnvSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "quillmar: no display to show the window on (set DISPLAY or WAYLAND_DISPLAY, "
                 "or QT_QPA_PLATFORM=offscreen)\n");
    std::exit(1);
  }
  guiThread_ = std::this_thread::get_id();
  commandLine_ = new CommandLine;
  const bool styleChosen = std::getenv("QT_STYLE_OVERRIDE") != nullptr;
  if (QApplication::instance()) {
    app_ = qobject_cast<QApplication*>(QApplication::instance());
  } else {
    LeaveASilentSessionBus();
    // The menu bar is the window's own. A global menu bar would also make Qt ask the session
    // bus whether one is there, and wait for the answer, while the menu bar is built.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    app_ = new QApplication(commandLine_->argc, commandLine_->argv.data());
  }
  // Fusion honours the controls' colours on every desktop.
  if (!styleChosen) QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setQuitOnLastWindowClosed(false);

  receiver_ = new QObject;
  waitTimer_ = new QTimer(receiver_);
  waitTimer_->setSingleShot(true);
  waitTimer_->setTimerType(Qt::PreciseTimer);
  frameTimer_ = new QTimer(receiver_);
  frameTimer_->setSingleShot(true);
  frameTimer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(frameTimer_, &QTimer::timeout, receiver_, [this] { Flush(); });
  dispatcher_ = QAbstractEventDispatcher::instance();
  ComputeMetrics();
  registry_ = std::make_unique<Registry>(guiMetrics_);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QObject::connect(screen, &QScreen::geometryChanged, receiver_, [this] { ComputeMetrics(); });
  }
  started_ = true;
  std::lock_guard lock(mu_);
  if (!dirty_.empty()) ScheduleLocked();
}

void QtView::ComputeMetrics() {
  pm::Metrics m;
  const QFontMetrics fm(QApplication::font());
  // The average over the letters, as dialog units were always measured: the font's own
  // "average" width is narrower than real text, and labels sized in dialog units would clip.
  const QFontMetricsF fmf(QApplication::font());
  const qreal letters =
      fmf.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  m.charWidth = std::max(1, qRound(letters / 52.0));
  m.charHeight = std::max(1, fm.height());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    m.screenWidth = screen->size().width();
    m.screenHeight = screen->size().height();
  }
  QStyle* style = QApplication::style();
  const int border = style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
  m.sizeBorderX = m.sizeBorderY = border > 0 ? border : 4;
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight);
  m.titleBarHeight = title > 0 ? title : fm.height() + 6;
  {
    QMenuBar probe;
    probe.setNativeMenuBar(false);
    probe.addAction(QStringLiteral("File"));
    const int h = probe.sizeHint().height();
    m.menuBarHeight = h > 0 ? h : fm.height() + 6;
  }
  guiMetrics_ = m;
  std::lock_guard lock(metricsMu_);
  metrics_ = m;
}

pm::Metrics QtView::QueryMetrics() {
  std::lock_guard lock(metricsMu_);
  return metrics_;
}

void QtView::WaitForEvents(std::chrono::milliseconds timeout) {
  if (!OnGuiThread()) {
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
    return;
  }
  if (timeout.count() <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    // The timer's event ends the wait; Wake() and any host event end it sooner.
    const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), 24 * 3600 * 1000);
    waitTimer_->start(static_cast<int>(ms));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    waitTimer_->stop();
  }
  // Without an event loop of Qt's own, objects Qt retires with deleteLater are freed here.
  if (!flushing_) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtView::Wake() {
  if (QAbstractEventDispatcher* d = dispatcher_.load()) d->wakeUp();
}

void QtView::WindowChanged(HWND hwnd, unsigned changes) {
  std::lock_guard lock(mu_);
  dirty_[hwnd] |= changes;
  if (started_) ScheduleLocked();
}

void QtView::ScheduleLocked() {
  if (scheduled_) return;
  scheduled_ = true;
  // Posting wakes the GUI thread's dispatcher; the model's thread never waits for it. Until
  // the batch is applied, further changes join it without another post.
  QMetaObject::invokeMethod(
      receiver_, [this] { FlushAtFrame(); }, Qt::QueuedConnection);
}

void QtView::FlushAtFrame() {
  if (frameTimer_->isActive()) return;
  const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kFrameMs;
  if (since >= kFrameMs) {
    Flush();
  } else {
    frameTimer_->start(static_cast<int>(kFrameMs - since));
  }
}

void QtView::Flush() {
  if (!OnGuiThread()) return;
  if (flushing_) {
    // A nested call (an event loop inside a window procedure the view called); the outer
    // call picks up what is pending.
    std::lock_guard lock(mu_);
    scheduled_ = false;
    return;
  }
  flushing_ = true;
  for (int round = 0; round < 16; ++round) {
    std::map<HWND, unsigned> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(dirty_);
      scheduled_ = false;
    }
    if (batch.empty()) break;
    registry_->Apply(batch);
    sinceFlush_.start();
  }
  flushing_ = false;
  std::lock_guard lock(mu_);
  if (!dirty_.empty()) ScheduleLocked();
}

void QtView::ArmHooks(HWND frame) {
  if (hooksArmed_) return;
  hooksArmed_ = true;
  ArmTestHooks(frame);
  if (const char* path = std::getenv("QUILLMAR_SCREENSHOT"); path && *path) {
    const std::string file = path;
    const int delay = EnvInt("QUILLMAR_SCREENSHOT_DELAY_MS", 1500);
    QTimer::singleShot(delay, receiver_, [frame, file] {
      if (!SaveWindowPng(frame, file.c_str())) {
        std::fprintf(stderr, "quillmar: cannot write the screenshot %s\n", file.c_str());
      }
    });
  }
  if (std::getenv("QUILLMAR_CLOSE_AFTER_MS")) {
    const int after = EnvInt("QUILLMAR_CLOSE_AFTER_MS", 0);
    QTimer::singleShot(after, receiver_, [frame] { pm::InputClose(frame); });
  }
}

}  // namespace

void MainFrameShown(HWND frame) { TheQtView().ArmHooks(frame); }

}  // namespace view_qt

pm::View& pm::TheView() { return view_qt::TheQtView(); }

bool SaveWindowPng(HWND frame, const char* path) {
  view_qt::QtView& view = view_qt::TheQtView();
  if (!path || !view.OnGuiThread()) return false;
  view.Flush();
  view_qt::Mirror* mirror = view.registry()->Find(frame);
  QWidget* widget = mirror ? mirror->Widget() : nullptr;
  if (!widget) return false;
  const QPixmap picture = widget->grab();
  return !picture.isNull() && picture.save(QString::fromLocal8Bit(path), "PNG");
}
