// The push buttons, the track selection, the playback state and the start of worker threads.
#include <cstdio>

#include "cdrom/cdrom.h"
#include "extract/extract.h"
#include "mainwin/controller.h"
#include "mainwin/mainwin.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"

SharedByte TocReadRunning{0};
SharedByte ExtractJobRunning{0};
SharedByte PlayThreadRunning{0};

namespace {

// Lowers a running flag when the worker's thread ends, whether the worker returns or ends its
// thread from inside (the thread end unwinds this frame too).
class RunningFlag {
 public:
  explicit RunningFlag(SharedByte& flag) : flag_(flag) {}
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() { flag_.store(0); }

 private:
  SharedByte& flag_;
};

void TocReader(std::uintptr_t arg) {
  RunningFlag running(TocReadRunning);
  GetToC_Thread(arg);
}

// A job that ends before its extraction mode began (no message queue) leaves ExtractState at the
// 2 the button set; it must not stay so, or the button would act as Break for ever.
class ExtractJobEnd {
 public:
  ExtractJobEnd() = default;
  ExtractJobEnd(const ExtractJobEnd&) = delete;
  ExtractJobEnd& operator=(const ExtractJobEnd&) = delete;
  ~ExtractJobEnd() {
    std::uint8_t state = ExtractState.load();
    if (state == EXTRACT_RUNNING || state == EXTRACT_BREAK) ExtractState.store(EXTRACT_READY);
    // Before the flag is lowered, so a next job's greying out is asked for after this.
    OfferSettingsFile(*ThreadArg, true);
    ExtractJobRunning.store(0);
  }
};

void ExtractJob(std::uintptr_t arg) {
  ExtractJobEnd end;
  Extract_Thread(arg);
}

void Player(std::uintptr_t arg) {
  RunningFlag running(PlayThreadRunning);
  AudioPlay_Thread(arg);
}

void LoadTableOfContent(HWND dialog) {
  if (CdNotReady.load() == 1) {
    SendLine(dialog, "Insert a CD-Rom!");
    EnableControl(dialog, IDC_LOADTOC, false);
    EnableControl(dialog, IDC_EXTRACT, false);
    EnableControl(dialog, IDC_PLAY, false);
    return;
  }
  // A second reader would add a second set of rows while the first one fills the table.
  if (TocReadRunning.load() != 0) return;
  ClearTrackList(dialog);
  TocReadRunning.store(1);
  if (StartWorker(TocReader, kWorkerStack, ThreadArg) == -1) {
    TocReadRunning.store(0);
    SendLine(dialog, "GetToC_Thread_ERROR!");
  }
}

void ExtractOrBreak(HWND dialog) {
  std::uint8_t state = ExtractState.load();
  if (state == EXTRACT_RUNNING) {
    ExtractState.store(EXTRACT_BREAK);
    return;
  }
  if (state == EXTRACT_BREAK) return;

  std::uint8_t track = CurrentTrack.load();
  // AudioPlaying turns 1 only when the started message arrives; a play thread that exists is
  // playing already, or about to.
  bool playing = AudioPlaying.load() != 0 || PlayThreadRunning.load() != 0;
  if (state == EXTRACT_READY && track != 0 && !playing && TargetDrive[0] != '\0') {
    // A job whose thread is still finishing counts as running: one job at a time.
    if (ExtractJobRunning.load() != 0) return;
    // The state is 2 before the thread exists, so a second press at once is a Break request,
    // never a second job.
    ExtractState.store(EXTRACT_RUNNING);
    ExtractJobRunning.store(1);
    // The settings file is no business of a running job: kept or loaded, they would not be
    // those it copies, and a loaded target would change under it.
    OfferSettingsFile(dialog, false);
    if (StartWorker(ExtractJob, kWorkerStack, ThreadArg) == -1) {
      OfferSettingsFile(dialog, true);
      ExtractJobRunning.store(0);
      ExtractState.store(EXTRACT_READY);
      SendLine(dialog, "Extract_Thread_ERROR");
    }
    return;
  }
  if (track == 0) {
    SendLine(dialog, "First, select a track!");
  } else if (TargetDrive[0] == '\0') {
    SendLine(dialog, "First, select a drive!");
  } else {
    SendLine(dialog, "NO Audio extraction allowed!");
  }
}

void PlayOrStop(HWND dialog) {
  if (CurrentTrack.load() == 0) {
    SendLine(dialog, "No track selected!");
    return;
  }
  if (AudioPlaying.load() == 1) {
    if (StartWorker(AudioStop_Thread, kWorkerStack, ThreadArg) == -1)
      SendLine(dialog, "AudioStop_Thread_ERROR");
    return;
  }
  // A job that was started but has not disabled Play yet owns the drive: playing alongside it
  // would take the controls from its extraction mode.
  if (ExtractJobRunning.load() != 0) return;
  PlayThreadRunning.store(1);
  long started = StartWorker(Player, kWorkerStack, ThreadArg);
  if (started == -1) {
    PlayThreadRunning.store(0);
    char line[64];
    std::snprintf(line, sizeof line, "AudioPlay_Thread_ERROR: %ld", started);
    SendLine(dialog, line);
  }
}

}  // namespace

