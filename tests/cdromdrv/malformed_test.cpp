// Cue sheets that cannot be a disc: opening never crashes; the drive answers "unknown medium"
// and the reason names the sheet's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>

#include "helpers.h"
#include "platform/cdromdrv/backend.h"
#include "tests/support/nonregular.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace cd = cdromdrv;

// The files in bins are created beside the sheet with exactly these sizes; an empty list leaves
// the named file missing, which MissingBin relies on. The sheet is a std::string because one row
// contains a NUL byte.
struct BadSheet {
  const char* name;
  std::string sheet;
  std::vector<std::pair<const char*, std::size_t>> bins;  // files and their sizes in bytes
  const char* reason;                                     // part of the message
};

// Bytes in one raw sector; the sizes below are mostly multiples of it.
constexpr std::size_t kSec = 2352;

std::string Tracks(int n) {
  std::string s = "FILE \"a.bin\" BINARY\n";
  for (int i = 1; i <= n; ++i) {
    char line[64];
    // The modulo keeps the number at two digits, so track 100 is written as 00. The row's expected
    // message shows that the count is refused before the number is.
    std::snprintf(line, sizeof line, "TRACK %02d AUDIO\nINDEX 01 %02d:%02d:00\n", i % 100, (i - 1) / 60,
                  (i - 1) % 60);
    s += line;
  }
  return s;
}

class Malformed : public testing::TestWithParam<BadSheet> {};

TEST_P(Malformed, RefusedWithAReason) {
  const BadSheet& c = GetParam();
  cdtest::TempDir dir;
  for (auto [name, size] : c.bins) cdtest::WriteText(dir.File(name), std::string(size, '\x5A'));
  cdtest::WriteText(dir.File("bad.cue"), c.sheet);

  std::string error;
  // Opened directly first, because only this call hands back the message. The same sheet then goes
  // through the drive, which reports just a code.
  EXPECT_EQ(cd::OpenCueImage(dir.File("bad.cue"), &error), nullptr);
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;

  auto dev = cdtest::OpenImage(dir.File("bad.cue"));
  // A sheet that cannot be read still gives a device: the refusal shows in its answers, as with a
  // real drive holding a disc it cannot use. Status, disc information and reads must agree on it.
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::Report(*dev).rc, cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrUnknownMedia);
}

// Holds a NUL in the middle, so the table builds the string with an explicit length. Built from
// the pointer alone it would end after "FILE ", and sizeof less one drops just the closing NUL.
const char kGarbage[] = "FILE \0\x01\x02 BINARY\n";
const char kOneTrack[] = "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 ";

