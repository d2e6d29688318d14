// The frame window: its control windows from FRAMECDATA, the client formatted into it, border
// size, tracking limits and the frame/client rectangle arithmetic.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

bool HasMenu(HWND frame) { return WinWindowFromID(frame, FID_MENU) != 0; }

// A handle that isn't found yields 0, which InsetsOf turns into zero borders and no title bar.
ULONG FlagsOf(HWND frame) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(frame);
  return w ? w->frameFlags : 0;
}

// The frame's own limits: at least the borders, the title bar and the menu bar, with room
// for four title-bar heights across; at most the screen.
void FillTrackInfo(HWND frame, TRACKINFO* ti, ULONG fs) {
  const Metrics metrics = ViewMetrics();
  const FrameInsets in = InsetsOf(FlagsOf(frame), HasMenu(frame), metrics);
  SWP swp{};
  WinQueryWindowPos(frame, &swp);
  *ti = TRACKINFO{};
  ti->cxBorder = in.left;
  ti->cyBorder = in.bottom;
  ti->cxGrid = 1;
  ti->cyGrid = 1;
  ti->cxKeyboard = 1;
  ti->cyKeyboard = 1;
  // Position and size become edges here: x 10 with cx 200 gives a right edge of 210.
  ti->rclTrack = RECTL{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  ti->rclBoundary = RECTL{0, 0, metrics.screenWidth, metrics.screenHeight};
  // With side borders of 4 and a title bar of 20 the least width is 4 + 4 + 80 = 88. The least
  // height counts borders and bars only, so the client may shrink to nothing.
  ti->ptlMinTrackSize = POINTL{in.left + in.right + 4 * metrics.titleBarHeight, in.bottom + in.top};
  ti->ptlMaxTrackSize = POINTL{metrics.screenWidth, metrics.screenHeight};
  ti->fs = fs;
}

}  // namespace

// Formatting, tracking limits and WinCalcFrameRect all take their insets from here, so they agree.
// A sizing border of 4, a title bar of 20 and a menu bar of 18 give left, right and bottom 4 and
// top 42.
FrameInsets InsetsOf(ULONG flags, bool hasMenu, const Metrics& m) {
  FrameInsets in;
  LONG bx = 0, by = 0;
  // The border styles don't add up: a sizing or dialog border wins over FCF_BORDER.
  if (flags & (FCF_SIZEBORDER | FCF_DLGBORDER)) {
    bx = m.sizeBorderX;
    by = m.sizeBorderY;
  } else if (flags & FCF_BORDER) {
    bx = by = 1;
  }
  in.left = in.right = bx;
  in.bottom = by;
  in.top = by;
  if (flags & FCF_TITLEBAR) in.top += m.titleBarHeight;
  if (hasMenu) in.top += m.menuBarHeight;
  return in;
}

// Places the menu and the client inside the frame's current size. A minimized frame is left alone,
// so its controls keep their last rectangles.
void FormatFrame(HWND frame) {
  Model& m = TheModel();
  SWP swp{};
  ULONG flags = 0;
  {
    // The lock covers only the copying of size and flags; the window calls below work on the
    // copies.
    std::lock_guard lk(m.mu);
    Window* w = m.Find(frame);
    if (!w || w->minimized) return;
    swp = w->swp;
    flags = w->frameFlags;
  }
  const Metrics metrics = ViewMetrics();
  HWND menu = WinWindowFromID(frame, FID_MENU);
  HWND client = WinWindowFromID(frame, FID_CLIENT);
  const FrameInsets in = InsetsOf(flags, menu != 0, metrics);
  if (menu) {
    // y grows upward, so this is the lower edge of the title bar. With cy 300, borders of 4 and a
    // title bar of 20 it is 276, and a menu 18 high sits at y 258, just where the client ends.
    const LONG top = swp.cy - in.bottom - ((flags & FCF_TITLEBAR) ? metrics.titleBarHeight : 0);
    WinSetWindowPos(menu, 0, in.left, top - metrics.menuBarHeight,
                    std::max<LONG>(swp.cx - in.left - in.right, 0), metrics.menuBarHeight,
                    SWP_SIZE | SWP_MOVE);
  }
  if (client) {
    WinSetWindowPos(client, 0, in.left, in.bottom, std::max<LONG>(swp.cx - in.left - in.right, 0),
                    std::max<LONG>(swp.cy - in.bottom - in.top, 0), SWP_SIZE | SWP_MOVE);
  }
}

