// The robot's picture of the running program: the main window's state as one JSON object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pm.h"

namespace robot {

struct DumpExtras {
  std::vector<int> ignoredClicks;  // ids of buttons clicked while disabled
  int alarms = 0;
  std::optional<int> exitCode;  // once the program has ended
};

// The top-level frame window with id 256, or 0.
HWND FindMainFrame();
// The frame's client (the main dialog), or 0.
HWND FindClient(HWND frame);

std::string Dump(const DumpExtras& extras);

// The lines of a text file, split at line feeds; nullopt when it cannot be read. `error` gets
// why, except when the file does not exist (then it is left empty).
std::optional<std::vector<std::string>> ReadLines(const std::string& path, std::string* error = nullptr);

}  // namespace robot
