// The main dialog's start-up: frame support, help, settings, log file, the drive scan, the
// CD-ROM menu and the default target.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "cdrom/cdrom.h"
#include "mainwin/controller.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"
#include "shell/shell.h"

namespace {

const char* Plural(int count) { return count >= 2 ? "s" : ""; }

void ScanDrives() {
  for (std::uint16_t n = 3; n <= 26; ++n) {
    std::int64_t result = ProbeDrive(n);
    if (result == -1) continue;
    if (result == 0) {
      if (CdDriveList.Count < kMaxDriveSlots) {
        CdDriveList.Entries[CdDriveList.Count++] = {n, CdNotReady.load()};
      }
    } else if (PartitionList.Count < kMaxDriveSlots) {
      PartitionList.Entries[PartitionList.Count++] = {n, result};
    }
  }
}

void ReportPartitions(HWND dialog) {
  char line[64];
  for (int k = 0; k < PartitionList.Count; ++k) {
    const PartitionEntry& entry = PartitionList.Entries[k];
    char item[3] = {DriveLetter(entry.DriveNumber), ':', '\0'};
    WinSendDlgItemMsg(dialog, IDC_DRIVEBOX, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                      MPFROMP(item));
    std::int64_t freeBytes = entry.FreeBytes;
    std::snprintf(line, sizeof line, "%" PRId64 " bytes available on %c:", freeBytes,
                  DriveLetter(entry.DriveNumber));
    SendLine(dialog, line);
  }
}

void ReportCdDrives(HWND dialog, HWND submenu, MENUITEM& item) {
  char line[64];
  for (int k = 0; k < CdDriveList.Count; ++k) {
    const CdDriveEntry& entry = CdDriveList.Entries[k];
    char text[4] = {'~', DriveLetter(entry.DriveNumber), ':', '\0'};
    item.id = static_cast<USHORT>(IDM_CDROMBASE + entry.DriveNumber);
    if (submenu != 0) WinSendMsg(submenu, MM_INSERTITEM, MPFROMP(&item), MPFROMP(text));
    std::snprintf(line, sizeof line, "CDROM %c: %sloaded!", DriveLetter(entry.DriveNumber),
                  entry.NotReady == 1 ? "not " : "");
    SendLine(dialog, line);
  }
}

// True when files can be made in the directory of this full path's last name. A directory that
// cannot be asked about counts as writable, so the target stays where it always was.
bool DirectoryWritable(const char* path, std::size_t dirEnd) {
  char dir[512];
  std::size_t len = std::min(dirEnd, sizeof dir - 2);
  std::memcpy(dir, path, len);
  if (len > 0 && dir[len - 1] == ':') dir[len++] = '\\';  // the root: "C:\", not the drive
  dir[len] = '\0';
  FILESTATUS3 info{};
  if (DosQueryPathInfo(dir, FIL_STANDARD, &info, sizeof info) != NO_ERROR) return true;
  return (info.attrFile & FILE_READONLY) == 0;
}

// The directory the program was started in, as a full path with a last name that the target
// drops ("C:\HOME\ME\*"); false when it lies on no drive.
bool StartDirectory(char* path, std::size_t size) {
  ULONG disk = 0;
  ULONG map = 0;
  if (DosQueryCurrentDisk(&disk, &map) != NO_ERROR || disk == 0 || size < 8) return false;
  char dir[512];
  ULONG dirSize = sizeof dir;
  if (DosQueryCurrentDir(disk, dir, &dirSize) != NO_ERROR) return false;
  const int written = std::snprintf(path, size, "%c:\\%s%s*", static_cast<char>('A' + disk - 1), dir,
                                    dir[0] != '\0' ? "\\" : "");
  return written > 0 && static_cast<std::size_t>(written) < size;
}

// The program's own directory becomes the target: its drive in the drive box, its directory in
// the entry field. Where it lies on no drive, or this user may not write there (an installed
// program), the start directory takes its place, or where that lies on no drive either, the root
// of the first partition: the first extraction has a target, and one it may write to.
void TakeProgramDirectory(HWND dialog) {
  TIB* tib = nullptr;
  PIB* pib = nullptr;
  char path[512] = "";
  if (DosGetInfoBlocks(&tib, &pib) != NO_ERROR || pib == nullptr ||
      DosQueryModuleName(pib->pib_hmte, sizeof path, path) != NO_ERROR) {
    path[0] = '\0';
  }
  path[sizeof path - 1] = '\0';

  const char* first = std::strchr(path, '\\');
  if (first == nullptr ||
      !DirectoryWritable(path, static_cast<std::size_t>(std::strrchr(path, '\\') - path))) {
    char start[sizeof path];
    if (StartDirectory(start, sizeof start)) {
      std::memcpy(path, start, sizeof path);
    } else if (PartitionList.Count > 0) {
      std::snprintf(path, sizeof path, "%c:\\*", DriveLetter(PartitionList.Entries[0].DriveNumber));
    } else if (first == nullptr) {
      // No partition at all: no default target, and the field shows none either.
      WinSetDlgItemText(dialog, IDC_TARGETDIR, TargetDir);
      return;
    }
    first = std::strchr(path, '\\');
  }
  const char* last = std::strrchr(path, '\\');

  std::size_t driveLen = static_cast<std::size_t>(first - path);
  if (driveLen > sizeof TargetDrive - 1) driveLen = sizeof TargetDrive - 1;
  std::memcpy(TargetDrive, path, driveLen);
  TargetDrive[driveLen] = '\0';

  for (int k = 0; k < PartitionList.Count; ++k) {
    if (TargetDrive[0] != '\0' && DriveLetter(PartitionList.Entries[k].DriveNumber) == TargetDrive[0]) {
      WinSendDlgItemMsg(dialog, IDC_DRIVEBOX, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(k)),
                        MPFROMLONG(TRUE));
    }
  }

