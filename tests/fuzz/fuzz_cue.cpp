// Fuzzes image opening: any cue sheet text over a small BIN, then the requests that read it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = fuzz::ScratchDir("cue");
    std::ofstream bin(d / "disc.bin", std::ios::binary | std::ios::trunc);
    std::vector<char> sector(2352, 7);
    for (int s = 0; s < 40; ++s) bin.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
    return d;
  }();
  {
    std::ofstream cue(dir / "disc.cue", std::ios::binary | std::ios::trunc);
    cue.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  cdromdrv::DriveSpec spec;
  spec.kind = cdromdrv::DriveSpec::kImage;
  spec.path = (dir / "disc.cue").string();
  auto device = cdromdrv::OpenDevice(spec);
  if (!device) return 0;
  ULONG filled = 0;
  char parm[14] = {'C', 'D', '0', '1'};
  std::uint8_t disk[6] = {};
  if (device->IOCtl(0x81, 0x61, parm, 5, disk, sizeof disk, &filled) != 0) return 0;
  const unsigned last = disk[1];
  std::vector<std::uint8_t> sector(2 * 2352);
  for (unsigned t = 1; t <= last && t <= 99; ++t) {
    std::uint8_t info[5] = {};
    parm[4] = static_cast<char>(t);
    if (device->IOCtl(0x81, 0x62, parm, 5, info, sizeof info, &filled) != 0) continue;
    const std::uint32_t lba = (info[2] * 60u + info[1]) * 75u + info[0] - 150u;
    // Read Long of two sectors at the track's start: AddrMode 0, NumOfSec 2, StartSec lba.
    char readl[14] = {'C', 'D', '0', '1', 0, 2, 0};
    std::memcpy(readl + 7, &lba, 4);
    device->IOCtl(0x80, 0x72, readl, sizeof readl, sector.data(), static_cast<ULONG>(sector.size()), &filled);
  }
  return 0;
}
