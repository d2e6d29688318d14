// The drive table: good tables parse into the drives meant, malformed ones are refused by name.
#include <cstdlib>

#include "dos_test_support.h"
#include "platform/dos/dos_internal.h"

namespace {

using dos::Drive;
using dostest::ScopedDrives;
using dostest::TempDir;

// One table text and the single drive of it that is checked; other entries in the text are there
// to be parsed around.
struct GoodCase {
  const char* text;
  char letter;
  Drive::Kind kind;
  const char* path;  // root of a partition, device or image of a CD drive
  // Options of a CD drive, kept as the text after the first comma. They are compared for CD drives
  // only.
  const char* options;
  // A separate value for no quota is needed because quota=0 is a real limit of zero bytes.
  std::int64_t quota;  // -1: none
};

// Letters come out in upper case, empty entries between semicolons are skipped, and paths are
// tidied: /home//me/./x/.. becomes /home/me, while a lone / keeps its slash.
TEST(DriveTableParse, GoodTablesGiveTheDrivesMeant) {
  const GoodCase cases[] = {
      {"C=/home/me", 'C', Drive::Kind::kPartition, "/home/me", "", -1},
      {"C=/home/me/", 'C', Drive::Kind::kPartition, "/home/me", "", -1},
      {"C=/home//me/./x/..", 'C', Drive::Kind::kPartition, "/home/me", "", -1},
      {"C=/", 'C', Drive::Kind::kPartition, "/", "", -1},
      {"d=fat:/mnt/stick", 'D', Drive::Kind::kFat, "/mnt/stick", "", -1},
      {"C=/x,quota=1000000", 'C', Drive::Kind::kPartition, "/x", "", 1000000},
      {"G=fat:/y,quota=0", 'G', Drive::Kind::kFat, "/y", "", 0},
      {"E=cd:/dev/sr0", 'E', Drive::Kind::kCd, "/dev/sr0", "", -1},
      {"F=image:/discs/album.cue", 'F', Drive::Kind::kCd, "/discs/album.cue", "", -1},
      {"F=image:/d.cue,readfail=1200:FF0B,notready-after=900,speed=4", 'F', Drive::Kind::kCd, "/d.cue",
       "readfail=1200:FF0B,notready-after=900,speed=4", -1},
      {"C=/a;;E=image:/b.cue;", 'E', Drive::Kind::kCd, "/b.cue", "", -1},
      {"G=cdio:/discs/album.cue", 'G', Drive::Kind::kCd, "/discs/album.cue", "", -1},
      {"E=cd:/dev/sr1,paranoia=off,retries=2,analog,verbose", 'E', Drive::Kind::kCd, "/dev/sr1",
       "paranoia=off,retries=2,analog,verbose", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dos::DriveTable table;
    std::string error;
    ASSERT_TRUE(dos::ParseDriveTable(c.text, &table, &error)) << error;
    const auto drive = table.Find(c.letter);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->letter, c.letter);
    EXPECT_EQ(drive->kind, c.kind);
    // CD drives keep their path in cd and the others in root, so each kind is checked in its own
    // place.
    if (c.kind == Drive::Kind::kCd) {
      EXPECT_EQ(drive->cd.path, c.path);
      EXPECT_EQ(drive->cd.options, c.options);
      const std::string text(c.text);
      // The expected kind is read from the prefix in the table text. The colon keeps =cd: from
      // matching =cdio:, and whatever has neither prefix is an image.
      EXPECT_EQ(drive->cd.kind, text.find("=cd:") != std::string::npos     ? cdromdrv::DriveSpec::kRealDrive
                                : text.find("=cdio:") != std::string::npos ? cdromdrv::DriveSpec::kCdioImage
                                                                           : cdromdrv::DriveSpec::kImage);
    } else {
      EXPECT_EQ(drive->root, c.path);
    }
    if (c.quota < 0) {
      EXPECT_FALSE(drive->quota);
    } else {
      // The limit is read through quota on the next line, so a missing one has to end the test
      // here.
      ASSERT_TRUE(drive->quota);
      EXPECT_EQ(drive->quota->limit, static_cast<std::uint64_t>(c.quota));
    }
  }
}

TEST(DriveTableParse, OnlyTheNamedLettersExist) {
  dos::DriveTable table;
  std::string error;
  ASSERT_TRUE(dos::ParseDriveTable("C=/a;E=image:/b.cue", &table, &error)) << error;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Goes through the whole alphabet, so a drive that appears without being named is caught too.
    EXPECT_EQ(static_cast<bool>(table.Find(letter)), letter == 'C' || letter == 'E') << letter;
  }
}

struct BadCase {
  const char* text;
  // Only the faulty entry, not the whole table: for C=/a;1=/b the message must quote 1=/b.
  const char* entry;   // the entry the message must name
  const char* reason;  // a word of the reason
};

// Letters are compared without regard to case, so C and c in one table count as the same drive
// given twice.
const BadCase kBadTables[] = {
    {"C=/a;1=/b", "1=/b", "letter"},
    {"CC=/a", "CC=/a", "letter"},
    {"=/a", "=/a", "letter"},
    {"C=/a;c=/b", "c=/b", "twice"},
    {"C=nfs:/a", "C=nfs:/a", "kind"},
    {"C=", "C=", "missing path"},
    {"C=fat:", "C=fat:", "missing path"},
    {"E=image:,speed=4", "E=image:,speed=4", "missing path"},
    {"C=home/me", "C=home/me", "absolute"},
    {"C=fat:relative", "C=fat:relative", "absolute"},
    {"C/home", "C/home", "LETTER=VALUE"},
    {"C=/a,quota=12k", "C=/a,quota=12k", "quota"},
    {"C=/a,quota=", "C=/a,quota=", "quota"},
    {"C=/a,quota=1,quota=2", "C=/a,quota=1,quota=2", "twice"},
    {"C=/a,size=3", "C=/a,size=3", "option"},
    {"E=image:/d.cue,bogus=1", "E=image:/d.cue,bogus=1", ""},
    {"E=image:/d.cue,readfail=x", "E=image:/d.cue,readfail=x", ""},
    {"E=cdio:", "E=cdio:", "missing path"},
    {"E=cdio:/d.cue,paranoia=maybe", "E=cdio:/d.cue,paranoia=maybe", ""},
};

// Separators alone make no entry, so there is none to name and the message speaks of the table as
// a whole.
TEST(DriveTableParse, ATableWithoutDrivesIsRefused) {
  for (const char* text : {"", ";", ";;"}) {
    std::string error;
    dos::DriveTable table;
    EXPECT_FALSE(dos::ParseDriveTable(text, &table, &error)) << text;
    EXPECT_NE(error.find("no drive"), std::string::npos) << error;
  }
}

// Uses LoadDriveTable, which puts a table into force, where the tests above only parse into a
// local one. That makes it possible to check that a refused table changes nothing.
TEST(DriveTableParse, MalformedTablesAreRefusedNamingTheEntry) {
  TempDir dir;
  // Puts a good table into force first, with C on the temporary directory, for the query at the
  // end of each round.
  ScopedDrives drives("C=" + dir.str());
  for (const auto& c : kBadTables) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(dos::LoadDriveTable(c.text, &error));
    // The quotes are part of the search, so a message that quotes more or less than the entry does
    // not pass.
    EXPECT_NE(error.find(std::string("\"") + c.entry + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    // The table in force stays.
    FSALLOCATE fs{};
    // Drive 3 is C, counting from A as 1.
    EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fs, sizeof fs), NO_ERROR);
  }
}

// Reading the table from the environment happens on first use, so these run in a fresh process.
class DriveTableEnvironment : public ::testing::Test {
 protected:
  // In this style the child runs the test program again from the start. A plain fork would inherit
  // a table that an earlier test had already loaded, and the variable would not be read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DriveTableEnvironment, MalformedTableEndsTheProcessWithOneLine) {
  // The variable is set inside the statement, so only the child's environment changes. The query
  // is the first use and should end the process with 1; if it returns, the exit with 0 fails the
  // test.
  EXPECT_EXIT(
      {
        ::setenv("QUILLMAR_DRIVES", "C=/tmp;D=floppy:/x", 1);
        FSALLOCATE fs{};
        DosQueryFSInfo(3, FSIL_ALLOC, &fs, sizeof fs);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "QUILLMAR_DRIVES: bad entry \"D=floppy:/x\": unknown drive kind");
}

// The table names only K, so C must be an invalid drive. Opening HERE.TXT when the file is
// Here.txt also shows that names are matched without regard to case.
TEST_F(DriveTableEnvironment, TableFromTheEnvironmentIsUsed) {
  TempDir dir;
  dostest::WriteFile(dir.path() / "Here.txt", "x");
  const std::string table = "K=" + dir.str();
  // The child repeats the lines above and so makes a directory of its own. _Exit runs no
  // destructors, which is why the directory is removed by hand before it.
  EXPECT_EXIT(
      {
        ::setenv("QUILLMAR_DRIVES", table.c_str(), 1);
        FSALLOCATE fs{};
        HFILE hf = 0;
        ULONG action = 0;
        const bool ok = DosQueryFSInfo(3, FSIL_ALLOC, &fs, sizeof fs) == ERROR_INVALID_DRIVE &&
                        DosOpen("K:\\HERE.TXT", &hf, &action, 0, 0, 0x01, 0x40, nullptr) == NO_ERROR;
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec);  // the child's own directory
        std::_Exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// C:\proc\self\status can be opened only if C stands for the root of the host. The file system id
// must be neither zero nor the drive letter itself. Exit code 2 tells a failed check from a normal
// end.
TEST_F(DriveTableEnvironment, WithoutTheVariableCIsTheHostRoot) {
  EXPECT_EXIT(
      {
        ::unsetenv("QUILLMAR_DRIVES");
        FSALLOCATE fs{};
        HFILE hf = 0;
        ULONG action = 0;
        const bool ok =
            DosQueryFSInfo(3, FSIL_ALLOC, &fs, sizeof fs) == NO_ERROR && fs.idFileSystem != 0 &&
            fs.idFileSystem != 'C' &&
            DosOpen("C:\\proc\\self\\status", &hf, &action, 0, 0, 0x01, 0x40, nullptr) == NO_ERROR;
        std::_Exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
