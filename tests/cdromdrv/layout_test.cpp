// The disc layout the driver reports: against libcdio's own cd-info for single-FILE images, and
// against the cue sheet's arithmetic for multi-FILE, PREGAP and POSTGAP images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "helpers.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

using cdtest::ReportedDisc;
using cdtest::ReportedTrack;
using discgen::Audio;
using discgen::Data;
using discgen::TrackDesc;

// Small edits of a track description, so the tables read as the disc they describe.
TrackDesc Gap(TrackDesc d, std::uint32_t n) { return d.gap = n, d; }
// The comma assigns into the by-value copy and then yields it, so the caller's description stays
// as it was and edits nest: Dcp(Gap(Pregap(Audio(100), 30), 20)) sets three fields on one track.
TrackDesc Pregap(TrackDesc d, std::uint32_t n) { return d.pregap = n, d; }
TrackDesc Postgap(TrackDesc d, std::uint32_t n) { return d.postgap = n, d; }
TrackDesc Dcp(TrackDesc d) { return d.dcp = true, d; }
TrackDesc Pre(TrackDesc d) { return d.pre = true, d; }
TrackDesc FourChannel(TrackDesc d) { return d.fourChannel = true, d; }

// What cd-info prints for an image, in the driver's terms.
ReportedDisc CdInfo(const std::string& option, const std::string& path) {
  ReportedDisc disc;
  // From the image's directory: libcdio finds a TOC's data files relative to the current one.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // The single quotes keep a path with spaces in one piece, and 2>&1 brings cd-info's error output
  // into the same text, so the failure message at the end of this function can show it.
  const std::string cmd = "cd '" + dir + "' && " + std::string(CD_INFO) + " --no-cddb --no-device-info -q " +
                          option + " '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  // EXPECT_NE only records the failure, and ASSERT_NE cannot be used in a function that returns a
  // value, so a null pipe needs its own return before fread.
  if (!pipe) return disc;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  std::istringstream lines(out);
  bool inList = false;
  for (std::string line; std::getline(lines, line);) {
    unsigned first = 0, last = 0;
    // The list heading gives the track range and opens the part of the output worth parsing; what
    // comes before it is skipped, so a stray line there cannot pass for a track.
    if (std::sscanf(line.c_str(), "CD-ROM Track List (%u - %u)", &first, &last) == 2) {
      disc.first = first;
      disc.last = last;
      inList = true;
      continue;
    }
    if (!inList) continue;
    unsigned number = 0, lsn = 0, channels = 0;
    char msf[16] = {}, type[16] = {}, green[16] = {}, copy[16] = {}, pre[16] = {};
    // sscanf returns how many columns it filled. A row counts from four on (number, MSF, LSN,
    // type); the later columns may be missing, and their buffers then stay empty and match no
    // "yes".
    const int got = std::sscanf(line.c_str(), " %u: %15s %u %15s %15s %15s %u %15s", &number, msf, &lsn, type,
                                green, copy, &channels, pre);
    if (got < 4) continue;
    // The lead-out row ends the list. Stopping here keeps later output from being added as tracks.
    if (std::string(type) == "leadout") {
      disc.leadOut = lsn;
      break;
    }
    const bool audio = std::string(type) == "audio";
    // Builds the control nibble: 4 for data, 2 for copy permitted, 1 for pre-emphasis, 8 for four
    // channels. It goes into the high half of the byte with a 1 in the low half, so audio with
    // copy and pre-emphasis gives 0x31 and plain data 0x41.
    unsigned nibble = audio ? 0 : 4;
    if (std::string(copy) == "yes") nibble |= 2;
    if (audio && got >= 8 && std::string(pre) == "yes") nibble |= 1;
    if (audio && got >= 7 && channels == 4) nibble |= 8;
    disc.tracks.push_back({lsn, std::uint8_t(nibble << 4 | 1)});
  }
  // Without the heading the result would be an empty disc; failing here shows what cd-info really
  // printed instead of a bare mismatch later.
  EXPECT_TRUE(inList) << out;
  return disc;
}

// Only got.rc is checked, so want.rc can keep its default. The track counts are asserted before
// the loop because it indexes both vectors; that assertion leaves this helper, not the calling
// test. The control bytes are cast to int to be printed as numbers rather than characters.
void ExpectSameDisc(const ReportedDisc& got, const ReportedDisc& want) {
  EXPECT_EQ(got.rc, 0u);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.last, want.last);
  EXPECT_EQ(got.leadOut, want.leadOut);
  ASSERT_EQ(got.tracks.size(), want.tracks.size());
  for (std::size_t i = 0; i < got.tracks.size(); ++i) {
    EXPECT_EQ(got.tracks[i].start, want.tracks[i].start) << "track " << got.first + i;
    EXPECT_EQ(int(got.tracks[i].control), int(want.tracks[i].control)) << "track " << got.first + i;
  }
}

