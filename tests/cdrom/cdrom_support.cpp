// Test support for the CD-ROM workers: temporary directories, drive table, log file, test dialog.
#include "cdrom_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "platform/dos/dos_platform.h"
#include "platform/pm/view.h"
#include "tests/support/controls.h"

namespace cdrom_test {

namespace {

// Long enough for any worker on a loaded machine; only reached when a worker hangs.
constexpr auto kBound = std::chrono::seconds(30);

// Everything the workers are expected to enable or show starts disabled or hidden, so a test can
// tell that a worker did it. The header and totals are hidden simply by lacking WS_VISIBLE.
const DLGITEMDEF kItems[] = {
    {WC_BUTTON, "Load Table of Content", kLoadToc, 4, 4, 60, 12, WS_VISIBLE | WS_DISABLED, nullptr, nullptr,
     0},
    {WC_BUTTON, "Extract", kExtract, 70, 4, 40, 12, WS_VISIBLE | WS_DISABLED, nullptr, nullptr, 0},
    {WC_LISTBOX, "", kTrackList, 4, 60, 300, 80, WS_VISIBLE | LS_MULTIPLESEL, nullptr, nullptr, 0},
    {WC_STATIC, "", kStatus, 4, 20, 200, 8, WS_VISIBLE | SS_TEXT, nullptr, nullptr, 0},
    {WC_BUTTON, "Play", kPlay, 116, 4, 40, 12, WS_VISIBLE | WS_DISABLED, nullptr, nullptr, 0},
    {WC_COMBOBOX, "", kDriveBox, 160, 4, 40, 40, WS_VISIBLE | WS_DISABLED | CBS_DROPDOWNLIST, nullptr,
     nullptr, 0},
    {WC_ENTRYFIELD, "", kTargetDir, 204, 4, 80, 8, WS_VISIBLE | WS_DISABLED, nullptr, nullptr, 0},
    {WC_STATIC, "Tr BegSec hh:mm:ss   seconds  sectors   SizeBytes AC TT CB AT TA", kHeader, 4, 142, 300, 8,
     SS_TEXT, nullptr, nullptr, 0},
    {WC_STATIC, "", kTotals, 4, 50, 300, 8, SS_TEXT, nullptr, nullptr, 0},
    {WC_LISTBOX, "", kMessages, 4, 150, 300, 60, WS_VISIBLE, nullptr, nullptr, 0},
};
// The item count is taken from the array, so a new control needs only its row in kItems and an id.
const DLGTEMPLATEDEF kTemplate = {
    4711, 0, "cdrom test", 0, 0, 320, 220, 0, 0, 0, kItems, static_cast<USHORT>(std::size(kItems))};

}  // namespace

// The assertion returns from this function only. On failure LogFile keeps its former value and the
// calling test goes on.
void OpenLog(const char* name) {
  HFILE file = 0;
  ULONG action = 0;
  ASSERT_EQ(
      DosOpen(name, &file, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
              OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr),
      NO_ERROR);
  LogFile = file;
}

void CloseLog() {
  // Zero means no log is open, so a second call does nothing. Tests rely on this: they close the
  // log to read it, and their TearDown closes it again.
  if (LogFile != 0) DosClose(LogFile);
  LogFile = 0;
}

APIRET OpenDrive(char letter) {
  CloseDrive();
  // OpenCdDrive takes no argument, so the letter reaches it through DriveName: 'E' becomes "E:".
  std::snprintf(DriveName, sizeof DriveName, "%c:", letter);
  return OpenCdDrive();
}

void CloseDrive() {
  // The zero handle makes repeated calls harmless, which lets OpenDrive call this first without
  // asking whether a drive is open.
  if (DriveHandle != 0) DosClose(DriveHandle);
  DriveHandle = 0;
}

// cell_ takes its value from worker_, so worker_ must stay declared before it. The hook captures
// this, which ties the object to its address.
TestDialog::TestDialog() : worker_(kTemplate, kMessages), cell_(worker_.hwnd()) {
  worker_.SetHook([this](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) { return OnMessage(hwnd, msg, mp1); });
}

// The thread receives the address of cell_, not the window handle itself, so the dialog must
// outlive every thread started on it.
void TestDialog::Start(PFNTHREAD entry) { worker_.Start(entry, reinterpret_cast<std::uintptr_t>(&cell_)); }

bool TestDialog::Run(PFNTHREAD entry) {
  Start(entry);
  return worker_.Run(kBound);
}

std::vector<std::string> TestDialog::Items(USHORT id) const { return testsupport::ItemsOf(hwnd(), id); }
std::string TestDialog::Text(USHORT id) const { return testsupport::TextOf(hwnd(), id); }
bool TestDialog::Enabled(USHORT id) const { return testsupport::EnabledOf(hwnd(), id); }
bool TestDialog::Visible(USHORT id) const { return testsupport::VisibleOf(hwnd(), id); }

// Turns UM_PLAYSTATE into the lines of the main window and records it.
bool TestDialog::OnMessage(HWND hwnd, ULONG msg, MPARAM mp1) {
  // False tells the hook's caller that the message was not dealt with here.
  if (msg != UM_PLAYSTATE) return false;
  int state = SHORT1FROMMP(mp1);
  char line[64];
  // State 0 announces a start, with the track read at the moment the message is handled; every
  // other state gives the stop line.
  if (state == 0)
    std::snprintf(line, sizeof line, "Playing track %d", CurrentTrack.load());
  else
    std::snprintf(line, sizeof line, "Playing audio stoped");
  // The text lives on this stack frame. That works because a sent message is processed before the
  // call returns, which a posted one would not be.
  WinSendDlgItemMsg(hwnd, kMessages, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP(line));
  playStates.push_back(state);
  if (onPlayState) onPlayState(state);
  return true;
}

}  // namespace cdrom_test
