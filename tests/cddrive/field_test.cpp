// The software drive against the field's own programs, which talk to a Linux drive through
// libcdio and libcdio-paranoia: cd-info lists the image's tracks, cd-paranoia reads the bytes of
// the BIN that made the disc, through every drive fault that careful reading mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "control.h"
#include "run.h"
#include "tests/support/files.h"
#include "tests/support/params.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdisc/discgen.h"

namespace {

using testsupport::PrintTo;

constexpr char kDevice[] = "/dev/sr5";

struct Disc {
  testsupport::TempDir tmp{"cddrive"};
  discgen::DiscDesc desc;
  discgen::WrittenDisc written;

  explicit Disc(std::vector<discgen::TrackDesc> tracks, unsigned firstTrack = 1) {
    desc.tracks = std::move(tracks);
    desc.firstTrack = firstTrack;
    std::string error;
    if (!discgen::WriteDisc(desc, tmp.str(), &written, &error)) ADD_FAILURE() << error;
  }
  cddrive::Ran Run(const std::vector<std::string>& argv, const std::string& faults = "") const {
    return cddrive::RunWith(argv, cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, tmp.str(),
                                                       {{kDevice, written.cuePath, faults}}));
  }
};

struct TrackListCase {
  const char* name;
  std::vector<discgen::TrackDesc> tracks;
  unsigned firstTrack;
};

class CdInfoTest : public ::testing::TestWithParam<TrackListCase> {};

// cd-info's track list: "  1: 00:02:00  000000 audio  ...", the lead-out as track 170.
TEST_P(CdInfoTest, ListsTheImagesTracks) {
  const TrackListCase& tc = GetParam();
  Disc disc(tc.tracks, tc.firstTrack);
  const cddrive::Ran ran = disc.Run({CD_INFO, "--no-cddb", "--no-device-info", kDevice});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  std::vector<std::string> expected;
  char line[80];
  for (const discgen::TrackLayout& t : disc.written.layout.tracks) {
    std::snprintf(line, sizeof line, "%u %06u %s", t.number, t.start, (t.control & 0x40) ? "data" : "audio");
    expected.push_back(line);
  }
  std::snprintf(line, sizeof line, "170 %06u leadout", disc.written.layout.leadOut);
  expected.push_back(line);
  std::vector<std::string> listed;
  const std::regex row(R"(^ *([0-9]+): [0-9]{2}:[0-9]{2}:[0-9]{2} +([0-9]{6}) (audio|data|leadout).*)");
  std::istringstream out(ran.out);
  for (std::string l; std::getline(out, l);) {
    std::smatch m;
    if (std::regex_match(l, m, row)) listed.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
  }
  EXPECT_EQ(listed, expected) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Discs, CdInfoTest,
    ::testing::Values(
        TrackListCase{"ThreeAudioTracks", {discgen::Audio(150), discgen::Audio(225), discgen::Audio(90)}, 1},
        TrackListCase{"AudioThenData", {discgen::Audio(300), discgen::Data(400)}, 1},
        TrackListCase{"DataThenAudio", {discgen::Data(300), discgen::Audio(150)}, 1},
        TrackListCase{"FirstTrackFive", {discgen::Audio(100), discgen::Audio(100)}, 5}),
    testsupport::RowName());

// Track 2 (200 sectors after a track of 300) read by cd-paranoia as raw samples.
struct ReadCase {
  const char* name;
  const char* faults;
  unsigned jitter;  // samples the stretch read may sit off its place by; 0: exactly in place
  bool shows;       // a plain read (paranoia off) gets the fault's wrong bytes
};

class CdParanoiaTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CdParanoiaTest, ReadsTheBinsBytes) {
  const ReadCase& tc = GetParam();
  Disc disc({discgen::Audio(300), discgen::Audio(200), discgen::Audio(100)});
  const std::string out = disc.tmp.File("track2.raw");
  const cddrive::Ran ran = disc.Run({CD_PARANOIA, "-q", "-d", kDevice, "-r", "2", out}, tc.faults);
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  const std::string read = testsupport::ReadFile(out);
  const std::string bin = testsupport::ReadFile(disc.written.binPaths[0]);
  const std::size_t start = 300 * 2352, length = 200 * 2352;
  ASSERT_EQ(read.size(), length);
  if (tc.shows) {
    const std::string plain = disc.tmp.File("plain.raw");
    const cddrive::Ran once = disc.Run({CD_PARANOIA, "-q", "-Z", "-d", kDevice, "-r", "2", plain}, tc.faults);
    ASSERT_EQ(once.exitCode, 0) << once.err;
    EXPECT_FALSE(testsupport::ReadFile(plain) == bin.substr(start, length)) << "the fault did not show";
  }
  if (tc.jitter == 0) {
    EXPECT_TRUE(read == bin.substr(start, length)) << "track 2 differs from the BIN";
    return;
  }
  // Paranoia lines every read up with the ones before it, so the track is one unbroken stretch
  // of the disc, though where the drive landed first may sit it a few samples off.
  bool found = false;
  for (int shift = -int(tc.jitter); shift <= int(tc.jitter) && !found; ++shift) {
    found = read == bin.substr(std::size_t(std::int64_t(start) + shift * 4), length);
  }
  EXPECT_TRUE(found) << "track 2 is no stretch of the BIN within " << tc.jitter << " samples of its place";
}

INSTANTIATE_TEST_SUITE_P(Faults, CdParanoiaTest,
                         ::testing::Values(ReadCase{"Clean", "", 0, false},
                                           ReadCase{"DroppedSample", "drop=350", 0, true},
                                           ReadCase{"RepeatedSample", "repeat=420", 0, true},
                                           ReadCase{"SometimesRight", "flaky=380-381:2", 0, true},
                                           ReadCase{"ReadCache", "cache=40,drop=360", 0, true},
                                           ReadCase{"SeekAndSpeed", "seek=1,speed=50", 0, false},
                                           ReadCase{"Jitter", "jitter=100", 100, true},
                                           ReadCase{"JitterAndCache", "jitter=30,cache=40", 30, true}),
                         testsupport::RowName());

}  // namespace
