// Measures Read Long through the driver on a large generated image against reading its BIN file
// with plain buffered reads, the limit of the disk and page cache, and prints the ratio.
//
//   bench_readlong [MINUTES [SECTORS_PER_REQUEST]]   (defaults: 20 minutes, 27 sectors)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "tools/mkdisc/discgen.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Bytes per second reading the whole file with stdio in 1 MiB pieces.
double PlainRead(const std::string& path, std::uint64_t* total) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<char> buf(1 << 20);
  const auto t0 = Clock::now();
  std::uint64_t bytes = 0;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) bytes += n;
  const double s = Seconds(t0);
  std::fclose(f);
  *total = bytes;
  return bytes / s;
}

// Bytes per second reading the whole disc with Read Long, as the extraction loop does.
double DriverRead(cdromdrv::Device& dev, std::uint32_t sectors, std::uint16_t perRequest, bool* ok) {
  std::vector<std::uint8_t> parm = {'C', 'D', '0', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> data(std::size_t(perRequest) * 2352);
  const auto t0 = Clock::now();
  for (std::uint32_t s = 0; s < sectors; s += perRequest) {
    const std::uint16_t n = std::uint16_t(std::min<std::uint32_t>(perRequest, sectors - s));
    parm[5] = std::uint8_t(n);
    parm[6] = std::uint8_t(n >> 8);
    for (int i = 0; i < 4; ++i) parm[7 + i] = std::uint8_t(s >> (8 * i));
    ULONG filled = 0;
    if (dev.IOCtl(0x80, 0x72, parm.data(), 14, data.data(), ULONG(n) * 2352, &filled) != 0) {
      *ok = false;
      return 0;
    }
  }
  return double(sectors) * 2352 / Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 20;
  const int perRequest = argc > 2 ? std::atoi(argv[2]) : 27;
  if (minutes <= 0 || minutes > 99 || perRequest < 1 || perRequest > 65535) {
    std::fprintf(stderr, "usage: bench_readlong [MINUTES [SECTORS_PER_REQUEST]]\n");
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_readlong";
  std::filesystem::create_directories(dir);
  discgen::DiscDesc desc;
  desc.name = "large";
  const std::uint32_t total = discgen::Seconds(minutes * 60);
  for (std::uint32_t left = total; left > 0;) {  // tracks of five minutes
    const std::uint32_t n = std::min<std::uint32_t>(left, 5 * 60 * 75);
    desc.tracks.push_back(discgen::Audio(n));
    left -= n;
  }
  std::printf("generating %.1f minutes (%u sectors) in %s ...\n", minutes, total, dir.c_str());
  discgen::WrittenDisc disc;
  std::string error;
  if (!discgen::WriteDisc(desc, dir.string(), &disc, &error)) {
    std::fprintf(stderr, "bench_readlong: %s\n", error.c_str());
    return 1;
  }
  cdromdrv::DriveSpec spec{cdromdrv::DriveSpec::kImage, disc.cuePath, ""};
  auto dev = cdromdrv::OpenDevice(spec);
  std::uint64_t bytes = 0;
  PlainRead(disc.binPaths[0], &bytes);  // warm the page cache, so both sides read the same way
  double plain = 0, driver = 0;
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    plain = std::max(plain, PlainRead(disc.binPaths[0], &bytes));
    driver = std::max(driver, DriverRead(*dev, total, std::uint16_t(perRequest), &ok));
  }
  if (!ok) {
    std::fprintf(stderr, "bench_readlong: a Read Long failed\n");
    return 1;
  }
  std::printf("plain buffered reads: %8.1f MB/s (%.0fx audio speed)\n", plain / 1e6, plain / (75 * 2352));
  std::printf("Read Long, %d/request: %8.1f MB/s (%.0fx audio speed)\n", perRequest, driver / 1e6,
              driver / (75 * 2352));
  std::printf("ratio driver/plain: %.2f\n", driver / plain);
  std::filesystem::remove_all(dir);
  return 0;
}