  // A directory longer than TargetDir holds would be cut to one that does not exist: the
  // target stays at the drive's root instead.
  std::size_t dirLen = static_cast<std::size_t>(last - first);
  if (dirLen > sizeof TargetDir - 1) dirLen = 0;
  std::memcpy(TargetDir, first, dirLen);
  TargetDir[dirLen] = '\0';
  WinSetDlgItemText(dialog, IDC_TARGETDIR, TargetDir);
}

}  // namespace

void OnInitDialog(HWND dialog, MPARAM mp1, MPARAM mp2) {
  HWND frame = WinQueryWindow(dialog, QW_PARENT);
  DialogFrameSupport(frame, dialog, WM_INITDLG, mp1, mp2);

  const WindowDataBlock* windowData = DialogInstance(dialog);
  WinAssociateHelpInstance(windowData != nullptr ? windowData->HelpInstance : 0, frame);

  ThreadArg = new (std::nothrow) HWND(dialog);
  if (ThreadArg == nullptr) DosExit(EXIT_PROCESS, 1);

  MENUITEM item{};
  HWND menu = FrameMenu(dialog);
  WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(IDM_CDROM, FALSE), MPFROMP(&item));
  HWND submenu = item.hwndSubMenu;
  item.iPosition = MIT_END;
  item.afStyle = MIS_TEXT;
  item.afAttribute = 0;
  item.hwndSubMenu = 0;
  item.hItem = 0;

  WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(IDM_16BIT), nullptr);
  WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(IDM_44100), nullptr);
  if (LogFlag == 1) WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(IDM_LOGON), nullptr);

  ScanDrives();

  char line[64];
  std::snprintf(line, sizeof line, "%d partition%s & %d CDrom%s", PartitionList.Count,
                Plural(PartitionList.Count), CdDriveList.Count, Plural(CdDriveList.Count));
  SendLine(dialog, line);
  ReportPartitions(dialog);
  ReportCdDrives(dialog, submenu, item);

  // A single CD-ROM drive with a disc is opened at once, once the message loop runs; so is the
  // disc the program was started for, whatever other drives hold.
  const CdDriveEntry* chosen =
      CdDriveList.Count == 1 && CdNotReady.load() == 0 ? &CdDriveList.Entries[0] : nullptr;
  if (ULONG startDisc = 0; DosQueryStartDisc(&startDisc) == NO_ERROR) {
    chosen = nullptr;
    for (int k = 0; k < CdDriveList.Count; ++k) {
      const CdDriveEntry& entry = CdDriveList.Entries[k];
      if (entry.DriveNumber == startDisc && entry.NotReady == 0) chosen = &entry;
    }
  }
  if (chosen != nullptr) {
    SetMenuCheck(dialog, static_cast<USHORT>(IDM_CDROMBASE + chosen->DriveNumber), true);
    CdNotReady.store(chosen->NotReady);
    std::snprintf(DriveName, sizeof DriveName, "%c:", DriveLetter(chosen->DriveNumber));
    WinPostMsg(dialog, UM_OPENDRIVE, nullptr, nullptr);
  }

  TakeProgramDirectory(dialog);

  LogFormatIfOpen("Screen Width=%ld & Height=%ld",
                  static_cast<long>(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN)),
                  static_cast<long>(WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)));

  // A disc handed over that cannot be used says why here too: a desktop user never sees
  // standard error. One line, after the start-up lines.
  char problem[224];
  if (DosQueryStartDiscProblem(problem, sizeof problem) == NO_ERROR) {
    char text[256];
    std::snprintf(text, sizeof text, "Disc not usable: %s", problem);
    SendLine(dialog, text);
  }
}
