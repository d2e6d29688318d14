// Packets, address conversions, the countdown, the drive probe and the log writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom_support.h"
#include "mainwin/shared.h"
#include "tools/mkdisc/discgen.h"

namespace {

using cdrom_test::TempDir;

// The copy spans sizeof packet, padding included, so a struct that lost its byte packing gives a
// longer vector and fails the comparison, even if each field holds the right value.
template <typename T>
std::vector<std::uint8_t> BytesOf(const T& packet) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&packet);
  return {p, p + sizeof packet};
}

struct PacketCase {
  const char* name;
  std::vector<std::uint8_t> actual;
  std::vector<std::uint8_t> expected;
};

std::vector<PacketCase> PacketCases() {
  PDevStatus status;
  SetSignature(status.Signature);
  // The empty braces matter here and below: bytes no line assigns, such as byte 4 of PSeek and the
  // last three of PReadL, must compare as zero. PDevStatus can go without them because the
  // signature fills all four of its bytes.
  PStopAudio stop{};
  SetSignature(stop.Signature);
  PDiskInfo disk{};
  SetSignature(disk.Signature);
  disk.TrackNumber = 0x17;
  PSeek seek{};
  SetSignature(seek.Signature);
  // Multi-byte numbers go out low byte first, whatever their alignment: 0x00012345 becomes 45 23
  // 01 00 at offset 5.
  seek.SectorNumber = 0x00012345;
  PPlayAudio play{};
  SetSignature(play.Signature);
  play.StartSec = 0x11223344;
  play.EndSec = 0x55667788;
  PReadL read{};
  SetSignature(read.Signature);
  read.NumOfSec = 27;
  read.StartSec = 0x000A0B0C;
  AudioData audio{1, 12, {0x20, 0x21, 0x3C, 0}};
  TrackInfo track{{0x05, 0x06, 0x07, 0}, 0x41};
  return {
      {"PDevStatus", BytesOf(status), {'C', 'D', '0', '1'}},
      {"PStopAudio", BytesOf(stop), {'C', 'D', '0', '1', 0}},
      {"PDiskInfo", BytesOf(disk), {'C', 'D', '0', '1', 0x17}},
      {"PSeek", BytesOf(seek), {'C', 'D', '0', '1', 0, 0x45, 0x23, 0x01, 0x00}},
      {"PPlayAudio", BytesOf(play), {'C', 'D', '0', '1', 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}},
      {"PReadL", BytesOf(read), {'C', 'D', '0', '1', 0, 27, 0, 0x0C, 0x0B, 0x0A, 0x00, 0, 0, 0}},
      {"AudioData", BytesOf(audio), {1, 12, 0x20, 0x21, 0x3C, 0}},
      {"TrackInfo", BytesOf(track), {0x05, 0x06, 0x07, 0, 0x41}},
  };
}

TEST(Packets, ByteLayoutsMatchTheWire) {
  for (const PacketCase& c : PacketCases()) EXPECT_EQ(c.actual, c.expected) << c.name;
}

struct MsfCase {
  ULONG frames;
  std::uint8_t minute, second, frame;
};

TEST(Msf, FramesToMsfSplitsUnsigned) {
  // A second has 75 frames and a minute 60 * 75 = 4500. The rows sit on both sides of each carry:
  // 4499 = 59 * 75 + 74 is still 0:59.74, while 4500 turns over to 1:00.00.
  const MsfCase cases[] = {
      {0, 0, 0, 0},
      {74, 0, 0, 74},
      {75, 0, 1, 0},
      {4500 - 1, 0, 59, 74},
      {4500, 1, 0, 0},
      {300, 0, 4, 0},
      {99 * 4500 + 59 * 75 + 74, 99, 59, 74},
      {256 * 4500 + 75, 0, 1, 0},  // the minute keeps its low 8 bits
  };
  for (const MsfCase& c : cases) {
    MSF msf = FramesToMsf(c.frames);
    EXPECT_EQ(msf.Minute, c.minute) << c.frames;
    EXPECT_EQ(msf.Second, c.second) << c.frames;
    EXPECT_EQ(msf.Frame, c.frame) << c.frames;
    EXPECT_EQ(msf.Reserved, 0) << c.frames;
    // Each call overwrites the shared record, so it matches msf only until the next conversion.
    // Comparing all four bytes covers the reserved one too.
    EXPECT_EQ(std::memcmp(&FramesToMsfResult, &msf, sizeof msf), 0) << "the shared record holds the result";
  }
}

