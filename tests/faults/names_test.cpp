// Names the program meets but does not own: special files under the log's and the outputs'
// names, a hard link overwritten, a file of the user's that takes an output's name during the
// job, and the target drive's root replaced by a link mid-job. Nothing may wait on a special
// file, no file of the user's may change, and nothing is reported saved that is not the disc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/nonregular.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using e2e::IndexOf;
using e2e::Messages;
using e2e::ReadFile;
using e2e::WriteFile;

const char kPrecious[] = "precious";

using Special = testsupport::NonRegular;

bool MakeSpecial(Special kind, const fs::path& path) { return testsupport::MakeNonRegular(kind, path); }

// Where the special file lies: the log's name at start-up, an output's name when the job
// creates it, or an output's name put there while "Overwrite file?" is open.
enum class Where { kLog, kOutput, kOverwritten };

struct SpecialCase {
  const char* name;
  Special kind;
  Where where;
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialNameTest : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialNameTest, IsRefusedAtOnceWithItsMessage) {
  const SpecialCase& tc = GetParam();
  Machine m;
  m.WriteDisc({75});
  // A link to /dev/null leads out of any drive but one on the host's "/": that case runs there,
  // with the machine's directory typed as the target.
  const bool hostRoot = tc.kind == Special::kDevNullLink;
  const std::string drives = hostRoot ? "C=/;" + m.ImageEntry('E') : Drives(m);
  const std::string target = hostRoot ? "type 1017 " + m.c().string() + "\n" : "";
  const fs::path name = m.c() / (tc.where == Where::kLog ? "Quillmar.LOG" : "TRACK01.WAV");
  if (tc.where == Where::kOverwritten) {
    WriteFile(name, kPrecious);
  } else {
    ASSERT_TRUE(MakeSpecial(tc.kind, name));
  }

  std::string script;
  if (tc.where == Where::kLog) {
    script = "dump\n";
  } else {
    script = "pick 1012 0\n" + target + "select 1004 0\nclick 1001\n";
    if (tc.where == Where::kOverwritten) {
      script += "wait-line File name probably just exists!\ndump\n" + HoldAfterFirstDump() + "answer yes\n";
    }
    script += "wait-idle\ndump\n";
  }
  bool made = true;
  RobotResult r = tc.where == Where::kOverwritten ? e2e::RunRobotGated(m.c(), script, drives,
                                                                       [&] {
                                                                         fs::remove(name);
                                                                         made = MakeSpecial(tc.kind, name);
                                                                       })
                                                  : e2e::RunRobot(m.c(), script, drives);
  ASSERT_TRUE(made);
  ASSERT_FALSE(r.timedOut) << "the program waited on the special file";
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  if (tc.where == Where::kLog) {
    const std::vector<std::string> lines = Messages(d);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Cannot create Quillmar.LOG file!");
    EXPECT_NE(IndexOf(lines, "CDROM E: loaded!"), -1) << "the start-up did not go on";
    EXPECT_TRUE(d["log"].Strings().empty());
  } else {
    std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
    ASSERT_FALSE(after.empty()) << r.out;
    after.erase(after.begin());
    if (tc.where == Where::kOverwritten) {
      EXPECT_EQ(after, (std::vector<std::string>{"File name probably just exists!", "DosOpen_ERROR: 5"}));
      ASSERT_EQ(d["boxes"].AsArray().size(), 1u);
      EXPECT_EQ(d["boxes"].AsArray().at(0)["answer"].AsString(), "yes");
    } else {
      EXPECT_EQ(after, std::vector<std::string>{"DosOpen_ERROR: 5"});
      EXPECT_TRUE(d["boxes"].AsArray().empty());
    }
    ExpectIdle(d);
  }
  // The special file is still what it was, and nothing was made through a link.
  struct stat st;
  ASSERT_EQ(::lstat(name.c_str(), &st), 0);
  const bool same = tc.kind == Special::kFifo         ? S_ISFIFO(st.st_mode)
                    : tc.kind == Special::kDirectory  ? S_ISDIR(st.st_mode)
                    : tc.kind == Special::kSocket     ? S_ISSOCK(st.st_mode)
                    : tc.kind == Special::kCharDevice ? S_ISCHR(st.st_mode)
                                                      : S_ISLNK(st.st_mode);
  EXPECT_TRUE(same) << std::oct << st.st_mode;
  EXPECT_FALSE(fs::exists(m.c() / "nothing.wav"));
}

