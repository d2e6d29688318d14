// The table-of-contents reader on generated images through the real driver.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom_support.h"
#include "mainwin/shared.h"
#include "tools/mkdisc/discgen.h"

namespace {

using namespace cdrom_test;
using Lines = std::vector<std::string>;

// Track-info requests as the reader sent them, and the faults put in front of the driver.
std::vector<int> askedTracks;
// Zero turns this fault off, since the driver is asked for tracks from 1 up. The number is
// compared on each request, so a test can set it after the disc is in.
int failTrack = 0;  // Get Audio Track Info of this track fails
// Read only when failTrack matches. SetUp does not reset it, so a test that sets failTrack sets
// this as well.
APIRET failRc = 0;
// Off is -1 rather than 0 because a LastTrack of 0 is itself a case under test.
int reportedLastTrack = -1;  // >= 0: Get Audio Disk Info reports this LastTrack
// The status of a drive without a disc as drives give it: no error, the no-disc bit set. Our
// image drives answer not ready instead.
bool statusWithoutDisc = false;

// Stands between the reader and the driver once SetUp has installed it. A failing track request is
// answered here without the driver; the other two faults let the driver answer first and then
// change its result, so whatever they don't touch is the driver's own.
APIRET FaultyIOCtl(HFILE h, ULONG category, ULONG function, void* parm, ULONG parmMax, ULONG* parmLen,
                   void* data, ULONG dataMax, ULONG* dataLen) {
  if (category == IOCTL_CDROMAUDIO && function == CDROMAUDIO_GETAUDIOTRACK) {
    int track = static_cast<PDiskInfo*>(parm)->TrackNumber;
    // Recorded before the fault is applied, so a refused request still shows in askedTracks and a
    // test can tell that the reader went on after it.
    askedTracks.push_back(track);
    if (track == failTrack) return failRc;
  }
  APIRET rc = DosDevIOCtl(h, category, function, parm, parmMax, parmLen, data, dataMax, dataLen);
  // Only the status request is turned into a success. A later disk info request on the same empty
  // drive still gets the driver's not-ready code, which is how EmptyDriveDisablesTheButtonsAgain
  // gets past the status check and fails one step later.
  if (rc == CD_NOT_READY && statusWithoutDisc && category == IOCTL_CDROMDISK &&
      function == CDROMDISK_DEVICESTATUS) {
    const std::uint8_t noDisc[4] = {0x00, 0x08, 0, 0};
    std::memcpy(data, noDisc, sizeof noDisc);
    return NO_ERROR;
  }
  // Just LastTrack is overwritten; the first track and the lead-out stay those of the disc, so the
  // totals remain right under a false track count.
  if (rc == NO_ERROR && category == IOCTL_CDROMAUDIO && function == CDROMAUDIO_GETAUDIODISK &&
      reportedLastTrack >= 0)
    static_cast<AudioData*>(data)->LastTrack = static_cast<std::uint8_t>(reportedLastTrack);
  return rc;
}

// Runs the reader against an image drive with FaultyIOCtl in between. The reader works on globals
// that outlive a test, so SetUp puts them into a known state. A test then inserts a disc (or
// nothing), sets its faults, opens the log if it needs one, runs GetToC_Thread in a TestDialog and
// compares the dialog, the log and TrackTable.
class Toc : public ::testing::Test {
 protected:
  void SetUp() override {
    askedTracks.clear();
    failTrack = 0;
    reportedLastTrack = -1;
    statusWithoutDisc = false;
    SetDevIOCtlCall(FaultyIOCtl);
    TargetDrive[0] = '\0';
    Settings = SettingsRecord{};
    // A marker no successful reading leaves behind: a complete one sets 0, so a 9 found afterwards
    // means the reader stopped early.
    CurrentTrack = 9;
    ExtractState = 0;
    std::memset(TrackTable, 0xAB, sizeof TrackTable);  // as an earlier disc may have left it
  }
  // Runs after a failed ASSERT too, and before the fixture's members are destroyed, so the drive
  // and the log are closed while both directories still exist.
  void TearDown() override {
    SetDevIOCtlCall(nullptr);
    CloseDrive();
    CloseLog();
  }

