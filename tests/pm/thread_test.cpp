// Worker threads and the window: message boxes on workers and on the GUI thread, and control
// changes asked from a worker.
#include "pm_fixture.h"
#include "resources.h"
#include "tests/support/params.h"

namespace pmtest {
namespace {

using testsupport::PrintTo;

// With MB_DEFBUTTON2 the second button, No, is the default. The test also compares this value with
// the style kept in the box history.
constexpr ULONG kOverwriteStyle = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_MOVEABLE;

struct BoxCase {
  const char* name;
  // Decides whether the worker sets up a WorkerPm before it opens the box; without one it has no
  // window to send messages to either.
  bool workerHasQueue;
  ULONG answer;
};

class WorkerMessageBox : public PmTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(WorkerMessageBox, IsAnsweredThroughTheRobotWhileTheOwnerIsDisabled) {
  const BoxCase& c = GetParam();
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, nullptr);
  ASSERT_NE(dlg, 0u);
  // Both values are atomic because the worker writes them while the test thread is running;
  // workerWindow is even polled before the join.
  std::atomic<ULONG> result{0};
  std::atomic<HWND> workerWindow{0};
  std::thread worker([&] {
    auto run = [&] {
      result = WinMessageBox(HWND_DESKTOP, dlg, "Overwrite file?", "File name probably just exists!", 4012,
                             kOverwriteStyle);
    };
    if (c.workerHasQueue) {
      // The queue lives as long as this object, so run() has to be called inside its scope.
      WorkerPm pm;
      // The window is stored before run() blocks in the box, so that the test thread can send to
      // it while the box is open.
      workerWindow = MakeTarget();
      run();
    } else {
      run();
    }
  });
  HWND box = 0;
  // The box opens on another thread at some later moment. Waiting for it also fills in its handle,
  // which the checks below need.
  ASSERT_TRUE(headless::WaitUntil([&] { return pm::QueryOpenMessageBox(&box).has_value(); }, kBound));
  EXPECT_FALSE(WinIsWindowEnabled(dlg)) << "the owner is disabled while the box is open";
  auto open = pm::QueryWindow(box);
  ASSERT_TRUE(open && open->messageBox);
  EXPECT_EQ(open->messageBox->text, "Overwrite file?");
  EXPECT_EQ(open->messageBox->caption, "File name probably just exists!");
  EXPECT_EQ(open->messageBox->owner, dlg);
  EXPECT_NE(open->thread, pm::QueryWindow(dlg)->thread) << "the box belongs to the worker";

  if (c.workerHasQueue) {
    // Its modal loop still answers messages sent to the worker.
    Recorder::Get().Answer(WM_USER + 50, [](HWND, MPARAM, MPARAM) { return MRFROMLONG(9); });
    // The handle may not be visible here yet, and a send to window 0 would prove nothing.
    ASSERT_TRUE(headless::WaitUntil([&] { return workerWindow != 0; }, kBound));
    // A send to a window of another thread returns only when that thread has handled it. The
    // worker is inside WinMessageBox, so the answer 9 must come from the box's own loop.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(workerWindow, WM_USER + 50, nullptr, nullptr)), 9);
  }
  // A button the box does not have is no answer.
  EXPECT_FALSE(headless::AnswerMessageBox(MBID_OK, std::chrono::milliseconds(200)));
  // This also shows that the refused MBID_OK left the box open: a closed box could not take the
  // answer now.
  auto answered = headless::AnswerMessageBox(c.answer, kBound);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->answer, c.answer);
  // After the join WinMessageBox has returned on the worker, so its result, the enabled owner and
  // the vanished box can be checked without waiting.
  worker.join();
  EXPECT_EQ(result, c.answer);
  EXPECT_TRUE(WinIsWindowEnabled(dlg));
  EXPECT_FALSE(WinIsWindow(0, box));
  auto history = headless::MessageBoxHistory();
  ASSERT_FALSE(history.empty());
  // The box just answered is the newest entry, so it is read from the back; earlier boxes may
  // stand before it.
  EXPECT_EQ(history.back().answer, c.answer);
  EXPECT_EQ(history.back().id, 4012u);
  EXPECT_EQ(history.back().style, kOverwriteStyle);
  WinDestroyWindow(dlg);
}

