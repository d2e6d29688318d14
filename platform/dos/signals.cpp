// The host's requests to end (SIGTERM, SIGINT, SIGHUP), turned into a call the program answers as
// it answers its own Exit, and SIGPIPE ignored. The signal handler only writes the signal's number
// into a pipe (one async-signal-safe call); a thread of ours reads it and calls the program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
std::atomic<int> caught{0};

void OnSignal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  // A full pipe already holds a request; losing this one loses nothing.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &number, 1);
  errno = saved;
}

[[noreturn]] void EndBy(int signal) {
  std::fflush(nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

void Watch(void (*handler)(ULONG signal)) {
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = ::read(signalPipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    int expected = 0;
    // A second request while the program ends as the first asked: end now.
    if (!caught.compare_exchange_strong(expected, number)) EndBy(number);
    handler(number);
  }
}

}  // namespace
}  // namespace dos

using namespace dos;

APIRET DosSetEndSignalHandler(void (*handler)(ULONG signal)) {
  if (handler == nullptr) return ERROR_INVALID_PARAMETER;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return ERROR_INVALID_FUNCTION;
  if (signalPipe[0] >= 0) return ERROR_INVALID_FUNCTION;  // once per process
  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return MapErrno(errno);
  ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  std::thread(Watch, handler).detach();
  struct sigaction request {};
  request.sa_handler = OnSignal;
  request.sa_flags = SA_RESTART;
  ::sigemptyset(&request.sa_mask);
  for (const int signal : kEndingSignals) {
    if (::sigaction(signal, &request, nullptr) != 0) return ERROR_INVALID_FUNCTION;
  }
  return NO_ERROR;
}

void DosEndBySignal() {
  if (const int signal = caught.load(); signal != 0) EndBy(signal);
}
