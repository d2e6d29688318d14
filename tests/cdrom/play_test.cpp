// Playing and stopping a track on generated images through the real driver, into a recording
// audio sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom_support.h"
#include "mainwin/shared.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/pm/view.h"
#include "tools/mkdisc/discgen.h"

namespace {

using namespace cdrom_test;
using Lines = std::vector<std::string>;

// What the drive played, shared by the sinks the driver makes.
struct Played {
  // Guards samples and stopped, which the sink writes while a play runs and the tests read.
  std::mutex lock;
  std::vector<std::int16_t> samples;  // interleaved stereo
  bool stopped = false;
};
// Global because the driver creates the sinks through the factory and a test never holds one.
Played played;

class RecordingSink : public cdromdrv::AudioSink {
 public:
  // Clears the stop mark but keeps the samples, so several opens within one test add to the same
  // recording. Any format but 44100 Hz stereo is refused.
  bool Open(unsigned rate, unsigned channels) override {
    std::lock_guard<std::mutex> guard(played.lock);
    played.stopped = false;
    return rate == 44100 && channels == 2;
  }
  // The driver keeps real time itself; the sink only records.
  void Write(const std::int16_t* frames, std::size_t frameCount) override {
    std::lock_guard<std::mutex> guard(played.lock);
    // A frame is one left and one right sample, so 588 frames append 1176 values, the content of
    // one 2352-byte sector.
    played.samples.insert(played.samples.end(), frames, frames + 2 * frameCount);
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(played.lock);
    played.stopped = true;
  }
  void Close() override {}
};

// In front of the driver: each status poll notes the countdown the poll before it set, and
// fails once playing has started when failStatus is set.
HWND statusField = 0;
// Filled by ObservingIOCtl during the play and completed by RunPlay; repeated texts are kept.
std::vector<std::string> countdowns;
// Atomic because a play-state callback sets it on the dialog's thread while the play thread's
// status polls read it.
std::atomic<bool> failStatus{false};
// Stands in for the device call while RunPlay has it installed. Only device status requests are
// observed or refused; every other request goes straight to the driver.
APIRET ObservingIOCtl(HFILE h, ULONG category, ULONG function, void* parm, ULONG parmMax, ULONG* parmLen,
                      void* data, ULONG dataMax, ULONG* dataLen) {
  if (category == IOCTL_CDROMDISK && function == CDROMDISK_DEVICESTATUS) {
    // Nothing is recorded while the field is empty, as it is before the first countdown.
    if (auto state = pm::QueryWindow(statusField); state && !state->text.empty())
      countdowns.push_back(state->text);
    // Returns before the driver is asked, so the caller's data buffer stays unwritten.
    if (failStatus) return 0xFF02;
  }
  return DosDevIOCtl(h, category, function, parm, parmMax, parmLen, data, dataMax, dataLen);
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> guard(played.lock);
      played.samples.clear();
      played.stopped = false;
    }
    // Must be in place before a play starts, so that the driver sends its sound to the recording.
    cdromdrv::SetAudioSinkFactory([] { return std::make_unique<RecordingSink>(); });
    failStatus = false;
    countdowns.clear();
    statusField = 0;
    AudioPlaying = 0;
  }
  // Runs after a failed assertion too, so it undoes the hook, the factory, the drive and the log
  // whatever state the test left them in.
  void TearDown() override {
    SetDevIOCtlCall(nullptr);
    cdromdrv::SetAudioSinkFactory(nullptr);
    CloseDrive();
    CloseLog();
  }

  // Writes the disc, opens it as drive E and reads its table of contents.
  void Insert(const std::vector<discgen::TrackDesc>& tracks) {
    // The description and the layout are kept in the fixture because TrackSamples rebuilds the
    // expected sound from them.
    desc.tracks = tracks;
    discgen::WrittenDisc disc;
    std::string error;
    ASSERT_TRUE(discgen::WriteDisc(desc, discs.str(), &disc, &error)) << error;
    layout = disc.layout;
    // C: is a temporary directory, where the log files land; E: is the generated image.
    UseDrives("C=" + dir.str() + ";E=image:" + disc.cuePath);
    ASSERT_EQ(OpenDrive('E'), NO_ERROR);
    // The play tests need TrackTable filled. Reading it through a separate dialog keeps the
    // reader's lines out of the message list a test checks.
    TestDialog reader;
    ASSERT_TRUE(reader.Run(GetToC_Thread));
  }
  // Plays CurrentTrack on the dialog; the countdowns are every text the play thread set.
  bool RunPlay(TestDialog& dialog) {
    // Set before the hook is installed, since the hook reads this window at each status poll.
    statusField = WinWindowFromID(dialog.hwnd(), kStatus);
    SetDevIOCtlCall(ObservingIOCtl);
    bool ended = dialog.Run(AudioPlay_Thread);
    SetDevIOCtlCall(nullptr);
    // The hook sees a text only at the poll after it was set, so the last one has to be picked up
    // here.
    if (std::string last = dialog.Text(kStatus); !last.empty()) countdowns.push_back(last);
    return ended;
  }
  // The track number is one-based. The samples come from the generator rather than the driver, so
  // they are an independent expectation.
  std::vector<std::int16_t> TrackSamples(unsigned track) {
    const discgen::TrackLayout& t = layout.tracks[track - 1];
    // 2352 bytes are 1176 samples of 16 bits, so a track of 90 sectors gives 105840.
    std::vector<std::int16_t> samples(std::size_t{t.sectors} * 2352 / 2);
    for (std::uint32_t s = 0; s < t.sectors; ++s) {
      std::uint8_t sector[2352];
      // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_TRUE(discgen::ExpectedSector(desc, t.start + s, sector));
      std::memcpy(samples.data() + std::size_t{s} * 1176, sector, sizeof sector);
    }
    return samples;
  }
  std::size_t PlayedCount() {
    std::lock_guard<std::mutex> guard(played.lock);
    return played.samples.size();
  }

  TempDir dir;
  TempDir discs;
  discgen::DiscDesc desc;
  discgen::DiscLayout layout;
};

