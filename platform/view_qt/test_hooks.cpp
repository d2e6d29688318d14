// Hooks for driving and measuring the real window from outside: the geometry file that tells a
// tool where to click, and the report of when the main window was first shown.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/view_qt/qt_view.h"

namespace view_qt {

namespace {

// The text as shown, on one line so that the file keeps one record a line; buttons and menu
// items lose their mnemonic marks ("E&xtract" is "Extract", "&&" is "&").
QString Shown(const QString& text, bool mnemonic = false) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    // The character after a mark is copied without being tested as a mark itself. A lone "&" at
    // the very end has nothing after it and stays.
    if (mnemonic && c == u'&' && i + 1 < text.size()) c = text[++i];
    // Comes after the mark is dropped, so a line break behind a mark turns into a blank too.
    // "\r\n" gives two blanks.
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
    out += c;
  }
  return out;
}

// Only the corner is mapped to the screen; width and height pass through. The four numbers go into
// a record as one argument.
QString Rect(const QWidget* w, const QRect& local) {
  const QPoint at = w->mapToGlobal(local.topLeft());
  return QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(local.width()).arg(local.height());
}

QString WidgetRect(const QWidget* w) { return Rect(w, w->rect()); }

// A property that was never set reads back as an invalid QVariant, which tells widgets tagged with
// a window handle from the helper widgets Qt makes inside its own controls.
bool IsMirror(const QWidget* w) { return w->property("hwnd").isValid(); }

// A null name makes Describe leave the button out of the file.
const char* AnswerName(QMessageBox::StandardButton b) {
  switch (b) {
    case QMessageBox::Yes:
      return "yes";
    case QMessageBox::No:
      return "no";
    case QMessageBox::Ok:
      return "ok";
    case QMessageBox::Cancel:
      return "cancel";
    default:
      return nullptr;
  }
}

// The lines of a list view: every line, whether any of it can be seen, and its place on the
// screen: the part that can be seen, where the user can click it, or else where it would be.
void AppendRows(QString* out, const QString& id, QListWidget* list) {
  const QRect viewport = list->viewport()->rect();
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    const QRect full = list->visualItemRect(item);
    // Both rectangles are in viewport coordinates. In a viewport 200 high, a row 20 high at y 190
    // is cut to its upper 10 pixels; one at y 200 is empty here, so its full rectangle is written
    // with the flag 0.
    const QRect seen = full.intersected(viewport);
    *out += QStringLiteral("row %1 %2 %3 %4 %5 %6\n")
                .arg(id)
                .arg(i)
                .arg(item->isSelected() ? 1 : 0)
                .arg(seen.isEmpty() ? 0 : 1)
                .arg(Rect(list->viewport(), seen.isEmpty() ? full : seen), Shown(item->text()));
  }
}

// Writes the same row records as AppendRows, but only while the list is dropped down; the first
// flag marks the current entry.
void AppendComboPopup(QString* out, const QString& id, QComboBox* combo) {
  QAbstractItemView* view = combo->view();
  if (!view || !view->isVisible()) return;
  QAbstractItemModel* model = combo->model();
  for (int i = 0; i < model->rowCount(); ++i) {
    const QModelIndex index = model->index(i, combo->modelColumn());
    const QRect full = view->visualRect(index);
    const QRect seen = full.intersected(view->viewport()->rect());
    *out +=
        QStringLiteral("row %1 %2 %3 %4 %5 %6\n")
            .arg(id)
            .arg(i)
            .arg(i == combo->currentIndex() ? 1 : 0)
            .arg(seen.isEmpty() ? 0 : 1)
            .arg(Rect(view->viewport(), seen.isEmpty() ? full : seen), Shown(model->data(index).toString()));
  }
}

// The callback returns a rectangle in the coordinates of owner, so one routine serves menu bars
// and open menus alike.
void AppendMenuActions(QString* out, const char* kind, QWidget* owner, const QList<QAction*>& actions,
                       const std::function<QRect(QAction*)>& geometry) {
  for (QAction* a : actions) {
    const QVariant id = a->property("menuId");
    if (!id.isValid() || a->isSeparator() || !a->isVisible()) continue;
    const QRect r = geometry(a);
    // An action without an area has no place to click.
    if (r.isEmpty()) continue;
    *out += QStringLiteral("%1 %2 %3 %4 %5\n")
                .arg(QLatin1String(kind))
                .arg(id.toUInt())
                .arg(Rect(owner, r))
                .arg(a->isEnabled() ? 1 : 0)
                .arg(Shown(a->text(), true));
  }
}

