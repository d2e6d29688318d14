// The view of the job tests: waits and wakes for the GUI thread, and reports text changes.
#include "recording_view.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/pm/view.h"

namespace extract_test {
namespace {

// Lets a thread sleep until another calls Wake, passes the text changes of one watched window to a
// callback, and gathers progress reports until they are taken. One mutex guards the wake flag, the
// watch and the reports, so each may be used from any thread. The single instance serves both
// pm::TheView and the test helpers.
class RecordingView final : public pm::View {
 public:
  void Start() override {}
  pm::Metrics QueryMetrics() override { return pm::Metrics{}; }

  void WaitForEvents(std::chrono::milliseconds timeout) override {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [this] { return woken_; });
    // A Wake that comes before the wait is kept in the flag and ends that wait at once; several
    // wakes before it count as one.
    woken_ = false;
  }

  void Wake() override {
    std::lock_guard lk(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  // Called on the thread that made the change, with no model lock held.
  void WindowChanged(HWND hwnd, unsigned changes) override {
    if ((changes & pm::kText) == 0) return;
    std::function<void(const std::string&)> onText;
    {
      std::lock_guard lk(mu_);
      if (hwnd != watched_ || !onText_) return;
      // Copied so that the callback runs after mu_ is released; it may then call WatchText, which
      // locks the same non-recursive mutex.
      onText = onText_;
    }
    if (auto state = pm::QueryWindow(hwnd)) onText(state->text);
  }

  void Alarm(ULONG) override {}
  void HelpShown(HWND, long) override {}
  void TaskProgressChanged(HWND, const pm::TaskProgress& progress) override {
    std::lock_guard lk(mu_);
    progress_.push_back(progress);
  }

  std::vector<pm::TaskProgress> TakeProgress() {
    std::lock_guard lk(mu_);
    return std::exchange(progress_, {});
  }

  void Watch(HWND hwnd, std::function<void(const std::string&)> onText) {
    std::lock_guard lk(mu_);
    // Tested before the move on the next line, which leaves onText in an unspecified state.
    watched_ = onText ? hwnd : 0;
    onText_ = std::move(onText);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  HWND watched_ = 0;
  std::function<void(const std::string&)> onText_;
  std::vector<pm::TaskProgress> progress_;
};

RecordingView& TheRecordingView() {
  static RecordingView* const view = new RecordingView;  // lives until the process ends
  return *view;
}

}  // namespace

std::vector<pm::TaskProgress> TakeTaskProgress() { return TheRecordingView().TakeProgress(); }

void WatchText(HWND hwnd, std::function<void(const std::string&)> onText) {
  TheRecordingView().Watch(hwnd, std::move(onText));
}

}  // namespace extract_test

namespace pm {

View& TheView() { return extract_test::TheRecordingView(); }

}  // namespace pm
