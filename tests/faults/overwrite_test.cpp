// "Overwrite file?" answered Yes: the old file keeps its name and every byte until the new one is
// complete, whichever way the job ends before that, on every kind of partition.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/mount.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testsupport::TestMount;

const std::string kOld = "RIFF, but the user's own recording: every byte must stay";
constexpr std::uintmax_t kFirstBlockWritten = 44 + 27 * discgen::kSectorBytes;

enum class Target { kC, kFat, kSmallTmpfs };
enum class During { kNothing, kFillTheDisk, kChangeTheImage };

struct OverwriteCase {
  const char* name;
  Target target;
  During during;                   // done once the new file holds its first block
  const char* then;                // the script after that
  std::vector<std::string> lines;  // after "File overwritten!"; empty: the track is saved
  bool oldKept;                    // else TRACK01.WAV holds what the job wrote
};
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

// Writes until the file system has no room left.
void Fill(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string chunk(4096, 'x');
  while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) out.flush();
}

class OverwriteTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteTest, TheOldFileStaysUntilTheNewOneIsComplete) {
  const OverwriteCase& tc = GetParam();
  Machine m;
  const std::vector<std::uint32_t> lengths = {300, 75};
  m.WriteDisc(lengths);
  discgen::DiscDesc other;
  other.name = "other";
  other.tracks = {discgen::Audio(300), discgen::Audio(75)};
  const discgen::WrittenDisc replacement = m.WriteDisc(other);

  const fs::path d = m.Partition("d");
  // At twice the audio rate the track takes two seconds: the gate comes while it is written.
  std::string drives = Drives(m, "speed=2");
  std::optional<TestMount> mount;
  if (tc.target == Target::kSmallTmpfs) {
    mount.emplace(TestMount::Tmpfs(d, 1 << 20));
    if (!mount->mounted()) GTEST_SKIP() << mount->why();
  }
  if (tc.target == Target::kFat) drives += ";D=fat:" + d.string();
  if (tc.target == Target::kSmallTmpfs) drives += ";D=" + d.string();
  const fs::path dir = tc.target == Target::kC ? m.c() : d;
  e2e::WriteFile(dir / "TRACK01.WAV", kOld);

  const std::string pick = tc.target == Target::kC ? "0" : "1";
  const std::string script = "pick 1012 " + pick +
                             "\nselect 1004 0\nclick 1001\nanswer yes\nwait-line Extracting track 1\ndump\n" +
                             HoldAfterFirstDump() + tc.then;
  bool inFlight = false;
  bool oldWhileWritten = false;
  RobotResult r = e2e::RunRobotGated(m.c(), script, drives, [&] {
    inFlight = WaitForSize(dir / "TRACK01.$00", kFirstBlockWritten, 30);
    oldWhileWritten = e2e::ReadFile(dir / "TRACK01.WAV") == kOld;
    if (tc.during == During::kFillTheDisk) Fill(dir / "filler");
    if (tc.during == During::kChangeTheImage) fs::rename(replacement.binPaths[0], m.img() / "disc.bin");
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(inFlight) << "the new file never held its first block";
  EXPECT_TRUE(oldWhileWritten) << "the old file was not whole while the new one was written";
  const Json& d0 = r.LastDump();
  std::vector<std::string> after = LinesFrom(d0, "File name probably just exists!");
  ASSERT_GE(after.size(), 2u) << r.out;
  EXPECT_EQ(after[1], "File overwritten!");
  after.erase(after.begin(), after.begin() + 2);
  if (tc.lines.empty()) {
    ASSERT_FALSE(after.empty()) << r.out;
    EXPECT_EQ(after.back(), "File saved sucessfully!");
  } else {
    EXPECT_EQ(after, tc.lines);
  }
  ExpectIdle(d0);
  EXPECT_EQ(TrackFiles(dir), std::vector<std::string>{"TRACK01.WAV"}) << "a temporary file was left";
  if (tc.oldKept) {
    EXPECT_EQ(e2e::ReadFile(dir / "TRACK01.WAV"), kOld);
  } else if (tc.lines.empty()) {
    ExpectWav(dir / "TRACK01.WAV", m.desc(), 0, lengths[0]);
  } else {
    ExpectKeptPrefix(dir / "TRACK01.WAV", m.desc(), 0, lengths[0], 27);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"Saved", Target::kC, During::kNothing, "wait-idle 60\ndump\n", {}, false},
        // The temporary name is one a partition of 8.3 names takes.
        OverwriteCase{
            "SavedOnA83Partition", Target::kFat, During::kNothing, "wait-idle 60\ndump\n", {}, false},
        OverwriteCase{"DiskFull",
                      Target::kSmallTmpfs,
                      During::kFillTheDisk,
                      "wait-idle 60\ndump\n",
                      {"DosWrite1_ERROR: 70"},
                      true},
        OverwriteCase{"ImageChanged",
                      Target::kC,
                      During::kChangeTheImage,
                      "wait-idle 60\ndump\n",
                      {"READLONG1_ERROR: FF02"},
                      true},
        OverwriteCase{"BreakAnsweredYes",
                      Target::kC,
                      During::kNothing,
                      "click 1001\nwait-line Extraction interrupted!\nanswer yes\nwait-idle 60\ndump\n",
                      {"Extraction interrupted!", "File deleted from target dir"},
                      true},
        // The part the user keeps takes the name, as a new file's part has it.
        OverwriteCase{"BreakAnsweredNo",
                      Target::kC,
                      During::kNothing,
                      "click 1001\nwait-line Extraction interrupted!\nanswer no\nwait-idle 60\ndump\n",
                      {"Extraction interrupted!", "File NOT deleted from target dir"},
                      false}),
    testsupport::RowName());

// On a partition with a quota, both files count while the new one is written, and the old one's
// room comes back when the new one takes its name.
TEST(OverwriteQuotaTest, TheOldFilesRoomComesBackWhenTheNewOneIsSaved) {
  Machine m;
  m.WriteDisc({75});
  const fs::path d = m.Partition("d");
  const std::uintmax_t track = 44 + 75 * discgen::kSectorBytes;
  e2e::WriteFile(d / "TRACK01.WAV", std::string(track, 'x'));
  // Room for the old file, the whole track and the space check's margin.
  const std::uintmax_t quota = 2 * track + 1024;
  RobotResult r = m.Run("pick 1012 1\nselect 1004 0\nclick 1001\nanswer yes\nwait-idle\ndump\n",
                        Drives(m) + ";D=" + d.string() + ",quota=" + std::to_string(quota));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = e2e::Messages(r.LastDump());
  EXPECT_NE(e2e::IndexOf(lines, "Now " + std::to_string(quota - track) + " bytes available on D:"), -1)
      << r.out;
  EXPECT_EQ(lines.back(), "File saved sucessfully!");
  ExpectWav(d / "TRACK01.WAV", m.desc(), 0, 75);
  EXPECT_EQ(TrackFiles(d), std::vector<std::string>{"TRACK01.WAV"});
}

}  // namespace
}  // namespace faults
