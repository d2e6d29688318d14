// The real window at work: the real quillmar on a private X display, used with the mouse as a
// person would (cache Off, the sectors per transfer chosen, C: picked, track 1 selected,
// Extract), with the CPU the process spends, its GUI thread apart, and its time.
//
//   bench_window QUILLMAR CUE DIR SECTORS
//
// DIR is a scratch directory (C: is DIR/c, the track lands in DIR/c/TRACK01.WAV); SECTORS is 1
// or 27. Prints one line of seconds:
//   run=  from the launch to the table of contents shown, plus from the Extract click to the
//         saved track shown (the clicks in between are the driver's, not the program's)
//   extract=  from the Extract click to the saved track shown
//   cpu=  user and system CPU of the whole process from its start to the saved track shown
//   cpu_extract= the same over the extraction alone; gui_extract= its GUI thread's share
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace realwindow;
using Clock = std::chrono::steady_clock;

constexpr int kLoad = 1000, kExtract = 1001, kTracks = 1004, kDriveBox = 1012, kMessages = 1023;
constexpr int kFileMenu = 268, kExitItem = 277, kConfigMenu = 256, kSectorsItem = 257, kSec1Item = 258,
              kCacheItem = 265, kCacheOffItem = 267;
constexpr auto kBound = std::chrono::seconds(600);

// User and system CPU of a process or one of its threads, in seconds (the kernel's ticks).
double CpuOf(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Driver {
 public:
  Driver(fs::path geometry, Display& display) : geometry_(std::move(geometry)), display_(display) {}

  // Polls the geometry file often: the time a state is seen is what is measured.
  bool Await(const char* what, const std::function<bool(const Geometry&)>& ready,
             std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      Geometry g;
      if (ReadGeometry(geometry_, &g) && ready(g)) {
        g_ = g;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::cerr << "bench_window: timed out waiting for " << what << "\n" << g_.source << "\n";
    return false;
  }

  bool Click(const Rect& r) { return display_.Click(r); }

  // Opens menu bar item `menu` and follows `path` through its submenus; then waits for the
  // menu to close unless the last item ends the program.
  bool Choose(int menu, const std::vector<int>& path, bool ends = false) {
    if (!Await("the menu bar", [&](const Geometry& g) { return g.menus.count(menu) != 0; })) return false;
    if (!Click(g_.menus.at(menu).rect)) return false;
    for (int item : path) {
      if (!Await("a menu item", [&](const Geometry& g) { return g.items.count(item) != 0; })) return false;
      if (!Click(g_.items.at(item).rect)) return false;
    }
    return ends || Await("the menu closed", [](const Geometry& g) { return g.items.empty(); });
  }

  bool PickFirstDrive() {
    if (!Click(g_.At(kDriveBox).rect)) return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (!Await("the drive list", [](const Geometry& g) {
            auto it = g.rows.find(kDriveBox);
            return it != g.rows.end() && !it->second.empty() && it->second[0].inView;
          })) {
        return false;
      }
      // A click right after the list opened is taken as the opening press's release.
      if (!Click(g_.rows.at(kDriveBox)[0].rect)) return false;
      if (Await(
              "C: picked",
              [](const Geometry& g) { return g.Text(kDriveBox) == "C:" && g.rows.count(kDriveBox) == 0; },
              std::chrono::milliseconds(1500)))
        return true;
    }
    return false;
  }

  const Geometry& g() const { return g_; }

 private:
  fs::path geometry_;
  Display& display_;
  Geometry g_;
};

bool Idle(const Geometry& g) {
  return g.At(kLoad).enabled && g.At(kExtract).enabled && g.Text(kExtract) == "Extract";
}

int Run(const std::string& exe, const std::string& cue, const fs::path& dir, int sectors) {
  const fs::path c = dir / "c";
  fs::create_directories(c);
  std::ofstream(dir / "no-audio.conf") << "\n";
  Display display;
  std::string why;
  if (!display.Start(dir, &why)) {
    std::cerr << "bench_window: no X display: " << why << "\n";
    return 1;
  }
  const fs::path geometry = dir / "geometry.txt";
  Process::Options options;
  options.cwd = c;
  options.out = dir / "quillmar.out";
  options.env = {{"QUILLMAR_DRIVES", "C=" + c.string() + ";E=image:" + cue},
                 {"QUILLMAR_GEOMETRY", geometry.string()},
                 {"ALSA_CONFIG_PATH", (dir / "no-audio.conf").string()},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"DISPLAY", display.name()}};
  options.unset = {"QUILLMAR_SCREENSHOT", "QUILLMAR_CLOSE_AFTER_MS", "QUILLMAR_REPORT_SHOWN",
                   "WAYLAND_DISPLAY"};
  const auto launched = Clock::now();
  Process program({exe}, options);
  Driver d(geometry, display);
  const std::string stat = "/proc/" + std::to_string(program.pid()) + "/stat";
  const std::string guiStat =
      "/proc/" + std::to_string(program.pid()) + "/task/" + std::to_string(program.pid()) + "/stat";

  if (!d.Await("the table of contents", [](const Geometry& g) {
        return !g.Lines(kTracks).empty() && g.Count(kMessages, "Audio-extraction OK!") == 1 && Idle(g);
      }))
    return 1;
  const auto tocShown = Clock::now();
  if (!d.Choose(kConfigMenu, {kCacheItem, kCacheOffItem})) return 1;
  if (sectors == 1 && !d.Choose(kConfigMenu, {kSectorsItem, kSec1Item})) return 1;
  if (!d.PickFirstDrive()) return 1;
  if (!d.Click(d.g().rows.at(kTracks)[0].rect)) return 1;
  if (!d.Await("track 1 selected",
               [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{0}; }))
    return 1;

  const double cpu0 = CpuOf(stat), gui0 = CpuOf(guiStat);
  const auto clicked = Clock::now();
  if (!d.Click(d.g().At(kExtract).rect)) return 1;
  if (!d.Await(
          "the track saved",
          [](const Geometry& g) { return g.Count(kMessages, "File saved sucessfully!") == 1 && Idle(g); },
          kBound))
    return 1;
  const auto saved = Clock::now();
  const double cpu1 = CpuOf(stat), gui1 = CpuOf(guiStat);

  if (!d.Choose(kFileMenu, {kExitItem}, true)) return 1;
  const std::optional<int> rc = program.Wait(std::chrono::seconds(60));
  if (!rc || *rc != 0) {
    std::cerr << "bench_window: the program did not end after File, Exit\n";
    return 1;
  }
  std::printf("run=%.4f extract=%.4f cpu=%.3f cpu_extract=%.3f gui_extract=%.3f\n",
              Seconds(tocShown - launched) + Seconds(saved - clicked), Seconds(saved - clicked), cpu1,
              cpu1 - cpu0, gui1 - gui0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_window QUILLMAR CUE DIR SECTORS\n";
    return 2;
  }
  return Run(fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string(), fs::absolute(argv[3]),
             std::atoi(argv[4]));
}
