// The robot over the headless view: finds windows, turns its commands into the platform's
// input calls, and waits with bounds.
#include "platform/view_headless/robot.h"

#include <algorithm>

namespace dos {
// Threads started with DosCreateThread still running; weak, so a program without the
// Control Program's threads links and counts none.
__attribute__((weak)) int RunningThreadCount();
}  // namespace dos

namespace headless {

namespace {

// The longest single sleep in WaitUntil. A condition such as the worker count reaching 0 may come
// true without a change being reported to the view, so it has to be polled.
constexpr std::chrono::milliseconds kPollSlice{5};

// The weak function has a null address when nothing defines it, so the address is tested before
// the call.
int RunningWorkers() { return dos::RunningThreadCount ? dos::RunningThreadCount() : 0; }

}  // namespace

HWND MainFrame() {
  auto tops = pm::QueryTopLevelWindows();
  HWND newest = 0;
  // Handles are given out in rising order, so the highest one is the newest frame. A window that
  // vanished after the list was taken has no state and is skipped.
  for (HWND h : tops) {
    auto s = pm::QueryWindow(h);
    if (s && s->cls == WC_FRAME) newest = std::max(newest, h);
  }
  return newest;
}

HWND MainClient() {
  HWND frame = MainFrame();
  return frame ? pm::QueryWindowFromId(frame, FID_CLIENT) : 0;
}

HWND Control(USHORT id) {
  HWND client = MainClient();
  return client ? pm::QueryWindowFromId(client, id) : 0;
}

std::optional<pm::WindowState> State(HWND hwnd) { return pm::QueryWindow(hwnd); }

std::optional<pm::WindowState> ControlState(USHORT id) {
  HWND h = Control(id);
  return h ? pm::QueryWindow(h) : std::nullopt;
}

bool Click(USHORT id) {
  HWND h = Control(id);
  if (h) pm::InputClick(h);
  return h != 0;
}

bool Menu(USHORT id) {
  HWND frame = MainFrame();
  if (frame) pm::InputMenu(frame, id);
  return frame != 0;
}

bool Select(USHORT id, const std::vector<int>& lines) {
  HWND h = Control(id);
  if (h) pm::InputSelect(h, lines);
  return h != 0;
}

bool Enter(USHORT id) {
  HWND h = Control(id);
  if (h) pm::InputEnter(h);
  return h != 0;
}

bool Pick(USHORT id, int index) {
  HWND h = Control(id);
  if (!h) return false;
  // The list is opened first, so a program that fills it on CBN_SHOWLIST can do so before the
  // pick.
  pm::InputShowList(h);
  pm::InputPick(h, index);
  return true;
}

bool TypeAndLeave(USHORT id, const std::string& text) {
  HWND h = Control(id);
  if (!h) return false;
  // The text goes in before the focus leaves, so an EN_KILLFOCUS handler reads the new text.
  pm::InputType(h, text);
  pm::InputKillFocus(h);
  return true;
}

bool Close() {
  HWND frame = MainFrame();
  if (frame) pm::InputClose(frame);
  return frame != 0;
}

bool Track(LONG cx, LONG cy) {
  HWND frame = MainFrame();
  if (frame) pm::InputTrack(frame, cx, cy);
  return frame != 0;
}

bool Help(USHORT id) {
  HWND h = Control(id);
  if (h) pm::InputHelp(h);
  return h != 0;
}

// The timeout applies to each of the two waits separately, so with the default 10 seconds the call
// can take up to about 20.
std::optional<pm::MessageBoxState> AnswerMessageBox(ULONG mbid, Timeout timeout) {
  HWND box = 0;
  if (!WaitUntil([&] { return pm::QueryOpenMessageBox(&box).has_value(); }, timeout)) return std::nullopt;
  pm::InputAnswer(box, mbid);
  // The box's own thread takes the answer; wait until it has.
  std::optional<pm::MessageBoxState> answered;
  WaitUntil(
      [&] {
        auto s = pm::QueryWindow(box);
        if (s && s->messageBox && s->messageBox->answer != 0) {
          answered = s->messageBox;
          return true;
        }
        if (!s) {
          // Closed already: its history entry holds the answer.
          for (const auto& h : pm::QueryMessageBoxHistory()) {
            // The history is in order and later matches overwrite earlier ones, so the latest
            // entry with this answer is kept.
            if (h.answer == mbid) answered = h;
          }
          return true;
        }
        return false;
      },
      timeout);
  if (answered && answered->answer != mbid) return std::nullopt;
  return answered;
}

// Tests the condition at least once, even with a timeout of 0, and once more after the last sleep
// before giving up.
bool WaitUntil(const std::function<bool()>& condition, Timeout timeout) {
  auto& view = TheHeadlessView();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read before the condition is tested: a change that arrives between the test and the wait
    // makes the counter differ from seen, so WaitForChange returns at once instead of sleeping
    // through it.
    const auto seen = view.Changes();
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The sleep never runs past the deadline: with 3 ms left it lasts at most 3 ms, not 5.
    view.WaitForChange(
        seen, std::min<std::chrono::milliseconds>(
                  kPollSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
}

bool WaitIdle(Timeout timeout) {
  // Empty queues alone are not enough, because a running worker can still post messages.
  return WaitUntil([] { return pm::QueuesIdle() && RunningWorkers() == 0; }, timeout);
}

bool WaitForMainFrame(Timeout timeout) {
  return WaitUntil([] { return MainFrame() != 0; }, timeout);
}

int AlarmCount() { return static_cast<int>(TheHeadlessView().Alarms().size()); }

std::vector<ULONG> Alarms() { return TheHeadlessView().Alarms(); }

std::vector<pm::TaskProgress> TaskProgressHistory() { return TheHeadlessView().TaskProgressHistory(); }

std::optional<HelpEvent> LastHelp() { return TheHeadlessView().LastHelp(); }

std::vector<pm::MessageBoxState> MessageBoxHistory() { return pm::QueryMessageBoxHistory(); }

}  // namespace headless
