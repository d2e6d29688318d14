// Conversion of raw CD audio sectors into the output sample format, one block at a time.
#include <cstring>

#include "extract/extract.h"

namespace {

constexpr std::uint32_t kFramesPerSector = 588;
constexpr std::uint32_t kFrameBytes = 4;

// The high byte with its sign bit inverted: signed 16 bits to unsigned 8, no rounding.
inline std::uint8_t To8Bit(const std::uint8_t* sample) { return static_cast<std::uint8_t>(sample[1] ^ 0x80); }

}  // namespace

const std::uint8_t* ConvertBlock(std::uint8_t bitsPerSample, std::uint32_t sampleRate, std::uint8_t* input,
                                 std::uint32_t sectors, std::uint8_t* work, std::uint8_t* output8,
                                 std::uint32_t* outLen) {
  const std::uint32_t frames = sectors * kFramesPerSector;
  const bool halfRate = sampleRate == 22050;
  // Every sector holds an even number of frames, so the kept frames are the track's even
  // frames whatever the block size.
  const std::uint32_t step = halfRate ? 2 : 1;
  const std::uint32_t keptFrames = frames / step;

  if (bitsPerSample != 8) {
    if (!halfRate) {
      *outLen = frames * kFrameBytes;
      return input;
    }
    for (std::uint32_t j = 0; j < keptFrames; ++j) {
      std::memcpy(work + j * kFrameBytes, input + j * step * kFrameBytes, kFrameBytes);
    }
    *outLen = keptFrames * kFrameBytes;
    return work;
  }

  if (!halfRate) {
    // Every sample in order, in a loop the compiler turns into vector code: the general loop
    // below ran at a tenth of a copy, slower than the writes the smaller output saves.
    const std::size_t samples = std::size_t{frames} * 2;
    for (std::size_t i = 0; i < samples; ++i) output8[i] = To8Bit(input + 2 * i);
    *outLen = static_cast<std::uint32_t>(samples);
    return output8;
  }
  for (std::uint32_t j = 0; j < keptFrames; ++j) {
    const std::uint8_t* frame = input + j * step * kFrameBytes;
    output8[2 * j] = To8Bit(frame);
    output8[2 * j + 1] = To8Bit(frame + 2);
  }
  *outLen = keptFrames * 2;
  return output8;
}
