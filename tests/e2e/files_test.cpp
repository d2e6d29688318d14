// End-to-end: the program's files stay on its drives: links out of a drive lead nowhere, the log
// lies in the directory the program was started in, and two programs never share one log.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Written into files outside the drives before a run; finding the same bytes afterwards shows that
// the program neither truncated nor overwrote them through a link.
const char kPrecious[] = "precious";

std::string Drives(const Machine& m) { return "C=" + m.c().string() + ";" + m.ImageEntry('E'); }

// Restarts the search one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Holds after a refused job as well as a saved one: either way the button must read Extract again
// and the controls must accept input.
void ExpectIdle(const Json& dump) {
  EXPECT_EQ(dump["extractState"].AsInt(), 1);
  EXPECT_EQ(Text(dump, 1001), "Extract");
  for (int id : {1000, 1001, 1011, 1004, 1012, 1017}) EXPECT_TRUE(Enabled(dump, id)) << id;
}

TEST(FilesTest, OverwritingALinkToAFileOutsideLeavesThatFileAlone) {
  Machine m;
  m.WriteDisc({75});
  const fs::path outside = m.Partition("outside");
  WriteFile(outside / "keep.wav", kPrecious);
  // A relative link resolves from the directory that holds it, so this relies on outside lying
  // beside the C: directory.
  fs::create_symlink("../outside/keep.wav", m.c() / "TRACK01.WAV");
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0\nclick 1001\nanswer yes\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  std::vector<std::string> lines = Messages(dump);
  const long exists = IndexOf(lines, "File name probably just exists!");
  ASSERT_NE(exists, -1) << r.out;
  EXPECT_EQ(dump["boxes"].AsArray().at(0)["text"].AsString(), "Overwrite file?");
  EXPECT_EQ(dump["boxes"].AsArray().at(0)["answer"].AsString(), "yes");
  // The cast relies on the ASSERT above, since -1 would turn into a huge index.
  EXPECT_NE(IndexOf(lines, "DosOpen_ERROR: 5", static_cast<std::size_t>(exists)), -1) << r.out;
  EXPECT_EQ(IndexOf(lines, "File saved sucessfully!"), -1);
  EXPECT_EQ(ReadFile(outside / "keep.wav"), kPrecious);
  // Unchanged bytes outside are not enough: deleting the link or replacing it with a regular file
  // would also leave keep.wav intact.
  EXPECT_TRUE(fs::is_symlink(m.c() / "TRACK01.WAV"));
  ExpectIdle(dump);
}

// A target directory that is a link.
struct TargetLinkCase {
  const char* name;
  const char* link;      // MUSIC's target; "@outside" for the outside directory's absolute path
  const char* lastLine;  // the job's last line
  const char* landed;    // where TRACK01.WAV lands below C:, or "" for nowhere
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TargetLinkCase; without it a failing row is printed as raw bytes.
void PrintTo(const TargetLinkCase& c, std::ostream* os) { *os << c.name; }

class TargetLinkTest : public ::testing::TestWithParam<TargetLinkCase> {};

TEST_P(TargetLinkTest, TheTrackLandsOnlyInsideTheDrive) {
  const TargetLinkCase& c = GetParam();
  Machine m;
  m.WriteDisc({75});
  const fs::path outside = m.Partition("outside");
  fs::create_directories(m.c() / "real");
  // The absolute path exists only once the Machine does, so the static table carries a marker
  // instead. Wrapping it in std::string compares the characters, not the pointers.
  const std::string link = c.link == std::string("@outside") ? outside.string() : c.link;
  // In the Loop row MUSIC points at itself, so the path never resolves to a directory.
  fs::create_directory_symlink(link, m.c() / "MUSIC");
  RobotResult r =
      m.Run("pick 1012 0\ntype 1017 \\MUSIC\nselect 1004 0\nclick 1001\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.lastLine) << r.out;
  EXPECT_TRUE(fs::is_empty(outside));
  // Joining an empty landed to C: would name the directory itself, so the size is checked only for
  // rows that expect a file.
  if (*c.landed != '\0') {
    // One second of audio behind the WAV header: 44 + 75 * 2352 = 176444 bytes.
    EXPECT_EQ(fs::file_size(m.c() / c.landed), 44u + 75u * 2352u);
  }
  ExpectIdle(r.LastDump());
}

INSTANTIATE_TEST_SUITE_P(
    Links, TargetLinkTest,
    ::testing::Values(TargetLinkCase{"RelativeOut", "../outside", "DosOpen_ERROR: 5", ""},
                      TargetLinkCase{"AbsoluteOut", "@outside", "DosOpen_ERROR: 5", ""},
                      TargetLinkCase{"Inside", "real", "File saved sucessfully!", "real/TRACK01.WAV"},
                      TargetLinkCase{"Loop", "MUSIC", "Directory does not exists", ""}),
    testsupport::RowName());

// The script only dumps, because the log is opened at startup and needs no job or disc.
TEST(FilesTest, LogLinkedOutOfTheCurrentDirectoryIsNotTruncated) {
  Machine m;
  const fs::path outside = m.Partition("outside");
  WriteFile(outside / "keep.log", kPrecious);
  fs::create_symlink("../outside/keep.log", m.c() / "Quillmar.LOG");
  RobotResult r = m.Run("dump\n", "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Cannot create Quillmar.LOG file!");
  EXPECT_EQ(ReadFile(outside / "keep.log"), kPrecious);
}

TEST(FilesTest, LogLiesInTheStartDirectoryEvenWhenNoDriveHoldsIt) {
  Machine m;
  m.WriteDisc({75});
  const fs::path work = m.Partition("work");  // on no drive of the table
  // Started through RunRobot to choose the start directory, while the drive table still maps C:
  // elsewhere.
  RobotResult r = RunRobot(work, "dump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(IndexOf(Messages(r.LastDump()), "Cannot create Quillmar.LOG file!"), -1);
  EXPECT_EQ(Count(ReadFile(work / "Quillmar.LOG"), "Screen Width="), 1u);
  EXPECT_FALSE(fs::exists(m.c() / "Quillmar.LOG"));
}

TEST(FilesTest, SecondRunInTheSameDirectoryCannotTakeTheLog) {
  Machine m;
  m.WriteDisc({75});
  // Declared ahead of the gated run because the callback fills it by reference while the first
  // program is still alive.
  RobotResult second;
  // The first program stays at its second dump, its log open, while the second one starts.
  std::string script = "dump\n";
  for (int i = 0; i < 12; ++i) script += "dump\n";
  // Both runs use the same C: directory, so they compete for one Quillmar.LOG.
  RobotResult first = RunRobotGated(m.c(), script, Drives(m), [&] { second = m.Run("dump\n", Drives(m)); });
  ASSERT_EQ(first.exitCode, 0) << first.Describe();
  ASSERT_EQ(second.exitCode, 0) << second.Describe();
  std::vector<std::string> lines = Messages(second.LastDump());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Cannot create Quillmar.LOG file!");
  EXPECT_NE(IndexOf(Messages(first.LastDump()), "CDROM E: loaded!"), -1);
  EXPECT_EQ(IndexOf(Messages(first.LastDump()), "Cannot create Quillmar.LOG file!"), -1);
  // The first program's log is whole and holds its lines alone.
  const std::string log = ReadFile(m.c() / "Quillmar.LOG");
  // Zero would mean the first program's opening lines were lost, two that the second program's
  // were added.
  EXPECT_EQ(Count(log, "Screen Width="), 1u) << log;
  EXPECT_EQ(Count(log, "Disk C: returns"), 1u) << log;
}

}  // namespace
}  // namespace e2e
