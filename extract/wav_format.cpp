// The output formats: bytes per converted sector, the size of a track's sample data, and the
// 44-byte RIFF WAVE header.
#include <bit>
#include <cstring>

#include "extract/extract.h"

// The header is written as the record lies in memory.
static_assert(std::endian::native == std::endian::little, "WavHeader is written as little-endian");

namespace {
constexpr std::uint32_t kRawSectorBytes = 2352;
}

// Each reduction halves the data: 22050 Hz keeps every other frame, 8 bits one byte per
// sample. Both together leave 588 bytes of a sector.
std::uint32_t OutputBytesPerSector(std::uint8_t bitsPerSample, std::uint32_t sampleRate) {
  std::uint32_t bytes = kRawSectorBytes;
  if (bitsPerSample == 8) bytes /= 2;
  if (sampleRate == 22050) bytes /= 2;
  return bytes;
}

std::uint32_t OutputDataSize(std::uint8_t bitsPerSample, std::uint32_t sampleRate, std::uint32_t sizeBytes) {
  return sizeBytes / kRawSectorBytes * OutputBytesPerSector(bitsPerSample, sampleRate);
}

WavHeader MakeWavHeader(std::uint8_t channels, std::uint32_t sampleRate, std::uint8_t bitsPerSample,
                        std::uint32_t outputDataSize) {
  const std::uint32_t bytesPerSample = bitsPerSample / 8u;
  WavHeader header{};
  std::memcpy(header.RiffId, "RIFF", 4);
  header.RiffSize = outputDataSize + 36;
  std::memcpy(header.WaveId, "WAVE", 4);
  std::memcpy(header.FmtId, "fmt ", 4);
  header.FmtSize = 16;
  header.FormatTag = 1;
  header.Channels = channels;
  header.SampleRate = sampleRate;
  header.ByteRate = channels * sampleRate * bytesPerSample;
  header.BlockAlign = static_cast<std::uint16_t>(channels * bytesPerSample);
  header.BitsPerSample = bitsPerSample;
  std::memcpy(header.DataId, "data", 4);
  header.DataSize = outputDataSize;
  return header;
}
