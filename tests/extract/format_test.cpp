// Unit tests of the output formats, the sample conversion and the transfer statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extract/extract.h"
#include "extract/job.h"

namespace {

// One sector holds 588 frames of 4 bytes, a 16-bit left and a 16-bit right sample: 588 * 4 = 2352.
constexpr std::uint32_t kSector = 2352;
constexpr std::uint32_t kFrames = 588;

// A block of raw sectors whose frame f (counted over the whole block) carries the left sample
// f and the right sample 0x4000 + f, so every output frame tells where it came from.
std::vector<std::uint8_t> NumberedFrames(std::uint32_t sectors) {
  std::vector<std::uint8_t> block(sectors * kSector);
  for (std::uint32_t f = 0; f < sectors * kFrames; ++f) {
    // The largest block used here, 7 sectors, has 4116 frames, so left samples stay below 0x4000
    // and never coincide with right ones.
    const auto left = static_cast<std::uint16_t>(f);
    const auto right = static_cast<std::uint16_t>(0x4000 + f);
    std::memcpy(&block[f * 4], &left, 2);
    std::memcpy(&block[f * 4 + 2], &right, 2);
  }
  return block;
}

// Both buffers are as large as the raw input, because no setting yields more than 2352 bytes a
// sector. The 0xEE fill makes bytes that were counted but never written stand out from the
// expected data.
struct Buffers {
  explicit Buffers(std::uint32_t sectors) : work(sectors * kSector, 0xEE), out8(sectors * kSector, 0xEE) {}
  std::vector<std::uint8_t> work, out8;
};

// The input must be whole sectors, as the division drops a remainder. The returned pointer may
// lead into the input or a local buffer, so the bytes are copied out before those go away.
std::vector<std::uint8_t> Convert(std::uint8_t bits, std::uint32_t rate, std::vector<std::uint8_t> input) {
  const auto sectors = static_cast<std::uint32_t>(input.size() / kSector);
  Buffers b(sectors);
  std::uint32_t len = 0;
  const std::uint8_t* out =
      ConvertBlock(bits, rate, input.data(), sectors, b.work.data(), b.out8.data(), &len);
  return {out, out + len};
}

TEST(SampleConversion, EightBitTakesTheHighByteWithItsSignInverted) {
  struct Case {
    std::uint16_t sample;
    std::uint8_t expected;
  };
  // The expected byte is the high byte XOR 0x80: 0x7FFF gives 0x7F and then 0xFF. The rows 0x00FF
  // and 0x0100 show that the low byte is cut off without rounding, giving 0x80 and 0x81.
  const Case cases[] = {{0x8000, 0x00}, {0x7FFF, 0xFF}, {0x0000, 0x80}, {0xFFFF, 0x7F},
                        {0x00FF, 0x80}, {0x0100, 0x81}, {0xFF00, 0x7F}};
  for (const std::uint32_t rate : {44100u, 22050u}) {
    for (const Case& c : cases) {
      std::vector<std::uint8_t> sector(kSector);
      // The sample as left and right of every frame, so the selection cannot hide it.
      for (std::uint32_t i = 0; i < kSector; i += 2) std::memcpy(&sector[i], &c.sample, 2);
      const auto out = Convert(8, rate, sector);
      // One byte for each of 2 * 588 samples makes 1176, and half the frames make 588.
      ASSERT_EQ(out.size(), rate == 44100 ? 1176u : 588u);
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], c.expected) << std::hex << "sample 0x" << c.sample << " rate " << std::dec << rate;
      }
    }
  }
}

TEST(SampleConversion, EightBitKeepsEverySampleInOrder) {
  const auto out = Convert(8, 44100, NumberedFrames(1));
  ASSERT_EQ(out.size(), 1176u);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    // Frame 300 is 0x012C on the left and 0x412C on the right, so its bytes are 0x81 and 0xC1. The
    // two channels have separate ranges, so a swap would fail at once.
    ASSERT_EQ(out[2 * f], static_cast<std::uint8_t>(((f >> 8) & 0xFF) ^ 0x80)) << f;
    ASSERT_EQ(out[2 * f + 1], static_cast<std::uint8_t>((((0x4000 + f) >> 8) & 0xFF) ^ 0x80)) << f;
  }
}

