// The Debian package CPack builds: its files under /usr, Depends computed from the linked
// libraries, and what lintian, the archive's checker, says of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "child.h"

namespace {

namespace fs = std::filesystem;
using install_test::ChildResult;
using install_test::FindInPath;
using install_test::RunChild;
using install_test::TempDir;

// Builds the package into a temporary directory, so the build's own package is left alone.
class Package : public testing::Test {
 protected:
  void SetUp() override {
    if (FindInPath("dpkg-deb").empty() || FindInPath("dpkg-shlibdeps").empty())
      GTEST_SKIP() << "dpkg-dev is not installed";
    const ChildResult cpack =
        RunChild({QUILLMAR_CPACK_COMMAND, "-G", "DEB", "-B", out_.path().string(), "--config",
                  (fs::path(QUILLMAR_BINARY_DIR) / "CPackConfig.cmake").string()},
                 QUILLMAR_BINARY_DIR, {}, std::chrono::seconds(240));
    ASSERT_TRUE(cpack.finished && cpack.exitCode == 0) << cpack.out << cpack.err;
    for (const auto& entry : fs::directory_iterator(out_.path())) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
    }
    ASSERT_TRUE(fs::exists(deb_)) << cpack.out;
  }

  std::string Field(const char* name) {
    const ChildResult f = RunChild({"dpkg-deb", "-f", deb_.string(), name}, out_.path());
    std::string value = f.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  TempDir out_{"package"};
  fs::path deb_;
};

// One package build for every check of it: building it is the slow part.
TEST_F(Package, HoldsTheInstalledFilesWithComputedDependsAndPassesLintian) {
  EXPECT_EQ(Field("Package"), "quillmar");
  EXPECT_EQ(Field("Version"), QUILLMAR_PROJECT_VERSION);
  EXPECT_EQ(Field("Section"), "sound");
  const std::string depends = Field("Depends");
  for (const char* library : {"libc6 ", "libstdc++6 ", "libqt6widgets6 ", "libqt6gui6 ", "libqt6core6 ",
                              "libcdio", "libcue", "libasound2 "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
  }

  const ChildResult list = RunChild({"dpkg-deb", "--contents", deb_.string()}, out_.path());
  ASSERT_EQ(list.exitCode, 0);
  std::set<std::string> files;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == 'd') continue;  // directories
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  const std::set<std::string> expected = {
      "./usr/bin/quillmar",
      "./usr/share/quillmar/quillmar.hlp",
      "./usr/share/applications/quillmar.desktop",
      "./usr/share/man/man1/quillmar.1.gz",
      "./usr/share/doc/quillmar/copyright",
      "./usr/share/doc/quillmar/changelog.gz",
      "./usr/share/icons/hicolor/32x32/apps/quillmar.png",
      "./usr/share/icons/hicolor/48x48/apps/quillmar.png",
      "./usr/share/icons/hicolor/64x64/apps/quillmar.png",
      "./usr/share/icons/hicolor/128x128/apps/quillmar.png",
      "./usr/share/icons/hicolor/256x256/apps/quillmar.png",
  };
  EXPECT_EQ(files, expected);

  if (FindInPath("lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  const ChildResult lintian =
      RunChild({"lintian", deb_.string()}, out_.path(), {}, std::chrono::seconds(240));
  ASSERT_TRUE(lintian.finished);
  std::string findings;
  std::istringstream tags(lintian.out);
  for (std::string line; std::getline(tags, line);) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) findings += line + "\n";
  }
  EXPECT_EQ(findings, "");
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
}

}  // namespace