void AppendMenuBar(QString* out, QMenuBar* bar) {
  AppendMenuActions(out, "menu", bar, bar->actions(), [bar](QAction* a) { return bar->actionGeometry(a); });
  // The corner bar is a widget with its own coordinates, so it is passed as owner in place of the
  // main bar.
  if (auto* corner = qobject_cast<QMenuBar*>(bar->cornerWidget(Qt::TopRightCorner));
      corner && corner->isVisible()) {
    AppendMenuActions(out, "menu", corner, corner->actions(),
                      [corner](QAction* a) { return corner->actionGeometry(a); });
  }
}

// Message boxes and menus are handled before the IsMirror test, so they are described even without
// a handle property.
QString Describe(int serial, HWND mainFrame) {
  QString out = QStringLiteral("serial %1\n").arg(serial);
  QWidgetList tops = QApplication::topLevelWidgets();
  // The main frame first, whatever order Qt keeps its windows in.
  std::stable_partition(tops.begin(), tops.end(),
                        [mainFrame](QWidget* w) { return w->property("hwnd").toUInt() == mainFrame; });
  for (QWidget* top : tops) {
    if (!top->isVisible()) continue;
    if (auto* box = qobject_cast<QMessageBox*>(top)) {
      // Giving both strings to one arg() call fills them in a single pass, so a title containing
      // "%2" is not taken for a place marker. Free text ends the record, where its blanks cannot
      // shift other fields.
      out += QStringLiteral("box %1 %2\n").arg(WidgetRect(box), Shown(box->windowTitle()));
      out += QStringLiteral("boxtext %1\n").arg(Shown(box->text()));
      for (QAbstractButton* b : box->buttons()) {
        if (const char* name = AnswerName(box->standardButton(b)); name && b->isVisible()) {
          out += QStringLiteral("button %1 %2\n").arg(QLatin1String(name), WidgetRect(b));
        }
      }
      continue;
    }
    if (auto* menu = qobject_cast<QMenu*>(top)) {
      AppendMenuActions(&out, "item", menu, menu->actions(),
                        [menu](QAction* a) { return menu->actionGeometry(a); });
      continue;
    }
    if (!IsMirror(top)) continue;
    out += QStringLiteral("window %1 %2 %3\n")
               .arg(top->property("hwnd").toUInt())
               .arg(WidgetRect(top), Shown(top->windowTitle()));
    // The search goes down through all levels, so controls nested in a group box are found as
    // well.
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!IsMirror(w) || !w->isVisible()) continue;
      if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        AppendMenuBar(&out, bar);
        continue;
      }
      const QString id = w->objectName();
      QString text;
      // Kinds not tested in this chain, lists among them, keep an empty text.
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        text = Shown(button->text(), true);
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        text = Shown(combo->currentText());
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        text = Shown(label->text());
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        text = Shown(edit->text());
      } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        text = Shown(group->title(), true);
      }
      out += QStringLiteral("control %1 %2 %3 %4\n")
                 .arg(id, WidgetRect(w))
                 .arg(w->isEnabled() ? 1 : 0)
                 .arg(text);
      // Rows follow their control's record at once and repeat its id.
      if (auto* list = qobject_cast<QListWidget*>(w)) AppendRows(&out, id, list);
      if (auto* combo = qobject_cast<QComboBox*>(w)) AppendComboPopup(&out, id, combo);
    }
  }
  return out;
}

// Rewrites the geometry file once per turn of the event loop after anything that may move,
// show, hide, enable or fill a widget.
class GeometryWriter final : public QObject {
 public:
  GeometryWriter(QString path, HWND mainFrame) : path_(std::move(path)), mainFrame_(mainFrame) {
    // A filter on the application object sees events before their receivers do, whichever widget
    // they are for.
    qApp->installEventFilter(this);
    // The first file is written without waiting for a widget to change.
    Schedule();
  }

