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

 private:
  std::mutex mu_;
  // Wakes of the GUI thread apart from the changes the robot waits for: a change to a control
  // (one each block of an extraction) must not wake the GUI thread as well.
  std::condition_variable wakeCv_;
  std::condition_variable cv_;
  bool started_ = false;
  bool woken_ = false;
  std::uint64_t wakes_ = 0;
  std::uint64_t changes_ = 0;
  std::vector<ULONG> alarms_;
  std::optional<HelpEvent> lastHelp_;
  std::vector<pm::TaskProgress> progress_;
};

HeadlessView& TheHeadlessView();

}  // namespace headless
