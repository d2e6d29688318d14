// Faults during an extraction job: read errors at every block position, a drive that goes
// not-ready, a full target partition, writes the host refuses, and the target directory or the
// image removed while the job runs. Every earlier file must stay whole, the failing track's file
// must go, the window must come back to idle.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/mount.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using e2e::IndexOf;
using e2e::Messages;

// Track 2 reads in three full blocks of 27 sectors (100, 127, 154) and a final block of 19 from
// 181; track 3 in two full blocks (200, 227) and a final block of 21 from 254.
const std::vector<std::uint32_t> kDisc = {100, 100, 75};
const char kAllTracks[] = "pick 1012 0\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n";

// The log lines after the job's last "EndSec" line.
std::vector<std::string> LogTail(const Json& dump) {
  std::vector<std::string> log = dump["log"].Strings();
  std::size_t from = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("EndSec ", 0) == 0) from = i + 1;
  }
  return std::vector<std::string>(log.begin() + static_cast<long>(from), log.end());
}

// Files of the tracks before `failing` are whole; nothing else is left.
void ExpectEarlierTracksOnly(const Machine& m, int failing) {
  std::vector<std::string> expected;
  for (int t = 1; t < failing; ++t) {
    const std::string name = "TRACK0" + std::to_string(t) + ".WAV";
    expected.push_back(name);
    ExpectWav(m.c() / name, m.desc(), TrackStart(kDisc, t), kDisc[static_cast<std::size_t>(t - 1)]);
  }
  EXPECT_EQ(TrackFiles(m.c()), expected);
}

struct ReadFaultCase {
  const char* name;
  const char* options;             // the image drive's fault hook
  int track;                       // the track whose read fails
  std::vector<std::string> lines;  // the message list after "Extracting track N"
  std::vector<std::string> log;    // the log after the failing track's "EndSec" line
};
void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

// On an image drive, and on a cdio: drive, where the fault lies under careful reading.
class ReadFaultTest : public ::testing::TestWithParam<std::tuple<ReadFaultCase, std::string>> {};

TEST_P(ReadFaultTest, EndsTheJobAndRemovesOnlyTheFailingFile) {
  const auto& [tc, kind] = GetParam();
  Machine m(kind);
  m.WriteDisc(kDisc);
  RobotResult r = m.Run(kAllTracks, Drives(m, tc.options));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();

  const std::string extracting = "Extracting track " + std::to_string(tc.track);
  std::vector<std::string> after = LinesFrom(d, extracting);
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after, tc.lines);
  EXPECT_EQ(LogTail(d), tc.log);
  EXPECT_EQ(CountOf(Messages(d), "File saved sucessfully!"), tc.track - 1);
  ExpectIdle(d);
  ExpectEarlierTracksOnly(m, tc.track);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadFaultTest,
    ::testing::Combine(::testing::Values(ReadFaultCase{"FirstBlockOfTheDisc",
                                                       "readfail=0:FF0B",
                                                       1,
                                                       {"READLONG1_ERROR: FF0B"},
                                                       {"READLONG1_ERROR: FF0B at SectorNumber= 0"}},
                                         ReadFaultCase{"FirstBlockOfATrack",
                                                       "readfail=100:FF0B",
                                                       2,
                                                       {"READLONG1_ERROR: FF0B"},
                                                       {"READLONG1_ERROR: FF0B at SectorNumber= 100"}},
                                         ReadFaultCase{"MiddleBlock",
                                                       "readfail=140:FF04",
                                                       2,
                                                       {"READLONG1_ERROR: FF04"},
                                                       {"READLONG1_ERROR: FF04 at SectorNumber= 127"}},
                                         ReadFaultCase{"LastFullBlock",
                                                       "readfail=180:FF0B",
                                                       2,
                                                       {"READLONG1_ERROR: FF0B"},
                                                       {"READLONG1_ERROR: FF0B at SectorNumber= 154"}},
                                         ReadFaultCase{"FinalShortBlock",
                                                       "readfail=199:FF0B",
                                                       2,
                                                       {"READLONG2_ERROR: FF0B"},
                                                       {"READLONG2_ERROR: FF0B", "SectorNumber= 181"}},
                                         ReadFaultCase{"FinalBlockOfTheLastTrack",
                                                       "readfail=254-274:FF08",
                                                       3,
                                                       {"READLONG2_ERROR: FF08"},
                                                       {"READLONG2_ERROR: FF08", "SectorNumber= 254"}},
                                         ReadFaultCase{"NotReadyInAMiddleBlock",
                                                       "notready-after=150",
                                                       2,
                                                       {"READLONG1_ERROR: FF02"},
                                                       {"READLONG1_ERROR: FF02 at SectorNumber= 127"}},
                                         ReadFaultCase{"NotReadyInTheFinalBlock",
                                                       "notready-after=190",
                                                       2,
                                                       {"READLONG2_ERROR: FF02"},
                                                       {"READLONG2_ERROR: FF02", "SectorNumber= 181"}}),
                       // As strings, so that the listed parameters read as words.
                       ::testing::ValuesIn(std::vector<std::string>(std::begin(e2e::kDriveKinds),
                                                                    std::end(e2e::kDriveKinds)))),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param); });

TEST(DriveFaultTest, DriveChosenAgainAfterNotReadyExtractsAgain) {
  Machine m;
  m.WriteDisc(kDisc);
  // The drive stops answering in track 2; choosing it again opens it anew.
  RobotResult r = m.Run(std::string(kAllTracks) + "menu " + std::to_string(e2e::CdItem('E')) +
                            "\nwait-idle\npick 1012 0\nselect 1004 1\nclick 1001\nwait-idle\ndump\n",
                        Drives(m, "notready-after=150"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(Messages(r.dumps[0]).back(), "READLONG1_ERROR: FF02");
  const Json& d = r.LastDump();
  std::vector<std::string> again = LinesFrom(d, "Looking for CDrom E:");
  ASSERT_FALSE(again.empty()) << r.out;
  EXPECT_EQ(again.back(), "File saved sucessfully!");
  EXPECT_EQ(d["tracks"].AsArray().size(), kDisc.size());
  ExpectIdle(d);
  ExpectWav(m.c() / "TRACK01.WAV", m.desc(), TrackStart(kDisc, 1), kDisc[0]);
  ExpectWav(m.c() / "TRACK02.WAV", m.desc(), TrackStart(kDisc, 2), kDisc[1]);
  EXPECT_EQ(TrackFiles(m.c()), (std::vector<std::string>{"TRACK01.WAV", "TRACK02.WAV"}));
}

// A full partition at start-up is listed as a partition (the probe takes it for one with room,
// as it does every drive that names a file system); the CD drive is the only one and is read at
// start. A track extracted to the full partition fails at its creation and leaves nothing.
TEST(DriveFaultTest, PartitionFullAtStartIsAPartition) {
  Machine m;
  m.WriteDisc(kDisc);
  fs::path d = m.Partition("d");
  RobotResult r = m.Run("pick 1012 1\nselect 1004 0\nclick 1001\nwait-idle\ndump\n",
                        "C=" + m.c().string() + ";D=" + d.string() + ",quota=0;" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  std::vector<std::string> lines = Messages(dump);
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "2 partitions & 1 CDrom");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 5),
            (std::vector<std::string>{"CDROM E: loaded!", "Audio-extraction OK!"}));
  EXPECT_EQ(dump["drives"].Strings(), (std::vector<std::string>{"C:", "D:"}));
  EXPECT_EQ(dump["cdroms"].AsArray().size(), 1u);
  EXPECT_EQ(dump["tracks"].AsArray().size(), kDisc.size());
  EXPECT_NE(e2e::IndexOf(lines, "DosOpen_ERROR: 70"), -1) << r.out;
  EXPECT_TRUE(fs::is_empty(d));
}

