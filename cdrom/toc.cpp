// The table-of-contents reader: fills TrackTable and lists one row per track.
#include <atomic>
#include <cstdio>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

TrackRecord TrackTable[kMaxTracks];

namespace {

// How far the number of the track each line shows is past the line's own (line 0 shows track 1
// when nothing is left out), set by each reading.
std::atomic<std::uint8_t> ListedTrackSkip[kMaxTracks];

ULONG AsLong(MSF msf) {
  return ULONG{msf.Frame} | ULONG{msf.Second} << 8 | ULONG{msf.Minute} << 16 | ULONG{msf.Reserved} << 24;
}

// Fills the record of line k (1-based) from the track's start as the drive reported it and the
// sector at which the track ends.
void FinishTrack(ULONG k, const TrackInfo& info, ULONG endSec) {
  TrackRecord& rec = TrackTable[k - 1];
  rec.BegSec = MsfToFrames(info.Address) - LBA_OFFSET;
  rec.Address = info.Address;
  rec.Control = info.Control;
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

ULONG TrackNumberOfLine(LONG line) {
  return line >= 0 && line < LONG{kMaxTracks} ? ULONG(line) + 1 + ListedTrackSkip[line].load() : 0;
}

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
  // A track is listed once its start and its end are known: its end is the next track's start,
  // so a track whose info fails takes the row of the track before it as well (track 1 excepted). Line k holds
  // the record TrackTable[k - 1] of the k-th listed track, so no line plays or extracts a track whose extent
  // is unknown, and every row shows its own track's sectors.
  ULONG listed = 0;
  TrackInfo previous{};
  bool previousKnown = false;
  auto list = [&](ULONG number, ULONG endSec) {
    ++listed;
    ListedTrackSkip[listed - 1].store(static_cast<std::uint8_t>(number - listed));
    FinishTrack(listed, previous, endSec);
    AddRow(dialog, listed, number, text, sizeof text);
  };
  for (ULONG number = first; number <= last && last > 0; ++number) {
    parm.TrackNumber = static_cast<std::uint8_t>(number);
    TrackInfo info{};
    rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIOTRACK, &parm, sizeof parm, &info,
                 sizeof info);
    if (rc != NO_ERROR) {
      std::snprintf(text, sizeof text, "GETAUDIOTRACK_ERROR! rc = %X", rc);
      PostAndLog(dialog, text);
      // Track 1 always starts at sector 0, so its extent is known once track 2's start is; its
      // control bits are not, and it is listed with none set.
      previousKnown = number == 1;
      if (previousKnown) previous = TrackInfo{FramesToMsf(LBA_OFFSET), 0};
      continue;
    }
    if (previousKnown) list(number - 1, MsfToFrames(info.Address) - LBA_OFFSET);
    previous = info;
    previousKnown = true;
  }
  if (previousKnown) list(last, MsfToFrames(disk.LeadOut) - LBA_OFFSET);
  for (ULONG k = listed; k < ULONG{kMaxTracks}; ++k) ListedTrackSkip[k].store(0);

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