// The file sizes are chosen so that the intended rule is the one that fails. Overlapping has 2000
// sectors, ample for its starts at 750 and 375. BinShorterThanTheIndex puts track 2 at sector 750
// of a 700-sector file. LastTrackEmpty starts track 2 at sector 75 of 75, leaving it nothing.
// IndexPastThePaddedLastSector has one sector and 100 bytes, at most two sectors when padded, so a
// start at sector 2 is past the end.
INSTANTIATE_TEST_SUITE_P(
    Sheets, Malformed,
    testing::Values(
        BadSheet{"NoFile", "TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", {}, "line 1: TRACK before any FILE"},
        BadSheet{"FrameOver74",
                 std::string(kOneTrack) + "00:00:75\n",
                 {{"a.bin", 100 * kSec}},
                 "line 3: bad time"},
        BadSheet{"SecondOver59",
                 std::string(kOneTrack) + "00:60:00\n",
                 {{"a.bin", 100 * kSec}},
                 "line 3: bad time"},
        BadSheet{
            "TimeNotATime", std::string(kOneTrack) + "1:2\n", {{"a.bin", 100 * kSec}}, "line 3: bad time"},
        BadSheet{"NegativeTime", std::string(kOneTrack) + "-1:00:00\n", {{"a.bin", 100 * kSec}}, "bad time"},
        BadSheet{"BadPregap",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nPREGAP 00:02\nINDEX 01 00:00:00\n",
                 {{"a.bin", 100 * kSec}},
                 "line 3: bad time in PREGAP"},
        BadSheet{
            "Overlapping",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n",
            {{"a.bin", 2000 * kSec}},
            "line 2: the next track overlaps this one"},
        BadSheet{
            "SameStart",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
            {{"a.bin", 2000 * kSec}},
            "overlaps"},
        BadSheet{"IndexZeroAfterOne",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:01:00\n",
                 {{"a.bin", 200 * kSec}},
                 "INDEX 00 after INDEX 01"},
        BadSheet{"IndexZeroInALaterFileThanOne",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\nINDEX 00 "
                 "00:00:00\n",
                 {{"a.bin", 200 * kSec}, {"b.bin", 200 * kSec}},
                 "line 5: INDEX 00 after INDEX 01"},
        BadSheet{"TwoIndexOnes",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:01:00\n",
                 {{"a.bin", 200 * kSec}},
                 "line 4: a second INDEX 01"},
        BadSheet{"IndexNumberNotANumber",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX x1 00:00:00\n",
                 {{"a.bin", 200 * kSec}},
                 "line 3: bad INDEX number"},
        // A gap in the previous file that reaches past where the next track's INDEX 01 stands.
        BadSheet{
            "PreviousFileGapPastItsEnd",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:05:00\n"
            "FILE \"b.bin\" BINARY\nINDEX 01 00:00:00\n",
            {{"a.bin", 200 * kSec}, {"b.bin", 200 * kSec}},
            "a.bin is shorter than the sheet says"},
        BadSheet{"NoIndexOne",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n",
                 {{"a.bin", 200 * kSec}},
                 "no INDEX 01"},
        BadSheet{"NoTracks", "FILE \"a.bin\" BINARY\n", {{"a.bin", 200 * kSec}}, "no tracks"},
        BadSheet{"EmptySheet", "", {}, "no tracks"},
        BadSheet{"HundredTracks", Tracks(100), {{"a.bin", kSec}}, "line 200: more than 99 tracks"},
        BadSheet{
            "TrackNumbersSkip",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n",
            {{"a.bin", 200 * kSec}},
            "line 4: track numbers out of order"},
        BadSheet{"TrackZero",
                 "FILE \"a.bin\" BINARY\nTRACK 00 AUDIO\nINDEX 01 00:00:00\n",
                 {{"a.bin", kSec}},
                 "line 2: bad TRACK"},
        BadSheet{
            "BinShorterThanTheIndex",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n",
            {{"a.bin", 700 * kSec}},
            "shorter than the sheet says"},
        BadSheet{"LastTrackEmpty",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                 "TRACK 02 AUDIO\nINDEX 01 00:01:00\n",
                 {{"a.bin", 75 * kSec}},
                 "shorter than the sheet says"},
        BadSheet{
            "EmptyBin", std::string(kOneTrack) + "00:00:00\n", {{"a.bin", 0}}, "shorter than the sheet says"},
        BadSheet{
            "IndexPastThePaddedLastSector",
            "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n",
            {{"a.bin", kSec + 100}},
            "shorter"},
        BadSheet{"MissingBin", std::string(kOneTrack) + "00:00:00\n", {}, "line 1: cannot open"},
        BadSheet{"WaveFile",
                 "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                 {{"a.wav", 100 * kSec}},
                 "line 1: FILE type WAVE is not supported"},
        BadSheet{"FileWithoutTracks",
                 "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                 {{"a.bin", kSec}, {"b.bin", kSec}},
                 "line 1: FILE without tracks"},
        BadSheet{"Mode2Form2",
                 "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2324\nINDEX 01 00:00:00\n",
                 {{"a.bin", 10 * 2324}},
                 "line 2: track mode MODE2/2324 is not supported"},
        BadSheet{"CdgTrack",
                 "FILE \"a.bin\" BINARY\nTRACK 01 CDG\nINDEX 01 00:00:00\n",
                 {{"a.bin", 10 * 2448}},
                 "track mode CDG is not supported"},
        BadSheet{"UnknownMode",
                 "FILE \"a.bin\" BINARY\nTRACK 01 NONSENSE\nINDEX 01 00:00:00\n",
                 {{"a.bin", 10 * kSec}},
                 "line 2: unknown track mode NONSENSE"},
        BadSheet{"BinaryGarbage", std::string(kGarbage, sizeof kGarbage - 1), {}, "not a cue sheet"},
        BadSheet{"TooLongForACd",
                 std::string(kOneTrack) + "00:00:00\nPREGAP 300:00:00\n",
                 {{"a.bin", kSec}},
                 "longer than a CD"}),
    testsupport::RowName());

