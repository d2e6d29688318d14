// The message list (UM_ADDLINE) and the log file commands On and Off.
#include <cstring>

#include "mainwin/controller.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"

namespace {
constexpr const char* kLogFileName = "Quillmar.LOG";
// Create or replace; write-through, no cache, not inherited, deny write, write only.
constexpr ULONG kLogOpenFlags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
constexpr ULONG kLogOpenMode = OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_NOINHERIT |
                               OPEN_SHARE_DENYWRITE | OPEN_ACCESS_WRITEONLY;
static_assert(kLogOpenFlags == 0x12 && kLogOpenMode == 0x50A1);
}  // namespace

void OnAddLine(HWND dialog, MPARAM mp1) {
  const char* text = static_cast<const char*>(PVOIDFROMMP(mp1));
  if (text == nullptr) return;
  WinSendDlgItemMsg(dialog, IDC_MESSAGES, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                    MPFROMP(text));
  LONG count = LONGFROMMR(WinSendDlgItemMsg(dialog, IDC_MESSAGES, LM_QUERYITEMCOUNT, nullptr, nullptr));
  WinSendDlgItemMsg(dialog, IDC_MESSAGES, LM_SETTOPINDEX, MPFROMSHORT(static_cast<USHORT>(count)), nullptr);
  // The list keeps its own copy; a posted copy is ours to free now.
  ReleasePostedLine(text);
}

void OpenLogFile(HWND dialog) {
  // A log that is open stays as it is: reopening would empty it under the running program.
  if (LogFile == 0) {
    HFILE handle = 0;
    ULONG action = 0;
    APIRET rc =
        DosOpen(kLogFileName, &handle, &action, 1, FILE_ARCHIVED, kLogOpenFlags, kLogOpenMode, nullptr);
    if (rc == NO_ERROR && handle != 0) {
      LogFile = handle;
    } else {
      SendLine(dialog, "Cannot create Quillmar.LOG file!");
    }
  }
  SetMenuCheck(dialog, IDM_LOGON, true);
  SetMenuCheck(dialog, IDM_LOGOFF, false);
}

void CloseLogFile() {
  if (LogFile != 0) {
    DosClose(LogFile);
    LogFile = 0;
  }
}
