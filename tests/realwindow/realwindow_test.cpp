// The real quillmar on a private X display, used with the mouse as a person would: load the
// table of contents, pick the target, select two tracks, extract, play and stop, exit from the
// File menu; then, on a slow drive, answer the overwrite question, break the extraction and
// answer the Break question; under openbox, close message boxes as a window manager does; and
// follow a job on the task bar and in notifications over a private session bus. The
// files and the log are checked as the other end-to-end tests check them, and pictures of the
// window are kept (QUILLMAR_SHOTS_DIR, default beside the test).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "tests/support/files.h"
#include "tests/support/wav.h"
#include "tools/mkdisc/discgen.h"

#ifndef QUILLMAR_EXE
#error "QUILLMAR_EXE must name the program"
#endif

namespace realwindow {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Control and menu ids of the main window.
constexpr int kLoad = 1000, kExtract = 1001, kTracks = 1004, kStatus = 1008, kPlay = 1011, kDriveBox = 1012,
              kMessages = 1023;
constexpr int kTargetDir = 1017, kTargetLabel = 1018;
constexpr int kFileMenu = 268, kExitItem = 277;
constexpr int kConfigMenu = 256, kSectorsItem = 257, kOneSectorItem = 258;

// More than the double-click interval of Qt (400 ms unless the desktop sets another).
constexpr std::chrono::milliseconds kListSettles{1000};
// How long a click on a list line may take to be answered before it is taken for one the list
// ignored: far more than a loaded machine takes, so a second click never lands after the list
// has closed.
constexpr std::chrono::seconds kClickAnswered{30};

// Three tracks; the third, ten seconds long, gives a real-time drive time for a Break.
const std::vector<std::uint32_t> kLengths = {150, 225, 750};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

long IndexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == line) return static_cast<long>(i);
  }
  return -1;
}

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmar-realwindow-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    c_ = root_ / "c";
    fs::create_directories(c_);
    fs::create_directories(root_ / "img");
    const char* shots = std::getenv("QUILLMAR_SHOTS_DIR");
    shots_ =
        shots && *shots ? fs::path(shots) : fs::path(QUILLMAR_BINARY_DIR) / "tests" / "realwindow" / "shots";
    fs::create_directories(shots_);
    // ALSA's default device plays into nothing (its null plugin).
    std::ofstream(root_ / "null-audio.conf") << "pcm.!default {\n  type null\n}\n";

    for (std::uint32_t n : kLengths) desc_.tracks.push_back(discgen::Audio(n));
    std::string error;
    ASSERT_TRUE(discgen::WriteDisc(desc_, (root_ / "img").string(), &disc_, &error)) << error;
  }

  void TearDown() override {
    program_.Kill();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the program with C: on the scratch directory and the disc in E:, on the X display or
  // on Qt's offscreen platform, with `args` on its command line and `env` in its environment.
  void Start(const std::string& imageOptions, bool offscreen = false,
             const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {},
             const fs::path& program = QUILLMAR_EXE) {
    geometry_ = root_ / "geometry.txt";
    std::error_code ec;
    fs::remove(geometry_, ec);
    output_ = root_ / ("quillmar-" + std::to_string(++runs_) + ".out");
    std::string image = "E=image:" + disc_.cuePath;
    if (!imageOptions.empty()) image += "," + imageOptions;
    Process::Options options;
    options.cwd = c_;
    options.out = output_;
    options.env = {{"QUILLMAR_DRIVES", "C=" + c_.string() + ";" + image},
                   {"QUILLMAR_GEOMETRY", geometry_.string()},
                   {"ALSA_CONFIG_PATH", (root_ / "null-audio.conf").string()}};
    options.unset = {"QUILLMAR_SCREENSHOT", "QUILLMAR_CLOSE_AFTER_MS", "QUILLMAR_REPORT_SHOWN",
                     "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    // No session bus unless the test gives one: the desktop of whoever runs the tests hears
    // nothing of them.
    const fs::path runtime = root_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    options.env["XDG_RUNTIME_DIR"] = runtime.string();
    if (offscreen) {
      options.env["QT_QPA_PLATFORM"] = "offscreen";
      options.env["QUILLMAR_REPORT_SHOWN"] = "1";
      options.unset.push_back("DISPLAY");
    } else {
      options.env["QT_QPA_PLATFORM"] = "xcb";
      options.env["DISPLAY"] = display_.name();
    }
    for (const auto& [name, value] : env) options.env[name] = value;
    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = Process(argv, options);
  }

  // Waits until the window shows what `ready` wants; on a timeout the failure names `what`
  // and shows the window's last state and the program's output.
  bool Await(const std::string& what, const std::function<bool(const Geometry&)>& ready,
             seconds bound = kStateBound) {
    if (WaitForGeometry(geometry_, ready, bound, &g_)) return true;
    ADD_FAILURE() << "timed out waiting for " << what << "\nlast geometry:\n"
                  << g_.source << "\nprogram output:\n"
                  << testsupport::ReadFile(output_)
                  << (program_.Running() ? "" : "\n(the program has ended)");
    return false;
  }

  bool Idle(const Geometry& g) const {
    return g.At(kLoad).enabled && g.At(kExtract).enabled && g.Text(kExtract) == "Extract";
  }

  bool ClickControl(int id) { return g_.Has(id) && display_.Click(g_.At(id).rect); }

  bool ClickRow(int list, std::size_t line, const std::vector<std::string>& modifiers = {}) {
    auto it = g_.rows.find(list);
    if (it == g_.rows.end() || line >= it->second.size() || !it->second[line].inView) return false;
    return display_.Click(it->second[line].rect, modifiers);
  }

  // Picks the partition shown in line `line` of the drive box's list.
  bool PickDrive(std::size_t line, const std::string& shown) {
    const auto open = [&](const Geometry& g) {
      auto it = g.rows.find(kDriveBox);
      return it != g.rows.end() && line < it->second.size() && it->second[line].inView;
    };
    const auto picked = [&](const Geometry& g) {
      return g.Text(kDriveBox) == shown && g.rows.count(kDriveBox) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + kStateBound;
    for (;;) {
      if (!open(g_)) {
        // A click that reached the window before it could take clicks is lost: a box whose list
        // has not opened after a long bound is clicked again.
        if (!ClickControl(kDriveBox)) return false;
        if (!WaitForGeometry(geometry_, open, kClickAnswered, &g_)) {
          if (std::chrono::steady_clock::now() > deadline) {
            return Await("the drive box's list open", open, seconds(1));
          }
          continue;
        }
      }
      // Qt's list takes no click within the double-click interval after it opened (it would be
      // the release of the press that opened it): the click waits until the list has been open
      // that long, a rule of the toolkit rather than a guess at the machine's speed.
      std::this_thread::sleep_for(kListSettles);
      if (!ClickRow(kDriveBox, line)) break;
      // The click is answered, however late, by the list closing on the drive; a list still
      // open then took the click for the release and is clicked again.
      if (WaitForGeometry(
              geometry_, [&](const Geometry& g) { return picked(g) || !open(g); }, kClickAnswered, &g_) &&
          picked(g_)) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
    }
    return Await("the drive " + shown + " picked in the drive box", picked, seconds(1));
  }

  // Answers the open message box that asks `text`.
  bool Answer(const std::string& text, const std::string& button) {
    if (!Await("the message box '" + text + "'",
               [&](const Geometry& g) { return g.box && g.boxText == text && g.buttons.count(button); })) {
      return false;
    }
    return display_.Click(g_.buttons.at(button)) &&
           Await("the message box '" + text + "' to close", [](const Geometry& g) { return !g.box; });
  }

  // Chooses item `item` of menu bar item `menu`.
  bool ChooseMenu(int menu, int item) { return ChooseMenuPath(menu, {item}); }

  // Opens menu bar item `menu` and clicks its way through `path`, submenu by submenu.
  bool ChooseMenuPath(int menu, const std::vector<int>& path) {
    if (!g_.menus.count(menu) || !display_.Click(g_.menus.at(menu).rect)) return false;
    for (int item : path) {
      if (!Await("the menu item " + std::to_string(item),
                 [&](const Geometry& g) { return g.items.count(item) != 0; }))
        return false;
      if (!display_.Click(g_.items.at(item).rect)) return false;
    }
    return true;
  }

  // The X window shown with this title, or empty.
  std::string XWindowTitled(const std::string& title) {
    std::string id;
    if (RunCommand({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"},
                   kCommandBound, &id, {{"DISPLAY", display_.name()}}) != 0 ||
        id.empty()) {
      ADD_FAILURE() << "no X window titled " << title;
      return std::string();
    }
    return id.substr(0, id.find('\n'));
  }

  // Closes the open message box titled `title` as the window manager's Alt+F4 does.
  bool CloseBoxWithAltF4(const std::string& title) {
    if (!Await("the message box '" + title + "'",
               [&](const Geometry& g) { return g.box && g.boxTitle == title; }))
      return false;
    const std::string id = XWindowTitled(title);
    return !id.empty() &&
           RunCommand({"xdotool", "windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4"},
                      kCommandBound, nullptr, {{"DISPLAY", display_.name()}}) == 0 &&
           Await("the message box '" + title + "' to go", [](const Geometry& g) { return !g.box; });
  }

  // Track 1 extracted on C: with the mouse, its file checked, then File, Exit: the program ends 0.
  void ExtractTrackOneAndExit() {
    ASSERT_TRUE(PickDrive(0, "C:"));
    ASSERT_TRUE(ClickRow(kTracks, 0));
    ASSERT_TRUE(Await("track 1 selected",
                      [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{0}; }));
    ASSERT_TRUE(ClickControl(kExtract));
    ASSERT_TRUE(Await("track 1 saved", [&](const Geometry& g) {
      return g.Count(kMessages, "File saved sucessfully!") == 1 && Idle(g);
    }));
    ExpectWavOfTrack(1);
    ASSERT_TRUE(ExitFromFileMenu());
    const std::optional<int> rc = program_.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
    EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);
  }

  bool ExitFromFileMenu() {
    if (!g_.menus.count(kFileMenu) || !display_.Click(g_.menus.at(kFileMenu).rect)) return false;
    if (!Await("the File menu", [](const Geometry& g) { return g.items.count(kExitItem) != 0; }))
      return false;
    return display_.Click(g_.items.at(kExitItem).rect);
  }

  // A picture of `r`, checked to be a drawn window rather than an empty screen.
  // Taken in the scratch directory and renamed into place once checked, so that the pictures
  // kept are whole ones.
  void Shoot(const Rect& r, const std::string& name) {
    const fs::path png = root_ / name;
    int w = 0, h = 0, k = 0;
    // A window just mapped may not be drawn yet: a blank picture is taken again until it is.
    const auto deadline = std::chrono::steady_clock::now() + kStateBound;
    for (int attempt = 0; attempt == 0 || (k <= 16 && std::chrono::steady_clock::now() < deadline);
         ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(display_.Screenshot(r, png)) << png;
      std::string colours;
      ASSERT_EQ(RunCommand({"identify", "-format", "%w %h %k", png.string()}, kCommandBound, &colours), 0)
          << colours;
      ASSERT_EQ(std::sscanf(colours.c_str(), "%d %d %d", &w, &h, &k), 3) << colours;
    }
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    ASSERT_GT(k, 16) << "timed out waiting for the window drawn: " << png << " shows almost nothing";
    const fs::path next = shots_ / (name + "." + std::to_string(getpid()));
    fs::copy_file(png, next, fs::copy_options::overwrite_existing);
    fs::rename(next, shots_ / name);
    KeepGeometry(name);
  }

  // Where everything was when picture `name` was taken, beside it (name.geometry): what
  // tools/contrast measures the controls' colours by.
  void KeepGeometry(const std::string& name) {
    std::ofstream(shots_ / (fs::path(name).stem().string() + ".geometry")) << g_.source;
  }

  std::uint32_t TrackStart(int track) const { return testsupport::TrackStart(disc_.layout, track); }

  // A 16-bit 44100 Hz stereo WAV holding exactly the track's sectors.
  void ExpectWavOfTrack(int track) const {
    testsupport::ExpectWav(c_ / ("TRACK0" + std::to_string(track) + ".WAV"), desc_, TrackStart(track),
                           kLengths[static_cast<std::size_t>(track - 1)]);
  }

  // The log lines the job writes when it starts on a track.
  std::vector<std::string> TrackLogLines(int track) const {
    const std::uint32_t start = TrackStart(track);
    const std::uint32_t end = start + kLengths[static_cast<std::size_t>(track - 1)];
    return {"PReadL.NumOfSec= 27", "PReadL.StartSec= " + std::to_string(start),
            "EndSec         = " + std::to_string(end)};
  }

  // Finds `lines` in this order in `all`, from line `from` on.
  void ExpectInOrder(const std::vector<std::string>& all, const std::vector<std::string>& lines,
                     std::size_t* from) {
    for (const std::string& line : lines) {
      const long at = IndexOf(all, line, *from);
      ASSERT_NE(at, -1) << "'" << line << "' missing after line " << *from;
      *from = static_cast<std::size_t>(at) + 1;
    }
  }

  fs::path root_, c_, shots_, geometry_, output_;
  Display display_;
  discgen::DiscDesc desc_;
  discgen::WrittenDisc disc_;
  Process program_;
  Geometry g_;
  int runs_ = 0;
};

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// The geometry file itself, on a platform that needs no X server: where the controls, the list
// lines and the menu bar items are, with their texts as shown; and the report of the first show.
TEST_F(RealWindowTest, GeometryFileOnTheOffscreenPlatform) {
  Start("", true);
  ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.Count(kMessages, "Audio-extraction OK!") == 1 &&
           g.At(kLoad).enabled;
  }));
  EXPECT_EQ(g_.title, "Quillmar v7.0704");
  ASSERT_FALSE(g_.window.empty()) << g_.source;
  const struct {
    int id;
    const char* text;
  } kControls[] = {{kLoad, "Load Table of Content"},
                   {kExtract, "Extract"},
                   {kPlay, "Play"},
                   {kStatus, ""},
                   {kDriveBox, "C:"},  // the start directory, the root of C:, is the target
                   {1018, "Target dir:"},
                   {1020, "Track data"},
                   {kTracks, ""},
                   {kMessages, ""}};
  for (const auto& c : kControls) {
    ASSERT_TRUE(g_.Has(c.id)) << c.id << "\n" << g_.source;
    EXPECT_EQ(g_.Text(c.id), c.text) << c.id;
    EXPECT_TRUE(g_.At(c.id).enabled) << c.id;
    EXPECT_TRUE(Inside(g_.At(c.id).rect, g_.window)) << c.id << " lies outside the window";
  }
  // Lines one below the other inside their list; texts as they stand ('&' is no mnemonic there).
  const std::vector<Geometry::Row>& rows = g_.rows.at(kTracks);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].inView) << i;
    EXPECT_FALSE(rows[i].selected) << i;
    EXPECT_TRUE(Inside(rows[i].rect, g_.At(kTracks).rect)) << i;
    if (i > 0) {
      EXPECT_GE(rows[i].rect.y, rows[i - 1].rect.y + rows[i - 1].rect.h) << i;
    }
  }
  EXPECT_EQ(g_.Lines(kMessages).front(), "1 partition & 1 CDrom");
  // The menu bar, left to right, the help item set apart at the right end; no menu open.
  const std::vector<std::pair<int, const char*>> kMenus = {
      {kFileMenu, "File"}, {282, "CDrom"}, {256, "Config"}, {264, "F1=Help"}};
  for (std::size_t i = 0; i < kMenus.size(); ++i) {
    ASSERT_TRUE(g_.menus.count(kMenus[i].first)) << kMenus[i].second << "\n" << g_.source;
    const Geometry::Item& item = g_.menus.at(kMenus[i].first);
    EXPECT_EQ(item.text, kMenus[i].second);
    EXPECT_TRUE(Inside(item.rect, g_.window)) << item.text;
    if (i > 0) {
      EXPECT_GT(item.rect.x, g_.menus.at(kMenus[i - 1].first).rect.x) << item.text;
    }
  }
  EXPECT_GT(g_.menus.at(264).rect.x, g_.window.x + g_.window.w / 2);
  EXPECT_TRUE(g_.items.empty());
  EXPECT_FALSE(g_.box.has_value());

  std::string said;
  EXPECT_TRUE(WaitUntil(
      [&] {
        said = testsupport::ReadFile(output_);
        return said.find("quillmar: main window shown ") != std::string::npos;
      },
      kStateBound))
      << "no report of the first show: " << said;
  long ms = -1;
  long long wall = 0;
  const std::size_t at = said.find("quillmar: main window shown ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(
      std::sscanf(said.c_str() + at,
                  "quillmar: main window shown %ld ms after process start (wall clock %lld.", &ms, &wall),
      2)
      << said;
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 60000);
  EXPECT_GT(wall, 1600000000);
}

