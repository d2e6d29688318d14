// The packets: good requests fill exactly their data packet; bad ones get an error code and
// the driver touches nothing (the address sanitizer watches every byte around the packets).
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.h"

namespace {

using cdtest::Sig;
namespace cd = cdromdrv;

// Sends hand-built parameter packets through Device::IOCtl to a device opened on a small generated
// disc, and checks the return codes, the filled count and the data buffer. Most requests are rows
// of two tables, each run in order by one loop on a single device. The loops preset the buffer to
// 0xA5 and the count to 77, so a stray write or a count left unset shows up. Cut makes the
// too-short parameter packets of the bad rows.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

// GoogleTest builds a new fixture for each test, so each gets its own image and device. The 300 +
// 300 + 150 sectors put the lead-out at 750, on which the tables rely.
class Packets : public testing::Test {
 protected:
  void SetUp() override {
    discgen::DiscDesc desc;
    desc.tracks = {discgen::Audio(300), discgen::Audio(300), discgen::Audio(150)};
    // Gives track 2 the copy-permitted bit: its track info is expected to end in 0x21, track 3's
    // in 0x01.
    desc.tracks[1].dcp = true;
    disc_ = cdtest::Write(desc, dir_);
    dev_ = cdtest::OpenImage(disc_.cuePath);
    // A fatal failure in SetUp keeps the test body from running, so the tests use dev_ without
    // checking it.
    ASSERT_NE(dev_, nullptr);
  }
  // Declared first and so destroyed last: the device goes before the directory holding its image.
  cdtest::TempDir dir_;
  discgen::WrittenDisc disc_;
  std::unique_ptr<cd::Device> dev_;
};

// One refused request. A dataLen of 0 makes the loop pass a null data pointer.
struct BadCase {
  const char* what;
  ULONG category, function;
  std::vector<std::uint8_t> parm;
  ULONG dataLen;
  ULONG rc;
};

// The lead-out rows miss the limit by one: a seek to 750, a read of sectors 749 and 750, a play to
// 751. That read gets a buffer for both its sectors, so a short buffer cannot be what refuses it.
TEST_F(Packets, BadRequestsGetErrorsAndLeaveTheDataAlone) {
  // The disc: tracks at 0, 300, 600; lead-out 750.
  const BadCase cases[] = {
      {"unknown function", 0x80, 0x99, Sig(), 4, cd::kErrUnknownCommand},
      {"unknown category", 0x83, 0x60, Sig(), 4, cd::kErrUnknownCommand},
      {"audio category, disk function", 0x81, 0x72, cdtest::ReadLongParm(0, 1), 2352, cd::kErrUnknownCommand},
      {"wrong signature", 0x80, 0x60, {'C', 'D', '0', '2'}, 4, cd::kErrUnknownCommand},
      {"lower-case signature", 0x81, 0x61, {'c', 'd', '0', '1', 0}, 6, cd::kErrUnknownCommand},
      {"status: short parameters", 0x80, 0x60, Cut(Sig(), 3), 4, cd::kErrBadLength},
      {"status: no parameters", 0x80, 0x60, {}, 4, cd::kErrBadLength},
      {"status: short data", 0x80, 0x60, Sig(), 3, cd::kErrBadLength},
      {"seek: short parameters", 0x80, 0x50, Cut(cdtest::SeekParm(5), 8), 0, cd::kErrBadLength},
      {"seek: MSF addressing", 0x80, 0x50, cdtest::SeekParm(5, 1), 0, cd::kErrInvalidParameter},
      {"seek: past the lead-out", 0x80, 0x50, cdtest::SeekParm(750), 0, cd::kErrSeek},
      {"read: short parameters", 0x80, 0x72, Cut(cdtest::ReadLongParm(0, 1), 13), 2352, cd::kErrBadLength},
      {"read: MSF addressing", 0x80, 0x72, cdtest::ReadLongParm(0, 1, 1), 2352, cd::kErrInvalidParameter},
      {"read: data one byte short", 0x80, 0x72, cdtest::ReadLongParm(0, 2), 2 * 2352 - 1, cd::kErrBadLength},
      {"read: huge NumOfSec", 0x80, 0x72, cdtest::ReadLongParm(0, 65535), 2352, cd::kErrBadLength},
      {"read: past the lead-out", 0x80, 0x72, cdtest::ReadLongParm(749, 2), 2 * 2352, cd::kErrSectorNotFound},
      {"play: short parameters", 0x81, 0x50, Cut(cdtest::PlayParm(0, 300), 12), 0, cd::kErrBadLength},
      {"play: MSF addressing", 0x81, 0x50, cdtest::PlayParm(0, 300, 1), 0, cd::kErrInvalidParameter},
      {"play: empty range", 0x81, 0x50, cdtest::PlayParm(300, 300), 0, cd::kErrInvalidParameter},
      {"play: backwards", 0x81, 0x50, cdtest::PlayParm(300, 0), 0, cd::kErrInvalidParameter},
      {"play: past the lead-out", 0x81, 0x50, cdtest::PlayParm(600, 751), 0, cd::kErrSeek},
      {"stop: short parameters", 0x81, 0x51, Cut(Sig(), 2), 0, cd::kErrBadLength},
      {"disk info: short data", 0x81, 0x61, cdtest::TrackParm(0), 5, cd::kErrBadLength},
      {"track info: short parameters", 0x81, 0x62, Sig(), 5, cd::kErrBadLength},
      {"track info: short data", 0x81, 0x62, cdtest::TrackParm(1), 4, cd::kErrBadLength},
      {"track info: track 0", 0x81, 0x62, cdtest::TrackParm(0), 5, cd::kErrInvalidParameter},
      {"track info: past the last", 0x81, 0x62, cdtest::TrackParm(4), 5, cd::kErrInvalidParameter},
      {"track info: 255", 0x81, 0x62, cdtest::TrackParm(255), 5, cd::kErrInvalidParameter},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Allocated to the exact size, so the address sanitizer reports a read of even one byte past a
    // short packet; an empty packet is passed as null.
    std::unique_ptr<std::uint8_t[]> parm(c.parm.empty() ? nullptr : new std::uint8_t[c.parm.size()]);
    if (!c.parm.empty()) std::memcpy(parm.get(), c.parm.data(), c.parm.size());
    std::vector<std::uint8_t> data(c.dataLen, 0xA5);
    ULONG filled = 77;
    EXPECT_EQ(dev_->IOCtl(c.category, c.function, parm.get(), ULONG(c.parm.size()),
                          c.dataLen ? data.data() : nullptr, c.dataLen, &filled),
              c.rc);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(data, std::vector<std::uint8_t>(c.dataLen, 0xA5));
  }
  EXPECT_EQ(cdtest::Status(*dev_), 0u) << "a bad packet leaves the drive working";
}

TEST_F(Packets, DataLengthWithoutAPointerIsRefused) {
  const auto parm = cdtest::ReadLongParm(0, 1);
  ULONG filled = 0;
  EXPECT_EQ(dev_->IOCtl(0x80, 0x72, parm.data(), ULONG(parm.size()), nullptr, 2352, &filled),
            cd::kErrBadLength);
  // The filled pointer is null here too, so the refusal must not write through it. The temporary
  // from Sig lives until the call has returned.
  EXPECT_EQ(dev_->IOCtl(0x80, 0x60, Sig().data(), 4, nullptr, 4, nullptr), cd::kErrBadLength);
}

// An accepted request. The buffer offered may exceed the answer, as with 16 bytes for a 4-byte
// status.
struct GoodCase {
  const char* what;
  ULONG category, function;
  std::vector<std::uint8_t> parm;
  ULONG dataLen;
  std::vector<std::uint8_t> answer;  // the bytes filled; the rest of the buffer stays untouched
};

TEST_F(Packets, AnswersFillExactlyTheirPacket) {
  const ULONG status = cd::kStatusDoorUnlocked | cd::kStatusRaw | cd::kStatusAudio | cd::kStatusRedBook;
  // The status goes out low byte first; the rows expect its upper two bytes to be zero.
  const std::uint8_t s0 = std::uint8_t(status), s1 = std::uint8_t(status >> 8);
  const GoodCase cases[] = {
      {"status", 0x80, 0x60, Sig(), 4, {s0, s1, 0, 0}},
      {"status, big buffer", 0x80, 0x60, Sig(), 16, {s0, s1, 0, 0}},
      {"seek", 0x80, 0x50, cdtest::SeekParm(749), 0, {}},
      {"read nothing", 0x80, 0x72, cdtest::ReadLongParm(100, 0), 0, {}},
      // Lead-out 750 + 150 = 900 frames = 00:12.00.
      {"disk info", 0x81, 0x61, cdtest::TrackParm(0), 6, {1, 3, 0, 12, 0, 0}},
      {"disk info as the program sends it", 0x81, 0x61, cdtest::TrackParm(0xCC), 6, {1, 3, 0, 12, 0, 0}},
      // Track 2 at sector 300 = 450 frames = 00:06.00, copy permitted.
      {"track info", 0x81, 0x62, cdtest::TrackParm(2), 5, {0, 6, 0, 0, 0x21}},
      {"track info, long parameters",
       0x81,
       0x62,
       [] {
         // Surplus parameter bytes are accepted, here zeros up to 20. Track 3 starts at 600, and
         // 600 + 150 = 750 frames = 00:10.00.
         auto p = cdtest::TrackParm(3);
         p.resize(20);
         return p;
       }(),
       8,
       {0, 10, 0, 0, 0x01}},
      {"stop with nothing playing",
       0x81,
       0x51,
       [] {
         auto p = Sig();
         p.push_back(0);
         return p;
       }(),
       0,
       {}},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> data(c.dataLen, 0xA5);
    ULONG filled = 77;
    ASSERT_EQ(dev_->IOCtl(c.category, c.function, c.parm.data(), ULONG(c.parm.size()),
                          c.dataLen ? data.data() : nullptr, c.dataLen, &filled),
              0u);
    ASSERT_EQ(filled, c.answer.size());
    std::vector<std::uint8_t> want = c.answer;
    // For the 16-byte status buffer this gives 4 answer bytes, then 12 of 0xA5 that must have
    // survived.
    want.resize(c.dataLen, 0xA5);
    EXPECT_EQ(data, want);
  }
}

}  // namespace
