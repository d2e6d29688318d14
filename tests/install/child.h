// Running a command for the install tests: its own working directory and environment, its
// output captured, and a bound after which it is killed instead of hanging the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace install_test {

struct ChildResult {
  bool started = false;
  bool finished = false;  // false: killed at the bound
  int exitCode = -1;      // -1 unless it exited normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) in `cwd` with the current environment
// changed by `env` (an empty value removes the variable).
ChildResult RunChild(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                     const std::map<std::string, std::string>& env = {},
                     std::chrono::seconds bound = std::chrono::seconds(120));

// The program's path in PATH, or empty when it is not installed.
std::filesystem::path FindInPath(const std::string& program);

using TempDir = testsupport::TempDir;

using testsupport::ReadFile;

}  // namespace install_test
