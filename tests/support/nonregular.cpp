/*
 * Makes one special file system entry per call and reports failure as false instead of throwing on
 * a refused system call. Nothing made here is removed again, so cleaning up is left to the caller.
 */
#include "tests/support/nonregular.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

bool MakeNonRegular(NonRegular kind, const fs::path& path) {
  std::error_code ec;
  switch (kind) {
    case NonRegular::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case NonRegular::kDirectory:
      // Also false when the directory already exists, although ec stays clear then.
      return fs::create_directory(path, ec);
    case NonRegular::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address has a fixed-size path field. A path that fills it leaves no room for the
      // terminating NUL and would be cut to another name.
      if (path.string().size() >= sizeof address.sun_path) return false;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);  // the socket file stays; nobody listens on it
      return bound;
    }
    case NonRegular::kCharDevice:
      return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(0, 0)) == 0;
    case NonRegular::kDevNullLink:
      fs::create_symlink("/dev/null", path, ec);
      return !ec;
    case NonRegular::kDanglingLink:
      fs::create_symlink("missing-target", path, ec);
      return !ec;
    case NonRegular::kLinkToFifo:
      // The target's name is fixed, so a second call in the same directory fails here.
      if (::mkfifo((path.parent_path() / "fifo-target").c_str(), 0600) != 0) return false;
      fs::create_symlink("fifo-target", path, ec);
      return !ec;
  }
  return false;
}

}  // namespace testsupport
