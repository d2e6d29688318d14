// Reading AccurateRip's drive offset list and finding a drive in it.
#include "platform/cdromdrv/offset_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/cdromdrv/faults.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

constexpr std::size_t kNameBytes = 32;

std::string Trim(std::string s) {
  const auto keep = [](char c) { return c != ' '; };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), keep));
  s.erase(std::find_if(s.rbegin(), s.rend(), keep).base(), s.end());
  return s;
}

// Names as the list and INQUIRY write them differ in their padding, sometimes inside the name:
// they are compared without blanks and without case.
std::string Folded(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += char(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The whole file, or nothing when it is no regular file of a size a list can have.
bool ReadList(const std::string& path, std::vector<std::uint8_t>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            std::uint64_t(st.st_size) <= kMaxOffsetListBytes;
  if (ok) {
    // One byte more than the file had, so a file that grows while it is read is seen.
    const std::string bytes = ReadUpTo(fd, std::size_t(st.st_size) + 1);
    ok = bytes.size() == std::size_t(st.st_size);
    out->assign(bytes.begin(), bytes.end());
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool ParseOffsetList(const std::uint8_t* data, std::size_t size, std::vector<DriveOffset>* out) {
  out->clear();
  if (size == 0 || size > kMaxOffsetListBytes || size % kOffsetRecordBytes != 0) return false;
  for (std::size_t at = 0; at < size; at += kOffsetRecordBytes) {
    const std::uint8_t* r = data + at;
    const int offset = std::int16_t(std::uint16_t(r[0] | r[1] << 8));
    const char* name = reinterpret_cast<const char*>(r + 2);
    std::size_t length = 0;
    while (length < kNameBytes && name[length] != '\0') ++length;
    const std::string text(name, length);
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    const std::size_t dash = text.find(" - ");
    if (!printable || dash == std::string::npos || offset < -kMaxReadOffset || offset > kMaxReadOffset)
      continue;
    DriveOffset d{Trim(text.substr(0, dash)), Trim(text.substr(dash + 3)), offset};
    if (!d.product.empty()) out->push_back(std::move(d));
  }
  return true;
}

std::string OffsetListPath() {
  std::string base;
  // A relative XDG_CACHE_HOME is not taken, as the base directory rules say.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.cache";
  } else {
    return "";
  }
  return base + "/quillmar/accuraterip/DriveOffsets.bin";
}

std::optional<int> LookUpDriveOffset(const std::string& path, const std::string& vendor,
                                     const std::string& product) {
  std::vector<std::uint8_t> bytes;
  std::vector<DriveOffset> list;
  if (path.empty() || Trim(product).empty() || !ReadList(path, &bytes) ||
      !ParseOffsetList(bytes.data(), bytes.size(), &list)) {
    return std::nullopt;
  }
  const std::string v = Folded(vendor), p = Folded(product);
  for (const DriveOffset& d : list) {
    if (Folded(d.vendor) == v && Folded(d.product) == p) return d.offset;
  }
  return std::nullopt;
}

}  // namespace cdromdrv
