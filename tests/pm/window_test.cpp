// Windows: dialog templates in pixels, the frame and its client, positions, tracking limits,
// destruction order and the help manager.
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/pm/help_library.h"
#include "pm_fixture.h"
#include "resources.h"
#include "tests/support/params.h"

namespace pmtest {
namespace {

using testsupport::PrintTo;

// The third field, 0, is the module to load from, meaning the program itself; kMenuId names both
// the menu and the icon.
FRAMECDATA FrameData(ULONG flags) { return FRAMECDATA{sizeof(FRAMECDATA), flags, 0, kMenuId}; }

// The frame is created with no size, so tests that depend on its layout place it with
// WinSetWindowPos first.
HWND MakeFrame(ULONG flags = kFrameFlags) {
  const FRAMECDATA fcd = FrameData(flags);
  return WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Test v1", 0, 0, 0, 0, 0, HWND_DESKTOP, HWND_TOP, kFrameId,
                         &fcd, nullptr);
}

// Pixels from the lower left corner of the dialog, as the platform counts y upwards.
struct Placement {
  USHORT id;
  LONG x, y, cx, cy;
};

TEST_F(PmTest, DialogTemplateBecomesPixelsThroughTheFontCell) {
  int param = 0;
  // The address of param serves only as a recognisable value that must come back in mp2 of
  // WM_INITDLG.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, &param);
  ASSERT_NE(dlg, 0u);
  // WM_INITDLG came inside WinLoadDlg, with the creation parameter.
  auto init = Recorder::Get().Events(WM_INITDLG);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].mp2, &param);

  SWP swp{};
  ASSERT_TRUE(WinQueryWindowPos(dlg, &swp));
  // At 2 pixels per unit, 604 x 468 pixels stand for a dialog of 302 x 234 units.
  EXPECT_EQ(swp.cx, 604);
  EXPECT_EQ(swp.cy, 468);
  // One dialog unit is 2 x 2 pixels on the headless view.
  const Placement expected[] = {
      {kCombo, 110, 120, 48, 70}, {kEntry, 166, 174, 416, 14},      {kButton, 18, 42, 70, 28},
      {kList, 24, 216, 554, 214}, {kSingleList, 188, 14, 396, 154}, {kStatic, 32, 200, 530, 12},
  };
  // Enumeration starts at the top of the window order, so this checks that the first control in
  // the template ends up on top, and that there are no further children.
  std::vector<USHORT> order;
  HENUM henum = WinBeginEnumWindows(dlg);
  while (HWND child = WinGetNextWindow(henum)) order.push_back(WinQueryWindowUShort(child, QWS_ID));
  WinEndEnumWindows(henum);
  std::vector<USHORT> templateOrder;
  for (const Placement& p : expected) {
    templateOrder.push_back(p.id);
    // Names the control id in a failure, as the same checks run for each row.
    SCOPED_TRACE(p.id);
    ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(dlg, p.id), &swp));
    EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{p.x, p.y, p.cx, p.cy}));
  }
  EXPECT_EQ(order, templateOrder);

  auto entry = pm::QueryWindow(WinWindowFromID(dlg, kEntry));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->textLimit, 12);
  EXPECT_EQ(entry->text, "\\path");
  auto list = pm::QueryWindow(WinWindowFromID(dlg, kList));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->presParams.foreground, 0x7F3F7Fu);
  EXPECT_EQ(list->presParams.background, 0x2AC3FFu);
  EXPECT_EQ(list->presParams.font, "5.System VIO");
  EXPECT_FALSE(WinIsWindowVisible(WinWindowFromID(dlg, kStatic)));
  EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(dlg, kList)));
  WinDestroyWindow(dlg);
}

