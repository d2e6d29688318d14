// The robot: drives a program on the headless view as a user would, and reads every window's
// state. Callable from any thread; every wait has a timeout and returns false instead of
// hanging. Metrics of the headless view: platform/view_headless/headless_view.h.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/pm/view.h"
#include "platform/view_headless/headless_view.h"

namespace headless {

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kDefaultTimeout{10000};

// Windows. The main frame is the newest top-level WC_FRAME; controls are found by id in its
// client (FID_CLIENT).
HWND MainFrame();
HWND MainClient();
HWND Control(USHORT id);
std::optional<pm::WindowState> State(HWND hwnd);
std::optional<pm::WindowState> ControlState(USHORT id);

// Input. Each returns false when the window is not there; the input itself is handled on the
// window's thread (follow with WaitIdle to see its effects). A disabled window takes none.
bool Click(USHORT id);
bool Menu(USHORT id);  // WM_MENUSELECT, then WM_COMMAND
bool Select(USHORT id, const std::vector<int>& lines);
bool Enter(USHORT id);                                  // LN_ENTER
bool Pick(USHORT id, int index);                        // opens the list (CBN_SHOWLIST), picks
bool TypeAndLeave(USHORT id, const std::string& text);  // new text, then EN_KILLFOCUS
bool Close();                                           // the system menu's Close
bool Track(LONG cx, LONG cy);                           // the user sizes the main frame
bool Help(USHORT id);                                   // F1 on a control of the client

// Answers the newest open message box, waiting up to the timeout for one to open. Returns
// the box as it was answered, or nothing when none opened in time or the answer does not
// fit its buttons.
std::optional<pm::MessageBoxState> AnswerMessageBox(ULONG mbid, Timeout timeout = kDefaultTimeout);

// Waits. WaitIdle: every queue empty, no window procedure running and no thread started with
// DosCreateThread still running.
bool WaitIdle(Timeout timeout = kDefaultTimeout);
bool WaitUntil(const std::function<bool()>& condition, Timeout timeout = kDefaultTimeout);
bool WaitForMainFrame(Timeout timeout = kDefaultTimeout);

// What the view was told.
int AlarmCount();
std::vector<ULONG> Alarms();
std::optional<HelpEvent> LastHelp();
std::vector<pm::MessageBoxState> MessageBoxHistory();
// Every progress report of a job (WinSetTaskProgress, as thinned out for the desktop), in order.
std::vector<pm::TaskProgress> TaskProgressHistory();

}  // namespace headless
