// Test support for the CD-ROM workers: temporary directories, the drive table, the log file, and
// a headless dialog with the controls the workers touch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/pm.h"
#include "tests/support/drives.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_dialog.h"

namespace cdrom_test {

using TempDir = testsupport::TempDir;

using testsupport::UseDrives;

// Opens name (an old-system path) as the log file, replacing it; LogFile holds the handle.
void OpenLog(const char* name);
// Closes the log file and sets LogFile to 0.
void CloseLog();
// The log and the files the workers write, read back whole.
inline std::string ReadHostFile(const std::string& path) { return testsupport::ReadFile(path); }

// Opens drive letter as the CD-ROM drive (DriveName, DriveHandle); closes the one open before.
APIRET OpenDrive(char letter);
void CloseDrive();

using testsupport::TestHab;

// Control ids of the dialog.
inline constexpr USHORT kLoadToc = 1000, kExtract = 1001, kTrackList = 1004, kStatus = 1008, kPlay = 1011,
                        kDriveBox = 1012, kTargetDir = 1017, kHeader = 1019, kTotals = 1021, kMessages = 1023;

// A headless dialog that appends UM_ADDLINE texts to 1023 and turns UM_PLAYSTATE into the
// lines "Playing track %d" and "Playing audio stoped", as the main window does. The play
// buttons and list start disabled, the header and totals hidden.
class TestDialog {
 public:
  TestDialog();
  TestDialog(const TestDialog&) = delete;
  TestDialog& operator=(const TestDialog&) = delete;

  HWND hwnd() const { return worker_.hwnd(); }
  HWND* cell() { return &cell_; }

  // Runs entry with the address of the dialog's handle cell on a thread of its own and handles
  // the dialog's messages until that thread has ended. False if it has not ended within a bound.
  bool Run(PFNTHREAD entry);
  // Starts entry on a thread of its own without waiting; Run waits for these too.
  void Start(PFNTHREAD entry);

  std::vector<std::string> Items(USHORT id) const;
  std::string Text(USHORT id) const;
  bool Enabled(USHORT id) const;
  bool Visible(USHORT id) const;

  // UM_PLAYSTATE values in the order they arrived.
  std::vector<int> playStates;
  // Called on the dialog's thread for each UM_PLAYSTATE, after it was recorded.
  std::function<void(int)> onPlayState;

 private:
  bool OnMessage(HWND hwnd, ULONG msg, MPARAM mp1);

  testsupport::WorkerDialog worker_;
  HWND cell_ = 0;
};

}  // namespace cdrom_test
