// The state of one extraction job, shared by the job and the transfer of its tracks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cdrom/cdrom.h"
#include "extract/proof.h"
#include "platform/dos.h"
#include "platform/pm.h"

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using TransferBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

struct ExtractionJob {
  HWND* threadArg = nullptr;
  HWND dialog = 0;
  // The dialog's status line, looked up once a track rather than once a block.
  HWND status = 0;

  // Copies taken when the job starts; the menu stays usable while it runs.
  char targetDrive[3] = "";
  char targetDir[201] = "";
  char fileExt[4] = "";
  std::uint8_t outputFormat = 1;
  std::uint8_t bitsPerSample = 16;
  std::uint32_t sampleRate = 44100;
  std::uint8_t channels = 2;
  std::uint8_t sectorsPerTransfer = 27;
  std::uint32_t cacheFlags = 0;
  ULONG openMode = 0;

  // Each SectorsPerTransfer x 2352 bytes, allocated once per job.
  TransferBuffer readBuffer;
  TransferBuffer workBuffer;
  TransferBuffer output8Buffer;

  PReadL readL{};
  LONG line = -1;
  char fileName[256] = "";
  // The name the file is written under: fileName, or, while it replaces a file of that name, a
  // name of its own beside it until it is saved.
  char partName[256] = "";
  HFILE file = 0;
  std::uint32_t bytesWritten = 0;

  // Progress over every selected track, for the desktop outside the window.
  std::uint32_t totalSectors = 0;
  std::uint32_t doneSectors = 0;
  int tracksSaved = 0;

  // With the drive's verification on: the checksums, verdicts and what the proof files say.
  std::unique_ptr<RipProof> proof;
  bool writingProof = false;  // the file being created is a proof file, not a track's
};

// Set when the program ends while a job runs (EndExtractionAtExit).
extern std::atomic<bool> ExtractExitRequested;

// Creates the output file fileName (for any file the job writes), asking before an existing one
// is replaced; an old file stays as it was until SaveOutputFile. Returns 0 with job.file open on
// job.partName, a return code, or the answer that declined the replacement.
ULONG CreateOutputFile(ExtractionJob& job);
// The same for a file of another kind, created initialSize bytes long.
ULONG CreateOutputFile(ExtractionJob& job, ULONG initialSize);
// The file is complete: a replacement takes the old file's name now. 0 or a return code, after
// which the file is still under job.partName.
APIRET SaveOutputFile(ExtractionJob& job);

// The output file a job has open and not finished. The job hands it in once it is created and
// takes it back to close it; the program's end removes a file still handed in when the job
// cannot (it hangs in a read), so no part is left behind a header it does not match.
void HoldUnfinishedFile(const ExtractionJob& job);
// The file handed in has a new name (job.partName), unless the program's end removed it already.
void RenameUnfinishedFile(const ExtractionJob& job);
// Runs close (which closes, and may delete or amend, the job's file) unless the program's end
// has removed the file already; returns false in that case, and the file is gone.
bool CloseUnfinishedFile(ExtractionJob& job, void (*close)(ExtractionJob& job));
// Around the question what becomes of a closed part: the program's end does not wait for an
// answer, and removes a part that was to replace a file. TakeAskedPart returns false when the
// program's end has dealt with the part already.
void HoldAskedPart(const ExtractionJob& job);
bool TakeAskedPart();

// Transfers track t into job.file. Returns with the file closed after a complete track; on a
// read or write error and on Break it ends the job instead.
void TransferTrack(ExtractionJob& job, std::uint8_t track);

// The proof of the rip, when the drive verifies: started with the job, each track's checksums
// begun before its first block and fed with every block as read, its verdict line after its
// "File saved sucessfully!".
void StartRipProof(ExtractionJob& job);
void StartTrackProof(ExtractionJob& job, std::uint8_t track);
void AddProofSamples(ExtractionJob& job, std::uint8_t track, std::uint32_t sectors);
void ReportTrackVerdict(ExtractionJob& job, std::uint8_t track);
// Writes text into job.file, created already and handed in, and closes it as a saved track's
// file is closed; a failing write ends the job as a track's does, the file removed.
void WriteWholeFile(ExtractionJob& job, const std::string& text);

// Probes the target partition, stores the figure in its PartitionList entry and returns it.
std::int64_t RefreshTargetSpace(const ExtractionJob& job);

// Frees the job's buffers, tells the desktop how the job ended (TPS_DONE, TPS_INTERRUPTED or
// TPS_FAILED, with the line that says so) and returns the window to idle; ends the calling
// thread.
[[noreturn]] void EndJob(ExtractionJob& job, ULONG state, const char* text);
// The normal end, after the last selected track: done, with the line of the last track saved.
[[noreturn]] void EndJob(ExtractionJob& job);

// One more block of the job is written: the desktop's progress moves on.
void ReportJobProgress(ExtractionJob& job, std::uint32_t sectors);

// Transfer statistics. Seconds between two clock readings of one day; a reading across
// midnight wraps, and less than one second counts as one so the average stays defined.
std::uint32_t ElapsedSeconds(const DATETIME& start, const DATETIME& end);
// Kilobytes per second of sizeBytes read in the given (non-zero) number of seconds.
std::uint32_t TransferAverage(std::uint32_t sizeBytes, std::uint32_t seconds);
// Kilobytes per second of sizeBytes read between two clock readings: from the whole seconds,
// or from the hundredths when the whole seconds give less than one.
std::uint32_t TrackAverage(std::uint32_t sizeBytes, const DATETIME& start, const DATETIME& end);
// The remark on the drive's speed for an average, or nullptr when there is none.
const char* SpeedRemark(std::uint32_t averageKBPerSec);
