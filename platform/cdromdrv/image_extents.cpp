// Reading an image laid out as extents: silence, raw or byte-swapped samples, cooked data sectors
// with their sync and header rebuilt.
#include "platform/cdromdrv/image_extents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {

// Turns a list of disc extents into raw sectors. An opened descriptor goes to Keep, which owns it
// until the image goes, and extents that name it go in through Add in disc order, since Read finds
// its first extent by binary search. Read then walks the extents, filling silence itself, passing
// raw stretches to ReadRaw and rebuilding cooked sectors one by one with ReadCooked. Only the
// read-ahead buffer is guarded by a lock, so the extents must be complete before several threads
// read.
class ExtentImage::Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

 private:
  int fd_;
};

namespace {

// pread leaves the descriptor's own position alone, so threads can share one fd. A short read just
// continues the loop; on failure out may be partly filled.
bool ReadAll(int fd, std::uint8_t* out, std::size_t bytes, std::uint64_t offset) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, out, bytes, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank since it was opened
    out += got;
    bytes -= std::size_t(got);
    offset += std::uint64_t(got);
  }
  return true;
}

// Holds for 0 to 99 only: 74 gives 0x74.
std::uint8_t Bcd(unsigned v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); }

// A data sector stored without its sync and header: those are rebuilt; EDC/ECC stay zero.
bool ReadCooked(const Extent& e, std::uint64_t index, std::uint32_t sector, std::uint8_t* out) {
  std::memset(out, 0, kRawSectorBytes);
  // Bytes 0 and 11 stay zero, which completes the 12-byte sync pattern.
  std::memset(out + 1, 0xFF, 10);
  // Header addresses count from 150 frames before sector 0: sector 16 is frame 166, stored as 00
  // 02 16.
  const std::uint32_t frames = sector + 150;
  out[12] = Bcd(frames / 4500);
  out[13] = Bcd(frames / 75 % 60);
  out[14] = Bcd(frames % 75);
  out[15] = e.mode;
  // When storedBytes cuts the sector short, the rest keeps the zeros set above.
  return ReadAll(e.fd, out + 16, e.storedBytes ? e.storedBytes : e.stride, e.offset + index * e.stride);
}

}  // namespace

int OpenDataFile(const std::string& path, std::uint64_t* size, std::string* error) {
  // O_NONBLOCK so that opening a FIFO without a writer returns at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + path;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path + " is not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *size = std::uint64_t(st.st_size);
  return fd;
}

// Reads from the descriptor's current position. A read error ends the text just as the end of the
// file does, so the caller can't tell them apart.
std::string ReadUpTo(int fd, std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  text.resize(got);
  return text;
}

