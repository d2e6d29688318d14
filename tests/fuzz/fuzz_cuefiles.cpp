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

#include "platform/cdromdrv/cdromdrv.h"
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

ULONG Request(cdromdrv::Device& device, ULONG category, ULONG function, const char* parm, ULONG parmLen,
              void* out, ULONG outLen) {
  ULONG filled = 0;
  const ULONG rc = device.IOCtl(category, function, parm, parmLen, out, outLen, &filled);
  if (filled > outLen) std::abort();  // the driver wrote past what it was given
  return rc;
}

// Read Long of `count` sectors from lba, into a buffer exactly that long so an overrun shows.
void ReadLong(cdromdrv::Device& device, std::uint32_t lba, std::uint8_t count) {
  char parm[14] = {'C', 'D', '0', '1', 0, char(count), 0};
  std::memcpy(parm + 7, &lba, 4);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[count * kSector]);
  Request(device, 0x80, 0x72, parm, sizeof parm, out.get(), ULONG(count * kSector));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
    return fuzz::ScratchDir("cuefiles");
  }();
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

  cdromdrv::DriveSpec spec;
  spec.kind = cdromdrv::DriveSpec::kImage;
  spec.path = (dir / "disc.cue").string();
  auto device = cdromdrv::OpenDevice(spec);
  if (!device) return 0;
  char parm[14] = {'C', 'D', '0', '1'};
  std::uint8_t status[4] = {};
  if (Request(*device, 0x80, 0x60, parm, 4, status, sizeof status) != 0) return 0;
  std::uint8_t disk[6] = {};
  if (Request(*device, 0x81, 0x61, parm, 4, disk, sizeof disk) != 0) return 0;
  const unsigned first = disk[0], last = disk[1];
  const std::uint32_t leadOut = (disk[4] * 60u + disk[3]) * 75u + disk[2] - 150u;
  if (first < 1 || last < first || last > 99) std::abort();  // the disc info must describe a disc
  // One past each end as well, which must be refused.
  for (unsigned t = first - 1; t <= last + 1; ++t) {
    std::uint8_t info[5] = {};
    parm[4] = char(t);
    if (Request(*device, 0x81, 0x62, parm, 5, info, sizeof info) != 0) {
      if (t >= first && t <= last) std::abort();
      continue;
    }
    if (t < first || t > last) std::abort();
    const std::uint32_t lba = (info[2] * 60u + info[1]) * 75u + info[0] - 150u;
    if (lba >= leadOut) std::abort();
    ReadLong(*device, lba, 2);
    if (lba > 0) ReadLong(*device, lba - 1, 1);  // the gap, or the previous track's end
  }
  ReadLong(*device, leadOut - 1, 1);
  ReadLong(*device, leadOut - 1, 2);  // across the lead-out: refused
  return 0;
}
