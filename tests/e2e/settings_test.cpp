// End-to-end: Save Settings and Load Settings across processes, the settings file's faults
// answered each with its line, and both commands kept from a running job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/nonregular.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeNonRegular;
using testsupport::NonRegular;

const std::set<long> kStartChecks = {263, 266, 270, 287, 290};

// Where the robot's program keeps its settings (the robot's runner points the configuration
// folder beside the work directory).
fs::path SettingsFile(const Machine& m) { return m.root() / "config" / "quillmar" / "settings"; }

std::string Drives(const Machine& m) {
  return "C=" + m.c().string() + ";D=" + m.Partition("d").string() + ";" + m.ImageEntry('E');
}

struct KeepCase {
  const char* name;
  std::vector<int> chosen;  // before Save, in the first process
  std::vector<int> after;   // after Load > User, in the second
  std::set<long> expected;  // the checked option items then
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepSettingsTest : public ::testing::TestWithParam<KeepCase> {};

// Saved in one process, loaded in the next: the same check marks and the same target, which the
// next selected track's file name shows; Defaults then gives the start-up marks and keeps the
// target.
TEST_P(KeepSettingsTest, SavedLoadedAndDefaults) {
  const KeepCase& tc = GetParam();
  Machine m;
  m.WriteDisc({75, 75});
  fs::create_directories(m.Partition("d") / "MUSIC");
  std::string first;
  for (int id : tc.chosen) first += "menu " + std::to_string(id) + "\n";
  first += "pick 1012 1\ntype 1017 \\MUSIC\nmenu 278\ndump\n";
  RobotResult saved = m.Run(first, Drives(m));
  ASSERT_EQ(saved.exitCode, 0) << saved.Describe();
  EXPECT_EQ(Messages(saved.LastDump()).back(), "Settings saved!");
  const std::set<long> savedChecks = OptionChecks(saved.LastDump());

  std::string second = "dump\nmenu 281\n";
  for (int id : tc.after) second += "menu " + std::to_string(id) + "\n";
  second += "select 1004 1\ndump\nmenu 280\ndump\n";
  RobotResult r = m.Run(second, Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 3u) << r.out;
  // Start-up stays on the defaults, with its own target: the program and the start directory lie
  // on no drive, so the first partition's root.
  EXPECT_EQ(OptionChecks(r.dumps[0]), kStartChecks);
  EXPECT_EQ(r.dumps[0]["driveSelected"].AsInt(), 0);

  const Json& loaded = r.dumps[1];
  EXPECT_EQ(OptionChecks(loaded), tc.expected);
  if (tc.after.empty()) {
    EXPECT_EQ(OptionChecks(loaded), savedChecks);
  }
  EXPECT_EQ(loaded["driveSelected"].AsInt(), 1);
  EXPECT_EQ(Text(loaded, 1017), "\\MUSIC");
  const std::vector<std::string> lines = Messages(loaded);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Settings loaded!") << r.out;
  const std::string ext = tc.expected.count(285) != 0 ? "RAW" : "WAV";
  EXPECT_EQ(lines.back(), "D:\\MUSIC\\TRACK02." + ext);

  const Json& defaults = r.dumps[2];
  EXPECT_EQ(OptionChecks(defaults), kStartChecks);
  EXPECT_EQ(Messages(defaults).back(), "Default settings loaded!");
  EXPECT_EQ(defaults["driveSelected"].AsInt(), 1);
  EXPECT_EQ(Text(defaults, 1017), "\\MUSIC");
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, KeepSettingsTest,
    ::testing::Values(
        KeepCase{"EightBit22050OneSectorCacheOff", {286, 289, 258, 267}, {}, {258, 267, 270, 286, 289}},
        KeepCase{"Raw", {286, 289, 285}, {}, {263, 266, 270, 285}},
        // RAW kept the width and the rate, as choosing it does: 44100 brings 8 bit back.
        KeepCase{"RawThen44100", {286, 289, 285}, {290}, {263, 266, 270, 286, 290}},
        KeepCase{"LogOff", {271}, {}, {263, 266, 271, 287, 290}}),
    testsupport::RowName());

// A control character typed into Target dir would break its line; it is left out.
TEST(SettingsFileTest, TheFileHoldsOneLineASetting) {
  Machine m;
  m.WriteDisc({75});
  RobotResult r = m.Run("menu 286\nmenu 261\npick 1012 0\ntype 1017 \\A\x1b B\nmenu 278\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(ReadFile(SettingsFile(m)),
            "# Quillmar settings: Config > Load Settings > User gives them back.\n"
            "format=WAV\nbits=8\nrate=44100\nsectors=15\ncache=ON\nlog=ON\ndrive=C:\ndir=\\A B\n");
}

struct BadFileCase {
  const char* name;
  std::string content;             // the settings file
  std::vector<std::string> lines;  // the lines Load > User adds
  std::set<long> expected;         // the checked option items afterwards
};
void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

std::string ManyGarbageLines() {
  std::string text;
  for (int k = 0; k < 12; ++k) text += "garbage\n";
  return text + "cache=off\n";
}

class BadSettingsFileTest : public ::testing::TestWithParam<BadFileCase> {};

// Each wrong line is named, everything else is applied, and the file stays as it was.
TEST_P(BadSettingsFileTest, NamedAndTheRestApplied) {
  const BadFileCase& tc = GetParam();
  Machine m;
  m.WriteDisc({75});
  WriteFile(SettingsFile(m), tc.content);
  RobotResult r = m.Run("dump\nmenu 281\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u) << r.out;
  EXPECT_EQ(MessagesFrom(r.dumps[1], Messages(r.dumps[0]).size()), tc.lines);
  EXPECT_EQ(OptionChecks(r.dumps[1]), tc.expected);
  EXPECT_EQ(ReadFile(SettingsFile(m)), tc.content);
  // The target stays the one start-up left.
  EXPECT_EQ(r.dumps[1]["driveSelected"].AsInt(), r.dumps[0]["driveSelected"].AsInt());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFileTest,
    ::testing::Values(
        BadFileCase{"Garbage",
                    std::string("\x01\x02\xff garbage\0\n", 13) + "sectors=4\n",
                    {"Settings line 1: no key=value", "Settings loaded!"},
                    {259, 266, 270, 287, 290}},
        BadFileCase{"UnknownKeys",
                    "colour=blue\n# a comment\n\n  bits = 8  \r\nCOLOUR\x07=x\nsectors=10\n",
                    {"Settings line 1: unknown key colour", "Settings line 5: unknown key COLOUR?",
                     "Settings loaded!"},
                    {260, 266, 270, 286, 290}},
        BadFileCase{"OutOfRange",
                    "sectors=7\nrate=48000\ncache=maybe\nformat=MP3\ndrive=B:\ndir=\\x\nrate=22050\n",
                    {"Settings line 1: wrong value for sectors", "Settings line 2: wrong value for rate",
                     "Settings line 3: wrong value for cache", "Settings line 4: wrong value for format",
                     "Settings line 5: wrong value for drive", "Settings loaded!"},
                    {263, 266, 270, 287, 289}},
        BadFileCase{"DriveNoLongerThere",
                    "drive=Q:\ndir=\\MUSIC\nsectors=1\n",
                    {"Settings: drive Q: is not there, target kept", "Settings loaded!"},
                    {258, 266, 270, 287, 290}},
        BadFileCase{"DirectoryTooLong",
                    "drive=C:\ndir=\\" + std::string(220, 'x') + "\nsectors=20\n",
                    {"Settings line 2: wrong value for dir", "Settings loaded!"},
                    {262, 266, 270, 287, 290}},
        BadFileCase{"ManyWrongLines",
                    ManyGarbageLines(),
                    {"Settings line 1: no key=value", "Settings line 2: no key=value",
                     "Settings line 3: no key=value", "Settings line 4: no key=value",
                     "Settings line 5: no key=value", "Settings line 6: no key=value",
                     "Settings line 7: no key=value", "Settings line 8: no key=value",
                     "Settings file: 4 more wrong lines", "Settings loaded!"},
                    {263, 267, 270, 287, 290}},
        BadFileCase{"TooLarge",
                    "sectors=1\n" + std::string(5000, '#') + "\n",
                    {"Settings not loaded, the file is too large! rc = 6F"},
                    kStartChecks},
        BadFileCase{"Empty", "", {"Settings loaded!"}, kStartChecks}),
    testsupport::RowName());

struct HeldNameCase {
  const char* name;
  NonRegular kind;  // what holds the settings file's name
};
void PrintTo(const HeldNameCase& c, std::ostream* os) { *os << c.name; }

class HeldSettingsNameTest : public ::testing::TestWithParam<HeldNameCase> {};

// Neither command waits on what holds the name, nor replaces it.
TEST_P(HeldSettingsNameTest, BothCommandsAnswerAndLeaveIt) {
  Machine m;
  m.WriteDisc({75});
  const fs::path name = SettingsFile(m);
  fs::create_directories(name.parent_path());
  ASSERT_TRUE(MakeNonRegular(GetParam().kind, name));
  RobotResult r = m.Run("menu 258\nmenu 281\nmenu 278\ndump\n", Drives(m));
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Settings not loaded, their name holds no regular file! rc = 6E");
  EXPECT_EQ(lines.back(), "Settings not saved, their name holds no regular file! rc = 6E");
  // The load changed nothing: the sector count chosen before it stays.
  EXPECT_EQ(OptionChecks(r.LastDump()), (std::set<long>{258, 266, 270, 287, 290}));
  EXPECT_EQ(fs::symlink_status(name).type(),
            GetParam().kind == NonRegular::kFifo ? fs::file_type::fifo : fs::file_type::directory);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldSettingsNameTest,
                         ::testing::Values(HeldNameCase{"Fifo", NonRegular::kFifo},
                                           HeldNameCase{"Directory", NonRegular::kDirectory}),
                         testsupport::RowName());

TEST(SettingsFileTest, NoFileYet) {
  Machine m;
  m.WriteDisc({75});
  RobotResult r = m.Run("menu 258\nmenu 281\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(Messages(r.LastDump()).back(), "No saved settings to load!");
  EXPECT_EQ(OptionChecks(r.LastDump()), (std::set<long>{258, 266, 270, 287, 290}));
}

// As an ordinary user, where the folder and the file are someone else's: the old file stays
// whole, and one that may not be read is not loaded.
TEST(SettingsFileTest, NoPermissionToWriteTheFolderOrReadTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the robot as another user";
  Machine m;
  m.WriteDisc({75});
  const fs::path name = SettingsFile(m);
  WriteFile(name, "sectors=4\n");
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& dir : {m.root(), m.root() / "config", name.parent_path()}) fs::permissions(dir, open);
  ASSERT_EQ(::chown(m.c().c_str(), 65534, 65534), 0);
  const std::string script = "menu 281\nmenu 278\ndump\n";

  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
  RobotResult r = RunRobotUnprivileged(QUILLMAR_ROBOT, m.c(), script, Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Settings not loaded, no permission to read the file! rc = 5");
  EXPECT_EQ(lines.back(), "Settings not saved, no permission to write their folder! rc = 5");
  EXPECT_EQ(OptionChecks(r.LastDump()), kStartChecks);

  // Readable, but the folder is still not theirs: loaded, and still not saved over.
  fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  r = RunRobotUnprivileged(QUILLMAR_ROBOT, m.c(), "menu 258\n" + script, Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  lines = Messages(r.LastDump());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Settings loaded!");
  EXPECT_EQ(lines.back(), "Settings not saved, no permission to write their folder! rc = 5");
  EXPECT_EQ(OptionChecks(r.LastDump()), (std::set<long>{259, 266, 270, 287, 290}));
  EXPECT_EQ(ReadFile(name), "sectors=4\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(name.parent_path()), fs::directory_iterator()), 1);
}

// While a job runs both items are greyed out, so choosing them does nothing; at the job's end
// they come back.
TEST(SettingsFileTest, NotAvailableWhileAJobRuns) {
  Machine m("cdio");
  m.WriteDisc({1500});
  // At half the audio rate the track takes forty seconds: Break ends it within a block.
  const std::string script =
      "pick 1012 0\nselect 1004 0\nclick 1001\nwait-line Extracting track 1\nmenu 278\nmenu 281\ndump\n"
      "click 1001\nanswer no\nwait-idle 20\ndump\nmenu 278\ndump\n";
  RobotResult r = m.Run(script, "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", "speed=0.5"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 3u) << r.out;
  EXPECT_EQ(DisabledItems(r.dumps[0]), (std::set<long>{278, 279}));
  for (const std::string& line : Messages(r.dumps[0]))
    EXPECT_EQ(line.rfind("Settings", 0), std::string::npos) << line;
  EXPECT_TRUE(DisabledItems(r.dumps[1]).empty());
  EXPECT_EQ(Messages(r.dumps[2]).back(), "Settings saved!");
  EXPECT_TRUE(fs::exists(SettingsFile(m)));
}

}  // namespace
}  // namespace e2e
