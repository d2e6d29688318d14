// The handle table: creating and destroying windows, window words, relations, enumeration,
// subclassing and the default window procedure.
#include <algorithm>
#include <cstring>

#include "platform/pm/model.h"

namespace pm {

namespace {

// Keeps windows as records in the model's handle table and in the z-ordered child lists of their
// parents, both read and changed under the model's lock. Creation checks its arguments, enters the
// record under that lock, then releases it before the view is notified and the frame set-up and
// WM_CREATE run. Destruction is handed to the thread that owns the window, takes the children
// first and removes the record last. The query and set calls lock, look the handle up and answer
// 0, FALSE or null when it is not in the table.
struct ClassEntry {
  const char* cls;
  PFNWP proc;
};

const ClassEntry kClasses[] = {
    {WC_FRAME, FrameProc},
    {WC_BUTTON, ButtonProc},
    {WC_STATIC, StaticProc},
    {WC_ENTRYFIELD, EntryFieldProc},
    {WC_LISTBOX, ListBoxProc},
    {WC_COMBOBOX, ListBoxProc},
    {WC_MENU, MenuProc},
    {WC_DIALOG, DialogClassProc},
    {WC_TITLEBAR, StaticProc},
    {kMessageBoxClass, MessageBoxProc},
    {kHelpInstanceClass, HelpInstanceProc},
};

// The front of the list is the top of the z-order. With {5, 7}, inserting 9 behind 5 gives {5, 9,
// 7}; a sibling that is not in the list counts as HWND_TOP and gives {9, 5, 7}.
void InsertChild(std::vector<HWND>& list, HWND hwnd, HWND behind) {
  if (behind == HWND_BOTTOM) {
    list.push_back(hwnd);
    return;
  }
  auto it = std::find(list.begin(), list.end(), behind);
  if (behind == HWND_TOP || behind == 0 || it == list.end()) {
    list.insert(list.begin(), hwnd);
  } else {
    list.insert(it + 1, hwnd);
  }
}

// Works in two locked steps with the messages sent in between, unlocked, because window procedures
// run there and may call back into the model.
BOOL DestroyTree(HWND hwnd) {
  Model& m = TheModel();
  std::vector<HWND> children;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w || w->destroying) return FALSE;
    // Marks the window before any message goes out, so a second destroy call made from a
    // WM_DESTROY handler returns FALSE instead of recursing. InputAllowed refuses input from here
    // on too.
    w->destroying = true;
    // A copy, since each child erases itself from the parent's list while the loop below runs.
    children = w->children;
    for (const MenuItem& item : w->menu) {
      if (item.submenu) children.push_back(item.submenu);
    }
  }
  // Children first, each told with WM_DESTROY while its parent still exists.
  for (HWND child : children) WinDestroyWindow(child);
  WinSendMsg(hwnd, WM_DESTROY, nullptr, nullptr);
  {
    std::lock_guard lk(m.mu);
    // Looked up again: the lock was released during the messages, so the earlier pointer may no
    // longer be valid.
    Window* w = m.Find(hwnd);
    if (!w) return FALSE;
    if (auto* list = m.ChildList(w->parent))
      list->erase(std::remove(list->begin(), list->end(), hwnd), list->end());
    if (m.focus == hwnd) m.focus = 0;
    // Other windows may still name this one as their help instance; the handle is cleared there
    // before the record goes.
    for (auto& [h, other] : m.windows) {
      if (other->helpAssociation == hwnd) other->helpAssociation = 0;
    }
    m.windows.erase(hwnd);
  }
  Notify(hwnd, kDestroyed);
  return TRUE;
}

}  // namespace

bool IsKnownClass(const std::string& cls) { return ClassProc(cls) != nullptr; }

bool IsPlainClass(const std::string& cls) {
  static const char* const kPlain[] = {WC_BUTTON, WC_STATIC, WC_ENTRYFIELD, WC_LISTBOX, WC_COMBOBOX};
  return std::any_of(std::begin(kPlain), std::end(kPlain), [&](const char* plain) { return cls == plain; });
}

// Compares the text of the names, not the pointers. The null for an unknown class is what
// IsKnownClass tests.
PFNWP ClassProc(const std::string& cls) {
  for (const ClassEntry& c : kClasses) {
    if (cls == c.cls) return c.proc;
  }
  return nullptr;
}

// Ids not in the array leave their old values, and a later entry with the same id wins. Colours
// keep their low 24 bits: 0xFF102030 is stored as 0x102030. Null defs change nothing.
void ApplyPresParams(PresParams& pp, const PRESPARAMDEF* defs, std::size_t count) {
  for (std::size_t i = 0; defs && i < count; ++i) {
    switch (defs[i].id) {
      case PP_FOREGROUNDCOLOR:
        pp.foreground = defs[i].ulColour & 0xFFFFFF;
        break;
      case PP_BACKGROUNDCOLOR:
        pp.background = defs[i].ulColour & 0xFFFFFF;
        break;
      case PP_FONTNAMESIZE:
        pp.font = defs[i].pszFont ? defs[i].pszFont : "";
        break;
      default:
        break;
    }
  }
}

