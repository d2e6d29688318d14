// End-to-end: the start-up scan, the CD-ROM menu, the automatic drive choice and the default
// target, on the whole program under the robot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Three tracks of 2, 3 and 4 seconds.
const std::vector<std::uint32_t> kThreeTracks = {150, 225, 300};
const std::vector<std::string> kThreeRows = {
    " 01      0 00:02.00      2.00      150      352800  0  0  0  0  1",
    " 02    150 00:03.00      3.00      225      529200  0  0  0  0  1",
    " 03    375 00:04.00      4.00      300      705600  0  0  0  0  1",
};
const char kThreeTotals[] = "Total:    00:11.00     11.00      825     1940400";

bool IsFreeSpaceLine(const std::string& line, char letter) {
  return std::regex_match(line, std::regex(std::string("[0-9]+ bytes available on ") + letter + ":"));
}

std::string Drives(const Machine& m, const std::string& more) { return "C=" + m.c().string() + ";" + more; }

class StartupTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StartupTest, OneLoadedDriveIsChosenOpenedAndRead) {
  Machine m(GetParam());
  m.WriteDisc(kThreeTracks);
  RobotResult r = m.Run("dump\n", Drives(m, m.ImageEntry('E')));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 1u);
  const Json& d = r.LastDump();

  std::vector<std::string> lines = Messages(d);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "1 partition & 1 CDrom");
  EXPECT_TRUE(IsFreeSpaceLine(lines[1], 'C')) << lines[1];
  EXPECT_EQ(lines[2], "CDROM E: loaded!");
  EXPECT_EQ(lines[3], "Audio-extraction OK!");

  EXPECT_EQ(d["tracks"].Strings(), kThreeRows);
  EXPECT_EQ(Text(d, 1021), kThreeTotals);
  EXPECT_TRUE(Visible(d, 1019));
  EXPECT_TRUE(Visible(d, 1021));
  for (int id : {1000, 1001, 1011, 1012}) EXPECT_TRUE(Enabled(d, id)) << id;

  ASSERT_EQ(d["cdroms"].AsArray().size(), 1u);
  EXPECT_EQ(d["cdroms"].AsArray()[0]["text"].AsString(), "~E:");
  EXPECT_EQ(d["cdroms"].AsArray()[0]["id"].AsInt(), CdItem('E'));
  EXPECT_TRUE(d["cdroms"].AsArray()[0]["checked"].AsBool());
  EXPECT_EQ(d["drives"].Strings(), std::vector<std::string>{"C:"});
  EXPECT_EQ(d["extractState"].AsInt(), 1);
  EXPECT_EQ(d["currentTrack"].AsInt(), 0);
}

