// The program as `cmake --install` lays it out in a temporary prefix: exactly its files, a
// program that starts from there, finds its help library and reads a disc image, a desktop
// entry, icons and a manual page as a Debian desktop reads them.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "child.h"

namespace {

namespace fs = std::filesystem;
using install_test::ChildResult;
using install_test::FindInPath;
using install_test::ReadFile;
using install_test::RunChild;
using install_test::TempDir;

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Every file the prefix must hold, and nothing else: the tools and tests stay in the build.
std::set<std::string> ExpectedFiles() {
  std::set<std::string> files = {
      "bin/quillmar",
      "share/quillmar/quillmar.hlp",
      "share/applications/quillmar.desktop",
      "share/man/man1/quillmar.1.gz",
      "share/doc/quillmar/copyright",
      "share/doc/quillmar/changelog.gz",
      "share/metainfo/org.example.Quillmar.metainfo.xml",
      "share/icons/hicolor/scalable/apps/quillmar.svg",
  };
  for (const int size : kIconSizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    files.insert("share/icons/hicolor/" + dir + "/apps/quillmar.png");
  }
  return files;
}

std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
  }
  return files;
}

// One install for the whole suite: each check reads the same tree.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("install");
    prefix_ = dir_->path() / "prefix";
    install_ =
        RunChild({QUILLMAR_CMAKE_COMMAND, "--install", QUILLMAR_BINARY_DIR, "--prefix", prefix_.string()},
                 dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(install_.finished && install_.exitCode == 0) << "cmake --install failed:\n"
                                                             << install_.out << install_.err;
  }

  // Runs the installed program on the offscreen platform until its window closes itself,
  // in `home` (which becomes drive C: and the current directory), with the demo disc in E:.
  static ChildResult RunProgram(const fs::path& program, const fs::path& home, const fs::path& beeps) {
    std::string asan = "verify_asan_link_order=0";  // the probe is preloaded ahead of it
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
    const fs::path demo = fs::path(QUILLMAR_BINARY_DIR) / "demo" / "demo.cue";
    return RunChild({program.string()}, home,
                    {{"QT_QPA_PLATFORM", "offscreen"},
                     {"QUILLMAR_CLOSE_AFTER_MS", "1000"},
                     {"QUILLMAR_DRIVES", "C=" + home.string() + ";E=image:" + demo.string()},
                     {"LD_PRELOAD", QUILLMAR_BEEP_PROBE},
                     {"QUILLMAR_TEST_BEEP_LOG", beeps.string()},
                     {"ASAN_OPTIONS", asan}},
                    std::chrono::seconds(60));
  }

  static inline TempDir* dir_ = nullptr;
  static inline fs::path prefix_;
  static inline ChildResult install_;
};

TEST_F(Installed, PrefixHoldsTheProgramAndItsDataOnly) {
  EXPECT_EQ(FilesUnder(prefix_), ExpectedFiles());
  const fs::perms exec = fs::status(prefix_ / "bin/quillmar").permissions();
  EXPECT_NE(exec & fs::perms::others_exec, fs::perms::none);
}

TEST_F(Installed, ProgramFindsItsHelpLibraryAndReadsTheDemoDisc) {
  const fs::path demo = fs::path(QUILLMAR_BINARY_DIR) / "demo" / "demo.cue";
  ASSERT_TRUE(fs::exists(demo)) << "the build makes the demo disc: " << demo;
  TempDir home("home");
  const fs::path beeps = home.path() / "beeps";
  const ChildResult run = RunProgram(prefix_ / "bin/quillmar", home.path(), beeps);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.finished) << "the installed program did not end after its window was closed";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(beeps), "") << "an alarm at start: the help library was not found";
  // The log lands in the current directory; the table of contents of the four-track demo
  // disc in it shows the installed program read the image.
  const std::string log = ReadFile(home.path() / "Quillmar.LOG");
  EXPECT_NE(log.find("AudioData.LastTrack = 4"), std::string::npos) << log;
}