TEST_F(PmTest, FrameFormatsItsClientFromTheBorderTitleAndMenu) {
  HWND frame = MakeFrame();
  ASSERT_NE(frame, 0u);
  HWND dlg = WinLoadDlg(frame, frame, RecordingDlgProc, 0, kDialogId, nullptr);
  ASSERT_NE(dlg, 0u);
  // The frame lays out the child with this id as its client, so it must be set before the frame is
  // sized below.
  WinSetWindowUShort(dlg, QWS_ID, FID_CLIENT);

  POINTL border{};
  EXPECT_TRUE(WinSendMsg(frame, WM_QUERYBORDERSIZE, MPFROMP(&border), nullptr));
  EXPECT_EQ(border.x, 4);
  EXPECT_EQ(border.y, 4);
  // The client rectangle shifted by the border becomes a frame rectangle at the origin.
  RECTL rcl{0 + border.x, 0 + border.y, 604 + border.x, 468 + border.y};
  // FALSE goes from client to frame. The rectangle 4, 4, 608, 472 grows by the border of 4 on each
  // side and by 20 each for title bar and menu at the top, which gives 612 x 516 at the origin.
  ASSERT_TRUE(WinCalcFrameRect(frame, &rcl, FALSE));
  EXPECT_EQ((std::vector<LONG>{rcl.xLeft, rcl.yBottom, rcl.xRight, rcl.yTop}),
            (std::vector<LONG>{0, 0, 612, 4 + 468 + 4 + 20 + 20}));
  RECTL back{0, 0, 612, 520};
  // TRUE goes the other way: from a height of 520, the border, title bar and menu take 4 + 20 + 20
  // off the top, which leaves the client's upper edge at 476.
  ASSERT_TRUE(WinCalcFrameRect(frame, &back, TRUE));
  EXPECT_EQ((std::vector<LONG>{back.xLeft, back.yBottom, back.xRight, back.yTop}),
            (std::vector<LONG>{4, 4, 608, 476}));

  // The height is 520, so the client gets 520 - 4 - 4 - 20 - 20 = 472. The menu lies directly
  // above it, at 4 + 472 = 476.
  ASSERT_TRUE(WinSetWindowPos(frame, 0, 10, 20, 612, 476 + 4 + 20 + 20, SWP_SIZE | SWP_MOVE));
  SWP swp{};
  WinQueryWindowPos(dlg, &swp);
  EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{4, 4, 604, 472}));
  WinQueryWindowPos(WinWindowFromID(frame, FID_MENU), &swp);
  EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{4, 476, 604, 20}));

  auto state = pm::QueryWindow(frame);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->iconId, kMenuId);
  EXPECT_EQ(state->frameFlags, kFrameFlags);
  ASSERT_EQ(state->menu.size(), 3u);
  EXPECT_EQ(state->menu[0].text, "Confi~g");
  WinDestroyWindow(frame);
}

TEST_F(PmTest, FrameWithAMenuThatIsNotThereIsNotCreated) {
  FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_MENU, 0, 999};
  // A menu that cannot be loaded makes the whole creation fail; the caller gets 0 and not a frame
  // without a menu.
  EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, WC_FRAME, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, &fcd, nullptr), 0u);
}

struct PosCase {
  const char* name;
  ULONG fl;
  LONG x, y, cx, cy;
  bool expectMessage;
  // The initializers follow the order of SWP itself, which is fl, cy, cx, y, x. So SWP{0, 60, 120,
  // 10, 10, ...} means 120 wide and 60 high at 10, 10.
  SWP newPos;  // cx, cy, x, y compared
};

class WindowPos : public PmTest, public ::testing::WithParamInterface<PosCase> {};

TEST_P(WindowPos, ChangedPlaceOrSizeSendsNewAndOldPositions) {
  const PosCase& c = GetParam();
  HWND hwnd =
      WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 10, 10, 100, 50, 0, HWND_TOP, 7, nullptr, nullptr);
  Record(hwnd);
  std::vector<SWP> pairs;
  // mp1 points to two SWP structures, the new position first and the old one after it. Both are
  // copied while the message is being handled, to be compared later.
  Recorder::Get().Answer(WM_WINDOWPOSCHANGED, [&](HWND, MPARAM mp1, MPARAM) {
    auto* p = static_cast<const SWP*>(mp1);
    pairs.push_back(p[0]);
    pairs.push_back(p[1]);
    return MRESULT{};
  });
  // The message is sent, not posted, so pairs is already filled when the call returns. The call
  // succeeds even when nothing changes.
  ASSERT_TRUE(WinSetWindowPos(hwnd, 0, c.x, c.y, c.cx, c.cy, c.fl));
  if (!c.expectMessage) {
    EXPECT_TRUE(pairs.empty());
  } else {
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ((std::vector<LONG>{pairs[0].x, pairs[0].y, pairs[0].cx, pairs[0].cy}),
              (std::vector<LONG>{c.newPos.x, c.newPos.y, c.newPos.cx, c.newPos.cy}));
    // The old position is the one the window was created with, in each row that expects a message.
    EXPECT_EQ((std::vector<LONG>{pairs[1].x, pairs[1].y, pairs[1].cx, pairs[1].cy}),
              (std::vector<LONG>{10, 10, 100, 50}));
    EXPECT_EQ(pairs[0].hwnd, hwnd);
  }
  WinDestroyWindow(hwnd);
}

// Values without their flag do not count: in "SizeWithoutTheFlag" the 500 x 500 is ignored and the
// place stays 10, 10, so nothing changes and no message is sent. Showing the window is no change
// of place or size either.
INSTANTIATE_TEST_SUITE_P(
    PmCalls, WindowPos,
    ::testing::Values(PosCase{"Size", SWP_SIZE, 0, 0, 120, 60, true, SWP{0, 60, 120, 10, 10, 0, 0, 0, 0}},
                      PosCase{"Move", SWP_MOVE, 30, 40, 0, 0, true, SWP{0, 50, 100, 40, 30, 0, 0, 0, 0}},
                      PosCase{"Both", SWP_SIZE | SWP_MOVE, 1, 2, 3, 4, true, SWP{0, 4, 3, 2, 1, 0, 0, 0, 0}},
                      PosCase{"SameSizeAndPlace", SWP_SIZE | SWP_MOVE, 10, 10, 100, 50, false, SWP{}},
                      PosCase{"SizeWithoutTheFlag", SWP_MOVE, 10, 10, 500, 500, false, SWP{}},
                      PosCase{"ShowOnly", SWP_SHOW, 0, 0, 0, 0, false, SWP{}}),
    testsupport::RowName());

// Kept outside the tests because a window procedure is a plain function and cannot capture
// anything. A test sets the height before it installs FixedWidthFrame.
LONG gInitialHeight = 0;
// The procedure that FixedWidthFrame replaced, as returned by WinSubclassWindow; messages are
// handed on to it.
PFNWP gFrameProc = nullptr;

// Like the program's own frame subclass: fixed width, height from the initial one to 1024.
MRESULT FixedWidthFrame(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_QUERYTRACKINFO) return gFrameProc(hwnd, msg, mp1, mp2);
  // Logged by hand so that tests can count the queries and see which thread answered them.
  Recorder::Get().Log(hwnd, msg, mp1, mp2);
  // The former procedure fills in the whole TRACKINFO first. Called after the lines below, it
  // would overwrite the limits set there.
  gFrameProc(hwnd, msg, mp1, mp2);
  SWP swp{};
  WinQueryWindowPos(hwnd, &swp);
  // A minimized frame keeps the limits from the former procedure, since its current width is not
  // one to hold it to.
  if (swp.fl & SWP_MINIMIZE) return MRFROMLONG(TRUE);
  auto* ti = static_cast<TRACKINFO*>(mp2);
  // Equal minimum and maximum make the width fixed at its current value.
  ti->ptlMinTrackSize.x = ti->ptlMaxTrackSize.x = swp.cx;
  ti->ptlMinTrackSize.y = gInitialHeight;
  ti->ptlMaxTrackSize.y = 1024;
  return MRFROMLONG(TRUE);
}

struct TrackCase {
  const char* name;
  LONG cx, cy;
  LONG expectCx, expectCy;
};

class Tracking : public PmTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(Tracking, UserSizingStaysWithinTheSubclassedLimits) {
  const TrackCase& c = GetParam();
  HWND frame = MakeFrame();
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(WinSetWindowPos(frame, 0, 100, 100, 612, 520, SWP_SIZE | SWP_MOVE));
  // Asked before subclassing, this shows the frame's default limits, which reach up to the size of
  // the screen.
  auto plain = pm::QueryTrackInfo(frame);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ptlMaxTrackSize.x, headless::kScreenWidth);
  EXPECT_EQ(plain->ptlMaxTrackSize.y, headless::kScreenHeight);

  gInitialHeight = 520;
  gFrameProc = WinSubclassWindow(frame, FixedWidthFrame);
  ASSERT_NE(gFrameProc, nullptr);
  auto limits = pm::QueryTrackInfo(frame);
  ASSERT_TRUE(limits);
  // Only the second query reaches FixedWidthFrame, so one event shows that a query asks the frame
  // exactly once.
  EXPECT_EQ(Recorder::Get().Events(WM_QUERYTRACKINFO).size(), 1u);
  EXPECT_EQ(limits->ptlMinTrackSize.x, 612);
  EXPECT_EQ(limits->ptlMaxTrackSize.y, 1024);

  HWND target = MakeTarget();
  pm::InputTrack(frame, c.cx, c.cy);
  // The sizing takes effect when the frame's thread handles its queue, so the position is read
  // only after pumping.
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  SWP swp{};
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.cx, c.expectCx);
  EXPECT_EQ(swp.cy, c.expectCy);
  // The frame stands at y = 100 with a height of 520, so its top is at 620. As y counts upwards,
  // growing to 700 moves the lower edge to 620 - 700 = -80.
  EXPECT_EQ(swp.y + swp.cy, 100 + 520) << "the top edge stays in place";
  WinDestroyWindow(frame);
}

// A request outside the limits is cut to the nearest one: 300 x 100 becomes 612 x 520, and 900 x
// 2000 becomes 612 x 1024.
INSTANTIATE_TEST_SUITE_P(PmRequests, Tracking,
                         ::testing::Values(TrackCase{"Taller", 612, 700, 612, 700},
                                           TrackCase{"TooSmall", 300, 100, 612, 520},
                                           TrackCase{"TooLarge", 900, 2000, 612, 1024}),
                         testsupport::RowName());

TEST_F(PmTest, TrackInfoFromAThreadWithoutQueueIsAskedOnTheOwnerThread) {
  HWND frame = MakeFrame();
  HWND target = MakeTarget();
  gInitialHeight = 300;
  gFrameProc = WinSubclassWindow(frame, FixedWidthFrame);
  std::optional<TRACKINFO> info;
  std::thread asker([&] {
    info = pm::QueryTrackInfo(frame);
    // Posted after the query has returned, so the loop below is still running when the owner
    // thread has to answer it.
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  EXPECT_TRUE(RunLoopBounded(hab, target));
  asker.join();
  ASSERT_TRUE(info);
  // The 300 comes from gInitialHeight, which shows that the subclassed procedure was asked and not
  // just the defaults.
  EXPECT_EQ(info->ptlMinTrackSize.y, 300);
  auto asked = Recorder::Get().Events(WM_QUERYTRACKINFO);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].thread, std::this_thread::get_id());
  WinDestroyWindow(frame);
}

TEST_F(PmTest, MinimizedFrameReportsSwpMinimize) {
  HWND frame = MakeFrame();
  HWND target = MakeTarget();
  WinSetWindowPos(frame, 0, 0, 0, 400, 300, SWP_SIZE | SWP_MOVE);
  pm::InputMinimize(frame, true);
  // Minimizing and restoring are input to the frame, so each takes a pass through the queue before
  // the flag can be read.
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  SWP swp{};
  WinQueryWindowPos(frame, &swp);
  EXPECT_TRUE(swp.fl & SWP_MINIMIZE);
  pm::InputMinimize(frame, false);
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  WinQueryWindowPos(frame, &swp);
  EXPECT_FALSE(swp.fl & SWP_MINIMIZE);
  // Restoring brings back the width from before the frame was minimized.
  EXPECT_EQ(swp.cx, 400);
  WinDestroyWindow(frame);
}

TEST_F(PmTest, DestroyTellsChildrenFirstWhileTheirParentStillExists) {
  HWND frame = MakeFrame(FCF_TITLEBAR);
  HWND dlg = WinLoadDlg(frame, frame, RecordingDlgProc, 0, kDialogId, nullptr);
  ASSERT_NE(dlg, 0u);
  std::vector<HWND> controls;
  HENUM henum = WinBeginEnumWindows(dlg);
  while (HWND child = WinGetNextWindow(henum)) {
    controls.push_back(child);
    Record(child);
  }
  WinEndEnumWindows(henum);
  // The dialog needs no Record() of its own, since its RecordingDlgProc already reports what it
  // receives.
  Record(frame);
  std::vector<HWND> order;
  std::vector<bool> parentAlive;
  Recorder::Get().Answer(WM_DESTROY, [&](HWND hwnd, MPARAM, MPARAM) {
    order.push_back(hwnd);
    // The parent has to be looked up inside the handler, because it is gone by the time
    // WinDestroyWindow returns. The frame's parent is the desktop, which counts as alive.
    HWND parent = WinQueryWindow(hwnd, QW_PARENT);
    parentAlive.push_back(parent == HWND_DESKTOP || WinIsWindow(0, parent));
    return MRESULT{};
  });
  ASSERT_TRUE(WinDestroyWindow(frame));
  // The expected order runs from the inside out: the controls as enumerated, then the dialog, then
  // the frame.
  std::vector<HWND> expected = controls;
  expected.push_back(dlg);
  expected.push_back(frame);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(parentAlive, std::vector<bool>(expected.size(), true));
  for (HWND h : expected) EXPECT_FALSE(WinIsWindow(0, h));
}