TEST(Msf, MsfToFramesIgnoresTheFourthByte) {
  const struct {
    // The initialisers run frame, second, minute, reserved, the reverse of how a time is read:
    // {74, 59, 79, 0} is 79:59.74. The result is a plain frame count, so the 150 frames before
    // sector 0 are still in it.
    MSF msf;
    ULONG frames;
  } cases[] = {
      {{0, 2, 0, 0}, 150},   // 00:02.00 is sector 0
      {{0, 0, 1, 0}, 4500},  // 01:00.00
      {{74, 59, 79, 0}, 79 * 4500 + 59 * 75 + 74},
      {{0, 10, 0, 0xFF}, 750},
  };
  for (const auto& c : cases) EXPECT_EQ(MsfToFrames(c.msf), c.frames);
  // The round trip holds while the minute fits in its byte, that is below 256 * 4500 = 1152000
  // frames. 333999, for instance, passes through 74:13.24.
  for (ULONG frames : {0u, 1u, 149u, 150u, 4499u, 4500u, 333999u})
    EXPECT_EQ(MsfToFrames(FramesToMsf(frames)), frames);
}

TEST(Msf, AsOneLittleEndianNumber) {
  MSF msf{0, 0, 60, 0};
  std::uint32_t word = 0;
  // Copying the bytes reads the struct as a number without breaking the aliasing rules. The minute
  // is the third byte, hence the factor 65536.
  std::memcpy(&word, &msf, sizeof word);
  EXPECT_EQ(word, 60u * 65536u);
}

