/*
 * Forks a child that maps the file shared, copies the bytes in and then blocks. Two pipes carry
 * the handshake: one byte on done tells the parent whether the write worked, and closing the
 * parent's end of release gives the child end-of-file, its signal to exit. AgeFile is independent
 * of this and only moves a file's times back.
 */
#include "tests/support/mapped_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

MappedWriter::MappedWriter(const std::filesystem::path& file, std::uint64_t offset,
                           const std::string& bytes) {
  int done[2], release[2];
  if (::pipe2(done, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string path = file.string();
  // The page that holds the bytes, mapped whole.
  const long page = ::sysconf(_SC_PAGESIZE);
  // mmap needs a page-aligned file offset. With 4096-byte pages, 10 bytes at offset 5000 give from
  // = 4096 and length = 904 + 10 = 914.
  const auto from = static_cast<off_t>(offset / std::uint64_t(page) * std::uint64_t(page));
  const std::size_t length = std::size_t(offset - std::uint64_t(from)) + bytes.size();
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork");
  if (child_ == 0) {
    // Only calls that are safe after a fork of a threaded process.
    ::close(done[0]);
    ::close(release[1]);
    char ok = 'n';
    const int fd = ::open(path.c_str(), O_RDWR);
    void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, from);
    if (map != MAP_FAILED) {
      std::memcpy(static_cast<char*>(map) + (offset - std::uint64_t(from)), bytes.data(), bytes.size());
      ok = 'y';
    }
    if (::write(done[1], &ok, 1) != 1) ::_exit(1);
    char c;
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);  // unmaps and closes only now
  }
  ::close(done[1]);
  ::close(release[0]);
  release_ = release[1];
  char ok = 'n';
  ssize_t n;
  while ((n = ::read(done[0], &ok, 1)) < 0 && errno == EINTR) {
  }
  ::close(done[0]);
  // n is 0 when the child died before reporting, as its end of the pipe is then closed.
  if (n != 1 || ok != 'y') {
    // The destructor doesn't run when a constructor throws, so the child must be reaped here.
    Release();
    throw std::runtime_error("the other process could not map " + path);
  }
}

MappedWriter::~MappedWriter() { Release(); }

void MappedWriter::Release() {
  // Must come before waitpid: the child exits only once this end is closed, and waiting first
  // would hang.
  if (release_ >= 0) ::close(release_);
  release_ = -1;
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

void AgeFile(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + file.string());
  const struct timespec times[2] = {{st.st_atim.tv_sec - 86400, 0}, {st.st_mtim.tv_sec - 86400, 0}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot age " + file.string());
}

}  // namespace testsupport
