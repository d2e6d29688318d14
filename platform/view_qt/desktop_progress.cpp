// A job's progress for the desktop, over the session bus: the launcher-entry signal that the
// task bars and docks of KDE and GNOME read (keyed by the program's desktop file), and a
// desktop notification of the job's end when none of the program's windows is active.
#include "platform/view_qt/desktop_progress.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "platform/view_qt/fonts.h"

namespace view_qt {

namespace {

// The desktop file and the theme icon are named after the program's executable, as installed.
QString ProgramName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

class DesktopProgress {
 public:
  void Show(HWND window, const pm::TaskProgress& progress);

 private:
  bool Connect();
  void SendEntry(double progress, bool visible);
  void Notify(HWND window, const pm::TaskProgress& progress);

  bool tried_ = false;
  std::optional<QDBusConnection> bus_;
  QString name_;
  bool visible_ = false;
  double shown_ = -1;
};

// The session bus is looked for when the first job starts, not at start-up: a desktop without
// one costs nothing until then, and then only once.
bool DesktopProgress::Connect() {
  if (!tried_) {
    tried_ = true;
    name_ = ProgramName();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus_ = bus;
  }
  return bus_.has_value();
}

void DesktopProgress::SendEntry(double progress, bool visible) {
  // Any object path will do; the docks go by the application's URI.
  QString object = name_;
  for (QChar& c : object) {
    if (!c.isLetterOrNumber() || c.unicode() > 127) c = u'_';
  }
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/") +
                                                       (object.isEmpty() ? QStringLiteral("_") : object),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), progress);
  properties.insert(QStringLiteral("progress-visible"), visible);
  signal << QStringLiteral("application://%1.desktop").arg(name_) << properties;
  bus_->send(signal);
}

void DesktopProgress::Notify(HWND window, const pm::TaskProgress& progress) {
  // The summary is the title of the window the job belongs to, as its title bar shows it.
  QString title;
  for (HWND h = window; h != 0 && h != HWND_DESKTOP;) {
    const std::optional<pm::WindowState> state = pm::QueryWindow(h);
    if (!state) break;
    if (state->parent == HWND_DESKTOP) title = FromModel(state->text);
    h = state->parent;
  }
  if (title.isEmpty()) title = name_;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), name_);
  call << name_ << uint{0} << name_ << title << FromModel(progress.text) << QStringList() << hints << int{-1};
  // The reply (the notification's id) is of no use; the window never waits for the desktop.
  bus_->send(call);
}

void DesktopProgress::Show(HWND window, const pm::TaskProgress& progress) {
  if (!Connect()) return;
  if (progress.state == TPS_RUNNING) {
    const double fraction =
        progress.total == 0 ? 0.0 : static_cast<double>(progress.done) / static_cast<double>(progress.total);
    if (visible_ && fraction == shown_) return;
    visible_ = true;
    shown_ = fraction;
    SendEntry(fraction, true);
    return;
  }
  // The notification goes first: whoever sees the entry cleared has seen all the job said.
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) Notify(window, progress);
  visible_ = false;
  shown_ = -1;
  SendEntry(0.0, false);
}

DesktopProgress& TheDesktopProgress() {
  static DesktopProgress* const progress = new DesktopProgress;  // lives as long as the view
  return *progress;
}

}  // namespace

void ShowTaskProgress(HWND window, const pm::TaskProgress& progress) {
  TheDesktopProgress().Show(window, progress);
}

}  // namespace view_qt
