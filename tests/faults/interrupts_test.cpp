// The user interrupting: Break at each stage of a track, Exit or closing the window while a job
// runs or audio plays, choosing the CD-ROM drive while it is in use, and the image removed while
// it plays.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using e2e::IndexOf;
using e2e::Messages;

constexpr std::uintmax_t kFirstBlockWritten = 44 + 27 * discgen::kSectorBytes;

enum class Stage {
  kRightAfterExtract,  // Break pressed at once after Extract
  kMiddle,             // Break once the track's first block is in the file
  kFinalBlock,         // Break while a track shorter than a block is read
};

struct BreakCase {
  const char* name;
  Stage stage;
  const char* answer;  // to "Delete file?"
  const char* kind = "image";
  // The row's own checks of the run, after the common ones.
  void (*check)(const Machine& m, const RobotResult& r) = nullptr;
};

// The second press of 1001 right after Extract is the Break of the job it started, not a
// second job.
void SecondPressIsABreak(const Machine& m, const RobotResult& r) {
  std::vector<std::string> lines = Messages(r.LastDump());
  long jobs = 0;
  for (const std::string& line : lines) {
    if (line.rfind("Cache is ON; Number of sectors per transfer= 27", 0) == 0) ++jobs;
  }
  EXPECT_EQ(jobs, 1) << r.out;
  EXPECT_NE(IndexOf(lines, "Extraction interrupted!"), -1) << r.out;
  EXPECT_NE(IndexOf(lines, "File deleted from target dir"), -1);
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV"));
  EXPECT_EQ(r.LastDump()["extractState"].AsInt(), 1);
}
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakTest, AsksAboutTheFileInWorkAndEndsTheJob) {
  const BreakCase& tc = GetParam();
  Machine m(tc.kind);
  // A track shorter than one block has no Break test; the next track's file gets the question.
  const std::vector<std::uint32_t> lengths = tc.stage == Stage::kFinalBlock
                                                 ? std::vector<std::uint32_t>{20, 300}
                                                 : std::vector<std::uint32_t>{300, 75};
  m.WriteDisc(lengths);
  const int asked = tc.stage == Stage::kFinalBlock ? 2 : 1;
  const fs::path file = m.c() / ("TRACK0" + std::to_string(asked) + ".WAV");

  std::string script = "pick 1012 0\nselect 1004 0 1\nclick 1001\n";
  std::string options;
  switch (tc.stage) {
    case Stage::kRightAfterExtract:
      options = "speed=0.5";
      break;
    case Stage::kMiddle:
      options = "speed=1";
      script += "wait-line Extracting track 1\ndump\n" + HoldAfterFirstDump();
      break;
    case Stage::kFinalBlock:
      options = "speed=0.125";  // track 1 reads for two seconds
      script += "wait-line Extracting track 1\n";
      break;
  }
  script += std::string("click 1001\nanswer ") + tc.answer + "\nwait-idle\ndump\n";
  bool inFlight = true;
  RobotResult r = tc.stage == Stage::kMiddle
                      ? e2e::RunRobotGated(m.c(), script, Drives(m, options),
                                           [&] { inFlight = WaitForSize(file, kFirstBlockWritten, 30); })
                      : m.Run(script, Drives(m, options));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  const Json& d = r.LastDump();

  const bool yes = std::string(tc.answer) == "yes";
  std::vector<std::string> after = LinesFrom(d, "Extracting track " + std::to_string(asked));
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after,
            (std::vector<std::string>{"Extraction interrupted!", yes ? "File deleted from target dir"
                                                                     : "File NOT deleted from target dir"}));
  const auto& boxes = d["boxes"].AsArray();
  ASSERT_EQ(boxes.size(), 1u) << r.out;
  EXPECT_EQ(boxes[0]["title"].AsString(), "Extraction interrupted!");
  EXPECT_EQ(boxes[0]["text"].AsString(), "Delete file?");
  ExpectIdle(d);

  std::vector<std::string> expected;
  if (asked == 2) {
    expected.push_back("TRACK01.WAV");
    ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, lengths[0]);
  }
  if (!yes) {
    expected.push_back(file.filename().string());
    const std::uint32_t blocks = ExpectKeptPrefix(file, m.desc(), TrackStart(lengths, asked),
                                                  lengths[static_cast<std::size_t>(asked - 1)], 27);
    if (tc.stage == Stage::kMiddle) {
      EXPECT_GE(blocks, 1u);
    } else if (tc.stage == Stage::kFinalBlock) {
      EXPECT_EQ(blocks, 0u);
    }
  }
  EXPECT_EQ(TrackFiles(m.c()), expected);
  for (const std::string& left : expected) ExpectReadersAgree(m.c() / left);
  if (tc.check != nullptr) tc.check(m, r);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, BreakTest,
    ::testing::Values(
        BreakCase{"RightAfterExtractKeep", Stage::kRightAfterExtract, "no"},
        BreakCase{"RightAfterExtractDelete", Stage::kRightAfterExtract, "yes", "image", SecondPressIsABreak},
        BreakCase{"RightAfterExtractDeleteCdio", Stage::kRightAfterExtract, "yes", "cdio",
                  SecondPressIsABreak},
        BreakCase{"RightAfterExtractDeleteCd", Stage::kRightAfterExtract, "yes", "cd", SecondPressIsABreak},
        BreakCase{"MiddleKeep", Stage::kMiddle, "no"}, BreakCase{"MiddleDelete", Stage::kMiddle, "yes"},
        BreakCase{"FinalBlockKeep", Stage::kFinalBlock, "no"},
        BreakCase{"FinalBlockDelete", Stage::kFinalBlock, "yes"}),
    testsupport::RowName());