// Returns 0 on every failure. Up to the unlock nothing is visible to other threads; after it the
// window exists in full, so a late failure has to go through WinDestroyWindow rather than just
// drop the record.
HWND CreateWindowRecord(const CreateArgs& args) {
  auto queue = args.queue ? args.queue : CurrentQueue();
  if (!queue) return 0;  // a window belongs to a thread with a message queue
  PFNWP proc = args.proc ? args.proc : ClassProc(args.cls);
  // A caller's own procedure does not make up for an unknown class, as the record also needs the
  // class procedure.
  if (!IsKnownClass(args.cls) || !proc) return 0;
  Model& m = TheModel();
  HWND hwnd = 0;
  {
    std::lock_guard lk(m.mu);
    HWND parent = args.parent == 0 ? HWND_DESKTOP : args.parent;
    auto* siblings = m.ChildList(parent);
    if (!siblings) return 0;
    HWND owner = args.owner;
    if (owner != 0 && owner != HWND_DESKTOP && owner != HWND_OBJECT && !m.Find(owner)) return 0;
    // Taken after the checks, so a refused creation uses up no handle.
    hwnd = m.nextHandle++;
    auto w = std::make_unique<Window>();
    w->hwnd = hwnd;
    w->cls = args.cls;
    w->proc = proc;
    w->classProc = ClassProc(args.cls);
    w->plainClass = IsPlainClass(args.cls);
    w->parent = parent;
    w->owner = owner;
    w->id = args.id;
    w->text = args.text;
    w->style = args.style;
    // SWP lists cy before cx and y before x. Negative sizes become 0, so a cx of -5 is stored as
    // 0, while positions may be negative.
    w->swp = SWP{0, std::max<LONG>(args.cy, 0), std::max<LONG>(args.cx, 0), args.y, args.x, 0, hwnd, 0, 0};
    w->visible = (args.style & WS_VISIBLE) != 0;
    w->enabled = (args.style & WS_DISABLED) == 0;
    w->queue = queue;
    ApplyPresParams(w->presParams, args.presParams, args.presParamCount);
    InitControlStateLocked(*w, args.ctlData);
    // The hook runs with the lock held and before the handle is in the table, so it can only work
    // on the record it is given.
    if (args.init) args.init(*w);
    InsertChild(*siblings, hwnd, args.insertBehind);
    m.windows[hwnd] = std::move(w);
  }
  Notify(hwnd, kCreated);
  if (args.cls == WC_FRAME && !InitFrame(hwnd, static_cast<const FRAMECDATA*>(args.ctlData))) {
    WinDestroyWindow(hwnd);
    return 0;
  }
  // Any non-null answer to WM_CREATE refuses the window. The view has then already heard kCreated,
  // and the destruction reports kDestroyed to match.
  if (args.sendCreate && CallProc(hwnd, WM_CREATE, const_cast<void*>(args.ctlData), nullptr) != nullptr) {
    WinDestroyWindow(hwnd);  // the procedure refused its creation
    return 0;
  }
  return hwnd;
}

// Walks up the parent chain until a handle has no record. An enabled button in a disabled dialog
// therefore gets no input. Visibility plays no part.
bool InputAllowed(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w) return false;
  while (w) {
    if (!w->enabled || w->destroying) return false;
    w = m.Find(w->parent);
  }
  return true;
}

HWND ClientOf(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }

// cch counts the terminating zero: "hello" with cch 4 stores "hel" and reports 3. With a null
// buffer or cch below 1 nothing is written and 0 is reported.
void CopyText(const std::string& text, LONG cch, char* buffer, LONG* copied) {
  LONG n = 0;
  if (buffer && cch > 0) {
    n = static_cast<LONG>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1)));
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
  }
  if (copied) *copied = n;
}

// The table ends at the entry of type 0; the first match wins.
const RESOURCEDEF* FindResource(ULONG type, ULONG id) {
  for (const RESOURCEDEF* r = WinProgramResources(); r && r->type != 0; ++r) {
    if (r->type == type && r->id == id) return r;
  }
  return nullptr;
}

}  // namespace pm

using namespace pm;

// Presentation parameters given here are an array of PRESPARAMDEF ended by an entry with id 0.
HWND WinCreateWindow(HWND hwndParent, const char* pszClass, const char* pszName, ULONG flStyle, LONG x,
                     LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     const void* pCtlData, const void* pPresParams) {
  if (!pszClass) return 0;
  CreateArgs args;
  args.parent = hwndParent;
  args.cls = pszClass;
  args.text = pszName ? pszName : "";
  args.style = flStyle;
  args.x = x;
  args.y = y;
  args.cx = cx;
  args.cy = cy;
  args.owner = hwndOwner;
  args.insertBehind = hwndInsertBehind;
  // Ids are 16 bits wide, so 0x10005 becomes 5.
  args.id = static_cast<USHORT>(id);
  args.ctlData = pCtlData;
  if (auto* pp = static_cast<const PRESPARAMDEF*>(pPresParams)) {
    std::size_t n = 0;
    while (pp[n].id != 0) ++n;
    args.presParams = pp;
    args.presParamCount = n;
  }
  if (args.cls == WC_MENU && pCtlData) {
    // A menu window built from a template in its control data.
    args.ctlData = nullptr;
    HWND menu = CreateWindowRecord(args);
    if (menu) FillMenu(menu, static_cast<const MENUTEMPLATEDEF*>(pCtlData));
    return menu;
  }
  return CreateWindowRecord(args);
}

