// Menu commands: settings with their check marks, the log file, the settings file, help,
// product information and Exit.
#include <cstring>
#include <iterator>

#include "cdrom/cdrom.h"
#include "mainwin/controller.h"
#include "mainwin/mainwin.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"
#include "shell/shell.h"

namespace {

// Read by the same index as kSectorCounts, so both arrays must keep the same length and order:
// IDM_SEC10 at index 2 gives 10 sectors.
constexpr USHORT kSectorItems[] = {IDM_SEC1, IDM_SEC4, IDM_SEC10, IDM_SEC15, IDM_SEC20, IDM_SEC27};
constexpr std::uint8_t kSectorCounts[] = {1, 4, 10, 15, 20, 27};

// Walks the whole table so that checking one item unchecks the others. An id outside the table
// would clear every mark and leave SectorsPerTransfer as it was.
void ChooseSectors(HWND dialog, USHORT id) {
  for (std::size_t k = 0; k < std::size(kSectorItems); ++k) {
    if (kSectorItems[k] == id) Settings.SectorsPerTransfer = kSectorCounts[k];
    SetMenuCheck(dialog, kSectorItems[k], kSectorItems[k] == id);
  }
}

void SetWav() {
  Settings.OutputFormat = 1;
  // Four bytes, so the terminator is copied along with the three letters.
  std::memcpy(Settings.FileExt, "WAV", 4);
}

// After a width was chosen: a WAV selection needs one rate checked too.
void RateRule(HWND dialog) {
  bool low = IsMenuChecked(dialog, IDM_22050);
  bool high = IsMenuChecked(dialog, IDM_44100);
  // Both marks are off after RAW, which leaves SampleRate alone, so the last rate comes back: RAW
  // over 22050 and then 16 bit checks 22050 again. Any other stored rate shows as 44100.
  if (!low && !high) SetMenuCheck(dialog, Settings.SampleRate == 22050 ? IDM_22050 : IDM_44100, true);
}

// After a rate was chosen: a WAV selection needs one width checked too.
void WidthRule(HWND dialog) {
  bool narrow = IsMenuChecked(dialog, IDM_8BIT);
  bool wide = IsMenuChecked(dialog, IDM_16BIT);
  // The mirror case: a stored width of 8 checks the 8-bit item, any other value the 16-bit one.
  if (!narrow && !wide) SetMenuCheck(dialog, Settings.BitsPerSample == 8 ? IDM_8BIT : IDM_16BIT, true);
}

HWND HelpInstanceOf(HWND dialog) {
  const WindowDataBlock* windowData = DialogInstance(dialog);
  return windowData != nullptr ? windowData->HelpInstance : 0;
}

void SendHelp(HWND dialog, ULONG msg) {
  HWND help = HelpInstanceOf(dialog);
  if (help != 0) WinSendMsg(help, msg, nullptr, nullptr);
}

void Exit(HWND dialog) {
  // The drive stops playing before the window goes; a running extraction ends with the process.
  long tid = StartWorker(AudioStop_Thread, kWorkerStack, ThreadArg);
  // With -1 there is no thread to wait for, and the window is closed at once.
  if (tid != -1) {
    TID waitFor = static_cast<TID>(tid);
    // Blocks until the stop thread has ended; without it WM_CLOSE could overtake the stop.
    DosWaitThread(&waitFor, DCWW_WAIT);
  }
  WinSendMsg(dialog, WM_CLOSE, nullptr, nullptr);
}

}  // namespace

// The menu belongs to the frame, which is the dialog's parent, so it cannot be looked up from the
// dialog itself.
HWND FrameMenu(HWND dialog) { return WinWindowFromID(WinQueryWindow(dialog, QW_PARENT), FID_MENU); }

void SetMenuCheck(HWND dialog, USHORT id, bool checked) {
  // The second parameter pairs a mask with a value: only the MIA_CHECKED bit changes, so an item
  // greyed by OfferSettingsFile stays grey.
  WinSendMsg(FrameMenu(dialog), MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
             MPFROM2SHORT(MIA_CHECKED, checked ? MIA_CHECKED : 0));
}

bool IsMenuChecked(HWND dialog, USHORT id) {
  return WinSendMsg(FrameMenu(dialog), MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED)) !=
         nullptr;
}

// Loading settings sends these same commands, so a change to a case also changes what a loaded
// file or the defaults do.
void OnMenuCommand(HWND dialog, USHORT id) {
  switch (id) {
    case IDM_SEC1:
    case IDM_SEC4:
    case IDM_SEC10:
    case IDM_SEC15:
    case IDM_SEC20:
    case IDM_SEC27:
      ChooseSectors(dialog, id);
      break;

    case IDM_CACHEON:
      // SaveSettings writes cache=ON for any nonzero CacheFlags, so this value must stay different
      // from the 0 of IDM_CACHEOFF.
      Settings.CacheFlags = OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE;
      SetMenuCheck(dialog, IDM_CACHEON, true);
      SetMenuCheck(dialog, IDM_CACHEOFF, false);
      break;
    case IDM_CACHEOFF:
      Settings.CacheFlags = 0;
      SetMenuCheck(dialog, IDM_CACHEON, false);
      SetMenuCheck(dialog, IDM_CACHEOFF, true);
      break;

    case IDM_LOGON:
      // Sets both log marks itself, even when the file cannot be opened; CloseLogFile touches no
      // marks, so the Off case sets them here.
      OpenLogFile(dialog);
      break;
    case IDM_LOGOFF:
      CloseLogFile();
      SetMenuCheck(dialog, IDM_LOGON, false);
      SetMenuCheck(dialog, IDM_LOGOFF, true);
      break;

    case IDM_HELPINDEX:
      SendHelp(dialog, HM_HELP_INDEX);
      break;
    case IDM_HELPGENERAL:
      WinSendMsg(dialog, WM_HELP, nullptr, nullptr);
      break;
    case IDM_HELPCONTENTS:
      SendHelp(dialog, HM_HELP_CONTENTS);
      break;
    case IDM_HELPUSING:
      SendHelp(dialog, HM_DISPLAY_HELP);
      break;

    case IDM_PRODUCTINFO:
      WinMessageBox(HWND_DESKTOP, dialog, "Quillmar ", "Product Information", 0, MB_MOVEABLE | MB_OK);
      break;

    case IDM_EXIT:
      Exit(dialog);
      break;

    case IDM_RAW:
      // BitsPerSample and SampleRate are left alone, because RateRule and WidthRule need them to
      // restore a mark when WAV is chosen again.
      Settings.OutputFormat = 0;
      std::memcpy(Settings.FileExt, "RAW", 4);
      SetMenuCheck(dialog, IDM_RAW, true);
      SetMenuCheck(dialog, IDM_8BIT, false);
      SetMenuCheck(dialog, IDM_16BIT, false);
      SetMenuCheck(dialog, IDM_22050, false);
      SetMenuCheck(dialog, IDM_44100, false);
      break;
    case IDM_8BIT:
      Settings.BitsPerSample = 8;
      SetWav();
      SetMenuCheck(dialog, IDM_8BIT, true);
      SetMenuCheck(dialog, IDM_16BIT, false);
      SetMenuCheck(dialog, IDM_RAW, false);
      RateRule(dialog);
      break;
    case IDM_16BIT:
      Settings.BitsPerSample = 16;
      SetWav();
      SetMenuCheck(dialog, IDM_8BIT, false);
      SetMenuCheck(dialog, IDM_16BIT, true);
      SetMenuCheck(dialog, IDM_RAW, false);
      RateRule(dialog);
      break;
    case IDM_22050:
      Settings.SampleRate = 22050;
      SetWav();
      SetMenuCheck(dialog, IDM_22050, true);
      SetMenuCheck(dialog, IDM_44100, false);
      SetMenuCheck(dialog, IDM_RAW, false);
      WidthRule(dialog);
      break;
    case IDM_44100:
      Settings.SampleRate = 44100;
      SetWav();
      SetMenuCheck(dialog, IDM_22050, false);
      SetMenuCheck(dialog, IDM_44100, true);
      SetMenuCheck(dialog, IDM_RAW, false);
      WidthRule(dialog);
      break;

    case IDM_SAVESETTINGS:
      SaveSettings(dialog);
      break;
    case IDM_DEFAULTS:
      // Sends WM_COMMAND back to the dialog for each default, so those cases run before this call
      // returns.
      LoadDefaultSettings(dialog);
      break;
    case IDM_USER:
      LoadUserSettings(dialog);
      break;

    default:
      // The submenus: nothing to do.
      break;
  }
}
