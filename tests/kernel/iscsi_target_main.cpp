// cddrive-iscsi: the software drive's drive layer (its MMC commands, disc, faults and shared
// state, the one the preloaded library uses) as the logical unit of an iSCSI target on
// 127.0.0.1, so that a virtual machine's own kernel drives it as a real CD drive.
//   cddrive-iscsi --state DIR --device /dev/srN [--image IMAGE] [--faults F] [--port-file FILE]
//                 [--bound SECONDS] [--log]
// The port is chosen by the system and written to FILE once it listens. The drive's state is
// the one cddrive-control changes. One initiator at a time; the target ends on SIGTERM, when its
// parent ends, or after the bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "iscsi_session.h"
#include "tests/cddrive/drive.h"

namespace {

constexpr char kTargetName[] = "iqn.2024-01.org.quillmar:cddrive";

volatile sig_atomic_t stop = 0;
bool logCommands = false;  // each command and its outcome on standard error

void OnSignal(int) { stop = 1; }

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR && !stop) continue;
    if (n <= 0) return false;
    at += std::size_t(n);
  }
  return true;
}

// The logical unit: LUN 0 is the drive; REPORT LUNS is the target's own.
iscsi::Status Execute(cddrive::Drive& drive, std::uint64_t lun, const std::uint8_t* cdb, std::size_t cdbLen,
                      std::uint8_t* buf, std::size_t bufLen) {
  iscsi::Status s;
  if (cdb[0] == 0xA0) {  // REPORT LUNS: one, LUN 0
    const std::uint8_t list[16] = {0, 0, 0, 8};
    s.length = std::min(bufLen, sizeof list);
    std::memcpy(buf, list, s.length);
    return s;
  }
  if (lun != 0) {
    if (cdb[0] == 0x12 && bufLen) {  // INQUIRY: no logical unit here
      std::memset(buf, 0, std::min<std::size_t>(bufLen, 36));
      buf[0] = 0x7F;
      s.length = std::min<std::size_t>(bufLen, 36);
      return s;
    }
    s.status = 0x02;
    s.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x25, 0, 0, 0, 0, 0};
    return s;
  }
  const cddrive::Answer a = drive.Execute(cdb, cdbLen, buf, bufLen);
  if (logCommands) {
    std::fprintf(stderr, "cddrive-iscsi: %02X %02X %02X %02X %02X: ", cdb[0], cdb[1], cdb[2], cdb[3], cdb[4]);
    if (a.ok) {
      std::fprintf(stderr, "%zu bytes\n", a.length);
    } else {
      std::fprintf(stderr, "sense %X/%02X/%02X\n", a.sense.key, a.sense.asc, a.sense.ascq);
    }
  }
  if (a.ok) {
    s.length = a.length;
    return s;
  }
  s.status = 0x02;
  s.sense.resize(18);
  s.sense.resize(drive.FixedSense(s.sense.data(), s.sense.size()));
  return s;
}

int Usage() {
  std::fprintf(stderr,
               "usage: cddrive-iscsi --state DIR --device /dev/srN [--image IMAGE] [--faults F] "
               "[--port-file FILE] [--bound SECONDS] [--log]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stateDir, device, image, faultText, portFile;
  long bound = 600;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* to) {
      if (i + 1 >= argc) return false;
      *to = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--state") {
      if (!value(&stateDir)) return Usage();
    } else if (arg == "--device") {
      if (!value(&device)) return Usage();
    } else if (arg == "--image") {
      if (!value(&image)) return Usage();
    } else if (arg == "--faults") {
      if (!value(&faultText)) return Usage();
    } else if (arg == "--port-file") {
      if (!value(&portFile)) return Usage();
    } else if (arg == "--bound") {
      if (!value(&number)) return Usage();
      bound = std::strtol(number.c_str(), nullptr, 10);
    } else if (arg == "--log") {
      log = logCommands = true;
    } else {
      return Usage();
    }
  }
  if (stateDir.empty() || device.empty() || bound <= 0) return Usage();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::string error;
  cddrive::Faults faults;
  cddrive::StateFile file;
  if (!cddrive::ParseFaults(faultText, &faults, &error) ||
      !file.Map(stateDir, device.substr(device.rfind('/') + 1), image, &error)) {
    std::fprintf(stderr, "cddrive-iscsi: %s\n", error.c_str());
    return 1;
  }
  cddrive::Drive drive(file.get(), faults);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("cddrive-iscsi: 127.0.0.1");
    return 1;
  }
  const unsigned port = ntohs(addr.sin_port);
  const std::string portal = "127.0.0.1:" + std::to_string(port);
  if (!portFile.empty()) {
    // Whole or not at all: the port file appears by rename once it holds the port.
    const std::string part = portFile + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f || std::fprintf(f, "%u\n", port) < 0 || std::fclose(f) != 0 ||
        std::rename(part.c_str(), portFile.c_str()) != 0) {
      std::perror(portFile.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "cddrive-iscsi: serving %s on %s, target %s\n", device.c_str(), portal.c_str(),
               kTargetName);

  const time_t deadline = std::time(nullptr) + bound;
  while (!stop && std::time(nullptr) < deadline) {
    pollfd pl{listener, POLLIN, 0};
    if (::poll(&pl, 1, 500) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // An initiator that stops reading ends its connection rather than holding the target.
    const timeval sendBound{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendBound, sizeof sendBound);
    iscsi::Session session(
        kTargetName, portal,
        [&drive](std::uint64_t lun, const std::uint8_t* cdb, std::size_t cdbLen, std::uint8_t* buf,
                 std::size_t bufLen) { return Execute(drive, lun, cdb, cdbLen, buf, bufLen); });
    bool open = true;
    while (open && !stop && std::time(nullptr) < deadline) {
      pollfd pc{fd, POLLIN, 0};
      const int ready = ::poll(&pc, 1, 500);
      if (ready <= 0) continue;
      std::uint8_t chunk[65536];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::string out;
      open = session.Feed(chunk, std::size_t(n), &out);
      if (!SendAll(fd, out)) break;
    }
    if (log || !session.Why().empty())
      std::fprintf(stderr, "cddrive-iscsi: connection closed after %llu commands%s%s\n",
                   static_cast<unsigned long long>(session.Commands()), session.Why().empty() ? "" : ": ",
                   session.Why().c_str());
    ::close(fd);
  }
  ::close(listener);
  return 0;
}