// A request of the drive that fails, through the drive table's fault option: each answers with
// its own line, and the window stays usable.
struct RequestCase {
  const char* name;
  const char* options;
  const char* script;              // after the drive's start-up reading
  std::vector<std::string> lines;  // the last lines of the message list, in order
  std::vector<std::string> files;  // the track files left on C:
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestFailureTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestFailureTest, ReportedWithItsLine) {
  const RequestCase& tc = GetParam();
  Machine m;
  m.WriteDisc(kDisc);
  RobotResult r = m.Run(std::string(tc.script) + "wait-idle\ndump\n", Drives(m, tc.options));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_GE(lines.size(), tc.lines.size()) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - std::ptrdiff_t(tc.lines.size()), lines.end()), tc.lines)
      << r.out;
  EXPECT_EQ(TrackFiles(m.c()), tc.files);
  EXPECT_EQ(r.LastDump()["boxes"].AsArray().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestFailureTest,
                         ::testing::Values(RequestCase{"DeviceStatus",
                                                       "fail=status:FF0C",
                                                       "",
                                                       {"CDROM E: loaded!", "DeviceStatus1_ERROR: FFFF00F4"},
                                                       {}},
                                           RequestCase{
                                               "DiskInfo",
                                               "fail=diskinfo:FF0C",
                                               "",
                                               {"Audio-extraction OK!", "GETAUDIODISK_ERROR! rc = FF0C"},
                                               {}},
                                           RequestCase{"TrackInfoOfTheLastTrack",
                                                       "fail=trackinfo:3:FF0B",
                                                       "pick 1012 0\nselect 1004 0\nclick 1001\nwait-idle\n",
                                                       {"File saved sucessfully!"},
                                                       {"TRACK01.WAV"}},
                                           RequestCase{"PlayAudio",
                                                       "fail=play:FF0C",
                                                       "select 1004 0\nclick 1011\n",
                                                       {"C:\\TRACK01.WAV", "PlayAudio_ERROR FF0C"},
                                                       {}},
                                           RequestCase{"StopAudio",
                                                       "fail=stop:FF0C",
                                                       "select 1004 2\nclick 1011\nwait-line Playing track "
                                                       "3\nclick 1011\nwait-line StopAudio_ERROR FF0C\n"
                                                       "wait-line Playing audio stoped -t 20\n",
                                                       {"StopAudio_ERROR FF0C", "Playing audio stoped"},
                                                       {}},
                                           // The job positions the drive without looking at the answer.
                                           RequestCase{"Seek",
                                                       "fail=seek:0:FF06",
                                                       "pick 1012 0\nselect 1004 0\nclick 1001\nwait-idle\n",
                                                       {"File saved sucessfully!"},
                                                       {"TRACK01.WAV"}},
                                           RequestCase{"ReadLongOfTheFirstBlock",
                                                       "fail=readlong:0:FF0B",
                                                       "pick 1012 0\nselect 1004 0\nclick 1001\nwait-idle\n",
                                                       {"READLONG1_ERROR: FF0B"},
                                                       {}}),
                         testsupport::RowName());

// A WAV of 100 sectors takes 235244 bytes; the space check asks for 235200 + 1024.
struct QuotaCase {
  const char* name;
  unsigned long quota;
  int refused;  // the track that finds too little space
  const char* freeAfterTrack1;
};
void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.name; }

class QuotaTest : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(QuotaTest, TrackWithoutRoomIsNotStarted) {
  const QuotaCase& tc = GetParam();
  Machine m;
  m.WriteDisc(kDisc);
  fs::path d = m.Partition("d");
  RobotResult r = m.Run("pick 1012 1\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n",
                        "C=" + m.c().string() + ";D=" + d.string() + ",quota=" + std::to_string(tc.quota) +
                            ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  std::vector<std::string> lines = Messages(dump);
  EXPECT_NE(IndexOf(lines, tc.freeAfterTrack1), -1) << r.out;
  const std::string extracting = "Extracting track " + std::to_string(tc.refused);
  const long at = IndexOf(lines, extracting);
  ASSERT_NE(at, -1) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + at + 1, lines.end()),
            std::vector<std::string>{"Insufficient capacity on HDD!"});
  ExpectIdle(dump);
  std::vector<std::string> expected;
  for (int t = 1; t < tc.refused; ++t) {
    const std::string name = "TRACK0" + std::to_string(t) + ".WAV";
    expected.push_back(name);
    ExpectWav(d / name, m.desc(), TrackStart(kDisc, t), kDisc[static_cast<std::size_t>(t - 1)]);
  }
  EXPECT_EQ(TrackFiles(d), expected);
}

