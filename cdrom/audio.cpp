// Audio playback control: playing the current track with a countdown, and stopping it.
#include <cmath>
#include <cstdio>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_private.h"
#include "mainwin/shared.h"

using cdrom_detail::ReportLine;

namespace {

constexpr ULONG kStatus = 1008;
constexpr double kSecondsPerDay = 86400.0;

double TimeOfDay() {
  DATETIME now{};
  DosGetDateTime(&now);
  return now.hours * 3600.0 + now.minutes * 60.0 + now.seconds;
}

// The track to play or count down: CurrentTrack when it names a record, else none.
const TrackRecord* TrackOf(std::uint8_t track) {
  if (track == 0 || track > sizeof TrackTable / sizeof TrackTable[0]) return nullptr;
  return &TrackTable[track - 1];
}

SHORT SecondsLeft(double start) {
  const TrackRecord* rec = TrackOf(CurrentTrack.load(std::memory_order_relaxed));
  return CountdownLeft(rec != nullptr ? rec->Seconds : 0.0, start, TimeOfDay());
}

void PostPlayState(HWND dialog, USHORT state) {
  WinPostMsg(dialog, UM_PLAYSTATE, MPFROMSHORT(state), MPVOID);
}

}  // namespace

SHORT CountdownLeft(double trackSeconds, double startOfDay, double nowOfDay) {
  double elapsed = nowOfDay - startOfDay;
  // The clock went past midnight since the start.
  if (elapsed < 0) elapsed += kSecondsPerDay;
  double left = std::trunc(trackSeconds - elapsed);
  if (!(left > 0)) return 0;
  if (left > 32767) return 32767;
  return static_cast<SHORT>(left);
}

void AudioPlay_Thread(std::uintptr_t arg) {
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  cdrom_detail::WorkerPm pm;
  if (!cdrom_detail::StartWorkerPm(&pm)) return;
  char text[255];

  const TrackRecord* rec = TrackOf(CurrentTrack.load(std::memory_order_relaxed));
  if (rec == nullptr) {
    // The main window starts playing only with a track chosen.
    cdrom_detail::EndWorkerPm(&pm);
    return;
  }
  PPlayAudio parm{};
  SetSignature(parm.Signature);
  parm.AddrMode = 0;
  parm.StartSec = rec->BegSec;
  parm.EndSec = rec->EndSec;
  APIRET rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_PLAYAUDIO, &parm, sizeof parm, nullptr, 0);
  if (rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "PlayAudio_ERROR %X", rc);
    ReportLine(dialog, text);
    cdrom_detail::EndWorkerPm(&pm);
    return;
  }
  PostPlayState(dialog, 0);

  double start = TimeOfDay();
  for (;;) {
    LONG status = QueryDeviceStatus(DriveHandle);
    if (status < 0) {
      std::snprintf(text, sizeof text, "DeviceStatus2_ERROR: %X", static_cast<ULONG>(status));
      ReportLine(dialog, text);
      PostPlayState(dialog, 1);
      AudioPlaying.store(0, std::memory_order_relaxed);
      break;
    }
    std::snprintf(text, sizeof text, "Left %4d secs", SecondsLeft(start));
    WinSetDlgItemText(dialog, kStatus, text);
    DosSleep(100);
    if ((static_cast<ULONG>(status) & STATUS_AUDIO_PLAYING) == 0) {
      PostPlayState(dialog, 1);
      break;
    }
  }
  cdrom_detail::EndWorkerPm(&pm);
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
    ReportLine(dialog, text);
  }
}
