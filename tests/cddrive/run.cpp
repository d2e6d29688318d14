// Runs a child with extra environment, reading its output until it ends or the bound passes.
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace cddrive {

// Forks a child whose standard output and error go into two pipes, and drains both in one poll
// loop, so a child that fills one pipe is not blocked while the other is being read. The loop
// normally ends at end of file on both pipes; past the deadline the child is killed instead. The
// child is then reaped, and exitCode leaves -1 only for a normal exit within the bound.
Ran RunWith(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            int boundSeconds) {
  Ran ran;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return ran;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads would never meet end of file.
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ran.timedOut = true;
      kill(child, SIGKILL);
      break;
    }
    // poll ignores a negative descriptor and reports no events for it, so a finished stream is
    // skipped.
    pollfd fds[2] = {{open[0] ? out[0] : -1, POLLIN, 0}, {open[1] ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i ? ran.err : ran.out).append(buf, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        open[i] = false;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child && !ran.timedOut && WIFEXITED(status))
    ran.exitCode = WEXITSTATUS(status);
  return ran;
}

}  // namespace cddrive
