// quillmar-robot SCRIPT: runs the real program on the headless view and plays a script against
// it from a second thread, as a user would.
#include "platform/view_headless/robot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dump.h"
#include "platform/dos.h"
#include "platform/dos/dos_platform.h"
#include "platform/pm/view.h"
#include "script.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_ended{false};
std::atomic<int> g_exitCode{0};

constexpr unsigned kWindows = headless::HeadlessView::kWindowNotice;
constexpr unsigned kIdle = headless::HeadlessView::kIdleNotice;

// No thread of the program runs and nothing waits in a queue. Checked as threads, queues,
// threads, so a worker started between the first two looks is still seen.
bool Idle() { return dos::RunningThreadCount() == 0 && pm::QueuesIdle() && dos::RunningThreadCount() == 0; }

class Player {
 public:
  explicit Player(const robot::Script& script) : script_(script) {}

  // Plays every command; on the first failure reports it and ends the process with 1.
  void Run() {
    if (!WaitFor(
            robot::kDefaultTimeout, "the main window to open and the program to be idle",
            [] { return robot::FindClient(robot::FindMainFrame()) != 0 && StableIdle(); }, kWindows | kIdle))
      Fail(nullptr);
    for (const auto& cmd : script_.commands)
      if (!Execute(cmd)) Fail(&cmd);
  }