// The other side of the check above: where no help library can be found, the same run beeps,
// so a silent run really means the library was found.
TEST_F(Installed, ProgramWithoutItsHelpLibraryBeeps) {
  for (const char* shared : {"/usr/local/share/quillmar/quillmar.hlp", "/usr/share/quillmar/quillmar.hlp"}) {
    if (fs::exists(shared)) GTEST_SKIP() << shared << " is installed on this machine and would be found";
  }
  TempDir bare("bare");
  fs::create_directories(bare.path() / "bin");
  fs::copy_file(prefix_ / "bin/quillmar", bare.path() / "bin/quillmar");
  const fs::path home = bare.path() / "home";
  fs::create_directories(home);
  const ChildResult run = RunProgram(bare.path() / "bin/quillmar", home, bare.path() / "beeps");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(bare.path() / "beeps"), "beep\n");
}

TEST_F(Installed, DesktopEntryValidatesAndNamesInstalledFiles) {
  const fs::path entry = prefix_ / "share/applications/quillmar.desktop";
  if (FindInPath("desktop-file-validate").empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  const ChildResult check = RunChild({"desktop-file-validate", entry.string()}, prefix_);
  ASSERT_TRUE(check.finished);
  EXPECT_EQ(check.exitCode, 0);
  EXPECT_EQ(check.out + check.err, "") << "hints and warnings count too";

  std::map<std::string, std::string> keys;
  std::istringstream lines(ReadFile(entry));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The menu starts what the package puts in PATH, and the theme has the icon at every size.
  // The desktop hands the inserted disc or the chosen image over as %U.
  EXPECT_EQ(keys["Exec"], "quillmar %U");
  EXPECT_TRUE(fs::exists(prefix_ / "bin/quillmar"));
  EXPECT_EQ(keys["Icon"], "quillmar");
  for (const int size : kIconSizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(fs::exists(prefix_ / "share/icons/hicolor" / dir / "apps" / (keys["Icon"] + ".png"))) << dir;
  }
  EXPECT_TRUE(fs::exists(prefix_ / "share/icons/hicolor/scalable/apps" / (keys["Icon"] + ".svg")));
  EXPECT_EQ(keys["Terminal"], "false");
  // The launcher shows that the program is starting until its window appears.
  EXPECT_EQ(keys["StartupNotify"], "true");
  // Filed with the audio programs, and offered by the desktop when an audio CD is inserted.
  EXPECT_EQ(keys["Categories"], "AudioVideo;Audio;");
  // Cue sheets and cdrdao TOC files too, by the names the shared MIME database gives them (it
  // knows no type for NRG images).
  EXPECT_EQ(keys["MimeType"], "x-content/audio-cdda;application/x-cue;application/x-cdrdao-toc;");
  const fs::path globs = "/usr/share/mime/globs2";
  if (!fs::exists(globs)) GTEST_SKIP() << "shared-mime-info is not installed";
  const std::string known = ReadFile(globs);
  for (const char* glob : {":application/x-cue:*.cue\n", ":application/x-cdrdao-toc:*.toc\n"}) {
    EXPECT_NE(known.find(glob), std::string::npos) << glob;
  }
}

// What software centres read: valid AppStream that names the installed desktop entry and binary,
// with a screenshot and the release this package carries.
TEST_F(Installed, MetainfoValidatesAndNamesTheDesktopEntry) {
  const fs::path metainfo = prefix_ / "share/metainfo/org.example.Quillmar.metainfo.xml";
  const std::string text = ReadFile(metainfo);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">quillmar.desktop</launchable>"), std::string::npos);
  EXPECT_NE(text.find("<binary>quillmar</binary>"), std::string::npos);
  EXPECT_NE(text.find("<screenshot type=\"default\">"), std::string::npos);
  EXPECT_NE(text.find("<release version=\"" QUILLMAR_PROJECT_VERSION "\""), std::string::npos);
  if (FindInPath("appstreamcli").empty()) GTEST_SKIP() << "appstreamcli is not installed";
  const ChildResult check = RunChild({"appstreamcli", "validate", "--no-net", metainfo.string()}, prefix_);
  ASSERT_TRUE(check.finished);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out.find("W: "), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("I: "), std::string::npos) << check.out;
}