// A disc handed over as a file manager or the desktop does, by path or file:// URI, is a drive of
// the table and read at start. Qt's own options are refused before any window: none reaches Qt.
TEST_F(RealWindowTest, HandedOverDiscIsReadAtStartAndOtherArgumentsChangeNothing) {
  for (const std::string& arg : {disc_.cuePath, "file://" + disc_.cuePath}) {
    SCOPED_TRACE(arg);
    Start("", true, {arg}, {{"QUILLMAR_DRIVES", "C=" + c_.string()}});
    ASSERT_TRUE(Await("the handed-over disc read at start", [](const Geometry& g) {
      return g.Lines(kTracks).size() == kLengths.size() && g.Count(kMessages, "CDROM D: loaded!") == 1 &&
             g.Count(kMessages, "Audio-extraction OK!") == 1 && g.At(kLoad).enabled;
    }));
    EXPECT_EQ(g_.Lines(kMessages).front(), "1 partition & 1 CDrom");
    program_.Kill();
  }
  // Qt's own options never reach Qt (-platform xyz would end it): each is named on standard
  // error, "xyz" is taken for the disc, which is not there, and the window says so too.
  Start("", true, {"-reverse", "-platform", "xyz", "-style", "windows"});
  const std::string notThere = "xyz (" + (c_ / "xyz").string() + "): No such file or directory";
  ASSERT_TRUE(Await("the window as without the arguments", [&](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.Count(kMessages, "Audio-extraction OK!") == 1 &&
           g.Count(kMessages, "Disc not usable: " + notThere) == 1 && g.At(kLoad).enabled;
  }));
  EXPECT_EQ(g_.Lines(kMessages).front(), "1 partition & 1 CDrom");
  const std::string said = testsupport::ReadFile(output_);
  EXPECT_EQ(said.rfind("quillmar: unknown option -reverse\nquillmar: unknown option -platform\n"
                       "quillmar: unknown option -style\nquillmar: one disc at a time: windows\nquillmar: " +
                           notThere + "\n",
                       0),
            0u)
      << said;
  EXPECT_TRUE(fs::exists(c_ / "Quillmar.LOG"));
}

