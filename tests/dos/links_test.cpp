// Symbolic links on the drives: every call stays below the drive's root, through the kernel's
// resolution and through the component walk alike; links inside the root keep working.
#include <unistd.h>

#include "dos_test_support.h"

namespace {

using dostest::Create;
using dostest::kLogMode;
using dostest::kOutputMode;
using dostest::kPrecious;
using dostest::ReadFile;
using dostest::ScopedCwd;
using dostest::ScopedDrives;
using dostest::ScopedResolution;
using dostest::TempDir;
using dostest::WriteFile;
namespace fs = std::filesystem;

// C: is <tmp>/c; beside it <tmp>/outside holds a file that nothing may touch. Inside the root:
// links that stay inside, links that lead out (relative and absolute), and loops.
class Links : public ::testing::TestWithParam<dos::BeneathResolution> {
 protected:
  // Members are built in declaration order, so tmp_ exists before root() reads it for the drive
  // table. The root directory itself is made only later, in SetUp.
  Links() : resolution_(GetParam()), drives_("C=" + root().string()) {}
  void SetUp() override {
    WriteFile(outside() / "secret.txt", kPrecious);
    fs::create_directories(outside() / "dir");
    WriteFile(root() / "real" / "file.txt", "inside");
    fs::create_directories(root() / "real2");
    fs::create_directory_symlink("real", root() / "inside_dir");
    // A relative target counts from the directory that holds the link: from c/real this one climbs
    // to c and ends in c/real2. It contains ".." and still stays inside, so refusing links merely
    // for a ".." would break the made2.wav row.
    fs::create_directory_symlink("../real2", root() / "real" / "up");
    fs::create_symlink("real/file.txt", root() / "inlink.txt");
    fs::create_directory_symlink("../outside", root() / "outdir");
    fs::create_directory_symlink(outside(), root() / "absdir");
    // Two steps up from c/real reach the temporary directory, so this leads to the same place as
    // outdir, but from one level further down.
    fs::create_directory_symlink("../../outside", root() / "real" / "deep");
    // The target is the parent of the root, so dotdot\outside has already left the drive before
    // "outside" is looked up.
    fs::create_directory_symlink("..", root() / "dotdot");
    fs::create_symlink("../outside/secret.txt", root() / "TRACK01.WAV");
    fs::create_symlink(outside() / "secret.txt", root() / "TRACK02.WAV");
    // outside/new.txt does not exist. A create that followed this link would make it there, and
    // TearDown would find the extra name.
    fs::create_symlink("../outside/new.txt", root() / "dangling.wav");
    fs::create_symlink("loop2", root() / "loop1");
    fs::create_symlink("loop1", root() / "loop2");
    fs::create_symlink("self", root() / "self");
  }
  // Runs after each test of the fixture, so the tests can concentrate on return codes and leave it
  // to this check that the outside directory is unchanged.
  void TearDown() override {
    EXPECT_EQ(ReadFile(outside() / "secret.txt"), kPrecious);
    // Nothing new outside: only what SetUp made.
    std::set<std::string> names;
    // The walk covers subdirectories too and keeps bare file names: a stray dir/x.wav would add
    // "x.wav" and spoil the comparison.
    for (const auto& e : fs::recursive_directory_iterator(outside()))
      names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"secret.txt", "dir"}));
  }
  fs::path root() const { return tmp_.path() / "c"; }
  fs::path outside() const { return tmp_.path() / "outside"; }

  TempDir tmp_;
  ScopedResolution resolution_;
  ScopedDrives drives_;
};

// A row holds the arguments of one DosOpen and the code it must return. Flags 0x01 open an
// existing file, 0x10 create only a new one, 0x12 create or replace, 0x11 open or create.
struct OpenCase {
  const char* name;
  ULONG flags;
  ULONG mode;
  APIRET rc;
};

