// Old-system names on the host: roots, "..", case-insensitive matches, relative names, 8.3.
#include "dos_test_support.h"

namespace {

using dostest::Create;
using dostest::ReadFile;
using dostest::ScopedCwd;
using dostest::ScopedDrives;
using dostest::TempDir;
using dostest::WriteFile;
namespace fs = std::filesystem;

// The roots of C: and D: are subdirectories of one temporary directory, so a file that climbs one
// level out of a root lands where a test can look for it. D: is a fat: drive with short names, and
// E: is a disc image that holds no files.
class Paths : public ::testing::Test {
 protected:
  // Relies on the declaration order of the members: outside_ first, then fatRoot_ made from it,
  // then the table that uses both. The two directories are created afterwards, in SetUp.
  Paths()
      : fatRoot_(outside_.path() / "stick"),
        drives_("C=" + (outside_.path() / "c").string() + ";D=fat:" + fatRoot_.string() +
                ";E=image:" + (outside_.path() / "none.cue").string()) {}
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(fatRoot_);
  }
  fs::path root() const { return outside_.path() / "c"; }

  // Creates the file by name and reports where it landed (empty when the open failed).
  APIRET CreateAt(const std::string& name, const std::string& data = "") {
    HFILE hf = 0;
    const APIRET rc = Create(name, &hf);
    // The result is that of the open alone. Tests that care about the data read the file back, and
    // an empty string still makes an empty file.
    if (rc == NO_ERROR) {
      ULONG written = 0;
      DosWrite(hf, data.data(), static_cast<ULONG>(data.size()), &written);
      DosClose(hf);
    }
    return rc;
  }

  TempDir outside_;
  fs::path fatRoot_;
  ScopedDrives drives_;
};

TEST_F(Paths, DotDotNeverClimbsAboveTheRoot) {
  const struct {
    const char* name;
    const char* landed;  // below the root
  } cases[] = {
      {"C:\\..\\..\\top.txt", "top.txt"},
      {"C:\\sub\\..\\..\\..\\up.txt", "up.txt"},
      {"C:/../slash.txt", "slash.txt"},
      {"C:\\.\\dot.txt", "dot.txt"},
  };
  fs::create_directories(root() / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateAt(c.name, "x"), NO_ERROR);
    EXPECT_TRUE(fs::exists(root() / c.landed));
    EXPECT_FALSE(fs::exists(outside_.path() / c.landed));
  }
}

TEST_F(Paths, ExistingNamesMatchWithoutRegardToCase) {
  WriteFile(root() / "Music" / "Track01.wav", "old data");
  // An existing file found under another case is the one opened.
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("c:\\MUSIC\\TRACK01.WAV", &hf, &action, 0, 0, 0x01, 0x40, nullptr), NO_ERROR);
  // The action tells an opened file from a created one, so a new file under the other spelling
  // would not pass.
  EXPECT_EQ(action, FILE_EXISTED);
  char buffer[16] = {};
  ULONG got = 0;
  EXPECT_EQ(DosRead(hf, buffer, sizeof buffer, &got), NO_ERROR);
  EXPECT_EQ(std::string(buffer, got), "old data");
  EXPECT_EQ(DosClose(hf), NO_ERROR);

  // A new file goes into the existing directory, with the case it was given.
  EXPECT_EQ(CreateAt("C:\\MUSIC\\New.Wav"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "Music" / "New.Wav"));
  // A second directory spelled MUSIC would mean that the existing one was not matched. On a
  // case-sensitive host the two can stand side by side.
  EXPECT_FALSE(fs::exists(root() / "MUSIC"));

  // Create-only-if-new sees the existing file under any case.
  EXPECT_EQ(Create("C:\\music\\track01.WAV", &hf, 0, 0x10), ERROR_OPEN_FAILED);
  // The refused create must leave the contents alone as well.
  EXPECT_EQ(ReadFile(root() / "Music" / "Track01.wav"), "old data");
}