TEST(SampleConversion, HalfRateKeepsTheEvenFramesWhole) {
  const auto input = NumberedFrames(1);
  const auto out = Convert(16, 22050, input);
  ASSERT_EQ(out.size(), 1176u);
  // Output frame j must equal input frame 2j in both channels, so the last one, 293, comes from
  // frame 586.
  for (std::uint32_t j = 0; j < 294; ++j) {
    ASSERT_EQ(0, std::memcmp(&out[j * 4], &input[2 * j * 4], 4)) << "output frame " << j;
  }
}

TEST(SampleConversion, EightBitHalfRateGives588BytesOfTheEvenFrames) {
  const auto input = NumberedFrames(2);
  const auto out = Convert(8, 22050, input);
  ASSERT_EQ(out.size(), 2 * 588u);
  // Two sectors hold 1176 input frames, so kFrames is here the number of output frames. Offsets 1
  // and 3 are the high bytes of left and right, and from j = 294 on the data comes from the second
  // sector.
  for (std::uint32_t j = 0; j < kFrames; ++j) {
    ASSERT_EQ(out[2 * j], input[2 * j * 4 + 1] ^ 0x80) << j;
    ASSERT_EQ(out[2 * j + 1], input[2 * j * 4 + 3] ^ 0x80) << j;
  }
}

// A track converted in blocks of any size gives the same data as one block of all of it.
TEST(SampleConversion, BlockSizeDoesNotChangeTheResult) {
  // Seven sectors leave a short last block for sizes 3 (3, 3, 1) and 4 (4, 3). At half rate the
  // pieces can only match because a sector has an even number of frames, so every block starts on
  // a frame that is kept.
  const std::uint32_t sectors = 7;
  const auto track = NumberedFrames(sectors);
  struct Setting {
    std::uint8_t bits;
    std::uint32_t rate;
  };
  for (const Setting s : {Setting{16, 44100}, Setting{16, 22050}, Setting{8, 44100}, Setting{8, 22050}}) {
    const auto whole = Convert(s.bits, s.rate, track);
    for (const std::uint32_t k : {1u, 3u, 4u}) {
      std::vector<std::uint8_t> pieces;
      for (std::uint32_t first = 0; first < sectors; first += k) {
        const std::uint32_t n = std::min(k, sectors - first);
        std::vector<std::uint8_t> block(track.begin() + first * kSector,
                                        track.begin() + (first + n) * kSector);
        const auto out = Convert(s.bits, s.rate, block);
        pieces.insert(pieces.end(), out.begin(), out.end());
      }
      EXPECT_EQ(pieces, whole) << int{s.bits} << " bits " << s.rate << " Hz, blocks of " << k;
    }
  }
}

TEST(SampleConversion, FullQualityIsTheReadBufferItself) {
  auto input = NumberedFrames(3);
  const auto copy = input;
  Buffers b(3);
  std::uint32_t len = 0;
  const std::uint8_t* out = ConvertBlock(16, 44100, input.data(), 3, b.work.data(), b.out8.data(), &len);
  // Compares addresses, not contents: at full quality the caller gets its own buffer back, so it
  // must keep that buffer alive and unchanged while using the result.
  EXPECT_EQ(out, input.data());
  EXPECT_EQ(len, 3 * kSector);
  EXPECT_EQ(input, copy);
}

