// fake-notifications RECORD: a desktop notification service on the session bus that shows
// nothing. It owns org.freedesktop.Notifications, answers Notify with a new id and appends one
// line per call to RECORD: app name, summary and body, separated by tabs. It writes "ready" to
// standard output once the name is its own.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>
#include <QVariant>
#include <cstdio>

namespace {

// Serves the notification interface on the session bus and records each well-formed Notify call in
// a file. main connects, registers one object, claims the service name, prints "ready" and enters
// the event loop, which delivers calls to handleMessage. That method picks the answer by member
// name and declines what it does not know. The only state kept between calls is the record's path
// and the last id given out.
class Notifications final : public QDBusVirtualObject {
 public:
  explicit Notifications(QString record) : record_(std::move(record)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
        "direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
        "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QStringLiteral("org.freedesktop.Notifications")) return false;
    const QList<QVariant> args = message.arguments();
    // The count matches the eight "in" arguments that introspect declares, and guards the indexing
    // below.
    if (message.member() == QStringLiteral("Notify") && args.size() == 8) {
      QFile file(record_);
      if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
        const QString line =
            args[0].toString() + u'\t' + args[3].toString() + u'\t' + args[4].toString() + u'\n';
        // The line may reach the file only when it closes at the end of this block, after the
        // reply is sent, so a reader should poll for it.
        file.write(line.toUtf8());
      }
      // Incremented first, so ids start at 1. The reply goes out even if the record could not be
      // opened.
      connection.send(message.createReply(QVariant::fromValue(++lastId_)));
      return true;
    }
    if (message.member() == QStringLiteral("GetCapabilities")) {
      connection.send(message.createReply(QStringList{QStringLiteral("body")}));
      return true;
    }
    if (message.member() == QStringLiteral("GetServerInformation")) {
      // A QVariant list becomes four separate reply arguments, while the QStringList above is a
      // single array argument.
      connection.send(
          message.createReply(QList<QVariant>{QStringLiteral("fake-notifications"), QStringLiteral("tests"),
                                              QStringLiteral("1"), QStringLiteral("1.2")}));
      return true;
    }
    return false;
  }

 private:
  QString record_;
  uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-notifications RECORD\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Notifications notifications(QString::fromLocal8Bit(argv[1]));
  // The object is registered before the name is claimed, so a client that sees the name finds the
  // object there.
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "fake-notifications: cannot serve on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  // Output to a file or pipe is buffered, and exec() does not return while serving; without the
  // flush, whoever waits for "ready" would not see it.
  std::fflush(stdout);
  return app.exec();
}
