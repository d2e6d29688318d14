// Deletes on a file system that keeps no birth time (ext4 with 128-byte inodes, on a loop device):
// a file the user makes under the job's name after the job closed its part gets the freed inode
// number, and must still not be taken for the job's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "tests/support/mount.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testsupport::TestMount;

enum class Act { kNothing, kUsersFileTakesTheName, kChangeTheImage };

struct NoBirthCase {
  const char* name;
  const char* until;               // after Extract, up to the moment of the gate
  Act gate;                        // what happens there
  const char* then;                // the rest of the script
  std::vector<std::string> lines;  // after "Extracting track 1"
  bool usersFileLeft;              // else nothing is left
};
void PrintTo(const NoBirthCase& c, std::ostream* os) { *os << c.name; }

// Waits until the process holds `file` open no more: "Extraction interrupted!" comes before the
// part is closed, and an inode still open is not freed for the next file to take. False when it
// is still open within `boundSeconds`.
bool WaitUntilClosed(pid_t pid, const fs::path& file, int boundSeconds) {
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    bool open = false;
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator(fds, ec)) {
      std::error_code linkEc;
      if (fs::read_symlink(fd.path(), linkEc) == file) open = true;
    }
    if (!open && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class NoBirthTimeTest : public ::testing::TestWithParam<NoBirthCase> {};

TEST_P(NoBirthTimeTest, OnlyTheJobsOwnPartIsDeleted) {
  const NoBirthCase& tc = GetParam();
  Machine m;
  m.WriteDisc({300, 75});
  discgen::DiscDesc other;
  other.name = "other";
  other.tracks = {discgen::Audio(300), discgen::Audio(75)};
  const discgen::WrittenDisc replacement = m.WriteDisc(other);
  const fs::path d = m.Partition("d");
  const TestMount mount = TestMount::Ext4(d, m.root() / "ext4.img", 16 << 20, "-I 128");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  {
    e2e::WriteFile(d / "probe", "");
    struct statx sx {};
    ASSERT_EQ(::statx(AT_FDCWD, (d / "probe").c_str(), 0, STATX_BTIME, &sx), 0);
    ASSERT_EQ(sx.stx_mask & STATX_BTIME, 0u) << "this ext4 keeps birth times";
    fs::remove(d / "probe");
  }

  const fs::path output = d / "TRACK01.WAV";
  std::string users;
  bool sameInode = false;
  bool closed = false;
  const std::string script = std::string("pick 1012 1\nselect 1004 0\nclick 1001\n") + tc.until + "dump\n" +
                             HoldAfterFirstDump() + tc.then;
  RobotResult r = e2e::RunRobotGated(
      m.c(), script, Drives(m, tc.gate == Act::kChangeTheImage ? "speed=1" : "speed=2") + ";D=" + d.string(),
      [&](pid_t robot) {
        if (tc.gate == Act::kUsersFileTakesTheName) {
          // The user's own file, byte for byte the part and made at once: only what the kernel
          // keeps of the inode tells them apart.
          closed = WaitUntilClosed(robot, fs::absolute(output), 30);
          users = e2e::ReadFile(output);
          struct stat before {};
          ::stat(output.c_str(), &before);
          fs::remove(output);
          e2e::WriteFile(output, users);
          struct stat after {};
          ::stat(output.c_str(), &after);
          sameInode = after.st_ino == before.st_ino;
        }
        if (tc.gate == Act::kChangeTheImage) {
          WaitForSize(output, 44 + 27 * discgen::kSectorBytes, 30);
          fs::rename(replacement.binPaths[0], m.img() / "disc.bin");
        }
      });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  if (tc.gate == Act::kUsersFileTakesTheName) {
    ASSERT_TRUE(closed) << "the part was never closed";
    ASSERT_TRUE(sameInode) << "the user's file did not get the freed inode number";
  }
  std::vector<std::string> after = LinesFrom(r.LastDump(), "Extracting track 1");
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after, tc.lines);
  ExpectIdle(r.LastDump());
  if (tc.usersFileLeft) {
    EXPECT_EQ(e2e::ReadFile(output), users);
  } else {
    EXPECT_TRUE(TrackFiles(d).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, NoBirthTimeTest,
    ::testing::Values(NoBirthCase{"UsersFileAtTheDeleteQuestion",
                                  "click 1001\nwait-line Extraction interrupted!\n",
                                  Act::kUsersFileTakesTheName,
                                  "answer yes\nwait-idle 60\ndump\n",
                                  {"Extraction interrupted!", "File NOT deleted from target dir"},
                                  true},
                      NoBirthCase{"OwnPartAtTheDeleteQuestion",
                                  "click 1001\nwait-line Extraction interrupted!\n",
                                  Act::kNothing,
                                  "answer yes\nwait-idle 60\ndump\n",
                                  {"Extraction interrupted!", "File deleted from target dir"},
                                  false},
                      NoBirthCase{"OwnPartAtAnErrorEnd",
                                  "wait-line Extracting track 1\n",
                                  Act::kChangeTheImage,
                                  "wait-idle 60\ndump\n",
                                  {"READLONG1_ERROR: FF02"},
                                  false}),
    testsupport::RowName());

}  // namespace
}  // namespace faults
