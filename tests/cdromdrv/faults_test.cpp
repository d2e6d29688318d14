// The fault hook of an image drive: the option syntax, failing reads, a drive that goes not
// ready after a number of sectors, and a throttled drive that still reads right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "helpers.h"

namespace {

namespace cd = cdromdrv;

// Checks the parser alone, with no drive opened. A good string must be accepted; a bad one must be
// refused with an error that quotes the text at fault.
TEST(FaultOptions, Syntax) {
  // The edges that must be accepted: an empty string, a range of one sector (7-7), the full range
  // of a 32-bit sector number (0-4294967295), codes in either letter case, and an offset of 9999
  // with either sign.
  const char* const good[] = {
      "",
      "readfail=1200:FF0B",
      "readfail=1200-1210:FF0B",
      "readfail=5:ff0c,readfail=7-7:1,readfail=0-4294967295:FFFFFFFF",
      "notready-after=900",
      "notready-after=0",
      "speed=4",
      "speed=0.5",
      "readfail=1200:FF0B,notready-after=900,speed=4",
      "paranoia=off",
      "paranoia=on,retries=0",
      "retries=100,analog,verbose",
      "analog,readfail=3:FF0B",
      "fail=trackinfo:3:FF0B",
      "fail=diskinfo:FF02,fail=status:FF02,fail=stop:FF0C,fail=seek:75:FF06,fail=play:FF0C",
      "fail=readlong:150:FF0B,fail=readlong:ff10",
      "offset=6,overread",
      "offset=-9999,verify",
      "offset=+9999,verify=off",
      "offset=0,verify=on",
      "fail=drivefacts:FF03,fail=trackfacts:2:FF0C,fail=readreport:FF0B",
  };
  for (const char* options : good) {
    // Printed only when a good string is refused, so "untouched" in that output means the parser
    // gave no reason.
    std::string error = "untouched";
    EXPECT_TRUE(cd::ValidateOptions(options, &error)) << options << ": " << error;
  }
  // Each pair is an option string and the text its error must contain. With several items only the
  // one at fault counts: "speed=4,bogus=1" must yield "bogus=1". An empty item between two commas
  // is named by its quotes, and one at the end as a trailing comma.
  const std::pair<const char*, const char*> bad[] = {
      {"readfail=1200", "readfail=1200"},
      {"readfail=:FF0B", "readfail=:FF0B"},
      {"readfail=12-3:FF0B", "readfail=12-3:FF0B"},
      {"readfail=1-:FF0B", "readfail=1-:FF0B"},
      {"readfail=1200:0", "readfail=1200:0"},
      {"readfail=1200:XYZ", "readfail=1200:XYZ"},
      {"readfail=1200:1FFFFFFFF", "readfail=1200:1FFFFFFFF"},
      {"readfail=4294967296:FF0B", "readfail=4294967296:FF0B"},
      {"readfail=-5:FF0B", "readfail=-5:FF0B"},
      {"notready-after=", "notready-after="},
      {"notready-after=-1", "notready-after=-1"},
      {"notready-after=9x", "notready-after=9x"},
      {"speed=0", "speed=0"},
      {"speed=fast", "speed=fast"},
      {"speed=-2", "speed=-2"},
      {"speed=", "speed="},
      {"speed=4,bogus=1", "bogus=1"},
      {"readfail", "readfail"},
      {"quota=5", "quota=5"},
      {"speed=4,", "trailing comma"},
      {"speed=4,,speed=5", "''"},
      {"Speed=4", "Speed=4"},
      {"paranoia=yes", "paranoia=yes"},
      {"paranoia", "paranoia"},
      {"retries=101", "retries=101"},
      {"offset=10000", "offset=10000"},
      {"offset=-10000", "offset=-10000"},
      {"offset=", "offset="},
      {"offset", "offset"},
      {"offset=6x", "offset=6x"},
      {"offset=++6", "offset=++6"},
      {"offset=+-6", "offset=+-6"},
      {"offset=1.5", "offset=1.5"},
      {"overread=on", "overread=on"},
      {"verify=yes", "verify=yes"},
      {"fail=drivefacts:1:FF03", "fail=drivefacts:1:FF03"},
      {"retries=-1", "retries=-1"},
      {"retries", "retries"},
      {"analog=1", "analog=1"},
      {"verbose=on", "verbose=on"},
      {"fail=trackinfo", "fail=trackinfo"},
      {"fail=trackinfo:3:", "fail=trackinfo:3:"},
      {"fail=trackinfo:3:0", "fail=trackinfo:3:0"},
      {"fail=trackinfo:x:FF0B", "fail=trackinfo:x:FF0B"},
      {"fail=diskinfo:1:FF0B", "fail=diskinfo:1:FF0B"},
      {"fail=status:2:FF02", "fail=status:2:FF02"},
      {"fail=eject:FF02", "fail=eject:FF02"},
      {"fail=:FF02", "fail=:FF02"},
      {"fail=TrackInfo:FF02", "fail=TrackInfo:FF02"},
  };
  for (auto [options, named] : bad) {
    std::string error;
    EXPECT_FALSE(cd::ValidateOptions(options, &error)) << options;
    // A substring search, so the wording around the named item may change without breaking the
    // test.
    EXPECT_NE(error.find(named), std::string::npos) << options << " gave: " << error;
  }
}

// The parameter is the way the image is read, so each fault must behave alike through both
// readers.
class FaultyDrive : public testing::TestWithParam<cdromdrv::DriveSpec::Kind> {
 protected:
  // One audio track of 1500 sectors, long enough to hold the faults placed at sectors 1200 and
  // 1400 and the limit of 900 sectors.
  void SetUp() override {
    discgen::DiscDesc desc;
    desc.tracks = {discgen::Audio(1500)};
    disc_ = cdtest::Write(desc, dir_);
  }
  cdtest::TempDir dir_;
  discgen::WrittenDisc disc_;
};

// A read fails when at least one of its sectors lies in a faulty range, and it fails as a whole. A
// read of count sectors covers start to start + count - 1.
TEST_P(FaultyDrive, ReadFailCoversItsSectors) {
  auto dev =
      cdtest::OpenImage(disc_.cuePath, "readfail=1200:FF0B,readfail=50-59:FF10,readfail=1400:1F", GetParam());
  ASSERT_NE(dev, nullptr);
  // Both ends of a range count: 40+10 ends at 49 and passes, 40+11 reaches 50 and fails, 59+1
  // still fails and 60+10 passes. The read 0+1500 meets all three faults and must answer 0xFF0B,
  // the code of the option given first, although sector 50 comes earlier on the disc. A read of no
  // sectors at 1200 touches no fault.
  const struct {
    std::uint32_t start;
    std::uint16_t count;
    ULONG rc;
  } reads[] = {
      {1190, 10, 0},   {1201, 10, 0},     {1200, 1, 0xFF0B}, {1195, 10, 0xFF0B}, {1150, 51, 0xFF0B},
      {40, 10, 0},     {40, 11, 0xFF10},  {59, 1, 0xFF10},   {55, 2, 0xFF10},    {60, 10, 0},
      {1400, 1, 0x1F}, {0, 1500, 0xFF0B}, {1200, 0, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(std::to_string(r.start) + "+" + std::to_string(r.count));
    const cdtest::Answer a = cdtest::ReadLong(*dev, r.start, r.count);
    EXPECT_EQ(a.rc, r.rc);
    if (r.rc == 0) {
      // The only track starts at byte 0 of the BIN, so sector s lies at s * 2352. For the read of
      // no sectors both sides are empty.
      EXPECT_EQ(a.data, cdtest::ReadFileBytes(disc_.binPaths[0], r.start * 2352ull, r.count * 2352u));
    }
  }
  EXPECT_EQ(cdtest::Status(*dev), 0u) << "a failed read leaves the drive ready";
}

// The limit counts sectors, not requests, and belongs to the open handle.
TEST_P(FaultyDrive, NotReadyAfterSoManySectorsUntilOpenedAgain) {
  auto dev = cdtest::OpenImage(disc_.cuePath, "notready-after=900", GetParam());
  ASSERT_NE(dev, nullptr);
  // Eight reads of 100 sectors bring the count to 800, still under the limit.
  for (std::uint32_t s = 0; s < 800; s += 100) ASSERT_EQ(cdtest::ReadLong(*dev, s, 100).rc, 0u) << s;
  EXPECT_EQ(cdtest::Status(*dev), 0u);
  // Report sends the disk info and track info requests, which must neither fail here nor add to
  // the count.
  EXPECT_EQ(cdtest::Report(*dev).rc, 0u) << "only Read Long counts";
  // 800 read: a read of 101 would pass 900, so the drive is gone in its middle.
  EXPECT_EQ(cdtest::ReadLong(*dev, 800, 101).rc, cd::kErrNotReady);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  EXPECT_EQ(cdtest::Report(*dev).rc, cd::kErrNotReady);
  // Sector 0 was readable before, so this shows that the whole drive is gone and not just the
  // sectors past the limit.
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrNotReady);

  // A new handle counts from zero although the first one is still open.
  auto reopened = cdtest::OpenImage(disc_.cuePath, "notready-after=900", GetParam());
  EXPECT_EQ(cdtest::ReadLong(*reopened, 0, 900).rc, 0u) << "exactly 900 can be read";
  EXPECT_EQ(cdtest::Status(*reopened), cd::kErrNotReady) << "and then nothing";
}

// With a limit of 0 the count has reached it before any read, so even the first status request
// fails.
TEST_P(FaultyDrive, NotReadyAfterZeroIsNotReadyAtOnce) {
  auto dev = cdtest::OpenImage(disc_.cuePath, "notready-after=0", GetParam());
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
}

// The throttle only slows reads down; what they deliver stays the same.
TEST_P(FaultyDrive, ThrottledReadsDeliverTheSameBytes) {
  // At 75 sectors a second for normal speed, 300 sectors at speed 2000 take about 2 ms, so the
  // throttle is in use without slowing the test.
  auto dev = cdtest::OpenImage(disc_.cuePath, "speed=2000", GetParam());
  ASSERT_NE(dev, nullptr);
  const cdtest::Answer a = cdtest::ReadLong(*dev, 700, 300);
  ASSERT_EQ(a.rc, 0u);
  EXPECT_EQ(a.data, cdtest::ReadFileBytes(disc_.binPaths[0], 700 * 2352ull, 300 * 2352u));
}

// A failed request of a chosen kind answers its code; the other requests, and the same request
// about another track or sector, answer as always.
TEST_P(FaultyDrive, FailedRequestsAnswerTheirCodeAndNothingElseChanges) {
  // A play that does not fail needs a sound output: ALSA's null plugin.
  {
    // The file must be written and the variable set before the first Play, because ALSA finds its
    // configuration through that variable when an output is opened.
    std::ofstream conf(dir_.File("null-audio.conf"));
    conf << "pcm.!default {\n  type null\n}\n";
  }
  ::setenv("ALSA_CONFIG_PATH", dir_.File("null-audio.conf").c_str(), 1);
  // One column for each request sent below, holding the answer expected; 0 means success, except
  // for track2, where it means the drive's usual refusal. A fault with a track or sector hits only
  // that one, so trackinfo:2 leaves track1 at 0, while trackinfo without a number fails both.
  const struct {
    const char* options;
    ULONG diskInfo, track1, track2, status, seek0, seek75, read0, read75, play, stop;
  } cases[] = {
      {"fail=trackinfo:2:FF0B", 0, 0, 0xFF0B, 0, 0, 0, 0, 0, 0, 0},
      {"fail=trackinfo:1:FF0B", 0, 0xFF0B, 0, 0, 0, 0, 0, 0, 0, 0},
      {"fail=trackinfo:FF0C", 0, 0xFF0C, 0xFF0C, 0, 0, 0, 0, 0, 0, 0},
      {"fail=diskinfo:FF02", 0xFF02, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"fail=status:FF02", 0, 0, 0, 0xFF02, 0, 0, 0, 0, 0, 0},
      {"fail=seek:75:FF06", 0, 0, 0, 0, 0, 0xFF06, 0, 0, 0, 0},
      {"fail=readlong:75:FF0B", 0, 0, 0, 0, 0, 0, 0, 0xFF0B, 0, 0},
      {"fail=play:FF0C,fail=stop:FF0D", 0, 0, 0, 0, 0, 0, 0, 0, 0xFF0C, 0xFF0D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Each row opens its own device, so no fault or playback state carries over from the row
    // before.
    auto dev = cdtest::OpenImage(disc_.cuePath, c.options, GetParam());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(cdtest::Send(*dev, 0x81, 0x61, cdtest::TrackParm(0), 6).rc, c.diskInfo);
    EXPECT_EQ(cdtest::Send(*dev, 0x81, 0x62, cdtest::TrackParm(1), 5).rc, c.track1);
    // Track 2 is not on this disc: without a fault of its own the drive answers as always.
    EXPECT_EQ(cdtest::Send(*dev, 0x81, 0x62, cdtest::TrackParm(2), 5).rc,
              c.track2 ? c.track2 : cd::kErrInvalidParameter);
    EXPECT_EQ(cdtest::Status(*dev), c.status);
    // Seeks to sectors 0 and 75 are both sent, so that seek:75 is seen to fail one and spare the
    // other. The reads below do the same for readlong:75.
    EXPECT_EQ(cdtest::Send(*dev, 0x80, 0x50, cdtest::SeekParm(0), 0).rc, c.seek0);
    EXPECT_EQ(cdtest::Send(*dev, 0x80, 0x50, cdtest::SeekParm(75), 0).rc, c.seek75);
    EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, c.read0);
    EXPECT_EQ(cdtest::ReadLong(*dev, 75, 1).rc, c.read75);
    // Play comes before Stop so that Stop has something to end. In the last row both fail, each
    // with its own code, which shows that two faults in one option string stay apart.
    EXPECT_EQ(cdtest::Play(*dev, 0, 75), c.play);
    EXPECT_EQ(cdtest::Stop(*dev), c.stop);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultyDrive, testing::ValuesIn(cdtest::kFileKinds), cdtest::KindName);

}  // namespace
