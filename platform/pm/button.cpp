// Push buttons and static texts: their state is the window's text; they report only by the
// messages the input calls send.
#include "platform/pm/model.h"

namespace pm {

MRESULT ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return ControlDefault(hwnd, msg, mp1, mp2); }

MRESULT StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return ControlDefault(hwnd, msg, mp1, mp2); }

}  // namespace pm
