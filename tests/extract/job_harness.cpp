// Test support for the extraction job: generated disc, temporary partitions, headless dialog.
#include "job_harness.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "cdrom/cdrom.h"
#include "extract/extract.h"
#include "mainwin/shared.h"
#include "platform/dos/dos_platform.h"
#include "recording_view.h"
#include "tests/support/controls.h"
#include "tests/support/drives.h"
#include "tests/support/files.h"
#include "tests/support/wav.h"

namespace extract_test {

namespace {

namespace fs = std::filesystem;

// Far beyond what a job on the small disc takes; reached only when the job hangs.
constexpr auto kBound = std::chrono::seconds(30);

// Host directory of the running suite, holding the disc image and the partition directories c, d
// and q. It stays empty until SetUpTestSuite first creates one, which is what SetUp checks.
std::string suiteDir;
// Kept next to the written result because TrackBytes regenerates the expected sectors from this
// description.
discgen::DiscDesc disc;
discgen::WrittenDisc written;

// The dialog of these tests, reduced to the controls the job touches. The track list allows
// multiple selection because tests select several tracks at once. kTemplate points at this array,
// so it needs static storage.
const DLGITEMDEF kItems[] = {
    {WC_BUTTON, "Load Table of Content", kLoadToc, 4, 4, 60, 12, WS_VISIBLE, nullptr, nullptr, 0},
    {WC_BUTTON, "Extract", kExtract, 70, 4, 40, 12, WS_VISIBLE, nullptr, nullptr, 0},
    {WC_LISTBOX, "", kTrackList, 4, 60, 300, 80, WS_VISIBLE | LS_MULTIPLESEL | LS_EXTENDEDSEL, nullptr,
     nullptr, 0},
    {WC_STATIC, "", kStatus, 4, 20, 200, 8, WS_VISIBLE | SS_TEXT, nullptr, nullptr, 0},
    {WC_BUTTON, "Play", kPlay, 116, 4, 40, 12, WS_VISIBLE, nullptr, nullptr, 0},
    {WC_COMBOBOX, "", kDriveBox, 160, 4, 40, 40, WS_VISIBLE | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
    {WC_ENTRYFIELD, "", kTargetDir, 204, 4, 80, 8, WS_VISIBLE, nullptr, nullptr, 0},
    {WC_LISTBOX, "", kMessages, 4, 150, 300, 60, WS_VISIBLE, nullptr, nullptr, 0},
};
const DLGTEMPLATEDEF kTemplate = {
    4712, 0, "extract test", 0, 0, 320, 220, 0, 0, 0, kItems, static_cast<USHORT>(std::size(kItems))};

// The thread receives the address of this variable, not the handle itself. At namespace scope the
// address stays valid for as long as the thread runs, even when RunJob has given up waiting.
HWND threadArgCell = 0;

void ResetDir(const std::string& path) {
  // The error is dropped so that a directory that does not exist yet is accepted; one that cannot
  // be created afterwards throws.
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(path);
}

}  // namespace

void JobTest::SetUpTestSuite() {
  std::random_device random;
  for (;;) {
    const fs::path candidate = fs::temp_directory_path() / ("extract-" + std::to_string(random()));
    // True only when the directory is new, so a name already taken, for instance by a test process
    // running at the same time, leads to another draw.
    if (fs::create_directory(candidate)) {
      suiteDir = candidate.string();
      break;
    }
  }
  // The variable outlives a suite: without this reset a second suite in the same process would
  // append three more tracks to the first three.
  disc = discgen::DiscDesc{};
  for (const std::uint32_t sectors : kTrackSectors) disc.tracks.push_back(discgen::Audio(sectors));
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(disc, suiteDir, &written, &error)) << error;
}

void JobTest::TearDownTestSuite() {
  std::error_code ignored;
  fs::remove_all(suiteDir, ignored);
}

void JobTest::SetUp() {
  ASSERT_FALSE(suiteDir.empty());
  for (const char* d : {"c", "d", "q"}) ResetDir(suiteDir + "/" + d);
  fs::create_directories(suiteDir + "/c/out");
  // No read faults and no quota to begin with. This also opens E:, so a test that needs other
  // options simply calls UseDrives again.
  UseDrives("");

  worker_ = std::make_unique<testsupport::WorkerDialog>(kTemplate, kMessages);
  dialog = worker_->hwnd();
  ASSERT_NE(dialog, 0u);
  // The text is recorded before the hook runs, so a hook finds it in statusTexts already. onStatus
  // is looked up at each call, which lets a test set or replace it after SetUp.
  WatchText(WinWindowFromID(dialog, kStatus), [this](const std::string& text) {
    statusTexts.push_back(text);
    if (onStatus) onStatus(text);
  });
  threadArgCell = dialog;

  for (std::size_t i = 0; i < written.layout.tracks.size(); ++i) {
    const discgen::TrackLayout& t = written.layout.tracks[i];
    TrackRecord& rec = TrackTable[t.number - 1];
    rec = TrackRecord{};
    rec.BegSec = t.start;
    rec.EndSec = t.start + t.sectors;
    rec.SizeBytes = t.sectors * RAW_SECTOR_SIZE;
    rec.Seconds = t.sectors / 75.0;
    char line[32];
    std::snprintf(line, sizeof line, "track %u", t.number);
    WinSendDlgItemMsg(dialog, kTrackList, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                      MPFROMP(line));
  }

  // The job's settings, target and state are globals that survive a test, so they are set anew
  // here. The target C:\out is c/out on the host.
  Settings = SettingsRecord{};
  Settings.BitsPerSample = 16;
  Settings.SampleRate = 44100;
  std::memcpy(Settings.FileExt, "WAV", 4);
  std::snprintf(TargetDrive, sizeof TargetDrive, "C:");
  std::snprintf(TargetDir, sizeof TargetDir, "\\out");
  UsePartitions("C", 0);
  ExtractState = EXTRACT_READY;
  CurrentTrack = 0;
}

void JobTest::TearDown() {
  if (LogFile != 0) DosClose(LogFile);
  LogFile = 0;
  if (DriveHandle != 0) DosClose(DriveHandle);
  DriveHandle = 0;
  SetTransferBufferAllocator(nullptr);
  // The callback captures this test object, so it is removed before the dialog goes away.
  WatchText(0, nullptr);
  worker_.reset();
  dialog = 0;
}

void JobTest::UseDrives(const std::string& discOptions, std::uint64_t quota) {
  // Options follow their drive after a comma, so the disc options must be appended before the Q
  // entry begins and the quota after it. C: therefore has no quota, whatever the test passes.
  std::string table = "C=" + suiteDir + "/c;D=fat:" + suiteDir + "/d;E=image:" + written.cuePath;
  if (!discOptions.empty()) table += "," + discOptions;
  table += ";Q=" + suiteDir + "/q";
  if (quota != 0) table += ",quota=" + std::to_string(quota);
  if (!testsupport::UseDrives(table)) return;
  // A handle from an earlier call belongs to the replaced table, so E: is opened again under the
  // new options.
  if (DriveHandle != 0) DosClose(DriveHandle);
  DriveHandle = 0;
  std::snprintf(DriveName, sizeof DriveName, "E:");
  ASSERT_EQ(OpenCdDrive(), NO_ERROR);
}

void JobTest::UsePartitions(const std::string& letters, int selected) {
  WinSendDlgItemMsg(dialog, kDriveBox, LM_DELETEALL, MPVOID, MPVOID);
  PartitionList = PartitionListT{};
  for (const char letter : letters) {
    PartitionEntry& e = PartitionList.Entries[PartitionList.Count++];
    // Drive numbers count from A = 1: 'C' is 67, minus 64 gives 3. Only capital letters work here.
    e.DriveNumber = static_cast<std::uint16_t>(letter - 64);
    e.FreeBytes = 0;
    const char item[3] = {letter, ':', '\0'};
    WinSendDlgItemMsg(dialog, kDriveBox, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                      MPFROMP(item));
  }
  // A negative index leaves the drive box without a selection.
  if (selected >= 0) {
    WinSendDlgItemMsg(dialog, kDriveBox, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(selected)),
                      MPFROMLONG(TRUE));
  }
}

