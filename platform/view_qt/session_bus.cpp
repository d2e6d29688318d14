// The session bus, looked at once with a bound before Qt may wait on it for ever.
#include "platform/view_qt/session_bus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace view_qt {

namespace {

// A bus on a loaded machine answers in milliseconds; this is for one that never does.
constexpr std::chrono::seconds kAnswerBound{5};

// An address that fails at once: no socket listens on /dev/null.
constexpr char kNoBus[] = "unix:path=/dev/null";

struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
};

// Connects as Qt would and says hello. libdbus waits without a bound for a bus that took the
// connection, so this runs on a thread of its own that is left behind when it never returns.
void AskTheBus(const std::string& address, const std::shared_ptr<Answer>& answer) {
  DBusError error;
  dbus_error_init(&error);
  if (DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error)) {
    dbus_bus_register(connection, &error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  dbus_error_free(&error);
  // An answer of any kind, a refusal included, means Qt will not wait for ever either.
  std::lock_guard lock(answer->mutex);
  answer->answered = true;
  answer->done.notify_all();
}

// The bus Qt will connect to, as libdbus finds it: the address in the environment or, without
// one, the user's bus socket in the runtime directory. Empty when there is neither.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

}  // namespace

void LeaveASilentSessionBus() {
  const std::string address = SessionBusAddress();
  if (address.empty()) return;
  dbus_threads_init_default();
  auto answer = std::make_shared<Answer>();
  std::thread(AskTheBus, address, answer).detach();
  std::unique_lock lock(answer->mutex);
  if (answer->done.wait_for(lock, kAnswerBound, [&] { return answer->answered; })) return;
  std::fprintf(stderr,
               "quillmar: the session bus %s does not answer; going on without it (no progress on the "
               "task bar, no notifications, no screen reader)\n",
               address.c_str());
  std::fflush(stderr);
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(kNoBus));
}

}  // namespace view_qt