// At one and a half and at twice the size, the target field still holds its text whole; the
// pictures show the window at those scales, pixel for pixel: twice the size is twice the
// pixels across.
TEST_F(RealWindowTest, TargetFieldFitsItsTextWhenScaled) {
  const struct {
    const char* factor;
    double scale;
    const char* picture;
  } kScales[] = {{"1.5", 1.5, "window-1.5x.png"}, {"2", 2.0, "window-2x.png"}};
  for (const auto& c : kScales) {
    SCOPED_TRACE(c.picture);
    const fs::path png = root_ / c.picture;
    Start("", true, {}, {{"QT_SCALE_FACTOR", c.factor}, {"QUILLMAR_SCREENSHOT", png.string()}});
    ASSERT_TRUE(Await("the window", [](const Geometry& g) {
      return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled && g.Has(kTargetDir);
    }));
    EXPECT_GT(g_.At(kTargetDir).rect.h, g_.At(kTargetLabel).rect.h) << g_.source;
    // The program writes the file in place: whole once it decodes.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return fs::exists(png) && RunCommand({"convert", png.string(), "null:"}, kCommandBound) == 0;
        },
        kStateBound))
        << "no whole picture " << png << ": " << testsupport::ReadFile(output_);
    std::string size;
    ASSERT_EQ(RunCommand({"identify", "-format", "%w", png.string()}, kCommandBound, &size), 0) << size;
    EXPECT_NEAR(std::atoi(size.c_str()), g_.window.w * c.scale, 2.0) << size << " pixels across";
    fs::copy_file(png, shots_ / c.picture, fs::copy_options::overwrite_existing);
    KeepGeometry(c.picture);
    program_.Kill();
  }
}

