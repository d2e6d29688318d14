// Opening names below a drive's root so that no symbolic link and no ".." leads out of it.
// The kernel does it where it can (openat2 with RESOLVE_BENEATH); older kernels get a walk of
// one component at a time with O_NOFOLLOW, links read and followed by hand under the same rules.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"

namespace dos {
namespace {

// The same bound the kernel puts on links followed in one resolution.
constexpr int kMaxLinks = 40;

std::atomic<BeneathResolution>& Resolution() {
  static std::atomic<BeneathResolution> resolution{BeneathResolution::kAuto};
  return resolution;
}

// -errno of the last failed call.
int Failed() { return -errno; }

int Openat2(int rootFd, bool hostRoot, const std::string& rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  // On the host's own root nothing lies outside: links there resolve as they always do.
  how.resolve = (hostRoot ? RESOLVE_IN_ROOT : RESOLVE_BENEATH) | RESOLVE_NO_MAGICLINKS;
  const char* name = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a rename raced with "..", which the kernel asks us to retry.
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    return Failed();
  }
}

// The walk: a stack of directories opened from the root, each step refusing to follow a link
// by itself; a link's text is read and its components put in front of the ones still to go.
int Walk(int rootFd, bool hostRoot, const std::string& rel, int flags, mode_t mode) {
  std::vector<UniqueFd> stack;  // directories below the root, the innermost last
  const std::vector<std::string> first = SplitHost(rel);
  std::deque<std::string> todo(first.begin(), first.end());
  int links = 0;
  auto current = [&] { return stack.empty() ? rootFd : stack.back().get(); };
  // Only the last component is opened with the caller's flags; creating never follows a link.
  const int dirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  if (todo.empty()) {
    const int fd = ::openat(rootFd, ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
    return fd >= 0 ? fd : Failed();
  }
  while (!todo.empty()) {
    const std::string name = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    if (name == "." || name == "..") {
      if (name == "..") {
        if (!stack.empty()) {
          stack.pop_back();
        } else if (!hostRoot) {
          return -EXDEV;
        }
      }
      if (last) {
        const int fd = ::openat(current(), ".", (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC);
        return fd >= 0 ? fd : Failed();
      }
      continue;
    }
    struct stat st;
    const bool present = ::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && errno != ENOENT) return Failed();
    if (present && S_ISLNK(st.st_mode) && !(last && (flags & O_CREAT) && (flags & O_EXCL))) {
      if (++links > kMaxLinks) return -ELOOP;
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      const ssize_t n = ::readlinkat(current(), name.c_str(), target.data(), target.size());
      if (n < 0) return Failed();
      if (static_cast<std::size_t>(n) >= target.size()) return -ENAMETOOLONG;  // changed meanwhile
      target.resize(static_cast<std::size_t>(n));
      if (target.empty()) return -ENOENT;
      if (target[0] == '/') {
        if (!hostRoot) return -EXDEV;
        stack.clear();
      }
      const std::vector<std::string> parts = SplitHost(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (todo.empty()) todo.push_back(".");  // a link to "/" on the host's root
      continue;
    }
    if (!last) {
      const int fd = ::openat(current(), name.c_str(), dirFlags);
      if (fd < 0) return Failed();
      stack.emplace_back(fd);
      continue;
    }
    const int fd = ::openat(current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Failed();
    // O_PATH opens a link itself; one put in place since the look above is not followed.
    if ((flags & O_PATH) && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      return -ELOOP;
    }
    return fd;
  }
  return -ENOENT;
}

// Whether openat2 is there: missing before Linux 5.6, and some sandboxes refuse it (EPERM).
bool KernelResolves() {
  static const bool works = [] {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return works;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void SetBeneathResolution(BeneathResolution resolution) { Resolution().store(resolution); }

int OpenBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode) {
  if (Resolution().load() != BeneathResolution::kWalk && KernelResolves()) {
    const int fd = Openat2(root.fd.get(), root.hostRoot, rel, flags, mode);
    if (fd != -ENOSYS) return fd;
  }
  return Walk(root.fd.get(), root.hostRoot, rel, flags, mode);
}

}  // namespace dos
