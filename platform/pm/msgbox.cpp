// Message boxes: a window with a modal loop on the calling thread, the owner disabled while it
// is open, and a history of every box shown; and the alarm.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr ULONG kButtonsMask = 0x000F;

bool ValidAnswer(ULONG style, ULONG mbid) {
  switch (style & kButtonsMask) {
    case MB_OK:
      return mbid == MBID_OK;
    case MB_OKCANCEL:
      return mbid == MBID_OK || mbid == MBID_CANCEL;
    case MB_YESNO:
      return mbid == MBID_YES || mbid == MBID_NO;
    default:
      return mbid == MBID_OK || mbid == MBID_CANCEL;
  }
}

// The platform holds the owner disabled itself, so a worker's box needs no message to the
// owner's thread; nested boxes restore the owner's own state when the last one closes.
void HoldOwner(HWND owner, bool hold) {
  Model& m = TheModel();
  bool changed = false;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(owner);
    if (!w) return;
    if (hold) {
      if (w->modalBoxes++ == 0) {
        w->enabledBeforeModal = w->enabled;
        changed = w->enabled;
        w->enabled = false;
        w->style |= WS_DISABLED;
      }
    } else if (w->modalBoxes > 0 && --w->modalBoxes == 0) {
      changed = w->enabled != w->enabledBeforeModal;
      w->enabled = w->enabledBeforeModal;
      w->style = w->enabled ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
    }
  }
  if (changed) Notify(owner, kEnabled | kOwnerDisabled);
}

}  // namespace

MRESULT MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm

using namespace pm;

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, const char* pszText, const char* pszCaption,
                    ULONG idWindow, ULONG flStyle) {
  Model& m = TheModel();
  // A thread without a queue still gets its box, with a queue of the box's own.
  auto queue = CurrentQueue();
  std::shared_ptr<Queue> privateQueue;
  if (!queue) {
    std::lock_guard lk(m.mu);
    privateQueue = std::make_shared<Queue>();
    privateQueue->hmq = m.nextQueue++;
    privateQueue->thread = std::this_thread::get_id();
    privateQueue->privateWait = true;
    m.queues[privateQueue->hmq] = privateQueue;
    queue = privateQueue;
  }
  const HWND owner = (hwndOwner == HWND_DESKTOP || !WinIsWindow(0, hwndOwner)) ? 0 : hwndOwner;
  if (owner) HoldOwner(owner, true);

  MessageBoxState state;
  state.text = pszText ? pszText : "";
  state.caption = pszCaption ? pszCaption : "";
  state.id = idWindow;
  state.style = flStyle;
  state.owner = owner;

  const Metrics metrics = ViewMetrics();
  const LONG cx =
      std::clamp<LONG>(static_cast<LONG>(state.text.size()) * metrics.charWidth + 8 * metrics.charWidth,
                       40 * metrics.charWidth, metrics.screenWidth);
  const LONG cy = 8 * metrics.charHeight;
  CreateArgs args;
  args.parent = hwndParent == 0 ? HWND_DESKTOP : hwndParent;
  if (args.parent != HWND_DESKTOP && !WinIsWindow(0, args.parent)) args.parent = HWND_DESKTOP;
  args.cls = kMessageBoxClass;
  args.text = state.caption;
  args.style = WS_VISIBLE;
  args.x = (metrics.screenWidth - cx) / 2;
  args.y = (metrics.screenHeight - cy) / 2;
  args.cx = cx;
  args.cy = cy;
  args.owner = owner;
  args.id = static_cast<USHORT>(idWindow);
  args.queue = queue;
  args.sendCreate = false;
  args.init = [&m, state](Window& w) {
    // Called with the lock held: the history entry appears together with the box.
    w.box = state;
    w.boxHistoryIndex = m.boxHistory.size();
    m.boxHistory.push_back(state);
  };
  const HWND box = CreateWindowRecord(args);
  ULONG answer = MBID_ERROR;
  std::optional<QMSG> quit;
  if (box) {
    for (;;) {
      {
        std::lock_guard lk(m.mu);
        Window* w = m.Find(box);
        if (!w || !w->box) break;
        if (w->box->answer != 0) {
          answer = w->box->answer;
          break;
        }
      }
      if (!PumpOnce(queue, &quit)) break;
    }
    WinDestroyWindow(box);
  }
  if (owner) HoldOwner(owner, false);
  if (privateQueue) {
    DestroyQueue(privateQueue);
  } else if (quit) {
    // WM_QUIT that arrived meanwhile still ends the thread's loop.
    WinPostMsg(quit->hwnd, WM_QUIT, quit->mp1, quit->mp2);
  }
  return answer;
}

BOOL WinAlarm(HWND, ULONG rgfType) {
  TheView().Alarm(rgfType);
  return TRUE;
}

namespace pm {

void InputAnswer(HWND messageBox, ULONG mbid) {
  PostInput(messageBox, [messageBox, mbid] {
    Model& m = TheModel();
    {
      std::lock_guard lk(m.mu);
      Window* w = m.Find(messageBox);
      if (!w || !w->box || w->box->answer != 0 || !ValidAnswer(w->box->style, mbid)) return;
      w->box->answer = mbid;
      if (w->boxHistoryIndex < m.boxHistory.size()) m.boxHistory[w->boxHistoryIndex].answer = mbid;
    }
    Notify(messageBox, kText);
  });
}

std::optional<MessageBoxState> QueryOpenMessageBox(HWND* box) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  for (auto it = m.windows.rbegin(); it != m.windows.rend(); ++it) {
    const Window& w = *it->second;
    if (w.box && w.box->answer == 0 && !w.destroying) {
      if (box) *box = w.hwnd;
      return w.box;
    }
  }
  if (box) *box = 0;
  return std::nullopt;
}

std::vector<MessageBoxState> QueryMessageBoxHistory() {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  return m.boxHistory;
}

}  // namespace pm
