// The user's cache folder: names kept inside it, only regular files read and never waited on,
// sizes bounded, writes whole or not at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "tests/support/files.h"
#include "tests/support/nonregular.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs DosWriteCacheFile and DosReadCacheFile against a real directory and checks the results
// through the file system itself. Each test gets a fresh fixture whose temporary directory is
// named in XDG_CACHE_HOME before the body runs, so the calls and Root() refer to the same folder.
// The variable is process-wide, so it is removed again after each test.
class CacheFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CACHE_HOME", dir.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
  fs::path Root() const { return dir.path() / "quillmar"; }
  testsupport::TempDir dir;
};

TEST_F(CacheFilesTest, AWriteMakesItsFoldersAndIsReadBackWhole) {
  ASSERT_EQ(DosWriteCacheFile("accuraterip/a/b/c/x.bin", "abc", 3), NO_ERROR);
  EXPECT_EQ(testsupport::ReadFile(Root() / "accuraterip/a/b/c/x.bin"), "abc");
  // Two bytes over three: an overwrite in place without truncation would read back as "dec".
  ASSERT_EQ(DosWriteCacheFile("accuraterip/a/b/c/x.bin", "de", 2), NO_ERROR);
  char buffer[8];
  ULONG length = 0;
  ASSERT_EQ(DosReadCacheFile("accuraterip/a/b/c/x.bin", buffer, sizeof buffer, &length), NO_ERROR);
  EXPECT_EQ(std::string(buffer, length), "de");
  // Nothing of the temporary name is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root() / "accuraterip/a/b/c"), fs::directory_iterator()), 1);
  // The file holds two bytes, so a buffer of one must give an error, not a shortened read.
  EXPECT_EQ(DosReadCacheFile("accuraterip/a/b/c/x.bin", buffer, 1, &length), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(DosReadCacheFile("accuraterip/none.bin", buffer, sizeof buffer, &length), ERROR_FILE_NOT_FOUND);
}

TEST_F(CacheFilesTest, NamesStayInsideTheFolder) {
  char buffer[8];
  ULONG length = 0;
  for (const char* name : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "a/./b", "a/", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DosReadCacheFile(name, buffer, sizeof buffer, &length), ERROR_INVALID_NAME);
    EXPECT_EQ(DosWriteCacheFile(name, "x", 1), ERROR_INVALID_NAME);
  }
  // Root() is one level below the temporary directory, so "../x" and "a/../../x" would both land
  // here.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST_F(CacheFilesTest, OnlyARegularFileIsRead) {
  using testsupport::NonRegular;
  fs::create_directories(Root());
  for (const NonRegular kind : {NonRegular::kFifo, NonRegular::kDirectory, NonRegular::kSocket,
                                NonRegular::kDevNullLink, NonRegular::kLinkToFifo}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const fs::path path = Root() / "odd.bin";
    std::error_code ec;
    // Clears the previous kind from the shared name; the error_code overload keeps a failure from
    // throwing.
    fs::remove_all(path, ec);
    if (!testsupport::MakeNonRegular(kind, path)) GTEST_SKIP() << "the host refused the name";
    char buffer[8];
    ULONG length = 0;
    EXPECT_EQ(DosReadCacheFile("odd.bin", buffer, sizeof buffer, &length), ERROR_ACCESS_DENIED);
  }
}

TEST_F(CacheFilesTest, ARelativeCacheHomeIsPassedOverForTheHome) {
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  // Copied before HOME is changed, because setenv may invalidate the pointer getenv returned.
  const std::string saved = home != nullptr ? home : "";
  ::setenv("HOME", dir.str().c_str(), 1);
  EXPECT_EQ(DosWriteCacheFile("x.bin", "y", 1), NO_ERROR);
  // With "relative" ignored, the path is built from HOME plus ".cache".
  EXPECT_EQ(testsupport::ReadFile(dir.path() / ".cache/quillmar/x.bin"), "y");
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
