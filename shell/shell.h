// The program's start-up, frame window and dialog frame support.
#pragma once

#include <cstdint>

#include "platform/pm.h"

// The body of main: everything from the first call to the exit code.
int QuillmarMain(int argc, char* argv[]);
HWND CreateMainWindow(HWND owner, void* createParams);
MRESULT FrameSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT DialogFrameSupport(HWND frame, HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2);

// WindowData: the main dialog's instance block, allocated with new. DialogFrameSupport takes it
// over at WM_INITDLG (mp2) and deletes it, with its LayoutTable (new[]), at WM_DESTROY.
struct WindowDataBlock {
  SWP* LayoutTable;
  HWND HelpInstance;
};
extern WindowDataBlock* WindowData;
// The instance block DialogFrameSupport keeps in the dialog's window word; nullptr before
// WM_INITDLG and after WM_DESTROY.
WindowDataBlock* DialogInstance(HWND dialog);
extern SWP InitialFramePos;
extern PFNWP PrevFrameProc;
extern std::uint8_t LogFlag;
