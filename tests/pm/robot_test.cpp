// The robot drives a small frame-and-dialog program running on the GUI thread from another
// thread, as the program's end-to-end tests do.
#include "platform/dos.h"
#include "platform/dos/dos_platform.h"
#include "pm_fixture.h"
#include "resources.h"

namespace pmtest {
namespace {

// The GUI thread builds the windows and then sits in the message loop, while the robot thread acts
// on them through the headless calls. What the dialog received is checked once both have finished.
TEST_F(PmTest, RobotDrivesTheProgramAndCloseEndsItsLoop) {
  // One resource id serves both FCF_MENU and FCF_ICON, so the menu and the icon are bound under
  // the same number.
  const FRAMECDATA fcd{sizeof(FRAMECDATA), kFrameFlags, 0, kMenuId};
  HWND frame =
      WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Test v1", 0, 0, 0, 0, 0, 0, HWND_TOP, kFrameId, &fcd, nullptr);
  ASSERT_NE(frame, 0u);
  HWND dlg = WinLoadDlg(frame, frame, RecordingDlgProc, 0, kDialogId, nullptr);
  // A frame takes the child with the id FID_CLIENT as its client and hands it the commands of its
  // menu; that is how the choice of kItemExit reaches the dialog's recorder.
  WinSetWindowUShort(dlg, QWS_ID, FID_CLIENT);
  WinSetWindowPos(frame, 0, 50, 50, 612, 520, SWP_SIZE | SWP_MOVE | SWP_SHOW);
  for (const char* line : {"1", "2", "3", "4"}) {
    WinSendDlgItemMsg(dlg, kList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line));
  }
  for (const char* drive : {"C:", "D:"}) {
    WinSendDlgItemMsg(dlg, kCombo, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(drive));
  }
  // TRUE lets the menu go on to post WM_COMMAND for the chosen item; FALSE would hold it back, and
  // the sequence below expects both messages.
  Recorder::Get().Answer(WM_MENUSELECT, [](HWND, MPARAM, MPARAM) { return MRFROMLONG(TRUE); });

  std::atomic<bool> steps{false};
  // Written by the robot thread and read here only after its join, so they need no lock.
  std::optional<pm::WindowState> list, combo, entry;
  std::thread robot([&] {
    using namespace headless;
    bool ok = WaitForMainFrame(kBound) && MainFrame() == frame && Control(kList) != 0;
    // Indexes count from 0: Pick(kCombo, 1) takes "D:", the second drive. The first step that
    // fails skips the rest, and ok carries that to `steps`.
    ok = ok && Select(kList, {1, 3}) && Pick(kCombo, 1) && TypeAndLeave(kEntry, "\\music") &&
         Menu(kItemExit) && Click(kButton) && Track(612, 600) && WaitIdle(kBound);
    list = ControlState(kList);
    combo = ControlState(kCombo);
    entry = ControlState(kEntry);
    steps = ok;
    // Outside the chain of steps, so that a failed step still ends the loop instead of leaving it
    // to the watchdog.
    Close();
  });
  EXPECT_TRUE(RunLoopBounded(hab, dlg, std::chrono::seconds(10)));
  // The join must come before the first ASSERT: an early return with a joinable thread would end
  // the whole test program.
  robot.join();
  EXPECT_TRUE(steps);
  ASSERT_TRUE(list && combo && entry);
  EXPECT_EQ(list->selection, (std::vector<int>{1, 3}));
  EXPECT_EQ(combo->text, "D:");
  EXPECT_EQ(entry->text, "\\music");

  using namespace testsupport;
  ExpectSequence(Recorder::Get().Received([&](const Event& e) {
    return e.hwnd == dlg &&
           (e.msg == WM_CONTROL || e.msg == WM_COMMAND || e.msg == WM_MENUSELECT || e.msg == WM_CLOSE);
  }),
                 {
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, LN_SELECT)},
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, LN_SELECT)},
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, CBN_SHOWLIST)},
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, CBN_LBSELECT)},
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, EN_CHANGE)},
                     {WM_CONTROL, kCode, MPFROM2SHORT(0, EN_KILLFOCUS)},
                     {WM_MENUSELECT, kId, MPFROM2SHORT(kItemExit, 0)},
                     {WM_COMMAND, kId, MPFROM2SHORT(kItemExit, 0)},
                     {WM_COMMAND, kId, MPFROM2SHORT(kButton, 0)},
                     {WM_CLOSE},
                 });
  SWP swp{};
  WinQueryWindowPos(frame, &swp);
  // The frame began 520 high and Track kept the width at 612, so only the height can show the
  // change.
  EXPECT_EQ(swp.cy, 600);
  WinDestroyWindow(frame);
}

TEST_F(PmTest, RobotWaitsEndWithFalseAfterTheirBound) {
  EXPECT_FALSE(headless::AnswerMessageBox(MBID_OK, std::chrono::milliseconds(20)));
  EXPECT_FALSE(headless::WaitUntil([] { return false; }, std::chrono::milliseconds(20)));
}

// quillmar-robot's waits look again only at these notices (and a slow fallback): each must come
// for what a wait is for, and a status line's text, set every block of a job, must not wake it.
TEST_F(PmTest, NoticesComeForWhatARobotWaitsForButNotForATextAlone) {
  using headless::HeadlessView;
  auto& view = headless::TheHeadlessView();
  HWND text =
      WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 10, 10, 100, 50, 0, HWND_TOP, 7, nullptr, nullptr);
  ASSERT_NE(text, 0u);

  HeadlessView::NoticeCounts seen = view.Notices();
  WinSetWindowText(text, "Left 1000 KB");
  WinSetWindowText(text, "Left 990 KB");
  EXPECT_EQ(view.Notices().windows, seen.windows);

  // A waiter for window changes is woken by one, long before its bound.
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    view.WaitForNotice(seen, HeadlessView::kWindowNotice, std::chrono::seconds(30));
    woken = view.Notices().windows != seen.windows;
  });
  WinEnableWindow(text, FALSE);
  // The waiter reads `seen` by reference, so it must have ended before `seen` is taken anew below.
  waiter.join();
  EXPECT_TRUE(woken);

  seen = view.Notices();
  view.WaitForEvents(std::chrono::milliseconds(0));  // the GUI thread with nothing to do
  EXPECT_EQ(view.Notices().idle, seen.idle + 1);
  EXPECT_EQ(view.Notices().windows, seen.windows);

  // A worker's end, once it no longer counts as running.
  seen = view.Notices();
  // Set before the worker is created, because its empty body may end at once.
  dos::SetThreadEndObserver([] { headless::TheHeadlessView().Notice(HeadlessView::kIdleNotice); });
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(
                &tid, [](std::uintptr_t) {}, 0, 0, 65536),
            NO_ERROR);
  // Stays -1 when no idle notice came, which keeps that failure apart from a count of threads
  // still running.
  std::atomic<int> runningAtNotice{-1};
  std::thread idleWaiter([&] {
    view.WaitForNotice(seen, HeadlessView::kIdleNotice, std::chrono::seconds(30));
    runningAtNotice = view.Notices().idle != seen.idle ? dos::RunningThreadCount() : -1;
  });
  idleWaiter.join();
  // The observer is global to the program, so it is removed before later tests start threads.
  dos::SetThreadEndObserver(nullptr);
  EXPECT_EQ(runningAtNotice, 0);
  WinDestroyWindow(text);
}

}  // namespace
}  // namespace pmtest