// A RAW part kept after Break holds the sectors written and nothing else, also when none were
// (the file is created one byte long). Break during a track shorter than a block: the next
// track's file is made and the Break comes before its first block.
TEST(RawBreakTest, AKeptPartHoldsTheDataWrittenAndNothingElse) {
  Machine m;
  m.WriteDisc({20, 300});
  RobotResult r = m.Run(
      "menu 285\npick 1012 0\nselect 1004 0 1\nclick 1001\nwait-line Extracting track 1\nclick 1001\n"
      "answer no\nwait-idle\ndump\n",
      Drives(m, "speed=0.125"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_NE(IndexOf(Messages(r.LastDump()), "File NOT deleted from target dir"), -1) << r.out;
  EXPECT_EQ(TrackFiles(m.c()), (std::vector<std::string>{"TRACK01.RAW", "TRACK02.RAW"}));
  const fs::path file = m.c() / "TRACK02.RAW";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

struct EndCase {
  const char* name;
  bool extracting;    // else playing
  const char* leave;  // the last command
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndWhileBusyTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndWhileBusyTest, EndsAtOnceWithoutAPartialFile) {
  const EndCase& tc = GetParam();
  Machine m;
  m.WriteDisc({300, 75});
  std::string script = "pick 1012 0\nselect 1004 0 1\n";
  script += tc.extracting ? "click 1001\nwait-line Extracting track 1\n"
                          : "click 1011\nwait-line Playing track 1\n";
  script += "dump\n" + HoldAfterFirstDump() + tc.leave + "\n";
  bool inFlight = true;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, "speed=1"), [&] {
    if (tc.extracting) inFlight = WaitForSize(m.c() / "TRACK01.WAV", kFirstBlockWritten, 30);
  });
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_FALSE(r.timedOut);
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  EXPECT_TRUE(TrackFiles(m.c()).empty()) << "a part of a track was left behind";
  const std::string log = e2e::ReadFile(m.c() / "Quillmar.LOG");
  EXPECT_EQ(log.find("StopAudio_ERROR"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndWhileBusyTest,
                         ::testing::Values(EndCase{"ExitDuringExtraction", true, "menu 277"},
                                           EndCase{"CloseDuringExtraction", true, "close"},
                                           EndCase{"ExitDuringPlayback", false, "menu 277"},
                                           EndCase{"CloseDuringPlayback", false, "close"}),
                         testsupport::RowName());

// Ends at the program's exit that no Break question may hold up: the job stops at its next
// block, or, inside a read that outlasts the exit's wait, the program removes the file itself.
struct ExitEndCase {
  const char* name;
  const char* options;     // the drive's speed
  bool breakFirst;         // Break pressed before the window is closed
  std::uintmax_t reached;  // the file's size before the clicks go on
};
void PrintTo(const ExitEndCase& c, std::ostream* os) { *os << c.name; }

class ExitEndTest : public ::testing::TestWithParam<ExitEndCase> {};

TEST_P(ExitEndTest, LeavesNoPartAndAsksNothing) {
  const ExitEndCase& tc = GetParam();
  Machine m;
  m.WriteDisc({300, 75});
  std::string script = "pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-line Extracting track 1\n";
  script += "dump\n" + HoldAfterFirstDump();
  if (tc.breakFirst) script += "click 1001\n";
  script += "close\n";
  bool reached = true;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, tc.options), [&] {
    reached = WaitForSize(m.c() / "TRACK01.WAV", tc.reached, 30);
    // The job looks for Break right after it wrote the block, before it reads the next: a Break
    // that came that early would open the question on a window that can then not be closed. A
    // second into the next block's read (7.2 s) the clicks come while the job reads.
    if (tc.breakFirst) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_FALSE(r.timedOut);
  ASSERT_TRUE(reached) << "the job never got that far";
  EXPECT_EQ(r.out.find("Delete file?"), std::string::npos) << "an ending program asked";
  EXPECT_TRUE(TrackFiles(m.c()).empty()) << "a part of a track was left behind";
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitEndTest,
                         // At 0.05 a block takes 7.2 s, within the exit's wait: once the first block is in
                         // the file the job reads the second, and Break and the close both come before it
                         // looks again. At 0.02 a block takes 18 s, beyond the wait.
                         ::testing::Values(ExitEndCase{"ExitAfterBreak", "speed=0.05", true,
                                                       kFirstBlockWritten},
                                           ExitEndCase{"ExitDuringAHungRead", "speed=0.02", false, 44}),
                         testsupport::RowName());

// The host asking the program to end, mid-track: answered as Exit is (the part removed, a file it
// was to replace left as it was), then the process ends by the signal. SIGPIPE changes nothing.
struct SignalCase {
  const char* name;
  int signal;
  bool ends;                // else the job goes on to its end
  bool overwrite;           // TRACK01.WAV exists before and "Overwrite file?" is answered Yes
  bool atQuestion = false;  // sent while "Delete file?" is open after Break
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, EndsAsExitDoesWithTheSignalsStatus) {
  const SignalCase& tc = GetParam();
  Machine m;
  const std::vector<std::uint32_t> lengths = {300, 75};
  m.WriteDisc(lengths);
  const std::string old = "a file of the user's, not a track";
  if (tc.overwrite) e2e::WriteFile(m.c() / "TRACK01.WAV", old);
  std::string script = "pick 1012 0\nselect 1004 0 1\nclick 1001\n";
  if (tc.overwrite) script += "answer yes\n";
  script +=
      tc.atQuestion ? "click 1001\nwait-line Extraction interrupted!\n" : "wait-line Extracting track 1\n";
  script += "dump\n" + HoldAfterFirstDump() + "wait-idle 60\ndump\n";
  const fs::path part = m.c() / (tc.overwrite ? "TRACK01.$00" : "TRACK01.WAV");
  bool inFlight = false;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, "speed=2"), [&](pid_t robot) {
    inFlight = tc.atQuestion || WaitForSize(part, kFirstBlockWritten, 30);
    kill(robot, tc.signal);
  });
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  EXPECT_FALSE(r.timedOut);
  const std::string log = e2e::ReadFile(m.c() / "Quillmar.LOG");
  EXPECT_NE(log.find("EndSec         = 300\n"), std::string::npos) << log;
  if (tc.ends) {
    EXPECT_EQ(r.signal, tc.signal) << r.Describe();
    EXPECT_EQ(r.exitCode, -1);
    // No part is left behind a header that promises the whole track: at the question, unanswered,
    // a new track's part is kept as it states itself, as the question's default keeps it.
    const bool kept = tc.overwrite || tc.atQuestion;
    EXPECT_EQ(TrackFiles(m.c()), kept ? std::vector<std::string>{"TRACK01.WAV"} : std::vector<std::string>{});
    if (tc.overwrite) {
      EXPECT_EQ(e2e::ReadFile(m.c() / "TRACK01.WAV"), old);
    } else if (tc.atQuestion) {
      ExpectKeptPrefix(m.c() / "TRACK01.WAV", m.desc(), 0, lengths[0], 27);
    }
  } else {
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(CountOf(LinesFrom(r.LastDump(), "Extracting track 1"), "File saved sucessfully!"), 2) << r.out;
    ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, lengths[0]);
    ExpectWav(m.c() / "TRACK02.WAV", m.desc(), lengths[0], lengths[1]);
  }
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.$00"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"Term", SIGTERM, true, false}, SignalCase{"Int", SIGINT, true, false},
                      SignalCase{"Hup", SIGHUP, true, false},
                      SignalCase{"TermWhileOverwriting", SIGTERM, true, true},
                      SignalCase{"TermAtTheDeleteQuestion", SIGTERM, true, false, true},
                      SignalCase{"TermAtTheDeleteQuestionWhileOverwriting", SIGTERM, true, true, true},
                      SignalCase{"PipeIsIgnored", SIGPIPE, false, false}),
    testsupport::RowName());

// Tracks of 40 sectors read at the drive's full speed take far less than a second: the average
// comes from the clock's hundredths, and the remark fits the average shown.
TEST(FastTrackTest, AverageOfASubSecondTrackFitsItsRemark) {
  Machine m;
  const std::vector<std::uint32_t> lengths = {40, 40, 40};
  m.WriteDisc(lengths);
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = e2e::Messages(r.LastDump());
  // One whole second would give 40 x 2352 / 1024 = 91; a read across a second's edge may
  // honestly count as one, but not all three.
  int faster = 0;
  int averages = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    unsigned average = 0;
    if (std::sscanf(lines[i].c_str(), "Last transfer average: %u kB/sec", &average) != 1) continue;
    ++averages;
    if (average > 91) ++faster;
    const char* remark = average < 180   ? "Do you use a single speed CDROM?"
                         : average < 360 ? "Do you use a double speed CDROM?"
                         : average < 720 ? "Do you use a quad speed CDROM?"
                                         : nullptr;
    // The remark is sent, the average posted: the remark may come just before it.
    const bool before = i > 0 && lines[i - 1].rfind("Do you use", 0) == 0;
    const bool after = i + 1 < lines.size() && lines[i + 1].rfind("Do you use", 0) == 0;
    if (remark == nullptr) {
      EXPECT_FALSE(after) << lines[i + 1] << " after " << lines[i];
    } else {
      ASSERT_TRUE(before || after) << lines[i];
      EXPECT_EQ(after ? lines[i + 1] : lines[i - 1], remark) << lines[i];
    }
  }
  EXPECT_EQ(averages, 3) << r.out;
  EXPECT_GE(faster, 1) << "every average was taken from whole seconds";
  EXPECT_EQ(CountOf(lines, "File saved sucessfully!"), 3);
  ExpectIdle(r.LastDump());
  for (int t = 1; t <= 3; ++t) {
    const fs::path file = m.c() / ("TRACK0" + std::to_string(t) + ".WAV");
    ExpectWav(file, m.desc(), TrackStart(lengths, t), 40);
    ExpectReadersAgree(file);
  }
}

