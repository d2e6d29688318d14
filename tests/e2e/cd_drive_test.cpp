// End-to-end on cd: drives through the software drive: what a real drive does to the program
// that no image drive can (the kernel's media-change flag, a disc taken out or swapped while a
// track is read, another program on the same drive), and the default drive list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "control.h"
#include "fixture.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::PrintTo;

const std::vector<std::uint32_t> kTwoTracks = {150, 225};
const std::vector<std::string> kTwoRows = {
    " 01      0 00:02.00      2.00      150      352800  0  0  0  0  1",
    " 02    150 00:03.00      3.00      225      529200  0  0  0  0  1",
};

std::string Drives(const Machine& m, const std::string& entry) { return "C=" + m.c().string() + ";" + entry; }

// The test's hand on the software drive holding disc `name`.
void Attach(const Machine& m, cddrive::Control* c, const std::string& name = "disc") {
  std::string error;
  if (!c->Open(m.StateDir().string(), m.Device(name), (m.img() / (name + ".cue")).string(), &error))
    ADD_FAILURE() << error;
}

// A disc put in before the program looked: the kernel's flag is still set from the insertion;
// on a kernel without CDROM_TIMED_MEDIA_CHANGE the program falls back on that flag alone.
struct InsertionCase {
  const char* name;
  const char* faults;
  bool beforeStart;  // false: inserted while the program runs, before the drive is chosen
};

class InsertionTest : public ::testing::TestWithParam<InsertionCase> {};

