// The read and write loops of the file services: a whole buffer through the host's short reads
// and writes and its interrupted calls.
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_internal.h"

namespace dos {

std::size_t ReadAll(int fd, unsigned char* data, std::size_t size, int* err) {
  std::size_t done = 0;
  *err = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    if (n == 0) break;  // the end of the file
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t WriteAll(int fd, const unsigned char* data, std::size_t size, int* err) {
  std::size_t done = 0;
  *err = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    if (n == 0) {
      *err = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace dos
