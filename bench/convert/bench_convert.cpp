// The sample conversions and the proof's checksums against memcpy of the same input bytes, one
// 27-sector block at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "extract/extract.h"
#include "extract/proof.h"

namespace {

// Times ConvertBlock for three pairs of sample size and rate beside a memcpy of the same block.
// Each benchmark builds its own Buffers before its loop, so filling the input is not timed. Both
// count input bytes, whatever length the conversion puts in len, so their rates compare directly.
constexpr std::uint32_t kSectors = 27;
constexpr std::size_t kBlockBytes = kSectors * 2352;

struct Buffers {
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(kBlockBytes);
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(kBlockBytes);
  std::vector<std::uint8_t> output8 = std::vector<std::uint8_t>(kBlockBytes);
  Buffers() {
    // The fixed seed gives both benchmarks, and every run, the same input bytes.
    std::mt19937 random(7);
    for (auto& b : input) b = static_cast<std::uint8_t>(random());
  }
};

void BM_Memcpy(benchmark::State& state) {
  Buffers b;
  for (auto _ : state) {
    std::memcpy(b.work.data(), b.input.data(), kBlockBytes);
    benchmark::DoNotOptimize(b.work.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}

void BM_Convert(benchmark::State& state) {
  const auto bits = static_cast<std::uint8_t>(state.range(0));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  Buffers b;
  std::uint32_t len = 0;
  for (auto _ : state) {
    const std::uint8_t* out =
        ConvertBlock(bits, rate, b.input.data(), kSectors, b.work.data(), b.output8.data(), &len);
    // Passing out and then clobbering memory makes the compiler treat the converted bytes as used,
    // so it can't drop the work.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}

// What the block loop adds for a proven rip: AccurateRip v1 and v2, sector 450 and the CRC32,
// with the AccurateRip loop this processor runs best, or the one any processor runs.
void Checksums(benchmark::State& state, ChecksumKernel kernel) {
  Buffers b;
  TrackChecksums sums;
  if (!UseChecksumKernel(kernel)) {
    state.SkipWithError("this processor lacks the loop");
    return;
  }
  // A track far longer than the run, its counted range over every block.
  StartTrackChecksums(&sums, 0xFFFFFFFF, false, false);
  for (auto _ : state) {
    if (sums.Position > 0xF0000000u) sums.Position = 0;
    AddTrackSamples(&sums, b.input.data(), static_cast<std::uint32_t>(kBlockBytes));
    benchmark::DoNotOptimize(sums);
  }
  UseChecksumKernel(ChecksumKernel::kBest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}
void BM_TrackChecksums(benchmark::State& state) { Checksums(state, ChecksumKernel::kBest); }
void BM_TrackChecksumsPlain(benchmark::State& state) { Checksums(state, ChecksumKernel::kPlain); }

// The CRC32 of the block alone.
void BM_Crc32(benchmark::State& state) {
  Buffers b;
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = DosCrc32(crc, b.input.data(), static_cast<ULONG>(kBlockBytes));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_TrackChecksums);
BENCHMARK(BM_TrackChecksumsPlain);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Convert)->ArgNames({"bits", "rate"})->Args({16, 22050})->Args({8, 44100})->Args({8, 22050});
BENCHMARK_MAIN();