TEST(OutputFormat, BytesPerSectorAndDataSize) {
  struct Case {
    std::uint8_t bits;
    std::uint32_t rate;
    std::uint32_t perSector;
  };
  // Each halving of the sample size or the rate halves the 2352 bytes. The largest count, 333000
  // sectors, is 783216000 raw bytes and fits in 32 bits.
  for (const Case c :
       {Case{16, 44100, 2352}, Case{16, 22050, 1176}, Case{8, 44100, 1176}, Case{8, 22050, 588}}) {
    EXPECT_EQ(OutputBytesPerSector(c.bits, c.rate), c.perSector);
    for (const std::uint32_t sectors : {0u, 1u, 10u, 333000u}) {
      EXPECT_EQ(OutputDataSize(c.bits, c.rate, sectors * kSector), sectors * c.perSector)
          << int{c.bits} << "/" << c.rate << " " << sectors;
    }
  }
}

// Writes the low byte first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
// Copies exactly four characters and leaves out the terminator, so a shorter name needs its
// padding space, as in "fmt ".
void PutId(std::vector<std::uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }

// Builds the 44 header bytes one field at a time, without using WavHeader, so a wrong field order
// or padding in that struct shows up as a difference.
std::vector<std::uint8_t> ExpectedHeader(std::uint32_t data, std::uint32_t rate, std::uint32_t byteRate,
                                         std::uint16_t align, std::uint16_t bits) {
  std::vector<std::uint8_t> v;
  PutId(v, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  Put32(v, data + 36);
  PutId(v, "WAVE");
  PutId(v, "fmt ");
  // The length of the format fields that follow, 2 + 2 + 4 + 4 + 2 + 2 bytes. The first two are
  // the PCM format tag and the channel count.
  Put32(v, 16);
  Put16(v, 1);
  Put16(v, 2);
  Put32(v, rate);
  Put32(v, byteRate);
  Put16(v, align);
  Put16(v, bits);
  PutId(v, "data");
  Put32(v, data);
  return v;
}

TEST(OutputFormat, HeaderBytesForEverySetting) {
  struct Case {
    std::uint8_t bits;
    std::uint32_t rate;
    std::uint32_t sectors;
    std::uint32_t data;
    std::uint32_t byteRate;
    std::uint16_t align;
  };
  const std::uint32_t s = 10 * kSector;
  // The last row comes close to the 32-bit limit: 1826000 * 2352 = 4294752000, and adding 36 for
  // the RIFF size still does not wrap.
  const Case cases[] = {
      {16, 44100, 10, s, 2 * 44100 * 2, 4},
      {16, 22050, 10, s / 2, 2 * 22050 * 2, 4},
      {8, 44100, 10, s / 2, 2 * 44100, 2},
      {8, 22050, 10, 10 * 588, 2 * 22050, 2},
      {16, 44100, 0, 0, 2 * 44100 * 2, 4},
      {8, 22050, 0, 0, 2 * 22050, 2},
      {16, 44100, 1826000, 1826000 * kSector, 2 * 44100 * 2, 4},
  };
  for (const Case& c : cases) {
    const WavHeader h = MakeWavHeader(2, c.rate, c.bits, OutputDataSize(c.bits, c.rate, c.sectors * kSector));
    // Sized by the struct, so the comparison also fails if WavHeader is not exactly 44 bytes.
    std::vector<std::uint8_t> bytes(sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);
    EXPECT_EQ(bytes, ExpectedHeader(c.data, c.rate, c.byteRate, c.align, c.bits))
        << int{c.bits} << " bits " << c.rate << " Hz, " << c.sectors << " sectors";
  }
}

// The date fields stay zero, so a start and an end on different days can be told apart only by
// their times.
DATETIME At(int h, int m, int s, int hundredths = 0) {
  DATETIME t{};
  t.hours = static_cast<UCHAR>(h);
  t.minutes = static_cast<UCHAR>(m);
  t.seconds = static_cast<UCHAR>(s);
  t.hundredths = static_cast<UCHAR>(hundredths);
  return t;
}

TEST(TransferStatistics, ElapsedSeconds) {
  struct Case {
    DATETIME start, end;
    std::uint32_t seconds;
  };
  // An end earlier than its start means the next day: 10 - 86390 + 86400 = 20 seconds. Times
  // within the same second count as 1, not 0.
  const Case cases[] = {
      {At(10, 0, 0), At(10, 1, 0), 60},        {At(9, 59, 59), At(10, 0, 1), 2},
      {At(10, 0, 0, 10), At(10, 0, 0, 90), 1},  // within one second
      {At(23, 59, 50), At(0, 0, 10), 20},       // across midnight
      {At(23, 59, 59), At(0, 0, 0), 1},        {At(0, 0, 0), At(23, 59, 59), 86399},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedSeconds(c.start, c.end), c.seconds)
        << int{c.start.hours} << ":" << int{c.start.minutes} << ":" << int{c.start.seconds} << " to "
        << int{c.end.hours} << ":" << int{c.end.minutes} << ":" << int{c.end.seconds};
  }
}