std::vector<SpecialCase> SpecialCases() {
  const struct {
    const char* name;
    Special kind;
  } kinds[] = {{"Fifo", Special::kFifo},
               {"Directory", Special::kDirectory},
               {"Socket", Special::kSocket},
               {"CharDevice", Special::kCharDevice},
               {"DevNullByLink", Special::kDevNullLink},
               {"DanglingLink", Special::kDanglingLink}};
  const struct {
    const char* name;
    Where where;
  } places[] = {
      {"AsTheLog", Where::kLog}, {"AsTheOutput", Where::kOutput}, {"AtOverwrite", Where::kOverwritten}};
  std::vector<SpecialCase> cases;
  static std::vector<std::string> names;  // the rows keep pointers to their names
  names.reserve(std::size(kinds) * std::size(places));
  for (const auto& kind : kinds) {
    for (const auto& place : places) {
      names.push_back(std::string(kind.name) + place.name);
      cases.push_back({names.back().c_str(), kind.kind, place.where});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialNameTest, ::testing::ValuesIn(SpecialCases()), testsupport::RowName());

TEST(NamesTest, OverwritingAHardLinkLeavesTheOtherNameWhole) {
  Machine m;
  m.WriteDisc({75});
  const fs::path outside = m.Partition("outside");
  WriteFile(outside / "keep.wav", kPrecious);
  fs::create_hard_link(outside / "keep.wav", m.c() / "TRACK01.WAV");
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0\nclick 1001\nanswer yes\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> after = LinesFrom(r.LastDump(), "Extracting track 1");
  ASSERT_GE(after.size(), 3u) << r.out;
  EXPECT_EQ(after[1], "File name probably just exists!");
  EXPECT_EQ(after[2], "File overwritten!");
  EXPECT_EQ(after.back(), "File saved sucessfully!");
  ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, 75);
  EXPECT_EQ(ReadFile(outside / "keep.wav"), kPrecious);
  EXPECT_EQ(fs::hard_link_count(outside / "keep.wav"), 1u);
  ExpectIdle(r.LastDump());
}

// A file of the user's renamed over TRACK01.WAV while the job has it: the job's end must not
// delete it, whichever end it takes.
struct TakenCase {
  const char* name;
  const char* untilRename;         // after Extract, up to the moment the file is renamed over
  const char* then;                // the rest of the script
  bool afterFirstBlock;            // the rename waits for the first block in the file
  std::vector<std::string> lines;  // after "Extracting track 1"
};
void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenNameTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(TakenNameTest, TheUsersFileStays) {
  const TakenCase& tc = GetParam();
  Machine m;
  const std::vector<std::uint32_t> lengths = {300, 75};
  m.WriteDisc(lengths);
  const fs::path output = m.c() / "TRACK01.WAV";
  const fs::path users = m.c() / "mine.wav";
  WriteFile(users, kPrecious);
  const std::string script = std::string("pick 1012 0\nselect 1004 0 1\nclick 1001\n") + tc.untilRename +
                             "dump\n" + HoldAfterFirstDump() + tc.then;
  bool inFlight = true;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, "speed=2"), [&] {
    if (tc.afterFirstBlock) inFlight = WaitForSize(output, 44 + 27 * discgen::kSectorBytes, 30);
    fs::rename(users, output);
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  const Json& d = r.LastDump();
  std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after, tc.lines);
  EXPECT_EQ(ReadFile(output), kPrecious);
  EXPECT_EQ(TrackFiles(m.c()), std::vector<std::string>{"TRACK01.WAV"});
  ExpectIdle(d);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TakenNameTest,
    ::testing::Values(
        // The look before the track is reported saved finds its file nameless: the error end
        // deletes nothing.
        TakenCase{"DuringTheTrack",
                  "wait-line Extracting track 1\n",
                  "wait-idle 60\ndump\n",
                  true,
                  {"DosWrite2_ERROR: 2"}},
        // Break right away; the file is renamed over while "Delete file?" is open, then Yes.
        TakenCase{"AtTheDeleteQuestion",
                  "click 1001\nwait-line Extraction interrupted!\n",
                  "answer yes\nwait-idle\ndump\n",
                  false,
                  {"Extraction interrupted!", "File NOT deleted from target dir"}}),
    testsupport::RowName());

