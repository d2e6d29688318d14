// Playback and extraction pressed in quick succession on the main window: the orders in which
// the presses and the workers' reports reach the main thread, forced through its queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "mainwin/shared.h"
#include "platform/dos/dos_platform.h"
#include "platform/pm.h"
#include "platform/pm/view.h"
#include "resources/resources.h"
#include "shell/shell.h"
#include "tests/shell/main_window.h"
#include "tests/support/params.h"
#include "tools/mkdisc/discgen.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kTrackSectors[] = {75, 150};

// The main window on a drive table with partition C in a temporary directory and the disc in
// drive E, read at the audio rate so a job lasts one or two seconds.
class ControllerEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillmar-race-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "c");
    fs::create_directories(dir_ / "img");
    discgen::DiscDesc desc;
    for (std::uint32_t sectors : kTrackSectors) desc.tracks.push_back(discgen::Audio(sectors));
    discgen::WrittenDisc disc;
    std::string error;
    ASSERT_TRUE(discgen::WriteDisc(desc, (dir_ / "img").string(), &disc, &error)) << error;
    const std::string drives = "C=" + (dir_ / "c").string() + ";E=image:" + disc.cuePath + ",speed=1";
    ::setenv("QUILLMAR_DRIVES", drives.c_str(), 1);
    // ALSA's default device plays into nothing (its null plugin); the driver keeps real time.
    std::ofstream(dir_ / "null-audio.conf") << "pcm.!default {\n  type null\n}\n";
    ::setenv("ALSA_CONFIG_PATH", (dir_ / "null-audio.conf").c_str(), 1);
    fs::current_path(dir_ / "c");
    window.Create();
  }
  void TearDown() override {
    window.Destroy();
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static inline shelltest::MainWindow window;
  static inline fs::path dir_;
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ControllerEnvironment);

HWND Dialog() { return ControllerEnvironment::window.dialog; }
HWND Control(USHORT id) { return WinWindowFromID(Dialog(), id); }

void HandleQueued() { shelltest::HandleQueued(ControllerEnvironment::window.frame); }

std::vector<std::string> Lines() {
  auto state = pm::QueryWindow(Control(IDC_MESSAGES));
  return state ? state->items : std::vector<std::string>{};
}
bool HasLine(const std::string& line, std::size_t from = 0) {
  const auto lines = Lines();
  return from < lines.size() &&
         std::find(lines.begin() + static_cast<long>(from), lines.end(), line) != lines.end();
}
bool Enabled(USHORT id) {
  auto state = pm::QueryWindow(Control(id));
  return state && state->enabled;
}
std::string Text(USHORT id) {
  auto state = pm::QueryWindow(Control(id));
  return state ? state->text : std::string{};
}

// Handles the queue until the condition holds; false after the bound.
bool HandleUntil(const std::function<bool()>& condition, int boundSeconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    HandleQueued();
    if (condition()) return true;
    DosSleep(5);
  }
  return false;
}

// No worker left and every report handled.
bool AllEnded() {
  return dos::RunningThreadCount() == 0 && ExtractState.load() == EXTRACT_READY && AudioPlaying.load() == 0;
}

enum class Step {
  kClickPlay,      // queued, as the user's click
  kClickExtract,   // queued, as the user's click
  kEnterInList,    // queued: Enter in the track list, which acts as Extract
  kHandle,         // the main thread handles what is queued so far
  kUntilJobShown,  // handles until the job's "Extracting track" line is in
  kUntilPlaying,   // handles until playback has been reported
  kPlayStarted,    // a playback-started report reaches the main thread
  kPlayEnded,      // a playback-ended report reaches the main thread
  kJobControls,    // the window is still in extraction mode
};

