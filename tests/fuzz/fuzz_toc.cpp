// Fuzzes the cdrdao TOC reader: any TOC text over small audio, WAVE and data files, then the
// requests that read the disc it describes.
#include <stdlib.h>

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

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The run's own directory (never shared with another run) with the data files the TOCs name.
std::filesystem::path Scratch() {
  const std::filesystem::path& dir = fuzz::ScratchDir("toc");
  std::string samples(40 * 2352, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = char(i * 13 + i / 2352);
  WriteFile(dir / "a.raw", samples);
  const std::string fmt = std::string("fmt ") + Le32(16) + std::string("\1\0\2\0", 4) + Le32(44100) +
                          Le32(44100 * 4) + std::string("\4\0\20\0", 4);
  const std::string data = "data" + Le32(4 * 2352) + samples.substr(0, 4 * 2352);
  WriteFile(dir / "w.wav", "RIFF" + Le32(std::uint32_t(4 + fmt.size() + data.size())) + "WAVE" + fmt + data);
  WriteFile(dir / "d.bin", samples.substr(0, 10 * 2048));
  WriteFile(dir / "r.bin", samples.substr(0, 4 * 2352));
  cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = Scratch();
  WriteFile(dir / "disc.toc", std::string(reinterpret_cast<const char*>(data), size));
  cdromdrv::DriveSpec spec;
  spec.kind = cdromdrv::DriveSpec::kImage;
  spec.path = (dir / "disc.toc").string();
  auto device = cdromdrv::OpenDevice(spec);
  if (!device) return 0;
  ULONG filled = 0;
  char parm[14] = {'C', 'D', '0', '1'};
  std::uint8_t disk[6] = {};
  if (device->IOCtl(0x81, 0x61, parm, 5, disk, sizeof disk, &filled) != 0) return 0;
  const unsigned last = disk[1];
  const std::uint32_t leadOut = (disk[4] * 60u + disk[3]) * 75u + disk[2] - 150u;
  std::vector<std::uint8_t> sector(2 * 2352);
  auto read = [&](std::uint32_t lba) {
    // Read Long of two sectors: AddrMode 0, NumOfSec 2, StartSec lba.
    char readl[14] = {'C', 'D', '0', '1', 0, 2, 0};
    std::memcpy(readl + 7, &lba, 4);
    device->IOCtl(0x80, 0x72, readl, sizeof readl, sector.data(), static_cast<ULONG>(sector.size()), &filled);
  };
  for (unsigned t = 1; t <= last && t <= 99; ++t) {
    std::uint8_t info[5] = {};
    parm[4] = static_cast<char>(t);
    if (device->IOCtl(0x81, 0x62, parm, 5, info, sizeof info, &filled) != 0) continue;
    read((info[2] * 60u + info[1]) * 75u + info[0] - 150u);
  }
  if (leadOut >= 2) read(leadOut - 2);
  return 0;
}
