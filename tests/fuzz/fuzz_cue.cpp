// Fuzzes image opening: any cue sheet text over a small BIN, then the requests that read it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/fuzz/exercise.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = fuzz::ScratchDir("cue");
    std::ofstream bin(d / "disc.bin", std::ios::binary | std::ios::trunc);
    std::vector<char> sector(2352, 7);
    for (int s = 0; s < 40; ++s) bin.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    return d;
  }();
  {
    std::ofstream cue(dir / "disc.cue", std::ios::binary | std::ios::trunc);
    cue.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fuzz::ExerciseImage((dir / "disc.cue").string());
  return 0;
}