struct InUseCase {
  const char* name;
  const char* start;  // the operation and the line that shows it runs
  const char* end;    // waits for its end
  const char* kind = "image";
  std::vector<std::uint32_t> lengths = {150, 75};
  const char* options = "speed=1";                     // of the disc's drive entry
  const char* setup = "pick 1012 0\nselect 1004 0\n";  // before the operation starts
  // The row's own checks of the run, after the common ones: the dump while the operation runs,
  // then the one after its end.
  void (*check)(const Machine& m, const InUseCase& tc, const RobotResult& r) = nullptr;
};
void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.name; }

void ExpectIdleAndTheTrackWhole(const Machine& m, const InUseCase& tc, const RobotResult& r) {
  ExpectIdle(r.LastDump());
  if (fs::exists(m.c() / "TRACK01.WAV")) ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, tc.lengths[0]);
}

// The job goes on with the drive still chosen and its controls as for a job, and ends with the
// whole track written.
void ExpectTheJobGoesOn(const Machine& m, const InUseCase& tc, const RobotResult& r) {
  const Json& during = r.dumps[0];
  EXPECT_TRUE(during["cdroms"].AsArray()[0]["checked"].AsBool());
  EXPECT_EQ(e2e::Text(during, 1001), "Break");
  for (int id : {1011, 1004, 1000, 1012, 1017}) EXPECT_FALSE(e2e::Enabled(during, id)) << id;

  const Json& after = r.LastDump();
  EXPECT_NE(IndexOf(Messages(after), "File saved sucessfully!"), -1) << r.out;
  ExpectWav(m.c() / "TRACK01.WAV", m.desc(), TrackStart(tc.lengths, 1), tc.lengths[0]);
  EXPECT_TRUE(after["cdroms"].AsArray()[0]["checked"].AsBool());
  EXPECT_EQ(e2e::Text(after, 1001), "Extract");
  for (int id : {1000, 1001, 1011, 1004, 1012, 1017}) EXPECT_TRUE(e2e::Enabled(after, id)) << id;
}

void ExpectTheDriveStillChosen(const Machine&, const InUseCase&, const RobotResult& r) {
  EXPECT_TRUE(r.dumps[0]["cdroms"].AsArray()[0]["checked"].AsBool());
}