void JobTest::SelectTracks(const std::vector<int>& lines) {
  for (const int line : lines) {
    WinSendDlgItemMsg(dialog, kTrackList, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(line)),
                      MPFROMLONG(TRUE));
  }
}

void JobTest::OpenLog() {
  HFILE file = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\Quillmar.LOG", &file, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr),
            NO_ERROR);
  // The previous handle is not closed here, so a test with several logs ends each one with LogText
  // before opening the next.
  LogFile = file;
}

std::string JobTest::LogText() {
  // Closing ends the log: a later job writes to one only after another OpenLog. The zero keeps
  // TearDown from closing the handle twice.
  if (LogFile != 0) DosClose(LogFile);
  LogFile = 0;
  const auto bytes = ReadHostFile("c/Quillmar.LOG");
  return {bytes.begin(), bytes.end()};
}

bool JobTest::RunJob() {
  // The history also holds boxes of earlier runs; this count marks where the boxes of this run
  // begin.
  const std::size_t shownBefore = pm::QueryMessageBoxHistory().size();
  // Extract_Thread takes the address of the dialog's handle cell, as button 1001 passes it.
  worker_->Start(Extract_Thread, reinterpret_cast<std::uintptr_t>(&threadArgCell));

  // Answers the job's message boxes; a box nobody expected is declined and fails the test.
  std::set<HWND> answered;
  const bool ended = worker_->Run(kBound, [&] {
    HWND box = 0;
    // The callback can meet the same box again before it has closed. The set of handles keeps it
    // from using up a second answer.
    if (auto state = pm::QueryOpenMessageBox(&box); state && answered.count(box) == 0) {
      answered.insert(box);
      ULONG answer = MBID_NO;
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << state->text;
      } else {
        answer = answers.front();
        answers.pop_front();
      }
      pm::InputAnswer(box, answer);
    }
  });
  // After a timeout `boxes` still holds the result of the previous run.
  if (!ended) return false;
  // The end of the job was posted after every line of the job, so all of them are in the list now.
  const auto history = pm::QueryMessageBoxHistory();
  // The minimum keeps the start inside the history should it have become shorter; the result is
  // then empty.
  boxes.assign(history.begin() + static_cast<long>(std::min(shownBefore, history.size())), history.end());
  return true;
}

