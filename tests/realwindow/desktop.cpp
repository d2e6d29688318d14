// The private X display of the real-window tests: processes, Xvfb, xdotool, import, and the
// geometry file's reader.
#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// Runs helper programs as child processes with bounded waits, and builds on them a private X
// server, clicks, screenshots and a polling reader of the window's state. RunCommand wraps one
// Process whose output goes through a temporary file. Click and Screenshot are each one RunCommand
// on the display name that Display::Start stores, so Start must have succeeded first. ReadGeometry
// parses one state of the file, and WaitForGeometry repeats it until the caller's condition holds.
// Process pairs a pid with the status of the reaped child, and its waits and kills check both
// before touching the child.
extern char** environ;

namespace realwindow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A failed fork leaves pid_ at -1, which started() reports. A program that cannot be executed
// still counts as started: its child ends with 127, or with 126 when a setup step before it
// failed.
Process::Process(const std::vector<std::string>& argv, const Options& options) {
  // Everything the child needs is made before the fork: after it, only calls that are safe there.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Inherited entries that options.env sets anew are dropped, so the child sees each such name
    // once. A name in both env and unset ends up set, because env is appended afterwards.
    if (options.env.count(name) ||
        std::find(options.unset.begin(), options.unset.end(), name) != options.unset.end()) {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change from here on.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const std::string cwd = options.cwd.string();
  const std::string out = options.out.empty() ? std::string("/dev/null") : options.out.string();

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ != 0) return;
  // The child: its own process group, so that a kill reaches whatever it starts, and killed
  // with the test should the test itself be killed (a timeout of the test runner).
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Had the parent died before prctl took effect, no death signal would come; a changed parent pid
  // reveals that.
  if (getppid() != parent) _exit(126);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int in = open("/dev/null", O_RDONLY);
  if (fd < 0 || in < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
  // Clears close-on-exec, so a descriptor opened with O_CLOEXEC outlives the exec in this child
  // alone.
  if (options.keepFd >= 0) fcntl(options.keepFd, F_SETFD, 0);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  execvpe(argp[0], argp.data(), envp.data());
  _exit(127);
}

Process::~Process() { Kill(); }

// The source gives up its pid, or its destructor would kill the child that now belongs here.
Process::Process(Process&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Kill();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

// Polls with WNOHANG every 10 ms and stores the result, so later calls return the same code
// without waiting again. The deadline is checked after waitpid, so a bound of 0 still polls once.
std::optional<int> Process::Wait(std::chrono::milliseconds bound) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    // Errors other than an interruption, such as no such child, end the wait as -1 instead of
    // polling on.
    if (r < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Asking also reaps: a child found ended has its exit code stored for a later Wait.
bool Process::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

void Process::Kill() {
  if (pid_ <= 0 || status_) return;
  // The negative pid addresses the child's whole process group. The second kill covers the moment
  // after the fork when the child has not yet made that group.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The status reads -1 even if the child had ended by itself but was not yet reaped.
  status_ = -1;
}

int RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound, std::string* output,
               const std::map<std::string, std::string>& env) {
  std::string pattern = (fs::temp_directory_path() / "quillmar-realwindow-out-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return -1;
  close(fd);
  Process::Options options;
  options.env = env;
  options.out = pattern;
  std::optional<int> rc;
  {
    // The inner scope destroys the Process before the file is read, so a command over its bound is
    // killed first.
    Process p(argv, options);
    if (p.started()) rc = p.Wait(bound);
  }
  if (output) {
    std::ifstream in(pattern);
    *output = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  fs::remove(pattern, ec);
  return rc.value_or(-1);
}

// An empty rectangle is ignored, so its origin does not stretch the result. For {10, 10, 100, 50}
// and {50, 40, 100, 50} the right edge is max(110, 150) and the bottom max(60, 90), giving {10,
// 10, 140, 80}.
Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Rect{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// ---------------------------------------------------------------------------------------------
const Geometry::Control& Geometry::At(int id) const {
  // Static, so the returned reference stays valid. An unknown id reads as a disabled control with
  // no text, which lets conditions test At(id).enabled directly.
  static const Control kNone;
  auto it = controls.find(id);
  return it == controls.end() ? kNone : it->second;
}

std::vector<std::string> Geometry::Lines(int id) const {
  std::vector<std::string> out;
  if (auto it = rows.find(id); it != rows.end()) {
    for (const Row& r : it->second) out.push_back(r.text);
  }
  return out;
}

std::vector<int> Geometry::Selected(int id) const {
  std::vector<int> out;
  if (auto it = rows.find(id); it != rows.end()) {
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (it->second[i].selected) out.push_back(static_cast<int>(i));
    }
  }
  return out;
}

long Geometry::Count(int id, const std::string& line) const {
  const std::vector<std::string> lines = Lines(id);
  return std::count(lines.begin(), lines.end(), line);
}

namespace {

// Splits off `n` blank-separated fields; the rest of the line (possibly empty) is the text.
bool Fields(const std::string& line, std::size_t n, std::vector<std::string>* fields, std::string* text) {
  fields->clear();
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t end = line.find(' ', at);
    fields->push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // The line ends with this field. That is enough only for the last one wanted: "serial 7"
    // yields two fields and an empty text, but fails when three are asked for.
    if (end == std::string::npos) {
      at = line.size();
      if (i + 1 < n) return false;
      break;
    }
    at = end + 1;
  }
  if (text) *text = at < line.size() ? line.substr(at) : std::string();
  return true;
}

int Int(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

// The caller must have split off at least at + 4 fields.
Rect RectAt(const std::vector<std::string>& f, std::size_t at) {
  return Rect{Int(f[at]), Int(f[at + 1]), Int(f[at + 2]), Int(f[at + 3])};
}

}  // namespace

// Fills a local Geometry and moves it out at the end, so `out` is untouched on failure. Lines of
// unknown kind or with too few fields are skipped.
bool ReadGeometry(const fs::path& file, Geometry* out) {
  std::ifstream in(file);
  if (!in) return false;
  Geometry g;
  g.source = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::istringstream lines(g.source);
  std::string line;
  std::vector<std::string> f;
  std::string text;
  while (std::getline(lines, line)) {
    const std::string kind = line.substr(0, line.find(' '));
    if (kind == "serial" && Fields(line, 2, &f, nullptr)) {
      g.serial = std::strtol(f[1].c_str(), nullptr, 10);
    } else if (kind == "window" && Fields(line, 6, &f, &text)) {
      // The main frame comes first.
      if (g.window.empty()) {
        g.window = RectAt(f, 2);
        g.title = text;
      }
    } else if (kind == "control" && Fields(line, 7, &f, &text)) {
      // "control 1001 20 40 90 25 1 Extract" becomes id 1001, rectangle {20, 40, 90, 25}, enabled,
      // text "Extract".
      g.controls[Int(f[1])] = Geometry::Control{RectAt(f, 2), f[6] == "1", text};
    } else if (kind == "row" && Fields(line, 9, &f, &text)) {
      std::vector<Geometry::Row>& rows = g.rows[Int(f[1])];
      // Rows of a list must come numbered 0, 1, 2 and so on, since their place in the vector is
      // their line number; a gap or repeat rejects the whole file.
      if (static_cast<std::size_t>(Int(f[2])) != rows.size()) return false;
      rows.push_back(Geometry::Row{RectAt(f, 5), f[3] == "1", f[4] == "1", text});
    } else if ((kind == "menu" || kind == "item") && Fields(line, 7, &f, &text)) {
      (kind == "menu" ? g.menus : g.items)[Int(f[1])] = Geometry::Item{RectAt(f, 2), f[6] == "1", text};
    } else if (kind == "box" && Fields(line, 5, &f, &text)) {
      g.box = RectAt(f, 1);
      g.boxTitle = text;
    } else if (kind == "boxtext" && Fields(line, 1, &f, &text)) {
      g.boxText = text;
    } else if (kind == "button" && Fields(line, 6, &f, nullptr)) {
      g.buttons[f[1]] = RectAt(f, 2);
    }
  }
  if (g.serial < 0) return false;
  *out = std::move(g);
  return true;
}

bool WaitForGeometry(const fs::path& file, const std::function<bool(const Geometry&)>& ready,
                     std::chrono::milliseconds bound, Geometry* last) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    Geometry g;
    if (ReadGeometry(file, &g)) {
      // Asked before the move, which empties g.
      const bool ok = ready(g);
      *last = std::move(g);
      if (ok) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Calls `ready` at least once, even with a bound of 0. The time `ready` itself takes can carry the
// wait past the bound.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// ---------------------------------------------------------------------------------------------
bool Display::Start(const fs::path& dir, std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "no pipe";
    return false;
  }
  Process::Options options;
  options.out = dir / "xvfb.log";
  options.keepFd = fds[1];
  // -displayfd: the server takes the first free display and writes its number when it is ready.
  server_ = Process({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset"},
                    options);
  // With the parent's write end closed, a server that dies yields end of file at once instead of a
  // wait for the whole bound.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + kStateBound;
  for (;;) {
    // Recomputed for each byte, so the whole number shares one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c = 0;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // A number alone is not enough: the server must also still be running.
  if (number.empty() || !server_.Running()) {
    std::ifstream log(dir / "xvfb.log");
    std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (said.empty()) said = "no word from it (is the xvfb package installed?)";
    *why = "Xvfb did not start: " + said;
    server_.Kill();
    return false;
  }
  name_ = ":" + number;
  return true;
}

// One xdotool call does it all, modifiers held around the click: with "ctrl" it is mousemove,
// keydown ctrl, click 1, keyup ctrl.
bool Display::Click(int x, int y, const std::vector<std::string>& modifiers) {
  std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
  for (const std::string& m : modifiers) argv.insert(argv.end(), {"keydown", m});
  argv.insert(argv.end(), {"click", "1"});
  for (const std::string& m : modifiers) argv.insert(argv.end(), {"keyup", m});
  return RunCommand(argv, kCommandBound, nullptr, {{"DISPLAY", name_}}) == 0;
}

bool Display::Screenshot(const Rect& r, const fs::path& png) {
  std::error_code ec;
  // An old picture is removed first, so the file existing afterwards shows that this call wrote
  // it.
  fs::remove(png, ec);
  // Width and height come before the offset: {10, 20, 300, 200} gives "300x200+10+20".
  const std::string crop =
      std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
  std::string output;
  const int rc =
      RunCommand({"import", "-display", name_, "-window", "root", "-crop", crop, "+repage", png.string()},
                 kCommandBound, &output);
  return rc == 0 && fs::exists(png);
}

}  // namespace realwindow
