// Test support for the CD-ROM workers: temporary directories, drive table, log file, test dialog.
#include "cdrom_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "platform/dos/dos_platform.h"
#include "platform/pm/view.h"
#include "tests/support/controls.h"

namespace cdrom_test {

namespace {

constexpr ULONG kWorkerDone = WM_USER + 500;
constexpr ULONG kTimeout = WM_USER + 501;
// Long enough for any worker on a loaded machine; only reached when a worker hangs.
constexpr auto kBound = std::chrono::seconds(30);

TestDialog* active = nullptr;

struct Job {
  PFNTHREAD entry;
  HWND* cell;
  HWND dialog;
};

void JobEntry(std::uintptr_t arg) {
  Job* job = reinterpret_cast<Job*>(arg);
  job->entry(reinterpret_cast<std::uintptr_t>(job->cell));
  WinPostMsg(job->dialog, kWorkerDone, MPVOID, MPVOID);
  delete job;
}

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
const DLGTEMPLATEDEF kTemplate = {
    4711, 0, "cdrom test", 0, 0, 320, 220, 0, 0, 0, kItems, static_cast<USHORT>(std::size(kItems))};

}  // namespace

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
  if (LogFile != 0) DosClose(LogFile);
  LogFile = 0;
}

APIRET OpenDrive(char letter) {
  CloseDrive();
  std::snprintf(DriveName, sizeof DriveName, "%c:", letter);
  return OpenCdDrive();
}

void CloseDrive() {
  if (DriveHandle != 0) DosClose(DriveHandle);
  DriveHandle = 0;
}

HAB TestHab() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

TestDialog::TestDialog() {
  TestHab();
  active = this;
  hwnd_ = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, Proc, &kTemplate, nullptr);
  cell_ = hwnd_;
}

TestDialog::~TestDialog() {
  for (TID& tid : threads_) DosWaitThread(&tid, DCWW_WAIT);
  if (hwnd_ != 0) WinDestroyWindow(hwnd_);
  active = nullptr;
}

void TestDialog::Start(PFNTHREAD entry) {
  TID tid = 0;
  auto* job = new Job{entry, &cell_, hwnd_};
  ASSERT_EQ(DosCreateThread(&tid, JobEntry, reinterpret_cast<std::uintptr_t>(job), CREATE_READY, 8192),
            NO_ERROR);
  threads_.push_back(tid);
  ++running_;
}

bool TestDialog::Run(PFNTHREAD entry) {
  Start(entry);
  std::mutex lock;
  std::condition_variable wake;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (!wake.wait_for(guard, kBound, [&] { return finished; })) WinPostMsg(hwnd_, kTimeout, MPVOID, MPVOID);
  });
  QMSG qmsg{};
  while (running_ > 0 && !timedOut_ && WinGetMsg(TestHab(), &qmsg, 0, 0, 0)) WinDispatchMsg(TestHab(), &qmsg);
  {
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
  }
  wake.notify_all();
  watchdog.join();
  if (timedOut_) return false;
  for (TID& tid : threads_) DosWaitThread(&tid, DCWW_WAIT);
  threads_.clear();
  return true;
}

std::vector<std::string> TestDialog::Items(USHORT id) const { return testsupport::ItemsOf(hwnd_, id); }
std::string TestDialog::Text(USHORT id) const { return testsupport::TextOf(hwnd_, id); }
bool TestDialog::Enabled(USHORT id) const { return testsupport::EnabledOf(hwnd_, id); }
bool TestDialog::Visible(USHORT id) const { return testsupport::VisibleOf(hwnd_, id); }

MRESULT TestDialog::Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TestDialog* self = active;
  switch (msg) {
    case UM_ADDLINE: {
      const char* text = static_cast<const char*>(PVOIDFROMMP(mp1));
      WinSendDlgItemMsg(hwnd, kMessages, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                        MPFROMP(text));
      ReleasePostedLine(text);
      return nullptr;
    }
    case UM_PLAYSTATE: {
      int state = SHORT1FROMMP(mp1);
      char line[64];
      if (state == 0)
        std::snprintf(line, sizeof line, "Playing track %d", CurrentTrack.load());
      else
        std::snprintf(line, sizeof line, "Playing audio stoped");
      WinSendDlgItemMsg(hwnd, kMessages, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                        MPFROMP(line));
      if (self != nullptr) {
        self->playStates.push_back(state);
        if (self->onPlayState) self->onPlayState(state);
      }
      return nullptr;
    }
    case kWorkerDone:
      if (self != nullptr) --self->running_;
      return nullptr;
    case kTimeout:
      if (self != nullptr) self->timedOut_ = true;
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace cdrom_test
