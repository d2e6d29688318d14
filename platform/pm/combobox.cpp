// The drop-down combo box: a list box whose selected line is its text.
#include "platform/pm/model.h"

namespace pm {

MRESULT ComboBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  bool handled = false;
  MRESULT r = ListMessage(hwnd, msg, mp1, mp2, &handled);
  return handled ? r : ControlDefault(hwnd, msg, mp1, mp2);
}

}  // namespace pm
