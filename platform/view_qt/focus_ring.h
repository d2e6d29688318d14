// The focus ring around the mirrored control that has the keyboard focus.
#pragma once

namespace view_qt {

// Starts following the application's focus; once is enough, later calls do nothing. Call it on
// the GUI thread once the application object exists.
void ArmFocusRing();

}  // namespace view_qt
