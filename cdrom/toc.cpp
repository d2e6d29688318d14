// The table-of-contents reader: fills TrackTable and lists one row per track.
#include <atomic>
#include <cstdio>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

TrackRecord TrackTable[kMaxTracks];

namespace {

// The number of the track on the list's first line, set by each reading.
std::atomic<std::uint8_t> FirstListedTrack{1};

ULONG AsLong(MSF msf) {
  return ULONG{msf.Frame} | ULONG{msf.Second} << 8 | ULONG{msf.Minute} << 16 | ULONG{msf.Reserved} << 24;
}

// Sets the length fields of the record of line k + 1 (1-based) from its first and end sector.
void FinishTrack(ULONG k, ULONG endSec) {
  TrackRecord& rec = TrackTable[k - 1];
  rec.EndSec = endSec;
  ULONG n = endSec - rec.BegSec;
  rec.Seconds = n / 75.0;
  rec.SizeBytes = n * RAW_SECTOR_SIZE;
}

// Appends the row of line k (1-based), which shows track `number`; the list is sent to, so the
// row is in when this returns.
void AddRow(HWND dialog, ULONG k, ULONG number, char* text, std::size_t size) {
  const TrackRecord& rec = TrackTable[k - 1];
  ULONG n = rec.EndSec - rec.BegSec;
  MSF length = FramesToMsf(n);
  std::uint8_t c = rec.Control;
  std::snprintf(text, size, " %02d %6ld %02d:%02d.%02d   %7.2f   %6ld   %9ld  %d  %d  %d  %d  %d",
                static_cast<int>(number), static_cast<long>(rec.BegSec), length.Minute, length.Second,
                length.Frame, rec.Seconds, static_cast<long>(n), static_cast<long>(rec.SizeBytes),
                (c >> 7) & 1, (c >> 6) & 1, (c >> 5) & 1, (c >> 4) & 1, c & 0x0F);
  WinSendDlgItemMsg(dialog, IDC_TRACKLIST, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                    MPFROMP(text));
}

}  // namespace

ULONG TrackNumberOfLine(LONG line) { return ULONG(line) + FirstListedTrack.load(); }

void GetToC_Thread(std::uintptr_t arg) {
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  WorkerQueue queue;
  if (!StartWorkerQueue(&queue)) return;
  char text[255];

  LONG status = QueryDeviceStatus(DriveHandle);
  if (status < 0) {
    std::snprintf(text, sizeof text, "DeviceStatus1_ERROR: %X", static_cast<ULONG>(status));
    PostAndLog(dialog, text);
    EndWorkerQueue(&queue);
    return;
  }

  ExtractState.store(EXTRACT_READY);
  EnableControl(dialog, IDC_DRIVEBOX, TRUE);
  EnableControl(dialog, IDC_EXTRACT, TRUE);
  if (TargetDrive[0] != '\0') EnableControl(dialog, IDC_TARGETDIR, TRUE);
  PostLine(dialog, "Audio-extraction OK!");

  PDiskInfo parm{};
  SetSignature(parm.Signature);
  AudioData disk{};
  APIRET rc =
      CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIODISK, &parm, sizeof parm, &disk, sizeof disk);
  if (rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "GETAUDIODISK_ERROR! rc = %X", rc);
    PostAndLog(dialog, text);
    if (rc == CD_NOT_READY) {
      EnableControl(dialog, IDC_LOADTOC, FALSE);
      EnableControl(dialog, IDC_EXTRACT, FALSE);
      EnableControl(dialog, IDC_PLAY, FALSE);
    }
    EndWorkerQueue(&queue);
    return;
  }

  LogFormatIfOpen(
      "Cache is            = %s\nNumber of Sectors   = %ld\nAudioData.FirstTrack= %ld\n"
      "AudioData.LastTrack = %ld\nLeadOut             = %ld",
      Settings.CacheFlags != 0 ? "ON" : "OFF", static_cast<long>(Settings.SectorsPerTransfer),
      static_cast<long>(disk.FirstTrack), static_cast<long>(disk.LastTrack),
      static_cast<long>(AsLong(disk.LeadOut)));

  // The list starts at the disc's first track: a disc whose first track is 5 has no tracks 1 to 4,
  // and asking for them would list rows and save files of tracks that are not there. A first
  // track the drive cannot mean (0, or past the last) counts from 1.
  ULONG last = disk.LastTrack > ULONG{kMaxTracks} ? ULONG{kMaxTracks} : disk.LastTrack;
  ULONG first = disk.FirstTrack >= 1 && disk.FirstTrack <= last ? disk.FirstTrack : 1;
  FirstListedTrack.store(static_cast<std::uint8_t>(first));
  ULONG lines = last >= first ? last - first + 1 : 0;
  TrackTable[0].BegSec = 0;
  for (ULONG k = 1; k <= lines; ++k) {
    parm.TrackNumber = static_cast<std::uint8_t>(first + k - 1);
    TrackInfo info{};
    rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIOTRACK, &parm, sizeof parm, &info,
                 sizeof info);
    if (rc != NO_ERROR) {
      std::snprintf(text, sizeof text, "GETAUDIOTRACK_ERROR! rc = %X", rc);
      PostAndLog(dialog, text);
      continue;
    }
    TrackRecord& rec = TrackTable[k - 1];
    rec.BegSec = MsfToFrames(info.Address) - LBA_OFFSET;
    rec.Address = info.Address;
    rec.Control = info.Control;
    if (k > 1) {
      FinishTrack(k - 1, rec.BegSec);
      AddRow(dialog, k - 1, first + k - 2, text, sizeof text);
    }
  }
  if (lines > 0) {
    FinishTrack(lines, MsfToFrames(disk.LeadOut) - LBA_OFFSET);
    AddRow(dialog, lines, last, text, sizeof text);
  }

  // The totals count from 00:00.00, not from the first sector.
  ULONG total = MsfToFrames(disk.LeadOut);
  std::snprintf(text, sizeof text, "Total:    %02d:%02d.%02d   %7.2f   %6ld   %9ld", disk.LeadOut.Minute,
                disk.LeadOut.Second, disk.LeadOut.Frame, total / 75.0, static_cast<long>(total),
                static_cast<long>(total) * static_cast<long>(RAW_SECTOR_SIZE));
  WinSetDlgItemText(dialog, IDC_TOTALS, text);

  EnableControl(dialog, IDC_PLAY, TRUE);
  WinShowWindow(WinWindowFromID(dialog, IDC_HEADER), TRUE);
  WinShowWindow(WinWindowFromID(dialog, IDC_TOTALS), TRUE);
  EnableControl(dialog, IDC_LOADTOC, TRUE);
  CurrentTrack.store(0);
  EndWorkerQueue(&queue);
}