// The expected code depends on where the name goes wrong. A path that leads out gives
// ERROR_ACCESS_DENIED and a loop gives ERROR_PATH_NOT_FOUND. With 0x10 a link as the last
// component merely counts as a name already taken, so both TRACK01.WAV and loop1 give
// ERROR_OPEN_FAILED without their targets mattering.
TEST_P(Links, OpensAndCreatesStayBelowTheRoot) {
  const OpenCase cases[] = {
      // Links that stay inside work.
      {"C:\\inlink.txt", 0x01, 0x0040, NO_ERROR},
      {"C:\\INLINK.TXT", 0x01, 0x0040, NO_ERROR},
      {"C:\\inside_dir\\made.wav", 0x10, kOutputMode, NO_ERROR},
      {"C:\\INSIDE_DIR\\FILE.TXT", 0x01, 0x0040, NO_ERROR},
      {"C:\\real\\up\\made2.wav", 0x10, kOutputMode, NO_ERROR},
      // A target directory that leads out.
      {"C:\\outdir\\TRACK01.WAV", 0x10, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\outdir\\secret.txt", 0x12, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\OUTDIR\\secret.txt", 0x01, 0x0040, ERROR_ACCESS_DENIED},
      {"C:\\absdir\\TRACK01.WAV", 0x10, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\real\\deep\\TRACK01.WAV", 0x10, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\dotdot\\outside\\x.wav", 0x10, kOutputMode, ERROR_ACCESS_DENIED},
      // A file that leads out: it exists for create-if-new, and replacing it is refused.
      {"C:\\TRACK01.WAV", 0x10, kOutputMode, ERROR_OPEN_FAILED},
      {"C:\\TRACK01.WAV", 0x12, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\TRACK02.WAV", 0x12, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\track01.wav", 0x01, 0x0040, ERROR_ACCESS_DENIED},
      {"C:\\dangling.wav", 0x12, kOutputMode, ERROR_ACCESS_DENIED},
      {"C:\\dangling.wav", 0x11, 0x0042, ERROR_ACCESS_DENIED},
      // Loops, as a directory and as the file.
      {"C:\\loop1\\TRACK01.WAV", 0x10, kOutputMode, ERROR_PATH_NOT_FOUND},
      {"C:\\self\\TRACK01.WAV", 0x10, kOutputMode, ERROR_PATH_NOT_FOUND},
      {"C:\\loop1", 0x10, kOutputMode, ERROR_OPEN_FAILED},
      {"C:\\loop1", 0x12, kOutputMode, ERROR_PATH_NOT_FOUND},
      {"C:\\self", 0x01, 0x0040, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The flags belong in the trace because the same name occurs with different flags and
    // different results, as TRACK01.WAV does with 0x10 and 0x12.
    SCOPED_TRACE(::testing::Message() << c.name << " flags " << std::hex << c.flags);
    HFILE hf = 0;
    ULONG action = 0;
    const APIRET rc = DosOpen(c.name, &hf, &action, 44, FILE_ARCHIVED, c.flags, c.mode, nullptr);
    EXPECT_EQ(rc, c.rc);
    if (rc == NO_ERROR) {
      EXPECT_EQ(DosClose(hf), NO_ERROR);
    }
  }
  EXPECT_EQ(ReadFile(root() / "real" / "file.txt"), "inside");
  EXPECT_TRUE(fs::exists(root() / "real" / "made.wav"));
  EXPECT_TRUE(fs::exists(root() / "real2" / "made2.wav"));
}

// The link sits in real, so its target needs two steps up to reach outside. The name is given
// without drive or directory and with the replacing flags 0x12; following it would overwrite
// secret.txt, which TearDown compares.
TEST_P(Links, TheLogInTheCurrentDirectoryIsNotFollowedOut) {
  fs::create_symlink("../../outside/secret.txt", root() / "real" / "Quillmar.LOG");
  ScopedCwd cwd(root() / "real");
  HFILE hf = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen("Quillmar.LOG", &hf, &action, 1, FILE_ARCHIVED, 0x12, kLogMode, nullptr),
            ERROR_ACCESS_DENIED);
}

