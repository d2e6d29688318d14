// The checksums of a track as it is read: AccurateRip v1 and v2, the checksum of sector 450 that
// AccurateRip's responses use to confirm an offset, and the CRC32 of the bytes. One multiply-add
// a sample, no table and no allocation, in the block loop itself.
#include <algorithm>

#include "extract/proof.h"

namespace {

// A stereo sample as AccurateRip takes it: the left channel in the low half.
inline std::uint32_t SampleAt(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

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
  std::uint32_t low = sums->ArV1;
  std::uint32_t high = sums->ArHigh;
  const std::uint32_t from = std::max(begin, sums->CountFrom);
  const std::uint32_t to = std::min(end, sums->CountTo);
  for (std::uint32_t p = from; p < to; ++p) {
    const std::uint64_t product = std::uint64_t{SampleAt(data + 4 * (p - begin))} * (p + 1);
    low += static_cast<std::uint32_t>(product);
    high += static_cast<std::uint32_t>(product >> 32);
  }
  sums->ArV1 = low;
  sums->ArHigh = high;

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