TEST_F(Installed, IconsHaveTheSizeOfTheirDirectoryAndAClearBackground) {
  for (const int size : kIconSizes) {
    SCOPED_TRACE(size);
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const fs::path file = prefix_ / "share/icons/hicolor" / dir / "apps/quillmar.png";
    QImage icon;
    ASSERT_TRUE(icon.load(QString::fromStdString(file.string()), "PNG"));
    EXPECT_EQ(icon.width(), size);
    EXPECT_EQ(icon.height(), size);
    ASSERT_TRUE(icon.hasAlphaChannel());
    // A round disc: the corners show the desktop behind it, the middle is drawn.
    for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
      EXPECT_EQ(qAlpha(icon.pixel(x, y)), 0) << x << "," << y;
    }
    EXPECT_EQ(qAlpha(icon.pixel(size / 4, size / 2)), 255);
  }
}

TEST_F(Installed, ManualPageRendersWithoutWarningsAndDocumentsTheDrivesAndFiles) {
  if (FindInPath("man").empty()) GTEST_SKIP() << "man is not installed";
  const fs::path page = prefix_ / "share/man/man1/quillmar.1.gz";
  const ChildResult man = RunChild({"man", "--warnings", "-l", page.string()}, prefix_,
                                   {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(man.finished);
  EXPECT_EQ(man.exitCode, 0);
  EXPECT_EQ(man.err, "") << "groff warnings";
  for (const char* topic : {"QUILLMAR_DRIVES", "fat:", "cd:", "image:", "Quillmar.LOG", "TRACK01.WAV",
                            "quillmar.hlp", "Number of sec/transfer", "EXIT STATUS"}) {
    EXPECT_NE(man.out.find(topic), std::string::npos) << topic;
  }
}

// The changelog's newest entry and the manual page's title line name the version the package
// carries; both are written by hand, so a version bump must not leave them behind.
// scripts/install --user leaves the user's desktop database listing the entry, so the menu and
// the offer for inserted audio CDs know it at once. Its build is stood in for by the install of
// this build tree, which the test's own cmake does in its place.
TEST(UserInstall, UpdatesTheUsersDesktopDatabase) {
  if (FindInPath("update-desktop-database").empty()) GTEST_SKIP() << "desktop-file-utils is not installed";
  TempDir dir("user-install");
  const fs::path home = dir.path() / "home";
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(home);
  fs::create_directories(bin);
  {
    std::ofstream cmake(bin / "cmake");
    cmake << "#!/bin/sh\n"
          << "[ \"$1\" = --install ] || exit 0\n"
          << "exec '" << QUILLMAR_CMAKE_COMMAND << "' --install '" << QUILLMAR_BINARY_DIR
          << "' --prefix \"$4\"\n";
  }
  fs::permissions(bin / "cmake", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const ChildResult run = RunChild(
      {"bash", (fs::path(QUILLMAR_SOURCE_DIR) / "scripts/install").string(), "--user"}, dir.path(),
      {{"HOME", home.string()}, {"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const fs::path applications = home / ".local/share/applications";
  ASSERT_TRUE(fs::exists(applications / "quillmar.desktop"));
  const std::string cache = ReadFile(applications / "mimeinfo.cache");
  for (const char* type : {"x-content/audio-cdda=", "application/x-cue="}) {
    const auto at = cache.find(std::string("\n") + type);
    ASSERT_NE(at, std::string::npos) << type << " in\n" << cache;
    EXPECT_NE(cache.substr(at, cache.find('\n', at + 1) - at).find("quillmar.desktop;"), std::string::npos)
        << cache;
  }
}

TEST(Packaging, HandWrittenFilesNameTheProjectVersion) {
  const std::string version = QUILLMAR_PROJECT_VERSION;
  const struct {
    const char* file;
    std::string firstLineStart;
  } cases[] = {
      {"debian/changelog", "quillmar (" + version + ") "},
      {"packaging/quillmar.1", ".TH QUILLMAR 1 \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = ReadFile(fs::path(QUILLMAR_SOURCE_DIR) / c.file);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.rfind(c.firstLineStart, 0), 0u) << first;
    EXPECT_NE(first.find(version), std::string::npos) << first;
  }
}

}  // namespace
