/*
 * Checks WAV files against a disc description by rebuilding the expected sectors and comparing
 * them byte for byte. ExpectWav and ExpectKeptPrefix read a file, pass its first 44 bytes to
 * ExpectWavHeader's checks and compare the rest with DiscBytes. Wav goes the other way and builds
 * a file with the same 44-byte header from given samples.
 */
#include "tests/support/wav.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/files.h"

namespace testsupport {

namespace fs = std::filesystem;

std::uint32_t TrackStart(const std::vector<std::uint32_t>& lengths, int track) {
  std::uint32_t start = 0;
  // Lengths 100, 200, 300 put track 3 at sector 300; track 1 adds nothing and starts at 0.
  for (int t = 1; t < track; ++t) start += lengths[static_cast<std::size_t>(t - 1)];
  return start;
}

std::uint32_t TrackStart(const discgen::DiscLayout& layout, int track) {
  return layout.tracks[static_cast<std::size_t>(track - 1)].start;
}

std::string DiscBytes(const discgen::DiscDesc& desc, std::uint32_t start, std::uint32_t count) {
  std::string bytes(std::size_t{count} * discgen::kSectorBytes, '\0');
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data() + std::size_t{i} * discgen::kSectorBytes);
    // Throwing stops a range that runs off the disc from being compared as zero bytes.
    if (!discgen::ExpectedSector(desc, start + i, out)) throw std::runtime_error("sector past the lead-out");
  }
  return bytes;
}

namespace {

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the high byte down; the unsigned char cast keeps bytes from 0x80 up from being
  // sign-extended. 44 AC 00 00 in hex reads as 44100.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

void ExpectWavHeader(const std::string& bytes, std::uint32_t sectors) {
  ASSERT_GE(bytes.size(), 44u);
  const std::uint32_t dataSize = sectors * discgen::kSectorBytes;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so a 44-byte header contributes 36.
  EXPECT_EQ(Le32(bytes, 4), 36u + dataSize);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(bytes, 24), 44100u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le32(bytes, 40), dataSize);
}

void ExpectWav(const fs::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
               std::uint32_t sectors) {
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 44u + std::size_t{sectors} * discgen::kSectorBytes) << file;
  ExpectWavHeader(bytes, sectors);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both whole tracks.
  EXPECT_TRUE(bytes.substr(44) == DiscBytes(desc, start, sectors)) << file << " differs from the disc";
}

std::uint32_t ExpectKeptPrefix(const fs::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
                               std::uint32_t sectors, std::uint32_t blockSectors) {
  if (!fs::exists(file)) {
    ADD_FAILURE() << file << " was not kept";
    return 0;
  }
  const std::string bytes = ReadFile(file);
  const std::size_t block = std::size_t{blockSectors} * discgen::kSectorBytes;
  // A file shorter than its header counts as no data; the unsigned subtraction would otherwise
  // wrap.
  const std::size_t data = bytes.size() < 44 ? 0 : bytes.size() - 44;
  EXPECT_EQ(data % block, 0u) << file << " ends inside a block";
  const auto blocks = static_cast<std::uint32_t>(data / block);
  // The header states the sectors the part holds.
  ExpectWavHeader(bytes, blocks * blockSectors);
  // With 10-sector blocks and a 25-sector track, 20 sectors kept pass as 2 blocks.
  EXPECT_LT(blocks * blockSectors, sectors) << "a Break keeps less than the whole track";
  EXPECT_TRUE(bytes.substr(44) == DiscBytes(desc, start, blocks * blockSectors))
      << file << " differs from the disc";
  return blocks;
}

void PutLe32(std::string* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

std::string Wav(const std::vector<std::uint8_t>& data) {
  std::string out = "RIFF";
  PutLe32(&out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  PutLe32(&out, 16);
  // The explicit length is needed because the zero bytes would end a plain C string early.
  out += std::string("\x01\x00\x02\x00", 4);
  PutLe32(&out, 44100);
  PutLe32(&out, 44100 * 4);
  out += std::string("\x04\x00\x10\x00", 4);
  out += "data";
  PutLe32(&out, static_cast<std::uint32_t>(data.size()));
  out.append(data.begin(), data.end());
  return out;
}

}  // namespace testsupport