INSTANTIATE_TEST_SUITE_P(Quotas, QuotaTest,
                         ::testing::Values(QuotaCase{"OneByteShortForTrack2", 235244 + 236224 - 1, 2,
                                                     "Now 236223 bytes available on D:"},
                                           QuotaCase{"ExactlyEnoughForTrack2", 235244 + 236224, 3,
                                                     "Now 236224 bytes available on D:"}),
                         testsupport::RowName());

// A partition with 3 GiB free: the figure is above what a signed 32-bit number holds, and is
// shown as it is at start-up and after a track (a tmpfs takes no memory for the room it offers).
TEST(FreeSpaceTest, AboveTwoGibibytesIsShownInFull) {
  Machine m;
  m.WriteDisc({75});
  const fs::path d = m.Partition("d");
  constexpr std::uint64_t kRoom = 3ull << 30;
  const testsupport::TestMount mount = testsupport::TestMount::Tmpfs(d, kRoom);
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  RobotResult r = m.Run("pick 1012 1\nselect 1004 0\nclick 1001\nwait-idle\ndump\n",
                        "C=" + m.c().string() + ";D=" + d.string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  EXPECT_NE(IndexOf(lines, std::to_string(kRoom) + " bytes available on D:"), -1) << r.out;
  // The track's file takes whole pages of the tmpfs.
  const std::uint64_t taken = (44 + 75 * discgen::kSectorBytes + 4095) / 4096 * 4096;
  EXPECT_NE(IndexOf(lines, "Now " + std::to_string(kRoom - taken) + " bytes available on D:"), -1) << r.out;
}

// The host refuses to let files grow past a size (the kernel's file size limit): writes fail the
// way they do on a full disk, after the space check has passed.
struct WriteFaultCase {
  const char* name;
  unsigned long limit;             // bytes any file may reach
  std::vector<std::string> lines;  // after "Extracting track 1"
};
void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.name; }

class WriteFaultTest : public ::testing::TestWithParam<WriteFaultCase> {};