TEST(Countdown, NeverNegativeAndRightAcrossMidnight) {
  // Times are seconds since midnight, and a now below start means the next day: from 86399 to 1 is
  // 1 + 86400 - 86399 = 2 seconds gone, leaving 2 of 4. Equal times mean nothing has elapsed, not
  // a whole day, which the last row pins down.
  const struct {
    double seconds, start, now;
    SHORT left;
  } cases[] = {
      {4.0, 100, 100, 4},  {4.0, 100, 102, 2},      {4.0, 100, 104, 0},
      {4.0, 100, 110, 0},                       // past the end: 0 until the drive stops
      {4.99, 100, 100, 4},                      // cut toward zero
      {0.5, 100, 100, 0},  {4.0, 86399, 1, 2},  // two seconds, across midnight
      {4.0, 86398, 0, 2},  {300.0, 86300, 50, 150}, {4.0, 86399, 86399, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CountdownLeft(c.seconds, c.start, c.now), c.left)
        << c.seconds << " " << c.start << " " << c.now;
}

// The replaceable file-system query: answers what the current case says.
struct FsAnswer {
  APIRET rc;
  ULONG id;
  ULONG sectorUnit;
  ULONG unitAvail;
  USHORT sectorBytes;
};
// A test fills this before it calls ProbeDrive, and FakeFsInfo hands it out; the three variables
// below keep what the latest query asked for.
FsAnswer fsAnswer;
ULONG queriedDisk = 0;
ULONG queriedLevel = 0;
ULONG queriedSize = 0;

APIRET FakeFsInfo(ULONG disknum, ULONG infolevel, void* buf, ULONG size) {
  queriedDisk = disknum;
  queriedLevel = infolevel;
  queriedSize = size;
  FSALLOCATE fsa{fsAnswer.id, fsAnswer.sectorUnit, 1000, fsAnswer.unitAvail, fsAnswer.sectorBytes};
  // The record is filled even when rc is an error, because the probe tells a CD-ROM drive without
  // a disc from other failures by the id that comes with the error.
  if (size >= sizeof fsa) std::memcpy(buf, &fsa, sizeof fsa);
  return fsAnswer.rc;
}

// Any value but 0 and 1 would do, since those are what the probe stores; 7 surviving proves that
// it stored nothing.
constexpr int kUnchanged = 7;  // CdNotReady before the probe

struct ProbeCase {
  const char* name;
  FsAnswer answer;
  // Free bytes for a partition, 0 for a CD-ROM drive, -1 for a drive that is not usable. The type
  // must hold more than 32 bits, as the last table rows show.
  std::int64_t result;
  int notReady;  // kUnchanged: left as it was
};

// Only the low byte of the id counts: 0x41424343 ends in 0x43, which is 'C', and is classed like a
// plain C.
constexpr ULONG C = 'C', D = 'D';

// Free space outranks the id: id C with 8 * 10 * 512 = 40960 bytes free is a partition. The 4 GiB
// row guards the product's width: 1 * 8388608 * 512 is exactly 2 to the 32nd, which 32 bits would
// cut to 0 and so turn a partition into a CD-ROM.
const ProbeCase kProbeCases[] = {
    {"answers, id 0, free", {0, 0, 8, 1000, 512}, 4096000, kUnchanged},
    {"answers, id 0, no free space: taken for a CD-ROM", {0, 0, 8, 0, 512}, 0, kUnchanged},
    {"answers, id C, free space is a partition", {0, C, 8, 10, 512}, 40960, kUnchanged},
    {"answers, id D, no free space", {0, D, 8, 0, 512}, 740000000, kUnchanged},
    {"answers, other id, no free space", {0, 'F', 8, 0, 512}, 740000000, kUnchanged},
    {"answers, id C, no free space: a CD-ROM with a disc", {0, C, 0, 0, 2048}, 0, 0},
    {"whole id word, low byte C", {0, 0x41424343, 0, 0, 2048}, 0, 0},
    {"not ready, id C", {ERROR_NOT_READY, C, 0, 0, 0}, 0, 1},
    {"not ready, id D", {ERROR_NOT_READY, D, 0, 0, 0}, 0, 1},
    {"bad command, id C", {ERROR_BAD_COMMAND, C, 0, 0, 0}, 0, 0},
    {"sector not found, id D", {ERROR_SECTOR_NOT_FOUND, D, 0, 0, 0}, 0, 0},
    {"not ready, removable with another id", {ERROR_NOT_READY, 'F', 0, 0, 0}, -1, kUnchanged},
    {"bad command, id 0", {ERROR_BAD_COMMAND, 0, 0, 0, 0}, -1, kUnchanged},
    {"no drive", {ERROR_INVALID_DRIVE, 0, 0, 0, 0}, -1, kUnchanged},
    {"other error, id C", {ERROR_GEN_FAILURE, C, 0, 0, 0}, -1, kUnchanged},
    {"5 GiB free", {0, 0, 8, 1310720, 512}, 5368709120LL, kUnchanged},
    {"80 GiB free", {0, 'H', 64, 2621440, 512}, 85899345920LL, kUnchanged},
    {"exactly 4 GiB free", {0, 0, 1, 8388608, 512}, 4294967296LL, kUnchanged},
};

class Probe : public ::testing::Test {
 protected:
  void SetUp() override { SetFsInfoQuery(FakeFsInfo); }
  void TearDown() override {
    // A null query brings the built-in one back; the ProbeReal tests depend on that when they run
    // later in the same process.
    SetFsInfoQuery(nullptr);
    cdrom_test::CloseLog();
  }
};

TEST_F(Probe, ClassifiesInTableOrder) {
  for (const ProbeCase& c : kProbeCases) {
    fsAnswer = c.answer;
    // Set again for each row, since an earlier row may have stored 0 or 1.
    CdNotReady = kUnchanged;
    EXPECT_EQ(ProbeDrive(5), c.result) << c.name;
    EXPECT_EQ(CdNotReady.load(), c.notReady) << c.name;
    // Drives count from 1 for A, so 5 is E; the log test below uses 3, 17 and 26 for C, Q and Z.
    EXPECT_EQ(queriedDisk, 5u) << c.name;
    EXPECT_EQ(queriedLevel, FSIL_ALLOC) << c.name;
    EXPECT_GE(queriedSize, sizeof(FSALLOCATE)) << c.name;
  }
}

TEST_F(Probe, LogsOneLinePerProbeWithTheTrueFreeFigure) {
  TempDir dir;
  cdrom_test::UseDrives("C=" + dir.str());
  cdrom_test::OpenLog("C:\\Quillmar.LOG");
  // 8 * 1310720 * 512 is 5368709120, or 140000000 in hexadecimal, the base of all three logged
  // figures. It needs nine digits, so a 32-bit figure would lose the leading 1.
  fsAnswer = {0, 0, 8, 1310720, 512};  // 5 GiB
  ProbeDrive(3);
  fsAnswer = {ERROR_INVALID_DRIVE, 0, 0, 0, 0};
  ProbeDrive(17);
  fsAnswer = {ERROR_NOT_READY, 0x00004443, 0, 0, 0};
  ProbeDrive(26);
  cdrom_test::CloseLog();
  EXPECT_EQ(cdrom_test::ReadHostFile(dir.str() + "/Quillmar.LOG"),
            "Disk C: returns        0 -        0 - 140000000\n"
            "Disk Q: returns        F -        0 -        0\n"
            "Disk Z: returns       15 -     4443 -        0\n");
}

TEST_F(Probe, WritesNothingWithTheLogClosed) {
  TempDir dir;
  cdrom_test::UseDrives("C=" + dir.str());
  cdrom_test::OpenLog("C:\\Quillmar.LOG");
  cdrom_test::CloseLog();
  fsAnswer = {0, 0, 8, 100, 512};
  ProbeDrive(3);
  EXPECT_EQ(cdrom_test::ReadHostFile(dir.str() + "/Quillmar.LOG"), "");
}

TEST(ProbeReal, ClassifiesRealDrives) {
  TempDir dir;
  TempDir discs;
  std::string cue = discs.str() + "/none.cue";
  cdrom_test::UseDrives("C=" + dir.str() + ";E=image:" + cue);
  CdNotReady = kUnchanged;
  std::int64_t free = ProbeDrive(3);
  EXPECT_GT(free, 0) << "a partition reports its free bytes";
  EXPECT_EQ(CdNotReady.load(), kUnchanged);

  EXPECT_EQ(ProbeDrive(5), 0) << "an image drive is a CD-ROM drive";
  EXPECT_EQ(CdNotReady.load(), 1) << "its file is missing: no disc";

  discgen::DiscDesc desc;
  // The name decides the file name, and it has to give the none.cue that drive E was set up with
  // before the file existed.
  desc.name = "none";
  desc.tracks = {discgen::Audio(10)};
  discgen::WrittenDisc disc;
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(desc, discs.str(), &disc, &error)) << error;
  ASSERT_EQ(disc.cuePath, cue);
  EXPECT_EQ(ProbeDrive(5), 0);
  EXPECT_EQ(CdNotReady.load(), 0) << "the image is there: a disc";

  // The probe before this one stored 0, so the marker is needed again to show that a missing drive
  // leaves the flag alone.
  CdNotReady = kUnchanged;
  EXPECT_EQ(ProbeDrive(20), -1) << "no drive T";
  EXPECT_EQ(CdNotReady.load(), kUnchanged);
}