TEST(TransferStatistics, TrackAverageUsesHundredthsWithinOneSecond) {
  struct Case {
    DATETIME start, end;
    std::uint32_t sizeBytes;
    std::uint32_t average;
  };
  const std::uint32_t s = 40 * kSector;  // 94080 bytes
  // Averages are in units of 1024 bytes a second, rounded down: 470400 / 1024 = 459.4 gives 459.
  // One hundredth of a second gives 9408000 / 1024 = 9187.5, so 9187. From .99 to the next .00
  // counts as a full second, 94080 / 1024, so 91.
  const Case cases[] = {
      {At(10, 0, 0, 10), At(10, 0, 0, 30), s, 459},  // 0.2 s: 470400 bytes/s
      {At(10, 0, 0, 50), At(10, 0, 0, 51), s, 9187},
      {At(10, 0, 0, 50), At(10, 0, 0, 50), s, 9187},  // within one hundredth: one hundredth
      {At(10, 0, 0, 99), At(10, 0, 1, 0), s, 91},     // whole seconds rule once they give one
      {At(10, 0, 0), At(10, 1, 0), 4500 * kSector, 172},
      {At(23, 59, 59, 20), At(23, 59, 59, 70), s, 183},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrackAverage(c.sizeBytes, c.start, c.end), c.average)
        << int{c.start.seconds} << "." << int{c.start.hundredths} << " to " << int{c.end.seconds} << "."
        << int{c.end.hundredths};
  }
}

TEST(TransferStatistics, AverageAndSpeedRemark) {
  struct Case {
    std::uint32_t sizeBytes;
    std::uint32_t seconds;
    std::uint32_t average;
    const char* remark;
  };
  const std::uint32_t s = 4500 * kSector;
  // The rows sit on both sides of each limit: below 180 is single speed, below 360 double, below
  // 720 quad, and from 720 on there is no remark. The 60 second row is 10584000 / 60 / 1024 =
  // 172.3, cut to 172.
  const Case cases[] = {
      {s, 60, 172, "Do you use a single speed CDROM?"},
      {s, 30, 344, "Do you use a double speed CDROM?"},
      {s, 15, 689, "Do you use a quad speed CDROM?"},
      {s, 14, 738, nullptr},
      {179 * 1024, 1, 179, "Do you use a single speed CDROM?"},
      {180 * 1024, 1, 180, "Do you use a double speed CDROM?"},
      {359 * 1024, 1, 359, "Do you use a double speed CDROM?"},
      {360 * 1024, 1, 360, "Do you use a quad speed CDROM?"},
      {719 * 1024, 1, 719, "Do you use a quad speed CDROM?"},
      {720 * 1024, 1, 720, nullptr},
      {0, 1, 0, "Do you use a single speed CDROM?"},
  };
  for (const Case& c : cases) {
    const std::uint32_t average = TransferAverage(c.sizeBytes, c.seconds);
    EXPECT_EQ(average, c.average) << c.sizeBytes << " bytes in " << c.seconds << " s";
    const char* remark = SpeedRemark(average);
    // A null remark is a valid answer, so it is checked as a pointer, and only the other rows
    // compare text.
    if (c.remark == nullptr) {
      EXPECT_EQ(remark, nullptr) << average;
    } else {
      ASSERT_NE(remark, nullptr) << average;
      EXPECT_STREQ(remark, c.remark);
    }
  }
}

}  // namespace
