// System values and the shell's proposed window position, from the view's metrics.
#include "platform/pm/model.h"

using namespace pm;

LONG WinQuerySysValue(HWND, LONG iSysValue) {
  const Metrics m = ViewMetrics();
  switch (iSysValue) {
    case SV_CXSCREEN:
      return m.screenWidth;
    case SV_CYSCREEN:
      return m.screenHeight;
    case SV_CXSIZEBORDER:
      return m.sizeBorderX;
    case SV_CYSIZEBORDER:
      return m.sizeBorderY;
    case SV_CYTITLEBAR:
      return m.titleBarHeight;
    case SV_CYMENU:
      return m.menuBarHeight;
    default:
      return 0;
  }
}

// The shell proposes three quarters of the screen, an eighth of the screen in from its
// lower-left corner. Like the shell call it stands for, it answers 0 when it succeeded.
BOOL WinQueryTaskSizePos(HAB, ULONG, SWP* pswp) {
  if (!pswp) return 1;
  const Metrics m = ViewMetrics();
  *pswp = SWP{};
  pswp->fl = SWP_SIZE | SWP_MOVE;
  pswp->x = m.screenWidth / 8;
  pswp->y = m.screenHeight / 8;
  pswp->cx = m.screenWidth * 3 / 4;
  pswp->cy = m.screenHeight * 3 / 4;
  return 0;
}
