// What the headless view holds for a dialog's control: empty, false, when there is no such
// control.
#pragma once

#include <string>
#include <vector>

#include "platform/pm.h"

namespace testsupport {

std::vector<std::string> ItemsOf(HWND dialog, USHORT id);
std::string TextOf(HWND dialog, USHORT id);
bool EnabledOf(HWND dialog, USHORT id);
bool VisibleOf(HWND dialog, USHORT id);

}  // namespace testsupport
