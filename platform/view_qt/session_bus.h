// The session bus, looked at once before Qt may use it. Private to the Qt view.
#pragma once

namespace view_qt {

// Before the application object is made. Qt waits without a bound for the session bus to answer
// when it connects (for the screen reader bridge, the task bar, notifications), so a bus that
// takes the connection and never answers would keep the window from ever appearing. Such a bus
// is given a few seconds here; when it has not answered by then, the process goes on as without
// a session bus, and says so once on standard error.
void LeaveASilentSessionBus();

}  // namespace view_qt
