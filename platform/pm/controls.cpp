// The simple controls (push button, static text, entry field), the state a new control starts
// with, and what every control does with the messages it leaves alone. The list box and the
// combo box are in listbox.cpp.
#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr int kDefaultTextLimit = 32;  // an entry field without control data

void InitEntryFieldLocked(Window& w, const void* ctlData) {
  EntryFieldState state;
  state.textLimit = kDefaultTextLimit;
  if (auto* efd = static_cast<const ENTRYFDATA*>(ctlData); efd && efd->cb >= sizeof(USHORT) * 2) {
    state.textLimit = efd->cchEditLimit;
  }
  if (w.text.size() > static_cast<std::size_t>(state.textLimit)) w.text.resize(state.textLimit);
  w.control = state;
}

MRESULT SetTextLimit(HWND hwnd, MPARAM mp1) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  EntryFieldState* entry = w ? EntryStateOf(*w) : nullptr;
  if (!entry) return MRFROMLONG(FALSE);
  // A shorter limit applies to what is typed next; the text already there stays.
  entry->textLimit = SHORT1FROMMP(mp1);
  return MRFROMLONG(TRUE);
}

}  // namespace

void InitControlStateLocked(Window& w, const void* ctlData) {
  if (w.cls == WC_ENTRYFIELD) {
    InitEntryFieldLocked(w, ctlData);
  } else if (w.cls == WC_LISTBOX || w.cls == WC_COMBOBOX) {
    w.control = ListBoxState{};
  }
}

MRESULT ControlDefault(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_HELP) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (owner != 0 && owner != HWND_DESKTOP) return WinSendMsg(owner, msg, mp1, mp2);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void NotifyOwner(HWND control, USHORT code) {
  HWND owner = WinQueryWindow(control, QW_OWNER);
  USHORT id = WinQueryWindowUShort(control, QWS_ID);
  if (owner == 0 || owner == HWND_DESKTOP) return;
  WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, code), MPFROMHWND(control));
}

// Push buttons and static texts keep no state beyond the window's text; they report only by
// the messages the input calls send.
MRESULT ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return ControlDefault(hwnd, msg, mp1, mp2);
}

MRESULT StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return ControlDefault(hwnd, msg, mp1, mp2);
}

MRESULT EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case EM_SETTEXTLIMIT:
      return SetTextLimit(hwnd, mp1);
    default:
      return ControlDefault(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm
