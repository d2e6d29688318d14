// Audio playback control: playing the current track with a countdown, and stopping it.
#include <cmath>
#include <cstdio>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

namespace {

// Starts the drive playing the current track, counts its remaining seconds down in the dialog, and
// stops the drive on request. The playing worker takes the track's sectors from TrackTable, sends
// one play request, then polls the device status until the drive no longer reports playing.
// TrackTable must have been filled before that. No flag passes from the stopping worker to the
// playing one: the loop ends when the drive's own status changes.
constexpr double kSecondsPerDay = 86400.0;

double TimeOfDay() {
  DATETIME now{};
  DosGetDateTime(&now);
  return now.hours * 3600.0 + now.minutes * 60.0 + now.seconds;
}

// The track to play or count down: CurrentTrack when it names a record, else none.
const TrackRecord* TrackOf(std::uint8_t track) {
  if (track == 0 || track > kMaxTracks) return nullptr;
  return &TrackTable[track - 1];
}

SHORT SecondsLeft(double start) {
  const TrackRecord* rec = TrackOf(CurrentTrack.load());
  return CountdownLeft(rec != nullptr ? rec->Seconds : 0.0, start, TimeOfDay());
}

void PostPlayState(HWND dialog, USHORT state) {
  WinPostMsg(dialog, UM_PLAYSTATE, MPFROMSHORT(state), MPVOID);
}

}  // namespace

SHORT CountdownLeft(double trackSeconds, double startOfDay, double nowOfDay) {
  // A start at 86390 and a now of 5 give -86385, corrected to 15, so a 200.5-second track has 185
  // whole seconds left. Only one midnight is made up for.
  double elapsed = nowOfDay - startOfDay;
  // The clock went past midnight since the start.
  if (elapsed < 0) elapsed += kSecondsPerDay;
  double left = std::trunc(trackSeconds - elapsed);
  if (!(left > 0)) return 0;
  // SHORT ends at 32767, so a larger value is capped before the cast.
  if (left > 32767) return 32767;
  return static_cast<SHORT>(left);
}

void AudioPlay_Thread(std::uintptr_t arg) {
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  WorkerQueue queue;
  if (!StartWorkerQueue(&queue)) return;
  char text[255];

  const TrackRecord* rec = TrackOf(CurrentTrack.load());
  if (rec == nullptr) {
    // The main window starts playing only with a track chosen.
    EndWorkerQueue(&queue);
    return;
  }
  PPlayAudio parm{};
  SetSignature(parm.Signature);
  parm.AddrMode = 0;
  // BegSec and EndSec already have LBA_OFFSET taken off, as the table reader stores them.
  parm.StartSec = rec->BegSec;
  parm.EndSec = rec->EndSec;
  APIRET rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_PLAYAUDIO, &parm, sizeof parm, nullptr, 0);
  if (rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "PlayAudio_ERROR %X", rc);
    PostAndLog(dialog, text);
    EndWorkerQueue(&queue);
    return;
  }
  PostPlayState(dialog, 0);

  double start = TimeOfDay();
  for (;;) {
    LONG status = QueryDeviceStatus(DriveHandle);
    if (status < 0) {
      std::snprintf(text, sizeof text, "DeviceStatus2_ERROR: %X", static_cast<ULONG>(status));
      PostAndLog(dialog, text);
      PostPlayState(dialog, 1);
      AudioPlaying.store(0);
      break;
    }
    std::snprintf(text, sizeof text, "Left %4d secs", SecondsLeft(start));
    WinSetDlgItemText(dialog, IDC_STATUS, text);
    DosSleep(100);
    // The status tested here was read before the label update and the sleep, so the label is
    // written once more before the window hears that playback ended.
    if ((static_cast<ULONG>(status) & STATUS_AUDIO_PLAYING) == 0) {
      PostPlayState(dialog, 1);
      break;
    }
  }
  EndWorkerQueue(&queue);
}

void AudioStop_Thread(std::uintptr_t arg) {
  if (DriveHandle == 0) return;
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  PStopAudio parm{};
  SetSignature(parm.Signature);
  APIRET rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_STOPAUDIO, &parm, sizeof parm, nullptr, 0);
  if (rc != NO_ERROR) {
    char text[255];
    std::snprintf(text, sizeof text, "StopAudio_ERROR %X", rc);
    PostAndLog(dialog, text);
  }
}
