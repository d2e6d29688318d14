// The main window's extraction mode: entered when a job starts, left at every end of it.
#include <cstdio>

#include "extract/extract.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

// Locks the dialog's controls while a job runs and frees them at its end; the Extract button stays
// live as Break, its press judged by ExtractState, which was set before the job's thread started.
void EnterExtractionMode(HWND* threadArg) {
  const HWND dialog = *threadArg;
  char line[80];
  std::snprintf(line, sizeof line, "Cache is %s; Number of sectors per transfer= %d",
                Settings.CacheFlags != 0 ? "ON" : "OFF", Settings.SectorsPerTransfer);
  PostLine(dialog, line);

  EnableControl(dialog, IDC_PLAY, FALSE);
  WinSetDlgItemText(dialog, IDC_EXTRACT, "Break");
  EnableControl(dialog, IDC_TRACKLIST, FALSE);
  EnableControl(dialog, IDC_LOADTOC, FALSE);
  EnableControl(dialog, IDC_DRIVEBOX, FALSE);
  EnableControl(dialog, IDC_TARGETDIR, FALSE);
}

void LeaveExtractionMode(HWND* threadArg) {
  const HWND dialog = *threadArg;
  EnableControl(dialog, IDC_PLAY, TRUE);
  WinSetDlgItemText(dialog, IDC_EXTRACT, "Extract");
  EnableControl(dialog, IDC_TRACKLIST, TRUE);
  EnableControl(dialog, IDC_LOADTOC, TRUE);
  EnableControl(dialog, IDC_DRIVEBOX, TRUE);
  // Without a target drive the directory field stays disabled.
  if (TargetDrive[0] != '\0') EnableControl(dialog, IDC_TARGETDIR, TRUE);
  WinSetDlgItemText(dialog, IDC_STATUS, "");
  // Stored last, so an earlier press is still a Break request, which this wipes out; DosExit then
  // unwinds the thread and ExtractJobEnd lowers ExtractJobRunning.
  ExtractState.store(EXTRACT_READY);
  DosExit(EXIT_THREAD, 0);
}