struct RaceCase {
  const char* name;
  int line;  // the selected line of the track list
  std::vector<Step> steps;
  std::vector<std::string> lines;   // lines that must come, in this order
  std::vector<std::string> absent;  // lines that must not come
  bool saved;                       // the selected track's file is written whole
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class ControllerRace : public testing::TestWithParam<RaceCase> {
 protected:
  static void SetUpTestSuite() {
    // The single drive with a disc is opened at start-up and its contents read.
    ASSERT_TRUE(HandleUntil([] { return Enabled(IDC_PLAY) && dos::RunningThreadCount() == 0; }));
    pm::InputShowList(Control(IDC_DRIVEBOX));
    pm::InputPick(Control(IDC_DRIVEBOX), 0);
    HandleQueued();
    ASSERT_STREQ(TargetDrive, "C:");
  }
};

TEST_P(ControllerRace, PlaybackAndExtractionNeverRunTogether) {
  const RaceCase& c = GetParam();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ControllerEnvironment::dir_ / "c", ec)) {
    if (entry.path().filename().string().rfind("TRACK", 0) == 0) fs::remove(entry.path(), ec);
  }
  pm::InputSelect(Control(IDC_TRACKLIST), {c.line});
  HandleQueued();
  ASSERT_EQ(CurrentTrack.load(), c.line + 1);
  const std::size_t from = Lines().size();

  for (const Step step : c.steps) {
    switch (step) {
      case Step::kClickPlay:
        pm::InputClick(Control(IDC_PLAY));
        break;
      case Step::kClickExtract:
        pm::InputClick(Control(IDC_EXTRACT));
        break;
      case Step::kEnterInList:
        pm::InputEnter(Control(IDC_TRACKLIST));
        break;
      case Step::kHandle:
        HandleQueued();
        break;
      case Step::kUntilJobShown:
        ASSERT_TRUE(
            HandleUntil([&] { return HasLine("Extracting track " + std::to_string(c.line + 1), from); }));
        break;
      case Step::kUntilPlaying:
        ASSERT_TRUE(
            HandleUntil([&] { return AudioPlaying.load() == 1 && HasLine("Playing track 1", from); }));
        break;
      case Step::kPlayStarted:
      case Step::kPlayEnded:
        WinPostMsg(Dialog(), UM_PLAYSTATE, MPFROMSHORT(step == Step::kPlayEnded ? 1 : 0), MPVOID);
        HandleQueued();
        break;
      case Step::kJobControls:
        EXPECT_EQ(Text(IDC_EXTRACT), "Break");
        EXPECT_TRUE(Enabled(IDC_EXTRACT)) << "Break is usable while the job runs";
        for (USHORT id : {IDC_LOADTOC, IDC_PLAY, IDC_TRACKLIST, IDC_DRIVEBOX, IDC_TARGETDIR})
          EXPECT_FALSE(Enabled(id)) << "control " << id << " came back on during the job";
        break;
    }
  }
  ASSERT_TRUE(HandleUntil(AllEnded)) << testing::PrintToString(Lines());
  HandleQueued();  // the lines the last reports posted

  const auto all = Lines();
  const std::vector<std::string> added(all.begin() + static_cast<long>(from), all.end());
  auto at = added.begin();
  for (const std::string& line : c.lines) {
    at = std::find(at, added.end(), line);
    ASSERT_NE(at, added.end()) << line << " missing or out of order in " << testing::PrintToString(added);
  }
  for (const std::string& line : c.absent) {
    EXPECT_EQ(std::find(added.begin(), added.end(), line), added.end())
        << line << " in " << testing::PrintToString(added);
  }
  const fs::path file = ControllerEnvironment::dir_ / "c" / ("TRACK0" + std::to_string(c.line + 1) + ".WAV");
  if (c.saved) {
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 44u + kTrackSectors[c.line] * 2352u);
  } else {
    EXPECT_FALSE(fs::exists(file));
  }
  // Back to idle: every control on, the labels of idle.
  EXPECT_EQ(Text(IDC_EXTRACT), "Extract");
  EXPECT_EQ(Text(IDC_PLAY), "Play");
  for (USHORT id : {IDC_LOADTOC, IDC_EXTRACT, IDC_PLAY, IDC_TRACKLIST, IDC_DRIVEBOX, IDC_TARGETDIR})
    EXPECT_TRUE(Enabled(id)) << "control " << id;
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Orders, ControllerRace,
    testing::Values(
        // Extract handled after Play started its thread but before playback was reported.
        RaceCase{"ExtractBeforePlaybackIsReported",
                 0,
                 {S::kClickPlay, S::kClickExtract, S::kHandle},
                 {"NO Audio extraction allowed!", "Playing track 1", "Playing audio stoped"},
                 {"Extracting track 1"},
                 false},
        // Extract once playback was reported (the button is off, Enter in the list is not).
        RaceCase{"ExtractDuringPlayback",
                 0,
                 {S::kClickPlay, S::kUntilPlaying, S::kEnterInList, S::kHandle},
                 {"Playing track 1", "NO Audio extraction allowed!", "Playing audio stoped"},
                 {"Extracting track 1"},
                 false},
        // Play handled after Extract started the job but before the job disabled Play.
        RaceCase{"PlayBeforeTheJobDisabledIt",
                 1,
                 {S::kClickExtract, S::kClickPlay, S::kHandle, S::kUntilJobShown, S::kJobControls},
                 {"Extracting track 2", "File saved sucessfully!"},
                 {"Playing track 2"},
                 true},
        // A late playback report while the job runs leaves the job's controls alone.
        RaceCase{"PlaybackEndReportedDuringTheJob",
                 1,
                 {S::kClickExtract, S::kUntilJobShown, S::kPlayEnded, S::kJobControls},
                 {"Extracting track 2", "Playing audio stoped", "File saved sucessfully!"},
                 {},
                 true},
        RaceCase{"PlaybackStartReportedDuringTheJob",
                 1,
                 {S::kClickExtract, S::kUntilJobShown, S::kPlayStarted, S::kJobControls, S::kPlayEnded,
                  S::kJobControls},
                 {"Extracting track 2", "Playing track 2", "Playing audio stoped", "File saved sucessfully!"},
                 {},
                 true}),
    testsupport::RowName());

}  // namespace
