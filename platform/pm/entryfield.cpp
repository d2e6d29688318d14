// The entry field: its text and text limit.
#include "platform/pm/model.h"

namespace pm {

MRESULT EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == EM_SETTEXTLIMIT) {
    Model& m = TheModel();
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return MRFROMLONG(FALSE);
    // A shorter limit applies to what is typed next; the text already there stays.
    w->textLimit = SHORT1FROMMP(mp1);
    return MRFROMLONG(TRUE);
  }
  return ControlDefault(hwnd, msg, mp1, mp2);
}

}  // namespace pm