TEST_F(Paths, CaseIsIgnoredForEveryLetterOfTheNames) {
  const struct {
    const char* host;   // the directory on the host (UTF-8)
    const char* given;  // the name asked for
    bool found;
  } cases[] = {
      {"Müsik Ä", "müsik ä", true},  {"Müsik Ä", "MÜSIK Ä", true}, {"ÉTÉ", "été", true},
      {"Œuvre", "œUVRE", true},      {"Straße", "STRASSE", true},  // full folding: ß is ss
      {"Ωμέγα", "ΩΜΈΓΑ", true},                                    // Greek
      {"Дом", "дОМ", true},                                        // Cyrillic
      {"Ä", "a\xCC\x88", true},                              // precomposed and combining forms are one letter
      {"Müsik", "m\xFCsik", true},                           // not UTF-8: read as Latin-1
      {"Müsik", "Musik", false},                             // a letter is not its accented form
      {"Müsik Ä", "müsik a", false}, {"Dom", "Дом", false},  // nor a letter of another script that looks
                                                             // alike
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.host << " asked as " << c.given);
    // The file contains its directory's name, so reading it back shows which directory was
    // matched.
    WriteFile(root() / c.host / "f.txt", c.host);
    const std::string name = std::string("C:\\") + c.given + "\\f.txt";
    HFILE hf = 0;
    ULONG action = 0;
    const APIRET rc = DosOpen(name.c_str(), &hf, &action, 0, 0, 0x01, 0x40, nullptr);
    // It is the directory that fails to match, so the code is ERROR_PATH_NOT_FOUND and not the one
    // for a missing file.
    EXPECT_EQ(rc, c.found ? NO_ERROR : ERROR_PATH_NOT_FOUND);
    if (rc == NO_ERROR) {
      char buffer[32] = {};
      ULONG got = 0;
      EXPECT_EQ(DosRead(hf, buffer, sizeof buffer, &got), NO_ERROR);
      EXPECT_EQ(std::string(buffer, got), c.host);
      EXPECT_EQ(DosClose(hf), NO_ERROR);
    }
    // Each row needs the root to itself. Left in place, the directory "Дом" of an earlier row
    // would be found by the last row, which asks for that name beside "Dom" and expects no match.
    fs::remove_all(root() / c.host);
  }
  // A new file goes into the directory found, and is found again under another case.
  fs::create_directories(root() / "Müsik Ä");
  EXPECT_EQ(CreateAt("C:\\müsik ä\\Ärger.wav", "x"), NO_ERROR);
  // The directory keeps the spelling it has on the host, while the new file gets the spelling it
  // was given.
  EXPECT_TRUE(fs::exists(root() / "Müsik Ä" / "Ärger.wav"));
  HFILE hf = 0;
  // Both the directory and the file are now asked for in another case, and the create-only flags
  // 0x10 must still see the name as taken.
  EXPECT_EQ(Create("C:\\MÜSIK Ä\\ärger.WAV", &hf, 0, 0x10), ERROR_OPEN_FAILED);
}