TEST_P(InsertionTest, TheDiscIsListed) {
  const InsertionCase& tc = GetParam();
  Machine m("cd");
  m.WriteDisc(kTwoTracks);
  const std::string entry = m.ImageEntry('E', "disc", "", tc.faults);
  cddrive::Control drive;
  Attach(m, &drive);
  if (!tc.beforeStart) drive.Eject();
  // The dumps after the first fill the robot's one-page pipe, so the menu choice comes only after
  // the tray has closed.
  std::string script = "dump\n";
  for (int i = 0; i < 40; ++i) script += "dump\n";
  script += "menu " + std::to_string(CdItem('E')) + "\nwait-idle\ndump\n";
  RobotResult r = RunRobotGated(m.c(), script, Drives(m, entry), [&] {
    if (!tc.beforeStart) drive.CloseTray();
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_GE(r.dumps.size(), 2u) << r.out;
  const Json& d = r.LastDump();
  for (const std::string& line : Messages(d)) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  EXPECT_EQ(d["tracks"].Strings(), kTwoRows) << r.out;
  EXPECT_TRUE(d["cdroms"].AsArray()[0]["checked"].AsBool());
}

INSTANTIATE_TEST_SUITE_P(Kernels, InsertionTest,
                         ::testing::Values(InsertionCase{"BeforeStart", "", true},
                                           InsertionCase{"BeforeChosen", "", false},
                                           InsertionCase{"BeforeStartOldKernel", "notimed", true},
                                           InsertionCase{"BeforeChosenOldKernel", "notimed", false}),
                         testsupport::RowName());

// What happens to the drive while track 1 (eight seconds, read at four times the audio rate) is read.
struct MidTrackCase {
  const char* name;
  const char* faults;
  void (*act)(cddrive::Control&, const std::string& other);
  // The job's last line: the change is seen at the next read, or (an old kernel's, where only the
  // drive's own signals tell) at the thorough check a quarter second later, still mid-track.
  const char* line;
  // A change no signal of the kernel's or the drive's tells (README, real drives): the program
  // cannot see it, and a saved track is that known limit, not a pass.
  const char* limit = nullptr;
};

class MidTrackTest : public ::testing::TestWithParam<MidTrackCase> {};

TEST_P(MidTrackTest, TheTrackIsNotSaved) {
  const MidTrackCase& tc = GetParam();
  Machine m("cd");
  m.WriteDisc({600, 75});
  discgen::DiscDesc other;
  other.name = "other";
  other.tracks = {discgen::Audio(600), discgen::Audio(75)};
  const discgen::WrittenDisc swapIn = m.WriteDisc(other);
  const std::string entry = m.ImageEntry('E', "disc", "", std::string("speed=4,") + tc.faults);
  cddrive::Control drive;
  Attach(m, &drive);
  // The disc has been in the drive for a while: the insertion's flag is gone.
  drive.ConsumeFlag();
  std::uint64_t refusedBefore = 0;
  std::atomic<bool> ended{false};
  std::thread actor([&] {
    // Well into the track: then the drive is acted on.
    EXPECT_TRUE(drive.WaitFor([&](const cddrive::SharedState& s) { return s.sectorsRead >= 300 || ended; }));
    EXPECT_FALSE(ended) << "the program ended before it read 300 sectors";
    refusedBefore = drive.Snapshot().readsWithoutMedium;
    tc.act(drive, swapIn.cuePath);
  });
  RobotResult r =
      m.Run("pick 1012 0\nselect 1004 0\nclick 1001\nwait-line Extracting track 1\nwait-idle 90\ndump\n",
            Drives(m, entry));
  ended = true;
  actor.join();
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_FALSE(lines.empty());
  if (tc.limit && IndexOf(lines, "File saved sucessfully!") != -1)
    GTEST_SKIP() << "a known limit: " << tc.limit;
  EXPECT_EQ(lines.back(), tc.line) << r.out;
  EXPECT_EQ(IndexOf(lines, "File saved sucessfully!"), -1) << r.out;
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV")) << "the part is deleted";
  // Promptly: the reads of one request find the drive without its disc (paranoia's reader tries
  // smaller pieces), not thousands.
  EXPECT_LE(drive.Snapshot().readsWithoutMedium - refusedBefore, 32u);
}

void TakeOut(cddrive::Control& d, const std::string&) { d.Eject(); }
void SpinUp(cddrive::Control& d, const std::string&) { d.BecomingReady(1 << 30); }
// A disc of the same layout, and another program polls the drive and takes its flag.
void SwapUnseen(cddrive::Control& d, const std::string& other) {
  d.Swap(other);
  d.ConsumeFlag();
}

INSTANTIATE_TEST_SUITE_P(Changes, MidTrackTest,
                         ::testing::Values(MidTrackCase{"TakenOut", "", TakeOut, "READLONG1_ERROR: FF02"},
                                           MidTrackCase{"BecomingReady", "", SpinUp, "READLONG1_ERROR: FF02"},
                                           MidTrackCase{"SwappedFlagTaken", "", SwapUnseen,
                                                        "READLONG1_ERROR: FF02"},
                                           // The other program's look took the drive's event and
                                           // unit attention with the flag: only the contents tell.
                                           MidTrackCase{"SwappedFlagTakenOldKernel", "notimed", SwapUnseen,
                                                        "READLONG1_ERROR: FF02",
                                                        "a disc of the same layout swapped while another "
                                                        "program takes the flag, before 5.16"}),
                         testsupport::RowName());

// Careful reads through a drive that misbehaves: track 1 of 300 sectors (or, after one of 75,
// a data track of 150), extracted to a WAV file.
struct CarefulCase {
  const char* name;
  const char* faults;   // the drive's
  const char* options;  // the program's, after the drive's path
  bool dataTrack;
  enum { kExact, kStretch, kReadError } outcome;
  unsigned jitter;  // kStretch: samples the file may sit off its place by
};

class CarefulReadTest : public ::testing::TestWithParam<CarefulCase> {};

TEST_P(CarefulReadTest, TheTrackIsSavedRightOrEndsWithinTheRetries) {
  const CarefulCase& tc = GetParam();
  Machine m("cd");
  discgen::DiscDesc desc;
  desc.name = "disc";
  desc.tracks = tc.dataTrack ? std::vector<discgen::TrackDesc>{discgen::Audio(75), discgen::Data(150)}
                             : std::vector<discgen::TrackDesc>{discgen::Audio(300), discgen::Audio(75)};
  m.WriteDisc(desc);
  const std::uint32_t start = tc.dataTrack ? 75 : 0, count = tc.dataTrack ? 150 : 300;
  const std::string entry = m.ImageEntry('E', "disc", tc.options, tc.faults);
  cddrive::Control drive;
  Attach(m, &drive);
  const std::string track = tc.dataTrack ? "1" : "0";
  // A data track is kept only as RAW: its sectors, sync and headers included.
  const std::string format = tc.dataTrack ? "menu 285\n" : "";
  RobotResult r = m.Run(format + "pick 1012 0\nselect 1004 " + track + "\nclick 1001\nwait-idle 60\ndump\n",
                        Drives(m, entry));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_FALSE(lines.empty());
  const fs::path file = m.c() / (tc.dataTrack ? "TRACK02.RAW" : "TRACK01.WAV");
  if (tc.outcome == CarefulCase::kReadError) {
    EXPECT_EQ(lines.back(), "READLONG1_ERROR: FF0B") << r.out;
    EXPECT_FALSE(fs::exists(file));
    // Each try of the request reads the damaged sector a bounded number of times (paranoia's
    // reader tries a failing read again in smaller pieces, some hundred reads in all, a few
    // dozen more a retry): the job ends, and the drive is not worn out with thousands.
    unsigned retries = 5;
    std::sscanf(tc.options, "retries=%u", &retries);
    EXPECT_LE(drive.Snapshot().damagedReads, 400u + 40u * retries);
    return;
  }
  // A cd: drive verifies by default: the saved line is followed by the track's verdict.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "File saved sucessfully!") << r.out;
  EXPECT_EQ(lines.back(), tc.dataTrack ? "Data track, no AccurateRip check" : "No AccurateRip answer (off)");
  if (tc.outcome == CarefulCase::kExact) {
    if (tc.dataTrack) {
      EXPECT_TRUE(ReadFile(file) == DiscBytes(desc, start, count));
    } else {
      testsupport::ExpectWav(file, desc, start, count);
    }
    return;
  }
  // Paranoia lines every read up with those before it: one unbroken stretch of the disc, which
  // the drive's first landing may have put a few samples off its place.
  const std::string wav = ReadFile(file);
  ASSERT_EQ(wav.size(), 44u + count * 2352u);
  const std::string samples = wav.substr(44);
  const std::string around = DiscBytes(desc, start, count + 1);
  bool found = false;
  for (unsigned shift = 0; shift <= tc.jitter && !found; ++shift)
    found = samples == around.substr(shift * 4, samples.size());
  EXPECT_TRUE(found) << "the track is no stretch of the disc within " << tc.jitter
                     << " samples after its place";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, CarefulReadTest,
    ::testing::Values(
        CarefulCase{"DroppedAndRepeatedSamples", "drop=100,drop=170,repeat=230", "", false,
                    CarefulCase::kExact, 0},
        CarefulCase{"SometimesRightSectors", "flaky=120-122:2", "", false, CarefulCase::kExact, 0},
        CarefulCase{"ReadCache", "cache=60,drop=150", "", false, CarefulCase::kExact, 0},
        // A read offset of -40 delivers the disc's samples 40 later: with the jitter, 0 to 80 later.
        CarefulCase{"Jitter", "jitter=40,offset=-40", "", false, CarefulCase::kStretch, 80},
        CarefulCase{"GarbledSector", "garbage=200", "", false, CarefulCase::kReadError, 0},
        CarefulCase{"FailingSector", "fail=200", "", false, CarefulCase::kReadError, 0},
        CarefulCase{"FailingSectorFewRetries", "fail=200", "retries=1", false, CarefulCase::kReadError, 0},
        CarefulCase{"DataTrack", "", "", true, CarefulCase::kExact, 0},
        CarefulCase{"DataTrackOnASlowDrive", "speed=20,seek=2", "", true, CarefulCase::kExact, 0}),
    testsupport::RowName());

// Played through the drive's own audio output (the option analog): the drive plays the track's
// sectors, the program sends nothing to the sound card, and Stop stops the drive.
struct AnalogCase {
  const char* name;
  const char* stop;  // what the script does while track 2 plays
};

class AnalogPlayTest : public ::testing::TestWithParam<AnalogCase> {};

TEST_P(AnalogPlayTest, TheDrivePlaysTheTrack) {
  const AnalogCase& tc = GetParam();
  Machine m("cd");
  m.WriteDisc(kTwoTracks);
  const std::filesystem::path sound = m.CaptureSound();
  const std::string entry = m.ImageEntry('E', "disc", "analog");
  cddrive::Control drive;
  Attach(m, &drive);
  const std::string script =
      std::string("pick 1012 0\nselect 1004 1\nclick 1011\nwait-line Playing track 2\ndump\n") + tc.stop +
      "wait-line Playing audio stoped -t 20\nwait-idle\ndump\n";
  RobotResult r = RunRobot(m.c(), script, Drives(m, entry));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  // What the drive was asked stays in its state after the play ended, so no look while it
  // plays (which a loaded machine may make too late) is needed.
  const cddrive::SharedState after = drive.Snapshot();
  EXPECT_EQ(after.playsStarted, 1u);
  EXPECT_EQ(after.playFrom, 150u);
  EXPECT_EQ(after.playTo, 375u);
  EXPECT_EQ(after.playing, 0);
  EXPECT_EQ(Messages(r.LastDump()).back(), "Playing audio stoped");
  const std::string heard = ReadFile(sound);
  EXPECT_EQ(heard.find_first_not_of('\0'), std::string::npos) << "the sound card heard nothing";
}

INSTANTIATE_TEST_SUITE_P(Plays, AnalogPlayTest,
                         ::testing::Values(AnalogCase{"ToItsEnd", ""}, AnalogCase{"Stopped", "click 1011\n"}),
                         testsupport::RowName());

// As a new user runs it (docs/drive-fixture.md): no QUILLMAR_DRIVES, so the platform asks the
// kernel for its CD drives and finds the software drive as it finds /dev/sr0 (D:, after C: = /);
// the disc is listed, a track played and stopped, a track extracted. The play's thread has
// ended before Extract is pressed: until then Extract is refused, as while it plays.
TEST(DefaultDrivesTest, TheSoftwareDriveIsListedPlayedAndExtracted) {
  Machine m("cd");
  m.WriteDisc(kTwoTracks);
  m.ImageEntry('D');
  std::string target = m.c().string();
  std::replace(target.begin(), target.end(), '/', '\\');
  RobotResult r = m.Run(
      "dump\npick 1012 0\ntype 1017 " + target +
          "\nselect 1004 1\nclick 1011\nwait-line Playing track 2\nclick 1011\n"
          "wait-line Playing audio stoped -t 20\nwait-idle\nselect 1004 0\nclick 1001\nwait-idle\ndump\n",
      kDefaultDriveTable);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& first = r.dumps.front();
  ASSERT_EQ(first["cdroms"].AsArray().size(), 1u) << r.out;
  EXPECT_EQ(first["cdroms"].AsArray()[0]["text"].AsString(), "~D:");
  EXPECT_EQ(first["tracks"].Strings(), kTwoRows) << r.out;
  const std::vector<std::string> lines = Messages(r.LastDump());
  EXPECT_NE(IndexOf(lines, "Playing audio stoped"), -1) << r.out;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "File saved sucessfully!") << r.out;
  EXPECT_EQ(lines.back(), "No AccurateRip answer (off)") << r.out;
  testsupport::ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, kTwoTracks[0]);
}

}  // namespace
}  // namespace e2e
