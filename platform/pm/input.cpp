// User input: each event is queued to the thread that owns the window and handled there, as
// the old system delivered it; a disabled window takes none.
#include <algorithm>

#include "platform/pm/model.h"

namespace pm {

namespace {

bool IsClass(HWND hwnd, const char* cls) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  return w && w->cls == cls;
}

bool MultiSelectList(HWND hwnd) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* w = m.Find(hwnd);
  return w && w->cls == WC_LISTBOX && (w->style & (LS_MULTIPLESEL | LS_EXTENDEDSEL));
}

// A frame takes input only while it and its client (the owner of any open message box) can.
bool FrameTakesInput(HWND frame) {
  if (!IsClass(frame, WC_FRAME) || !InputAllowed(frame)) return false;
  HWND client = ClientOf(frame);
  return !client || InputAllowed(client);
}

// Whether an item and every submenu item above it may be chosen.
bool MenuPathEnabledLocked(Model& m, HWND menu, USHORT id, int depth, HWND* holder, USHORT* style) {
  Window* w = m.Find(menu);
  if (!w || depth > 16) return false;
  for (const MenuItem& item : w->menu) {
    if (item.id == id) {
      *holder = menu;
      *style = item.style;
      return !(item.attribute & MIA_DISABLED);
    }
  }
  for (const MenuItem& item : w->menu) {
    if (!item.submenu || (item.attribute & MIA_DISABLED)) continue;
    if (MenuPathEnabledLocked(m, item.submenu, id, depth + 1, holder, style)) return true;
  }
  return false;
}

}  // namespace

void InputClick(HWND button) {
  PostInput(button, [button] {
    if (!IsClass(button, WC_BUTTON) || !InputAllowed(button)) return;
    const HWND owner = WinQueryWindow(button, QW_OWNER);
    const USHORT id = WinQueryWindowUShort(button, QWS_ID);
    WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
  });
}

// Each line is a click: the first replaces the selection, the others are ctrl-clicks that add
// to it in a list that allows several; every change is announced with LN_SELECT.
void InputSelect(HWND list, std::vector<int> lines) {
  PostInput(list, [list, lines = std::move(lines)] {
    if (!InputAllowed(list)) return;
    const USHORT code = IsClass(list, WC_COMBOBOX) ? CBN_LBSELECT : LN_SELECT;
    if (lines.empty()) {
      if (SelectLine(list, LIT_NONE, false, false)) NotifyOwner(list, code);
      return;
    }
    const bool multi = MultiSelectList(list);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (SelectLine(list, lines[i], true, multi && i > 0)) NotifyOwner(list, code);
    }
  });
}

void InputEnter(HWND list) {
  PostInput(list, [list] {
    if (InputAllowed(list)) NotifyOwner(list, LN_ENTER);
  });
}

void InputShowList(HWND combo) {
  PostInput(combo, [combo] {
    if (IsClass(combo, WC_COMBOBOX) && InputAllowed(combo)) NotifyOwner(combo, CBN_SHOWLIST);
  });
}

void InputPick(HWND combo, int index) {
  PostInput(combo, [combo, index] {
    if (!IsClass(combo, WC_COMBOBOX) || !InputAllowed(combo)) return;
    if (index < 0 || index >= LONGFROMMR(WinSendMsg(combo, LM_QUERYITEMCOUNT, nullptr, nullptr))) return;
    SelectLine(combo, index, true, false);
    NotifyOwner(combo, CBN_LBSELECT);
  });
}

void InputType(HWND entry, const std::string& text) {
  PostInput(entry, [entry, text] {
    if (!IsClass(entry, WC_ENTRYFIELD) || !InputAllowed(entry)) return;
    {
      Model& m = TheModel();
      std::lock_guard lk(m.mu);
      Window* w = m.Find(entry);
      const EntryFieldState* state = w ? EntryStateOf(*w) : nullptr;
      if (!state) return;
      w->text = text.substr(0, static_cast<std::size_t>(std::max(state->textLimit, 0)));
    }
    Notify(entry, kText);
    NotifyOwner(entry, EN_CHANGE);
  });
}

void InputKillFocus(HWND entry) {
  PostInput(entry, [entry] {
    if (IsClass(entry, WC_ENTRYFIELD)) NotifyOwner(entry, EN_KILLFOCUS);
  });
}

// WM_MENUSELECT with the post-command flag to the client; a TRUE answer lets the item's
// command follow as a posted WM_COMMAND (WM_HELP for a help item).
void InputMenu(HWND frame, USHORT id) {
  PostInput(frame, [frame, id] {
    if (!FrameTakesInput(frame)) return;
    const HWND menu = WinWindowFromID(frame, FID_MENU);
    HWND holder = 0;
    USHORT style = 0;
    {
      Model& m = TheModel();
      std::lock_guard lk(m.mu);
      if (!MenuPathEnabledLocked(m, menu, id, 0, &holder, &style)) return;
    }
    if (style & (MIS_SUBMENU | MIS_SEPARATOR | MIS_STATIC)) return;  // nothing to choose
    const HWND client = ClientOf(frame);
    const HWND target = client ? client : frame;
    if (!WinSendMsg(target, WM_MENUSELECT, MPFROM2SHORT(id, TRUE), MPFROMHWND(holder))) return;
    const ULONG msg = (style & MIS_HELP) ? WM_HELP : (style & MIS_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
    WinPostMsg(target, msg, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  });
}

void InputClose(HWND frame) {
  PostInput(frame, [frame] {
    if (!FrameTakesInput(frame)) return;
    const HWND client = ClientOf(frame);
    WinPostMsg(client ? client : frame, WM_CLOSE, nullptr, nullptr);
  });
}

void InputHelp(HWND focus) {
  PostInput(focus, [focus] {
    if (!InputAllowed(focus)) return;
    WinSendMsg(focus, WM_HELP, MPFROMSHORT(WinQueryWindowUShort(focus, QWS_ID)),
               MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  });
}

// The user drags the frame's border: the size is held within the limits the frame's
// procedure reports, and the top edge stays where it was.
void InputTrack(HWND frame, LONG cx, LONG cy) {
  PostInput(frame, [frame, cx, cy] {
    if (!FrameTakesInput(frame)) return;
    SWP swp{};
    if (!WinQueryWindowPos(frame, &swp) || (swp.fl & SWP_MINIMIZE)) return;
    TRACKINFO ti{};
    if (!WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(0), MPFROMP(&ti))) return;
    const LONG w = std::clamp(cx, ti.ptlMinTrackSize.x, std::max(ti.ptlMinTrackSize.x, ti.ptlMaxTrackSize.x));
    const LONG h = std::clamp(cy, ti.ptlMinTrackSize.y, std::max(ti.ptlMinTrackSize.y, ti.ptlMaxTrackSize.y));
    WinSetWindowPos(frame, 0, swp.x, swp.y + swp.cy - h, w, h, SWP_SIZE | SWP_MOVE);
  });
}

void InputMinimize(HWND frame, bool minimize) {
  PostInput(frame, [frame, minimize] {
    if (!IsClass(frame, WC_FRAME) || !InputAllowed(frame)) return;
    WinSetWindowPos(frame, 0, 0, 0, 0, 0, minimize ? SWP_MINIMIZE : SWP_RESTORE);
  });
}

std::optional<TRACKINFO> QueryTrackInfo(HWND frame) {
  auto info = std::make_shared<TRACKINFO>();
  auto r = RunOnOwner(
      frame,
      [frame, info] { return WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(0), MPFROMP(info.get())); },
      true);
  if (!r || !*r) return std::nullopt;
  return *info;
}

}  // namespace pm
