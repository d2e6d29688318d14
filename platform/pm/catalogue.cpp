// The message catalogue: every message the platform knows, by number and name.
#include <cstdio>
#include <iterator>

#include "platform/pm/model.h"

namespace pm {

namespace {

// Turns message numbers into readable names. A constant table pairs each number with the spelling
// of its constant; one function scans it for an entry, and the other builds on that scan to return
// text, formatting the number itself when no entry matches. The table is never written, so lookups
// need no lock.
constexpr MessageInfo kCatalogue[] = {
    {WM_NULL, "WM_NULL"},
    {WM_CREATE, "WM_CREATE"},
    {WM_DESTROY, "WM_DESTROY"},
    {WM_ENABLE, "WM_ENABLE"},
    {WM_SHOW, "WM_SHOW"},
    {WM_MOVE, "WM_MOVE"},
    {WM_SIZE, "WM_SIZE"},
    {WM_SETWINDOWPARAMS, "WM_SETWINDOWPARAMS"},
    {WM_QUERYWINDOWPARAMS, "WM_QUERYWINDOWPARAMS"},
    {WM_COMMAND, "WM_COMMAND"},
    {WM_SYSCOMMAND, "WM_SYSCOMMAND"},
    {WM_HELP, "WM_HELP"},
    {WM_CLOSE, "WM_CLOSE"},
    {WM_QUIT, "WM_QUIT"},
    {WM_CONTROL, "WM_CONTROL"},
    {WM_INITMENU, "WM_INITMENU"},
    {WM_MENUSELECT, "WM_MENUSELECT"},
    {WM_MENUEND, "WM_MENUEND"},
    {WM_INITDLG, "WM_INITDLG"},
    {WM_TRANSLATEACCEL, "WM_TRANSLATEACCEL"},
    {WM_QUERYTRACKINFO, "WM_QUERYTRACKINFO"},
    {WM_QUERYBORDERSIZE, "WM_QUERYBORDERSIZE"},
    {WM_FORMATFRAME, "WM_FORMATFRAME"},
    {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
    {EM_SETTEXTLIMIT, "EM_SETTEXTLIMIT"},
    {LM_QUERYITEMCOUNT, "LM_QUERYITEMCOUNT"},
    {LM_INSERTITEM, "LM_INSERTITEM"},
    {LM_SETTOPINDEX, "LM_SETTOPINDEX"},
    {LM_DELETEITEM, "LM_DELETEITEM"},
    {LM_SELECTITEM, "LM_SELECTITEM"},
    {LM_QUERYSELECTION, "LM_QUERYSELECTION"},
    {LM_SETITEMTEXT, "LM_SETITEMTEXT"},
    {LM_QUERYITEMTEXTLENGTH, "LM_QUERYITEMTEXTLENGTH"},
    {LM_QUERYITEMTEXT, "LM_QUERYITEMTEXT"},
    {LM_QUERYTOPINDEX, "LM_QUERYTOPINDEX"},
    {LM_DELETEALL, "LM_DELETEALL"},
    {MM_INSERTITEM, "MM_INSERTITEM"},
    {MM_DELETEITEM, "MM_DELETEITEM"},
    {MM_QUERYITEM, "MM_QUERYITEM"},
    {MM_QUERYITEMCOUNT, "MM_QUERYITEMCOUNT"},
    {MM_QUERYITEMTEXT, "MM_QUERYITEMTEXT"},
    {MM_SETITEMTEXT, "MM_SETITEMTEXT"},
    {MM_ITEMIDFROMPOSITION, "MM_ITEMIDFROMPOSITION"},
    {MM_QUERYITEMATTR, "MM_QUERYITEMATTR"},
    {MM_SETITEMATTR, "MM_SETITEMATTR"},
    {HM_DISPLAY_HELP, "HM_DISPLAY_HELP"},
    {HM_HELP_INDEX, "HM_HELP_INDEX"},
    {HM_HELP_CONTENTS, "HM_HELP_CONTENTS"},
};

}  // namespace

// Linear scan, first match wins. The result points into the static table, so it stays valid for
// the whole run and must not be freed; an unlisted number gives null.
const MessageInfo* FindMessageInfo(ULONG msg) {
  for (const MessageInfo& info : kCatalogue) {
    // The loop variable is a reference, so this is the address of the table entry, not of a local
    // copy.
    if (info.msg == msg) return &info;
  }
  return nullptr;
}

std::string MessageName(ULONG msg) {
  if (const MessageInfo* info = FindMessageInfo(msg)) return info->name;
  // The longest text written here, "WM_USER+65535", takes 14 bytes with its terminator.
  char buf[32];
  // Covers 0x1000 to 0x10FFF, with the offset in decimal: 0x1005 becomes "WM_USER+5".
  if (msg >= WM_USER && msg < WM_USER + 0x10000) {
    std::snprintf(buf, sizeof buf, "WM_USER+%u", static_cast<unsigned>(msg - WM_USER));
  } else {
    // Pads to at least four digits: 0x23 gives "0x0023", while 0x11000 keeps all five.
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(msg));
  }
  return buf;
}

}  // namespace pm