  // Writes the disc and opens it as drive E; the log file goes to C:.
  void Insert(const std::vector<discgen::TrackDesc>& tracks, unsigned firstTrack = 1) {
    discgen::DiscDesc desc;
    desc.tracks = tracks;
    desc.firstTrack = firstTrack;
    discgen::WrittenDisc disc;
    std::string error;
    ASSERT_TRUE(discgen::WriteDisc(desc, discs.str(), &disc, &error)) << error;
    // This table also gives C: its directory, so a test calls Insert or InsertNothing before it
    // opens C:\Quillmar.LOG.
    UseDrives("C=" + dir.str() + ";E=image:" + disc.cuePath);
    ASSERT_EQ(OpenDrive('E'), NO_ERROR);
  }
  // The sheet does not exist, yet opening the drive succeeds; the missing disc shows only when the
  // reader sends its first request.
  void InsertNothing() {
    UseDrives("C=" + dir.str() + ";E=image:" + discs.str() + "/missing.cue");
    ASSERT_EQ(OpenDrive('E'), NO_ERROR);
  }
  // Closes the log before reading it, so a test that runs the reader again must call OpenLog again
  // first.
  std::string Log() {
    CloseLog();
    return ReadHostFile(dir.str() + "/Quillmar.LOG");
  }

  TempDir dir;
  TempDir discs;
};

// The whitespace-separated fields of a row.
std::vector<std::string> Fields(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

TEST_F(Toc, TwoTrackDiscRowsTotalsAndControls) {
  Insert({discgen::Audio(300), discgen::Audio(300)});
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));

  // 300 sectors at 75 a second are 4.00 seconds, and at 2352 bytes each 705600 bytes. Track 2
  // starts at 300, where track 1 ends.
  EXPECT_EQ(dialog.Items(kTrackList),
            (Lines{" 01      0 00:04.00      4.00      300      705600  0  0  0  0  1",
                   " 02    300 00:04.00      4.00      300      705600  0  0  0  0  1"}));
  // The totals count from 00:00.00, so they exceed the rows by 150 sectors.
  EXPECT_EQ(dialog.Text(kTotals), "Total:    00:10.00     10.00      750     1764000");
  EXPECT_EQ(dialog.Items(kMessages), Lines{"Audio-extraction OK!"});

  const struct {
    std::uint32_t beg, end, bytes;
    std::uint8_t second;
  } expected[] = {{0, 300, 705600, 2}, {300, 600, 705600, 6}};
  for (int i = 0; i < 2; ++i) {
    const TrackRecord& rec = TrackTable[i];
    EXPECT_EQ(rec.BegSec, expected[i].beg) << i;
    EXPECT_EQ(rec.EndSec, expected[i].end) << i;
    EXPECT_DOUBLE_EQ(rec.Seconds, 4.0) << i;
    EXPECT_EQ(rec.SizeBytes, expected[i].bytes) << i;
    EXPECT_EQ(rec.Address.Minute, 0) << i;
    // The address counts from 150 sectors before sector 0: track 1 lies at 150 / 75 = 2 seconds,
    // track 2 at (300 + 150) / 75 = 6.
    EXPECT_EQ(rec.Address.Second, expected[i].second) << i;
    EXPECT_EQ(rec.Address.Frame, 0) << i;
    EXPECT_EQ(rec.Control, 0x01) << i;
  }
  EXPECT_EQ(askedTracks, (std::vector<int>{1, 2}));

  for (USHORT id : {kLoadToc, kExtract, kPlay, kDriveBox}) EXPECT_TRUE(dialog.Enabled(id)) << id;
  EXPECT_FALSE(dialog.Enabled(kTargetDir)) << "no target drive chosen";
  EXPECT_TRUE(dialog.Visible(kHeader));
  EXPECT_TRUE(dialog.Visible(kTotals));
  EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
  EXPECT_EQ(CurrentTrack.load(), 0);
}

