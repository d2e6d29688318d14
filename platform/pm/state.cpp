// Window state the program changes: visibility, enabled state, text and position. A change
// asked from another thread is made by the window's own thread, or, for the platform's plain
// controls, by the asking thread itself under the model's lock.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

// Runs a state change on the owner thread; a caller without a queue cannot wait for it.
BOOL OnOwner(HWND hwnd, std::function<BOOL()> change) {
  auto r = RunOnOwner(
      hwnd, [change = std::move(change)] { return MRFROMLONG(change()); }, false);
  return r ? static_cast<BOOL>(LONGFROMMR(*r)) : FALSE;
}

// A plain control still run by its class's own procedure; known from the window's creation, so a
// worker's every change compares no class names.
bool PlainControl(const Window& w) { return w.plainClass && w.proc == w.classProc; }

// A worker's change to a plain control needs no trip to the owner thread: no procedure of the
// program would see it made there, so the worker makes it itself under the lock and returns
// with the control changed, as the owner would have. Not for a thread without a queue (it may
// not change controls at all), and not while the owner still holds, or is handling, a message
// this thread posted earlier: the change must not overtake it.
bool ChangeHereAllowedLocked(const Window& w) {
  if (w.destroying || !w.queue || w.queue->destroyed || !PlainControl(w)) return false;
  const auto me = std::this_thread::get_id();
  if (w.queue->thread == me || !Current().queue) return false;
  return !HoldsPostedFromLocked(*w.queue, me);
}

// Makes change (lock held, returns the view's change bits) on the calling thread when that is
// allowed; nullopt when the owner thread must make it.
template <typename Change>
std::optional<BOOL> ChangeHere(HWND hwnd, Change change) {
  Model& m = TheModel();
  unsigned changes = 0;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w || !ChangeHereAllowedLocked(*w)) return std::nullopt;
    changes = change(*w);
  }
  Notify(hwnd, changes);
  return TRUE;
}

// The enabled state; returns kEnabled when it changed. The lock is held.
unsigned EnableLocked(Window& w, BOOL fEnable) {
  if (w.modalBoxes > 0) {
    // An open message box holds the window disabled; the wish applies once it closes.
    w.enabledBeforeModal = fEnable != FALSE;
    return 0;
  }
  const bool changed = w.enabled != (fEnable != FALSE);
  w.enabled = fEnable != FALSE;
  w.style = fEnable ? (w.style & ~WS_DISABLED) : (w.style | WS_DISABLED);
  return changed ? unsigned{kEnabled} : 0u;
}

unsigned ShowLocked(Window& w, BOOL fShow) {
  const bool changed = w.visible != (fShow != FALSE);
  w.visible = fShow != FALSE;
  w.style = fShow ? (w.style | WS_VISIBLE) : (w.style & ~WS_VISIBLE);
  return changed ? unsigned{kVisible} : 0u;
}

unsigned SetTextLocked(Window& w, const char* text) {
  w.text = text;
  if (const EntryFieldState* entry = EntryStateOf(w);
      entry && w.text.size() > static_cast<std::size_t>(entry->textLimit)) {
    w.text.resize(static_cast<std::size_t>(entry->textLimit));
  }
  return kText;
}

BOOL ShowOnOwner(HWND hwnd, BOOL fShow) {
  Model& m = TheModel();
  bool changed = false;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    changed = ShowLocked(*w, fShow) != 0;
  }
  if (changed) {
    Notify(hwnd, kVisible);
    WinSendMsg(hwnd, WM_SHOW, MPFROMSHORT(fShow ? TRUE : FALSE), nullptr);
  }
  return TRUE;
}

BOOL EnableOnOwner(HWND hwnd, BOOL fEnable) {
  Model& m = TheModel();
  bool changed = false;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    changed = EnableLocked(*w, fEnable) != 0;
  }
  if (changed) {
    Notify(hwnd, kEnabled);
    WinSendMsg(hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), nullptr);
  }
  return TRUE;
}

BOOL SetTextOnOwner(HWND hwnd, const std::string& text) {
  Model& m = TheModel();
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    SetTextLocked(*w, text.c_str());
  }
  Notify(hwnd, kText);
  return TRUE;
}

SWP ReportedPos(const Window& w) {
  SWP swp = w.swp;
  swp.hwnd = w.hwnd;
  swp.fl = w.minimized ? SWP_MINIMIZE : 0;
  return swp;
}