BOOL WinDestroyWindow(HWND hwnd) {
  if (hwnd == 0 || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return FALSE;
  // Runs the destruction on the window's own thread, where its procedure belongs. An empty result
  // means it could not be run there.
  auto r = RunOnOwner(
      hwnd, [hwnd] { return MRFROMLONG(DestroyTree(hwnd)); }, false);
  if (r) return static_cast<BOOL>(LONGFROMMR(*r));
  // A window whose queue is gone has no thread left to tell; take it out of the table.
  Model& m = TheModel();
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    // Only a window without a queue may be destroyed on the calling thread.
    if (!w || w->queue) return FALSE;
  }
  return DestroyTree(hwnd);
}

BOOL WinIsWindow(HAB, HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  return m.Find(hwnd) ? TRUE : FALSE;
}

// 0 stands for a missing window, another index or a stored 0 alike.
std::uintptr_t WinQueryWindowULong(HWND hwnd, LONG index) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  return w && index == QWL_USER ? w->user : 0;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, std::uintptr_t ul) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || index != QWL_USER) return FALSE;
  w->user = ul;
  return TRUE;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  return w && index == QWS_ID ? w->id : 0;
}

BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || index != QWS_ID) return FALSE;
  w->id = us;
  return TRUE;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  // Handled before the record lookup because these ask for children, and the desktop has a child
  // list as well.
  if (cmd == QW_TOP || cmd == QW_BOTTOM) {
    auto* list = m.ChildList(hwnd);
    if (!list || list->empty()) return 0;
    return cmd == QW_TOP ? list->front() : list->back();
  }
  Window* w = m.Find(hwnd);
  if (!w) return 0;
  switch (cmd) {
    case QW_PARENT:
      return w->parent;
    case QW_OWNER:
      return w->owner;
    case QW_NEXT:
    case QW_PREV: {
      auto* list = m.ChildList(w->parent);
      if (!list) return 0;
      auto it = std::find(list->begin(), list->end(), hwnd);
      if (it == list->end()) return 0;
      // Next means further down the z-order: in {5, 7, 9} the next of 7 is 9, its previous is 5,
      // and 9 has no next.
      if (cmd == QW_NEXT) return it + 1 == list->end() ? 0 : *(it + 1);
      return it == list->begin() ? 0 : *(it - 1);
    }
    default:
      return 0;
  }
}

// Looks at direct children only; when ids repeat, the topmost child is found.
HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  auto* list = m.ChildList(hwndParent);
  if (!list) return 0;
  for (HWND child : *list) {
    Window* w = m.Find(child);
    if (w && w->id == id) return child;
  }
  return 0;
}

// Enumeration walks a snapshot of the children in z-order, top first; for a dialog that is the
// template order. Windows destroyed meanwhile are skipped.
HENUM WinBeginEnumWindows(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  auto* list = m.ChildList(hwnd);
  if (!list) return 0;
  HENUM henum = m.nextEnum++;
  m.enums[henum] = *list;
  return henum;
}

// Uses the snapshot up from the front. At the end it returns 0, but the entry stays in the table
// until WinEndEnumWindows.
HWND WinGetNextWindow(HENUM henum) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  auto it = m.enums.find(henum);
  if (it == m.enums.end()) return 0;
  auto& rest = it->second;
  while (!rest.empty()) {
    HWND next = rest.front();
    rest.erase(rest.begin());
    if (m.Find(next)) return next;
  }
  return 0;
}

BOOL WinEndEnumWindows(HENUM henum) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  return m.enums.erase(henum) ? TRUE : FALSE;
}

// The caller keeps the returned procedure to pass messages on or to put it back. The record's
// classProc stays as it was.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !pfnwp) return nullptr;
  PFNWP previous = w->proc;
  w->proc = pfnwp;
  return previous;
}

// The null default also accepts a WM_CREATE, since CreateWindowRecord takes non-null as a refusal.
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
      return nullptr;
    case WM_HELP:
      return HelpForWindow(hwnd, mp1, mp2);
    default:
      return nullptr;
  }
}

// The desktop is stored as 0, the same as no focus, which is also what DestroyTree leaves behind.
BOOL WinSetFocus(HWND, HWND hwndNewFocus) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  if (hwndNewFocus != 0 && hwndNewFocus != HWND_DESKTOP && !m.Find(hwndNewFocus)) return FALSE;
  m.focus = hwndNewFocus == HWND_DESKTOP ? 0 : hwndNewFocus;
  return TRUE;
}
