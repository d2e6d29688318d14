// Window state the program changes: visibility, enabled state, text and position. A change
// asked from another thread is sent to the window's own thread, which makes it.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

// Runs a state change on the owner thread; a caller without a queue cannot wait for it.
BOOL OnOwner(HWND hwnd, std::function<BOOL()> change) {
  auto r = RunOnOwner(hwnd, [change = std::move(change)] { return MRFROMLONG(change()); }, false);
  return r ? static_cast<BOOL>(LONGFROMMR(*r)) : FALSE;
}

BOOL ShowOnOwner(HWND hwnd, BOOL fShow) {
  Model& m = TheModel();
  bool changed = false;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    changed = w->visible != (fShow != FALSE);
    w->visible = fShow != FALSE;
    w->style = fShow ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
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
    if (w->modalBoxes > 0) {
      // An open message box holds the window disabled; the wish applies once it closes.
      w->enabledBeforeModal = fEnable != FALSE;
      return TRUE;
    }
    changed = w->enabled != (fEnable != FALSE);
    w->enabled = fEnable != FALSE;
    w->style = fEnable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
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
    w->text = text;
    if (w->cls == WC_ENTRYFIELD && w->text.size() > static_cast<std::size_t>(w->textLimit)) {
      w->text.resize(static_cast<std::size_t>(w->textLimit));
    }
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
        if (behind == HWND_BOTTOM) list->push_back(hwnd);
        else if (it == list->end()) list->insert(list->begin(), hwnd);
        else list->insert(it + 1, hwnd);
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
  return OnOwner(hwnd, [=] { return ShowOnOwner(hwnd, fShow); });
}

BOOL WinEnableWindow(HWND hwnd, BOOL fEnable) {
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
