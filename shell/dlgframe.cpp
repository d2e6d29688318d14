// Dialog frame support: makes a dialog its frame's client, sizes and places the frame, and lays
// the dialog's children out in proportion to its size, always from the set-up snapshot.
#include <cstdint>
#include <new>

#include "shell/shell.h"

WindowDataBlock* DialogInstance(HWND dialog) {
  return reinterpret_cast<WindowDataBlock*>(WinQueryWindowULong(dialog, QWL_USER));
}

namespace {

LONG CountChildren(HWND dialog) {
  LONG count = 0;
  const HENUM henum = WinBeginEnumWindows(dialog);
  while (WinGetNextWindow(henum) != 0) ++count;
  WinEndEnumWindows(henum);
  return count;
}

// Scales in 64 bits, truncating toward zero: the same results as 32 bits wherever those do not
// overflow.
LONG Scale(LONG value, LONG now, LONG then) { return static_cast<LONG>(std::int64_t{value} * now / then); }

void SetUp(HWND frame, HWND dialog, WindowDataBlock* data) {
  // Until the table is stored below, size notifications find none and are ignored.
  WinSetWindowULong(dialog, QWL_USER, reinterpret_cast<std::uintptr_t>(data));
  if (data == nullptr) return;
  data->LayoutTable = nullptr;

  WinSetWindowUShort(dialog, QWS_ID, FID_CLIENT);

  // The frame that holds the dialog at its template size.
  RECTL rcl{};
  WinQueryWindowRect(dialog, &rcl);
  POINTL border{};
  WinSendMsg(frame, WM_QUERYBORDERSIZE, MPFROMP(&border), MPVOID);
  rcl.xLeft += border.x;
  rcl.xRight += border.x;
  rcl.yBottom += border.y;
  rcl.yTop += border.y;
  WinCalcFrameRect(frame, &rcl, FALSE);
  const LONG cxFrame = rcl.xRight;
  const LONG cyFrame = rcl.yTop;

  // The shell's proposal, kept on the screen at the top and at the right only.
  SWP suggested{};
  WinQueryTaskSizePos(0, 0, &suggested);
  LONG x = suggested.x;
  LONG y = suggested.y;
  const LONG cyScreen = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  const LONG cxScreen = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  if (y + cyFrame > cyScreen) y = cyScreen - cyFrame;
  if (x + cxFrame > cxScreen) x = cxScreen - cxFrame;
  WinSetWindowPos(frame, 0, x, y, cxFrame, cyFrame, SWP_SIZE | SWP_MOVE);

  // Snapshot: the dialog, each child with a real size, and a terminator.
  const LONG children = CountChildren(dialog);
  const LONG capacity = children + 2;
  SWP* table = new (std::nothrow) SWP[capacity]();
  if (table == nullptr) return;

  WinQueryWindowPos(dialog, &table[0]);
  LONG next = 1;
  const HENUM henum = WinBeginEnumWindows(dialog);
  for (HWND child = WinGetNextWindow(henum); child != 0; child = WinGetNextWindow(henum)) {
    if (next >= capacity - 1) break;  // keep the terminator's slot
    if (WinQueryWindowPos(child, &table[next]) && table[next].cx != 0 && table[next].cy != 0) ++next;
  }
  WinEndEnumWindows(henum);
  table[next] = SWP{};
  data->LayoutTable = table;
}

void DetectSizeChange(HWND dialog, MPARAM mp1) {
  const WindowDataBlock* data = DialogInstance(dialog);
  if (data == nullptr || data->LayoutTable == nullptr) return;
  const auto* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
  if (swp == nullptr) return;
  const SWP& now = swp[0];
  const SWP& before = swp[1];
  // A pure move is no size change.
  if (now.cx == before.cx && now.cy == before.cy) return;
  WinSendMsg(dialog, WM_SIZE, MPFROM2SHORT(static_cast<USHORT>(before.cx), static_cast<USHORT>(before.cy)),
             MPFROM2SHORT(static_cast<USHORT>(now.cx), static_cast<USHORT>(now.cy)));
}

void LayOut(HWND dialog) {
  const WindowDataBlock* data = DialogInstance(dialog);
  if (data == nullptr || data->LayoutTable == nullptr) return;
  SWP current{};
  if (!WinQueryWindowPos(dialog, &current) || current.cx == 0 || current.cy == 0) return;

  const SWP* table = data->LayoutTable;
  const LONG w0 = table[0].cx;
  const LONG h0 = table[0].cy;
  if (w0 == 0 || h0 == 0) return;  // nothing to scale from
  const LONG w = current.cx;
  const LONG h = current.cy;

  for (const SWP* rec = table + 1; rec->hwnd != 0; ++rec) {
    const LONG x = Scale(rec->x, w, w0);
    const LONG y = Scale(rec->y, h, h0);
    const LONG cx = Scale(rec->cx, w, w0);
    const LONG cy = Scale(rec->cy, h, h0);
    WinSetWindowPos(rec->hwnd, 0, x, y, cx, cy, SWP_SIZE | SWP_MOVE);

    // A control that moved itself elsewhere is pushed once past the request by its error.
    SWP actual{};
    if (!WinQueryWindowPos(rec->hwnd, &actual)) continue;
    if (actual.x != x || actual.y != y)
      WinSetWindowPos(rec->hwnd, 0, 2 * x - actual.x, 2 * y - actual.y, 2 * cx - actual.cx,
                      2 * cy - actual.cy, SWP_SIZE | SWP_MOVE);
  }
}

void Release(HWND dialog) {
  WindowDataBlock* data = DialogInstance(dialog);
  if (data == nullptr) return;
  delete[] data->LayoutTable;
  data->LayoutTable = nullptr;
  if (WindowData == data) WindowData = nullptr;  // no dangling global after the dialog is gone
  delete data;
  WinSetWindowULong(dialog, QWL_USER, 0);
}

}  // namespace

MRESULT DialogFrameSupport(HWND frame, HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      SetUp(frame, dialog, static_cast<WindowDataBlock*>(PVOIDFROMMP(mp2)));
      break;
    case WM_WINDOWPOSCHANGED:
      DetectSizeChange(dialog, mp1);
      break;
    case WM_SIZE:
      LayOut(dialog);
      break;
    case WM_DESTROY:
      Release(dialog);
      break;
    default:
      break;
  }
  return MRFROMLONG(0);
}
