// The plain limit of a program that must see every sample: read a block, write it, until the
// end; with --dsync every write reaches the disk before it returns.
//   bench_copy [--dsync] BLOCK_BYTES IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  int arg = 1;
  bool dsync = false;
  if (arg < argc && std::strcmp(argv[arg], "--dsync") == 0) {
    dsync = true;
    ++arg;
  }
  if (argc - arg != 3) {
    std::fprintf(stderr, "usage: bench_copy [--dsync] BLOCK_BYTES IN OUT\n");
    return 2;
  }
  const long block = std::strtol(argv[arg], nullptr, 10);
  if (block <= 0) return 2;
  const int in = ::open(argv[arg + 1], O_RDONLY | O_CLOEXEC);
  const int out =
      ::open(argv[arg + 2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (dsync ? O_DSYNC : 0), 0666);
  if (in < 0 || out < 0) {
    std::perror("bench_copy: open");
    return 1;
  }
  std::vector<char> buffer(static_cast<std::size_t>(block));
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("bench_copy: read");
      return 1;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::perror("bench_copy: write");
        return 1;
      }
      done += w;
    }
  }
  return ::close(out) == 0 && ::close(in) == 0 ? 0 : 1;
}
