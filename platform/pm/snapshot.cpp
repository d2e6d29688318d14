// Read-only snapshots of the model for the views and the robot, safe from any thread.
#include <functional>

#include "platform/pm/model.h"

namespace pm {

std::optional<WindowState> QueryWindow(HWND hwnd) {
  Model& m = TheModel();
  // One lock spans the whole copy, so the fields describe the same moment.
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return std::nullopt;
  WindowState s;
  s.hwnd = w->hwnd;
  s.cls = w->cls;
  s.parent = w->parent;
  s.owner = w->owner;
  s.id = w->id;
  s.style = w->style;
  s.text = w->text;
  s.pos = w->swp;
  s.pos.hwnd = w->hwnd;
  // The flags are derived from the minimized state, replacing whatever the stored position
  // carries.
  s.pos.fl = w->minimized ? SWP_MINIMIZE : 0;
  // This is the window's own flag; WinIsWindowVisible also checks the parents.
  s.visible = w->visible;
  s.enabled = w->enabled;
  s.minimized = w->minimized;
  if (const ListBoxState* list = ListStateOf(*w)) {
    for (int i = 0; i < static_cast<int>(list->items.size()); ++i) {
      s.items.push_back(list->items[i].text);
      // Selection holds zero-based indexes into items, in ascending order: with the first and
      // third of three items selected it is 0, 2.
      if (list->items[i].selected) s.selection.push_back(i);
    }
    s.topIndex = list->topIndex;
  }
  if (const EntryFieldState* entry = EntryStateOf(*w)) s.textLimit = entry->textLimit;
  if (w->cls == WC_MENU) {
    s.menu = MenuTreeLocked(m, hwnd);
  } else if (w->cls == WC_FRAME) {
    // A frame reports the tree of its first child that has both the menu id and the menu class.
    for (HWND child : w->children) {
      Window* c = m.Find(child);
      if (c && c->id == FID_MENU && c->cls == WC_MENU) {
        s.menu = MenuTreeLocked(m, child);
        break;
      }
    }
  }
  s.presParams = w->presParams;
  s.accessibleName = w->accessibleName;
  s.messageBox = w->box;
  s.iconId = w->iconId;
  s.frameFlags = w->frameFlags;
  // The hash serves to compare threads; a window without a queue keeps the field's initial value.
  if (w->queue) s.thread = std::hash<std::thread::id>{}(w->queue->thread);
  return s;
}

std::vector<HWND> QueryChildren(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  auto* list = m.ChildList(hwnd);
  // The list is copied under the lock, so later changes don't reach the caller. An unknown parent
  // gives an empty list, just as a childless window does.
  return list ? *list : std::vector<HWND>{};
}

std::vector<HWND> QueryTopLevelWindows() { return QueryChildren(HWND_DESKTOP); }

const POINTERDEF* QueryPointer(HMODULE hmod, ULONG id) {
  if (hmod != 0) return nullptr;
  const RESOURCEDEF* res = FindResource(RT_POINTER, id);
  return res ? static_cast<const POINTERDEF*>(res->pData) : nullptr;
}

HWND QueryWindowFromId(HWND parent, USHORT id) { return WinWindowFromID(parent, id); }

}  // namespace pm
