// The test view: no pixels, fixed metrics, and a record of what the model told it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pm/view.h"

namespace headless {

// Fixed metrics, so tests can state exact pixels: one dialog unit is 2 x 2 pixels.
inline constexpr int kCharWidth = 8;
inline constexpr int kCharHeight = 16;
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
inline constexpr int kSizeBorder = 4;  // both directions
inline constexpr int kTitleBarHeight = 20;
inline constexpr int kMenuBarHeight = 20;

struct HelpEvent {
  HWND instance = 0;
  long panel = 0;
};

class HeadlessView final : public pm::View {
 public:
  void Start() override;
  pm::Metrics QueryMetrics() override;
  void WaitForEvents(std::chrono::milliseconds timeout) override;
  void Wake() override;
  void WindowChanged(HWND hwnd, unsigned changes) override;
  void Alarm(ULONG type) override;
  void HelpShown(HWND helpInstance, long panel) override;
  void TaskProgressChanged(HWND window, const pm::TaskProgress& progress) override;

  // For the robot: wait until something was reported after `seen`, or the timeout.
  std::uint64_t Changes();
  void WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout);
  std::vector<ULONG> Alarms();
  std::optional<HelpEvent> LastHelp();
  std::vector<pm::TaskProgress> TaskProgressHistory();  // every report the view got, in order
  bool Started();
  std::uint64_t Wakes();  // how often the model woke the GUI thread

  // For a driver of the program in its own process (quillmar-robot), so that it looks again
  // only when what it waits for may have changed. Two counts of notices: kWindowNotice, a
  // change to a window other than its text alone (a job's status line changes every block and
  // no wait is for it), an alarm, a help page, a job's progress; kIdleNotice, the GUI thread
  // going idle. Notice() adds others (a thread's end, the program's end).
  enum NoticeKind : unsigned { kWindowNotice = 1u << 0, kIdleNotice = 1u << 1 };
  struct NoticeCounts {
    std::uint64_t windows = 0, idle = 0;
  };
  NoticeCounts Notices();
  // Until a notice of one of `kinds` after `seen`, or the timeout.
  void WaitForNotice(const NoticeCounts& seen, unsigned kinds, std::chrono::milliseconds timeout);
  void Notice(unsigned kinds);

 private:
  void NoticeLocked(unsigned kinds);

  std::mutex mu_;
  // Wakes of the GUI thread apart from the changes the robot waits for: a change to a control
  // (one each block of an extraction) must not wake the GUI thread as well.
  std::condition_variable wakeCv_;
  std::condition_variable cv_;
  std::condition_variable noticeCv_;
  bool started_ = false;
  bool woken_ = false;
  std::uint64_t wakes_ = 0;
  std::uint64_t changes_ = 0;
  NoticeCounts notices_;
  unsigned noticeWaiters_[2] = {0, 0};  // by kind, so a notice wakes only who waits for it
  std::vector<ULONG> alarms_;
  std::optional<HelpEvent> lastHelp_;
  std::vector<pm::TaskProgress> progress_;
};

HeadlessView& TheHeadlessView();

}  // namespace headless
