// The user's settings file: where it lies, its replacement in one step, and the names that hold
// no file of ours, refused at once and left as they are.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "dos_test_support.h"
#include "tests/support/nonregular.h"
#include "tests/support/params.h"

namespace {

using dostest::ReadFile;
using dostest::TempDir;
using dostest::WriteFile;
using testsupport::MakeNonRegular;
using testsupport::NonRegular;
namespace fs = std::filesystem;

// Sets or unsets an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

APIRET Write(const std::string& text) {
  return DosWriteSettings(text.data(), static_cast<ULONG>(text.size()));
}

APIRET Read(std::string* text, ULONG capacity = 256) {
  std::string buffer(capacity, '\0');
  ULONG got = 0;
  const APIRET rc = DosReadSettings(buffer.data(), capacity, &got);
  *text = buffer.substr(0, got);
  return rc;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  fs::path file_ = dir_ / "config" / "quillmar" / "settings";
};

TEST_F(SettingsStoreTest, WrittenWholeReadBackAndReplaced) {
  ASSERT_EQ(Write("format=RAW\n"), NO_ERROR);
  // The folders were made, private to the user.
  EXPECT_EQ(fs::status(file_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(Write("bits=8\n"), NO_ERROR);
  std::string text;
  EXPECT_EQ(Read(&text), NO_ERROR);
  EXPECT_EQ(text, "bits=8\n");
  // The temporary name is gone: the folder holds the file alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsStoreTest, ExactlyTheBufferIsReadAndOneByteMoreIsTooLarge) {
  WriteFile(file_, std::string(16, 'x'));
  std::string text;
  EXPECT_EQ(Read(&text, 16), NO_ERROR);
  EXPECT_EQ(text.size(), 16u);
  EXPECT_EQ(Read(&text, 15), ERROR_BUFFER_OVERFLOW);
  EXPECT_TRUE(text.empty());
}

TEST_F(SettingsStoreTest, NoFileIsNotFound) {
  std::string text;
  EXPECT_EQ(Read(&text), ERROR_FILE_NOT_FOUND);
  // A file where the folder should be: there is no settings file either.
  WriteFile(dir_ / "config" / "quillmar", "not a folder");
  EXPECT_EQ(Read(&text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Write("log=off\n"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadFile(dir_ / "config" / "quillmar"), "not a folder");
}

// A link to a file kept elsewhere: the file is replaced, the link stays a link.
TEST_F(SettingsStoreTest, ALinkedFileIsReplacedWhereItLies) {
  const fs::path kept = dir_ / "dotfiles" / "quillmar-settings";
  WriteFile(kept, "old\n");
  fs::create_directories(file_.parent_path());
  fs::create_symlink(kept, file_);
  ASSERT_EQ(Write("new\n"), NO_ERROR);
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFile(kept), "new\n");
}

// A write that the host refuses midway (here: over the file-size limit) leaves the old file.
TEST_F(SettingsStoreTest, AFailedWriteLeavesTheOldFileWhole) {
  ASSERT_EQ(Write("sectors=4\n"), NO_ERROR);
  ASSERT_EQ(DosIgnoreFileSizeLimitSignal(), NO_ERROR);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const APIRET rc = Write(std::string(64, '#') + "\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(rc, ERROR_DISK_FULL);
  EXPECT_EQ(ReadFile(file_), "sectors=4\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1);
}

struct PlaceCase {
  const char* name;
  const char* xdg;       // nullptr: unset; "@" stands for the test's directory
  const char* expected;  // below the test's directory
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class SettingsPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlaceTest, TheDesktopsConfigurationFolder) {
  const PlaceCase& c = GetParam();
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").c_str());
  std::string xdg = c.xdg != nullptr ? c.xdg : "";
  if (xdg.rfind('@', 0) == 0) xdg = dir.str() + xdg.substr(1);
  ScopedEnv config("XDG_CONFIG_HOME", c.xdg != nullptr ? xdg.c_str() : nullptr);
  ASSERT_EQ(Write("cache=off\n"), NO_ERROR);
  EXPECT_EQ(ReadFile(dir / c.expected), "cache=off\n");
}

INSTANTIATE_TEST_SUITE_P(Places, SettingsPlaceTest,
                         ::testing::Values(PlaceCase{"XdgConfigHome", "@/xdg", "xdg/quillmar/settings"},
                                           PlaceCase{"Unset", nullptr, "home/.config/quillmar/settings"},
                                           PlaceCase{"Empty", "", "home/.config/quillmar/settings"},
                                           // The desktop's rules: a relative path is to be ignored.
                                           PlaceCase{"Relative", "xdg", "home/.config/quillmar/settings"}),
                         testsupport::RowName());

struct HolderCase {
  const char* name;
  NonRegular kind;
  APIRET read;  // what a read answers; a write answers ERROR_OPEN_FAILED and changes nothing
  APIRET write;
};
void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

class SettingsNameHeldTest : public ::testing::TestWithParam<HolderCase> {
 protected:
  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str().c_str()};
};

// The read returns at once (a FIFO without a writer would hold a blocking open or read for
// ever); the write leaves the thing where it is.
TEST_P(SettingsNameHeldTest, RefusedAtOnceAndLeftAsItIs) {
  const HolderCase& c = GetParam();
  const fs::path name = dir_ / "quillmar" / "settings";
  fs::create_directories(name.parent_path());
  ASSERT_TRUE(MakeNonRegular(c.kind, name));
  const auto before = fs::symlink_status(name).type();
  std::string text;
  EXPECT_EQ(Read(&text), c.read);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(Write("rate=22050\n"), c.write);
  EXPECT_EQ(fs::symlink_status(name).type(), before);
  if (c.write == NO_ERROR) {
    EXPECT_EQ(Read(&text), NO_ERROR);
    EXPECT_EQ(text, "rate=22050\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, SettingsNameHeldTest,
    ::testing::Values(HolderCase{"Fifo", NonRegular::kFifo, ERROR_OPEN_FAILED, ERROR_OPEN_FAILED},
                      HolderCase{"Directory", NonRegular::kDirectory, ERROR_OPEN_FAILED, ERROR_OPEN_FAILED},
                      HolderCase{"Socket", NonRegular::kSocket, ERROR_OPEN_FAILED, ERROR_OPEN_FAILED},
                      HolderCase{"CharDevice", NonRegular::kCharDevice, ERROR_OPEN_FAILED, ERROR_OPEN_FAILED},
                      HolderCase{"LinkToDevNull", NonRegular::kDevNullLink, ERROR_OPEN_FAILED,
                                 ERROR_OPEN_FAILED},
                      HolderCase{"LinkToFifo", NonRegular::kLinkToFifo, ERROR_OPEN_FAILED, ERROR_OPEN_FAILED},
                      // A link to nothing names no file; writing through it makes the file.
                      HolderCase{"DanglingLink", NonRegular::kDanglingLink, ERROR_FILE_NOT_FOUND, NO_ERROR}),
    testsupport::RowName());

}  // namespace
