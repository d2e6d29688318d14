// Internal interface between the main dialog's handler files (not used outside mainwin/).
#pragma once

#include <cstdint>

#include "mainwin/shared.h"
#include "platform/pm.h"

// Worker bookkeeping the controller keeps for itself: each flag is raised before its worker is
// started and lowered when that worker's thread ends, however it ends.
extern SharedByte TocReadRunning;     // a GetToC_Thread is running
extern SharedByte ExtractJobRunning;  // an Extract_Thread is running
extern SharedByte PlayThreadRunning;  // an AudioPlay_Thread is running

// Start-up (WM_INITDLG).
void OnInitDialog(HWND dialog, MPARAM mp1, MPARAM mp2);

// CD-ROM drive and target location.
MRESULT OnMenuSelect(HWND dialog, MPARAM mp1);
MRESULT OnOpenDrive(HWND dialog, MPARAM mp1);
void OnTargetControl(HWND dialog, USHORT id, USHORT code);
void ComposeOutputPath();
// Makes item `index` of the drive box the target drive and `dir` the Target dir text.
void RestoreTarget(HWND dialog, int index, const char* dir);
// True while a worker uses DriveHandle (reading, playback or extraction).
bool DriveInUse();

// Menu commands 258 to 290.
void OnMenuCommand(HWND dialog, USHORT id);
HWND FrameMenu(HWND dialog);
void SetMenuCheck(HWND dialog, USHORT id, bool checked);
bool IsMenuChecked(HWND dialog, USHORT id);

// Save Settings, Load Settings > Defaults and > User; OfferSettingsFile greys both items out
// while a job runs (false) and gives them back at its end (true).
void SaveSettings(HWND dialog);
void LoadDefaultSettings(HWND dialog);
void LoadUserSettings(HWND dialog);
void OfferSettingsFile(HWND dialog, bool offer);

// Buttons, track list, playback state.
void OnButton(HWND dialog, USHORT id);
void OnTrackListControl(HWND dialog, USHORT code);
void OnPlayState(HWND dialog, MPARAM mp1);
// Empties the track list; no line is selected afterwards, so there is no current track.
void ClearTrackList(HWND dialog);

// Message list and log file.
void OnAddLine(HWND dialog, MPARAM mp1);
void OpenLogFile(HWND dialog);
void CloseLogFile();