class DriveInUseTest : public ::testing::TestWithParam<InUseCase> {};

TEST_P(DriveInUseTest, ChoiceIsRefusedAndTheOperationGoesOn) {
  const InUseCase& tc = GetParam();
  Machine m(tc.kind);
  m.WriteDisc(tc.lengths);
  RobotResult r = m.Run(std::string(tc.setup) + tc.start + "menu " + std::to_string(e2e::CdItem('E')) +
                            "\ndump\n" + tc.end + "wait-idle\ndump\n",
                        Drives(m, tc.options));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(Messages(r.dumps[0]).back(), "CDrom in use, wait until the current operation ends!");
  const Json& d = r.LastDump();
  // The drive was neither reopened nor read again.
  EXPECT_EQ(IndexOf(Messages(d), "Looking for CDrom E:"), -1);
  EXPECT_EQ(d["tracks"].AsArray().size(), tc.lengths.size());
  if (tc.check != nullptr) tc.check(m, tc, r);
}

// Reading at twice the audio rate keeps a job on a four-second track for about two seconds,
// long after the drive is chosen again from the menu.
InUseCase ExtractionOn(const char* name, const char* kind) {
  return {.name = name,
          .start = "click 1001\nwait-line Extracting track 1\n",
          .end = "",
          .kind = kind,
          .lengths = {300, 75},
          .options = "speed=2",
          .check = ExpectTheJobGoesOn};
}

// Stopped by the Play button, which reads Stop while audio plays.
InUseCase PlaybackStoppedOn(const char* name, const char* kind) {
  return {.name = name,
          .start = "click 1011\nwait-line Playing track 1\n",
          .end = "click 1011\nwait-line Playing audio stoped -t 20\n",
          .kind = kind,
          .options = "",
          .setup = "select 1004 0\n",
          .check = ExpectTheDriveStillChosen};
}

INSTANTIATE_TEST_SUITE_P(Operations, DriveInUseTest,
                         ::testing::Values(InUseCase{.name = "Extraction",
                                                     .start = "click 1001\nwait-line Extracting track 1\n",
                                                     .end = "wait-line File saved sucessfully!\n",
                                                     .check = ExpectIdleAndTheTrackWhole},
                                           InUseCase{.name = "Playback",
                                                     .start = "click 1011\nwait-line Playing track 1\n",
                                                     .end = "wait-line Playing audio stoped -t 20\n",
                                                     .check = ExpectIdleAndTheTrackWhole},
                                           ExtractionOn("ExtractionWithTheJobsControls", "image"),
                                           ExtractionOn("ExtractionWithTheJobsControlsCdio", "cdio"),
                                           ExtractionOn("ExtractionWithTheJobsControlsCd", "cd"),
                                           PlaybackStoppedOn("PlaybackStopped", "image"),
                                           PlaybackStoppedOn("PlaybackStoppedCdio", "cdio"),
                                           PlaybackStoppedOn("PlaybackStoppedCd", "cd")),
                         testsupport::RowName());

TEST(ImageRemovalTest, DuringPlaybackEndsItAndTheDriveReadsAsEmpty) {
  Machine m;
  m.WriteDisc({300});
  const std::string script =
      "select 1004 0\nclick 1011\nwait-line Playing track 1\ndump\n" + HoldAfterFirstDump() +
      "wait-line Playing audio stoped -t 20\nwait-idle\ndump\nclick 1000\nwait-idle\ndump\n";
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m), [&] { fs::remove(m.img() / "disc.cue"); });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& stopped = r.dumps[r.dumps.size() - 2];
  EXPECT_EQ(
      LinesFrom(stopped, "Playing track 1"),
      (std::vector<std::string>{"Playing track 1", "DeviceStatus2_ERROR: FFFF00FE", "Playing audio stoped"}));
  ExpectIdle(stopped);
  std::vector<std::string> log = stopped["log"].Strings();
  EXPECT_NE(IndexOf(log, "DeviceStatusErrorCode= FF02"), -1);
  EXPECT_NE(IndexOf(log, "DeviceStatus2_ERROR: FFFF00FE"), -1);

  // Reading the contents again finds the drive empty; the program goes on.
  const Json& reread = r.LastDump();
  EXPECT_EQ(Messages(reread).back(), "DeviceStatus1_ERROR: FFFF00FE");
  EXPECT_TRUE(reread["tracks"].AsArray().empty());
}

}  // namespace
}  // namespace faults
