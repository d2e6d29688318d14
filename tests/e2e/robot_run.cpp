// Runs the robot as a child process with a bound, and collects its dumps.
#include "robot_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#ifndef QUILLMAR_ROBOT
#error "QUILLMAR_ROBOT must name the robot executable"
#endif

namespace e2e {

namespace fs = std::filesystem;

// Returning a reference needs an object that outlives the call, so a run without dumps gets one
// shared static null value. Otherwise the reference points into `dumps` and lasts as long as the
// result is kept unchanged.
const Json& RobotResult::LastDump() const {
  static const Json kNull;
  return dumps.empty() ? kNull : dumps.back();
}

std::string RobotResult::Describe() const {
  std::ostringstream s;
  s << "robot exit code " << exitCode << (timedOut ? " (killed after the bound)" : "");
  if (signal != 0) s << " (ended by signal " << signal << ")";
  s << "\nstderr:\n" << err;
  return s.str();
}

// To find the next occurrence, pass the previous index plus one. A `from` at or past the end gives
// -1.
long IndexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == line) return static_cast<long>(i);
  }
  return -1;
}

namespace {

// Does one read of at most 8192 bytes per call, so Run's loop gets back to its deadline between
// reads. End of file or a real error clears `*open`; EINTR and EAGAIN leave it set, and the loop
// polls again.
void Drain(int fd, std::string* into, bool* open) {
  char buffer[8192];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into->append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

}  // namespace

namespace {

constexpr uid_t kNobody = 65534;

// The shared body of the runners below: it prepares files beside `workDir`, forks, reads both
// pipes until they close or the bound passes, then reaps the child and parses the dumps. An empty
// `atFirstDump` means no gate, and a `fileSizeLimit` of 0 no limit. When `programArgs` is given,
// `script` is ignored.
RobotResult Run(const fs::path& executable, const fs::path& workDir, const std::string& script,
                const std::string& drives, const std::function<void(pid_t)>& atFirstDump, int boundSeconds,
                unsigned long fileSizeLimit = 0, bool unprivileged = false,
                const std::optional<std::vector<std::string>>& programArgs = std::nullopt) {
  RobotResult result;
  // The robot's command line is the script and the program's arguments; the program's alone
  // when it runs without the robot.
  std::vector<std::string> args;
  if (!programArgs) {
    const fs::path scriptPath = workDir.parent_path() / ("script-" + std::to_string(getpid()) + ".txt");
    WriteFile(scriptPath, script);
    args.push_back(scriptPath.string());
  } else {
    args = *programArgs;
  }
  // ALSA's default device plays into nothing (its null plugin); unless the test has put a
  // configuration of its own beside the work directory, to capture the sound or to have none.
  fs::path alsaConf = workDir.parent_path() / "alsa.conf";
  if (!fs::exists(alsaConf)) {
    alsaConf = workDir.parent_path() / "null-audio.conf";
    WriteFile(alsaConf, "pcm.!default {\n  type null\n}\n");
  }

  const std::string configHome = (workDir.parent_path() / "config").string();

  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  if (atFirstDump) fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
  // Without a callback the gate counts as already open, so the empty function is never called.
  bool gateOpen = !atFirstDump;

  // Software CD drives the test has set up, one NAME=VALUE a line.
  std::vector<std::pair<std::string, std::string>> cdEnv;
  std::istringstream envLines(ReadFile(workDir.parent_path() / "cddrive.env"));
  for (std::string line; std::getline(envLines, line);) {
    const auto eq = line.find('=');
    // Splits at the first '=', so A=b=c sets A to b=c; a line without one is skipped.
    if (eq != std::string::npos) cdEnv.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }

  pid_t child = fork();
  if (child == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // The group goes first, since after setuid the process may no longer change it. The chdir and
    // execv below then run as that user, who must be able to reach both paths.
    if (unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    if (drives == kDefaultDriveTable) {
      unsetenv("QUILLMAR_DRIVES");
    } else {
      setenv("QUILLMAR_DRIVES", drives.c_str(), 1);
    }
    // Later calls win: these entries can replace QUILLMAR_DRIVES set above, but not the ALSA and
    // XDG settings below.
    for (const auto& [name, value] : cdEnv) setenv(name.c_str(), value.c_str(), 1);
    setenv("ALSA_CONFIG_PATH", alsaConf.c_str(), 1);
    // The user's settings file lies beside the work directory, never in the real home.
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // A test never asks the real AccurateRip database; those about it name their own server.
    if (getenv("QUILLMAR_ACCURATERIP") == nullptr) setenv("QUILLMAR_ACCURATERIP", "off", 1);
    if (fileSizeLimit != 0) {
      // The limit survives execv. Setting the hard limit too keeps an unprivileged program from
      // raising it again.
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process; the code reaches the caller as `exitCode`.
    _exit(127);
  }
  // While the parent held a write end itself, the reads would never see end of file and the loop
  // would run to the bound.
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  // One fixed deadline for the whole run, so steady output cannot extend it: with 90 seconds,
  // after 30 the next poll waits at most 60000 ms. Time spent in the gate's callback counts too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  bool outOpen = true;
  bool errOpen = true;
  while (outOpen || errOpen) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // poll skips a negative descriptor. A pipe at end of file would otherwise report a hang-up at
    // once on each pass and make the loop spin.
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    // Tests for any event, not just POLLIN, because a closed writer may show up as POLLHUP alone;
    // the read then returns 0 and ends the stream.
    if (fds[0].revents != 0) Drain(outPipe[0], &result.out, &outOpen);
    if (!gateOpen && result.out.find("}\n") != std::string::npos) {
      gateOpen = true;
      // The child has not been reaped yet, so its process id is still valid for signals even if it
      // has already exited.
      atFirstDump(child);
    }
    if (fds[1].revents != 0) Drain(errPipe[0], &result.err, &errOpen);
  }
  close(outPipe[0]);
  close(errPipe[0]);

  int status = 0;
  // Reaps the child after a timeout as well, but then leaves `exitCode` at -1 and `signal` at 0,
  // so our own SIGKILL is not reported as the robot's.
  if (waitpid(child, &status, 0) == child && !result.timedOut) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }

  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '{') continue;
    if (auto dump = Json::Parse(line)) result.dumps.push_back(std::move(*dump));
  }
  return result;
}

}  // namespace