struct SingleFileCase {
  const char* name;
  std::vector<TrackDesc> tracks;
};

class AgainstCdInfo : public testing::TestWithParam<SingleFileCase> {};

TEST_P(AgainstCdInfo, EveryTrackStartControlAndTheLeadOut) {
  // An empty string, or one holding NOTFOUND as CMake leaves it after a failed search, means there
  // is no program to compare with, so the test is skipped rather than failed.
  if (std::string(CD_INFO).empty() || std::string(CD_INFO).find("NOTFOUND") != std::string::npos) {
    GTEST_SKIP() << "cd-info is not installed (scripts/setup installs it)";
  }
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = GetParam().tracks;
  const auto disc = cdtest::Write(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_NE(dev, nullptr);
  // Both sides read the same cue sheet independently. The generator's own layout is left out, so a
  // mistake in it cannot hide one in the driver.
  ExpectSameDisc(cdtest::Report(*dev), CdInfo("--cue-file", disc.cuePath));
}

// These rows carry no expected numbers, as cd-info supplies them. In IndexZeroGaps, for instance,
// the tracks start at 0, 100 + 30 = 130 and 130 + 120 + 75 = 325, because a gap comes before its
// track's start.
INSTANTIATE_TEST_SUITE_P(
    SingleFile, AgainstCdInfo,
    testing::Values(SingleFileCase{"ThreeAudio", {Audio(300), Audio(450), Audio(200)}},
                    SingleFileCase{"OneTrack", {Audio(10)}},
                    SingleFileCase{"Flags", {Pre(Dcp(Audio(100))), FourChannel(Audio(150)), Dcp(Audio(75))}},
                    SingleFileCase{"DataTrackFirst", {Data(300), Audio(200), Audio(150)}},
                    SingleFileCase{"DataTrackBetween", {Audio(120), Data(90), Audio(60)}},
                    SingleFileCase{"IndexZeroGaps", {Audio(100), Gap(Audio(120), 30), Gap(Audio(90), 75)}},
                    SingleFileCase{"GapBeforeTrackOne", {Gap(Audio(100), 150), Audio(50)}}),
    testsupport::RowName());

// Layouts only the sheet itself can tell (cd-info ignores PREGAP and reads a single FILE).
struct ArithmeticCase {
  const char* name;
  discgen::DiscDesc desc;
  unsigned first, last;
  // The lead-out and the track starts are sectors counted by hand; deriving them from desc would
  // repeat the arithmetic under test.
  std::uint32_t leadOut;
  std::vector<ReportedTrack> tracks;
};

discgen::DiscDesc Desc(std::vector<TrackDesc> tracks, bool perTrack, unsigned first = 1) {
  discgen::DiscDesc d;
  d.tracks = std::move(tracks);
  d.filePerTrack = perTrack;
  d.firstTrack = first;
  return d;
}

class SheetArithmetic : public testing::TestWithParam<ArithmeticCase> {};

TEST_P(SheetArithmetic, DriverAndGeneratorAgreeWithTheHandCount) {
  const ArithmeticCase& c = GetParam();
  cdtest::TempDir dir;
  const auto disc = cdtest::Write(c.desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_NE(dev, nullptr);
  ReportedDisc want;
  want.first = c.first;
  want.last = c.last;
  want.leadOut = c.leadOut;
  want.tracks = c.tracks;
  ExpectSameDisc(cdtest::Report(*dev), want);

  // Other tests take their expectations from the generator's layout: it must say the same.
  ASSERT_EQ(disc.layout.tracks.size(), c.tracks.size());
  // The starts and lead-out are held to the same hand count as the driver's, so the two cannot
  // agree on a shared error.
  EXPECT_EQ(disc.layout.leadOut, c.leadOut);
  for (std::size_t i = 0; i < c.tracks.size(); ++i) {
    EXPECT_EQ(disc.layout.tracks[i].start, c.tracks[i].start);
    EXPECT_EQ(disc.layout.tracks[i].control, c.tracks[i].control);
  }
}

// Each start is the sum of what lies before it. For EverythingPerTrack: 80 + 150 ends track 1 at
// 230, PREGAP 30 and gap 20 put track 2 at 280, its 100 sectors put track 3 at 380, and 40 more
// give the lead-out at 420.
INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetArithmetic,
    testing::Values(
        // 100 | gap 25 + 200 | 50
        ArithmeticCase{"FilePerTrack",
                       Desc({Audio(100), Gap(Audio(200), 25), Audio(50)}, true),
                       1,
                       3,
                       375,
                       {{0, 0x01}, {125, 0x01}, {325, 0x01}}},
        // 100 | PREGAP 150 + 200 | 60
        ArithmeticCase{"PregapInOneFile",
                       Desc({Audio(100), Pregap(Audio(200), 150), Audio(60)}, false),
                       1,
                       3,
                       510,
                       {{0, 0x01}, {250, 0x01}, {450, 0x01}}},
        // data 80 + POSTGAP 150 | PREGAP 30 + gap 20 + 100 dcp | 40
        ArithmeticCase{"EverythingPerTrack",
                       Desc({Postgap(Data(80), 150), Dcp(Gap(Pregap(Audio(100), 30), 20)), Audio(40)}, true),
                       1,
                       3,
                       420,
                       {{0, 0x41}, {280, 0x21}, {380, 0x01}}},
        // A sheet whose first TRACK is 03.
        ArithmeticCase{
            "FirstTrackThree", Desc({Audio(60), Audio(70)}, false, 3), 3, 4, 130, {{0, 0x01}, {60, 0x01}}}),
    testsupport::RowName());

// A sheet written by hand, two tracks in the first FILE and one in the second, checks the
// layout without the generator.
TEST(HandWrittenSheet, TracksFromEveryFileInOrder) {
  cdtest::TempDir dir;
  cdtest::WriteText(dir.File("a.bin"), std::string(500 * 2352, '\0'));
  cdtest::WriteText(dir.File("b.bin"), std::string(300 * 2352, '\0'));
  // The byte order mark and the CRLF line ends are part of the test. The \xBF escape stops at the
  // R of REM only because R is no hex digit; a first word beginning with A to F would be swallowed
  // by it.
  cdtest::WriteText(dir.File("hand.cue"),
                    "\xEF\xBB\xBFREM written by hand, saved with a byte order mark\r\n"
                    "FILE \"a.bin\" BINARY\r\n"
                    "  TRACK 01 AUDIO\r\n"
                    "    INDEX 01 00:00:00\r\n"
                    "  TRACK 02 AUDIO\r\n"
                    "    FLAGS PRE\r\n"
                    "    INDEX 00 00:03:00\r\n"  // sector 225
                    "    INDEX 01 00:04:00\r\n"  // sector 300
                    "FILE \"B.BIN\" BINARY\r\n"  // the case differs from the file's
                    "  TRACK 03 AUDIO\r\n"
                    "    PREGAP 00:01:00\r\n"      // 75 sectors of silence
                    "    INDEX 01 00:00:10\r\n");  // 10 sectors into b.bin
  auto dev = cdtest::OpenImage(dir.File("hand.cue"));
  ASSERT_NE(dev, nullptr);
  ReportedDisc want;
  want.first = 1;
  want.last = 3;
  // The PREGAP takes up 75 disc sectors although neither file holds them. Track 3 starts 10
  // sectors further on, since the part of b.bin before its INDEX 01 counts too: 500 + 75 + 10 =
  // 585.
  want.leadOut = 500 + 75 + 300;
  want.tracks = {{0, 0x01}, {300, 0x11}, {500 + 75 + 10, 0x01}};
  ExpectSameDisc(cdtest::Report(*dev), want);
}

// cdrdao TOC images are read by the driver's own reader; on a plain layout it must report what
// libcdio's cd-info does.
TEST(TocImage, AgreesWithCdInfo) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {Audio(100), Audio(200)};
  const auto disc = cdtest::Write(desc, dir);
  // The two times after the file name are start and length: 00:01:25 is 75 + 25 = 100 sectors and
  // 00:02:50 is 150 + 50 = 200. COPY and PRE_EMPHASIS together make the control byte 0x31.
  cdtest::WriteText(dir.File("disc.toc"),
                    "CD_DA\n"
                    "TRACK AUDIO\nFILE \"disc.bin\" 00:00:00 00:01:25\n"
                    "TRACK AUDIO\nCOPY\nPRE_EMPHASIS\nFILE \"disc.bin\" 00:01:25 00:02:50\n");
  auto dev = cdtest::OpenImage(dir.File("disc.toc"));
  ASSERT_NE(dev, nullptr);
  const ReportedDisc got = cdtest::Report(*dev);
  ReportedDisc want;
  want.first = 1;
  want.last = 2;
  want.leadOut = 300;
  want.tracks = {{0, 0x01}, {100, 0x31}};
  // The hand count comes first, so the TOC reader is still checked on a machine without cd-info.
  ExpectSameDisc(got, want);
  if (!std::string(CD_INFO).empty() && std::string(CD_INFO).find("NOTFOUND") == std::string::npos) {
    ExpectSameDisc(got, CdInfo("--toc-file", dir.File("disc.toc")));
  }
}

}  // namespace
