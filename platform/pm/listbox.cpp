// The list box: items, selection and top index, and its notifications. The combo box shares
// the list messages.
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

int Count(const Window& w) { return static_cast<int>(w.items.size()); }

// A combo box shows its selected line as its text.
void SyncComboText(Window& w) {
  if (w.cls != WC_COMBOBOX) return;
  auto it = std::find_if(w.items.begin(), w.items.end(), [](const ListItem& i) { return i.selected; });
  w.text = it == w.items.end() ? std::string() : it->text;
}

unsigned SelectionChanges(const Window& w) {
  return w.cls == WC_COMBOBOX ? (kSelection | kText) : kSelection;
}

MRESULT InsertItem(Window& w, SHORT index, const char* text, unsigned* changes) {
  ListItem item{text ? text : "", false};
  int at = Count(w);
  if (index == kSortAscending || index == kSortDescending) {
    auto pos = std::find_if(w.items.begin(), w.items.end(), [&](const ListItem& other) {
      const int c = std::strcmp(item.text.c_str(), other.text.c_str());
      return index == kSortAscending ? c < 0 : c > 0;
    });
    at = static_cast<int>(pos - w.items.begin());
  } else if (index >= 0 && index < Count(w)) {
    at = index;
  } else if (index != LIT_END && index < 0) {
    return MRFROMSHORT(LIT_ERROR);
  }
  w.items.insert(w.items.begin() + at, std::move(item));
  *changes |= kItems;
  return MRFROMSHORT(static_cast<SHORT>(at));
}

}  // namespace

bool SelectLine(HWND hwnd, int index, bool select, bool keepOthers) {
  Model& m = TheModel();
  bool changed = false;
  unsigned changes = 0;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return false;
    if (index == LIT_NONE && !select) {
      for (ListItem& item : w->items) {
        changed |= item.selected;
        item.selected = false;
      }
    } else {
      if (index < 0 || index >= Count(*w)) return false;
      if (select && !(keepOthers && MultiSelect(*w))) {
        for (int i = 0; i < Count(*w); ++i) {
          if (i != index && w->items[i].selected) {
            w->items[i].selected = false;
            changed = true;
          }
        }
      }
      if (w->items[index].selected != select) {
        w->items[index].selected = select;
        changed = true;
      }
    }
    if (changed) {
      SyncComboText(*w);
      changes = SelectionChanges(*w);
    }
  }
  Notify(hwnd, changes);
  return changed;
}

void NotifyOwner(HWND control, USHORT code) {
  HWND owner = WinQueryWindow(control, QW_OWNER);
  USHORT id = WinQueryWindowUShort(control, QWS_ID);
  if (owner == 0 || owner == HWND_DESKTOP) return;
  WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(id, code), MPFROMHWND(control));
}

MRESULT ListMessage(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, bool* handled) {
  *handled = true;
  if (msg == LM_SELECTITEM) {
    // The program's own selection is announced like the user's: LN_SELECT (a combo box's list:
    // CBN_LBSELECT) to the owner, when the selection changed.
    const SHORT index = static_cast<SHORT>(SHORT1FROMMP(mp1));
    const bool select = SHORT1FROMMP(mp2) != 0;
    Model& m = TheModel();
    bool valid = false;
    bool combo = false;
    {
      std::lock_guard lk(m.mu);
      Window* w = m.Find(hwnd);
      if (!w) return MRFROMLONG(FALSE);
      valid = (index == LIT_NONE && !select) || (index >= 0 && index < Count(*w));
      combo = w->cls == WC_COMBOBOX;
    }
    if (!valid) return MRFROMLONG(FALSE);
    if (SelectLine(hwnd, index, select, true)) NotifyOwner(hwnd, combo ? CBN_LBSELECT : LN_SELECT);
    return MRFROMLONG(TRUE);
  }

  Model& m = TheModel();
  unsigned changes = 0;
  MRESULT result = nullptr;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return nullptr;
    const SHORT index = static_cast<SHORT>(SHORT1FROMMP(mp1));
    const bool inRange = index >= 0 && index < Count(*w);
    switch (msg) {
      case LM_QUERYITEMCOUNT: result = MRFROMLONG(Count(*w)); break;
      case LM_INSERTITEM: result = InsertItem(*w, index, static_cast<const char*>(mp2), &changes); break;
      case LM_DELETEITEM:
        if (inRange) {
          const bool wasSelected = w->items[index].selected;
          w->items.erase(w->items.begin() + index);
          if (w->topIndex >= Count(*w)) w->topIndex = std::max(Count(*w) - 1, 0);
          changes |= kItems | (wasSelected ? SelectionChanges(*w) : 0u);
          SyncComboText(*w);
        }
        result = MRFROMLONG(Count(*w));
        break;
      case LM_DELETEALL:
        w->items.clear();
        w->topIndex = 0;
        SyncComboText(*w);
        changes |= kItems | SelectionChanges(*w);
        result = MRFROMLONG(TRUE);
        break;
      case LM_SETTOPINDEX:
        // Past the end the list shows its last line; an empty list stays at 0.
        w->topIndex = std::clamp<int>(static_cast<SHORT>(SHORT1FROMMP(mp1)), 0, std::max(Count(*w) - 1, 0));
        changes |= kItems;
        result = MRFROMLONG(TRUE);
        break;
      case LM_QUERYTOPINDEX: result = MRFROMSHORT(w->items.empty() ? LIT_NONE : static_cast<SHORT>(w->topIndex)); break;
      case LM_QUERYSELECTION: {
        // From LIT_FIRST the first selected line, else the next one after the line given.
        const int start = index == LIT_FIRST ? 0 : index + 1;
        SHORT found = LIT_NONE;
        for (int i = std::max(start, 0); i < Count(*w); ++i) {
          if (w->items[i].selected) {
            found = static_cast<SHORT>(i);
            break;
          }
        }
        result = MRFROMSHORT(found);
        break;
      }
      case LM_SETITEMTEXT:
        if (!inRange) {
          result = MRFROMLONG(FALSE);
          break;
        }
        w->items[index].text = mp2 ? static_cast<const char*>(mp2) : "";
        SyncComboText(*w);
        changes |= kItems;
        result = MRFROMLONG(TRUE);
        break;
      case LM_QUERYITEMTEXTLENGTH:
        result = inRange ? MRFROMLONG(static_cast<LONG>(w->items[index].text.size())) : MRFROMSHORT(LIT_ERROR);
        break;
      case LM_QUERYITEMTEXT: {
        // mp1: the line and the buffer size; at most size-1 characters and the terminator.
        LONG copied = 0;
        CopyText(inRange ? w->items[index].text : std::string(), SHORT2FROMMP(mp1), static_cast<char*>(mp2),
                 &copied);
        result = MRFROMLONG(copied);
        break;
      }
      default: *handled = false; break;
    }
  }
  Notify(hwnd, changes);
  return result;
}

MRESULT ListBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  bool handled = false;
  MRESULT r = ListMessage(hwnd, msg, mp1, mp2, &handled);
  return handled ? r : ControlDefault(hwnd, msg, mp1, mp2);
}

}  // namespace pm