namespace {

// Device and inode reveal a replaced file, size and modification time in nanoseconds one rewritten
// in place.
FileIdentity IdentityFrom(const struct stat& st) {
  return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
          std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool IdentityOf(int fd, FileIdentity* id) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = IdentityFrom(st);
  return true;
}

bool IdentityOf(const std::string& path, FileIdentity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = IdentityFrom(st);
  return true;
}

// Extents hold the bare descriptor number, so the caller must not close fd after this.
int ExtentImage::Keep(int fd, const std::string& path) {
  files_.push_back(std::make_shared<Fd>(fd));
  SourceFile source{path, {}};
  IdentityOf(fd, &source.identity);
  sources_.push_back(std::move(source));
  return fd;
}

int ExtentImage::Keep(int fd) {
  char link[4096];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  // readlink adds no terminator and cuts silently, so a completely filled buffer counts as a
  // failure and gives an empty path.
  return Keep(fd, n > 0 && std::size_t(n) < sizeof link ? std::string(link, std::size_t(n)) : std::string());
}

void ExtentImage::Add(const Extent& e) {
  if (e.bytes == 0) return;
  if (!extents_.empty()) {
    Extent& last = extents_.back();
    // Disc bytes converted to file bytes: ten cooked sectors of 2048 cover 23520 on the disc but
    // 20480 in the file.
    const std::uint64_t lastFileBytes =
        last.stride == kRawSectorBytes ? last.bytes : last.bytes / kRawSectorBytes * last.stride;
    // An extent with storedBytes stays alone, because ReadCooked applies that length to every
    // sector of its extent. Silence has no file position to compare.
    const bool joins = last.fd == e.fd && last.stride == e.stride && last.mode == e.mode &&
                       last.swapped == e.swapped && !last.storedBytes && !e.storedBytes &&
                       last.discByte + last.bytes == e.discByte &&
                       (e.fd < 0 || last.offset + lastFileBytes == e.offset);
    if (joins) {
      last.bytes += e.bytes;
      return;
    }
  }
  extents_.push_back(e);
}

bool ExtentImage::ReadRaw(const Extent& e, std::uint64_t into, std::uint64_t n, std::uint8_t* out) {
  constexpr std::uint64_t kAheadBytes = std::uint64_t(kAheadSectors) * kRawSectorBytes;
  const std::uint64_t at = e.offset + into;
  // A request of half the ahead or more gains nothing from it but a copy.
  if (n >= kAheadBytes / 2) return ReadAll(e.fd, out, std::size_t(n), at);
  std::lock_guard lock(ahead_.mu);
  Ahead& a = ahead_;
  // The window must hold the whole request; a partial overlap refills it from the request's start.
  if (a.fd != e.fd || at < a.from || at + n > a.from + a.bytes) {
    if (!a.data) a.data = std::make_unique<std::uint8_t[]>(kAheadBytes);
    // Ahead only within the extent: past it the disc holds other bytes of the file, or none.
    const std::uint64_t want = std::min(kAheadBytes, e.bytes - into);
    std::uint64_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(e.fd, a.data.get() + got, std::size_t(want - got), off_t(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += std::uint64_t(r);
    }
    // A fill too short for this request is marked as belonging to no file, so later reads can't be
    // served from it.
    a.fd = got >= n ? e.fd : -1;
    a.from = at;
    a.bytes = got;
    if (got < n) return false;  // the file shrank since it was opened
  }
  std::memcpy(out, a.data.get() + (at - a.from), std::size_t(n));
  return true;
}

ULONG ExtentImage::Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
  std::uint64_t pos = std::uint64_t(start) * kRawSectorBytes;
  std::uint64_t left = std::uint64_t(count) * kRawSectorBytes;
  // Finds the first extent starting after pos; the one before it is the only one that can contain
  // pos.
  auto it = std::upper_bound(extents_.begin(), extents_.end(), pos,
                             [](std::uint64_t p, const Extent& e) { return p < e.discByte; });
  if (it == extents_.begin()) return left ? kErrSectorNotFound : kOk;
  --it;
  while (left > 0) {
    // If the next extent starts beyond pos, the unsigned subtraction wraps to a huge value, so a
    // hole in the layout is refused too.
    if (it == extents_.end() || pos - it->discByte >= it->bytes) return kErrSectorNotFound;
    const std::uint64_t into = pos - it->discByte;
    const std::uint64_t n = std::min(left, it->bytes - into);
    if (it->fd < 0) {
      std::memset(out, 0, std::size_t(n));
    } else if (it->stride == kRawSectorBytes) {
      if (!ReadRaw(*it, into, n, out)) return kErrReadFault;
      if (it->swapped) {
        // Readers start and end swapped extents on whole samples, so pairs line up with into.
        for (std::uint64_t k = 0; k + 1 < n; k += 2) std::swap(out[k], out[k + 1]);
      }
    } else {
      const std::uint64_t first = into / kRawSectorBytes;
      for (std::uint64_t k = 0; k < n / kRawSectorBytes; ++k) {
        // The header needs the disc's sector number, the file position the index within the
        // extent: for an extent starting at sector 100, sector 105 is index 5.
        const std::uint32_t sector = std::uint32_t((pos / kRawSectorBytes) + k);
        if (!ReadCooked(*it, first + k, sector, out + std::size_t(k) * kRawSectorBytes)) return kErrReadFault;
      }
    }
    out += n;
    pos += n;
    left -= n;
    ++it;
  }
  return kOk;
}

}  // namespace cdromdrv