long StartWorker(void (*entry)(std::uintptr_t), unsigned long stackSize, HWND* arg) {
  TID tid = 0;
  APIRET rc = DosCreateThread(&tid, entry, reinterpret_cast<std::uintptr_t>(arg), CREATE_READY,
                              static_cast<ULONG>(stackSize));
  if (rc != NO_ERROR) return -1;
  return static_cast<long>(tid);
}

void EndWorkersAtExit() {
  // The reader and the player only report; the job has a file to finish or remove.
  EndExtractionAtExit();
}

void ClearTrackList(HWND dialog) {
  WinSendDlgItemMsg(dialog, IDC_TRACKLIST, LM_DELETEALL, nullptr, nullptr);
  CurrentTrack.store(0);
}

void OnButton(HWND dialog, USHORT id) {
  switch (id) {
    case IDC_LOADTOC:
      LoadTableOfContent(dialog);
      break;
    case IDC_EXTRACT:
      ExtractOrBreak(dialog);
      break;
    case IDC_PLAY:
      PlayOrStop(dialog);
      break;
    default:
      break;
  }
}

void OnTrackListControl(HWND dialog, USHORT code) {
  if (code == LN_SELECT) {
    SHORT line = SHORT1FROMMR(WinSendDlgItemMsg(dialog, IDC_TRACKLIST, LM_QUERYSELECTION,
                                                MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), nullptr));
    if (line < 0) {
      CurrentTrack.store(0);
      SendLine(dialog, "No valid selection!");
      return;
    }
    std::uint8_t track = static_cast<std::uint8_t>(line + 1);
    CurrentTrack.store(track);
    // CurrentTrack counts the list's lines; the file is named after the number the line shows,
    // as the job names it (a disc may start at another track than 1).
    std::snprintf(TrackBaseName, sizeof TrackBaseName, "\\TRACK%02d",
                  static_cast<int>(TrackNumberOfLine(line)));
    ComposeOutputPath();
    if (TargetDrive[0] != '\0' && ExtractState.load() != EXTRACT_NO_TOC) {
      SendLine(dialog, OutputPath);
    }
  } else if (code == LN_ENTER) {
    WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(IDC_EXTRACT), nullptr);
  }
}

void OnPlayState(HWND dialog, MPARAM mp1) {
  bool ended = SHORT1FROMMP(mp1) == 1;
  // While a job runs its extraction mode owns the controls and the status field: Break stays
  // usable and nothing that could change the job's tracks or target comes back on.
  if (ExtractJobRunning.load() == 0) {
    if (ExtractState.load() != EXTRACT_NO_TOC) EnableControl(dialog, IDC_EXTRACT, ended);
    EnableControl(dialog, IDC_LOADTOC, ended);
    EnableControl(dialog, IDC_DRIVEBOX, ended);
    EnableControl(dialog, IDC_TARGETDIR, ended);
    if (ended) WinSetDlgItemText(dialog, IDC_STATUS, "");
  }
  WinSetDlgItemText(dialog, IDC_PLAY, ended ? "Play" : "Stop");
  char line[64];
  if (ended) {
    AudioPlaying.store(0);
    std::snprintf(line, sizeof line, "Playing audio stoped");
  } else {
    AudioPlaying.store(1);
    std::snprintf(line, sizeof line, "Playing track %d",
                  static_cast<int>(TrackNumberOfLine(LONG(CurrentTrack.load()) - 1)));
  }
  PostLine(dialog, line);
}