// A partition without free space is still a partition: it is listed in the drive box, and the CD
// drive beside it is the only one, so it is opened and read at start.
TEST_P(StartupTest, AFullPartitionIsAPartitionAndTheCdDriveStillOpens) {
  Machine m(GetParam());
  m.WriteDisc(kThreeTracks);
  RobotResult r = m.Run("dump\n", "C=" + m.c().string() + ",quota=0;" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  const std::vector<std::string> lines = Messages(d);
  // The log cannot be written on the full partition either.
  EXPECT_EQ(IndexOf(lines, "Cannot create Quillmar.LOG file!"), 0) << r.out;
  EXPECT_NE(IndexOf(lines, "1 partition & 1 CDrom"), -1) << r.out;
  EXPECT_EQ(d["drives"].Strings(), std::vector<std::string>{"C:"});
  ASSERT_EQ(d["cdroms"].AsArray().size(), 1u);
  EXPECT_EQ(d["cdroms"].AsArray()[0]["text"].AsString(), "~E:");
  EXPECT_NE(IndexOf(lines, "CDROM E: loaded!"), -1) << r.out;
  EXPECT_EQ(d["tracks"].Strings(), kThreeRows);
}

TEST_P(StartupTest, EmptyDriveIsLeftAloneUntilChosenAfterItsDiscAppears) {
  Machine m(GetParam());
  // The disc is written elsewhere first and moved into place while the robot is held at its
  // first dump, so the start-up scan sees an empty drive and the later choice a loaded one.
  fs::path staging = m.Partition("staging");
  discgen::DiscDesc desc;
  desc.name = "disc";
  for (std::uint32_t n : kThreeTracks) desc.tracks.push_back(discgen::Audio(n));
  discgen::WrittenDisc written;
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(desc, staging.string(), &written, &error)) << error;

  std::string script = "dump\n";
  for (int i = 0; i < 40; ++i) script += "dump\n";
  script += "menu " + std::to_string(CdItem('E')) + "\nwait-idle\ndump\n";
  auto insertDisc = [&] {
    // The sheet names its BIN relative to itself; the sheet moves last, so the disc appears whole.
    for (const std::string& bin : written.binPaths) {
      fs::rename(bin, m.img() / fs::path(bin).filename());
    }
    fs::rename(written.cuePath, m.img() / "disc.cue");
  };
  RobotResult r = RunRobotGated(m.c(), script, Drives(m, m.ImageEntry('E')), insertDisc);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_GE(r.dumps.size(), 2u);

  const Json& before = r.dumps.front();
  std::vector<std::string> lines = Messages(before);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "1 partition & 1 CDrom");
  EXPECT_EQ(lines[2], "CDROM E: not loaded!");
  EXPECT_TRUE(before["tracks"].AsArray().empty());
  EXPECT_FALSE(before["cdroms"].AsArray()[0]["checked"].AsBool());
  for (int id : {1000, 1001, 1011}) EXPECT_FALSE(Enabled(before, id)) << id;

  const Json& after = r.LastDump();
  std::vector<std::string> added = MessagesFrom(after, 3);
  EXPECT_NE(IndexOf(added, "Looking for CDrom E:"), -1) << r.out;
  EXPECT_NE(IndexOf(added, "Audio-extraction OK!"), -1);
  EXPECT_EQ(IndexOf(added, "CDrom E: is empty!"), -1);
  EXPECT_EQ(after["tracks"].Strings(), kThreeRows);
  EXPECT_TRUE(after["cdroms"].AsArray()[0]["checked"].AsBool());
  for (int id : {1000, 1001, 1011}) EXPECT_TRUE(Enabled(after, id)) << id;
}

TEST_P(StartupTest, ChoosingAnEmptyDriveReportsItAndDisablesTheButtons) {
  Machine m(GetParam());
  m.WriteDisc(kThreeTracks);
  // F's image never exists: after E was read, choosing F empties the list and the buttons.
  std::string script = "menu " + std::to_string(CdItem('F')) + "\nwait-idle\ndump\n";
  RobotResult r = m.Run(script, Drives(m, m.ImageEntry('E') + ";F=image:" + (m.img() / "none.cue").string()));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  std::vector<std::string> lines = Messages(d);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "CDrom F: is empty!");
  EXPECT_TRUE(d["tracks"].AsArray().empty());
  for (int id : {1000, 1001, 1011}) EXPECT_FALSE(Enabled(d, id)) << id;
  for (const Json& item : d["cdroms"].AsArray())
    EXPECT_FALSE(item["checked"].AsBool()) << item["text"].AsString();
}