// Every countdown text is "Left %4d secs" with a number from 0 to the track's whole seconds.
void ExpectCountdowns(const Lines& texts, int maxLeft) {
  for (const std::string& text : texts) {
    int left = -1;
    char again[32];
    ASSERT_EQ(std::sscanf(text.c_str(), "Left %4d", &left), 1) << '"' << text << '"';
    // sscanf alone would accept a wrong width or ending. Printing the number again and comparing
    // checks the whole text: 7 must appear as "Left    7 secs".
    std::snprintf(again, sizeof again, "Left %4d secs", left);
    EXPECT_EQ(text, again);
    EXPECT_GE(left, 0) << text;
    EXPECT_LE(left, maxLeft) << text;
  }
}

TEST_F(Play, LastTrackPlaysUpToTheLeadOut) {
  Insert({discgen::Audio(75), discgen::Audio(90)});
  CurrentTrack = 2;
  TestDialog dialog;
  ASSERT_TRUE(RunPlay(dialog));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Playing track 2", "Playing audio stoped"}));
  EXPECT_EQ(dialog.playStates, (std::vector<int>{0, 1}));
  // The last track has no successor, so its end has to come from the lead-out.
  EXPECT_EQ(TrackTable[1].EndSec, layout.leadOut);
  std::vector<std::int16_t> expected = TrackSamples(2);
  // Held to the end of the test, so nothing below may call PlayedCount, which takes the same
  // non-recursive mutex.
  std::lock_guard<std::mutex> guard(played.lock);
  EXPECT_EQ(played.samples.size(), expected.size());
  EXPECT_TRUE(played.samples == expected) << "the track's own samples, in order, nothing dropped";
  EXPECT_FALSE(countdowns.empty());
  // 90 sectors at 75 per second last 1.2 s, so at most one whole second is left.
  ExpectCountdowns(countdowns, 1);
}

TEST_F(Play, FirstTrackEndsAtTheNextTrack) {
  Insert({discgen::Audio(30), discgen::Audio(40), discgen::Audio(50)});
  CurrentTrack = 1;
  TestDialog dialog;
  ASSERT_TRUE(RunPlay(dialog));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Playing track 1", "Playing audio stoped"}));
  std::vector<std::int16_t> expected = TrackSamples(1);
  std::lock_guard<std::mutex> guard(played.lock);
  // Track 1 is 30 sectors, or 35280 samples. A play that ran on into track 2 would make the
  // recording longer and fail the comparison.
  EXPECT_TRUE(played.samples == expected);
}