// Null data means no flags, and the branches that read data need a flag set, so they aren't
// reached then. On a false return the flags are already stored, and the frame itself isn't
// destroyed here.
bool InitFrame(HWND frame, const FRAMECDATA* data) {
  const ULONG flags = data ? data->flCreateFlags : 0;
  Model& m = TheModel();
  std::shared_ptr<Queue> queue;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(frame);
    if (!w) return false;
    // Must be stored before FormatFrame below, which reads the flags from the window record.
    w->frameFlags = flags;
    queue = w->queue;
  }
  if (flags & (FCF_MENU | FCF_ICON)) {
    // Resources of other modules do not exist here.
    if (data->hmodResources != 0) return false;
  }
  if (flags & FCF_MENU) {
    const RESOURCEDEF* res = FindResource(RT_MENU, data->idResources);
    if (!res || !res->pData) return false;
    if (!CreateMenuFromTemplate(frame, frame, FID_MENU, static_cast<const MENUTEMPLATEDEF*>(res->pData),
                                queue)) {
      return false;
    }
  }
  // Unlike a missing menu, a missing icon doesn't fail the frame. The window is looked up again
  // because the lock was released in between.
  if ((flags & FCF_ICON) && QueryPointer(0, data->idResources)) {
    std::lock_guard lk(m.mu);
    if (Window* w = m.Find(frame)) w->iconId = data->idResources;
  }
  FormatFrame(frame);
  Notify(frame, kMenu);
  return true;
}

MRESULT FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_QUERYBORDERSIZE: {
      auto* pt = static_cast<POINTL*>(PVOIDFROMMP(mp1));
      if (!pt) return MRFROMLONG(FALSE);
      // Only left and bottom are reported, and a menu changes neither, so none is looked up.
      const FrameInsets in = InsetsOf(FlagsOf(hwnd), false, ViewMetrics());
      *pt = POINTL{in.left, in.bottom};
      return MRFROMLONG(TRUE);
    }
    case WM_QUERYTRACKINFO: {
      auto* ti = static_cast<TRACKINFO*>(PVOIDFROMMP(mp2));
      if (!ti) return MRFROMLONG(FALSE);
      FillTrackInfo(hwnd, ti, SHORT1FROMMP(mp1));
      return MRFROMLONG(TRUE);
    }
    case WM_FORMATFRAME:
      FormatFrame(hwnd);
      return nullptr;
    case WM_SYSCOMMAND:
      // Closing is posted to the client, or to the frame without one, so it is handled after this
      // message returns. Other system commands end here with no effect.
      if (SHORT1FROMMP(mp1) == SC_CLOSE) {
        HWND client = ClientOf(hwnd);
        WinPostMsg(client ? client : hwnd, WM_CLOSE, nullptr, nullptr);
      }
      return nullptr;
    case WM_COMMAND:
    case WM_CONTROL:
    case WM_MENUSELECT:
    case WM_INITMENU:
    case WM_MENUEND:
    case WM_HELP:
      // What the frame's controls report belongs to the client.
      if (HWND client = ClientOf(hwnd)) return WinSendMsg(client, msg, mp1, mp2);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm

using namespace pm;

// Shifts the rectangle by the insets, in place. With insets 4, 4, 4 and top 42, a frame of 0, 0,
// 200, 300 becomes a client of 4, 4, 196, 258, and FALSE reverses that. Nothing is clamped, so a
// very small frame can give crossed edges.
BOOL WinCalcFrameRect(HWND hwndFrame, RECTL* prcl, BOOL fClient) {
  if (!prcl || !WinIsWindow(0, hwndFrame)) return FALSE;
  const FrameInsets in = InsetsOf(FlagsOf(hwndFrame), HasMenu(hwndFrame), ViewMetrics());
  const LONG sign = fClient ? 1 : -1;  // TRUE: frame to client; FALSE: client to frame
  prcl->xLeft += sign * in.left;
  prcl->yBottom += sign * in.bottom;
  prcl->xRight -= sign * in.right;
  prcl->yTop -= sign * in.top;
  return TRUE;
}
