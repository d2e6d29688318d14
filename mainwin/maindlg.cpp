// The main dialog's window procedure: its message dispatch.
#include "mainwin/mainwin.h"

#include "platform/dos.h"
#include "platform/pm.h"
#include "shell/shell.h"

MRESULT MainDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND frame = WinQueryWindow(dialog, QW_PARENT);
  switch (msg) {
    case WM_INITDLG:
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return nullptr;
    case WM_CLOSE:
      WinPostMsg(dialog, WM_QUIT, nullptr, nullptr);
      return nullptr;
    default:
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return WinDefDlgProc(dialog, msg, mp1, mp2);
  }
}

long StartWorker(void (*entry)(std::uintptr_t), unsigned long stackSize, HWND* arg) {
  TID tid = 0;
  APIRET rc = DosCreateThread(&tid, entry, reinterpret_cast<std::uintptr_t>(arg), CREATE_READY,
                              static_cast<ULONG>(stackSize));
  if (rc != NO_ERROR) return -1;
  return static_cast<long>(tid);
}