BOOL SetPosOnOwner(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  Model& m = TheModel();
  SWP pair[2]{};
  bool placed = false;
  bool isFrame = false;
  bool restored = false;
  unsigned changes = 0;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    pair[1] = ReportedPos(*w);
    if ((fl & SWP_MOVE) && (w->swp.x != x || w->swp.y != y)) {
      w->swp.x = x;
      w->swp.y = y;
      placed = true;
    }
    cx = std::max<LONG>(cx, 0);
    cy = std::max<LONG>(cy, 0);
    if ((fl & SWP_SIZE) && (w->swp.cx != cx || w->swp.cy != cy)) {
      w->swp.cx = cx;
      w->swp.cy = cy;
      placed = true;
    }
    if (placed) changes |= kPosition;
    if ((fl & SWP_SHOW) && !w->visible) {
      w->visible = true;
      w->style |= WS_VISIBLE;
      changes |= kVisible;
    }
    if ((fl & SWP_HIDE) && w->visible) {
      w->visible = false;
      w->style &= ~WS_VISIBLE;
      changes |= kVisible;
    }
    if (fl & SWP_ZORDER) {
      if (auto* list = m.ChildList(w->parent); list && behind != hwnd) {
        list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
        auto it = std::find(list->begin(), list->end(), behind);
        if (behind == HWND_BOTTOM)
          list->push_back(hwnd);
        else if (it == list->end())
          list->insert(list->begin(), hwnd);
        else
          list->insert(it + 1, hwnd);
        changes |= kPosition;
      }
    }
    if ((fl & SWP_MINIMIZE) && !w->minimized) {
      w->minimized = true;
      w->style |= WS_MINIMIZED;
      changes |= kPosition;
    } else if ((fl & SWP_RESTORE) && w->minimized) {
      w->minimized = false;
      w->style &= ~WS_MINIMIZED;
      changes |= kPosition;
      restored = true;
    }
    pair[0] = ReportedPos(*w);
    pair[0].fl = fl;
    isFrame = w->cls == WC_FRAME;
  }
  Notify(hwnd, changes);
  if (placed) WinSendMsg(hwnd, WM_WINDOWPOSCHANGED, MPFROMP(pair), nullptr);
  if (isFrame && (placed || restored)) FormatFrame(hwnd);
  return TRUE;
}

}  // namespace

}  // namespace pm

using namespace pm;

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  if (auto r = ChangeHere(hwnd, [=](Window& w) { return ShowLocked(w, fShow); })) return *r;
  return OnOwner(hwnd, [=] { return ShowOnOwner(hwnd, fShow); });
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
  if (auto r = ChangeHere(hwnd, [=](Window& w) { return EnableLocked(w, fEnable); })) return *r;
  return OnOwner(hwnd, [=] { return EnableOnOwner(hwnd, fEnable); });
}

BOOL WinIsWindowVisible(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return FALSE;
  for (; w; w = m.Find(w->parent)) {
    if (!w->visible) return FALSE;
  }
  return TRUE;
}

BOOL WinIsWindowEnabled(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL WinSetWindowText(HWND hwnd, const char* pszText) {
  if (auto r = ChangeHere(hwnd, [=](Window& w) { return SetTextLocked(w, pszText ? pszText : ""); }))
    return *r;
  std::string text = pszText ? pszText : "";
  return OnOwner(hwnd, [hwnd, text = std::move(text)] { return SetTextOnOwner(hwnd, text); });
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, char* pchBuffer) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  LONG copied = 0;
  CopyText(w ? w->text : std::string(), cchBufferMax, pchBuffer, &copied);
  return copied;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, const char* pszText) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSetWindowText(item, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, char* pchBuffer) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  if (!item) {
    if (pchBuffer && cchBufferMax > 0) pchBuffer[0] = '\0';
    return 0;
  }
  return static_cast<ULONG>(WinQueryWindowText(item, cchBufferMax, pchBuffer));
}

BOOL WinQueryWindowPos(HWND hwnd, SWP* pswp) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !pswp) return FALSE;
  *pswp = ReportedPos(*w);
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  return OnOwner(hwnd, [=] { return SetPosOnOwner(hwnd, hwndInsertBehind, x, y, cx, cy, fl); });
}

BOOL WinQueryWindowRect(HWND hwnd, RECTL* prcl) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !prcl) return FALSE;
  *prcl = RECTL{0, 0, w->swp.cx, w->swp.cy};
  return TRUE;
}