// The process directory lies below C:'s root, so it serves as the current directory of C: and the
// names without a root start in Music.
TEST_F(Paths, RelativeNamesUseTheCurrentDirectory) {
  fs::create_directories(root() / "Music" / "Rock");
  ScopedCwd cwd(root() / "Music");
  EXPECT_EQ(CreateAt("Quillmar.LOG", "log"), NO_ERROR);
  EXPECT_EQ(ReadFile(root() / "Music" / "Quillmar.LOG"), "log");
  EXPECT_EQ(CreateAt("rock\\in.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "Music" / "Rock" / "in.txt"));
  // The first ".." leaves Music for the root and the other two stay there, so the limit is the
  // drive's root and not the current directory.
  EXPECT_EQ(CreateAt("..\\..\\..\\up.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "up.txt"));
  // Without a backslash after the colon the name starts in the drive's current directory; with a
  // leading backslash and no letter, as below, it starts at the current drive's root.
  EXPECT_EQ(CreateAt("C:drive-relative.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "Music" / "drive-relative.txt"));
  EXPECT_EQ(CreateAt("\\rooted.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "rooted.txt"));

  ULONG disk = 0, map = 0;
  EXPECT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  // Drives count from 1 for A:, so C: is 3. In the map A: is bit 0, which puts C:, D: and E: on
  // bits 2, 3 and 4; the disc image drive is counted too.
  EXPECT_EQ(disk, 3u);
  EXPECT_EQ(map, (1u << 2) | (1u << 3) | (1u << 4));
  char dir[64];
  ULONG size = sizeof dir;
  // Drive 0 stands for the current drive. The answer has neither a letter nor a leading backslash.
  EXPECT_EQ(DosQueryCurrentDir(0, dir, &size), NO_ERROR);
  EXPECT_STREQ(dir, "Music");
  // The size is both input and output, so it is set again before each call.
  size = sizeof dir;
  EXPECT_EQ(DosQueryCurrentDir(4, dir, &size), NO_ERROR);
  EXPECT_STREQ(dir, "");  // another drive is at its root
  size = 3;
  // "Music" takes five characters and a terminator, so the call fails with 3 bytes and reports the
  // 6 it needs.
  EXPECT_EQ(DosQueryCurrentDir(3, dir, &size), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 6u);
}

// When the process directory is on no drive it acts as a root of its own for plain relative names:
// matched without regard to case, and left neither by ".." nor by a link.
TEST_F(Paths, RelativeNamesOnNoDriveStayInTheProcessDirectory) {
  TempDir elsewhere;
  fs::create_directories(elsewhere.path() / "Sub");
  ScopedCwd cwd(elsewhere.path());
  // The log lies where the program was started, whatever the drive table covers.
  EXPECT_EQ(CreateAt("Quillmar.LOG", "log"), NO_ERROR);
  EXPECT_EQ(ReadFile(elsewhere.path() / "Quillmar.LOG"), "log");
  EXPECT_FALSE(fs::exists(root() / "Quillmar.LOG"));
  EXPECT_EQ(CreateAt("sub\\in.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "Sub" / "in.txt"));
  // Held below that directory as below a drive's root.
  EXPECT_EQ(CreateAt("..\\up.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "up.txt"));
  // The climb has to stop in the process directory itself, so nothing may appear in its parent.
  EXPECT_FALSE(fs::exists(elsewhere.path().parent_path() / "up.txt"));
  // The link leads to the directory that contains C:'s root, which is still outside the process
  // directory, so it is refused like a link out of a drive.
  fs::create_directory_symlink(outside_.path(), elsewhere.path() / "out");
  EXPECT_EQ(CreateAt("out\\escaped.txt"), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(outside_.path() / "escaped.txt"));
  // A name with a drive letter, or from a drive's root, still means that drive.
  EXPECT_EQ(CreateAt("C:lettered.txt"), NO_ERROR);
  // The process directory is not on C:, so C: has no other current directory than its root, and a
  // name with just the letter lands there.
  EXPECT_TRUE(fs::exists(root() / "lettered.txt"));
  EXPECT_EQ(CreateAt("\\rooted.txt"), NO_ERROR);
  EXPECT_TRUE(fs::exists(root() / "rooted.txt"));

  // The current drive the queries name is the first partition, at its root.
  ULONG disk = 0, map = 0;
  EXPECT_EQ(DosQueryCurrentDisk(&disk, &map), NO_ERROR);
  EXPECT_EQ(disk, 3u);
  char dir[8];
  ULONG size = sizeof dir;
  EXPECT_EQ(DosQueryCurrentDir(0, dir, &size), NO_ERROR);
  EXPECT_STREQ(dir, "");
}

// Does not use the fixture, because that would define C: and D:. Here the table has a disc image
// only.
TEST(PathsWithoutPartition, RelativeNamesStillMeanTheProcessDirectory) {
  TempDir dir;
  ScopedDrives drives("E=image:" + (dir.path() / "d.cue").string());
  ScopedCwd cwd(dir.path());
  HFILE hf = 0;
  ASSERT_EQ(Create("Quillmar.LOG", &hf), NO_ERROR);
  EXPECT_EQ(DosClose(hf), NO_ERROR);
  EXPECT_TRUE(fs::exists(dir.path() / "Quillmar.LOG"));
  // A leading backslash needs a current drive with a root, and the disc image does not provide
  // one.
  EXPECT_EQ(Create("\\rooted.txt", &hf), ERROR_PATH_NOT_FOUND);
  ULONG disk = 0, map = 0;
  EXPECT_EQ(DosQueryCurrentDisk(&disk, &map), ERROR_CURRENT_DIRECTORY);
  // The map is filled in although the query fails: E: is bit 4, giving 16.
  EXPECT_EQ(map, 1u << 4);
}

// The characters are checked before any lookup: "dir<" does not exist, yet the answer is
// ERROR_INVALID_NAME and not ERROR_PATH_NOT_FOUND. A digit before the colon makes the name
// invalid, while Q is a proper letter that merely has no drive.
TEST_F(Paths, NamesAreCheckedBeforeTheHostSeesThem) {
  const struct {
    const char* name;
    APIRET rc;
  } cases[] = {
      {"C:\\a<b.txt", ERROR_INVALID_NAME},
      {"C:\\a>b.txt", ERROR_INVALID_NAME},
      {"C:\\a\"b.txt", ERROR_INVALID_NAME},
      {"C:\\a|b.txt", ERROR_INVALID_NAME},
      {"C:\\a?b.txt", ERROR_INVALID_NAME},
      {"C:\\a*.txt", ERROR_INVALID_NAME},
      {"C:\\a:b.txt", ERROR_INVALID_NAME},
      {"C:\\a\tb.txt", ERROR_INVALID_NAME},
      {"C:\\dir<\\b.txt", ERROR_INVALID_NAME},
      {"1:\\x.txt", ERROR_INVALID_NAME},
      {"Q:\\x.txt", ERROR_INVALID_DRIVE},
      {"C:\\nodir\\x.txt", ERROR_PATH_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {"E:\\TRACK01.WAV", ERROR_ACCESS_DENIED},  // a CD drive holds no files
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateAt(c.name), c.rc);
  }
  // Each row above attempts a create and must fail, so the root has to be as empty as SetUp left
  // it.
  EXPECT_TRUE(fs::is_empty(root()));
  // One component of 300 characters is longer than the 255 bytes that Linux file systems usually
  // allow for a name.
  const std::string longName = "C:\\" + std::string(300, 'a');
  EXPECT_EQ(CreateAt(longName), ERROR_FILENAME_EXCED_RANGE);
}

// The limits are eight characters, one dot and three characters: 12345678.123 just fits, while
// nine before the dot or four after it are refused. Directory components obey the same rule, but
// "..", which is no name of its own, passes.
TEST_F(Paths, FatDriveTakesOnlyEightDotThreeNames) {
  fs::create_directories(fatRoot_ / "MUSIC");
  const struct {
    const char* name;
    APIRET rc;
  } cases[] = {
      {"D:\\TRACK05.WAV", NO_ERROR},
      {"D:\\MUSIC\\TRACK05.WAV", NO_ERROR},
      {"D:\\music\\x", NO_ERROR},
      {"D:\\12345678.123", NO_ERROR},
      {"D:\\123456789.WAV", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\TRACK05.WAVE", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\A.B.C", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\A B.WAV", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\A+B.WAV", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\.hidden", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\NAME.", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\LONGMUSICDIR\\TRACK05.WAV", ERROR_FILENAME_EXCED_RANGE},
      {"D:\\MUSIC\\..\\TRACK06.WAV", NO_ERROR},
      {"C:\\a long name for a file.wave", NO_ERROR},  // only the fat: drive is limited
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateAt(c.name), c.rc);
  }
  EXPECT_TRUE(fs::exists(fatRoot_ / "TRACK06.WAV"));
  // LONGMUSICDIR has twelve characters and no dot, so making it is refused just as a path through
  // it is, and nothing may be left on the host.
  EXPECT_EQ(DosCreateDir("D:\\LONGMUSICDIR", nullptr), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(fs::exists(fatRoot_ / "LONGMUSICDIR"));
}

TEST_F(Paths, HostPathOfANameForOtherPlatformParts) {
  WriteFile(root() / "Help" / "quillmar.hlp", "h");
  std::string host;
  EXPECT_EQ(dos::HostPath("C:\\HELP\\QUILLMAR.HLP", &host), NO_ERROR);
  // The result carries the spelling found on the host, not the capitals of the request, so it can
  // be handed directly to host calls.
  EXPECT_EQ(host, (root() / "Help" / "quillmar.hlp").string());
  EXPECT_EQ(dos::HostPath("C:\\nothere\\x", &host), ERROR_PATH_NOT_FOUND);
  // A disc image drive has no host directory that could stand for its root.
  EXPECT_EQ(dos::HostPath("E:", &host), ERROR_ACCESS_DENIED);
}

// A missing last component gives ERROR_FILE_NOT_FOUND and a missing directory before it
// ERROR_PATH_NOT_FOUND. Directories, the drive's root among them, report size 0.
TEST_F(Paths, PathInfoOfFilesAndDirectories) {
  WriteFile(root() / "Music" / "a.wav", std::string(1000, 'x'));
  const struct {
    const char* name;
    APIRET rc;
    ULONG size;
    ULONG attributes;  // without FILE_READONLY, which depends on who runs the test
  } cases[] = {
      {"C:\\MUSIC\\A.WAV", NO_ERROR, 1000, 0},         {"C:\\music", NO_ERROR, 0, FILE_DIRECTORY},
      {"C:\\", NO_ERROR, 0, FILE_DIRECTORY},           {"C:\\music\\none.wav", ERROR_FILE_NOT_FOUND, 0, 0},
      {"C:\\none\\a.wav", ERROR_PATH_NOT_FOUND, 0, 0}, {"E:\\", ERROR_ACCESS_DENIED, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILESTATUS3 info{};
    ASSERT_EQ(DosQueryPathInfo(c.name, FIL_STANDARD, &info, sizeof info), c.rc);
    // After an expected failure there is no file information to compare.
    if (c.rc != NO_ERROR) continue;
    EXPECT_EQ(info.cbFile, c.size);
    EXPECT_EQ(info.attrFile & ~FILE_READONLY, c.attributes);
    EXPECT_EQ(info.attrFile & FILE_READONLY, 0u);  // the test's own directory
    EXPECT_NE(info.fdateLastWrite, 0);
  }
  FILESTATUS3 info{};
  EXPECT_EQ(DosQueryPathInfo("C:\\music", 2, &info, sizeof info), ERROR_INVALID_LEVEL);
  // A buffer one byte short of the structure is refused, so the size is checked against the whole
  // of it.
  EXPECT_EQ(DosQueryPathInfo("C:\\music", FIL_STANDARD, &info, sizeof info - 1), ERROR_BUFFER_OVERFLOW);
}

}  // namespace
