// One program's worth of window system for the shell tests: the anchor block, a queue and the
// main frame made by CreateMainWindow, torn down in reverse order.
#pragma once

#include <gtest/gtest.h>

#include "platform/pm.h"
#include "shell/shell.h"

namespace shelltest {

class MainWindow {
 public:
  // Builds the window on the drive table and current directory the caller has set up.
  void Create() {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    WindowData = new WindowDataBlock{nullptr, 0};
    frame = CreateMainWindow(HWND_DESKTOP, WindowData);
    ASSERT_NE(frame, 0u);
    dialog = WinWindowFromID(frame, FID_CLIENT);
  }
  void Destroy() {
    WinDestroyWindow(frame);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }

  HWND frame = 0;
  HWND dialog = 0;

 private:
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

// Handles what is queued to this thread so far: up to a marker posted to frame behind it.
inline void HandleQueued(HWND frame) {
  constexpr ULONG kMarker = WM_USER + 0x777;
  ASSERT_TRUE(WinPostMsg(frame, kMarker, MPVOID, MPVOID));
  QMSG qmsg{};
  for (int i = 0; i < 100000; ++i) {  // a bound, not a timing
    ASSERT_TRUE(WinGetMsg(0, &qmsg, 0, 0, 0));
    if (qmsg.msg == kMarker && qmsg.hwnd == frame) return;
    WinDispatchMsg(0, &qmsg);
  }
  FAIL() << "the marker never arrived";
}

}  // namespace shelltest