// Files that are no image data: refused at once. A FIFO must not block the opener, which would
// hang the table-of-contents reader; should it block, a writer is opened to set it free.
using Special = testsupport::NonRegular;
struct NotAFile {
  const char* name;
  // Written out only when sheetIsTheFifo is false; rows that open the special file itself leave it
  // empty.
  const char* sheet;    // the sheet, beside a.bin of 200 sectors
  const char* fifo;     // a special file to make in the directory, or null
  // When true, fifo must not be null, as its name becomes the path that is opened.
  bool sheetIsTheFifo;  // open the special file itself as the sheet
  const char* reason;
  // The last two fields have defaults so that plain FIFO rows can leave them out. A row that sets
  // special must also fill in sheetName, even where it is not used, as SocketAsToc does with an
  // empty one.
  const char* sheetName = "d.cue";
  Special special = Special::kFifo;
};

// Makes the special file at path; a link points beside it, to nothing or to a FIFO.
void MakeSpecial(const std::filesystem::path& path, Special special) {
  // A failed assertion returns from this helper only; the calling test carries on and has the
  // failure recorded.
  ASSERT_TRUE(testsupport::MakeNonRegular(special, path)) << path;
}

class NonRegular : public testing::TestWithParam<NotAFile> {};

TEST_P(NonRegular, RefusedWithoutBlocking) {
  const NotAFile& c = GetParam();
  cdtest::TempDir dir;
  std::filesystem::create_directory(dir / "folder.bin");
  cdtest::WriteText(dir.File("a.bin"), std::string(200 * kSec, '\0'));
  if (c.fifo) MakeSpecial(dir / c.fifo, c.special);
  const std::string cue = c.sheetIsTheFifo ? dir.File(c.fifo) : dir.File(c.sheetName);
  // Only an ordinary sheet is written. Opening a FIFO for writing would wait for a reader, and the
  // test itself would hang.
  if (!c.sheetIsTheFifo) cdtest::WriteText(cue, c.sheet);

  // Whether the call finished within the bound; if not, writers set the FIFO's readers free (as
  // often as a reader opens it again) so that the test ends.
  auto finished = [&](auto& call) {
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    // Opening a FIFO for writing with O_NONBLOCK fails while nobody reads it and succeeds once a
    // reader waits; closing it at once gives that reader end of file. For rows without a special
    // file the name "none" does not exist, so the open fails and the loop merely waits.
    while (call.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      const int writer = ::open(dir.File(c.fifo ? c.fifo : "none").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // Reached only once the call has ended. That matters because the destructor of a future from
    // std::async waits for its thread, so returning from the test earlier would hang there.
    return false;
  };
  // The async policy is needed: a deferred task would never become ready under wait_for. The
  // message is returned by value, since the string lives on the other thread's stack.
  auto opened = std::async(std::launch::async, [&] {
    std::string error;
    const bool refused = cd::OpenImage(cue, &error) == nullptr;
    return std::make_pair(refused, error);
  });
  if (!finished(opened)) FAIL() << "opening blocked";
  const auto [refused, error] = opened.get();
  EXPECT_TRUE(refused);
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;

  // Through the drive of each kind that reads sheets: the same image is no usable disc, and no
  // request blocks either (libcdio's own reader would wait on a FIFO for ever).
  for (const auto kind : cdtest::kFileKinds) {
    SCOPED_TRACE(kind == cd::DriveSpec::kImage ? "image" : "cdio");
    // Creating the device, asking for media and asking for status all run on the other thread, as
    // a block in any of them must be caught by the same time limit.
    auto asked = std::async(std::launch::async, [&] {
      auto dev = cdtest::OpenImage(cue, "", kind);
      const bool present = cd::MediaPresent({kind, cue, ""});
      return std::make_pair(cdtest::Status(*dev), present);
    });
    if (!finished(asked)) FAIL() << "the drive blocked";
    const auto [rc, present] = asked.get();
    // Either code means no usable disc, and the two kinds of drive need not choose the same one.
    EXPECT_TRUE(rc == cd::kErrUnknownMedia || rc == cd::kErrNotReady) << std::hex << rc;
    // Absence is demanded only where the sheet itself is the special file or libcdio's driver
    // reads it. For the image reader with an ordinary sheet and an unusable data file, the test
    // leaves the answer open.
    if (c.sheetIsTheFifo || kind == cd::DriveSpec::kCdioImage) {
      EXPECT_FALSE(present);
    }
  }
}

// The reasons differ by how the open goes: a FIFO, directory or device is reached and then refused
// as not regular, while a socket or a dangling link cannot be opened at all. A link to a FIFO is
// judged by its target.
INSTANTIATE_TEST_SUITE_P(
    Files, NonRegular,
    testing::Values(
        NotAFile{"FifoAsBin", "FILE \"pipe.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "pipe.bin",
                 false, "pipe.bin is not a regular file"},
        NotAFile{"DirectoryAsBin", "FILE \"folder.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", nullptr,
                 false, "folder.bin is not a regular file"},
        NotAFile{"DeviceAsBin", "FILE \"/dev/zero\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", nullptr,
                 false, "/dev/zero is not a regular file"},
        NotAFile{"FifoAsSecondBin",
                 "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                 "FILE \"pipe.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                 "pipe.bin", false, "pipe.bin is not a regular file"},
        NotAFile{"FifoAsSheet", "", "pipe.cue", true, "not a regular file"},
        NotAFile{"SocketAsBin", "FILE \"sock.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "sock.bin",
                 false, "cannot open", "d.cue", Special::kSocket},
        NotAFile{"DanglingLinkAsBin", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                 "gone.bin", false, "cannot open", "d.cue", Special::kDanglingLink},
        NotAFile{"LinkToAFifoAsBin", "FILE \"link.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                 "link.bin", false, "link.bin is not a regular file", "d.cue", Special::kLinkToFifo},
        NotAFile{"FifoAsToc", "", "pipe.toc", true, "not a regular file"},
        NotAFile{"FifoAsTocFile", "CD_DA\nTRACK AUDIO\nFILE \"pipe.raw\" 0\n", "pipe.raw", false,
                 "pipe.raw is not a regular file", "d.toc"},
        NotAFile{"SocketAsToc", "", "sock.toc", true, "cannot", "", Special::kSocket},
        NotAFile{"FifoAsNrg", "", "pipe.nrg", true, "not a regular file"},
        // Named as the sheet is, where libcdio's own reader looks for it.
        NotAFile{"FifoAsTheSheetsOwnBin", "FILE \"d.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                 "d.bin", false, "d.bin is not a regular file"}),
    testsupport::RowName());

// Modes that are not audio but can be read: the driver opens them and marks them as data.
TEST(NonAudioTracks, OpenAsDataTracks) {
  // Each mode is paired with the bytes one of its sectors takes in the file.
  const std::pair<const char*, std::size_t> modes[] = {
      {"MODE1/2352", 2352}, {"MODE2/2352", 2352}, {"MODE1/2048", 2048}, {"MODE2/2336", 2336}};
  for (auto [mode, size] : modes) {
    SCOPED_TRACE(mode);
    cdtest::TempDir dir;
    // Thirty sectors of the mode's own size are followed by five audio sectors of 2352 bytes. For
    // MODE1/2048 that is 61440 + 11760 = 73200 bytes, so dividing the whole file by one sector
    // size would not give the 35 sectors expected below.
    cdtest::WriteText(dir.File("a.bin"), std::string(30 * size + 5 * 2352, '\x33'));
    cdtest::WriteText(dir.File("d.cue"), std::string("FILE \"a.bin\" BINARY\nTRACK 01 ") + mode +
                                             "\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:30\n");
    auto dev = cdtest::OpenImage(dir.File("d.cue"));
    const cdtest::ReportedDisc disc = cdtest::Report(*dev);
    ASSERT_EQ(disc.rc, 0u);
    ASSERT_EQ(disc.tracks.size(), 2u);
    EXPECT_EQ(disc.tracks[0].control, 0x41);
    EXPECT_EQ(disc.tracks[1].start, 30u);
    EXPECT_EQ(disc.leadOut, 35u);
    // Reads the whole disc in one request, across the change of sector size at sector 30.
    EXPECT_EQ(cdtest::ReadLong(*dev, 0, 35).rc, 0u);
  }
}

// Random bytes and random cuts of a good sheet: never a crash, never a disc that lies.
TEST(NoiseSheets, NeverCrash) {
  cdtest::TempDir dir;
  cdtest::WriteText(dir.File("a.bin"), std::string(300 * kSec, '\0'));
  // Uses PREGAP, INDEX 00 and FLAGS besides the basic lines, so that the edits reach those parts
  // of the parser as well.
  const std::string good =
      "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:01:00\n"
      "INDEX 00 00:01:00\nINDEX 01 00:02:00\nTRACK 03 AUDIO\nFLAGS DCP\nINDEX 01 00:03:00\n";
  // The fixed seed gives the same 200 sheets on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    std::string sheet = good;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The modulo needs a sheet that is not empty, which the check at the end of the loop body
      // keeps true for the next edit.
      const std::size_t at = rng() % sheet.size();
      switch (rng() % 3) {
        case 0:
          sheet[at] = char(rng() % 128);
          break;
        case 1:
          // erase stops at the end of the string, so a cut of up to 8 characters near the end is
          // allowed.
          sheet.erase(at, 1 + rng() % 8);
          break;
        default:
          // Picks one of six characters that carry meaning in a sheet: colon, zero, space,
          // newline, quote or nine. The modulo leaves out the literal's closing NUL.
          sheet.insert(at, 1, ":0 \n\"9"[rng() % 6]);
          break;
      }
      if (sheet.empty()) sheet = "x";
    }
    cdtest::WriteText(dir.File("n.cue"), sheet);
    std::string error;
    auto image = cd::OpenCueImage(dir.File("n.cue"), &error);
    // Refusal is a valid outcome for a damaged sheet, but it must come with a reason. Some edits
    // leave the sheet readable, and those go on to the checks below.
    if (!image) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    std::string why;
    EXPECT_TRUE(cd::ValidLayout(image->Layout(), &why)) << why << "\n" << sheet;
    std::vector<std::uint8_t> sector(kSec);
    const auto& layout = image->Layout();
    // Reading the sector just before the lead-out shows that the reported length is backed by
    // something readable, beyond being consistent in itself.
    EXPECT_EQ(image->Read(layout.leadOut - 1, 1, sector.data()), 0u) << sheet;
  }
}

}  // namespace
