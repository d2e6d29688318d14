// Running a command for the install tests, with a bound on how long it may take.
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

// Runs a command with fork and execve and hands back its output and how it ended. RunChild
// prepares the arguments and environment, sends the child's output to two files in a temporary
// directory, polls until the child ends or the bound passes, and then reads the files back.
// FindInPath resolves a bare program name for it and also tells callers whether a tool is
// installed.
extern char** environ;

namespace install_test {

namespace fs = std::filesystem;

// An unset PATH falls back to /usr/bin:/bin, and empty entries are skipped instead of standing for
// the current directory.
fs::path FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ChildResult RunChild(const std::vector<std::string>& argv, const fs::path& cwd,
                     const std::map<std::string, std::string>& env, std::chrono::seconds bound) {
  ChildResult result;
  if (argv.empty()) return result;
  TempDir io("child");
  if (io.path().empty()) return result;
  const fs::path outPath = io.path() / "out";
  const fs::path errPath = io.path() / "err";

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Applied after the inherited variables, so a value given here wins over them.
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : merged) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers stay valid only while envStrings is left alone, so it is filled completely
  // first.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  std::string file = args[0];
  // The search uses this process's PATH, even when `env` gives the child another one.
  if (file.find('/') == std::string::npos) file = FindInPath(file).string();
  if (file.empty()) return result;

  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || null < 0) return result;

  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    setpgid(0, 0);  // its own group, so the bound kills whatever it started too
    execve(file.c_str(), argp.data(), envp.data());
    // Reached only when execve fails: the caller then sees exit code 127 with `started` true.
    _exit(127);
  }
  close(out);
  close(err);
  close(null);
  if (pid < 0) return result;
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      // If the child has not reached setpgid yet, no group carries its number, so it is killed by
      // pid as well.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal counts as finished but keeps exitCode -1.
  if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace install_test