std::string JobTest::HostPath(const std::string& relative) const { return suiteDir + "/" + relative; }

std::vector<std::uint8_t> JobTest::ReadHostFile(const std::string& relative) const {
  return testsupport::ReadBytes(HostPath(relative));
}

void JobTest::EmptyDir(const std::string& relative) const { ResetDir(HostPath(relative)); }

void JobTest::ClearLines() {
  WinSendDlgItemMsg(dialog, kMessages, LM_DELETEALL, MPVOID, MPVOID);
  statusTexts.clear();
}

bool JobTest::HostFileExists(const std::string& relative) const { return fs::exists(HostPath(relative)); }

std::vector<std::uint8_t> JobTest::TrackBytes(int track) {
  const discgen::TrackLayout& t = written.layout.tracks[static_cast<std::size_t>(track - 1)];
  std::vector<std::uint8_t> bytes(std::size_t{t.sectors} * discgen::kSectorBytes);
  for (std::uint32_t s = 0; s < t.sectors; ++s) {
    // The expected bytes come from the disc description, not through the driver, so an error in
    // the driver cannot hide in both sides of a comparison.
    EXPECT_TRUE(discgen::ExpectedSector(disc, t.start + s, &bytes[std::size_t{s} * discgen::kSectorBytes]));
  }
  return bytes;
}

std::uint32_t JobTest::TrackStart(int track) { return testsupport::TrackStart(written.layout, track); }

std::vector<std::string> JobTest::Lines() const { return testsupport::ItemsOf(dialog, kMessages); }
std::string JobTest::Text(USHORT id) const { return testsupport::TextOf(dialog, id); }
bool JobTest::Enabled(USHORT id) const { return testsupport::EnabledOf(dialog, id); }

}  // namespace extract_test
