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

#include "tests/fuzz/exercise.h"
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
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = Scratch();
  WriteFile(dir / "disc.toc", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::ExerciseImage((dir / "disc.toc").string());
  return 0;
}
