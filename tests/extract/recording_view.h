// The view of the job tests: the headless view's behaviour (fixed metrics, no pixels) plus a
// record of every text a watched window was given, delivered as the text is set.
#pragma once

#include <functional>
#include <string>

#include "platform/pm.h"

namespace extract_test {

// Calls onText with each new text of hwnd, on the thread that owns hwnd, before the call that
// set the text returns. An empty function stops watching.
void WatchText(HWND hwnd, std::function<void(const std::string&)> onText);

}  // namespace extract_test
