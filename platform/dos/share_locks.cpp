// Sharing modes between processes: open-file-description locks on four bytes far beyond any
// data, one for each access a handle has (read, write) and each it denies. An open checks the
// bytes its mode clashes with and then takes its own, both under a short flock so that two
// processes opening at once cannot both pass.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

// The last bytes an offset can name: no file of ours reaches them, and the locks take nothing
// from anyone who reads or writes the file.
constexpr off_t kBase = INT64_MAX - 8;
constexpr off_t kAccessRead = kBase;
constexpr off_t kAccessWrite = kBase + 1;
constexpr off_t kDenyRead = kBase + 2;
constexpr off_t kDenyWrite = kBase + 3;

// How long an open waits for another process's open of the same file to finish.
constexpr int kGateTries = 2000;
constexpr useconds_t kGateStepUs = 1000;

bool Reads(ULONG access) { return access == OPEN_ACCESS_READONLY || access == OPEN_ACCESS_READWRITE; }
bool Writes(ULONG access) { return access == OPEN_ACCESS_WRITEONLY || access == OPEN_ACCESS_READWRITE; }
bool DeniesRead(ULONG share) { return share == OPEN_SHARE_DENYREAD || share == OPEN_SHARE_DENYREADWRITE; }
bool DeniesWrite(ULONG share) { return share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE; }

struct flock Byte(short type, off_t at) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return lock;
}

// Whether another open of the file holds a lock on the byte. A file system that cannot tell
// shares as before, among our own handles only.
bool Held(int fd, off_t at) {
  struct flock lock = Byte(F_WRLCK, at);
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A descriptor of the same open file that may take read locks: the handle's own when it reads,
// else the file opened again for reading through the process's descriptor table.
int LockDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

class Gate {
 public:
  explicit Gate(int fd) : fd_(fd) {
    for (int i = 0; i < kGateTries; ++i) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      ::usleep(kGateStepUs);
    }
    busy_ = true;
  }
  ~Gate() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  bool held() const { return held_; }
  bool busy() const { return busy_; }  // another open kept it past the bound

 private:
  int fd_;
  bool held_ = false;
  bool busy_ = false;
};

}  // namespace

APIRET LockSharing(int fd, ULONG access, ULONG share, int* lockFd) {
  *lockFd = -1;
  UniqueFd locks(LockDescriptor(fd));
  // A file we may not read (or a host without /proc): only our own handles can be checked.
  if (!locks) return NO_ERROR;
  {
    const Gate gate(locks.get());
    if (!gate.held()) return gate.busy() ? ERROR_SHARING_VIOLATION : NO_ERROR;
    if ((Reads(access) && Held(locks.get(), kDenyRead)) ||
        (Writes(access) && Held(locks.get(), kDenyWrite)) ||
        (DeniesRead(share) && Held(locks.get(), kAccessRead)) ||
        (DeniesWrite(share) && Held(locks.get(), kAccessWrite))) {
      return ERROR_SHARING_VIOLATION;
    }
    const off_t mine[] = {Reads(access) ? kAccessRead : -1, Writes(access) ? kAccessWrite : -1,
                          DeniesRead(share) ? kDenyRead : -1, DeniesWrite(share) ? kDenyWrite : -1};
    for (const off_t at : mine) {
      if (at < 0) continue;
      struct flock lock = Byte(F_RDLCK, at);
      // A file system without these locks shares as before: among our own handles only.
      if (::fcntl(locks.get(), F_OFD_SETLK, &lock) != 0)
        return errno == EAGAIN ? ERROR_SHARING_VIOLATION : NO_ERROR;
    }
  }
  *lockFd = locks.release();
  return NO_ERROR;
}

}  // namespace dos