TEST_F(Toc, SingleTrackFromTheLeadOutAndTargetFieldWithADrive) {
  Insert({discgen::Audio(225)});
  // Must be set before the run, since the reader enables the target field according to it; SetUp
  // left it empty.
  std::snprintf(TargetDrive, sizeof TargetDrive, "C:");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_EQ(dialog.Items(kTrackList),
            Lines{" 01      0 00:03.00      3.00      225      529200  0  0  0  0  1"});
  EXPECT_EQ(dialog.Text(kTotals), "Total:    00:05.00      5.00      375      882000");
  EXPECT_TRUE(dialog.Enabled(kTargetDir));
}

TEST_F(Toc, ControlBitsInTheirOwnRowAndColumn) {
  auto flagged = [](discgen::TrackDesc t, bool dcp, bool pre, bool four) {
    t.dcp = dcp;
    t.pre = pre;
    t.fourChannel = four;
    return t;
  };
  // One track per flag, then one with three at once. The plain track at the end shows that bits of
  // the row before it do not carry over.
  Insert({discgen::Audio(100), discgen::Data(100), flagged(discgen::Audio(100), true, false, false),
          flagged(discgen::Audio(100), false, true, false), flagged(discgen::Audio(100), false, false, true),
          flagged(discgen::Audio(100), true, true, true), discgen::Audio(100)});
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  // AC (4CH), TT (data), CB (DCP), AT (PRE), TA (ADR)
  const std::vector<std::vector<std::string>> columns = {{"0", "0", "0", "0", "1"}, {"0", "1", "0", "0", "1"},
                                                         {"0", "0", "1", "0", "1"}, {"0", "0", "0", "1", "1"},
                                                         {"1", "0", "0", "0", "1"}, {"1", "0", "1", "1", "1"},
                                                         {"0", "0", "0", "0", "1"}};
  Lines rows = dialog.Items(kTrackList);
  ASSERT_EQ(rows.size(), columns.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> fields = Fields(rows[i]);
    ASSERT_EQ(fields.size(), 11u) << rows[i];
    // Fields 0 to 5 are number, start, time, seconds, sectors and bytes; the five control columns
    // begin at 6.
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 6, fields.end()), columns[i]) << rows[i];
  }
}

TEST_F(Toc, LogBlockGoesToTheLogFileOnly) {
  // In both blocks the lead-out is 600 + 150 = 750 sectors, or 00:10.00, which as one number is 10
  // * 256 = 2560.
  const struct {
    std::uint32_t cacheFlags;
    std::uint8_t sectors;
    const char* block;
  } cases[] = {
      {0x5000, 27,
       "Cache is            = ON\nNumber of Sectors   = 27\nAudioData.FirstTrack= 1\n"
       "AudioData.LastTrack = 2\nLeadOut             = 2560\n"},
      {0, 4,
       "Cache is            = OFF\nNumber of Sectors   = 4\nAudioData.FirstTrack= 1\n"
       "AudioData.LastTrack = 2\nLeadOut             = 2560\n"},
  };
  Insert({discgen::Audio(300), discgen::Audio(300)});
  for (const auto& c : cases) {
    // Log() closed the file in the pass before; opening it again replaces it, so each comparison
    // sees one block alone.
    OpenLog("C:\\Quillmar.LOG");
    Settings.CacheFlags = c.cacheFlags;
    Settings.SectorsPerTransfer = c.sectors;
    TestDialog dialog;
    ASSERT_TRUE(dialog.Run(GetToC_Thread));
    EXPECT_EQ(Log(), c.block);
    EXPECT_EQ(dialog.Items(kMessages), Lines{"Audio-extraction OK!"});
  }
}

TEST_F(Toc, LeadOutBeyondAMinuteInTheLog) {
  // 01:02.03 as one number: 1 * 65536 + 2 * 256 + 3.
  Insert({discgen::Audio(60 * 75 + 3)});
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_NE(Log().find("LeadOut             = 66051\n"), std::string::npos);
  // The track's 4503 sectors and the 150 before it make 4653 = 62 * 75 + 3, hence 01:02.03; the 3
  // frames are 3 / 75 = 0.04 seconds.
  EXPECT_EQ(dialog.Text(kTotals), "Total:    01:02.03     62.04     4653    10943856");
}

