// Menus: item trees with attributes and submenus (each submenu a menu window of its own), and
// the MM_* messages.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr int kMaxMenuDepth = 16;  // a submenu linked into itself must not loop forever

// Checks all of a menu's own items before entering any submenu, so a direct item wins over one
// with the same id further down; submenus are then searched depth first, in item order. The result
// points into the holder's item vector: it is good only while the lock is held and until that
// vector is inserted into or erased from. When nothing is found, *holder is left as it was.
MenuItem* FindIn(Model& m, HWND menu, USHORT id, bool submenus, HWND* holder, int depth) {
  Window* w = m.Find(menu);
  // The top menu has depth 0, so depths 0 to 16 are searched and depth 17 ends the recursion.
  if (!w || depth > kMaxMenuDepth) return nullptr;
  for (MenuItem& item : w->menu) {
    if (item.id == id) {
      if (holder) *holder = menu;
      return &item;
    }
  }
  if (!submenus) return nullptr;
  for (MenuItem& item : w->menu) {
    if (!item.submenu) continue;
    if (MenuItem* found = FindIn(m, item.submenu, id, true, holder, depth + 1)) return found;
  }
  return nullptr;
}

// Copies the items by value, so the caller can use the tree after releasing the lock. An item
// whose submenu window is gone keeps its handle but gets no child items.
std::vector<MenuItemState> TreeOf(Model& m, HWND menu, int depth) {
  std::vector<MenuItemState> out;
  Window* w = m.Find(menu);
  if (!w || depth > kMaxMenuDepth) return out;
  for (const MenuItem& item : w->menu) {
    MenuItemState s;
    s.id = item.id;
    s.text = item.text;
    s.style = item.style;
    s.attribute = item.attribute;
    s.submenu = item.submenu;
    if (item.submenu) s.items = TreeOf(m, item.submenu, depth + 1);
    out.push_back(std::move(s));
  }
  return out;
}

// Compares addresses, so item must come from a lookup under the same hold of the lock. The index
// in the vector counts here, not the item's position field, which insertions and deletions do not
// renumber.
SHORT PositionOf(Model& m, HWND holder, const MenuItem* item) {
  Window* w = m.Find(holder);
  if (!w) return MIT_ERROR;
  for (std::size_t i = 0; i < w->menu.size(); ++i) {
    if (&w->menu[i] == item) return static_cast<SHORT>(i);
  }
  return MIT_ERROR;
}

// Takes the lock itself to find the root, so call it without the lock. A change in a submenu
// notifies the root and then the holder; with holder 0 or equal to the root, one notification goes
// out.
void NotifyMenu(HWND menu, HWND holder) {
  HWND root = 0;
  {
    Model& m = TheModel();
    std::lock_guard lk(m.mu);
    root = MenuRootLocked(m, holder ? holder : menu);
  }
  Notify(root, kMenu);
  if (holder && holder != root) Notify(holder, kMenu);
}

}  // namespace

MenuItem* FindMenuItemLocked(Model& m, HWND menu, USHORT id, bool submenus, HWND* holder) {
  return FindIn(m, menu, id, submenus, holder, 0);
}

std::vector<MenuItemState> MenuTreeLocked(Model& m, HWND menu) { return TreeOf(m, menu, 0); }

// Climbs from a submenu to the menu owning it, and stops at a menu whose parent is not HWND_OBJECT
// or whose owner is not a menu.
HWND MenuRootLocked(Model& m, HWND menu) {
  HWND root = menu;
  for (int depth = 0; depth < kMaxMenuDepth; ++depth) {
    Window* w = m.Find(root);
    if (!w || w->parent != HWND_OBJECT) break;
    Window* owner = m.Find(w->owner);
    if (!owner || owner->cls != WC_MENU) break;
    root = owner->hwnd;
  }
  return root;
}

// Recurses through CreateMenuFromTemplate, one menu window per level. The items are built with the
// lock released because each nested call takes the same non-recursive mutex.
void FillMenu(HWND menu, const MENUTEMPLATEDEF* tmpl) {
  if (!tmpl) return;
  std::shared_ptr<Queue> queue;
  {
    Model& m = TheModel();
    std::lock_guard lk(m.mu);
    Window* w = m.Find(menu);
    if (!w) return;
    // Submenus get the queue of this menu, whichever thread does the filling.
    queue = w->queue;
  }
  std::vector<MenuItem> items;
  for (USHORT i = 0; tmpl->pItems && i < tmpl->cItems; ++i) {
    const MENUITEMDEF& def = tmpl->pItems[i];
    MenuItem item;
    item.position = static_cast<SHORT>(i);
    item.id = def.id;
    item.text = def.pszText ? def.pszText : "";
    item.style = def.afStyle;
    item.attribute = def.afAttribute;
    // A submenu item without items of its own still gets a (empty) menu to insert into.
    static const MENUTEMPLATEDEF kEmpty{0, nullptr, 0};
    if (def.pSubmenu || (def.afStyle & MIS_SUBMENU)) {
      item.submenu =
          CreateMenuFromTemplate(HWND_OBJECT, menu, def.id, def.pSubmenu ? def.pSubmenu : &kEmpty, queue);
    }
    items.push_back(std::move(item));
  }
  {
    Model& m = TheModel();
    std::lock_guard lk(m.mu);
    // Looked up again because the menu may have gone while the lock was free. The finished list
    // replaces the old one in one step, so no reader sees it half built.
    if (Window* w = m.Find(menu)) w->menu = std::move(items);
  }
  NotifyMenu(menu, 0);
}

HWND CreateMenuFromTemplate(HWND parent, HWND owner, USHORT id, const MENUTEMPLATEDEF* tmpl,
                            const std::shared_ptr<Queue>& queue) {
  CreateArgs args;
  args.parent = parent;
  args.cls = WC_MENU;
  args.style = WS_VISIBLE;
  args.owner = owner;
  args.id = id;
  args.insertBehind = HWND_BOTTOM;
  args.queue = queue;
  args.sendCreate = false;
  HWND menu = CreateWindowRecord(args);
  if (menu) FillMenu(menu, tmpl);
  return menu;
}

// Queries answer from inside the locked block. Changes only record what to destroy and whom to
// notify, and that work runs after the lock is released.
MRESULT MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Model& m = TheModel();
  HWND holder = 0;
  HWND destroy = 0;
  bool changed = false;
  MRESULT result = nullptr;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return nullptr;
    const USHORT id = SHORT1FROMMP(mp1);
    const bool submenus = SHORT2FROMMP(mp1) != 0;
    switch (msg) {
      case MM_QUERYITEM: {
        auto* out = static_cast<MENUITEM*>(PVOIDFROMMP(mp2));
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, submenus, &holder);
        if (!item || !out) return MRFROMLONG(FALSE);
        *out =
            MENUITEM{PositionOf(m, holder, item), item->style, item->attribute, item->id, item->submenu, 0};
        return MRFROMLONG(TRUE);
      }
      case MM_INSERTITEM: {
        auto* in = static_cast<const MENUITEM*>(PVOIDFROMMP(mp1));
        if (!in) return MRFROMSHORT(MIT_ERROR);
        MenuItem item;
        item.id = in->id;
        item.style = in->afStyle;
        item.attribute = in->afAttribute;
        item.submenu = in->hwndSubMenu;
        item.text = mp2 ? static_cast<const char*>(mp2) : "";
        const int count = static_cast<int>(w->menu.size());
        // With 3 items, positions -1 and 7 both append at 3, while 1 inserts before the second
        // item.
        const int at = (in->iPosition < 0 || in->iPosition > count) ? count : in->iPosition;
        // The new owner link is what MenuRootLocked climbs, so later changes in the submenu can
        // reach this menu's root.
        if (item.submenu) {
          if (Window* sub = m.Find(item.submenu)) sub->owner = hwnd;
        }
        w->menu.insert(w->menu.begin() + at, std::move(item));
        holder = hwnd;
        changed = true;
        result = MRFROMSHORT(static_cast<SHORT>(at));
        break;
      }
      case MM_DELETEITEM: {
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, submenus, &holder);
        if (item) {
          // Saved before the erase, which destroys the item. The holder's window exists, since the
          // lookup found the item in it under this same lock.
          destroy = item->submenu;
          Window* h = m.Find(holder);
          h->menu.erase(h->menu.begin() + PositionOf(m, holder, item));
          changed = true;
        }
        result = MRFROMLONG(static_cast<LONG>(w->menu.size()));
        break;
      }
      case MM_QUERYITEMCOUNT:
        return MRFROMLONG(static_cast<LONG>(w->menu.size()));
      case MM_ITEMIDFROMPOSITION: {
        const SHORT pos = static_cast<SHORT>(SHORT1FROMMP(mp1));
        if (pos < 0 || pos >= static_cast<SHORT>(w->menu.size())) return MRFROMSHORT(MIT_ERROR);
        return MRFROMLONG(w->menu[pos].id);
      }
      case MM_QUERYITEMTEXT: {
        // mp1: the id and the buffer size; submenus are searched.
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, true, &holder);
        LONG copied = 0;
        CopyText(item ? item->text : std::string(), SHORT2FROMMP(mp1), static_cast<char*>(mp2), &copied);
        return MRFROMLONG(copied);
      }
      case MM_SETITEMTEXT: {
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, true, &holder);
        if (!item) return MRFROMLONG(FALSE);
        item->text = mp2 ? static_cast<const char*>(mp2) : "";
        changed = true;
        result = MRFROMLONG(TRUE);
        break;
      }
      case MM_QUERYITEMATTR: {
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, submenus, &holder);
        const USHORT mask = SHORT1FROMMP(mp2);
        return MRFROMLONG(item ? (item->attribute & mask) : 0);
      }
      case MM_SETITEMATTR: {
        MenuItem* item = FindMenuItemLocked(m, hwnd, id, submenus, &holder);
        if (!item) return MRFROMLONG(FALSE);
        const USHORT mask = SHORT1FROMMP(mp2);
        const USHORT value = SHORT2FROMMP(mp2);
        // Only bits in the mask change: attribute 0x0005 with mask 0x0003 and value 0x000A gives
        // 0x0004 | 0x0002 = 0x0006.
        const USHORT attribute = static_cast<USHORT>((item->attribute & ~mask) | (value & mask));
        // Setting the bits an item already has still returns TRUE but notifies nobody.
        changed = attribute != item->attribute;
        item->attribute = attribute;
        result = MRFROMLONG(TRUE);
        break;
      }
      default:
        break;
    }
  }
  // Each case that leaves the switch by break with its own result must be listed here, or that
  // result is dropped and the message goes on to ControlDefault.
  if (msg != MM_INSERTITEM && msg != MM_DELETEITEM && msg != MM_SETITEMTEXT && msg != MM_SETITEMATTR) {
    return ControlDefault(hwnd, msg, mp1, mp2);
  }
  if (destroy) WinDestroyWindow(destroy);
  if (changed) NotifyMenu(hwnd, holder);
  return result;
}

}  // namespace pm
