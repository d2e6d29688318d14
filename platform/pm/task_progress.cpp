// A long job's progress for the desktop outside the window, thinned out to a few updates a
// second, and the job's end, which always goes through.
#include <time.h>

#include <chrono>
#include <mutex>

#include "platform/pm/model.h"
#include "platform/pm/view.h"

namespace {

// A desktop redraws its task bar entry for every update it gets; a job that reports each
// block of one sector would send thousands a second.
constexpr std::chrono::milliseconds kMinInterval{250};

// Guarded by the model's lock, which the update takes anyway to find the window: a job reporting
// every block takes one lock for both.
struct Thinning {
  bool running = false;  // an update of a job passed and its end has not come yet
  std::chrono::nanoseconds last{};
};

Thinning& TheThinning() {
  static Thinning* const thinning = new Thinning;  // threads may report until the process ends
  return *thinning;
}

// The coarse monotonic clock: its few milliseconds of resolution are plenty for a quarter second,
// and reading it costs a fraction of the precise one's, once a block.
std::chrono::nanoseconds CoarseNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

BOOL WinSetTaskProgress(HWND hwnd, ULONG ulDone, ULONG ulTotal, ULONG flState, const char* pszText) {
  if (flState > TPS_FAILED) return FALSE;
  pm::TaskProgress progress;
  progress.total = ulTotal;
  progress.done = ulDone < ulTotal ? ulDone : ulTotal;
  progress.state = flState;
  if (flState != TPS_RUNNING && pszText) progress.text = pszText;
  {
    pm::Model& m = pm::TheModel();
    std::lock_guard lk(m.mu);
    if (!m.Find(hwnd)) return FALSE;
    Thinning& t = TheThinning();
    const auto now = CoarseNow();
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