TEST(NamesTest, RootReplacedByALinkMidJobKeepsTheJobInTheRootItStartedIn) {
  Machine m;
  const std::vector<std::uint32_t> lengths = {300, 75};
  m.WriteDisc(lengths);
  const fs::path moved = m.root() / "c.moved";
  const fs::path elsewhere = m.Partition("elsewhere");
  const std::string script =
      "pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-line Extracting track 1\ndump\n" +
      HoldAfterFirstDump() + "wait-idle 60\ndump\n";
  bool inFlight = false;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, "speed=2"), [&] {
    inFlight = WaitForSize(m.c() / "TRACK01.WAV", 44 + 27 * discgen::kSectorBytes, 30);
    fs::rename(m.c(), moved);
    fs::create_directory_symlink(elsewhere, m.c());
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  const Json& d = r.LastDump();
  std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
  EXPECT_EQ(CountOf(after, "File saved sucessfully!"), 2) << r.out;
  ExpectIdle(d);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ExpectWav(moved / "TRACK01.WAV", m.desc(), 0, lengths[0]);
  ExpectWav(moved / "TRACK02.WAV", m.desc(), lengths[0], lengths[1]);
}

// The root of the target drive removed, or renamed away, and made again while the program is
// idle: the next job writes to the directory the drive's path now names.
struct RootRemadeCase {
  const char* name;
  bool renamedAway;  // else removed with what it held
};
void PrintTo(const RootRemadeCase& c, std::ostream* os) { *os << c.name; }

class RootRemadeTest : public ::testing::TestWithParam<RootRemadeCase> {};

TEST_P(RootRemadeTest, TheNextJobWritesToTheNewRoot) {
  const RootRemadeCase& tc = GetParam();
  Machine m;
  const std::vector<std::uint32_t> lengths = {75, 40};
  m.WriteDisc(lengths);
  const fs::path d = m.Partition("d");
  const fs::path moved = m.root() / "d.moved";
  const std::string script = "pick 1012 1\nselect 1004 0\nclick 1001\nwait-idle\ndump\n" +
                             HoldAfterFirstDump() + "select 1004 1\nclick 1001\nwait-idle\ndump\n";
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m) + ";D=" + d.string(), [&] {
    if (tc.renamedAway) {
      fs::rename(d, moved);
    } else {
      fs::remove_all(d);
    }
    fs::create_directory(d);
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& done = r.LastDump();
  std::vector<std::string> after = LinesFrom(done, "Extracting track 2");
  ASSERT_FALSE(after.empty()) << r.out;
  EXPECT_EQ(after.back(), "File saved sucessfully!") << r.out;
  ExpectIdle(done);
  EXPECT_EQ(TrackFiles(d), std::vector<std::string>{"TRACK02.WAV"});
  ExpectWav(d / "TRACK02.WAV", m.desc(), lengths[0], lengths[1]);
  if (tc.renamedAway) {
    EXPECT_EQ(TrackFiles(moved), std::vector<std::string>{"TRACK01.WAV"});
  }
}

INSTANTIATE_TEST_SUITE_P(Roots, RootRemadeTest,
                         ::testing::Values(RootRemadeCase{"RemovedAndMadeAgain", false},
                                           RootRemadeCase{"RenamedAwayAndMadeAgain", true}),
                         testsupport::RowName());

}  // namespace
}  // namespace faults
