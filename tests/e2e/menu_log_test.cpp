// End-to-end: the menu's settings and check marks, Product Information, the help items without
// help, and the log file's lines and lifetime.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::set<long> kStartChecks = {263, 266, 270, 287, 290};

struct MenuCase {
  const char* name;
  std::vector<int> items;   // chosen in this order after start-up
  std::set<long> expected;  // the checked option items afterwards
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuChecksTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuChecksTest, CheckMarksFollowTheSettings) {
  const MenuCase& tc = GetParam();
  Machine m;
  std::string script;
  for (int id : tc.items) script += "menu " + std::to_string(id) + "\n";
  script += "dump\n";
  RobotResult r = m.Run(script, "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(OptionChecks(r.LastDump()), tc.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, MenuChecksTest,
    ::testing::Values(MenuCase{"AfterStartup", {}, kStartChecks},
                      MenuCase{"Raw", {285}, {263, 266, 270, 285}},
                      MenuCase{"RawThen8Bit", {285, 286}, {263, 266, 270, 286, 290}},
                      MenuCase{"RawThen22050", {285, 289}, {263, 266, 270, 287, 289}},
                      MenuCase{"EightBitThenRawThen22050", {286, 285, 289}, {263, 266, 270, 286, 289}},
                      MenuCase{"FifteenSectors", {261}, {261, 266, 270, 287, 290}},
                      MenuCase{"FifteenSectorsTwice", {261, 261}, {261, 266, 270, 287, 290}},
                      MenuCase{"OneThenTwentySeven", {258, 263}, kStartChecks},
                      MenuCase{"CacheOff", {267}, {263, 267, 270, 287, 290}},
                      MenuCase{"LogOff", {271}, {263, 266, 271, 287, 290}},
                      MenuCase{"LogOnWhileOpen", {270}, kStartChecks},
                      MenuCase{"DefaultsAfterChanges", {285, 258, 267, 271, 280}, kStartChecks}),
    testsupport::RowName());

TEST(MenuTest, HelpItemsWithoutHelpGoNowhere) {
  Machine m;
  // The robot's directory holds no help library, so the program runs without help.
  RobotResult r = m.Run("dump\nmenu 272\nmenu 273\nmenu 274\nmenu 275\ndump\n", "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(Messages(r.dumps[0]), Messages(r.dumps[1]));
  EXPECT_TRUE(r.LastDump()["boxes"].AsArray().empty());
  EXPECT_TRUE(r.LastDump()["window"].AsBool());
}

TEST(MenuTest, ProductInformationBox) {
  Machine m;
  RobotResult r = m.Run("menu 276\nanswer ok\ndump\n", "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const auto& boxes = r.LastDump()["boxes"].AsArray();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["title"].AsString(), "Product Information");
  EXPECT_EQ(boxes[0]["text"].AsString(), "Quillmar ");
  EXPECT_EQ(boxes[0]["style"].AsInt(), 0x4000);
  EXPECT_EQ(boxes[0]["answer"].AsString(), "ok");
}

// The probe's line for each of C to Z, then the screen size: every start-up's log.
void ExpectStartupLog(const std::vector<std::string>& log, std::size_t* next) {
  ASSERT_GE(log.size(), 25u);
  for (int k = 0; k < 24; ++k) {
    std::string prefix = std::string("Disk ") + static_cast<char>('C' + k) + ": returns ";
    EXPECT_EQ(log[k].rfind(prefix, 0), 0u) << log[k];
  }
  // E is a CD-ROM drive with a disc: no error, identifier byte 'C', no free space.
  EXPECT_EQ(log[2], "Disk E: returns        0 -       43 -        0");
  // D has no drive behind it.
  EXPECT_EQ(log[1].rfind("Disk D: returns        F - ", 0), 0u) << log[1];
  EXPECT_EQ(log[24], "Screen Width=1024 & Height=768");
  *next = 25;
}

const std::vector<std::string> kTocBlock = {
    "Cache is            = ON", "Number of Sectors   = 27",   "AudioData.FirstTrack= 1",
    "AudioData.LastTrack = 2",  "LeadOut             = 1792",  // 00:07.00 as 0x00000700
};

TEST(LogFileTest, StartupWritesTheProbesTheScreenAndTheContents) {
  Machine m;
  m.WriteDisc({150, 225});
  RobotResult r = m.Run("dump\n", "C=" + m.c().string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> log = r.LastDump()["log"].Strings();
  std::size_t next = 0;
  ExpectStartupLog(log, &next);
  std::vector<std::string> rest(log.begin() + static_cast<long>(next), log.end());
  EXPECT_EQ(rest, kTocBlock);
  // The main window's own reports stay out of the log.
  EXPECT_EQ(IndexOf(log, "1 partition & 1 CDrom"), -1);
  // Each line ends with a single line feed, nothing else.
  std::string bytes = ReadFile(m.c() / "Quillmar.LOG");
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_EQ(bytes.back(), '\n');
}

struct LogCase {
  const char* name;
  const char* script;
  int blocks;        // table-of-contents blocks expected after the start-up part
  bool startupKept;  // the start-up lines are still at the top
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogLifetimeTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogLifetimeTest, OnOffAndReopen) {
  const LogCase& tc = GetParam();
  Machine m;
  m.WriteDisc({150, 225});
  RobotResult r = m.Run(tc.script, "C=" + m.c().string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> log = r.LastDump()["log"].Strings();
  std::size_t next = 0;
  if (tc.startupKept) {
    ExpectStartupLog(log, &next);
    next += kTocBlock.size();  // the reading of start-up
  }
  std::vector<std::string> expected;
  for (int b = 0; b < tc.blocks; ++b) expected.insert(expected.end(), kTocBlock.begin(), kTocBlock.end());
  ASSERT_GE(log.size(), next);
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(next), log.end()), expected);
  EXPECT_TRUE(Checked(r.LastDump()).count(270));
  EXPECT_EQ(IndexOf(Messages(r.LastDump()), "Cannot create Quillmar.LOG file!"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LogLifetimeTest,
    ::testing::Values(
        // Off, then On: the file starts again; what was read while it was off is not in it.
        LogCase{"OffReadOnRead", "menu 271\nclick 1000\nwait-idle\nmenu 270\nclick 1000\nwait-idle\ndump\n",
                1, false},
        // On while it is open keeps the open log as it is, and it goes on growing.
        LogCase{"OnWhileOpenKeepsIt", "menu 270\nclick 1000\nwait-idle\ndump\n", 1, true}),
    testsupport::RowName());

TEST(LogFileTest, OffStopsLogging) {
  Machine m;
  m.WriteDisc({150, 225});
  RobotResult r =
      m.Run("menu 271\ndump\nclick 1000\nwait-idle\ndump\n", "C=" + m.c().string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(r.dumps[0]["log"].Strings(), r.dumps[1]["log"].Strings());
  EXPECT_EQ(OptionChecks(r.LastDump()).count(271), 1u);
  EXPECT_EQ(OptionChecks(r.LastDump()).count(270), 0u);
}

TEST(LogFileTest, EveryRunReplacesTheLog) {
  Machine m;
  m.WriteDisc({150, 225});
  std::string drives = "C=" + m.c().string() + ";" + m.ImageEntry('E');
  for (int run = 0; run < 2; ++run) {
    RobotResult r = m.Run("dump\n", drives);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  }
  std::string bytes = ReadFile(m.c() / "Quillmar.LOG");
  std::size_t screens = 0;
  for (std::size_t at = bytes.find("Screen Width="); at != std::string::npos;
       at = bytes.find("Screen Width=", at + 1)) {
    ++screens;
  }
  EXPECT_EQ(screens, 1u);
}

TEST(LogFileTest, LogThatCannotBeCreatedIsReportedAndOnStaysChecked) {
  Machine m;
  // The log's name leads into a directory that does not exist, so the file cannot be created.
  fs::create_symlink(m.root() / "missing" / "Quillmar.LOG", m.c() / "Quillmar.LOG");
  RobotResult r = m.Run("dump\n", "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Cannot create Quillmar.LOG file!");
  EXPECT_EQ(lines[1], "1 partition & 0 CDrom");
  EXPECT_TRUE(Checked(r.LastDump()).count(270));
  EXPECT_FALSE(Checked(r.LastDump()).count(271));
  EXPECT_FALSE(fs::exists(m.root() / "missing"));
}

// The dump tells a log it could read from one it could not; a directory in the log's place
// leaves the program without its log, and the robot still dumps instead of aborting.
TEST(LogFileTest, DumpSaysWhenTheLogCannotBeRead) {
  const struct {
    const char* name;
    bool directory;
    bool readable;
  } kCases[] = {{"written by the program", false, true}, {"a directory in its place", true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.directory) fs::create_directory(m.c() / "Quillmar.LOG");
    RobotResult r = m.Run("dump\n", "C=" + m.c().string());
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    ASSERT_EQ(r.dumps.size(), 1u) << r.Describe();
    const Json& dump = r.LastDump();
    ASSERT_TRUE(dump.Has("logError")) << r.Describe();
    EXPECT_EQ(dump["log"].IsNull(), !c.readable);
    EXPECT_EQ(dump["logError"].IsNull(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(dump["logError"].AsString(), "Is a directory");
    }
  }
}

}  // namespace
}  // namespace e2e
