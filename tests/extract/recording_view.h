// The view of the job tests: the headless view's behaviour (fixed metrics, no pixels) plus a
// record of every text a watched window was given, delivered as the text is set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"

namespace extract_test {

// Calls onText with each new text of hwnd, on the thread that owns hwnd, before the call that
// set the text returns. An empty function stops watching.
void WatchText(HWND hwnd, std::function<void(const std::string&)> onText);

// Every progress report the view was given since the last call, in order; the record starts
// afresh.
std::vector<pm::TaskProgress> TakeTaskProgress();

}  // namespace extract_test
