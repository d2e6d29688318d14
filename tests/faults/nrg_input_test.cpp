// NRG images under the whole program: hostile files give the unusable-image lines and the
// program runs on; a track-at-once image extracts its tracks with the gaps as silence.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "nrg_writer.h"
#include "support.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using e2e::Messages;
using nrgtest::NrgDesc;
using nrgtest::WrittenNrg;

// E: names a fixed path, so a test must save its image as disc.nrg in the img directory before it
// runs the program with this table.
std::string NrgDrives(const Machine& m) {
  return "C=" + m.c().string() + ";E=image:" + (m.img() / "disc.nrg").string();
}

// Builds a disc of audio tracks from their sector counts. Later tracks get a gap of 150 sectors;
// the first gets 150 only when `dao` is set. So Audio(false, {75, 40}) has gaps 0 and 150 and
// takes 75 + 150 + 40 = 265 sectors.
NrgDesc Audio(bool dao, std::vector<std::uint32_t> sectors) {
  NrgDesc d;
  d.dao = dao;
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    d.tracks.push_back({nrgtest::kAudio, sectors[i], std::uint32_t(i == 0 ? (dao ? 150 : 0) : 150), 0, {}});
  }
  return d;
}

struct HostileNrg {
  const char* name;
  // A function, not a finished image, so the image is built when its test runs and not when the
  // parameters are registered.
  std::function<WrittenNrg()> make;
  // Text that must appear in the program's error output.
  const char* reason;
};
void PrintTo(const HostileNrg& c, std::ostream* os) { *os << c.name; }

class HostileNrgTest : public ::testing::TestWithParam<HostileNrg> {};

TEST_P(HostileNrgTest, UnusableAndTheProgramRunsOn) {
  Machine m;
  GetParam().make().Save((m.img() / "disc.nrg").string());
  RobotResult r = m.Run("dump\n", NrgDrives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  const std::vector<std::string> lines = Messages(d);
  // Stops here on a short list, because begin() + 2 below would otherwise point past its end.
  ASSERT_GE(lines.size(), 2u) << r.out;
  // The first two messages are skipped unchecked; exactly these two must follow, with nothing
  // after them.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"CDROM E: loaded!", "DeviceStatus1_ERROR: FFFF00F9"}));
  EXPECT_TRUE(d["tracks"].AsArray().empty());
  // The message lines are the same for every row, so only this text shows that the image was
  // refused for the fault the row put in.
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileNrgTest,
    ::testing::Values(HostileNrg{"HundredAndOneTracks",
                                 [] {
                                   // 101 tracks of one sector each, two more than the 99 a CD can
                                   // have.
                                   return nrgtest::MakeNrg(Audio(true, std::vector<std::uint32_t>(101, 1)));
                                 },
                                 "lists 101 tracks"},
                      HostileNrg{"ChunkLengthFFFFFF00",
                                 [] {
                                   WrittenNrg w = nrgtest::MakeNrg(Audio(true, {20, 10}));
                                   // The length follows the four-byte chunk name, hence + 4. The
                                   // value is 256 short of 2^32, so a 32-bit sum of offset and
                                   // length can wrap: 1000 + 0xFFFFFF00 gives 744.
                                   w.Put32(w.ChunkOffset("DAOX") + 4, 0xFFFFFF00u);
                                   return w;
                                 },
                                 "runs past the chain"},
                      HostileNrg{"CdTextPastTheFile",
                                 [] {
                                   NrgDesc d = Audio(false, {20, 10});
                                   // The chunk has to be in the description before MakeNrg, so
                                   // that ChunkOffset can find it afterwards.
                                   d.extra = {{"CDTX", {0x8F, 0, 1}}};
                                   WrittenNrg w = nrgtest::MakeNrg(d);
                                   w.Put32(w.ChunkOffset("CDTX") + 4, 0xFFFFFF00u);
                                   return w;
                                 },
                                 "runs past the chain"}),
    testsupport::RowName());

// Track at once with a CD-TEXT chunk libcdio could not take: both tracks extract, the first one
// ending in the 150 sectors of silence before the second.
TEST(NrgExtract, TrackAtOnceTracksHoldTheirSectorsAndTheGap) {
  Machine m;
  NrgDesc d = Audio(false, {75, 40});
  // Five bytes cannot hold even one CD-TEXT pack, which takes 18.
  d.extra = {{"CDTX", {0x8F, 0x00, 0xFF, 0xFF, 0x12}}};
  const WrittenNrg w = nrgtest::MakeNrg(d);
  w.Save((m.img() / "disc.nrg").string());
  // Both tracks are selected for one job, and wait-idle keeps the dump from being taken while it
  // still runs.
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n", NrgDrives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  EXPECT_EQ(Messages(dump).back(), "File saved sucessfully!");
  ExpectIdle(dump);
  // First sector and count of each file: 75 + 150 = 225 sectors from 0, then 40 from 225.
  const std::uint32_t ranges[][2] = {{0, 225}, {225, 40}};
  for (int t = 0; t < 2; ++t) {
    std::string expected;
    for (std::uint32_t s = ranges[t][0]; s < ranges[t][0] + ranges[t][1]; ++s) {
      const std::vector<std::uint8_t> sector = w.Sector(s);
      expected.append(sector.begin(), sector.end());
    }
    const std::string wav = e2e::ReadFile(m.c() / ("TRACK0" + std::to_string(t + 1) + ".WAV"));
    // Track 1 must be 44 + 225 * 2352 = 529244 bytes. Checking the size first also keeps
    // compare(44, ...) from throwing on a file shorter than the header.
    ASSERT_EQ(wav.size(), 44 + expected.size()) << "track " << t + 1;
    EXPECT_TRUE(wav.compare(44, std::string::npos, expected) == 0) << "track " << t + 1;
  }
}

// An NRG image named on the command line, as a file manager hands it over, is read at start.
TEST(NrgHandedOver, IsADriveReadAtStart) {
  Machine m;
  const WrittenNrg w = nrgtest::MakeNrg(Audio(true, {75, 40}));
  w.Save((m.img() / "my disc.nrg").string());
  // The drive table holds C: alone, so the image is expected as D:. The space in its name is
  // passed as %20 and must be decoded to find the file.
  RobotResult r = e2e::RunRobotWithArgs(m.c(), "dump\n", "C=" + m.c().string(),
                                        {"file://" + m.img().string() + "/my%20disc.nrg"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  EXPECT_NE(e2e::IndexOf(Messages(dump), "CDROM D: loaded!"), -1) << r.out;
  EXPECT_EQ(Messages(dump).back(), "Audio-extraction OK!");
  EXPECT_EQ(dump["tracks"].Strings().size(), 2u) << r.out;
}

}  // namespace
}  // namespace faults