RobotResult RunRobot(const fs::path& workDir, const std::string& script, const std::string& drives,
                     int boundSeconds) {
  return Run(QUILLMAR_ROBOT, workDir, script, drives, nullptr, boundSeconds);
}

RobotResult RunRobotGated(const fs::path& workDir, const std::string& script, const std::string& drives,
                          const std::function<void()>& atFirstDump, int boundSeconds) {
  return Run(
      QUILLMAR_ROBOT, workDir, script, drives, [&](pid_t) { atFirstDump(); }, boundSeconds);
}

RobotResult RunRobotGated(const fs::path& workDir, const std::string& script, const std::string& drives,
                          const std::function<void(pid_t robot)>& atFirstDump, int boundSeconds) {
  return Run(QUILLMAR_ROBOT, workDir, script, drives, atFirstDump, boundSeconds);
}

RobotResult RunRobotLimited(const fs::path& workDir, const std::string& script, const std::string& drives,
                            unsigned long fileSizeLimit, int boundSeconds) {
  return Run(QUILLMAR_ROBOT, workDir, script, drives, nullptr, boundSeconds, fileSizeLimit);
}

RobotResult RunRobotWith(const fs::path& executable, const fs::path& workDir, const std::string& script,
                         const std::string& drives, int boundSeconds) {
  return Run(executable, workDir, script, drives, nullptr, boundSeconds);
}

RobotResult RunRobotWithArgs(const fs::path& workDir, const std::string& script, const std::string& drives,
                             const std::vector<std::string>& args, int boundSeconds) {
  // Run writes no script when it is given arguments, so the script is written here and its path
  // put first.
  std::vector<std::string> line = {
      (workDir.parent_path() / ("script-" + std::to_string(getpid()) + ".txt")).string()};
  WriteFile(line[0], script);
  line.insert(line.end(), args.begin(), args.end());
  return Run(QUILLMAR_ROBOT, workDir, script, drives, nullptr, boundSeconds, 0, false, line);
}

RobotResult RunProgram(const fs::path& executable, const fs::path& workDir,
                       const std::vector<std::string>& args, const std::string& drives, int boundSeconds) {
  return Run(executable, workDir, "", drives, nullptr, boundSeconds, 0, false, args);
}

RobotResult RunRobotUnprivileged(const fs::path& executable, const fs::path& workDir,
                                 const std::string& script, const std::string& drives, int boundSeconds) {
  return Run(executable, workDir, script, drives, nullptr, boundSeconds, 0, true);
}

}  // namespace e2e
