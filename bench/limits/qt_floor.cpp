// The floor of a window's start-up: a minimal Qt Widgets program that reports, as the program's
// own hook does, when the window system first exposes its window, and ends. With --sized it
// sizes its window by its text first, as any window laid out in its font's units must: that
// loads the font set-up before the first show, which the bare floor never does.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

class ExposeReporter final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      timespec wall{};
      clock_gettime(CLOCK_REALTIME, &wall);
      std::fprintf(stderr, "floor: window shown (wall clock %lld.%06ld)\n",
                   static_cast<long long>(wall.tv_sec), wall.tv_nsec / 1000);
      std::fflush(stderr);
      QTimer::singleShot(0, qApp, &QApplication::quit);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool sized = argc > 1 && std::strcmp(argv[1], "--sized") == 0;
  QApplication app(argc, argv);
  QLabel label(QStringLiteral("Quillmar"));
  if (sized) {
    label.adjustSize();
  } else {
    label.resize(320, 200);
  }
  label.winId();  // the native window exists before it is shown, so the filter sees its first expose
  ExposeReporter reporter;
  label.windowHandle()->installEventFilter(&reporter);
  label.show();
  return app.exec();
}