TEST_F(Toc, EmptyDriveDisablesTheButtonsAgain) {
  InsertNothing();
  statusWithoutDisc = true;
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  // These are switched on by hand so that finding them disabled afterwards proves the reader did
  // it, not the dialog's starting state.
  WinEnableWindow(WinWindowFromID(dialog.hwnd(), kLoadToc), TRUE);
  WinEnableWindow(WinWindowFromID(dialog.hwnd(), kPlay), TRUE);
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Audio-extraction OK!", "GETAUDIODISK_ERROR! rc = FF02"}));
  EXPECT_EQ(Log(), "GETAUDIODISK_ERROR! rc = FF02\n");
  for (USHORT id : {kLoadToc, kExtract, kPlay}) EXPECT_FALSE(dialog.Enabled(id)) << id;
  // The drive box stays usable when the drive merely has no disc; after a failed status request,
  // in the next test, it does not.
  EXPECT_TRUE(dialog.Enabled(kDriveBox));
  EXPECT_FALSE(dialog.Visible(kHeader));
  EXPECT_TRUE(dialog.Items(kTrackList).empty());
  EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
  EXPECT_EQ(CurrentTrack.load(), 9) << "only a complete reading clears it";
}

// statusWithoutDisc stays false, so the driver's FF02 reaches the reader as a failed status
// request. It stops there: no "OK" message, no disk info request, and ExtractState still 0 as
// SetUp left it.
TEST_F(Toc, DeviceStatusFailureEndsAtOnce) {
  InsertNothing();
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  // The negated return code, in 32-bit two's complement.
  EXPECT_EQ(dialog.Items(kMessages), Lines{"DeviceStatus1_ERROR: FFFF00FE"});
  // The log gets the plain return code on a line of its own, which the dialog does not show.
  EXPECT_EQ(Log(), "DeviceStatusErrorCode= FF02\nDeviceStatus1_ERROR: FFFF00FE\n");
  EXPECT_EQ(ExtractState.load(), 0);
  for (USHORT id : {kExtract, kDriveBox, kPlay}) EXPECT_FALSE(dialog.Enabled(id)) << id;
  EXPECT_FALSE(dialog.Visible(kTotals));
}

// The tracks start at 0, 100, 300 and 600, with the lead-out at 1000. Losing the start of track 3
// costs two rows, while track 4 keeps its own start and ends at the lead-out: 1000 - 600 = 400
// sectors.
TEST_F(Toc, FailedTrackInfoInTheMiddle) {
  Insert({discgen::Audio(100), discgen::Audio(200), discgen::Audio(300), discgen::Audio(400)});
  failTrack = 3;
  failRc = 0xFF0B;
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Audio-extraction OK!", "GETAUDIOTRACK_ERROR! rc = FF0B"}));
  EXPECT_NE(Log().find("\nGETAUDIOTRACK_ERROR! rc = FF0B\n"), std::string::npos);
  EXPECT_EQ(askedTracks, (std::vector<int>{1, 2, 3, 4}));
  // Track 2 ends where track 3 starts, which the drive did not tell: neither is listed, and the
  // lines hold the records of tracks 1 and 4 with their own sectors.
  Lines rows = dialog.Items(kTrackList);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], " 01      0 00:01.25      1.33      100      235200  0  0  0  0  1");
  EXPECT_EQ(rows[1], " 04    600 00:05.25      5.33      400      940800  0  0  0  0  1");
  EXPECT_EQ(TrackNumberOfLine(0), 1u);
  EXPECT_EQ(TrackNumberOfLine(1), 4u);
  EXPECT_EQ(TrackTable[0].EndSec, 100u);
  EXPECT_EQ(TrackTable[1].BegSec, 600u);
  EXPECT_EQ(TrackTable[1].EndSec, 1000u);
  EXPECT_EQ(TrackTable[1].SizeBytes, 400u * 2352);
  EXPECT_EQ(TrackTable[2].Control, 0xAB) << "no record past the listed lines is written";
  EXPECT_EQ(CurrentTrack.load(), 0);
  EXPECT_TRUE(dialog.Enabled(kPlay));
}

