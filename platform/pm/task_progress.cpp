// A long job's progress for the desktop outside the window, thinned out to a few updates a
// second, and the job's end, which always goes through.
#include <chrono>
#include <mutex>

#include "platform/pm/view.h"

namespace {

// A desktop redraws its task bar entry for every update it gets; a job that reports each
// block of one sector would send thousands a second.
constexpr std::chrono::milliseconds kMinInterval{250};

struct Thinning {
  std::mutex mu;
  bool running = false;  // an update of a job passed and its end has not come yet
  std::chrono::steady_clock::time_point last;
};

Thinning& TheThinning() {
  static Thinning* const thinning = new Thinning;  // threads may report until the process ends
  return *thinning;
}

}  // namespace

BOOL WinSetTaskProgress(HWND hwnd, ULONG ulDone, ULONG ulTotal, ULONG flState, const char* pszText) {
  if (flState > TPS_FAILED || !WinIsWindow(0, hwnd)) return FALSE;
  pm::TaskProgress progress;
  progress.total = ulTotal;
  progress.done = ulDone < ulTotal ? ulDone : ulTotal;
  progress.state = flState;
  if (flState != TPS_RUNNING && pszText) progress.text = pszText;
  {
    Thinning& t = TheThinning();
    std::lock_guard lk(t.mu);
    const auto now = std::chrono::steady_clock::now();
    if (flState == TPS_RUNNING) {
      // The first update of a job always shows, so the entry appears at once.
      if (t.running && now - t.last < kMinInterval) return TRUE;
      t.running = true;
      t.last = now;
    } else {
      t.running = false;
    }
  }
  pm::TheView().TaskProgressChanged(hwnd, progress);
  return TRUE;
}