INSTANTIATE_TEST_SUITE_P(PmAnswers, WorkerMessageBox,
                         ::testing::Values(BoxCase{"Yes", true, MBID_YES}, BoxCase{"No", true, MBID_NO},
                                           BoxCase{"WorkerWithoutQueue", false, MBID_YES}),
                         testsupport::RowName());

TEST_F(PmTest, GuiThreadMessageBoxKeepsHandlingItsQueue) {
  constexpr ULONG kLine = WM_USER + 60;
  HWND owner = MakeTarget();
  // Posted before the box opens and with no other loop running, the message waits in the queue
  // until the modal loop of WinMessageBox fetches it.
  WinPostMsg(owner, kLine, nullptr, nullptr);
  std::thread robot([&] {
    headless::WaitUntil([] { return pm::QueryOpenMessageBox().has_value(); }, kBound);
    // The answer is held back until the line has been handled. Answering at once could close the
    // box first and leave the message in the queue.
    headless::WaitUntil([] { return !Recorder::Get().Events(kLine).empty(); }, kBound);
    headless::AnswerMessageBox(MBID_OK, kBound);
  });
  const ULONG answer =
      WinMessageBox(HWND_DESKTOP, owner, "Quillmar ", "Product Information", 0, MB_MOVEABLE | MB_OK);
  robot.join();
  EXPECT_EQ(answer, MBID_OK);
  EXPECT_EQ(Recorder::Get().Events(kLine).size(), 1u) << "the posted line was handled inside the modal loop";
  EXPECT_TRUE(WinIsWindowEnabled(owner));
}

struct ChangeCase {
  const char* name;
  ULONG notice;  // the message the control gets on its own thread, 0 when none
  // Runs on the worker and returns what the platform call returned, so that the same change can be
  // expected to fail without a queue and to succeed with one.
  std::function<BOOL(HWND dlg)> change;
  std::function<void(HWND dlg)> check;
};

class WorkerChanges : public PmTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(WorkerChanges, ReachTheControlOnTheOwnerThread) {
  const ChangeCase& c = GetParam();
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, nullptr);
  // Each control is recorded, so that the message it gets can be checked together with the thread
  // that handled it.
  HENUM henum = WinBeginEnumWindows(dlg);
  while (HWND child = WinGetNextWindow(henum)) Record(child);
  WinEndEnumWindows(henum);
  HWND target = MakeTarget();
  // Each flag starts as the opposite of what is expected, so a change that was not made cannot
  // pass.
  std::atomic<BOOL> withQueue{FALSE}, withoutQueue{TRUE};
  std::thread worker([&] {
    // The attempt without a queue gets a thread of its own and is joined before WorkerPm is set
    // up. It comes first so that the later call still has the whole change to make.
    std::thread([&] { withoutQueue = c.change(dlg); }).join();
    WorkerPm pm;
    withQueue = c.change(dlg);
    // WM_QUIT is posted last: until it arrives, the loop below keeps serving the requests that the
    // worker's change makes of the owner thread.
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  EXPECT_TRUE(RunLoopBounded(hab, target));
  worker.join();
  EXPECT_FALSE(withoutQueue) << "a thread without a queue cannot ask the owner";
  EXPECT_TRUE(withQueue);
  c.check(dlg);
  if (c.notice) {
    auto notices = Recorder::Get().Events(c.notice);
    ASSERT_FALSE(notices.empty());
    // The test thread created the dialog and owns its controls, so a notice handled on the
    // worker's thread would be an error.
    for (const Event& e : notices) EXPECT_EQ(e.thread, std::this_thread::get_id());
  }
  WinDestroyWindow(dlg);
}

INSTANTIATE_TEST_SUITE_P(
    PmChanges, WorkerChanges,
    ::testing::Values(
        ChangeCase{"Text", 0, [](HWND d) { return WinSetDlgItemText(d, kStatic, "Total: 3"); },
                   [](HWND d) { EXPECT_EQ(pm::QueryWindow(WinWindowFromID(d, kStatic))->text, "Total: 3"); }},
        ChangeCase{"Enable", WM_ENABLE,
                   [](HWND d) { return WinEnableWindow(WinWindowFromID(d, kButton), FALSE); },
                   [](HWND d) { EXPECT_FALSE(WinIsWindowEnabled(WinWindowFromID(d, kButton))); }},
        ChangeCase{"Show", WM_SHOW, [](HWND d) { return WinShowWindow(WinWindowFromID(d, kStatic), TRUE); },
                   [](HWND d) { EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(d, kStatic))); }},
        ChangeCase{
            "Position", WM_WINDOWPOSCHANGED,
            [](HWND d) { return WinSetWindowPos(WinWindowFromID(d, kButton), 0, 5, 6, 0, 0, SWP_MOVE); },
            [](HWND d) {
              SWP swp{};
              // Only SWP_MOVE was given, so the zero width and height in the call are ignored and
              // just the place is compared.
              WinQueryWindowPos(WinWindowFromID(d, kButton), &swp);
              EXPECT_EQ(swp.x, 5);
              EXPECT_EQ(swp.y, 6);
            }},
        ChangeCase{"SentListInsert", LM_INSERTITEM,
                   [](HWND d) {
                     // The row is in the list when the send returns.
                     WinSendDlgItemMsg(d, kList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("row"));
                     // The list starts empty, so exactly one row means that this insert arrived
                     // and that the earlier attempt without a queue added none.
                     return static_cast<BOOL>(
                         LONGFROMMR(WinSendDlgItemMsg(d, kList, LM_QUERYITEMCOUNT, nullptr, nullptr)) == 1);
                   },
                   [](HWND d) { EXPECT_EQ(pm::QueryWindow(WinWindowFromID(d, kList))->items.size(), 1u); }}),
    testsupport::RowName());

