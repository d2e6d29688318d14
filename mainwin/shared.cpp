// Process-wide state, the log-line writer, the hand-over of lines to the message list and the
// workers' small helpers.
#include "mainwin/shared.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

HWND* ThreadArg = nullptr;
SharedByte ExtractState{EXTRACT_NO_TOC};
SharedByte CurrentTrack{0};
SharedByte AudioPlaying{0};
SharedByte CdNotReady{0};
PartitionListT PartitionList{};
CdDriveListT CdDriveList{};
char DriveName[4] = "";
HFILE DriveHandle = 0;
char TargetDrive[3] = "";
char TargetDir[201] = "";
char TrackBaseName[16] = "";
char OutputPath[256] = "";
HFILE LogFile = 0;
SettingsRecord Settings{};

void WriteLogLine(const char* text) {
  // Text, line feed and terminator share one 256-byte line, so at most 254 characters fit.
  char line[256];
  std::size_t len = std::strlen(text);
  if (len > sizeof line - 2) len = sizeof line - 2;
  std::memcpy(line, text, len);
  line[len] = '\n';
  line[len + 1] = '\0';
  ULONG written = 0;
  DosWrite(LogFile, line, static_cast<ULONG>(len + 1), &written);
}

void LogIfOpen(const char* text) {
  if (LogFile != 0) WriteLogLine(text);
}

void LogFormatIfOpen(const char* format, ...) {
  if (LogFile == 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  WriteLogLine(line);
}

namespace {

// The copies PostLine made and the handler has not released yet. Kept in a function so that
// nothing is constructed before main.
struct PostedLines {
  std::mutex lock;
  std::unordered_set<const char*> live;
};
PostedLines& Posted() {
  // Never destroyed: a worker may still post while the process exits.
  static auto* posted = new PostedLines;
  return *posted;
}

}  // namespace

void PostLine(HWND dialog, const char* text) {
  // A posted line outlives the poster's buffer, so each post carries its own copy.
  std::size_t len = std::strlen(text);
  char* copy = new char[len + 1];
  std::memcpy(copy, text, len + 1);
  {
    std::lock_guard<std::mutex> guard(Posted().lock);
    Posted().live.insert(copy);
  }
  if (!WinPostMsg(dialog, UM_ADDLINE, MPFROMP(copy), MPVOID)) {
    // Never delivered: nobody will release it.
    ReleasePostedLine(copy);
  }
}

void SendLine(HWND dialog, const char* text) { WinSendMsg(dialog, UM_ADDLINE, MPFROMP(text), MPVOID); }

void ReleasePostedLine(const char* text) {
  if (text == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(Posted().lock);
    if (Posted().live.erase(text) == 0) return;  // sent, or not ours: the sender keeps it
  }
  delete[] text;
}

void PostAndLog(HWND dialog, const char* text) {
  PostLine(dialog, text);
  LogIfOpen(text);
}

void EnableControl(HWND dialog, USHORT id, bool enable) {
  WinEnableWindow(WinWindowFromID(dialog, id), enable ? TRUE : FALSE);
}

bool StartWorkerQueue(WorkerQueue* queue) {
  queue->hab = WinInitialize(0);
  if (queue->hab == 0) return false;
  queue->hmq = WinCreateMsgQueue(queue->hab, 0);
  if (queue->hmq == 0) {
    WinTerminate(queue->hab);
    queue->hab = 0;
    return false;
  }
  return true;
}

void EndWorkerQueue(WorkerQueue* queue) {
  // The thread ends right after this; its queue only ever served its own sends.
  if (queue->hmq != 0) WinDestroyMsgQueue(queue->hmq);
  if (queue->hab != 0) WinTerminate(queue->hab);
  queue->hmq = 0;
  queue->hab = 0;
}
