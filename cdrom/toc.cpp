// The table-of-contents reader: fills TrackTable and lists one row per track.
#include <atomic>
#include <cstdio>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_private.h"
#include "mainwin/shared.h"

using cdrom_detail::ReportLine;

TrackRecord TrackTable[99];

namespace {

// The number of the track on the list's first line, set by each reading.
std::atomic<std::uint8_t> FirstListedTrack{1};

constexpr ULONG kMaxTracks = sizeof TrackTable / sizeof TrackTable[0];

// Control ids the reader touches.
constexpr ULONG kLoadToc = 1000;
constexpr ULONG kExtract = 1001;
constexpr ULONG kTrackList = 1004;
constexpr ULONG kPlay = 1011;
constexpr ULONG kDriveBox = 1012;
constexpr ULONG kTargetDir = 1017;
constexpr ULONG kHeader = 1019;
constexpr ULONG kTotals = 1021;

void Enable(HWND dialog, ULONG id, BOOL enable) { WinEnableWindow(WinWindowFromID(dialog, id), enable); }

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
  WinSendDlgItemMsg(dialog, kTrackList, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                    MPFROMP(text));
}

}  // namespace

ULONG TrackNumberOfLine(LONG line) { return ULONG(line) + FirstListedTrack.load(std::memory_order_relaxed); }

void GetToC_Thread(std::uintptr_t arg) {
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  cdrom_detail::WorkerPm pm;
  if (!cdrom_detail::StartWorkerPm(&pm)) return;
  char text[255];

  LONG status = QueryDeviceStatus(DriveHandle);
  if (status < 0) {
    std::snprintf(text, sizeof text, "DeviceStatus1_ERROR: %X", static_cast<ULONG>(status));
    ReportLine(dialog, text);
    cdrom_detail::EndWorkerPm(&pm);
    return;
  }

  ExtractState.store(EXTRACT_READY, std::memory_order_relaxed);
  Enable(dialog, kDriveBox, TRUE);
  Enable(dialog, kExtract, TRUE);
  if (TargetDrive[0] != '\0') Enable(dialog, kTargetDir, TRUE);
  PostLine(dialog, "Audio-extraction OK!");

  PDiskInfo parm{};
  SetSignature(parm.Signature);
  AudioData disk{};
  APIRET rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIODISK, &parm, sizeof parm, &disk,
                      sizeof disk);
  if (rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "GETAUDIODISK_ERROR! rc = %X", rc);
    ReportLine(dialog, text);
    if (rc == CD_NOT_READY) {
      Enable(dialog, kLoadToc, FALSE);
      Enable(dialog, kExtract, FALSE);
      Enable(dialog, kPlay, FALSE);
    }
    cdrom_detail::EndWorkerPm(&pm);
    return;
  }

  if (LogFile != 0) {
    std::snprintf(text, sizeof text,
                  "Cache is            = %s\nNumber of Sectors   = %ld\nAudioData.FirstTrack= %ld\n"
                  "AudioData.LastTrack = %ld\nLeadOut             = %ld",
                  Settings.CacheFlags != 0 ? "ON" : "OFF", static_cast<long>(Settings.SectorsPerTransfer),
                  static_cast<long>(disk.FirstTrack), static_cast<long>(disk.LastTrack),
                  static_cast<long>(AsLong(disk.LeadOut)));
    WriteLogLine(text);
  }

  // The list starts at the disc's first track: a disc whose first track is 5 has no tracks 1 to 4,
  // and asking for them would list rows and save files of tracks that are not there. A first
  // track the drive cannot mean (0, or past the last) counts from 1.
  ULONG last = disk.LastTrack > kMaxTracks ? kMaxTracks : disk.LastTrack;
  ULONG first = disk.FirstTrack >= 1 && disk.FirstTrack <= last ? disk.FirstTrack : 1;
  FirstListedTrack.store(static_cast<std::uint8_t>(first), std::memory_order_relaxed);
  ULONG lines = last >= first ? last - first + 1 : 0;
  TrackTable[0].BegSec = 0;
  for (ULONG k = 1; k <= lines; ++k) {
    parm.TrackNumber = static_cast<std::uint8_t>(first + k - 1);
    TrackInfo info{};
    rc = CdIoctl(DriveHandle, IOCTL_CDROMAUDIO, CDROMAUDIO_GETAUDIOTRACK, &parm, sizeof parm, &info,
                 sizeof info);
    if (rc != NO_ERROR) {
      std::snprintf(text, sizeof text, "GETAUDIOTRACK_ERROR! rc = %X", rc);
      ReportLine(dialog, text);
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
  WinSetDlgItemText(dialog, kTotals, text);

  Enable(dialog, kPlay, TRUE);
  WinShowWindow(WinWindowFromID(dialog, kHeader), TRUE);
  WinShowWindow(WinWindowFromID(dialog, kTotals), TRUE);
  Enable(dialog, kLoadToc, TRUE);
  CurrentTrack.store(0, std::memory_order_relaxed);
  cdrom_detail::EndWorkerPm(&pm);
}
