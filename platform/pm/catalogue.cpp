// The message catalogue: every message the platform knows, with its kind and pointer parameters.
#include <cstdio>
#include <iterator>

#include "platform/pm/model.h"

namespace pm {

namespace {

// posted: the system posts it (else sends it). mp1/mp2: the parameter carries a pointer.
constexpr MessageInfo kCatalogue[] = {
    {WM_NULL, "WM_NULL", false, false, false},
    {WM_CREATE, "WM_CREATE", false, true, false},
    {WM_DESTROY, "WM_DESTROY", false, false, false},
    {WM_ENABLE, "WM_ENABLE", false, false, false},
    {WM_SHOW, "WM_SHOW", false, false, false},
    {WM_MOVE, "WM_MOVE", false, false, false},
    {WM_SIZE, "WM_SIZE", false, false, false},
    {WM_SETWINDOWPARAMS, "WM_SETWINDOWPARAMS", false, true, false},
    {WM_QUERYWINDOWPARAMS, "WM_QUERYWINDOWPARAMS", false, true, false},
    {WM_COMMAND, "WM_COMMAND", true, false, false},
    {WM_SYSCOMMAND, "WM_SYSCOMMAND", true, false, false},
    {WM_HELP, "WM_HELP", true, false, false},
    {WM_CLOSE, "WM_CLOSE", true, false, false},
    {WM_QUIT, "WM_QUIT", true, false, false},
    {WM_CONTROL, "WM_CONTROL", false, false, false},
    {WM_INITMENU, "WM_INITMENU", false, false, false},
    {WM_MENUSELECT, "WM_MENUSELECT", false, false, false},
    {WM_MENUEND, "WM_MENUEND", false, false, false},
    {WM_INITDLG, "WM_INITDLG", false, false, true},
    {WM_TRANSLATEACCEL, "WM_TRANSLATEACCEL", false, true, false},
    {WM_QUERYTRACKINFO, "WM_QUERYTRACKINFO", false, false, true},
    {WM_QUERYBORDERSIZE, "WM_QUERYBORDERSIZE", false, true, false},
    {WM_FORMATFRAME, "WM_FORMATFRAME", false, true, true},
    {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED", false, true, false},
    {EM_SETTEXTLIMIT, "EM_SETTEXTLIMIT", false, false, false},
    {LM_QUERYITEMCOUNT, "LM_QUERYITEMCOUNT", false, false, false},
    {LM_INSERTITEM, "LM_INSERTITEM", false, false, true},
    {LM_SETTOPINDEX, "LM_SETTOPINDEX", false, false, false},
    {LM_DELETEITEM, "LM_DELETEITEM", false, false, false},
    {LM_SELECTITEM, "LM_SELECTITEM", false, false, false},
    {LM_QUERYSELECTION, "LM_QUERYSELECTION", false, false, false},
    {LM_SETITEMTEXT, "LM_SETITEMTEXT", false, false, true},
    {LM_QUERYITEMTEXTLENGTH, "LM_QUERYITEMTEXTLENGTH", false, false, false},
    {LM_QUERYITEMTEXT, "LM_QUERYITEMTEXT", false, false, true},
    {LM_QUERYTOPINDEX, "LM_QUERYTOPINDEX", false, false, false},
    {LM_DELETEALL, "LM_DELETEALL", false, false, false},
    {MM_INSERTITEM, "MM_INSERTITEM", false, true, true},
    {MM_DELETEITEM, "MM_DELETEITEM", false, false, false},
    {MM_QUERYITEM, "MM_QUERYITEM", false, false, true},
    {MM_QUERYITEMCOUNT, "MM_QUERYITEMCOUNT", false, false, false},
    {MM_QUERYITEMTEXT, "MM_QUERYITEMTEXT", false, false, true},
    {MM_SETITEMTEXT, "MM_SETITEMTEXT", false, false, true},
    {MM_ITEMIDFROMPOSITION, "MM_ITEMIDFROMPOSITION", false, false, false},
    {MM_QUERYITEMATTR, "MM_QUERYITEMATTR", false, false, false},
    {MM_SETITEMATTR, "MM_SETITEMATTR", false, false, false},
    {HM_DISPLAY_HELP, "HM_DISPLAY_HELP", false, false, false},
    {HM_HELP_INDEX, "HM_HELP_INDEX", false, false, false},
    {HM_HELP_CONTENTS, "HM_HELP_CONTENTS", false, false, false},
};

}  // namespace

const MessageInfo* FindMessageInfo(ULONG msg) {
  for (const MessageInfo& info : kCatalogue) {
    if (info.msg == msg) return &info;
  }
  return nullptr;
}

std::string MessageName(ULONG msg) {
  if (const MessageInfo* info = FindMessageInfo(msg)) return info->name;
  char buf[32];
  if (msg >= WM_USER && msg < WM_USER + 0x10000) {
    std::snprintf(buf, sizeof buf, "WM_USER+%u", static_cast<unsigned>(msg - WM_USER));
  } else {
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(msg));
  }
  return buf;
}

}  // namespace pm
