// Start-up, the main frame window, its resizing limits, the message loop and the teardown.
#include <atomic>
#include <new>

#include "mainwin/mainwin.h"
#include "platform/dos.h"
#include "resources/resources.h"
#include "shell/shell.h"

std::uint8_t LogFlag = 0;
WindowDataBlock* WindowData = nullptr;
SWP InitialFramePos{};
PFNWP PrevFrameProc = nullptr;

namespace {

constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                              FCF_TASKLIST | FCF_NOBYTEALIGN | FCF_ICON;
static_assert(kFrameFlags == 0x581F);

constexpr LONG kMaxTrackHeight = 1024;

std::atomic<HWND> MainDialog{0};

// The host asking the program to end is answered as Exit from the menu: playback stopped, the
// window closed, and a running job's unfinished file removed before the process ends.
void EndAsExit(ULONG) {
  WinPostMsg(MainDialog.load(), WM_COMMAND, MPFROMSHORT(IDM_EXIT), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

}  // namespace

int QuillmarMain(int argc, char* argv[]) {
  // The main window opens the log file at every start; arguments change nothing.
  LogFlag |= 1;
  // A file-size limit must end a track with a write error, not the program with a part left.
  DosIgnoreFileSizeLimitSignal();

  const HAB hab = WinInitialize(0);
  if (hab == 0) return 1;
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (hmq == 0) {
    WinTerminate(hab);
    return 1;
  }

  WindowData = new (std::nothrow) WindowDataBlock{nullptr, 0};
  if (WindowData == nullptr) {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 1;
  }

  HELPINIT hinit{};
  hinit.cb = 44;
  hinit.ulReturnCode = 0;
  hinit.pszTutorialName = nullptr;
  hinit.phtHelpTable = PHELPTABLE_FROM_ID(ID_HELPTABLE);
  hinit.hmodHelpTableModule = 0;
  hinit.hmodAccelActionBarModule = 0;
  hinit.idAccelTable = 0;
  hinit.idActionBar = 0;
  hinit.pszHelpWindowTitle = kProgramTitle;
  hinit.fShowPanelId = CMIC_HIDE_PANEL_ID;
  hinit.pszHelpLibraryName = "quillmar.hlp";
  WindowData->HelpInstance = WinCreateHelpInstance(0, &hinit);
  if (WindowData->HelpInstance == 0 || hinit.ulReturnCode != 0) {
    // No help library: say so with a beep and run without help.
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    if (WindowData->HelpInstance != 0) {
      WinDestroyHelpInstance(WindowData->HelpInstance);
      WindowData->HelpInstance = 0;
    }
  }

  const HWND frame = CreateMainWindow(HWND_DESKTOP, WindowData);
  if (frame == 0) {
    delete WindowData;  // no dialog was made to take it over
    WindowData = nullptr;
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 1;
  }

  PrevFrameProc = WinSubclassWindow(frame, FrameSubclassProc);
  MainDialog.store(WinWindowFromID(frame, FID_CLIENT));
  DosSetEndSignalHandler(EndAsExit);
  // The frame was sized by the dialog's set-up and shown: this is its start height.
  WinQueryWindowPos(frame, &InitialFramePos);

  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);

  // The dialog frees WindowData when it is destroyed with the frame, so help goes first.
  if (WindowData != nullptr && WindowData->HelpInstance != 0)
    WinDestroyHelpInstance(WindowData->HelpInstance);
  WinDestroyWindow(frame);
  WindowData = nullptr;
  WinDestroyMsgQueue(hmq);
  // With the window and its queue gone a running job's reports go nowhere at once; it removes
  // the track it has not finished before the process ends.
  EndWorkersAtExit();
  WinTerminate(hab);
  // Ended on the host's request: the parent learns so from the exit status.
  DosEndBySignal();
  return 0;
}

HWND CreateMainWindow(HWND owner, void* createParams) {
  FRAMECDATA fcdata{};
  fcdata.cb = sizeof(FRAMECDATA);
  fcdata.flCreateFlags = kFrameFlags;
  fcdata.hmodResources = 0;
  fcdata.idResources = ID_MAINWINDOW;

  // A client window as owner means its frame.
  if (WinQueryWindowUShort(owner, QWS_ID) == FID_CLIENT) owner = WinQueryWindow(owner, QW_PARENT);

  // Created hidden and empty: the dialog's set-up gives the frame its size and place.
  const HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, kProgramTitle, 0, 0, 0, 0, 0, owner, HWND_TOP,
                                     ID_MAINWINDOW, &fcdata, nullptr);
  if (frame != 0) {
    WinLoadDlg(frame, frame, MainDialogProc, 0, ID_MAINWINDOW, createParams);
    WinShowWindow(frame, TRUE);
  }
  return frame;
}

MRESULT FrameSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const PFNWP previous = PrevFrameProc != nullptr ? PrevFrameProc : WinDefWindowProc;
  if (msg != WM_QUERYTRACKINFO) return previous(hwnd, msg, mp1, mp2);

  // Let the frame fill the record first, then narrow its limits.
  previous(hwnd, msg, mp1, mp2);
  auto* track = static_cast<TRACKINFO*>(PVOIDFROMMP(mp2));
  SWP swp{};
  if (track == nullptr || !WinQueryWindowPos(hwnd, &swp)) return MRFROMLONG(TRUE);
  if (swp.fl & SWP_MINIMIZE) return MRFROMLONG(TRUE);

  // The width never changes; the height grows from the start height up to 1024.
  track->ptlMinTrackSize.x = swp.cx;
  track->ptlMaxTrackSize.x = swp.cx;
  track->ptlMinTrackSize.y = InitialFramePos.cy;
  track->ptlMaxTrackSize.y = kMaxTrackHeight;
  return MRFROMLONG(TRUE);
}
