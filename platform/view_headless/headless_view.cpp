// The headless view: fixed metrics, wakes and waits for the GUI thread, and a record of
// alarms, help panels, job progress and model changes for the robot.
#include "platform/view_headless/headless_view.h"

namespace headless {

// Records what the model reports and lets other threads wait for it, with one mutex over all the
// state. Each report adds to a change count and, unless it is a window's text alone, to a notice
// count; waiters compare such a count with one they read earlier. The GUI thread sleeps on a
// condition variable of its own, which Wake signals. The single view is made on first use and
// never deleted, so threads still running at process exit can use it.
HeadlessView& TheHeadlessView() {
  static HeadlessView* const view = new HeadlessView;  // lives until the process ends
  return *view;
}

void HeadlessView::Start() {
  std::lock_guard lk(mu_);
  started_ = true;
}

pm::Metrics HeadlessView::QueryMetrics() {
  pm::Metrics m;
  m.charWidth = kCharWidth;
  m.charHeight = kCharHeight;
  m.screenWidth = kScreenWidth;
  m.screenHeight = kScreenHeight;
  m.sizeBorderX = kSizeBorder;
  m.sizeBorderY = kSizeBorder;
  m.titleBarHeight = kTitleBarHeight;
  m.menuBarHeight = kMenuBarHeight;
  return m;
}

void HeadlessView::WaitForEvents(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  NoticeLocked(kIdleNotice);  // the GUI thread has nothing left to do
  // A wake that came before the wait still ends it at once.
  wakeCv_.wait_for(lk, timeout, [this] { return woken_; });
  // Wakes that came before this point merge into one: three calls to Wake end a single wait.
  woken_ = false;
}

void HeadlessView::Wake() {
  std::lock_guard lk(mu_);
  woken_ = true;
  ++wakes_;
  wakeCv_.notify_all();
}

void HeadlessView::WindowChanged(HWND, unsigned changes) {
  std::lock_guard lk(mu_);
  ++changes_;
  cv_.notify_all();
  // An exact comparison, not a bit test: kText alone (4) gives no notice, while kText with
  // kVisible (20) does.
  if (changes != pm::kText) NoticeLocked(kWindowNotice);
}

void HeadlessView::Alarm(ULONG type) {
  std::lock_guard lk(mu_);
  alarms_.push_back(type);
  ++changes_;
  cv_.notify_all();
  NoticeLocked(kWindowNotice);
}

void HeadlessView::HelpShown(HWND helpInstance, long panel) {
  std::lock_guard lk(mu_);
  lastHelp_ = HelpEvent{helpInstance, panel};
  ++changes_;
  cv_.notify_all();
  NoticeLocked(kWindowNotice);
}

void HeadlessView::TaskProgressChanged(HWND, const pm::TaskProgress& progress) {
  std::lock_guard lk(mu_);
  progress_.push_back(progress);
  ++changes_;
  cv_.notify_all();
  NoticeLocked(kWindowNotice);
}

std::vector<pm::TaskProgress> HeadlessView::TaskProgressHistory() {
  std::lock_guard lk(mu_);
  return progress_;
}

std::uint64_t HeadlessView::Changes() {
  std::lock_guard lk(mu_);
  return changes_;
}

// Take `seen` from Changes() before looking at the state; a change made in between then ends the
// wait at once.
void HeadlessView::WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return changes_ != seen; });
}

// The caller holds mu_. The counts rise even when nobody waits, so a later WaitForNotice with
// older counts returns immediately.
void HeadlessView::NoticeLocked(unsigned kinds) {
  if (kinds & kWindowNotice) ++notices_.windows;
  if (kinds & kIdleNotice) ++notices_.idle;
  if (((kinds & kWindowNotice) && noticeWaiters_[0]) || ((kinds & kIdleNotice) && noticeWaiters_[1]))
    noticeCv_.notify_all();
}

void HeadlessView::Notice(unsigned kinds) {
  std::lock_guard lk(mu_);
  NoticeLocked(kinds);
}

HeadlessView::NoticeCounts HeadlessView::Notices() {
  std::lock_guard lk(mu_);
  return notices_;
}

void HeadlessView::WaitForNotice(const NoticeCounts& seen, unsigned kinds,
                                 std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  const bool windows = kinds & kWindowNotice, idle = kinds & kIdleNotice;
  // Adds 1 for each kind asked for. The lock is held from here until the wait releases it, so
  // NoticeLocked cannot miss this waiter.
  noticeWaiters_[0] += windows;
  noticeWaiters_[1] += idle;
  noticeCv_.wait_for(lk, timeout, [&] {
    // A kind that was not asked for cannot end the wait, even if its count has moved on.
    return (windows && notices_.windows != seen.windows) || (idle && notices_.idle != seen.idle);
  });
  noticeWaiters_[0] -= windows;
  noticeWaiters_[1] -= idle;
}

// Returns a copy, which the caller can read while new alarms come in.
std::vector<ULONG> HeadlessView::Alarms() {
  std::lock_guard lk(mu_);
  return alarms_;
}

std::optional<HelpEvent> HeadlessView::LastHelp() {
  std::lock_guard lk(mu_);
  return lastHelp_;
}

std::uint64_t HeadlessView::Wakes() {
  std::lock_guard lk(mu_);
  return wakes_;
}

bool HeadlessView::Started() {
  std::lock_guard lk(mu_);
  return started_;
}

}  // namespace headless

namespace pm {

View& TheView() { return headless::TheHeadlessView(); }

}  // namespace pm