TEST(ProbeReal, PartitionBeyondFourGiB) {
  constexpr std::uint64_t kQuota = 5ull << 30;
  TempDir dir;
  if (std::filesystem::space(dir.str()).available < 2 * kQuota)
    GTEST_SKIP() << "the host has too little free space";
  {
    std::FILE* f = std::fopen((dir.str() + "/used").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(std::string(1000, 'u').data(), 1, 1000, f);
    // Closing flushes the 1000 bytes to the file, so they count as used when the drive is probed.
    std::fclose(f);
  }
  cdrom_test::UseDrives("C=" + dir.str() + ",quota=" + std::to_string(kQuota));
  // The figure is exact to the byte: 5368709120 - 1000 = 5368708120.
  EXPECT_EQ(ProbeDrive(3), static_cast<std::int64_t>(kQuota - 1000));
}

class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    cdrom_test::UseDrives("C=" + dir.str());
    cdrom_test::OpenLog("C:\\Quillmar.LOG");
  }
  void TearDown() override { cdrom_test::CloseLog(); }
  std::string Contents() {
    // The log is closed first so that all its text is in the file. Call this last in a test,
    // because lines written afterwards are not logged.
    cdrom_test::CloseLog();
    return cdrom_test::ReadHostFile(dir.str() + "/Quillmar.LOG");
  }
  TempDir dir;
};

TEST_F(LogWriter, OneLineFeedPerTextAndLongTextsCut) {
  WriteLogLine("abc");
  WriteLogLine("");
  WriteLogLine("one\ntwo");
  std::string longText(300, 'x');
  WriteLogLine(longText.c_str());
  // 254 characters is the longest text kept whole, so this row and the 300-character one fix the
  // limit from both sides. The line feed comes on top of the 254.
  WriteLogLine(std::string(254, 'y').c_str());
  EXPECT_EQ(Contents(), "abc\n\none\ntwo\n" + std::string(254, 'x') + "\n" + std::string(254, 'y') + "\n");
}

