// The Qt view's hooks for unattended runs: a picture of the main frame after a delay, and a
// close as from the system menu that ends the program's own message loop. The hooks arm once
// per process, so this program is a binary of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/pm.h"
#include "platform/view_qt/qt_view.h"

namespace {

std::atomic<int> closes{0};

MRESULT ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CLOSE) {
    ++closes;
    WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
    return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

const DLGITEMDEF kItems[] = {
    {WC_BUTTON, "Load Table of Content", 1000, 9, 7, 82, 13, WS_VISIBLE | BS_PUSHBUTTON, nullptr, nullptr, 0},
};
const DLGTEMPLATEDEF kDialog = {256, 437, "Hooks", 0, 0, 120, 40, WS_VISIBLE, 0, 0, kItems, 1};

TEST(QtViewHooks, ScreenshotIsWrittenAndTheCloseEndsTheLoop) {
  const std::filesystem::path png =
      std::filesystem::temp_directory_path() / ("quillmar-hooks-" + std::to_string(getpid()) + ".png");
  std::filesystem::remove(png);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QUILLMAR_SCREENSHOT", png.c_str(), 1);
  setenv("QUILLMAR_SCREENSHOT_DELAY_MS", "150", 1);
  setenv("QUILLMAR_CLOSE_AFTER_MS", "600", 1);

  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER, 0, 0};
  HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Hooks", 0, 0, 0, 0, 0, HWND_DESKTOP, HWND_TOP, 256,
                               &fcd, nullptr);
  ASSERT_NE(frame, 0u);
  HWND dlg = WinCreateDlg(frame, frame, ClientProc, &kDialog, nullptr);
  ASSERT_NE(dlg, 0u);
  WinSetWindowUShort(dlg, QWS_ID, FID_CLIENT);
  SWP d{};
  WinQueryWindowPos(dlg, &d);
  RECTL r{0, 0, d.cx, d.cy};
  WinCalcFrameRect(frame, &r, FALSE);
  WinSetWindowPos(frame, HWND_TOP, 20, 20, r.xRight - r.xLeft, r.yTop - r.yBottom,
                  SWP_SIZE | SWP_MOVE | SWP_SHOW);

  // A loop that never ends would hang the test: a watchdog ends it after a bound instead.
  std::atomic<bool> finished{false};
  std::atomic<bool> timedOut{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!finished) {
      timedOut = true;
      WinPostMsg(dlg, WM_QUIT, nullptr, nullptr);
    }
  });
  QMSG q{};
  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  finished = true;
  watchdog.join();

  EXPECT_FALSE(timedOut) << "the close hook never ended the loop";
  EXPECT_EQ(closes, 1);
  QImage image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull()) << "no screenshot at " << png;
  EXPECT_EQ(image.width(), d.cx);
  std::filesystem::remove(png);
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace
