// Dialog frame support on the headless view: set-up, placement, proportional layout, release.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"
#include "shell/shell.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

// Names parameterised cases after their name field.
// One anchor block and queue for the whole binary, as a program has.
class PmEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, 0u);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }

 private:
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new PmEnvironment);

struct Rect {
  LONG x, y, cx, cy;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << "," << r.y << " " << r.cx << "x" << r.cy << ")";
}

Rect RectOf(HWND hwnd) {
  SWP swp{};
  EXPECT_TRUE(WinQueryWindowPos(hwnd, &swp));
  return {swp.x, swp.y, swp.cx, swp.cy};
}

// The test dialog: children made at WM_INITDLG in pixels, then the same calling pattern as the
// main dialog procedure around DialogFrameSupport.
struct TestDialog {
  std::vector<Rect> children;
  bool snapChildY = false;  // the first child moves itself to a y that is a multiple of 10
  int sizeMessages = 0;
  std::vector<HWND> childHandles;
  std::vector<LONG> offGridRequests;
  PFNWP staticProc = nullptr;
};
TestDialog* g_dialog = nullptr;

MRESULT SnappingStaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const MRESULT r = g_dialog->staticProc(hwnd, msg, mp1, mp2);
  if (msg == WM_WINDOWPOSCHANGED) {
    const SWP now = static_cast<const SWP*>(PVOIDFROMMP(mp1))[0];
    if (now.y % 10 != 0) {
      g_dialog->offGridRequests.push_back(now.y);
      WinSetWindowPos(hwnd, 0, now.x, now.y - now.y % 10, now.cx, now.cy, SWP_SIZE | SWP_MOVE);
    }
  }
  return r;
}

MRESULT TestDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const HWND frame = WinQueryWindow(dialog, QW_PARENT);
  switch (msg) {
    case WM_INITDLG: {
      USHORT id = 1;
      for (const Rect& r : g_dialog->children) {
        const HWND child = WinCreateWindow(dialog, WC_STATIC, "", WS_VISIBLE | SS_TEXT, r.x, r.y, r.cx, r.cy,
                                           dialog, HWND_BOTTOM, id++, nullptr, nullptr);
        EXPECT_NE(child, 0u);
        g_dialog->childHandles.push_back(child);
      }
      if (g_dialog->snapChildY && !g_dialog->childHandles.empty())
        g_dialog->staticProc = WinSubclassWindow(g_dialog->childHandles[0], SnappingStaticProc);
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return MRFROMLONG(0);
    }
    case WM_DESTROY:
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return MRFROMLONG(0);
    default:
      if (msg == WM_SIZE) ++g_dialog->sizeMessages;
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return WinDefDlgProc(dialog, msg, mp1, mp2);
  }
}

constexpr ULONG kTestFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON;

class DialogFrame : public testing::Test {
 protected:
  // A dialog of cx x cy dialog units (2 x 2 pixels each on the headless view) in a frame.
  void Make(SHORT cxUnits, SHORT cyUnits) {
    g_dialog = &state_;
    static FRAMECDATA fcd{sizeof(FRAMECDATA), kTestFrameFlags, 0, 0};
    frame_ = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "test", 0, 0, 0, 0, 0, 0, HWND_TOP, 77, &fcd, nullptr);
    ASSERT_NE(frame_, 0u);
    tmpl_ = DLGTEMPLATEDEF{1, 437, "test", 0, 0, cxUnits, cyUnits, WS_VISIBLE, 0, 0, nullptr, 0};
    block_ = new WindowDataBlock{nullptr, 0};
    dialog_ = WinCreateDlg(frame_, frame_, TestDialogProc, &tmpl_, block_);
    ASSERT_NE(dialog_, 0u);
  }
  void TearDown() override {
    if (frame_ != 0) WinDestroyWindow(frame_);
    g_dialog = nullptr;
  }

  const WindowDataBlock* Block() const {
    return reinterpret_cast<const WindowDataBlock*>(WinQueryWindowULong(dialog_, QWL_USER));
  }
  // Resizes the dialog through its frame, as the user's sizing does.
  void SetDialogHeight(LONG cy) {
    const Rect f = RectOf(frame_);
    const Rect d = RectOf(dialog_);
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, f.x, f.y, f.cx, f.cy - d.cy + cy, SWP_SIZE));
    ASSERT_EQ(RectOf(dialog_).cy, cy);
  }
  std::vector<Rect> ChildRects() const {
    std::vector<Rect> out;
    for (const HWND h : state_.childHandles) out.push_back(RectOf(h));
    return out;
  }

  TestDialog state_;
  DLGTEMPLATEDEF tmpl_{};
  WindowDataBlock* block_ = nullptr;
  HWND frame_ = 0;
  HWND dialog_ = 0;
};

TEST_F(DialogFrame, SetUpMakesTheDialogTheClientAtItsTemplateSize) {
  state_.children = {{5, 5, 40, 30}, {10, 10, 0, 20}, {20, 20, 30, 0}, {50, 60, 70, 80}};
  Make(100, 100);
  EXPECT_EQ(WinQueryWindowUShort(dialog_, QWS_ID), FID_CLIENT);
  EXPECT_EQ(WinWindowFromID(frame_, FID_CLIENT), dialog_);
  EXPECT_EQ(RectOf(dialog_).cx, 200);
  EXPECT_EQ(RectOf(dialog_).cy, 200);
  // The frame is exactly the frame of a 200 x 200 client.
  RECTL rcl{0, 0, 200, 200};
  ASSERT_TRUE(WinCalcFrameRect(frame_, &rcl, FALSE));
  EXPECT_EQ(RectOf(frame_).cx, rcl.xRight - rcl.xLeft);
  EXPECT_EQ(RectOf(frame_).cy, rcl.yTop - rcl.yBottom);

  // The snapshot: the dialog, the children with a real size, the terminator.
  ASSERT_EQ(Block(), block_);
  const SWP* table = block_->LayoutTable;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0].hwnd, dialog_);
  std::vector<HWND> recorded;
  for (const SWP* rec = table + 1; rec->hwnd != 0; ++rec) recorded.push_back(rec->hwnd);
  EXPECT_EQ(recorded.size(), 2u);
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), state_.childHandles[0]), recorded.end());
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), state_.childHandles[3]), recorded.end());
  // Sizing the frame during set-up is no size change of a laid-out dialog.
  EXPECT_EQ(state_.sizeMessages, 0);
}

TEST_F(DialogFrame, DialogWithoutChildrenHasOnlyItsOwnRecord) {
  Make(60, 40);
  ASSERT_NE(block_->LayoutTable, nullptr);
  EXPECT_EQ(block_->LayoutTable[0].hwnd, dialog_);
  EXPECT_EQ(block_->LayoutTable[1].hwnd, 0u);
  SetDialogHeight(150);
  EXPECT_EQ(state_.sizeMessages, 1);
}

TEST_F(DialogFrame, GrowingScalesYAndHeightAndKeepsXAndWidth) {
  state_.children = {{13, 5, 40, 30}};
  Make(100, 100);  // 200 pixels high
  SetDialogHeight(301);
  EXPECT_EQ(state_.sizeMessages, 1);
  // 5 x 301 / 200 = 7.525 and 301 x 30 / 200 = 45.15, truncated.
  EXPECT_EQ(ChildRects()[0], (Rect{13, 7, 40, 45}));
}

TEST_F(DialogFrame, ReturnToSetUpSizeRestoresEveryControlExactly) {
  const std::vector<Rect> original = {
      {3, 5, 17, 30}, {11, 77, 40, 13}, {0, 0, 200, 1}, {150, 199, 50, 1}, {7, 123, 91, 3}};
  state_.children = original;
  Make(100, 100);
  for (const LONG cy : {301, 457, 211, 999, 333}) {
    SetDialogHeight(cy);
    EXPECT_NE(ChildRects(), original) << "at height " << cy;
  }
  SetDialogHeight(200);
  EXPECT_EQ(ChildRects(), original);
}

TEST_F(DialogFrame, ZeroSizedChildIsNeverMoved) {
  state_.children = {{10, 10, 0, 20}, {20, 20, 30, 0}, {30, 30, 0, 0}};
  Make(100, 100);
  for (const LONG cy : {301, 640, 200, 250}) {
    SetDialogHeight(cy);
    EXPECT_EQ(ChildRects(), state_.children) << "at height " << cy;
  }
}

TEST_F(DialogFrame, MoveWithoutResizeGivesNoSizeMessage) {
  state_.children = {{5, 5, 40, 30}};
  Make(100, 100);
  const Rect f = RectOf(frame_);
  ASSERT_TRUE(WinSetWindowPos(frame_, 0, f.x + 7, f.y + 3, 0, 0, SWP_MOVE));
  // The dialog itself moved within its parent, same size.
  const Rect d = RectOf(dialog_);
  ASSERT_TRUE(WinSetWindowPos(dialog_, 0, d.x + 2, d.y + 1, 0, 0, SWP_MOVE));
  EXPECT_EQ(state_.sizeMessages, 0);
  EXPECT_EQ(ChildRects()[0], (Rect{5, 5, 40, 30}));
}

TEST_F(DialogFrame, ZeroSizedDialogLeavesChildrenAndTheNextSizeStartsFromTheSnapshot) {
  state_.children = {{5, 5, 40, 30}};
  Make(100, 100);
  SetDialogHeight(301);
  const Rect grown = ChildRects()[0];
  ASSERT_TRUE(WinSetWindowPos(dialog_, 0, 0, 0, 200, 0, SWP_SIZE));
  EXPECT_EQ(ChildRects()[0], grown);
  ASSERT_TRUE(WinSetWindowPos(dialog_, 0, 0, 0, 0, 301, SWP_SIZE));
  EXPECT_EQ(ChildRects()[0], grown);
  ASSERT_TRUE(WinSetWindowPos(dialog_, 0, 0, 0, 200, 200, SWP_SIZE));
  EXPECT_EQ(ChildRects()[0], (Rect{5, 5, 40, 30}));
}

TEST_F(DialogFrame, ControlThatMovesItselfIsCorrectedOnceByItsError) {
  state_.children = {{10, 33, 50, 30}};
  state_.snapChildY = true;
  Make(100, 100);
  SetDialogHeight(301);
  // Asked for y 49 (33 x 301 / 200), it went to 40; pushed past by the error to 58, it went to
  // 50, and there it stays: no second correction.
  EXPECT_EQ(state_.offGridRequests, (std::vector<LONG>{49, 58}));
  EXPECT_EQ(ChildRects()[0], (Rect{10, 50, 50, 45}));
}

TEST_F(DialogFrame, DestroyReleasesTheBlockAndClearsTheWindowWord) {
  state_.children = {{5, 5, 40, 30}};
  Make(100, 100);
  ASSERT_EQ(Block(), block_);
  // The main dialog's block is also held in a global; it must not dangle after the release.
  WindowData = block_;
  WinDestroyWindow(dialog_);
  EXPECT_EQ(WindowData, nullptr);
  EXPECT_FALSE(WinIsWindow(0, dialog_));
}

// Placement: the shell's proposal, moved down or left only where the frame would leave the
// screen (1024 x 768 on the headless view) at the top or the right.
struct PlacementCase {
  const char* name;
  SHORT cxUnits, cyUnits;
};

class Placement : public DialogFrame, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, ClampsAtTopAndRightOnly) {
  SWP proposal{};
  WinQueryTaskSizePos(0, 0, &proposal);  // the shell's answer code says nothing here
  Make(GetParam().cxUnits, GetParam().cyUnits);
  const Rect f = RectOf(frame_);
  const LONG cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  ASSERT_EQ(cxScreen, 1024);
  ASSERT_EQ(cyScreen, 768);
  EXPECT_EQ(f.x, proposal.x + f.cx > cxScreen ? cxScreen - f.cx : proposal.x);
  EXPECT_EQ(f.y, proposal.y + f.cy > cyScreen ? cyScreen - f.cy : proposal.y);
  if (proposal.x + f.cx > cxScreen) {
    EXPECT_EQ(f.x + f.cx, cxScreen);
  }
  if (proposal.y + f.cy > cyScreen) {
    EXPECT_EQ(f.y + f.cy, cyScreen);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Placement,
                         testing::Values(PlacementCase{"Fits", 50, 40}, PlacementCase{"TooWide", 505, 40},
                                         PlacementCase{"TooTall", 50, 370},
                                         PlacementCase{"TooBig", 600, 450}),
                         testsupport::RowName());

// A frame larger than the screen gets negative coordinates: nothing is corrected at the left
// or the bottom. 1200 x 900 pixels of client, a 4-pixel border, a 20-pixel title bar.
TEST_F(DialogFrame, FrameLargerThanTheScreenGoesNegative) {
  Make(600, 450);
  const Rect f = RectOf(frame_);
  EXPECT_EQ(f.cx, 1208);
  EXPECT_EQ(f.cy, 928);
  EXPECT_EQ(f.x, 1024 - 1208);
  EXPECT_EQ(f.y, 768 - 928);
}

}  // namespace
