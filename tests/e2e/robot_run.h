// Runs the whole program under the robot in a temporary directory and reads what it reports.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace e2e {

using TempDir = testsupport::TempDir;

struct RobotResult {
  int exitCode = -1;      // the robot's exit code; -1 when it was killed or could not start
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed after the bound
  std::string out;
  std::string err;
  std::vector<Json> dumps;  // every dump line of the output, in order

  const Json& LastDump() const;
  std::string Describe() const;  // exit code and standard error, for failure messages
};

// The drive table argument that leaves QUILLMAR_DRIVES unset: the platform's default table.
inline constexpr char kDefaultDriveTable[] = "(the default table)";

// Runs `quillmar-robot SCRIPT` with the drive table `drives`, the current directory `workDir`
// and no audio output device; kills it after `boundSeconds`.
RobotResult RunRobot(const std::filesystem::path& workDir, const std::string& script,
                     const std::string& drives, int boundSeconds = 90);

// The same, with a gate: `atFirstDump` runs once the first dump line has arrived, and the robot
// cannot get past the dumps that follow it until `atFirstDump` has returned. The robot's output
// pipe is made one page small and the test stops reading while it runs, so a script that
// follows its first dump with output well beyond a page (many dumps) blocks in its writes.
RobotResult RunRobotGated(const std::filesystem::path& workDir, const std::string& script,
                          const std::string& drives, const std::function<void()>& atFirstDump,
                          int boundSeconds = 90);

// The same, with the robot's process id handed to the gate (to send it a signal).
RobotResult RunRobotGated(const std::filesystem::path& workDir, const std::string& script,
                          const std::string& drives, const std::function<void(pid_t robot)>& atFirstDump,
                          int boundSeconds = 90);

// The same with another copy of the robot executable (to place the program somewhere else).
RobotResult RunRobotWith(const std::filesystem::path& executable, const std::filesystem::path& workDir,
                         const std::string& script, const std::string& drives, int boundSeconds = 90);

// The same with the program's own arguments after the script.
RobotResult RunRobotWithArgs(const std::filesystem::path& workDir, const std::string& script,
                             const std::string& drives, const std::vector<std::string>& args,
                             int boundSeconds = 90);

// Runs a program (the real quillmar) with these arguments alone, in the same setting; its
// output is collected as the robot's is.
RobotResult RunProgram(const std::filesystem::path& executable, const std::filesystem::path& workDir,
                       const std::vector<std::string>& args, const std::string& drives,
                       int boundSeconds = 90);

// The same as an ordinary user: run by root, the robot runs as nobody (uid and gid 65534), so
// that permissions hold it back; the files it needs must be open to others.
RobotResult RunRobotUnprivileged(const std::filesystem::path& executable,
                                 const std::filesystem::path& workDir, const std::string& script,
                                 const std::string& drives, int boundSeconds = 90);

// The same under a file-size limit of `fileSizeLimit` bytes for the robot's process
// (RLIMIT_FSIZE, set in the child before it starts the robot).
RobotResult RunRobotLimited(const std::filesystem::path& workDir, const std::string& script,
                            const std::string& drives, unsigned long fileSizeLimit, int boundSeconds = 90);

using testsupport::ReadFile;
using testsupport::WriteFile;

// Index of the first line equal to `line` at or after `from`, or -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0);

}  // namespace e2e
