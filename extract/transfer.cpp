// The transfer of one track: the seek series, the blocks of Read Long, conversion and writes,
// the progress display, the Break question, the error ends and the transfer statistics.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "extract/extract.h"
#include "extract/job.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

namespace {

// One write of a block. A write that takes fewer bytes than asked without a code lost data
// all the same (the disk filled), so it fails with the disk-full code.
APIRET WriteBlock(ExtractionJob& job, const std::uint8_t* data, std::uint32_t length) {
  ULONG written = 0;
  APIRET rc = DosWrite(job.file, data, length, &written);
  if (written > length) written = length;
  job.bytesWritten += written;
  if (rc == NO_ERROR && written < length) rc = ERROR_DISK_FULL;
  return rc;
}

// The format's one %ld filled in by hand: snprintf's cost on every block was most of what the
// status line cost the job. out must hold the format and ten digits.
void FormatCount(const char* format, std::uint32_t value, char* out) {
  char digits[10];
  char* d = digits + sizeof digits;
  do {
    *--d = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (; *format != '\0'; ++format) {
    if (format[0] == '%' && format[1] == 'l' && format[2] == 'd') {
      out = std::copy(d, digits + sizeof digits, out);
      format += 2;
    } else {
      *out++ = *format;
    }
  }
  *out = '\0';
}

// Set after every block, as the track counts down.
void ShowLeft(const ExtractionJob& job, std::uint32_t dataSize) {
  static constexpr char kLeft[] = "Left %ld KB";
  char text[sizeof kLeft + 10];
  FormatCount(kLeft, (dataSize - job.bytesWritten) / 1024, text);
  WinSetWindowText(job.status, text);
}

// Only the file the job wrote goes; a file it was to replace stays as it was.
void CloseAndDelete(ExtractionJob& job) {
  DosClose(job.file);
  DosDelete(job.partName);
}

// A part that may be kept must say what it holds: its header's sizes become those of the data
// written, so readers neither run past its end nor call it damaged. A RAW part has no header and
// is cut to the data written: it was created one byte long, which no block may have overwritten.
void AmendHeaderAndClose(ExtractionJob& job) {
  if (job.outputFormat == 0) DosSetFileSize(job.file, job.bytesWritten);
  if (job.outputFormat == 1) {
    const WavHeader header = MakeWavHeader(job.channels, job.sampleRate, job.bitsPerSample, job.bytesWritten);
    ULONG position = 0;
    ULONG written = 0;
    if (DosSetFilePtr(job.file, 0, FILE_BEGIN, &position) == NO_ERROR) {
      DosWrite(job.file, &header, sizeof header, &written);
    }
  }
  DosClose(job.file);
}

void Close(ExtractionJob& job) { DosClose(job.file); }

// After a read or write error, or when the program ends: the partial file is of no use.
[[noreturn]] void ErrorEnd(ExtractionJob& job, const char* text) {
  CloseUnfinishedFile(job, CloseAndDelete);
  EndJob(job, TPS_FAILED, text);
}

[[noreturn]] void BreakPath(ExtractionJob& job) {
  const char* interrupted = "Extraction interrupted!";
  PostLine(job.dialog, interrupted);
  if (!CloseUnfinishedFile(job, AmendHeaderAndClose)) EndJob(job, TPS_INTERRUPTED, interrupted);
  WinAlarm(HWND_DESKTOP, WA_WARNING);
  HoldAskedPart(job);
  const ULONG answer = WinMessageBox(HWND_DESKTOP, job.dialog, "Delete file?", "Extraction interrupted!", 0,
                                     MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_MOVEABLE);
  if (!TakeAskedPart()) EndJob(job, TPS_INTERRUPTED, interrupted);
  const bool deleted = answer == MBID_YES && DosForceDelete(job.partName) == NO_ERROR;
  // A part the user keeps takes the name it was meant for, as a new file's part has it.
  if (answer != MBID_YES) SaveOutputFile(job);
  SendLine(job.dialog, deleted ? "File deleted from target dir" : "File NOT deleted from target dir");
  EndJob(job, TPS_INTERRUPTED, interrupted);
}

void Seek(std::uint32_t sector) {
  PSeek seek{};
  SetSignature(seek.Signature);
  seek.AddrMode = 0;
  seek.SectorNumber = sector;
  CdIoctl(DriveHandle, IOCTL_CDROMDISK, CDROMDISK_SEEK, &seek, sizeof seek, nullptr, 0);
}

APIRET ReadLong(ExtractionJob& job, std::uint32_t sectors) {
  job.readL.NumOfSec = static_cast<std::uint16_t>(sectors);
  return CdIoctl(DriveHandle, IOCTL_CDROMDISK, CDROMDISK_READLONG, &job.readL, sizeof job.readL,
                 job.readBuffer.get(), sectors * RAW_SECTOR_SIZE);
}

const std::uint8_t* Convert(ExtractionJob& job, std::uint32_t sectors, std::uint32_t* length) {
  return ConvertBlock(job.bitsPerSample, job.sampleRate, job.readBuffer.get(), sectors, job.workBuffer.get(),
                      job.output8Buffer.get(), length);
}

// Reads, converts and writes one block of the track and shows what is left. A full block
// and the final, shorter one report their errors with their own texts, in their own order.
void TransferBlock(ExtractionJob& job, std::uint8_t track, std::uint32_t sectors, bool final,
                   std::uint32_t dataSize) {
  char text[96];
  APIRET rc = ReadLong(job, sectors);
  if (rc != NO_ERROR) {
    const long sector = static_cast<long>(job.readL.StartSec);
    if (!final) {
      LogFormatIfOpen("READLONG1_ERROR: %X at SectorNumber= %ld", static_cast<unsigned>(rc), sector);
      std::snprintf(text, sizeof text, "READLONG1_ERROR: %X", static_cast<unsigned>(rc));
      PostLine(job.dialog, text);
    } else {
      std::snprintf(text, sizeof text, "READLONG2_ERROR: %X", static_cast<unsigned>(rc));
      PostAndLog(job.dialog, text);
      LogFormatIfOpen("SectorNumber= %ld", sector);
    }
    ErrorEnd(job, text);
  }
  // The checksums are of the samples as read, before the conversion changes them.
  AddProofSamples(job, track, sectors);

  std::uint32_t length = 0;
  const std::uint8_t* out = Convert(job, sectors, &length);
  rc = WriteBlock(job, out, length);
  if (rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "DosWrite%d_ERROR: %X", final ? 2 : 1, static_cast<unsigned>(rc));
    PostAndLog(job.dialog, text);
    ErrorEnd(job, text);
  }
  ShowLeft(job, dataSize);
  ReportJobProgress(job, sectors);
}

}  // namespace