// The platform's own controls, not subclassed, as the program's dialog has them: a worker's
// change to one is made without waiting for the owner thread, with the same results.
struct PlainCase {
  const char* name;
  USHORT id;
  std::function<BOOL(HWND control)> change;
  // Reads the control as a string, so text, enabled state and visibility can all be compared with
  // before and after in the same way.
  std::function<std::string(HWND control)> state;
  const char* before;
  const char* after;
};

// Without this overload googletest would print the bytes of the struct as the parameter; the row
// name is readable.
void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

std::string TextOf(HWND h) { return pm::QueryWindow(h)->text; }
std::string EnabledOf(HWND h) { return WinIsWindowEnabled(h) ? "enabled" : "disabled"; }
std::string VisibleOf(HWND h) { return pm::QueryWindow(h)->visible ? "visible" : "hidden"; }

class PlainControlChanges : public PmTest, public ::testing::WithParamInterface<PlainCase> {
 protected:
  // Loads the dialog and sets control to the child under test. The controls are not recorded here,
  // so they stay plain; the caller destroys the dialog.
  HWND LoadDialog() {
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, nullptr);
    control = WinWindowFromID(dlg, GetParam().id);
    return dlg;
  }
  HWND control = 0;
};

TEST_P(PlainControlChanges, HoldTheChangeWhenTheCallReturnsWhileTheOwnerIsBusy) {
  const PlainCase& c = GetParam();
  HWND dlg = LoadDialog();
  // Checks the starting state first, since a control that already had the new state would make the
  // test pass without any change.
  ASSERT_EQ(c.state(control), c.before);
  std::atomic<BOOL> withoutQueue{TRUE};
  std::string seen;
  // The owner thread is not in its message loop meanwhile: the calls must not wait for it.
  const bool returned = RunBounded([&] {
    std::thread([&] { withoutQueue = c.change(control); }).join();
    WorkerPm pm;
    EXPECT_TRUE(c.change(control));
    seen = c.state(control);
  });
  // Stops here on a timeout, because seen is a plain string that the other thread might still be
  // writing.
  ASSERT_TRUE(returned) << "the change waited for the busy owner thread";
  EXPECT_FALSE(withoutQueue) << "a thread without a queue may not change controls";
  EXPECT_EQ(seen, c.after) << "a query right after the call reads the change";
  EXPECT_EQ(c.state(control), c.after);
  WinDestroyWindow(dlg);
}