  void Schedule() {
    if (pending_) return;
    pending_ = true;
    // The zero timer fires once control is back in the event loop, so ten moves in a row cost one
    // write, which shows where they ended. With this as context, the call is dropped if the writer
    // is gone.
    QTimer::singleShot(0, this, [this] { Write(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::EnabledChange:
      case QEvent::WindowStateChange:
        // QWindow objects receive some of these events too; only those for widgets count.
        if (watched->isWidgetType()) Schedule();
        break;
      default:
        break;
    }
    // The filter only watches; returning true would keep the event from its widget.
    return false;
  }

 private:
  void Write() {
    // Cleared before the description is made, so that a change during the writing can schedule
    // another.
    pending_ = false;
    const QByteArray text = Describe(++serial_, mainFrame_).toUtf8();
    // Written beside and renamed over: a reader sees the old file or the new one, never half.
    QSaveFile file(path_);
    // If a step fails, commit() does not replace the old file. Later changes try again, but the
    // message is printed once.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
      if (!failed_) std::fprintf(stderr, "quillmar: cannot write the geometry file %s\n", qPrintable(path_));
      failed_ = true;
    }
  }

  QString path_;
  HWND mainFrame_;
  bool pending_ = false;
  bool failed_ = false;
  int serial_ = 0;
};

GeometryWriter* geometryWriter = nullptr;

// Milliseconds since the kernel started this process; its start time is kept in clock ticks
// since boot.
double MillisecondsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields count from its closing one.
  const std::size_t close = stat.rfind(')');
  // Also the way out when the file could not be read and the string is empty.
  if (close == std::string::npos) return -1;
  unsigned long long start = 0;
  // Skips the parenthesis and the blank after it. In "7 (a b) S" the parenthesis is at 6, so field
  // 3 starts at 8.
  std::size_t at = close + 2;
  for (int field = 3; field <= 22 && at < stat.size(); ++field) {
    const std::size_t end = stat.find(' ', at);
    if (field == 22) start = std::strtoull(stat.c_str() + at, nullptr, 10);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // This clock counts from boot and includes time spent suspended, as the start time does.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double nowMs = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  // At 100 ticks a second, a start of 5000 is 50000 ms; with the clock at 50.25 s the result is
  // 250.
  return nowMs - static_cast<double>(start) * 1e3 / ticks;
}

void ReportShown() {
  timespec wall{};
  // Nanoseconds are cut to microseconds and padded to six digits: 5000000 prints as "005000".
  clock_gettime(CLOCK_REALTIME, &wall);
  std::fprintf(stderr, "quillmar: main window shown %.0f ms after process start (wall clock %lld.%06ld)\n",
               MillisecondsSinceProcessStart(), static_cast<long long>(wall.tv_sec), wall.tv_nsec / 1000);
  std::fflush(stderr);
}

// Reports the first time the window system says the window can be seen.
class ShownReporter final : public QObject {
 public:
  // As a child of the window, the reporter goes with it if it is never exposed.
  explicit ShownReporter(QWindow* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // Expose events also arrive when a window stops being visible, hence the second test.
    if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      // Removed at once because deleteLater() acts only later, and another expose in between would
      // report twice.
      watched->removeEventFilter(this);
      ReportShown();
      deleteLater();
    }
    return false;
  }
};

QWidget* HostOf(HWND frame) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->property("hwnd").toUInt() == frame) return top;
  }
  return nullptr;
}

// A variable set to nothing counts as not set.
bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

void ArmTestHooks(HWND frame) {
  // A second call keeps the existing writer, with its path and serial count.
  if (const char* path = std::getenv("QUILLMAR_GEOMETRY"); path && *path && !geometryWriter) {
    geometryWriter = new GeometryWriter(QString::fromLocal8Bit(path), frame);
  }
  if (EnvSet("QUILLMAR_REPORT_SHOWN")) {
    QWidget* host = HostOf(frame);
    QWindow* window = host ? host->windowHandle() : nullptr;
    // A window already on the screen has had its first expose event, so it is reported now.
    if (window && window->isExposed()) {
      ReportShown();
    } else if (window) {
      new ShownReporter(window);
    }
  }
}

// Covers changes the event filter has no case for, such as new text or rows. Without a writer it
// does nothing.
void TestHooksViewChanged() {
  if (geometryWriter) geometryWriter->Schedule();
}

}  // namespace view_qt
