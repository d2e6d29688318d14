// The creation of a job's output files: a new name is written at once; an existing file that the
// user agrees to replace keeps its name and content until the new file is complete, so a job that
// fails, is interrupted or ends with the program leaves it as it was.
#include <cstdio>
#include <cstring>

#include "extract/extract.h"
#include "extract/job.h"
#include "mainwin/shared.h"

namespace {

// The file's name with the extension "$00" to "$99", beside it: a name any partition takes, also
// one of 8.3 names, and one per file even for two files of one base name replaced together.
bool PartNameFor(const char* fileName, int attempt, char (&partName)[256]) {
  const char* leaf = std::strrchr(fileName, '\\');
  leaf = leaf != nullptr ? leaf + 1 : fileName;
  const char* dot = std::strchr(leaf, '.');
  const int baseLength = static_cast<int>(dot != nullptr ? dot - fileName : std::strlen(fileName));
  const int n = std::snprintf(partName, sizeof partName, "%.*s.$%02d", baseLength, fileName, attempt);
  return n > 0 && static_cast<std::size_t>(n) < sizeof partName;
}

// The old file as a replacing open would take it: a regular file this job may write and nobody
// holds against writing.
APIRET CheckReplaceable(const ExtractionJob& job) {
  HFILE old = 0;
  ULONG action = 0;
  const APIRET rc = DosOpen(job.fileName, &old, &action, 0, FILE_NORMAL,
                            OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, job.openMode, nullptr);
  if (rc == NO_ERROR) DosClose(old);
  return rc;
}

}  // namespace

ULONG CreateOutputFile(ExtractionJob& job) {
  // A WAV starts as its header's room; a RAW file or a proof file one byte long, which the first
  // block overwrites.
  return CreateOutputFile(job, job.outputFormat != 0 && !job.writingProof ? sizeof(WavHeader) : 1);
}

ULONG CreateOutputFile(ExtractionJob& job, ULONG initialSize) {
  std::memcpy(job.partName, job.fileName, sizeof job.partName);
  ULONG action = 0;
  APIRET rc = DosOpen(job.fileName, &job.file, &action, initialSize, FILE_ARCHIVED,
                      OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, job.openMode, nullptr);
  if (rc != ERROR_OPEN_FAILED) return rc;

  PostLine(job.dialog, "File name probably just exists!");
  WinAlarm(HWND_DESKTOP, WA_WARNING);
  const ULONG answer =
      WinMessageBox(HWND_DESKTOP, job.dialog, "Overwrite file?", "File name probably just exists!", 4012,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_MOVEABLE);
  if (answer != MBID_YES) return answer;
  rc = CheckReplaceable(job);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // Gone while the question was open: nothing is left to keep.
    rc = DosOpen(job.fileName, &job.file, &action, initialSize, FILE_ARCHIVED,
                 OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, job.openMode, nullptr);
  } else if (rc == NO_ERROR) {
    rc = ERROR_OPEN_FAILED;
    for (int attempt = 0; rc == ERROR_OPEN_FAILED && attempt < 100; ++attempt) {
      if (!PartNameFor(job.fileName, attempt, job.partName)) return ERROR_FILENAME_EXCED_RANGE;
      rc = DosOpen(job.partName, &job.file, &action, initialSize, FILE_ARCHIVED,
                   OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS, job.openMode, nullptr);
    }
    if (rc != NO_ERROR) std::memcpy(job.partName, job.fileName, sizeof job.partName);
  }
  // Only a replacement under way is reported as one; a failed one gets its own line.
  if (rc == NO_ERROR) PostLine(job.dialog, "File overwritten!");
  return rc;
}

APIRET SaveOutputFile(ExtractionJob& job) {
  if (std::strcmp(job.partName, job.fileName) == 0) return NO_ERROR;
  const APIRET rc = DosMoveReplace(job.partName, job.fileName);
  if (rc == NO_ERROR) std::memcpy(job.partName, job.fileName, sizeof job.partName);
  return rc;
}
