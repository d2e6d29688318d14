// Running a command for the install tests: its own working directory and environment, its
// output captured, and a bound after which it is killed instead of hanging the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

// A fresh directory under the system's temporary directory, removed by the destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);

}  // namespace install_test