TEST_F(Play, StopBeforeTheEnd) {
  Insert({discgen::Audio(10 * 75)});
  CurrentTrack = 1;
  TestDialog dialog;
  // The stop is started from the play-state callback, so it cannot come before the play has begun.
  // Start does not wait, and the running dialog.Run waits for both threads.
  dialog.onPlayState = [&dialog](int state) {
    if (state == 0) dialog.Start(AudioStop_Thread);
  };
  ASSERT_TRUE(RunPlay(dialog));
  EXPECT_EQ(dialog.Items(kMessages), (Lines{"Playing track 1", "Playing audio stoped"}));
  EXPECT_EQ(dialog.playStates, (std::vector<int>{0, 1}));
  // The whole track would be 750 sectors, or 882000 samples.
  EXPECT_LT(PlayedCount(), TrackSamples(1).size());
  {
    // Locked only in this block, after PlayedCount above has released the same mutex.
    std::lock_guard<std::mutex> guard(played.lock);
    EXPECT_TRUE(played.stopped) << "the stop reached the drive's output";
  }
  ExpectCountdowns(countdowns, 10);
}

TEST_F(Play, PlayAudioFailsOnAnEmptyDrive) {
  // The image file is never written. The drive still opens, and the lack of a disc shows only when
  // a command needs one.
  UseDrives("C=" + dir.str() + ";E=image:" + discs.str() + "/missing.cue");
  ASSERT_EQ(OpenDrive('E'), NO_ERROR);
  // No contents can be read from an empty drive, so the record is made by hand: 75 sectors, one
  // second, starting at 00:02.00 as sector 0 does on a disc.
  TrackTable[0] = TrackRecord{0, 75, 1.0, 75 * 2352, {0, 2, 0, 0}, 1};
  CurrentTrack = 1;
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(RunPlay(dialog));
  EXPECT_EQ(dialog.Items(kMessages), Lines{"PlayAudio_ERROR FF02"});
  // A play that never started must not announce a start or a stop, and must leave no countdown.
  EXPECT_TRUE(dialog.playStates.empty());
  EXPECT_TRUE(countdowns.empty());
  EXPECT_EQ(AudioPlaying.load(), 0);
  CloseLog();
  EXPECT_EQ(ReadHostFile(dir.str() + "/Quillmar.LOG"), "PlayAudio_ERROR FF02\n");
}

TEST_F(Play, StatusFailureWhilePollingEndsThePlay) {
  Insert({discgen::Audio(10 * 75)});
  CurrentTrack = 1;
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  // Failing from the callback lets the play start normally; the failure then meets a status poll
  // of a running play.
  dialog.onPlayState = [](int state) {
    if (state == 0) {
      AudioPlaying = 1;  // as the main window does
      failStatus = true;
    }
  };
  ASSERT_TRUE(RunPlay(dialog));
  EXPECT_EQ(dialog.playStates, (std::vector<int>{0, 1}));
  // The callback set this to 1, so zero shows that the failed play cleared it.
  EXPECT_EQ(AudioPlaying.load(), 0);
  Lines lines = dialog.Items(kMessages);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Playing audio stoped");
  // The number is the negated return code in 32 bits: 0x100000000 - 0xFF02 = 0xFFFF00FE. The line
  // is searched for, as only the closing line has a fixed place here.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DeviceStatus2_ERROR: FFFF00FE"), lines.end());
  CloseLog();
  EXPECT_NE(ReadHostFile(dir.str() + "/Quillmar.LOG")
                .find("DeviceStatusErrorCode= FF02\nDeviceStatus2_ERROR: FFFF00FE\n"),
            std::string::npos);
  // The drive is not told to stop; let it go quietly.
  failStatus = false;
  TestDialog stopper;
  ASSERT_TRUE(stopper.Run(AudioStop_Thread));
}

TEST_F(Play, StopWithNoDriveOpenDoesNothing) {
  UseDrives("C=" + dir.str());
  // With the handle at zero the stop thread has no drive to address, and it must end without a
  // message or a log entry.
  CloseDrive();
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(AudioStop_Thread));
  EXPECT_TRUE(dialog.Items(kMessages).empty());
  CloseLog();
  EXPECT_EQ(ReadHostFile(dir.str() + "/Quillmar.LOG"), "");
}

TEST_F(Play, StopAudioFailureIsReported) {
  UseDrives("C=" + dir.str() + ";E=image:" + discs.str() + "/missing.cue");
  // Unlike the test above, a handle is open here, so the stop command is sent and its failure is
  // reported in both places.
  ASSERT_EQ(OpenDrive('E'), NO_ERROR);
  OpenLog("C:\\Quillmar.LOG");
  TestDialog dialog;
  ASSERT_TRUE(dialog.Run(AudioStop_Thread));
  EXPECT_EQ(dialog.Items(kMessages), Lines{"StopAudio_ERROR FF02"});
  CloseLog();
  EXPECT_EQ(ReadHostFile(dir.str() + "/Quillmar.LOG"), "StopAudio_ERROR FF02\n");
}

}  // namespace