class PmHelpManager : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // The random number keeps test processes that run at the same time from sharing one file.
    library = std::filesystem::temp_directory_path() /
              ("pm-help-" + std::to_string(std::random_device{}()) + ".hlp");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before a test opens it. The .using line names panel 9000 as the one for HM_DISPLAY_HELP.
    std::ofstream(library, std::ios::binary) << pm::help::CompileLibrary(
        ".title Test v1\n.using 9000\n"
        ".panel 1000 Extended help\nThe window.\n"
        ".panel 2020 The entry field\nType here.\n"
        ".panel 9000 Using help\nPress F1.\n");
  }
  void TearDown() override {
    std::filesystem::remove(library);
    PmTest::TearDown();
  }
  // The structure keeps the pointer to name and no copy, so the caller's string must live as long
  // as the structure is used.
  HELPINIT Init(const char* name) {
    HELPINIT hi{};
    hi.cb = 44;
    hi.phtHelpTable = PHELPTABLE_FROM_ID(kHelpTableId);
    hi.pszHelpWindowTitle = "Test v1";
    hi.pszHelpLibraryName = name;
    return hi;
  }
  std::filesystem::path library;
};

TEST_F(PmHelpManager, MissingLibraryGivesNoInstanceAndAReturnCode) {
  HELPINIT hi = Init("no-such-library.hlp");
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  // Init() leaves the return code at 0, so any other value was set by the failed call.
  EXPECT_NE(hi.ulReturnCode, 0u);
}

struct HelpCase {
  const char* name;
  ULONG msg;
  USHORT mp1;
  bool toInstance;  // else WM_HELP's default processing in the dialog
  // The panel reported by LastHelp(): 0 stands for the index and -1 for the contents, other values
  // are panel numbers in the library.
  long panel;
};

class HelpPanels : public PmHelpManager, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpPanels, RequestsShowTheirPanels) {
  const HelpCase& c = GetParam();
  const std::string name = library.string();
  HELPINIT hi = Init(name.c_str());
  HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(hi.ulReturnCode, 0u);
  HWND frame = MakeFrame();
  HWND dlg = WinLoadDlg(frame, frame, RecordingDlgProc, 0, kDialogId, nullptr);
  WinSetWindowUShort(dlg, QWS_ID, FID_CLIENT);
  // WM_HELP goes to the dialog, whose default processing finds the help instance through the
  // frame; without this link those rows would show nothing.
  ASSERT_TRUE(WinAssociateHelpInstance(instance, frame));
  WinSendMsg(c.toInstance ? instance : dlg, c.msg, MPFROMSHORT(c.mp1), nullptr);
  auto shown = headless::LastHelp();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->instance, instance);
  EXPECT_EQ(shown->panel, c.panel);

  // Without the association WM_HELP goes nowhere.
  WinSendMsg(instance, HM_HELP_INDEX, nullptr, nullptr);
  // The index request just before resets the last panel to 0. If WM_HELP still reached the
  // instance, the id of the entry field would change it to 2020.
  WinAssociateHelpInstance(0, frame);
  WinSendMsg(dlg, WM_HELP, MPFROMSHORT(kEntry), nullptr);
  EXPECT_EQ(headless::LastHelp()->panel, 0);
  EXPECT_TRUE(WinDestroyHelpInstance(instance));
  EXPECT_FALSE(WinIsWindow(0, instance));
  WinDestroyWindow(frame);
}

// The entry field has a panel of its own in the subtable, 2020. Id 0 and the unknown id 4242 have
// none and fall back to the extended help, 1000.
INSTANTIATE_TEST_SUITE_P(PmRequests, HelpPanels,
                         ::testing::Values(HelpCase{"Index", HM_HELP_INDEX, 0, true, 0},
                                           HelpCase{"Contents", HM_HELP_CONTENTS, 0, true, -1},
                                           HelpCase{"UsingHelp", HM_DISPLAY_HELP, 0, true, 9000},
                                           HelpCase{"ControlInSubtable", WM_HELP, kEntry, false, 2020},
                                           HelpCase{"NoIdGivesExtendedHelp", WM_HELP, 0, false, 1000},
                                           HelpCase{"UnknownIdGivesExtendedHelp", WM_HELP, 4242, false,
                                                    1000}),
                         testsupport::RowName());

}  // namespace
}  // namespace pmtest
