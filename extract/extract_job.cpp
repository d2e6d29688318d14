// The extraction job: copies the settings, allocates the transfer buffers, and extracts every
// selected track into its own file, with the space check, the overwrite question and the header.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "extract/extract.h"
#include "extract/job.h"
#include "mainwin/shared.h"
#include "resources/resources.h"

namespace {

// Bit 6 of a track's control/ADR byte: the track holds data, not audio.
constexpr std::uint8_t kControlDataTrack = 0x40;

TransferBufferAllocator bufferAllocator = nullptr;

TransferBuffer AllocateBuffer(std::size_t size) {
  void* p = bufferAllocator != nullptr ? bufferAllocator(size) : std::malloc(size);
  return TransferBuffer(static_cast<std::uint8_t*>(p));
}

SHORT QuerySelection(HWND dialog, USHORT id, SHORT start) {
  return SHORT1FROMMR(
      WinSendDlgItemMsg(dialog, id, LM_QUERYSELECTION, MPFROMSHORT(static_cast<USHORT>(start)), MPVOID));
}

// The line goes to the list and the log; it is also how the job ended.
void ReportCreationFailure(const ExtractionJob& job, ULONG value, char (&text)[40]) {
  switch (value) {
    case ERROR_PATH_NOT_FOUND:
      std::snprintf(text, sizeof text, "Directory does not exists");
      break;
    case MBID_NO:
      std::snprintf(text, sizeof text, "File not overwritten!");
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      std::snprintf(text, sizeof text, "File name probably greater than 8.3!");
      break;
    default:
      std::snprintf(text, sizeof text, "DosOpen_ERROR: %X", static_cast<unsigned>(value));
      break;
  }
  PostAndLog(job.dialog, text);
}

// The header states the whole track and is written once, before any sample data.
APIRET WriteHeader(const ExtractionJob& job, std::uint32_t sizeBytes) {
  const WavHeader header = MakeWavHeader(job.channels, job.sampleRate, job.bitsPerSample,
                                         OutputDataSize(job.bitsPerSample, job.sampleRate, sizeBytes));
  ULONG written = 0;
  APIRET rc = DosWrite(job.file, &header, sizeof header, &written);
  if (rc == NO_ERROR && written < sizeof header) rc = ERROR_DISK_FULL;
  return rc;
}

}  // namespace

std::atomic<bool> ExtractExitRequested{false};

namespace {

struct UnfinishedFile {
  std::mutex lock;
  HFILE file = 0;
  char name[256] = "";
  // The job asks what becomes of its closed part; a part that replaces a file is named here.
  bool asking = false;
  char replacingPart[256] = "";
};
UnfinishedFile unfinished;

// At the end of the program, with the job still inside a read: its file goes, the job never
// gets it back.
void RemoveUnfinishedFile() {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  if (unfinished.file == 0) return;
  DosClose(unfinished.file);
  DosDelete(unfinished.name);
  unfinished.file = 0;
}

}  // namespace

void HoldUnfinishedFile(const ExtractionJob& job) {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  unfinished.file = job.file;
  std::memcpy(unfinished.name, job.partName, sizeof unfinished.name);
}

void RenameUnfinishedFile(const ExtractionJob& job) {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  if (unfinished.file == job.file) std::memcpy(unfinished.name, job.partName, sizeof unfinished.name);
}

void HoldAskedPart(const ExtractionJob& job) {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  unfinished.asking = true;
  unfinished.replacingPart[0] = '\0';
  if (std::strcmp(job.partName, job.fileName) != 0) {
    std::memcpy(unfinished.replacingPart, job.partName, sizeof unfinished.replacingPart);
  }
}

bool TakeAskedPart() {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  const bool asking = unfinished.asking;
  unfinished.asking = false;
  return asking;
}

bool CloseUnfinishedFile(ExtractionJob& job, void (*close)(ExtractionJob& job)) {
  std::lock_guard<std::mutex> guard(unfinished.lock);
  if (unfinished.file != job.file) return false;
  close(job);
  unfinished.file = 0;
  return true;
}

void SetTransferBufferAllocator(TransferBufferAllocator allocator) { bufferAllocator = allocator; }

