// The list box and the drop-down combo box: items, selection and top index in the list's state,
// each list message a small function, and the notifications to the owner.
#include <algorithm>
#include <cstring>

#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr SHORT kSortAscending = -2;
constexpr SHORT kSortDescending = -3;

bool MultiSelect(const Window& w) {
  return w.cls == WC_LISTBOX && (w.style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)) != 0;
}

int Count(const ListBoxState& list) { return static_cast<int>(list.items.size()); }

// A combo box shows its selected line as its text.
void SyncComboText(Window& w, const ListBoxState& list) {
  if (w.cls != WC_COMBOBOX) return;
  auto it = std::find_if(list.items.begin(), list.items.end(), [](const ListItem& i) { return i.selected; });
  w.text = it == list.items.end() ? std::string() : it->text;
}

unsigned SelectionChanges(const Window& w) {
  return w.cls == WC_COMBOBOX ? (kSelection | kText) : kSelection;
}

// The line a message names in mp1, and whether the list has it.
SHORT LineOf(MPARAM mp1) { return static_cast<SHORT>(SHORT1FROMMP(mp1)); }
bool HasLine(const ListBoxState& list, SHORT index) { return index >= 0 && index < Count(list); }

// A list message handled under the lock: it reads or changes the list and adds to changes what
// the view must show anew.
using ListHandler = MRESULT (*)(Window& w, ListBoxState& list, MPARAM mp1, MPARAM mp2, unsigned* changes);

MRESULT Handle(HWND hwnd, ListHandler handler, MPARAM mp1, MPARAM mp2) {
  Model& m = TheModel();
  unsigned changes = 0;
  MRESULT result = nullptr;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    ListBoxState* list = w ? ListStateOf(*w) : nullptr;
    if (!list) return nullptr;
    result = handler(*w, *list, mp1, mp2, &changes);
  }
  Notify(hwnd, changes);
  return result;
}

MRESULT QueryItemCount(Window&, ListBoxState& list, MPARAM, MPARAM, unsigned*) {
  return MRFROMLONG(Count(list));
}

MRESULT InsertItem(Window&, ListBoxState& list, MPARAM mp1, MPARAM mp2, unsigned* changes) {
  const SHORT index = LineOf(mp1);
  const char* text = static_cast<const char*>(mp2);
  ListItem item{text ? text : "", false};
  int at = Count(list);
  if (index == kSortAscending || index == kSortDescending) {
    auto pos = std::find_if(list.items.begin(), list.items.end(), [&](const ListItem& other) {
      const int c = std::strcmp(item.text.c_str(), other.text.c_str());
      return index == kSortAscending ? c < 0 : c > 0;
    });
    at = static_cast<int>(pos - list.items.begin());
  } else if (HasLine(list, index)) {
    at = index;
  } else if (index != LIT_END && index < 0) {
    return MRFROMSHORT(LIT_ERROR);
  }
  list.items.insert(list.items.begin() + at, std::move(item));
  *changes |= kItems;
  return MRFROMSHORT(static_cast<SHORT>(at));
}

MRESULT DeleteItem(Window& w, ListBoxState& list, MPARAM mp1, MPARAM, unsigned* changes) {
  const SHORT index = LineOf(mp1);
  if (HasLine(list, index)) {
    const bool wasSelected = list.items[index].selected;
    list.items.erase(list.items.begin() + index);
    if (list.topIndex >= Count(list)) list.topIndex = std::max(Count(list) - 1, 0);
    *changes |= kItems | (wasSelected ? SelectionChanges(w) : 0u);
    SyncComboText(w, list);
  }
  return MRFROMLONG(Count(list));
}

MRESULT DeleteAll(Window& w, ListBoxState& list, MPARAM, MPARAM, unsigned* changes) {
  list.items.clear();
  list.topIndex = 0;
  SyncComboText(w, list);
  *changes |= kItems | SelectionChanges(w);
  return MRFROMLONG(TRUE);
}

MRESULT SetTopIndex(Window&, ListBoxState& list, MPARAM mp1, MPARAM, unsigned* changes) {
  // Past the end the list shows its last line; an empty list stays at 0.
  list.topIndex = std::clamp<int>(LineOf(mp1), 0, std::max(Count(list) - 1, 0));
  *changes |= kItems;
  return MRFROMLONG(TRUE);
}

MRESULT QueryTopIndex(Window&, ListBoxState& list, MPARAM, MPARAM, unsigned*) {
  return MRFROMSHORT(list.items.empty() ? LIT_NONE : static_cast<SHORT>(list.topIndex));
}

MRESULT QuerySelection(Window&, ListBoxState& list, MPARAM mp1, MPARAM, unsigned*) {
  // From LIT_FIRST the first selected line, else the next one after the line given.
  const SHORT index = LineOf(mp1);
  const int start = index == LIT_FIRST ? 0 : index + 1;
  for (int i = std::max(start, 0); i < Count(list); ++i) {
    if (list.items[i].selected) return MRFROMSHORT(static_cast<SHORT>(i));
  }
  return MRFROMSHORT(LIT_NONE);
}