// Under a window manager, closing a message box by it (Alt+F4) answers as Escape does: Product
// Information ends, the overwrite question is answered No, and the window goes on to Exit.
TEST_F(RealWindowTest, WindowManagerCloseOfABoxAnswersAsEscape) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;
  if (RunCommand({"openbox", "--version"}, kCommandBound) != 0)
    GTEST_SKIP() << "no openbox (scripts/setup installs it)";
  Process::Options wmOptions;
  wmOptions.env = {{"DISPLAY", display_.name()}, {"HOME", root_.string()}};
  wmOptions.out = root_ / "openbox.log";
  Process wm({"openbox", "--sm-disable"}, wmOptions);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string said;
        return RunCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, kCommandBound, &said,
                          {{"DISPLAY", display_.name()}}) == 0 &&
               said.find("window id") != std::string::npos;
      },
      kStateBound))
      << "openbox did not start: " << testsupport::ReadFile(root_ / "openbox.log");

  // A target typed in the field, its descenders shown whole, holds a file of the same name.
  const std::string kept = "not a track";
  const std::string typed = "\\Quiet jazzy songs";
  fs::create_directories(c_ / "Quiet jazzy songs");
  std::ofstream(c_ / "Quiet jazzy songs" / "TRACK01.WAV", std::ios::binary) << kept;
  Start("");
  ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled;
  }));
  {
    // The window manager gives a new window the focus once it has framed it; clicks before
    // that may be its own.
    const std::string id = XWindowTitled("Quillmar v7.0704");
    ASSERT_FALSE(id.empty());
    std::string active;
    ASSERT_TRUE(WaitUntil(
        [&] {
          active.clear();
          return RunCommand({"xdotool", "getactivewindow"}, kCommandBound, &active,
                            {{"DISPLAY", display_.name()}}) == 0 &&
                 active.substr(0, active.find('\n')) == id;
        },
        kStateBound))
        << "timed out waiting for the window manager to make the window active (" << id
        << "), active: " << active;
  }
  // The drive first: opening its list sends the target to the drive's root.
  ASSERT_TRUE(PickDrive(0, "C:"));
  ASSERT_TRUE(ClickControl(kTargetDir));
  ASSERT_EQ(RunCommand({"xdotool", "key", "ctrl+a", "BackSpace", "type", "--delay", "20", typed},
                       kCommandBound, nullptr, {{"DISPLAY", display_.name()}}),
            0);
  ASSERT_TRUE(Await("the target typed", [&](const Geometry& g) { return g.Text(kTargetDir) == typed; }));
  EXPECT_GT(g_.At(kTargetDir).rect.h, g_.At(kTargetLabel).rect.h) << g_.source;
  Shoot(g_.window, "window.png");

  ASSERT_TRUE(ChooseMenu(264, 276));
  ASSERT_TRUE(Await("Product Information", [](const Geometry& g) { return g.box.has_value(); }));
  EXPECT_EQ(g_.boxText, "Quillmar ");
  {
    // The box in the window manager's frame, whose title bar must show the whole title.
    const std::string id = XWindowTitled("Product Information");
    ASSERT_FALSE(id.empty());
    const fs::path png = root_ / "product-information.png";
    ASSERT_EQ(RunCommand({"import", "-display", display_.name(), "-window", id, "-frame", png.string()},
                         kCommandBound),
              0);
    std::string size;
    ASSERT_EQ(RunCommand({"identify", "-format", "%w %h", png.string()}, kCommandBound, &size), 0);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << size;
    EXPECT_GT(h, g_.box->h) << "no title bar in the picture";
    fs::copy_file(png, shots_ / "product-information.png", fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(CloseBoxWithAltF4("Product Information"));
  ASSERT_TRUE(Await("the window usable again", [&](const Geometry& g) { return Idle(g) && !g.box; }));

  ASSERT_TRUE(ClickRow(kTracks, 0));
  ASSERT_TRUE(Await("track 1 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{0}; }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(CloseBoxWithAltF4("File name probably just exists!"));
  ASSERT_TRUE(Await("the job ended as for No", [](const Geometry& g) {
    return g.Count(kMessages, "File not overwritten!") == 1 && g.At(kLoad).enabled &&
           g.At(kExtract).enabled && g.Text(kExtract) == "Extract";
  }));
  EXPECT_EQ(g_.Count(kMessages, "File overwritten!"), 0);
  EXPECT_EQ(testsupport::ReadFile(c_ / "Quiet jazzy songs" / "TRACK01.WAV"), kept);

  ASSERT_TRUE(ExitFromFileMenu());
  const std::optional<int> rc = program_.Wait(kStateBound);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
  EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);
}

// One sector per transfer: the job changes the status line for every sector, far faster than a
// screen shows. The window may skip states in between, but ends on the last one: the status
// cleared, the buttons back, every line in the list.
TEST_F(RealWindowTest, BurstOfStatusChangesEndsWithTheLastStateShown) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;
  Start("");
  ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled;
  }));
  ASSERT_TRUE(ChooseMenuPath(kConfigMenu, {kSectorsItem, kOneSectorItem}));
  ASSERT_TRUE(Await("the menu closed", [](const Geometry& g) { return g.items.empty(); }));
  ASSERT_TRUE(PickDrive(0, "C:"));
  ASSERT_TRUE(ClickRow(kTracks, 2));
  ASSERT_TRUE(Await("track 3 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{2}; }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(Await(
      "the track saved and the window idle with the status cleared",
      [this](const Geometry& g) {
        return g.Count(kMessages, "File saved sucessfully!") == 1 && Idle(g) && g.Has(kStatus) &&
               g.Text(kStatus).empty() && g.At(kTracks).enabled;
      },
      seconds(60)));
  EXPECT_NE(IndexOf(g_.Lines(kMessages), "Cache is ON; Number of sectors per transfer= 1"), -1) << g_.source;
  ASSERT_TRUE(ExitFromFileMenu());
  const std::optional<int> rc = program_.Wait(std::chrono::seconds(20));
  ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
  EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);
  ExpectWavOfTrack(3);
}