TEST_P(Links, DeletesAndDirectoriesStayBelowTheRoot) {
  // A link inside is removed itself, never what it names.
  EXPECT_EQ(DosDelete("C:\\TRACK01.WAV"), NO_ERROR);
  EXPECT_FALSE(fs::is_symlink(root() / "TRACK01.WAV"));
  EXPECT_EQ(DosForceDelete("C:\\inlink.txt"), NO_ERROR);
  // This has to come before file.txt is deleted below: it shows that removing inlink.txt left the
  // target with its contents.
  EXPECT_EQ(ReadFile(root() / "real" / "file.txt"), "inside");
  // Here the last component is a plain file and only the directory part leads out, so the deletion
  // is refused, unlike that of the link TRACK01.WAV above.
  EXPECT_EQ(DosDelete("C:\\outdir\\secret.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosForceDelete("C:\\absdir\\secret.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDelete("C:\\loop1\\x"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosDelete("C:\\inside_dir\\file.txt"), NO_ERROR);
  EXPECT_FALSE(fs::exists(root() / "real" / "file.txt"));

  // A directory made through either link would show up in TearDown under the name "new".
  EXPECT_EQ(DosCreateDir("C:\\outdir\\new", nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCreateDir("C:\\real\\deep\\new", nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCreateDir("C:\\self\\new", nullptr), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosCreateDir("C:\\inside_dir\\new", nullptr), NO_ERROR);
  EXPECT_TRUE(fs::is_directory(root() / "real" / "new"));

  std::string host;
  EXPECT_EQ(dos::HostPath("C:\\outdir\\secret.txt", &host), ERROR_ACCESS_DENIED);
  EXPECT_EQ(dos::HostPath("C:\\TRACK02.WAV", &host), ERROR_ACCESS_DENIED);
  // The last component may be missing, since a caller may want the path of a file still to be
  // made. The directory before it must resolve inside the root.
  EXPECT_EQ(dos::HostPath("C:\\inside_dir\\missing.txt", &host), NO_ERROR);
}

TEST_P(Links, OnTheHostsOwnRootNothingIsOutside) {
  // With C: on "/", an absolute link is an ordinary way to another place on the same drive.
  ScopedDrives hostRoot("C=/");
  // The host path goes in with its forward slashes, giving a name such as
  // C:/tmp/x/c/absdir/secret.txt.
  const std::string name = "C:" + (root() / "absdir" / "secret.txt").string();
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen(name.c_str(), &hf, &action, 0, 0, 0x01, 0x0040, nullptr), NO_ERROR);
  char buffer[16] = {};
  ULONG got = 0;
  EXPECT_EQ(DosRead(hf, buffer, sizeof buffer, &got), NO_ERROR);
  EXPECT_EQ(std::string(buffer, got), kPrecious);
  EXPECT_EQ(DosClose(hf), NO_ERROR);
  // The path leaves c through dotdot and comes back into it by name. On a drive rooted at "/" that
  // is an ordinary detour, while the fixture's own C: refuses to pass through dotdot.
  const std::string up = "C:" + (root() / "dotdot" / "c" / "real" / "file.txt").string();
  ASSERT_EQ(DosOpen(up.c_str(), &hf, &action, 0, 0, 0x01, 0x0040, nullptr), NO_ERROR);
  EXPECT_EQ(DosClose(hf), NO_ERROR);
}

// Runs each test once for every entry of kResolutions with the same expected codes, so a
// difference between the ways of resolving shows as a failure of one of them.
INSTANTIATE_TEST_SUITE_P(Resolutions, Links, ::testing::ValuesIn(dostest::kResolutions),
                         dostest::ResolutionName);

}  // namespace
