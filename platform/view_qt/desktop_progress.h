// A job's progress on the desktop outside the window: the task bar entry and, when the user is
// elsewhere, a notification of how the job ended. Private to the Qt view.
#pragma once

#include "platform/pm/view.h"

namespace view_qt {

// On the GUI thread. Without a session bus nothing is shown and nothing is said.
void ShowTaskProgress(HWND window, const pm::TaskProgress& progress);

}  // namespace view_qt