std::int64_t RefreshTargetSpace(const ExtractionJob& job) {
  const SHORT selected = SHORT1FROMMR(WinSendDlgItemMsg(job.dialog, IDC_DRIVEBOX, LM_QUERYSELECTION,
                                                        MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), MPVOID));
  const int listed = PartitionList.Count < kMaxDriveSlots ? PartitionList.Count : kMaxDriveSlots;
  if (selected >= 0 && selected < listed) {
    PartitionEntry& entry = PartitionList.Entries[selected];
    const std::int64_t freeBytes = ProbeDrive(entry.DriveNumber);
    entry.FreeBytes = freeBytes;
    return freeBytes;
  }
  // No partition selected (the target came from elsewhere): the drive the target names.
  const int letter = std::toupper(static_cast<unsigned char>(job.targetDrive[0]));
  if (letter < 'A' || letter > 'Z') return -1;
  const std::uint16_t driveNumber = DriveNumberOf(static_cast<char>(letter));
  const std::int64_t freeBytes = ProbeDrive(driveNumber);
  for (int i = 0; i < listed; ++i) {
    if (PartitionList.Entries[i].DriveNumber == driveNumber) PartitionList.Entries[i].FreeBytes = freeBytes;
  }
  return freeBytes;
}

void TransferTrack(ExtractionJob& job, std::uint8_t track) {
  const TrackRecord& record = TrackTable[track - 1];
  const std::uint32_t k = job.sectorsPerTransfer;
  const std::uint32_t dataSize = OutputDataSize(job.bitsPerSample, job.sampleRate, record.SizeBytes);
  char text[96];

  // Seek series, from the start of the disc towards where the last track stopped reading.
  const std::uint32_t previous = job.readL.StartSec;
  for (const std::uint32_t sector :
       {0u, previous / 10, previous / 8, previous / 6, previous / 4, previous / 2}) {
    Seek(sector);
  }

  PReadL& readL = job.readL;
  SetSignature(readL.Signature);
  readL.AddrMode = 0;
  readL.NumOfSec = static_cast<std::uint16_t>(k);
  readL.StartSec = record.BegSec;
  readL.Reserved = 0;
  readL.InterleaveSize = 0;
  readL.InterleaveSkip = 0;
  const std::uint32_t endSec = record.EndSec;

  LogFormatIfOpen("PReadL.NumOfSec= %ld", static_cast<long>(k));
  LogFormatIfOpen("PReadL.StartSec= %ld", static_cast<long>(readL.StartSec));
  LogFormatIfOpen("EndSec         = %ld", static_cast<long>(endSec));

  const std::uint32_t blocks = (endSec - readL.StartSec) / k;
  job.status = WinWindowFromID(job.dialog, IDC_STATUS);
  StartTrackProof(job, track);
  DATETIME start{};
  DosGetDateTime(&start);

  for (std::uint32_t block = 0; block < blocks; ++block) {
    // The program is ending: nobody is left to ask, and a part of a track is no use, whether
    // or not Break came first.
    if (ExtractExitRequested.load()) ErrorEnd(job, "");
    if (ExtractState.load() == EXTRACT_BREAK) BreakPath(job);
    TransferBlock(job, track, k, false, dataSize);
    readL.StartSec += k;
  }

  // The final, shorter block comes without a Break test.
  const std::uint32_t remainder = endSec - readL.StartSec;
  if (remainder != 0) TransferBlock(job, track, remainder, true, dataSize);
  // A write of nothing: the platform then looks whether the file still has its name, which it
  // does only every few writes, so a track whose file was removed is never reported saved.
  if (const APIRET rc = WriteBlock(job, nullptr, 0); rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "DosWrite%d_ERROR: %X", remainder != 0 ? 2 : 1,
                  static_cast<unsigned>(rc));
    PostAndLog(job.dialog, text);
    ErrorEnd(job, text);
  }
  // A file it replaces keeps its name and content up to here.
  if (const APIRET rc = SaveOutputFile(job); rc != NO_ERROR) {
    std::snprintf(text, sizeof text, "DosMove_ERROR: %X", static_cast<unsigned>(rc));
    PostAndLog(job.dialog, text);
    ErrorEnd(job, text);
  }
  RenameUnfinishedFile(job);

  DATETIME end{};
  DosGetDateTime(&end);
  const std::uint32_t average = TrackAverage(record.SizeBytes, start, end);
  std::snprintf(text, sizeof text, "Last transfer average: %d kB/sec", static_cast<int>(average));
  PostLine(job.dialog, text);
  if (const char* remark = SpeedRemark(average)) SendLine(job.dialog, remark);

  const std::int64_t freeBytes = RefreshTargetSpace(job);
  std::snprintf(text, sizeof text, "Now %lld bytes available on %s", static_cast<long long>(freeBytes),
                job.targetDrive);
  PostLine(job.dialog, text);

  std::snprintf(text, sizeof text, " %ld bytes", static_cast<long>(dataSize - job.bytesWritten));
  WinSetDlgItemText(job.dialog, IDC_STATUS, text);

  PostLine(job.dialog, "File saved sucessfully!");
  CloseUnfinishedFile(job, Close);
}

void WriteWholeFile(ExtractionJob& job, const std::string& text) {
  char line[40];
  APIRET rc = WriteBlock(job, reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()));
  // As after a track's last block: the platform looks whether the file still has its name.
  if (rc == NO_ERROR) rc = WriteBlock(job, nullptr, 0);
  if (rc != NO_ERROR) {
    std::snprintf(line, sizeof line, "DosWrite%d_ERROR: %X", 2, static_cast<unsigned>(rc));
    PostAndLog(job.dialog, line);
    ErrorEnd(job, line);
  }
  // An old file of the same name is replaced only now, as a track's is.
  if (rc = SaveOutputFile(job); rc != NO_ERROR) {
    std::snprintf(line, sizeof line, "DosMove_ERROR: %X", static_cast<unsigned>(rc));
    PostAndLog(job.dialog, line);
    ErrorEnd(job, line);
  }
  RenameUnfinishedFile(job);
  CloseUnfinishedFile(job, Close);
}
