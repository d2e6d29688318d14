// A disc handed over on the command line: names and URIs to host paths, paths to CD drives,
// and the drive of the table it becomes.
#include <sys/stat.h>

#include "dos_test_support.h"
#include "platform/dos/dos_internal.h"

namespace {

using dostest::TempDir;
using dostest::WriteFile;
namespace fs = std::filesystem;

// Relative names are joined to the given directory and tidied, so ../discs/./a.toc from /home/me
// becomes /home/discs/a.toc. URIs are percent-decoded: %20 is a space and %23 a #. A cdda host
// names a device under /dev, and a track after it is dropped. An encoded slash in that name is
// refused.
TEST(HandedOverDisc, NamesAndUrisGiveTheHostPath) {
  const struct {
    const char* arg;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"album.cue", "/home/me/album.cue"},
      {"../discs/./a.toc", "/home/discs/a.toc"},
      {"/discs/a.nrg", "/discs/a.nrg"},
      {"file:///discs/My%20Album%23.cue", "/discs/My Album#.cue"},
      {"file://localhost/discs/a.cue", "/discs/a.cue"},
      {"file:///dev/sr0", "/dev/sr0"},
      {"cdda://sr0/", "/dev/sr0"},
      {"cdda://sr1", "/dev/sr1"},
      {"cdda:///dev/sr0", "/dev/sr0"},
      {"cdda:///dev/disk/by-id/usb%20cd", "/dev/disk/by-id/usb cd"},
      {"cdda://sr0/Track%201.wav", "/dev/sr0"},
      {"file://otherhost/discs/a.cue", nullptr},
      {"file:relative.cue", nullptr},
      {"http://example.org/a.cue", nullptr},
      {"cdda://", nullptr},
      {"cdda://../", nullptr},
      {"cdda://s%2Fr0/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    std::string path;
    std::string why;
    const bool taken = dos::DiscPathFromArgument(c.arg, "/home/me", &path, &why);
    // Has to stop the test on a mismatch, because the comparison below would otherwise be given a
    // null path.
    ASSERT_EQ(taken, c.path != nullptr) << why;
    if (taken) {
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

// The name decides for images, without regard to case, and the file type for devices.
TEST(HandedOverDisc, ImagesAndDevicesAreDrivesAndAnythingElseIsRefused) {
  TempDir dir;
  // One letter is no valid image, so the accepted rows show that the contents are not examined at
  // this step.
  for (const char* name : {"a.cue", "b.TOC", "c.nrg", "notes.txt"}) WriteFile(dir / name, "x");
  fs::create_directories(dir / "folder.cue");
  const struct {
    std::string path;
    bool taken;
    cdromdrv::DriveSpec::Kind kind;
    const char* why;  // part of the reason of a refusal
  } cases[] = {
      {dir.File("a.cue"), true, cdromdrv::DriveSpec::kImage, ""},
      {dir.File("b.TOC"), true, cdromdrv::DriveSpec::kImage, ""},
      {dir.File("c.nrg"), true, cdromdrv::DriveSpec::kImage, ""},
      {dir.File("notes.txt"), false, {}, "not a disc image"},
      {dir.File("folder.cue"), false, {}, "not a disc image"},
      {dir.File("none.cue"), false, {}, "No such file or directory"},
      {"/dev/null", false, {}, "or a CD device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    cdromdrv::DriveSpec spec;
    std::string why;
    ASSERT_EQ(dos::DiscSpecFromPath(c.path, &spec, &why), c.taken) << why;
    if (c.taken) {
      EXPECT_EQ(spec.kind, c.kind);
      EXPECT_EQ(spec.path, c.path);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  // Depends on the machine, so it comes after the table; a skip here loses only the device check.
  const std::string device = testsupport::SomeBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device on this machine";
  cdromdrv::DriveSpec spec;
  std::string why;
  ASSERT_TRUE(dos::DiscSpecFromPath(device, &spec, &why)) << why;
  EXPECT_EQ(spec.kind, cdromdrv::DriveSpec::kRealDrive);
}

// The drive that already holds the image is reused. Otherwise the letter after the highest one in
// use is taken, and once Z is in use, the first gap from C on: with C, D and Z taken that is E.
TEST(HandedOverDisc, TakesTheTablesDriveOrTheNextFreeLetter) {
  TempDir dir;
  WriteFile(dir / "x.cue", "x");
  // A second name for the same file, so that a comparison of path texts alone would miss the
  // match.
  fs::create_symlink(dir / "x.cue", dir / "link.cue");
  std::string every = "C=/tmp";
  // Fills C to Z and leaves A and B out. The expected 0 shows that those two are not handed out
  // even when they are free.
  for (char letter = 'D'; letter <= 'Z'; ++letter) every += std::string(";") + letter + "=/tmp";
  const std::string x = dir.File("x.cue");
  const struct {
    const char* name;
    std::string table;
    char letter;
  } cases[] = {
      {"NextAfterC", "C=/tmp", 'D'},
      {"NextAfterTheLast", "C=/tmp;E=cd:/dev/sr0", 'F'},
      {"TheSameImage", "C=/tmp;E=image:" + x + ";F=image:/y.cue", 'E'},
      {"TheSameImageThroughALink", "C=/tmp;G=cdio:" + dir.File("link.cue"), 'G'},
      {"ThePartitionOfThatNameIsNoDrive", "C=" + x, 'D'},
      {"TheFirstGapWhenZIsTaken", "C=/tmp;D=/tmp;Z=image:/y.cue", 'E'},
      {"NotOnADriveThatIsNeverScanned", "A=image:" + x + ";C=/tmp", 'D'},
      {"NoneFree", every, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::ParseDriveTable(c.table, &table, &error)) << error;
    cdromdrv::DriveSpec spec{cdromdrv::DriveSpec::kImage, x, ""};
    const char letter = dos::AddHandedOverDisc(&table, spec);
    EXPECT_EQ(letter, c.letter);
    // 0 means that no letter was left, so there is no drive to look up.
    if (letter == 0) continue;
    const auto drive = table.Find(letter);
    ASSERT_NE(drive, nullptr);
    // Holds for a reused drive as well as for an added one.
    EXPECT_EQ(drive->kind, dos::Drive::Kind::kCd);
  }
}

}  // namespace
