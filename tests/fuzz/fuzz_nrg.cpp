// Fuzzes NRG opening: any bytes as the image file, then the requests that read it.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "tests/fuzz/scratch.h"

namespace {

// The run's own directory, with no sound device behind the player.
std::filesystem::path ScratchDir() {
  cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
  return fuzz::ScratchDir("nrg");
}

void ReadLong(cdromdrv::Device& device, std::uint32_t lba, std::vector<std::uint8_t>& buffer) {
  // AddrMode 0, NumOfSec 2, StartSec lba.
  char parm[14] = {'C', 'D', '0', '1', 0, 2, 0};
  std::memcpy(parm + 7, &lba, 4);
  ULONG filled = 0;
  device.IOCtl(0x80, 0x72, parm, sizeof parm, buffer.data(), static_cast<ULONG>(buffer.size()), &filled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = ScratchDir();
  const std::filesystem::path image = dir / "disc.nrg";
  {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  cdromdrv::DriveSpec spec;
  spec.kind = cdromdrv::DriveSpec::kImage;
  spec.path = image.string();
  auto device = cdromdrv::OpenDevice(spec);
  if (!device) return 0;
  ULONG filled = 0;
  char parm[5] = {'C', 'D', '0', '1', 0};
  std::uint8_t disk[6] = {};
  if (device->IOCtl(0x81, 0x61, parm, 5, disk, sizeof disk, &filled) != 0) return 0;
  std::vector<std::uint8_t> sectors(2 * 2352);
  for (unsigned t = disk[0]; t <= disk[1] && t <= 99; ++t) {
    std::uint8_t info[5] = {};
    parm[4] = static_cast<char>(t);
    if (device->IOCtl(0x81, 0x62, parm, 5, info, sizeof info, &filled) != 0) continue;
    const std::uint32_t lba = (info[2] * 60u + info[1]) * 75u + info[0] - 150u;
    ReadLong(*device, lba, sectors);
    if (lba > 0) ReadLong(*device, lba - 1, sectors);  // the end of a gap or of the track before
  }
  const std::uint32_t leadOut = (disk[4] * 60u + disk[3]) * 75u + disk[2] - 150u;
  ReadLong(*device, leadOut - 2, sectors);
  return 0;
}