TEST_P(PlainControlChanges, NeverOvertakeWhatTheWorkerPostedBefore) {
  constexpr ULONG kLine = WM_USER + 70;
  const PlainCase& c = GetParam();
  HWND dlg = LoadDialog();
  HWND target = MakeTarget();
  std::vector<std::string> seenByLine;
  // The posted message sees the control as it was, at the start of its handling and at its end,
  // however long it takes.
  Recorder::Get().Answer(kLine, [&](HWND, MPARAM, MPARAM) {
    seenByLine.push_back(c.state(control));
    std::this_thread::sleep_for(100ms);
    seenByLine.push_back(c.state(control));
    return MRFROMLONG(0);
  });
  std::atomic<BOOL> changed{FALSE};
  std::thread worker([&] {
    WorkerPm pm;
    // The order is the point of the test: the line is posted, then the change is made, then
    // WM_QUIT ends the loop. Both reads in the handler must still give the old state, although the
    // change may be asked for during the sleep.
    WinPostMsg(dlg, kLine, nullptr, nullptr);
    changed = c.change(control);
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  EXPECT_TRUE(RunLoopBounded(hab, target));
  worker.join();
  EXPECT_TRUE(changed);
  EXPECT_EQ(seenByLine, (std::vector<std::string>{c.before, c.before}));
  EXPECT_EQ(c.state(control), c.after);
  WinDestroyWindow(dlg);
}

// The entry takes 12 characters, so the longer path is cut to "\\a\\much\\long", which is exactly
// 12. The static control is hidden in the template, which lets the last row show it.
INSTANTIATE_TEST_SUITE_P(
    PmPlain, PlainControlChanges,
    ::testing::Values(PlainCase{"StaticText", kStatic,
                                [](HWND h) { return WinSetWindowText(h, "Left 12 KB"); }, TextOf,
                                "Total:", "Left 12 KB"},
                      PlainCase{"ButtonLabel", kButton, [](HWND h) { return WinSetWindowText(h, "Break"); },
                                TextOf, "Extract", "Break"},
                      PlainCase{"EntryTextLimited", kEntry,
                                [](HWND h) { return WinSetWindowText(h, "\\a\\much\\longer\\path"); }, TextOf,
                                "\\path", "\\a\\much\\long"},
                      PlainCase{"Disable", kButton, [](HWND h) { return WinEnableWindow(h, FALSE); },
                                EnabledOf, "enabled", "disabled"},
                      PlainCase{"DisableList", kList, [](HWND h) { return WinEnableWindow(h, FALSE); },
                                EnabledOf, "enabled", "disabled"},
                      PlainCase{"Show", kStatic, [](HWND h) { return WinShowWindow(h, TRUE); }, VisibleOf,
                                "hidden", "visible"}),
    testsupport::RowName());

TEST_F(PmTest, PlainControlDisabledByAWorkerWhileABoxHoldsItStaysDisabledAfterTheBox) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, nullptr);
  HWND button = WinWindowFromID(dlg, kButton);
  // The box disables its owner only; a control of the owner keeps its own state, and a worker's
  // wish for it while the box is open counts once the box has gone.
  std::thread worker([&] {
    WorkerPm pm;
    // The wishes must fall into the time the box is open, so the worker waits for the box and
    // answers it only after both calls.
    headless::WaitUntil([] { return pm::QueryOpenMessageBox().has_value(); }, kBound);
    EXPECT_TRUE(WinEnableWindow(button, FALSE));
    // The owner is already disabled by the box at this point. The call still has to be remembered,
    // or closing the box would enable the dialog again.
    EXPECT_TRUE(WinEnableWindow(dlg, FALSE));
    headless::AnswerMessageBox(MBID_OK, kBound);
  });
  WinMessageBox(HWND_DESKTOP, dlg, "Quillmar ", "Product Information", 0, MB_MOVEABLE | MB_OK);
  worker.join();
  EXPECT_FALSE(WinIsWindowEnabled(button));
  EXPECT_FALSE(WinIsWindowEnabled(dlg)) << "the wish made while the box was open";
  WinDestroyWindow(dlg);
}

}  // namespace
}  // namespace pmtest