TEST_P(WriteFaultTest, RefusedWriteEndsTheJobWithoutAFile) {
  const WriteFaultCase& tc = GetParam();
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  Machine m;
  m.WriteDisc(kDisc);
  // The signal the limit raises is ignored, so the write itself reports the refusal.
  const fs::path wrapper = m.root() / "limited-robot";
  e2e::WriteFile(wrapper, "#!/bin/sh\ntrap '' XFSZ\nexec /usr/bin/prlimit --fsize=" +
                              std::to_string(tc.limit) + " '" + QUILLMAR_ROBOT + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  RobotResult r = e2e::RunRobotWith(wrapper, m.c(),
                                    "pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after, tc.lines);
  ExpectIdle(d);
  EXPECT_TRUE(TrackFiles(m.c()).empty());
}

const WriteFaultCase kWriteFaults[] = {
    {"NoRoomForTheInitialSize", 40, {"DosOpen_ERROR: 70"}},
    {"FullInTheSecondBlock", 100000, {"DosWrite1_ERROR: 70"}},
    {"FullInTheFinalBlock", 200000, {"DosWrite2_ERROR: 70"}},
};

INSTANTIATE_TEST_SUITE_P(Writes, WriteFaultTest, ::testing::ValuesIn(kWriteFaults), testsupport::RowName());

// The same limit set on the program's own process, with the signal it raises in its default
// disposition (ending the process): the program itself must turn it into a failed write.
class FileSizeLimitTest : public ::testing::TestWithParam<WriteFaultCase> {};

TEST_P(FileSizeLimitTest, EndsTheJobNotTheProgram) {
  const WriteFaultCase& tc = GetParam();
  Machine m;
  m.WriteDisc(kDisc);
  RobotResult r = e2e::RunRobotLimited(m.c(), "pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n",
                                       Drives(m), tc.limit);
  ASSERT_EQ(r.signal, 0) << r.Describe();
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
  ASSERT_FALSE(after.empty()) << r.out;
  after.erase(after.begin());
  EXPECT_EQ(after, tc.lines);
  ExpectIdle(d);
  EXPECT_TRUE(TrackFiles(m.c()).empty()) << "a part of the track was left behind";
}

INSTANTIATE_TEST_SUITE_P(Writes, FileSizeLimitTest, ::testing::ValuesIn(kWriteFaults),
                         testsupport::RowName());

// Something removed by another program while the job reads track 1 slowly: the job must not
// report a file it has lost, and must not leave a part of one.
// The platform looks whether an output still has its name only every few writes and before the
// track is reported saved, so the line tells where the removal was seen.
struct RemovalCase {
  const char* name;
  const char* target;              // the typed target directory
  const char* remove;              // below the machine's root
  std::uint32_t track1;            // sectors of track 1
  std::vector<std::string> lines;  // after "Extracting track 1"; empty: both tracks are saved
};
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class RemovalTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalTest, DuringTheJob) {
  const RemovalCase& tc = GetParam();
  Machine m;
  const std::vector<std::uint32_t> lengths = {tc.track1, 75};
  m.WriteDisc(lengths);
  fs::create_directories(m.c() / "OUT");
  const fs::path file = m.c() / (tc.target[0] != '\0' ? "OUT/TRACK01.WAV" : "TRACK01.WAV");
  // At twice the audio rate track 1 takes two seconds or more; the removal comes once its first
  // block is in the file.
  const std::string script = std::string("pick 1012 0\ntype 1017 ") + tc.target +
                             "\nselect 1004 0 1\nclick 1001\nwait-line Extracting track 1\ndump\n" +
                             HoldAfterFirstDump() + "wait-idle 60\ndump\n";
  bool inFlight = false;
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m, "speed=2"), [&] {
    inFlight = WaitForSize(file, 44 + 27 * discgen::kSectorBytes, 30);
    fs::remove_all(m.root() / tc.remove);
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_TRUE(inFlight) << "the job never wrote its first block";
  const Json& d = r.LastDump();
  std::vector<std::string> after = LinesFrom(d, "Extracting track 1");
  ASSERT_FALSE(after.empty()) << r.out;
  ExpectIdle(d);
  if (tc.lines.empty()) {
    EXPECT_EQ(after.back(), "File saved sucessfully!");
    EXPECT_EQ(CountOf(after, "File saved sucessfully!"), 2) << r.out;
    ExpectWav(m.c() / "TRACK01.WAV", m.desc(), 0, lengths[0]);
    ExpectWav(m.c() / "TRACK02.WAV", m.desc(), lengths[0], lengths[1]);
  } else {
    after.erase(after.begin());
    EXPECT_EQ(after, tc.lines);
    EXPECT_TRUE(TrackFiles(m.root()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Removals, RemovalTest,
    ::testing::Values(
        // Eleven full blocks and a final one of three sectors: seen before the track is saved.
        RemovalCase{"TargetDirectory", "\\OUT", "c/OUT", 300, {"DosWrite2_ERROR: 2"}},
        RemovalCase{"OutputFile", "\\OUT", "c/OUT/TRACK01.WAV", 300, {"DosWrite2_ERROR: 2"}},
        // Eleven full blocks and no final one.
        RemovalCase{"OutputFileWholeBlocks", "\\OUT", "c/OUT/TRACK01.WAV", 297, {"DosWrite1_ERROR: 2"}},
        // Sixteen full blocks: the header and fifteen blocks are written, the sixteenth block's
        // write sees it.
        RemovalCase{"OutputFileLongTrack", "\\OUT", "c/OUT/TRACK01.WAV", 16 * 27 + 3, {"DosWrite1_ERROR: 2"}},
        // The sheet is the drive's disc: without it the drive is empty.
        RemovalCase{"CueSheet", "", "img/disc.cue", 300, {"READLONG1_ERROR: FF02"}},
        // The data stays readable through the drive's open file until the disc changes.
        RemovalCase{"BinFile", "", "img/disc.bin", 300, {}}),
    testsupport::RowName());

}  // namespace
}  // namespace faults
