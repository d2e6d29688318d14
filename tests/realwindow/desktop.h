// A private X display for the real window: child processes with a bound, the virtual X server,
// mouse input through xdotool, screenshots, and the reader of the view's geometry file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace realwindow {

// How long any one state may take to come, and any one helper command (xdotool, import, ...) to
// run, on a machine loaded with builds and parallel tests: a bound that ends a hang, never a
// measure of speed.
inline constexpr std::chrono::seconds kStateBound{90};
inline constexpr std::chrono::seconds kCommandBound{60};

// A child process, killed and reaped when the object goes, so a failed test leaves none behind.
class Process {
 public:
  struct Options {
    std::filesystem::path cwd;               // empty: the test's own
    std::map<std::string, std::string> env;  // set in the child
    std::vector<std::string> unset;          // removed in the child
    std::filesystem::path out;               // stdout and stderr go here; empty: /dev/null
    int keepFd = -1;                         // a descriptor the child inherits as is
  };
  Process() = default;
  Process(const std::vector<std::string>& argv, const Options& options);
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code once the process has ended within `bound` (-1 when a signal ended it), or
  // nothing when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds bound);
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end within `bound`; its exit code, or -1 when it could not start, was
// killed after the bound or ended by a signal.
int RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds bound,
               std::string* output = nullptr, const std::map<std::string, std::string>& env = {});

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
  bool empty() const { return w <= 0 || h <= 0; }
};
// The smallest rectangle holding both.
Rect Union(const Rect& a, const Rect& b);

// One rewrite of the geometry file (see platform/view_qt/qt_view.h).
struct Geometry {
  struct Control {
    Rect rect;
    bool enabled = false;
    std::string text;
  };
  struct Row {
    Rect rect;
    bool selected = false;
    bool inView = false;
    std::string text;
  };
  struct Item {
    Rect rect;
    bool enabled = false;
    std::string text;
  };
  long serial = -1;
  Rect window;
  std::string title;
  std::map<int, Control> controls;
  std::map<int, std::vector<Row>> rows;
  std::map<int, Item> menus;  // menu bar items
  std::map<int, Item> items;  // items of an open menu
  std::optional<Rect> box;    // an open message box
  std::string boxTitle;
  std::string boxText;
  std::map<std::string, Rect> buttons;  // its buttons by answer
  std::string source;                   // the file as read, for failure messages

  bool Has(int id) const { return controls.count(id) != 0; }
  const Control& At(int id) const;
  std::string Text(int id) const { return Has(id) ? At(id).text : std::string(); }
  // The lines of a list, in order.
  std::vector<std::string> Lines(int id) const;
  std::vector<int> Selected(int id) const;
  long Count(int id, const std::string& line) const;
};

// Parses the file; false when it cannot be read or holds no serial line.
bool ReadGeometry(const std::filesystem::path& file, Geometry* out);

// The X server of one test: Xvfb on a display of its own choosing.
class Display {
 public:
  // Starts Xvfb; false, with the reason, when it cannot be started.
  bool Start(const std::filesystem::path& dir, std::string* why);
  const std::string& name() const { return name_; }  // ":N"

  // Mouse input as a person gives it.
  bool Click(int x, int y, const std::vector<std::string>& modifiers = {});
  bool Click(const Rect& r, const std::vector<std::string>& modifiers = {}) {
    return Click(r.cx(), r.cy(), modifiers);
  }
  // Writes the screen's part `r` as a PNG file.
  bool Screenshot(const Rect& r, const std::filesystem::path& png);

 private:
  Process server_;
  std::string name_;
};

// Polls `file` until `ready` holds for a rewrite of it, for at most `bound`; the last state read
// is left in `last` either way.
bool WaitForGeometry(const std::filesystem::path& file, const std::function<bool(const Geometry&)>& ready,
                     std::chrono::milliseconds bound, Geometry* last);

// Polls until `ready` holds, for at most `bound`.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound);

}  // namespace realwindow