TEST_F(RealWindowTest, ExtractPlayStopAndBreakWithTheMouse) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;

  // --- First run: a fast drive.
  Start("");
  ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.Count(kMessages, "Audio-extraction OK!") == 1 &&
           g.At(kLoad).enabled;
  }));
  EXPECT_EQ(g_.title, "Quillmar v7.0704");
  EXPECT_NE(IndexOf(g_.Lines(kMessages), "CDROM E: loaded!"), -1);

  ASSERT_TRUE(ClickControl(kLoad));
  ASSERT_TRUE(Await("the table of contents read again", [&](const Geometry& g) {
    return g.Count(kMessages, "Audio-extraction OK!") == 2 && g.Lines(kTracks).size() == kLengths.size() &&
           Idle(g);
  }));
  for (std::size_t i = 0; i < kLengths.size(); ++i) {
    EXPECT_EQ(g_.Lines(kTracks)[i].rfind(" 0" + std::to_string(i + 1) + " ", 0), 0u) << g_.Lines(kTracks)[i];
  }
  Shoot(g_.window, "window-toc.png");

  ASSERT_TRUE(PickDrive(0, "C:"));
  ASSERT_TRUE(ClickRow(kTracks, 1));
  ASSERT_TRUE(Await("track 2 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{1}; }));
  ASSERT_TRUE(ClickRow(kTracks, 2, {"ctrl"}));
  ASSERT_TRUE(Await("tracks 2 and 3 selected", [](const Geometry& g) {
    return g.Selected(kTracks) == std::vector<int>{1, 2};
  }));
  // The list shows where the first selected track will go.
  EXPECT_EQ(g_.Lines(kMessages).back(), "C:\\TRACK02.WAV");

  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(Await(
      "both tracks saved",
      [&](const Geometry& g) { return g.Count(kMessages, "File saved sucessfully!") == 2 && Idle(g); },
      kStateBound));
  {
    // The job's own lines, after the path the selection showed.
    std::size_t from = static_cast<std::size_t>(
        IndexOf(g_.Lines(kMessages), "Cache is ON; Number of sectors per transfer= 27") + 1);
    ASSERT_GT(from, 0u) << g_.source;
    ExpectInOrder(g_.Lines(kMessages),
                  {"C:\\TRACK02.WAV", "Extracting track 2", "File saved sucessfully!", "C:\\TRACK03.WAV",
                   "Extracting track 3", "File saved sucessfully!"},
                  &from);
  }
  Shoot(g_.window, "window-extracted.png");

  // Play the third track alone, then stop it.
  ASSERT_TRUE(ClickRow(kTracks, 2));
  ASSERT_TRUE(Await("track 3 alone selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{2}; }));
  ASSERT_TRUE(ClickControl(kPlay));
  ASSERT_TRUE(Await("track 3 playing", [](const Geometry& g) {
    return g.Count(kMessages, "Playing track 3") == 1 && g.Text(kPlay) == "Stop";
  }));
  EXPECT_FALSE(g_.At(kExtract).enabled);
  ASSERT_TRUE(ClickControl(kPlay));
  ASSERT_TRUE(Await("the playback stopped", [](const Geometry& g) {
    return g.Count(kMessages, "Playing audio stoped") == 1 && g.Text(kPlay) == "Play";
  }));

  ASSERT_TRUE(ExitFromFileMenu());
  std::optional<int> rc = program_.Wait(kStateBound);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
  EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);

  ExpectWavOfTrack(2);
  ExpectWavOfTrack(3);
  EXPECT_FALSE(fs::exists(c_ / "TRACK01.WAV"));
  {
    const std::vector<std::string> log = LinesOf(testsupport::ReadFile(c_ / "Quillmar.LOG"));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("Disk C: returns", 0), 0u) << log.front();
    std::size_t from = 0;
    ExpectInOrder(log, {"AudioData.FirstTrack= 1", "AudioData.LastTrack = 3"}, &from);
    ExpectInOrder(log, TrackLogLines(2), &from);
    ExpectInOrder(log, TrackLogLines(3), &from);
  }
  const std::string track2 = testsupport::ReadFile(c_ / "TRACK02.WAV");
  const std::string track3 = testsupport::ReadFile(c_ / "TRACK03.WAV");

  // --- Second run: the same disc on a drive that reads at the audio rate, so a Break comes in
  // the middle of a track.
  Start("speed=1");
  ASSERT_TRUE(Await("the table of contents", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.Count(kMessages, "Audio-extraction OK!") == 1 &&
           g.At(kLoad).enabled;
  }));
  ASSERT_TRUE(PickDrive(0, "C:"));
  ASSERT_TRUE(ClickRow(kTracks, 2));
  ASSERT_TRUE(Await("track 3 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{2}; }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(Await("the overwrite question", [](const Geometry& g) { return g.box.has_value(); }));
  EXPECT_EQ(g_.boxTitle, "File name probably just exists!");
  ASSERT_TRUE(Answer("Overwrite file?", "yes"));
  ASSERT_TRUE(Await("the extraction under way", [](const Geometry& g) {
    return g.Text(kExtract) == "Break" && g.At(kExtract).enabled && g.Text(kStatus).rfind("Left ", 0) == 0;
  }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(Await("the Break question", [](const Geometry& g) {
    return g.box && g.boxText == "Delete file?" && g.buttons.count("yes") && g.buttons.count("no");
  }));
  EXPECT_EQ(g_.boxTitle, "Extraction interrupted!");
  Shoot(Union(g_.window, *g_.box), "break-question.png");
  ASSERT_TRUE(Answer("Delete file?", "yes"));
  ASSERT_TRUE(Await("the window back to idle", [&](const Geometry& g) {
    return g.Count(kMessages, "File deleted from target dir") == 1 && Idle(g);
  }));
  {
    const std::vector<std::string> messages2 = g_.Lines(kMessages);
    const long overwritten = IndexOf(messages2, "File overwritten!");
    ASSERT_NE(overwritten, -1) << g_.source;
    const long interrupted =
        IndexOf(messages2, "Extraction interrupted!", static_cast<std::size_t>(overwritten));
    ASSERT_NE(interrupted, -1) << g_.source;
    EXPECT_LT(interrupted, IndexOf(messages2, "File deleted from target dir"));
    EXPECT_EQ(g_.Count(kMessages, "File saved sucessfully!"), 0);
  }

  ASSERT_TRUE(ExitFromFileMenu());
  rc = program_.Wait(kStateBound);
  ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
  EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);

  // The interrupted part is gone as asked and the file it was to replace is as it was; the
  // track saved before is untouched.
  EXPECT_TRUE(testsupport::ReadFile(c_ / "TRACK03.WAV") == track3);
  EXPECT_FALSE(fs::exists(c_ / "TRACK03.$00"));
  EXPECT_TRUE(testsupport::ReadFile(c_ / "TRACK02.WAV") == track2);
  {
    const std::vector<std::string> log = LinesOf(testsupport::ReadFile(c_ / "Quillmar.LOG"));
    std::size_t from = 0;
    ExpectInOrder(log, TrackLogLines(3), &from);
    EXPECT_EQ(IndexOf(log, "PReadL.StartSec= " + std::to_string(TrackStart(2))), -1)
        << "the log was not replaced";
  }
}

// --- The desktop outside the window: a private session bus with a notification service that
// records what it is asked to show, and a monitor of everything sent to the task bar.

// One message seen on the bus: a launcher-entry Update or a Notify call.
struct BusEvent {
  std::string member;
  std::vector<std::string> strings;  // every string argument, in order, dictionary keys included
  std::optional<double> progress;
  std::optional<bool> visible;
};

// Reads what dbus-monitor printed: a header line per message, its arguments indented below.
std::vector<BusEvent> ParseMonitor(const std::string& text) {
  std::vector<BusEvent> events;
  std::string key;  // the dictionary key the next value belongs to
  for (const std::string& line : LinesOf(text)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      const std::size_t member = line.find("member=");
      const std::string name = member == std::string::npos ? "" : line.substr(member + 7);
      if (name == "Update" || name == "Notify") {
        events.push_back(BusEvent{name, {}, {}, {}});
      } else if (!events.empty() && events.back().member != "") {
        events.push_back(BusEvent{});  // another message: its arguments are not ours
      }
      key.clear();
      continue;
    }
    if (events.empty() || events.back().member.empty()) continue;
    BusEvent& event = events.back();
    const std::size_t quote = line.find("string \"");
    if (quote != std::string::npos) {
      const std::string value = line.substr(quote + 8, line.rfind('"') - quote - 8);
      event.strings.push_back(value);
      key = value;
      continue;
    }
    if (const std::size_t at = line.find("double "); at != std::string::npos && key == "progress") {
      event.progress = std::strtod(line.c_str() + at + 7, nullptr);
    } else if (const std::size_t b = line.find("boolean ");
               b != std::string::npos && key == "progress-visible") {
      event.visible = line.compare(b + 8, 4, "true") == 0;
    }
  }
  std::vector<BusEvent> ours;
  for (BusEvent& e : events) {
    if (!e.member.empty()) ours.push_back(std::move(e));
  }
  return ours;
}

class SessionBus {
 public:
  // Starts the bus, the notification service and the monitor, each waited for until it is
  // ready; false with the reason otherwise.
  bool Start(const fs::path& dir, std::string* why) {
    dir_ = dir;
    Process::Options options;
    options.out = dir / "dbus-daemon.out";
    daemon_ = Process({"dbus-daemon", "--session", "--nofork",
                       "--address=unix:path=" + (dir / "bus").string(), "--print-address=1"},
                      options);
    if (!WaitUntil(
            [&] {
              const std::string said = testsupport::ReadFile(options.out);
              const std::size_t at = said.find("unix:path=");
              if (at == std::string::npos || said.find('\n', at) == std::string::npos) return false;
              address_ = said.substr(at, said.find('\n', at) - at);
              return true;
            },
            seconds(20))) {
      *why = "the bus did not start: " + testsupport::ReadFile(options.out);
      return false;
    }
    Process::Options client;
    client.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    client.out = dir / "notifications.out";
    notifier_ = Process({QUILLMAR_FAKE_NOTIFICATIONS, (dir / "notified.txt").string()}, client);
    if (!WaitUntil([&] { return testsupport::ReadFile(client.out).find("ready") != std::string::npos; },
                   seconds(20))) {
      *why = "the notification service did not start: " + testsupport::ReadFile(client.out);
      return false;
    }
    client.out = dir / "monitor.out";
    monitor_ = Process(
        {"dbus-monitor", "--address", address_, "type='signal',interface='com.canonical.Unity.LauncherEntry'",
         "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
        client);
    // The monitor says so on its own output once it watches: the bus takes its name away.
    if (!WaitUntil(
            [&] { return testsupport::ReadFile(client.out).find("member=NameLost") != std::string::npos; },
            seconds(20))) {
      *why = "the monitor did not start: " + testsupport::ReadFile(client.out);
      return false;
    }
    return true;
  }

  const std::string& address() const { return address_; }
  std::vector<BusEvent> Events() const { return ParseMonitor(testsupport::ReadFile(dir_ / "monitor.out")); }
  std::string Monitored() const { return testsupport::ReadFile(dir_ / "monitor.out"); }
  // The service's record: one line per notification.
  std::vector<std::string> Notified() const { return LinesOf(testsupport::ReadFile(dir_ / "notified.txt")); }

  // The entry cleared for the n-th time (from 1): every job until then has said all it will.
  bool Cleared(std::size_t n) const {
    std::size_t cleared = 0;
    for (const BusEvent& e : Events()) {
      if (e.member == "Update" && e.visible == false) ++cleared;
    }
    return cleared >= n;
  }

 private:
  fs::path dir_;
  std::string address_;
  Process daemon_, notifier_, monitor_;
};

long CountOf(const std::vector<BusEvent>& events, const std::string& member) {
  return std::count_if(events.begin(), events.end(), [&](const BusEvent& e) { return e.member == member; });
}

// While a job runs, the task bar entry shows its progress, rising, and is cleared at its end.
// A job that ends while the user is in another program's window ends with one notification of how it ended; a
// job that ends in the active window with none.
TEST_F(RealWindowTest, TaskBarShowsTheJobAndAWindowAwayIsToldItsEnd) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;
  if (RunCommand({"dbus-daemon", "--version"}, seconds(10)) != 0)
    GTEST_SKIP() << "no dbus-daemon (scripts/setup installs it)";
  SessionBus bus;
  fs::create_directories(root_ / "bus");
  ASSERT_TRUE(bus.Start(root_ / "bus", &why)) << why;

  // Track 3 at the audio rate: ten seconds at least, time enough to turn away on a loaded machine.
  Start("speed=1", false, {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled;
  }));
  ASSERT_TRUE(PickDrive(0, "C:"));
  ASSERT_TRUE(ClickRow(kTracks, 2));
  ASSERT_TRUE(Await("track 3 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{2}; }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const BusEvent& e : bus.Events()) {
          if (e.member == "Update" && e.visible == true && e.progress.value_or(0) > 0) return true;
        }
        return false;
      },
      seconds(30)))
      << "no progress on the task bar entry:\n"
      << bus.Monitored() << testsupport::ReadFile(output_);
  // The user turns to another program.
  const std::string window = XWindowTitled("Quillmar v7.0704");
  ASSERT_FALSE(window.empty());
  Process::Options otherOptions;
  otherOptions.env = {{"DISPLAY", display_.name()}};
  Process other({"xlogo"}, otherOptions);
  std::string otherWindow;
  ASSERT_EQ(RunCommand({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xlogo"}, seconds(20),
                       &otherWindow, {{"DISPLAY", display_.name()}}),
            0);
  otherWindow = otherWindow.substr(0, otherWindow.find('\n'));
  // The keyboard focus goes to it, as a window manager gives it to the window clicked.
  ASSERT_EQ(RunCommand({"xdotool", "windowfocus", "--sync", otherWindow}, seconds(20), nullptr,
                       {{"DISPLAY", display_.name()}}),
            0);
  ASSERT_TRUE(WaitUntil([&] { return bus.Cleared(1); }, seconds(60)))
      << "the entry was not cleared at the end of the job:\n"
      << bus.Monitored() << testsupport::ReadFile(output_);

  std::vector<BusEvent> events = bus.Events();
  std::vector<double> shown;
  for (const BusEvent& e : events) {
    if (e.member != "Update") continue;
    ASSERT_FALSE(e.strings.empty());
    EXPECT_EQ(e.strings.front(), "application://quillmar.desktop");
    ASSERT_TRUE(e.visible.has_value() && e.progress.has_value()) << bus.Monitored();
    if (*e.visible) shown.push_back(*e.progress);
  }
  ASSERT_GE(shown.size(), 2u) << bus.Monitored();
  EXPECT_EQ(shown.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << bus.Monitored();
  EXPECT_GT(shown.back(), shown.front());
  EXPECT_LE(shown.back(), 1.0);
  // The notification comes before the entry is cleared, once.
  ASSERT_EQ(CountOf(events, "Notify"), 1)
      << bus.Monitored() << "(none: did the job end before the other window had the focus?)";
  const auto notify =
      std::find_if(events.begin(), events.end(), [](const BusEvent& e) { return e.member == "Notify"; });
  ASSERT_GE(notify->strings.size(), 4u);
  EXPECT_EQ(notify->strings[0], "quillmar");  // the application, then its icon
  EXPECT_EQ(notify->strings[1], "quillmar");
  EXPECT_EQ(notify->strings[2], "Quillmar v7.0704");
  EXPECT_EQ(notify->strings[3], "File saved sucessfully!");
  ASSERT_TRUE(WaitUntil([&] { return bus.Notified().size() == 1; }, seconds(20)))
      << "the notification service got nothing";
  EXPECT_EQ(bus.Notified().front(), "quillmar\tQuillmar v7.0704\tFile saved sucessfully!");

  // Back in the window: a job that ends in front of the user needs no notification.
  ASSERT_EQ(RunCommand({"xdotool", "windowfocus", "--sync", window}, seconds(20), nullptr,
                       {{"DISPLAY", display_.name()}}),
            0);
  ASSERT_TRUE(Await("the window back, idle", [&](const Geometry& g) {
    return Idle(g) && g.Count(kMessages, "File saved sucessfully!") == 1 && g.rows.count(kTracks) &&
           g.rows.at(kTracks)[0].inView;
  }));
  ASSERT_TRUE(ClickRow(kTracks, 0));
  ASSERT_TRUE(Await("track 1 selected",
                    [](const Geometry& g) { return g.Selected(kTracks) == std::vector<int>{0}; }));
  ASSERT_TRUE(ClickControl(kExtract));
  ASSERT_TRUE(WaitUntil([&] { return bus.Cleared(2); }, seconds(60)))
      << "the entry was not cleared at the end of the second job:\n"
      << bus.Monitored() << testsupport::ReadFile(output_);
  EXPECT_EQ(CountOf(bus.Events(), "Notify"), 1) << bus.Monitored();
  ASSERT_TRUE(Await("the second track saved",
                    [](const Geometry& g) { return g.Count(kMessages, "File saved sucessfully!") == 2; }));
  ExpectWavOfTrack(1);
  ExpectWavOfTrack(3);
  EXPECT_EQ(bus.Notified().size(), 1u);

  ASSERT_TRUE(ExitFromFileMenu());
  const std::optional<int> rc = program_.Wait(std::chrono::seconds(20));
  ASSERT_TRUE(rc.has_value()) << "the program did not end after File, Exit";
  EXPECT_EQ(*rc, 0) << testsupport::ReadFile(output_);
}

// Without a session bus the job runs and ends as ever, and nothing is said about the bus.
TEST_F(RealWindowTest, WithoutASessionBusAJobRunsAsEver) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"no bus named at all", {}},
      {"a bus named that is not there",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(c_ / "TRACK01.WAV", ec);
    Start("", false, {}, c.env);
    ASSERT_TRUE(Await("the table of contents read at start-up", [](const Geometry& g) {
      return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled;
    }));
    ExtractTrackOneAndExit();
    if (HasFatalFailure()) return;
    std::string said = testsupport::ReadFile(output_);
    std::transform(said.begin(), said.end(), said.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(said.find("dbus"), std::string::npos) << said;
    EXPECT_EQ(said.find("d-bus"), std::string::npos) << said;
  }
}