 private:
  static bool StableIdle() {
    // Twice in a row, a little apart: a message handled between the looks shows in the second.
    if (!Idle()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Idle();
  }

  // Looks at cond until it holds: now, at each of the view's notices of `kinds` (a window's
  // change, the GUI thread gone idle, a thread's end; the program's end is both), so that a
  // long wait (a whole extraction) costs the program next to nothing, and besides every
  // millisecond in the first 20 ms and every 50 ms later, so that a change no notice tells of
  // (a queue of a thread other than the GUI thread's) is still seen. Fails on the timeout, or
  // when the program has ended meanwhile (unless the wait is for that).
  bool WaitFor(double seconds, const std::string& what, const std::function<bool()>& cond, unsigned kinds,
               bool endIsSuccess = false) {
    auto& view = headless::TheHeadlessView();
    const auto started = Clock::now();
    const auto deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
      const auto seen = view.Notices();
      if (cond()) return true;
      if (g_ended.load()) {
        if (endIsSuccess) return true;
        failure_ = "the program ended while waiting for " + what;
        return false;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        failure_ = "timed out after " + Seconds(seconds) + " s waiting for " + what;
        return false;
      }
      const auto slice = now - started < std::chrono::milliseconds(20) ? std::chrono::milliseconds(1)
                                                                       : std::chrono::milliseconds(50);
      view.WaitForNotice(seen, kinds,
                         std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
  }

  static std::string Seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
  }

  // After an input: until the program has handled it (a message box may stay open).
  bool Settle(const robot::Command& cmd) {
    return WaitFor(
        cmd.seconds, "the program to handle the input", [] { return pm::QueuesIdle(); }, kIdle, true);
  }

  bool Window(const robot::Command& cmd, HWND* hwnd, pm::WindowState* state, const char* cls) {
    const HWND dialog = robot::FindClient(robot::FindMainFrame());
    *hwnd = dialog ? pm::QueryWindowFromId(dialog, static_cast<USHORT>(cmd.id)) : 0;
    const auto s = *hwnd ? pm::QueryWindow(*hwnd) : std::nullopt;
    if (!s) {
      failure_ = "the main window has no control " + std::to_string(cmd.id);
      return false;
    }
    if (cls != nullptr && s->cls != cls) {
      failure_ = "control " + std::to_string(cmd.id) + " is not of the class this command needs";
      return false;
    }
    *state = *s;
    return true;
  }

  bool Execute(const robot::Command& cmd) {
    using robot::Op;
    if (g_ended.load() && cmd.op != Op::Close && cmd.op != Op::Dump) {
      failure_ = "the program has ended";
      return false;
    }
    HWND hwnd = 0;
    pm::WindowState state;
    switch (cmd.op) {
      case Op::Click:
        if (!Window(cmd, &hwnd, &state, WC_BUTTON)) return false;
        if (!state.enabled) extras_.ignoredClicks.push_back(cmd.id);  // no effect, no failure
        pm::InputClick(hwnd);
        return Settle(cmd);
      case Op::Menu: {
        const HWND frame = robot::FindMainFrame();
        if (frame == 0) {
          failure_ = "no main window";
          return false;
        }
        pm::InputMenu(frame, static_cast<USHORT>(cmd.id));
        return Settle(cmd);
      }
      case Op::Select:
        if (!Window(cmd, &hwnd, &state, WC_LISTBOX)) return false;
        for (const int line : cmd.numbers)
          if (line >= static_cast<int>(state.items.size())) {
            failure_ = "list " + std::to_string(cmd.id) + " has no line " + std::to_string(line);
            return false;
          }
        pm::InputSelect(hwnd, cmd.numbers);
        return Settle(cmd);
      case Op::Enter:
        if (!Window(cmd, &hwnd, &state, WC_LISTBOX)) return false;
        pm::InputEnter(hwnd);
        return Settle(cmd);
      case Op::Pick:
        if (!Window(cmd, &hwnd, &state, WC_COMBOBOX)) return false;
        if (cmd.numbers[0] >= static_cast<int>(state.items.size())) {
          failure_ = "combo box " + std::to_string(cmd.id) + " has no item " + std::to_string(cmd.numbers[0]);
          return false;
        }
        pm::InputShowList(hwnd);
        if (!Settle(cmd)) return false;
        pm::InputPick(hwnd, cmd.numbers[0]);
        return Settle(cmd);
      case Op::Type:
        if (!Window(cmd, &hwnd, &state, WC_ENTRYFIELD)) return false;
        pm::InputType(hwnd, cmd.text);
        pm::InputKillFocus(hwnd);
        return Settle(cmd);
      case Op::Answer:
        return Answer(cmd);
      case Op::WaitIdle:
        return WaitFor(cmd.seconds, "no worker thread and every queue empty", StableIdle, kIdle);
      case Op::WaitLine:
        return WaitFor(
            cmd.seconds, "the message list line '" + cmd.text + "'",
            [&] {
              const HWND dialog = robot::FindClient(robot::FindMainFrame());
              const HWND list = dialog ? pm::QueryWindowFromId(dialog, 1023) : 0;
              const auto s = list ? pm::QueryWindow(list) : std::nullopt;
              if (!s) return false;
              for (const auto& item : s->items)
                if (item == cmd.text) return true;
              return false;
            },
            kWindows);
      case Op::Help:
        return Help(cmd);
      case Op::Dump:
        std::printf("%s\n", DumpNow().c_str());
        std::fflush(stdout);
        return true;
      case Op::Close: {
        if (g_ended.load()) return true;
        const HWND frame = robot::FindMainFrame();
        if (frame != 0) pm::InputClose(frame);
        return WaitFor(
            cmd.seconds, "the program to end", [] { return false; }, kWindows, true);
      }
    }
    return false;
  }

  // F1 on a control of the main window, else on an item of its menu, or (no id) on the window.
  bool Help(const robot::Command& cmd) {
    const HWND frame = robot::FindMainFrame();
    const HWND dialog = robot::FindClient(frame);
    if (dialog == 0) {
      failure_ = "no main window";
      return false;
    }
    const USHORT id = static_cast<USHORT>(cmd.id);
    const HWND control = cmd.id < 0 ? dialog : pm::QueryWindowFromId(dialog, id);
    if (control != 0) {
      pm::InputHelp(control);
      return Settle(cmd);
    }
    const HWND menu = pm::QueryWindowFromId(frame, FID_MENU);
    const auto state = menu ? pm::QueryWindow(menu) : std::nullopt;
    if (!state || !HasMenuItem(state->menu, id)) {
      failure_ = "the main window has no control or menu item " + std::to_string(cmd.id);
      return false;
    }
    pm::InputMenuHelp(frame, id);
    return Settle(cmd);
  }

  static bool HasMenuItem(const std::vector<pm::MenuItemState>& items, USHORT id) {
    for (const auto& item : items)
      if (item.id == id || HasMenuItem(item.items, id)) return true;
    return false;
  }

  bool Answer(const robot::Command& cmd) {
    HWND box = 0;
    std::optional<pm::MessageBoxState> open;
    if (!WaitFor(
            cmd.seconds, "a message box to open",
            [&] {
              open = pm::QueryOpenMessageBox(&box);
              return open.has_value() && open->answer == 0;
            },
            kWindows))
      return false;
    const ULONG buttons = open->style & 0x000F;
    ULONG mbid = 0;
    if (cmd.text == "ok" && (buttons == MB_OK || buttons == MB_OKCANCEL)) mbid = MBID_OK;
    if (cmd.text == "yes" && buttons == MB_YESNO) mbid = MBID_YES;
    if (cmd.text == "no" && buttons == MB_YESNO) mbid = MBID_NO;
    if (mbid == 0) {
      failure_ = "the message box '" + open->text + "' has no " + cmd.text + " button";
      return false;
    }
    pm::InputAnswer(box, mbid);
    if (!WaitFor(
            cmd.seconds, "the message box to close",
            [&] {
              HWND now = 0;
              return !pm::QueryOpenMessageBox(&now).has_value() || now != box;
            },
            kWindows, true))
      return false;
    return Settle(cmd);
  }

  std::string DumpNow() {
    extras_.alarms = headless::AlarmCount();
    if (g_ended.load()) extras_.exitCode = g_exitCode.load();
    return robot::Dump(extras_);
  }

  [[noreturn]] void Fail(const robot::Command* cmd) {
    if (cmd != nullptr)
      std::fprintf(stderr, "quillmar-robot: line %d: %s: %s\n", cmd->line, cmd->source.c_str(),
                   failure_.c_str());
    else
      std::fprintf(stderr, "quillmar-robot: at start: %s\n", failure_.c_str());
    std::fprintf(stderr, "last state: %s\n", DumpNow().c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // The program may be stuck in a modal loop or a worker: end everything now.
    std::_Exit(1);
  }

  const robot::Script& script_;
  robot::DumpExtras extras_;
  std::string failure_;
};

}  // namespace

int main(int argc, char* argv[]) {
  // A script named so is still run as ./--help.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: quillmar-robot SCRIPT [DISC]\n"
        "Runs Quillmar on the headless view and plays SCRIPT against it, one command a line;\n"
        "DISC is handed to the program as on its own command line; QUILLMAR_DRIVES sets the\n"
        "drive table.\n");
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillmar-robot SCRIPT [DISC]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillmar-robot: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const robot::Script script = robot::ParseScript(text);
  if (!script.error.empty()) {
    std::fprintf(stderr, "quillmar-robot: %s: %s\n", argv[1], script.error.c_str());
    return 2;
  }
  // The platform reads the same table; checking it here turns a typing error into a message
  // instead of a run on the default drives.
  if (const char* drives = std::getenv("QUILLMAR_DRIVES")) {
    std::string error;
    if (!dos::LoadDriveTable(drives, &error)) {
      std::fprintf(stderr, "quillmar-robot: QUILLMAR_DRIVES: %s\n", error.c_str());
      return 2;
    }
  }

  // The program's own arguments follow the script, as they would follow the program's name.
  std::vector<char*> programLine = {argv[0]};
  programLine.insert(programLine.end(), argv + 2, argv + argc);
  programLine.push_back(nullptr);
  if (const int exitCode = DosTakeCommandLine(argc - 1, programLine.data()); exitCode >= 0) return exitCode;

  // A worker's end is what a wait for the program to be idle may still wait for.
  dos::SetThreadEndObserver([] { headless::TheHeadlessView().Notice(kIdle); });
  Player player(script);
  std::thread playing([&player] { player.Run(); });
  char* programArgs[] = {argv[0], nullptr};
  const int rc = QuillmarMain(1, programArgs);
  g_exitCode.store(rc);
  g_ended.store(true);
  headless::TheHeadlessView().Notice(kWindows | kIdle);
  playing.join();
  if (rc != 0) {
    std::fprintf(stderr, "quillmar-robot: the program ended with exit code %d\n", rc);
    return 1;
  }
  return 0;
}
