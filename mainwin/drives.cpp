// The choice of CD-ROM drive (menu and UM_OPENDRIVE) and of the target drive and directory.
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "mainwin/controller.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"

void ComposeOutputPath() {
  std::snprintf(OutputPath, sizeof OutputPath, "%s%s%s.%s", TargetDrive, TargetDir, TrackBaseName,
                Settings.FileExt);
}

bool DriveInUse() {
  std::uint8_t state = ExtractState.load();
  return state == EXTRACT_RUNNING || state == EXTRACT_BREAK || ExtractJobRunning.load() != 0 ||
         AudioPlaying.load() != 0 || PlayThreadRunning.load() != 0 || TocReadRunning.load() != 0;
}

MRESULT OnMenuSelect(HWND dialog, MPARAM mp1) {
  USHORT id = SHORT1FROMMP(mp1);
  if (SHORT2FROMMP(mp1) != 1) return MRFROMLONG(FALSE);
  if (id <= IDM_CDROMBASE || CdDriveList.Count == 0) return MRFROMLONG(TRUE);

  // Reopening DriveHandle under a running worker would pull the drive from under it.
  if (DriveInUse()) {
    SendLine(dialog, "CDrom in use, wait until the current operation ends!");
    return MRFROMLONG(TRUE);
  }

  std::uint16_t chosen = static_cast<std::uint16_t>(id - IDM_CDROMBASE);
  const char letter = DriveLetter(chosen);
  char line[64];
  for (int k = 0; k < CdDriveList.Count; ++k) {
    CdDriveEntry& entry = CdDriveList.Entries[k];
    SetMenuCheck(dialog, static_cast<USHORT>(IDM_CDROMBASE + entry.DriveNumber), false);
    if (entry.DriveNumber != chosen) continue;

    ProbeDrive(chosen);
    entry.NotReady = CdNotReady.load();
    MRESULT opened = WinSendMsg(dialog, UM_OPENDRIVE, MPFROMSHORT(static_cast<USHORT>(letter)), nullptr);
    std::snprintf(DriveName, sizeof DriveName, "%c:", letter);
    if (LONGFROMMR(opened) == 1 && CdNotReady.load() == 0) {
      SetMenuCheck(dialog, id, true);
      // Posted, so it comes after the lines the table-of-contents reader sends meanwhile.
      std::snprintf(line, sizeof line, "Looking for CDrom %s", DriveName);
      PostLine(dialog, line);
    } else {
      ClearTrackList(dialog);
      EnableControl(dialog, IDC_EXTRACT, false);
      EnableControl(dialog, IDC_PLAY, false);
      EnableControl(dialog, IDC_LOADTOC, false);
      std::snprintf(line, sizeof line, "CDrom %s is empty!", DriveName);
      SendLine(dialog, line);
    }
  }
  return MRFROMLONG(TRUE);
}

MRESULT OnOpenDrive(HWND dialog, MPARAM mp1) {
  if (CdNotReady.load() != 0) return MRFROMLONG(0);
  if (DriveHandle != 0) {
    DosClose(DriveHandle);
    DriveHandle = 0;
  }
  USHORT letter = SHORT1FROMMP(mp1);
  if (letter != 0) std::snprintf(DriveName, sizeof DriveName, "%c:", static_cast<char>(letter));
  APIRET rc = OpenCdDrive();
  if (rc != NO_ERROR || DriveHandle == 0) {
    DriveHandle = 0;
    SendLine(dialog, "CDROM_ERROR!");
    return MRFROMLONG(0);
  }
  WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(IDC_LOADTOC), nullptr);
  return MRFROMLONG(1);
}

namespace {

// Copies the drive box's selected item ("D:") into TargetDrive; false when nothing is selected.
bool TakeSelectedDrive(HWND dialog) {
  SHORT index = SHORT1FROMMR(WinSendDlgItemMsg(dialog, IDC_DRIVEBOX, LM_QUERYSELECTION,
                                               MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), nullptr));
  if (index < 0) return false;
  char text[3] = "";
  WinSendDlgItemMsg(dialog, IDC_DRIVEBOX, LM_QUERYITEMTEXT,
                    MPFROM2SHORT(static_cast<USHORT>(index), sizeof text), MPFROMP(text));
  text[sizeof text - 1] = '\0';
  std::memcpy(TargetDrive, text, sizeof TargetDrive);
  return true;
}

}  // namespace

void OnTargetControl(HWND dialog, USHORT id, USHORT code) {
  if (id == IDC_DRIVEBOX) {
    if (code == CBN_SHOWLIST) {
      TakeSelectedDrive(dialog);
      // Opening the list sends the target to the root of the drive.
      WinSetDlgItemText(dialog, IDC_TARGETDIR, "");
      TargetDir[0] = '\0';
      ComposeOutputPath();
    } else if (code == CBN_LBSELECT) {
      // The drive the user picked is the target, not the one selected when the list opened.
      if (TakeSelectedDrive(dialog)) ComposeOutputPath();
    }
  } else if (id == IDC_TARGETDIR && code == EN_KILLFOCUS) {
    WinQueryDlgItemText(dialog, IDC_TARGETDIR, sizeof TargetDir, TargetDir);
    TargetDir[sizeof TargetDir - 1] = '\0';
    ComposeOutputPath();
  }
}

void RestoreTarget(HWND dialog, int index, const char* dir) {
  WinSendDlgItemMsg(dialog, IDC_DRIVEBOX, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(index)),
                    MPFROMLONG(TRUE));
  if (!TakeSelectedDrive(dialog)) return;
  WinSetDlgItemText(dialog, IDC_TARGETDIR, dir);
  std::snprintf(TargetDir, sizeof TargetDir, "%s", dir);
  ComposeOutputPath();
}