// A session bus that takes every connection and never answers: it accepts, holds each
// connection open and reads nothing.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& path) : path_(path) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 || ::pipe(stop_) != 0)
      return;
    thread_ = std::thread([this] {
      for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        const int held = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (held >= 0) {
          std::lock_guard lock(mutex_);
          held_.push_back(held);
        }
      }
    });
  }
  ~SilentBus() {
    if (thread_.joinable()) {
      if (::write(stop_[1], "x", 1) != 1) thread_.detach();
      if (thread_.joinable()) thread_.join();
    }
    for (const int fd : held_) ::close(fd);
    ::unlink(path_.c_str());
    for (const int fd : {listen_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool Listening() const { return thread_.joinable(); }
  std::string Address() const { return "unix:path=" + path_.string(); }
  std::size_t Accepted() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  fs::path path_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> held_;
};

// Qt waits for ever on a session bus that never answers (for a global menu bar, the screen
// reader bridge, the task bar): the window still comes up, on the offscreen platform and on the
// X display, a job runs to its end, and one line says that the bus is left alone. The bus named
// in the environment, or without a name the user's bus socket in the runtime directory.
TEST_F(RealWindowTest, ASessionBusThatNeverAnswersKeepsNothingWaiting) {
  std::string why;
  const bool x = display_.Start(root_, &why);
  const fs::path runtime = root_ / "runtime";  // the runtime directory Start gives the program
  fs::create_directories(runtime);
  const struct {
    const char* name;
    fs::path socket;
    bool named;
  } cases[] = {{"named in the environment", root_ / "silent", true},
               {"the runtime directory's bus", runtime / "bus", false}};
  const auto listed = [](const Geometry& g) {
    return g.Lines(kTracks).size() == kLengths.size() && g.At(kLoad).enabled;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SilentBus bus(c.socket);
    ASSERT_TRUE(bus.Listening());
    std::map<std::string, std::string> env;
    if (c.named) env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
    Start("", true, {}, env);
    ASSERT_TRUE(Await("the window on the offscreen platform", listed));
    program_.Kill();
    if (!x) continue;

    std::error_code ec;
    fs::remove(c_ / "TRACK01.WAV", ec);
    Start("", false, {}, env);
    ASSERT_TRUE(Await("the window on the X display", listed));
    EXPECT_GE(bus.Accepted(), 1u) << "the bus was never tried";
    ExtractTrackOneAndExit();
    if (HasFatalFailure()) return;
    const std::string said = testsupport::ReadFile(output_);
    const std::string line = "quillmar: the session bus " + bus.Address() + " does not answer;";
    std::size_t count = 0;
    for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << said;
  }
  if (!x) GTEST_SKIP() << "no X display for the real window: " << why;
}

// The sizes of the icons an X window offers the window manager (_NET_WM_ICON), in order.
std::vector<int> OfferedIconSizes(const std::string& display, const std::string& window) {
  std::string said;
  if (RunCommand({"xprop", "-len", "16777216", "-id", window, "_NET_WM_ICON"}, seconds(20), &said,
                 {{"DISPLAY", display}}) != 0)
    return {};
  std::vector<int> sizes;
  for (std::size_t at = said.find("Icon ("); at != std::string::npos; at = said.find("Icon (", at + 1)) {
    int w = 0, h = 0;
    if (std::sscanf(said.c_str() + at, "Icon (%d x %d)", &w, &h) == 2 && w == h) sizes.push_back(w);
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// The main window and its message boxes offer the icon at every size installed beside the
// program, from the build as from an installation; a program without them offers its own icon.
TEST_F(RealWindowTest, WindowsOfferTheIconAtEveryInstalledSize) {
  std::string why;
  if (!display_.Start(root_, &why)) GTEST_SKIP() << "no X display for the real window: " << why;
  const fs::path icons = fs::path(QUILLMAR_BINARY_DIR) / "icons" / "hicolor";
  const std::vector<int> installed = {16, 22, 24, 32, 48, 64, 128, 256};
  for (const int size : installed) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    ASSERT_TRUE(fs::exists(icons / dir / "apps" / "quillmar.png")) << "the build makes the icons: " << dir;
  }
  const fs::path prefix = root_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "icons");
  fs::copy_file(QUILLMAR_EXE, prefix / "bin" / "quillmar");
  fs::copy(icons, prefix / "share" / "icons" / "hicolor", fs::copy_options::recursive);
  const fs::path bare = root_ / "bare";
  fs::create_directories(bare / "bin");
  fs::copy_file(QUILLMAR_EXE, bare / "bin" / "quillmar");

  const struct {
    const char* name;
    fs::path program;
    std::vector<int> sizes;
  } cases[] = {
      {"from the build", QUILLMAR_EXE, installed},
      {"installed", prefix / "bin" / "quillmar", installed},
      {"a copy of the program alone", bare / "bin" / "quillmar", {32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start("", false, {}, {}, c.program);
    ASSERT_TRUE(
        Await("the window", [](const Geometry& g) { return g.At(kLoad).enabled && g.menus.count(264); }));
    const std::string window = XWindowTitled("Quillmar v7.0704");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(OfferedIconSizes(display_.name(), window), c.sizes);
    ASSERT_TRUE(ChooseMenu(264, 276));
    ASSERT_TRUE(Await("Product Information", [](const Geometry& g) { return g.box.has_value(); }));
    const std::string box = XWindowTitled("Product Information");
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(OfferedIconSizes(display_.name(), box), c.sizes);
    program_.Kill();
  }
}

}  // namespace
}  // namespace realwindow
