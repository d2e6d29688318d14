// The main dialog's window procedure: its message dispatch.
#include "mainwin/controller.h"
#include "mainwin/mainwin.h"
#include "mainwin/shared.h"
#include "platform/pm.h"
#include "resources/resources.h"
#include "shell/shell.h"

// Sorts the main dialog's messages: menu commands, control notifications and the private UM_
// messages go to their handlers, while a message without a case goes to the frame support and then
// to the default dialog procedure. WM_INITDLG does the set-up that later messages build on, such
// as ThreadArg and the drive lists.
MRESULT MainDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND frame = WinQueryWindow(dialog, QW_PARENT);
  switch (msg) {
    case WM_INITDLG:
      OnInitDialog(dialog, mp1, mp2);
      // FALSE tells Presentation Manager that the focus was not moved here.
      return nullptr;

    case WM_COMMAND: {
      USHORT id = SHORT1FROMMP(mp1);
      // A range test: a menu id outside these two bounds never reaches OnMenuCommand.
      if (id >= IDM_SEC1 && id <= IDM_44100) {
        OnMenuCommand(dialog, id);
      } else if (id == IDC_LOADTOC || id == IDC_EXTRACT || id == IDC_PLAY) {
        OnButton(dialog, id);
      }
      // Any other id, the CD-ROM drive items included, was handled before it got here.
      return nullptr;
    }

    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1);
      USHORT code = SHORT2FROMMP(mp1);
      if (id == IDC_DRIVEBOX || id == IDC_TARGETDIR) {
        OnTargetControl(dialog, id, code);
      } else if (id == IDC_TRACKLIST) {
        OnTrackListControl(dialog, code);
      }
      return nullptr;
    }

    case WM_MENUSELECT:
      return OnMenuSelect(dialog, mp1);

    case WM_INITMENU:
      return nullptr;

    case WM_CLOSE:
      // WM_QUIT ends the message loop later; the window still exists when this returns.
      WinPostMsg(dialog, WM_QUIT, nullptr, nullptr);
      return nullptr;

    case WM_TRANSLATEACCEL:
      // The frame tries the key first; the default procedure sees it only if the frame declines.
      if (WinSendMsg(frame, msg, mp1, mp2) != nullptr) return MRFROMLONG(TRUE);
      return WinDefDlgProc(dialog, msg, mp1, mp2);

    case WM_DESTROY:
      // The help instance lets go of the frame before the instance block is released.
      WinAssociateHelpInstance(0, frame);
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return nullptr;

    case UM_PLAYSTATE:
      OnPlayState(dialog, mp1);
      return nullptr;

    case UM_ADDLINE:
      OnAddLine(dialog, mp1);
      return nullptr;

    case UM_OPENDRIVE:
      return OnOpenDrive(dialog, mp1);

    default:
      // This call's result is dropped: the default procedure gives the answer.
      DialogFrameSupport(frame, dialog, msg, mp1, mp2);
      return WinDefDlgProc(dialog, msg, mp1, mp2);
  }
}