MRESULT SetItemText(Window& w, ListBoxState& list, MPARAM mp1, MPARAM mp2, unsigned* changes) {
  const SHORT index = LineOf(mp1);
  if (!HasLine(list, index)) return MRFROMLONG(FALSE);
  list.items[index].text = mp2 ? static_cast<const char*>(mp2) : "";
  SyncComboText(w, list);
  *changes |= kItems;
  return MRFROMLONG(TRUE);
}

MRESULT QueryItemTextLength(Window&, ListBoxState& list, MPARAM mp1, MPARAM, unsigned*) {
  const SHORT index = LineOf(mp1);
  return HasLine(list, index) ? MRFROMLONG(static_cast<LONG>(list.items[index].text.size()))
                              : MRFROMSHORT(LIT_ERROR);
}

MRESULT QueryItemText(Window&, ListBoxState& list, MPARAM mp1, MPARAM mp2, unsigned*) {
  // mp1: the line and the buffer size; at most size-1 characters and the terminator.
  const SHORT index = LineOf(mp1);
  LONG copied = 0;
  CopyText(HasLine(list, index) ? list.items[index].text : std::string(), SHORT2FROMMP(mp1),
           static_cast<char*>(mp2), &copied);
  return MRFROMLONG(copied);
}

// The program's own selection is announced like the user's: LN_SELECT (a combo box's list:
// CBN_LBSELECT) to the owner, when the selection changed.
MRESULT SelectItem(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  const SHORT index = LineOf(mp1);
  const bool select = SHORT1FROMMP(mp2) != 0;
  Model& m = TheModel();
  bool valid = false;
  bool combo = false;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    const ListBoxState* list = w ? ListStateOf(*w) : nullptr;
    if (!list) return MRFROMLONG(FALSE);
    valid = (index == LIT_NONE && !select) || HasLine(*list, index);
    combo = w->cls == WC_COMBOBOX;
  }
  if (!valid) return MRFROMLONG(FALSE);
  if (SelectLine(hwnd, index, select, true)) NotifyOwner(hwnd, combo ? CBN_LBSELECT : LN_SELECT);
  return MRFROMLONG(TRUE);
}

}  // namespace

bool SelectLine(HWND hwnd, int index, bool select, bool keepOthers) {
  Model& m = TheModel();
  bool changed = false;
  unsigned changes = 0;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    ListBoxState* list = w ? ListStateOf(*w) : nullptr;
    if (!list) return false;
    std::vector<ListItem>& items = list->items;
    if (index == LIT_NONE && !select) {
      for (ListItem& item : items) {
        changed |= item.selected;
        item.selected = false;
      }
    } else {
      if (index < 0 || index >= Count(*list)) return false;
      if (select && !(keepOthers && MultiSelect(*w))) {
        for (int i = 0; i < Count(*list); ++i) {
          if (i != index && items[i].selected) {
            items[i].selected = false;
            changed = true;
          }
        }
      }
      if (items[index].selected != select) {
        items[index].selected = select;
        changed = true;
      }
    }
    if (changed) {
      SyncComboText(*w, *list);
      changes = SelectionChanges(*w);
    }
  }
  Notify(hwnd, changes);
  return changed;
}

// The combo box's class uses this procedure too: it is a list box whose selected line is its text.
MRESULT ListBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case LM_QUERYITEMCOUNT:
      return Handle(hwnd, QueryItemCount, mp1, mp2);
    case LM_INSERTITEM:
      return Handle(hwnd, InsertItem, mp1, mp2);
    case LM_DELETEITEM:
      return Handle(hwnd, DeleteItem, mp1, mp2);
    case LM_DELETEALL:
      return Handle(hwnd, DeleteAll, mp1, mp2);
    case LM_SETTOPINDEX:
      return Handle(hwnd, SetTopIndex, mp1, mp2);
    case LM_QUERYTOPINDEX:
      return Handle(hwnd, QueryTopIndex, mp1, mp2);
    case LM_SELECTITEM:
      return SelectItem(hwnd, mp1, mp2);
    case LM_QUERYSELECTION:
      return Handle(hwnd, QuerySelection, mp1, mp2);
    case LM_SETITEMTEXT:
      return Handle(hwnd, SetItemText, mp1, mp2);
    case LM_QUERYITEMTEXTLENGTH:
      return Handle(hwnd, QueryItemTextLength, mp1, mp2);
    case LM_QUERYITEMTEXT:
      return Handle(hwnd, QueryItemText, mp1, mp2);
    default:
      return ControlDefault(hwnd, msg, mp1, mp2);
  }
}

}  // namespace pm