// These are process-wide variables, so in a shared run the test also requires that earlier tests
// closed their log and put back whatever they changed.
TEST(SharedState, StartValues) {
  EXPECT_EQ(ExtractState.load(), 0);
  EXPECT_EQ(CurrentTrack.load(), 0);
  EXPECT_EQ(AudioPlaying.load(), 0);
  EXPECT_EQ(DriveHandle, 0u);
  EXPECT_EQ(LogFile, 0u);
  EXPECT_EQ(ThreadArg, nullptr);
  EXPECT_EQ(Settings.OutputFormat, 1);
  EXPECT_EQ(Settings.SectorsPerTransfer, 27);
  EXPECT_EQ(Settings.Channels, 2);
  EXPECT_EQ(Settings.CacheFlags, 0x5000u);
  EXPECT_EQ(Settings.BitsPerSample, 0);
  EXPECT_EQ(Settings.SampleRate, 0u);
  EXPECT_STREQ(Settings.FileExt, "");
  EXPECT_EQ(PartitionList.Count, 0);
  EXPECT_EQ(CdDriveList.Count, 0);
  EXPECT_STREQ(DriveName, "");
  EXPECT_STREQ(TargetDrive, "");
}

TEST(QueryDeviceStatusTest, NotReadyIsNegatedAndLogged) {
  TempDir dir;
  TempDir discs;
  cdrom_test::UseDrives("C=" + dir.str() + ";E=image:" + discs.str() + "/disc.cue");
  ASSERT_EQ(cdrom_test::OpenDrive('E'), NO_ERROR);
  cdrom_test::OpenLog("C:\\Quillmar.LOG");
  // The error code 0xFF02 is 65282, returned negated so that callers can tell it from a status
  // word by its sign. The log shows the code itself, in hexadecimal.
  EXPECT_EQ(QueryDeviceStatus(DriveHandle), -65282) << "no disc yet";

  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(10)};
  discgen::WrittenDisc disc;
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(desc, discs.str(), &disc, &error)) << error;
  // The handle opened while the disc was missing is used again and now sees it. This successful
  // call logs nothing, which is why the file holds a single line at the end.
  LONG status = QueryDeviceStatus(DriveHandle);
  EXPECT_GE(status, 0) << "a disc: the status word";
  EXPECT_EQ(static_cast<ULONG>(status) & STATUS_AUDIO_PLAYING, 0u);
  cdrom_test::CloseLog();
  cdrom_test::CloseDrive();
  EXPECT_EQ(cdrom_test::ReadHostFile(dir.str() + "/Quillmar.LOG"), "DeviceStatusErrorCode= FF02\n");
}

// Posted lines arrive one each, in order, each with its own text, though the poster reuses
// its buffer at once and ends right after.
void PostTwoLines(std::uintptr_t arg) {
  // The argument is the address of a window handle, not the handle itself.
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  char buffer[255];
  std::snprintf(buffer, sizeof buffer, "first line");
  PostLine(dialog, buffer);
  std::snprintf(buffer, sizeof buffer, "second");
  PostLine(dialog, buffer);
  // A message that still pointed into this buffer would now show up as a row of Z characters in
  // the list.
  std::memset(buffer, 'Z', sizeof buffer - 1);
}

void SendOneLine(std::uintptr_t arg) {
  HWND dialog = *reinterpret_cast<HWND*>(arg);
  HAB hab = WinInitialize(0);  // sending needs a queue of its own
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  char buffer[255] = "sent line";
  SendLine(dialog, buffer);  // the handler's release must leave this buffer alone
  std::snprintf(buffer, sizeof buffer, "reused");
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST(Lines, PostedBackToBackArriveInOrder) {
  cdrom_test::TestDialog dialog;
  ASSERT_TRUE(dialog.Run(PostTwoLines));
  // Both runs use the same dialog, so its list keeps the two posted lines and the sent one lands
  // after them.
  ASSERT_TRUE(dialog.Run(SendOneLine));
  EXPECT_EQ(dialog.Items(cdrom_test::kMessages),
            (std::vector<std::string>{"first line", "second", "sent line"}));
}

}  // namespace
