// The Debian package that debian/ builds from a fresh copy of the sources: its files under /usr,
// Depends computed from the linked libraries, and what lintian, the archive's checker, says of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "child.h"

namespace {

namespace fs = std::filesystem;
using install_test::ChildResult;
using install_test::FindInPath;
using install_test::RunChild;
using install_test::TempDir;

// The sources as a fresh checkout has them: no version control, no build trees.
void CopySources(const fs::path& from, const fs::path& to) {
  // The directory is made before its entries, since copying a file into a missing directory fails.
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    // A build directory is left out by name just under debian; one elsewhere is copied unless the
    // cache file test below catches it.
    if (name == ".git" || (name == "build" && entry.path().parent_path().filename() == "debian")) continue;
    if (entry.is_directory()) {
      // A build tree is known by its cache file, whatever the directory is called.
      if (fs::exists(entry.path() / "CMakeCache.txt")) continue;
      CopySources(entry.path(), to / name);
    } else {
      // A link to a file stays a link. A link to a directory does not get here, because
      // is_directory follows it.
      fs::copy(entry.path(), to / name, fs::copy_options::copy_symlinks);
    }
  }
}

// Builds the package in a temporary directory: building it is the slow part.
class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning with dir_ still null is how SetUp learns that the tools are missing and skips.
    if (FindInPath("dpkg-buildpackage").empty() || FindInPath("dh").empty()) return;
    dir_ = new TempDir("package");
    // dpkg-buildpackage writes its results beside the source directory, so the sources go one
    // level down and the .deb lands in dir_.
    const fs::path src = dir_->path() / "quillmar";
    CopySources(QUILLMAR_SOURCE_DIR, src);
    // hardware_concurrency may return 0 when it cannot tell; the build then still gets two jobs.
    const unsigned jobs = std::max(2u, std::thread::hardware_concurrency());
    // Binary packages only, unsigned. MAKEFLAGS and MAKELEVEL are overridden so that a make
    // running this test does not pass its own flags and job server down to the package's build.
    build_ = RunChild({"dpkg-buildpackage", "-us", "-uc", "-b", "-Pnocheck"}, src,
                      {{"DEB_BUILD_OPTIONS", "nocheck parallel=" + std::to_string(jobs)},
                       {"DEB_BUILD_PROFILES", "nocheck"},
                       {"MAKEFLAGS", ""},
                       {"MAKELEVEL", ""}},
                      std::chrono::seconds(1500));
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      // The underscore matters: a debug symbol package, quillmar-dbgsym_..., may end in .deb too
      // but fails the prefix.
      if (entry.path().extension() == ".deb" && entry.path().filename().string().rfind("quillmar_", 0) == 0)
        deb_ = entry.path();
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Missing tools skip the test, but a build that failed or was killed fails it and shows the
    // build's output.
    if (!dir_) GTEST_SKIP() << "dpkg-dev or debhelper is not installed";
    ASSERT_TRUE(build_.finished && build_.exitCode == 0) << build_.out << build_.err;
    ASSERT_TRUE(fs::exists(deb_)) << build_.out;
  }

  // Asked for one field, dpkg-deb prints the bare value; the line end is cut so that it compares
  // exactly.
  static std::string Field(const char* name) {
    const ChildResult f = RunChild({"dpkg-deb", "-f", deb_.string(), name}, dir_->path());
    std::string value = f.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static TempDir* dir_;
  static ChildResult build_;
  static fs::path deb_;
};
TempDir* Package::dir_ = nullptr;
ChildResult Package::build_;
fs::path Package::deb_;

// One test for every check: CTest runs each test in a process of its own, and each would build.
TEST_F(Package, HoldsTheInstalledFilesWithComputedDependsAndPassesLintian) {
  EXPECT_EQ(Field("Package"), "quillmar");
  EXPECT_EQ(Field("Version"), QUILLMAR_PROJECT_VERSION);
  EXPECT_EQ(Field("Section"), "sound");
  const std::string depends = Field("Depends");
  // A trailing space ends the package name: "libc6 " matches "libc6 (>= ...)" but no longer name.
  // libcdio and libcue are left open for the number that follows.
  for (const char* library : {"libc6 ", "libstdc++6 ", "libqt6widgets6 ", "libqt6gui6 ", "libqt6core6 ",
                              "libcdio", "libcue", "libasound2 ", "libisal2 ",
                              // loaded at the first fetch, so no linked library names it
                              "libcurl3-gnutls"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
  }

  const ChildResult list = RunChild({"dpkg-deb", "--contents", deb_.string()}, dir_->path());
  ASSERT_EQ(list.exitCode, 0);
  std::set<std::string> files;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == 'd') continue;  // directories
    // The listing is in the style of tar -tv with the path last, so the text after the last space
    // is the path as long as no name holds a space.
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  const std::set<std::string> expected = {
      "./usr/bin/quillmar",
      "./usr/share/quillmar/quillmar.hlp",
      "./usr/share/applications/quillmar.desktop",
      "./usr/share/metainfo/org.example.Quillmar.metainfo.xml",
      "./usr/share/man/man1/quillmar.1.gz",
      "./usr/share/doc/quillmar/copyright",
      "./usr/share/doc/quillmar/changelog.gz",
      "./usr/share/icons/hicolor/scalable/apps/quillmar.svg",
      "./usr/share/icons/hicolor/16x16/apps/quillmar.png",
      "./usr/share/icons/hicolor/22x22/apps/quillmar.png",
      "./usr/share/icons/hicolor/24x24/apps/quillmar.png",
      "./usr/share/icons/hicolor/32x32/apps/quillmar.png",
      "./usr/share/icons/hicolor/48x48/apps/quillmar.png",
      "./usr/share/icons/hicolor/64x64/apps/quillmar.png",
      "./usr/share/icons/hicolor/128x128/apps/quillmar.png",
      "./usr/share/icons/hicolor/256x256/apps/quillmar.png",
  };
  EXPECT_EQ(files, expected);

  // A skip this late does not hide a failed expectation above; the test still counts as failed.
  if (FindInPath("lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  const ChildResult lintian =
      RunChild({"lintian", deb_.string()}, dir_->path(), {}, std::chrono::seconds(240));
  ASSERT_TRUE(lintian.finished);
  std::string findings;
  std::istringstream tags(lintian.out);
  for (std::string line; std::getline(tags, line);) {
    // Errors and warnings are gathered so that a failure prints the tags themselves; lines of
    // other kinds are passed over.
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  }
  EXPECT_EQ(findings, "");
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
}

}  // namespace
