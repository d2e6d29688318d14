// The checksums of a track as it is read: AccurateRip v1 and v2, the checksum of sector 450 that
// AccurateRip's responses use to confirm an offset, and the CRC32 of the bytes. No table and no
// allocation, in the block loop itself.
//
// AccurateRip's sums take a 64-bit product a sample and add its halves in 32 bits. Here each
// block adds the whole products in 64 bits (wrapping) and their low halves in 64 bits (exact:
// a block holds fewer than 2^32 samples), so the loop is one that compilers vectorise; the sum
// of the high halves is the difference of the two shifted down, folded to 32 bits at the end.
// x86-64 runs an AVX2 copy of the loop where the processor has it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "extract/proof.h"

namespace {

// A stereo sample as AccurateRip takes it: the left channel in the low half.
inline std::uint32_t SampleAt(const std::uint8_t* p) {
  std::uint32_t sample;
  std::memcpy(&sample, p, sizeof sample);
  if constexpr (std::endian::native == std::endian::big) sample = __builtin_bswap32(sample);
  return sample;
}

struct BlockSums {
  std::uint64_t products;  // sum of the 64-bit products, modulo 2^64
  std::uint64_t lows;      // sum of their low halves, exact
};

// Samples data[0..count) at positions first+1, first+2, ...; inlined into each copy below so
// that each is compiled for its own instructions.
[[gnu::always_inline]] inline BlockSums SumLoop(const std::uint8_t* data, std::uint32_t first,
                                                std::uint32_t count) {
  std::uint64_t products = 0;
  std::uint64_t lows = 0;
  // A 64-bit index and a position of its own, so that the loads are seen to be contiguous.
  std::uint32_t position = first + 1;
  for (std::size_t i = 0; i < count; ++i, ++position) {
    const std::uint64_t product = std::uint64_t{SampleAt(data + 4 * i)} * position;
    products += product;
    lows += static_cast<std::uint32_t>(product);
  }
  return BlockSums{products, lows};
}

// GCC's -O2 vectorises only loops that need no checks; this one pays for its own.
#if defined(__GNUC__) && !defined(__clang__)
#define QUILLMAR_VECTORISED gnu::optimize("vect-cost-model=dynamic")
#else
#define QUILLMAR_VECTORISED
#endif

using SumFunction = BlockSums (*)(const std::uint8_t*, std::uint32_t, std::uint32_t);

[[QUILLMAR_VECTORISED]] BlockSums SumPlain(const std::uint8_t* data, std::uint32_t first,
                                           std::uint32_t count) {
  return SumLoop(data, first, count);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[QUILLMAR_VECTORISED, gnu::target("avx2")]] BlockSums SumAvx2(const std::uint8_t* data, std::uint32_t first,
                                                               std::uint32_t count) {
  return SumLoop(data, first, count);
}
SumFunction Avx2Sum() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? SumAvx2 : nullptr;
}
#else
SumFunction Avx2Sum() { return nullptr; }
#endif

SumFunction BestSum() {
  const SumFunction avx2 = Avx2Sum();
  return avx2 != nullptr ? avx2 : SumPlain;
}
// Chosen once at start; tests and benchmarks change it only while no track is summed.
SumFunction gSum = BestSum();

}  // namespace

bool UseChecksumKernel(ChecksumKernel kernel) {
  switch (kernel) {
    case ChecksumKernel::kBest:
      gSum = BestSum();
      return true;
    case ChecksumKernel::kPlain:
      gSum = SumPlain;
      return true;
    case ChecksumKernel::kAvx2:
      if (Avx2Sum() == nullptr) return false;
      gSum = Avx2Sum();
      return true;
  }
  return false;
}

void StartTrackChecksums(TrackChecksums* sums, std::uint32_t samples, bool firstTrack, bool lastTrack) {
  *sums = TrackChecksums{};
  sums->CountFrom = firstTrack ? AR_SKIP_SAMPLES - 1 : 0;
  sums->CountTo = lastTrack ? (samples > AR_SKIP_SAMPLES ? samples - AR_SKIP_SAMPLES : 0) : samples;
}

void AddTrackSamples(TrackChecksums* sums, const std::uint8_t* data, std::uint32_t bytes) {
  sums->Crc32 = DosCrc32(sums->Crc32, data, bytes);
  const std::uint32_t begin = sums->Position;
  const std::uint32_t end = begin + bytes / 4;

  // v1 is the sum of the products' low halves; v2 adds their high halves.
  const std::uint32_t from = std::max(begin, sums->CountFrom);
  const std::uint32_t to = std::min(end, sums->CountTo);
  if (from < to) {
    const BlockSums block = gSum(data + 4 * (from - begin), from, to - from);
    sums->ArV1 += static_cast<std::uint32_t>(block.lows);
    sums->ArHigh += static_cast<std::uint32_t>((block.products - block.lows) >> 32);
  }

  constexpr std::uint32_t kFrameFrom = AR_FRAME450 * SAMPLES_PER_SECTOR;
  constexpr std::uint32_t kFrameTo = kFrameFrom + SAMPLES_PER_SECTOR;
  const std::uint32_t frameFrom = std::max(begin, kFrameFrom);
  const std::uint32_t frameTo = std::min(end, kFrameTo);
  std::uint32_t frame = sums->Frame450;
  for (std::uint32_t p = frameFrom; p < frameTo; ++p)
    frame += SampleAt(data + 4 * (p - begin)) * (p - kFrameFrom + 1);
  sums->Frame450 = frame;
  sums->Position = end;
}