void EndExtractionAtExit() {
  ExtractExitRequested.store(true);
  // One block is read and written between two looks at the request; a drive that hangs in a
  // read must not keep the program from ending, so the wait has a bound.
  constexpr ULONG kStepMs = 10;
  constexpr ULONG kBoundMs = 10000;
  for (ULONG waited = 0; waited < kBoundMs; waited += kStepMs) {
    {
      // Nobody is left to answer the question: its default keeps the part, which states what it
      // holds; a part meant to replace a file goes, and the old file stays as it was.
      std::lock_guard<std::mutex> guard(unfinished.lock);
      if (unfinished.asking) {
        if (unfinished.replacingPart[0] != '\0') DosDelete(unfinished.replacingPart);
        unfinished.asking = false;
        return;
      }
    }
    const std::uint8_t state = ExtractState.load();
    if (state != EXTRACT_RUNNING && state != EXTRACT_BREAK) {
      ExtractExitRequested.store(false);  // no job left to stop; a later run starts afresh
      return;
    }
    DosSleep(kStepMs);
  }
  RemoveUnfinishedFile();
}

void EndJob(ExtractionJob& job, ULONG state, const char* text) {
  job.readBuffer.reset();
  job.workBuffer.reset();
  job.output8Buffer.reset();
  WinSetTaskProgress(job.dialog, job.doneSectors, job.totalSectors, state, text);
  LeaveExtractionMode(job.threadArg);
}

namespace {

// Beside the tracks, through the path of a track's file: asked before one is replaced, removed
// when its writing fails.
void WriteProofFile(ExtractionJob& job, const char* baseName, const std::string& text) {
  std::snprintf(job.fileName, sizeof job.fileName, "%s%s\\%s", job.targetDrive, job.targetDir, baseName);
  job.writingProof = true;
  job.bytesWritten = 0;
  const ULONG created = CreateOutputFile(job);
  job.writingProof = false;
  if (created != NO_ERROR) {
    char line[40];
    ReportCreationFailure(job, created, line);
    EndJob(job, TPS_FAILED, line);
  }
  HoldUnfinishedFile(job);
  WriteWholeFile(job, text);
}

}  // namespace

void EndJob(ExtractionJob& job) {
  if (!job.proof || job.tracksSaved == 0) {
    EndJob(job, TPS_DONE, job.tracksSaved > 0 ? "File saved sucessfully!" : "");
  }
  if (!ExtractExitRequested.load()) {
    WriteProofFile(job, "TRACKS.LOG", ProofLogText(*job.proof));
    const std::string cue = CueSheetText(*job.proof);
    if (!cue.empty()) WriteProofFile(job, "TRACKS.CUE", cue);
  }
  char text[96];
  std::snprintf(text, sizeof text, "File saved sucessfully! %d of %d tracks accurately ripped",
                AccurateTracks(*job.proof), SavedTracks(*job.proof));
  EndJob(job, TPS_DONE, text);
}

void ReportJobProgress(ExtractionJob& job, std::uint32_t sectors) {
  job.doneSectors += sectors;
  WinSetTaskProgress(job.dialog, job.doneSectors, job.totalSectors, TPS_RUNNING, nullptr);
}

namespace {

// The sectors of every selected line, which the job reads one after the other.
std::uint32_t SelectedSectors(HWND dialog) {
  std::uint32_t total = 0;
  for (SHORT line = QuerySelection(dialog, IDC_TRACKLIST, LIT_FIRST); line >= 0 && line < kMaxTracks;) {
    const TrackRecord& record = TrackTable[line];
    if (record.EndSec > record.BegSec) total += record.EndSec - record.BegSec;
    const SHORT next = QuerySelection(dialog, IDC_TRACKLIST, line);
    if (next <= line) break;
    line = next;
  }
  return total;
}

}  // namespace

void Extract_Thread(std::uintptr_t arg) {
  HWND* threadArg = reinterpret_cast<HWND*>(arg);
  // The queue lives as long as the thread: the job ends its thread from inside.
  WorkerQueue queue;
  if (!StartWorkerQueue(&queue)) return;

  // The button has made the state 2 already; a Break pressed since then must stand.
  std::uint8_t ready = EXTRACT_READY;
  ExtractState.compare_exchange_strong(ready, EXTRACT_RUNNING);

  ExtractionJob job;
  job.threadArg = threadArg;
  job.dialog = *threadArg;
  std::memcpy(job.targetDrive, TargetDrive, sizeof job.targetDrive);
  job.targetDrive[sizeof job.targetDrive - 1] = '\0';
  std::memcpy(job.targetDir, TargetDir, sizeof job.targetDir);
  job.targetDir[sizeof job.targetDir - 1] = '\0';
  std::memcpy(job.fileExt, Settings.FileExt, sizeof job.fileExt);
  job.fileExt[sizeof job.fileExt - 1] = '\0';
  // A target root removed and made again while the program was idle is the one the job writes to.
  if (const int letter = std::toupper(static_cast<unsigned char>(job.targetDrive[0]));
      letter >= 'A' && letter <= 'Z') {
    DosRefreshDrive(DriveNumberOf(static_cast<char>(letter)));
  }
  job.outputFormat = Settings.OutputFormat;
  job.bitsPerSample = Settings.BitsPerSample;
  job.sampleRate = Settings.SampleRate;
  job.channels = Settings.Channels;
  job.sectorsPerTransfer = Settings.SectorsPerTransfer;
  job.cacheFlags = Settings.CacheFlags;
  job.openMode = job.cacheFlags | OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE | OPEN_FLAGS_NOINHERIT;

  const std::size_t bufferSize = std::size_t{job.sectorsPerTransfer} * RAW_SECTOR_SIZE;
  job.readBuffer = AllocateBuffer(bufferSize);
  job.workBuffer = AllocateBuffer(bufferSize);
  job.output8Buffer = AllocateBuffer(bufferSize);
  if (!job.readBuffer || !job.workBuffer || !job.output8Buffer) {
    const char* text = "Not enough memory for the transfer buffers!";
    PostAndLog(job.dialog, text);
    EndJob(job, TPS_FAILED, text);
  }
  job.readL = PReadL{};
  // Before the first track: the database is asked while the tracks are read.
  StartRipProof(job);

  job.line = QuerySelection(job.dialog, IDC_TRACKLIST, LIT_FIRST);
  job.totalSectors = SelectedSectors(job.dialog);
  EnterExtractionMode(threadArg);
  WinSetTaskProgress(job.dialog, 0, job.totalSectors, TPS_RUNNING, nullptr);

  for (;;) {
    // Line i holds the record TrackTable[i]; without a line there is no track to read.
    if (job.line < 0 || job.line >= kMaxTracks || ExtractExitRequested.load()) EndJob(job);
    const auto track = static_cast<std::uint8_t>(job.line + 1);
    const TrackRecord& record = TrackTable[track - 1];
    CurrentTrack.store(track);
    job.bytesWritten = 0;

    // Named after the number the disc gives the track, which the list shows.
    const auto number = static_cast<int>(TrackNumberOfLine(job.line));
    char text[40];
    // A data track's sectors are no sound: a WAV of them would play as noise. RAW keeps them.
    if (job.outputFormat == 1 && (record.Control & kControlDataTrack) != 0) {
      std::snprintf(text, sizeof text, "Data track %d not saved as WAV!", number);
      PostAndLog(job.dialog, text);
      // Passed over is done with: the task bar's progress still reaches its end.
      if (record.EndSec > record.BegSec) ReportJobProgress(job, record.EndSec - record.BegSec);
      const SHORT next = QuerySelection(job.dialog, IDC_TRACKLIST, static_cast<SHORT>(job.line));
      if (next <= 0) EndJob(job);
      job.line = next;
      continue;
    }
    char baseName[sizeof TrackBaseName];
    std::snprintf(baseName, sizeof baseName, "\\TRACK%02d", number);
    std::memcpy(TrackBaseName, baseName, sizeof TrackBaseName);
    std::snprintf(job.fileName, sizeof job.fileName, "%s%s%s.%s", job.targetDrive, job.targetDir, baseName,
                  job.fileExt);
    PostLine(job.dialog, job.fileName);
    std::snprintf(text, sizeof text, "Extracting track %d", number);
    PostLine(job.dialog, text);

    // The track's size on the disc, whatever the output format; -1 (unknown) passes.
    const std::int64_t freeBytes = RefreshTargetSpace(job);
    if (freeBytes >= 0 && freeBytes < std::int64_t{record.SizeBytes} + 1024) {
      const char* full = "Insufficient capacity on HDD!";
      PostLine(job.dialog, full);
      EndJob(job, TPS_FAILED, full);
    }

    const ULONG created = CreateOutputFile(job);
    if (created != NO_ERROR) {
      ReportCreationFailure(job, created, text);
      EndJob(job, TPS_FAILED, text);
    }
    HoldUnfinishedFile(job);

    if (job.outputFormat == 1) {
      const APIRET rc = WriteHeader(job, record.SizeBytes);
      if (rc != NO_ERROR) {
        std::snprintf(text, sizeof text, "DosWrite_ERROR: %X", static_cast<unsigned>(rc));
        PostAndLog(job.dialog, text);
        CloseUnfinishedFile(job, [](ExtractionJob& j) {
          DosClose(j.file);
          DosDelete(j.partName);
        });
        EndJob(job, TPS_FAILED, text);
      }
    }

    TransferTrack(job, track);
    ++job.tracksSaved;
    ReportTrackVerdict(job, track);

    const SHORT next = QuerySelection(job.dialog, IDC_TRACKLIST, static_cast<SHORT>(job.line));
    if (next <= 0) EndJob(job);
    job.line = next;
  }
}
