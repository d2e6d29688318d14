// End-to-end: Play and Stop, the controls while audio plays, the refusals around playback,
// and Exit while playing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

// Track 1 plays two seconds, track 2 one second.
const std::vector<std::uint32_t> kShortTracks = {150, 75};

// Plays discs through robot scripts and checks what each run leaves: control states and messages
// in the dumps, the log file, and the captured sound. A test prepares a Machine and its disc, then
// passes a script and the result of Drives to Run, and looks at the outcome after the robot has
// ended. PlayTest repeats its tests for each kind in kDriveKinds, while PlayRefusalTest uses the
// default kind. The two control checkers describe the window during and outside playback.
std::string Drives(const Machine& m) { return "C=" + m.c().string() + ";" + m.ImageEntry('E'); }

// Button 1011 serves for both actions, so it must stay enabled and read "Stop" while the four
// other controls are locked.
void ExpectPlayingControls(const Json& d) {
  EXPECT_EQ(Text(d, 1011), "Stop");
  EXPECT_TRUE(Enabled(d, 1011));
  for (int id : {1000, 1001, 1012, 1017}) EXPECT_FALSE(Enabled(d, id)) << id;
  EXPECT_EQ(d["audioPlaying"].AsInt(), 1);
}

// Asks for more than the reverse of the playing state: text 1008 must be empty and the track list
// 1004 enabled.
void ExpectIdleControls(const Json& d) {
  EXPECT_EQ(Text(d, 1011), "Play");
  EXPECT_EQ(Text(d, 1008), "");
  for (int id : {1000, 1001, 1011, 1012, 1017, 1004}) EXPECT_TRUE(Enabled(d, id)) << id;
  EXPECT_EQ(d["audioPlaying"].AsInt(), 0);
}

class PlayTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayTest, TrackPlaysToItsEnd) {
  Machine m(GetParam());
  m.WriteDisc(kShortTracks);
  // List rows count from 0, so row 1 is track 2. The first dump is taken during playback and the
  // second after its end.
  RobotResult r = m.Run(
      "pick 1012 0\nselect 1004 1\nclick 1011\nwait-line Playing track 2\ndump\n"
      "wait-line Playing audio stoped -t 20\nwait-idle\ndump\n",
      Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  ExpectPlayingControls(r.dumps[0]);
  ExpectIdleControls(r.dumps[1]);
  std::vector<std::string> lines = Messages(r.dumps[1]);
  long started = IndexOf(lines, "Playing track 2");
  // Stops the test on -1, which the cast below would turn into a huge start index.
  ASSERT_NE(started, -1);
  // The stop line must be the very next message: if track 2 starts at index 4, it has to be at
  // index 5.
  EXPECT_EQ(IndexOf(lines, "Playing audio stoped", static_cast<std::size_t>(started)), started + 1) << r.out;
}

// No sound device to open (ALSA knows no default device): Play fails with the driver's code
// instead of counting down in silence, and the window stays as it was.
TEST_P(PlayTest, WithoutASoundDevicePlaySaysSo) {
  Machine m(GetParam());
  m.WriteDisc(kShortTracks);
  // This is the path CaptureSound writes to, here with a configuration that defines no device.
  WriteFile(m.root() / "alsa.conf", "\n");
  RobotResult r =
      m.Run("select 1004 1\nclick 1011\nwait-line PlayAudio_ERROR FF0C\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  ExpectIdleControls(d);
  const std::vector<std::string> lines = Messages(d);
  EXPECT_EQ(IndexOf(lines, "Playing track 2"), -1) << r.out;
  // The error has to reach the log file as well as the message list.
  EXPECT_NE(ReadFile(m.c() / "Quillmar.LOG").find("PlayAudio_ERROR FF0C\n"), std::string::npos);
}

// The sound the program sends to the default output, captured by ALSA's file plugin.
TEST_P(PlayTest, TheTrackIsHeardWholeThenSilence) {
  Machine m(GetParam());
  m.WriteDisc(kShortTracks);
  // Called before Run, since the sound configuration must be in place when the program starts.
  const std::filesystem::path sound = m.CaptureSound();
  RobotResult r =
      m.Run("pick 1012 0\nselect 1004 1\nclick 1011\nwait-line Playing audio stoped -t 20\nwait-idle\ndump\n",
            Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::string heard = ReadFile(sound);
  // Track 2 starts at sector 150, right after track 1, and is 75 sectors long: at 2352 bytes each,
  // 176400 bytes or one second of sound.
  const std::string track = DiscBytes(m.desc(), kShortTracks[0], kShortTracks[1]);
  ASSERT_GE(heard.size(), track.size()) << r.out;
  // Comparing inside EXPECT_TRUE keeps raw sample bytes out of the failure message.
  EXPECT_TRUE(heard.compare(0, track.size(), track) == 0) << "what was heard is track 2";
  // npos means that nothing follows the track or that only zero bytes do.
  EXPECT_EQ(heard.find_first_not_of('\0', track.size()), std::string::npos) << "and after it only silence";
}

TEST_P(PlayTest, AfterStopNothingMoreIsHeard) {
  Machine m(GetParam());
  m.WriteDisc({1500});  // twenty seconds: Stop comes long before the end
  const std::filesystem::path sound = m.CaptureSound();
  RobotResult r = m.Run(
      "select 1004 0\nclick 1011\nwait-line Playing track 1\nclick 1011\nwait-line Playing audio stoped -t "
      "20\n"
      "wait-idle\ndump\n",
      Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::string heard = ReadFile(sound);
  // Cuts the trailing silence, which would otherwise count as sound heard. If all bytes are zero,
  // npos + 1 wraps to 0 and the string becomes empty.
  heard.erase(heard.find_last_not_of('\0') + 1);
  const std::string track = DiscBytes(m.desc(), 0, 1500);
  // Half of the 1500 sectors is ten seconds, a wide margin for a Stop sent as soon as playback is
  // reported.
  EXPECT_LT(heard.size(), track.size() / 2);
  EXPECT_TRUE(track.compare(0, heard.size(), heard) == 0) << "what was heard is the start of the track";
}

TEST_P(PlayTest, StopEndsPlayback) {
  Machine m(GetParam());
  m.WriteDisc(kShortTracks);
  RobotResult r = m.Run(
      "pick 1012 0\nselect 1004 0\nclick 1011\nwait-line Playing track 1\n"
      "click 1011\nwait-line Playing audio stoped -t 20\nwait-idle\ndump\n",
      Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ExpectIdleControls(r.LastDump());
  EXPECT_EQ(Messages(r.LastDump()).back(), "Playing audio stoped");
}

// The line is the message expected last in the first dump, right after the refused action.
struct PlayRefusalCase {
  const char* name;
  const char* script;
  const char* line;
};
void PrintTo(const PlayRefusalCase& c, std::ostream* os) { *os << c.name; }

class PlayRefusalTest : public ::testing::TestWithParam<PlayRefusalCase> {};

TEST_P(PlayRefusalTest, Refused) {
  const PlayRefusalCase& tc = GetParam();
  Machine m;
  m.WriteDisc(kShortTracks);
  RobotResult r = m.Run(tc.script, Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_FALSE(r.dumps.empty());
  // The script of the playing case goes on after its dump to stop the audio, so the first dump is
  // the one that shows the refusal.
  std::vector<std::string> lines = Messages(r.dumps.front());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), tc.line);
  // A refusal must also have no effect on disk, so no extracted track may appear in the program's
  // directory.
  EXPECT_FALSE(std::filesystem::exists(m.c() / "TRACK01.WAV"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PlayRefusalTest,
    ::testing::Values(
        PlayRefusalCase{"PlayWithoutTrack", "click 1011\ndump\n", "No track selected!"},
        // The Extract button is disabled while audio plays; Enter in the list still asks.
        PlayRefusalCase{
            "ExtractByEnterWhilePlaying",
            "pick 1012 0\nselect 1004 0\nclick 1011\nwait-line Playing track 1\nenter 1004\ndump\n"
            "click 1011\nwait-line Playing audio stoped -t 20\n",
            "NO Audio extraction allowed!"}),
    testsupport::RowName());

TEST_P(PlayTest, ExitWhilePlayingStopsAndCloses) {
  Machine m(GetParam());
  m.WriteDisc({300});  // four seconds: Exit comes long before the end
  // There is no dump after Exit, so the test relies on the exit code, the timeout flag and the log
  // file.
  RobotResult r = m.Run("select 1004 0\nclick 1011\nwait-line Playing track 1\nmenu 277\n", Drives(m));
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_FALSE(r.timedOut);
  std::string log = ReadFile(m.c() / "Quillmar.LOG");
  // Exit has to stop the audio without the driver reporting an error.
  EXPECT_EQ(log.find("StopAudio_ERROR"), std::string::npos);
}

// Runs every PlayTest case once per drive kind, with the kind as the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, PlayTest, ::testing::ValuesIn(kDriveKinds), KindName);

}  // namespace
}  // namespace e2e
