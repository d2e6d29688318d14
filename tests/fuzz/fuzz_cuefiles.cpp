// Fuzzes multi-FILE cue sheets: a sheet over up to four data files of sizes the input gives,
// opened through the driver and read at every track's start, its gap and the lead-out.
//
// Input: the sheet's text up to the first NUL byte (a sheet never holds one), then a 3-byte
// little-endian size for each of 1.bin, 2.bin, 3.bin and 4.bin in turn; a file without a size
// is not there. Each file is filled with a byte pattern of its number and sector.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/exercise.h"
#include "tests/fuzz/scratch.h"

namespace {

constexpr std::size_t kSector = 2352;
constexpr std::size_t kFiles = 4;
constexpr std::uint64_t kMaxFileBytes = 120 * kSector + 7;  // small, and not always whole sectors

// Rewrites a data file only when its size changes; the content depends on nothing else.
void WriteFiles(const std::filesystem::path& dir, const std::uint64_t* sizes, const bool* present) {
  static std::uint64_t written[kFiles];
  static bool exists[kFiles];
  for (std::size_t f = 0; f < kFiles; ++f) {
    const auto path = dir / (std::to_string(f + 1) + ".bin");
    if (!present[f]) {
      if (exists[f]) std::filesystem::remove(path);
      exists[f] = false;
      continue;
    }
    if (exists[f] && written[f] == sizes[f]) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> sector(kSector);
    for (std::uint64_t at = 0; at < sizes[f]; at += kSector) {
      std::memset(sector.data(), int((f + 1) * 40 + at / kSector) & 0xFF, kSector);
      out.write(sector.data(), std::streamsize(std::min<std::uint64_t>(kSector, sizes[f] - at)));
    }
    exists[f] = true;
    written[f] = sizes[f];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path& dir = fuzz::ScratchDir("cuefiles");
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t sheetLen = nul ? std::size_t(nul - data) : size;
  std::uint64_t sizes[kFiles] = {};
  bool present[kFiles] = {};
  const std::uint8_t* rest = nul ? nul + 1 : data + size;
  for (std::size_t f = 0; f < kFiles && data + size - rest >= 3; ++f, rest += 3) {
    sizes[f] = (rest[0] | std::uint64_t(rest[1]) << 8 | std::uint64_t(rest[2]) << 16) % (kMaxFileBytes + 1);
    present[f] = true;
  }
  WriteFiles(dir, sizes, present);
  {
    std::ofstream cue(dir / "disc.cue", std::ios::binary | std::ios::trunc);
    cue.write(reinterpret_cast<const char*>(data), std::streamsize(sheetLen));
  }

  fuzz::ExerciseImage((dir / "disc.cue").string());
  return 0;
}
