// Fuzzes the CD-ROM driver's request handling: any category, function, packet bytes and lengths.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "tests/fuzz/scratch.h"

namespace {

// A two-track image written once: 20 and 30 sectors of distinct bytes.
cdromdrv::Device& TheDevice() {
  static std::unique_ptr<cdromdrv::Device> device = [] {
    const std::filesystem::path dir = fuzz::ScratchDir("packets");
    {
      std::ofstream bin(dir / "disc.bin", std::ios::binary | std::ios::trunc);
      std::vector<char> sector(2352);
      for (int s = 0; s < 50; ++s) {
        std::memset(sector.data(), s, sector.size());
        bin.write(sector.data(), static_cast<std::streamsize>(sector.size()));
      }
      std::ofstream cue(dir / "disc.cue", std::ios::trunc);
      cue << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n";
    }
    cdromdrv::DriveSpec spec;
    spec.kind = cdromdrv::DriveSpec::kImage;
    spec.path = (dir / "disc.cue").string();
    cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
    return cdromdrv::OpenDevice(spec);
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const ULONG category = 0x80 + (data[0] & 1);
  const ULONG function = data[1];
  const std::size_t parmLen = data[2] % 32;
  // Data lengths up to a few sectors, sometimes shorter than the request needs.
  const std::size_t dataLen = (std::size_t{data[3]} << 8 | data[4]) % (4 * 2352 + 7);
  const bool nullData = data[5] & 1;
  data += 6;
  size -= 6;
  std::vector<std::uint8_t> parm(data, data + std::min(size, parmLen));
  // Keep the packets exactly as long as the fuzzer made them, so an overread shows.
  std::unique_ptr<std::uint8_t[]> parmBuf(new std::uint8_t[parm.size() ? parm.size() : 1]);
  if (!parm.empty()) std::memcpy(parmBuf.get(), parm.data(), parm.size());
  std::unique_ptr<std::uint8_t[]> out(nullData ? nullptr : new std::uint8_t[dataLen ? dataLen : 1]);
  ULONG filled = 0;
  const ULONG function2 = function;
  TheDevice().IOCtl(category, function2, parm.empty() ? nullptr : parmBuf.get(),
                    static_cast<ULONG>(parm.size()), out.get(), nullData ? 0 : static_cast<ULONG>(dataLen),
                    &filled);
  // Stop any playback the input started, so runs stay independent.
  const char stop[5] = {'C', 'D', '0', '1', 0};
  TheDevice().IOCtl(0x81, 0x51, stop, sizeof stop, nullptr, 0, &filled);
  return 0;
}