// The summary line, the drive box and the CD-ROM menu for several machines.
struct ScanCase {
  const char* name;
  std::vector<char> partitions;  // besides C, which is the current directory's drive
  std::vector<char> cdroms;      // all loaded
  const char* summary;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, SummaryDriveBoxAndMenu) {
  const ScanCase& tc = GetParam();
  Machine m;
  m.WriteDisc({75});
  std::string drives = "C=" + m.c().string();
  for (char p : tc.partitions) drives += std::string(";") + p + "=" + m.Partition(std::string(1, p)).string();
  for (char cd : tc.cdroms) drives += ";" + m.ImageEntry(cd);
  RobotResult r = m.Run("dump\n", drives);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  std::vector<std::string> lines = Messages(d);

  std::vector<char> letters = {'C'};
  letters.insert(letters.end(), tc.partitions.begin(), tc.partitions.end());
  ASSERT_GE(lines.size(), 1 + letters.size() + tc.cdroms.size()) << r.out;
  EXPECT_EQ(lines[0], tc.summary);
  std::vector<std::string> boxItems;
  for (std::size_t k = 0; k < letters.size(); ++k) {
    EXPECT_TRUE(IsFreeSpaceLine(lines[1 + k], letters[k])) << lines[1 + k];
    boxItems.push_back(std::string(1, letters[k]) + ":");
  }
  EXPECT_EQ(d["drives"].Strings(), boxItems);

  const auto& items = d["cdroms"].AsArray();
  ASSERT_EQ(items.size(), tc.cdroms.size());
  for (std::size_t k = 0; k < tc.cdroms.size(); ++k) {
    char cd = tc.cdroms[k];
    EXPECT_EQ(lines[1 + letters.size() + k], std::string("CDROM ") + cd + ": loaded!");
    EXPECT_EQ(items[k]["text"].AsString(), std::string("~") + cd + ":");
    EXPECT_EQ(items[k]["id"].AsInt(), CdItem(cd));
    // Only a single loaded drive is chosen by itself.
    EXPECT_EQ(items[k]["checked"].AsBool(), tc.cdroms.size() == 1) << cd;
  }
  if (tc.cdroms.size() != 1) {
    EXPECT_TRUE(d["tracks"].AsArray().empty());
    EXPECT_EQ(lines.size(), 1 + letters.size() + tc.cdroms.size()) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ScanTest,
    ::testing::Values(ScanCase{"OnePartitionNoCdrom", {}, {}, "1 partition & 0 CDrom"},
                      ScanCase{"OneOfEach", {}, {'E'}, "1 partition & 1 CDrom"},
                      ScanCase{"TwoCdromsNothingChosen", {}, {'E', 'F'}, "1 partition & 2 CDroms"},
                      ScanCase{
                          "ThreePartitionsTwoCdroms", {'D', 'G'}, {'E', 'F'}, "3 partitions & 2 CDroms"}),
    testsupport::RowName());

TEST_P(StartupTest, ProgramDirectoryIsTheDefaultTarget) {
  Machine m(GetParam());
  m.WriteDisc({75});
  // A copy of the program in C:\APPS\RIP on the second partition of the box.
  fs::path d = m.Partition("d");
  fs::create_directories(d / "APPS" / "RIP");
  fs::path copy = d / "APPS" / "RIP" / "quillmar-robot";
  fs::copy_file(QUILLMAR_ROBOT, copy);
  std::string drives = "C=" + m.c().string() + ";D=" + d.string() + ";" + m.ImageEntry('E');

  RobotResult r = RunRobotWith(copy, m.c(), "select 1004 0\ndump\n", drives);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  EXPECT_EQ(Text(dump, 1017), "\\APPS\\RIP");
  EXPECT_EQ(dump["driveSelected"].AsInt(), 1);
  EXPECT_TRUE(Enabled(dump, 1017));
  EXPECT_EQ(Messages(dump).back(), "D:\\APPS\\RIP\\TRACK01.WAV");
}

TEST(StartupTargetTest, ProgramDirectoryTooLongForTheTargetLeavesTheRoot) {
  struct Case {
    std::size_t second;  // length of the second directory name below D:
    const char* field;   // the entry field afterwards: the directory, or empty for the root
  };
  // "\" + 99 characters + "\" + the second name: 200 characters fit, 201 do not.
  const std::string first(99, 'a');
  const Case cases[] = {{99, nullptr}, {100, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    Machine m;
    m.WriteDisc({75});
    const fs::path d = m.Partition("d");
    const std::string second(c.second, 'b');
    fs::create_directories(d / first / second);
    const fs::path copy = d / first / second / "quillmar-robot";
    fs::copy_file(QUILLMAR_ROBOT, copy);
    const std::string drives = "C=" + m.c().string() + ";D=" + d.string() + ";" + m.ImageEntry('E');

    RobotResult r = RunRobotWith(copy, m.c(), "select 1004 0\ndump\n", drives);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const Json& dump = r.LastDump();
    const std::string dir = c.field != nullptr ? c.field : "\\" + first + "\\" + second;
    EXPECT_EQ(Text(dump, 1017), dir);
    EXPECT_EQ(dump["driveSelected"].AsInt(), 1);
    EXPECT_EQ(Messages(dump).back(), "D:" + dir + "\\TRACK01.WAV");
  }
}

// An installed program lies where its user may not write: the start directory (where the log
// goes) is the target instead, and the first extraction lands there.
TEST(StartupTargetTest, UnwritableProgramDirectoryGivesTheStartDirectory) {
  Machine m;
  m.WriteDisc({75});
  const fs::path d = m.Partition("d");
  const fs::path bin = d / "usr" / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / "quillmar-robot";
  fs::copy_file(QUILLMAR_ROBOT, copy);
  const fs::path home = m.c() / "home" / "me";
  fs::create_directories(home);
  // Others may enter the box and read the disc; the user writes only the start directory.
  fs::permissions(m.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  }
  const std::string drives = "C=" + m.c().string() + ";D=" + d.string() + ";" + m.ImageEntry('E');

  RobotResult r =
      RunRobotUnprivileged(copy, home, "select 1004 0\ndump\nclick 1001\nwait-idle\ndump\n", drives);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u) << r.out;
  const Json& before = r.dumps[0];
  EXPECT_EQ(Text(before, 1017), "\\home\\me");
  EXPECT_EQ(before["driveSelected"].AsInt(), 0);
  EXPECT_EQ(Messages(before).back(), "C:\\home\\me\\TRACK01.WAV");
  const std::vector<std::string> lines = Messages(r.LastDump());
  EXPECT_NE(IndexOf(lines, "File saved sucessfully!"), -1) << r.out;
  EXPECT_TRUE(fs::exists(home / "TRACK01.WAV"));
  EXPECT_TRUE(fs::exists(home / "Quillmar.LOG"));
}

// An installed program beside a table of the user's own directories lies on no drive: the
// start directory is the target when a drive holds it, else the root of the first partition,
// and the first extraction lands there.
TEST_P(StartupTest, ProgramOutsideEveryDriveTakesTheStartDirectoryOrTheFirstRoot) {
  const struct {
    const char* name;
    const char* start;  // in the machine's root, where the software drives are found
    const char* field;  // Target dir afterwards
    const char* file;   // where the track lands, below the machine's root
    const char* line;   // the file name shown for the selected track
  } cases[] = {
      {"the root of C:", "c", "", "c/TRACK01.WAV", "C:\\TRACK01.WAV"},
      {"the root of D:", "d", "", "d/TRACK01.WAV", "D:\\TRACK01.WAV"},
      {"on no drive", "elsewhere", "", "c/TRACK01.WAV", "C:\\TRACK01.WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(GetParam());
    m.WriteDisc({75});
    const fs::path start = m.root() / c.start;
    fs::create_directories(start);
    const std::string drives = Drives(m, "D=" + m.Partition("d").string() + ";" + m.ImageEntry('E'));
    RobotResult r = RunRobot(start, "select 1004 0\ndump\nclick 1001\nwait-idle\ndump\n", drives);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    ASSERT_EQ(r.dumps.size(), 2u) << r.out;
    const Json& before = r.dumps[0];
    EXPECT_EQ(before["driveSelected"].AsInt(), c.line[0] == 'C' ? 0 : 1);
    EXPECT_EQ(Text(before, 1017), c.field);
    EXPECT_EQ(Messages(before).back(), c.line);
    EXPECT_NE(IndexOf(Messages(r.LastDump()), "File saved sucessfully!"), -1) << r.out;
    EXPECT_TRUE(fs::exists(m.root() / c.file)) << c.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartupTest, ::testing::ValuesIn(kDriveKinds), KindName);

}  // namespace
}  // namespace e2e