// Track 1 starts at sector 0 whatever the drive says: when its info fails it is still listed,
// from 0 to track 2's start, with no control bits, since none were read.
TEST_F(Toc, FailedTrackInfoOfTrackOneKeepsItsRow) {
  Insert({discgen::Audio(100), discgen::Audio(200)});
  failTrack = 1;
  failRc = 0xFF0B;
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Audio-extraction OK!", "GETAUDIOTRACK_ERROR! rc = FF0B"}));
  EXPECT_EQ(dialog.Items(kTrackList),
            (Lines{" 01      0 00:01.25      1.33      100      235200  0  0  0  0  0",
                   " 02    100 00:02.50      2.67      200      470400  0  0  0  0  1"}));
  EXPECT_EQ(TrackNumberOfLine(0), 1u);
  EXPECT_EQ(TrackNumberOfLine(1), 2u);
  EXPECT_EQ(TrackTable[0].BegSec, 0u);
  EXPECT_EQ(TrackTable[0].EndSec, 100u);
  // Zero rather than SetUp's 0xAB: the record is cleared even though no track info arrived, so
  // nothing of an earlier disc shows in the row.
  EXPECT_EQ(TrackTable[0].Control, 0);
}

// A disc whose first track is 2 has no track 1: it is not asked for, and the list starts at 2.
TEST_F(Toc, TheListStartsAtTheDiscsFirstTrack) {
  Insert({discgen::Audio(100), discgen::Audio(100)}, 2);
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_EQ(askedTracks, (std::vector<int>{2, 3}));
  Lines lines = dialog.Items(kMessages);
  ASSERT_EQ(lines.size(), 1u) << "no error line";
  Lines rows = dialog.Items(kTrackList);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], " 02      0 00:01.25      1.33      100      235200  0  0  0  0  1");
  EXPECT_EQ(rows[1], " 03    100 00:01.25      1.33      100      235200  0  0  0  0  1");
  // Record 0 belongs to track 2 here, as the table follows the list and not the track numbers.
  EXPECT_EQ(TrackTable[0].BegSec, 0u);
  EXPECT_EQ(TrackTable[1].BegSec, 100u);
  EXPECT_EQ(TrackTable[1].EndSec, 200u);
  EXPECT_EQ(TrackNumberOfLine(0), 2u);
  EXPECT_EQ(TrackNumberOfLine(1), 3u);
}

TEST_F(Toc, LastTrackBeyondTheTableReadsNinetyNine) {
  Insert({discgen::Audio(100), discgen::Audio(100)});
  // The disc still has two tracks; only the reported number is false. The reader stops at 99 and
  // asks for each of 1 to 99 once.
  reportedLastTrack = 120;
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  ASSERT_EQ(askedTracks.size(), 99u);
  EXPECT_EQ(askedTracks.front(), 1);
  EXPECT_EQ(askedTracks.back(), 99);
  // Tracks 3 to 99 are not on the disc, so track 2 has no known end: only track 1 is listed.
  ASSERT_EQ(dialog.Items(kTrackList).size(), 1u);
  EXPECT_EQ(Fields(dialog.Items(kTrackList).front())[0], "01");
  EXPECT_TRUE(dialog.Enabled(kLoadToc));
}

TEST_F(Toc, LastTrackZeroAddsNoRow) {
  Insert({discgen::Audio(100)});
  reportedLastTrack = 0;
  // Keeps SetUp's fill pattern of the first record, to show later that the run did not give it an
  // end.
  TrackRecord before = TrackTable[0];
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(GetToC_Thread));
  EXPECT_TRUE(askedTracks.empty());
  EXPECT_TRUE(dialog.Items(kTrackList).empty());
  EXPECT_EQ(TrackTable[0].EndSec, before.EndSec) << "no track is finished";
  // The totals come from the lead-out and not from the rows, so they are right with an empty list:
  // 100 + 150 = 250 sectors, 3 seconds and 25 frames.
  EXPECT_EQ(dialog.Text(kTotals), "Total:    00:03.25      3.33      250      588000");
  EXPECT_TRUE(dialog.Enabled(kPlay));
  EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
}

}  // namespace
