// The software drive's kernel and drive layers, step by step through the system calls a CD
// program makes, as a Linux sr drive answers them (cddrive-probe runs the steps under it).
#include <gtest/gtest.h>

#include <sstream>

#include "control.h"
#include "run.h"
#include "tests/support/params.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdisc/discgen.h"

namespace {

using testsupport::PrintTo;

// An sr node carries block major 11 and here minor 5, so the stat row expects "block 11:5". The
// probe gets the same string as its argument that the environment registers for the disc.
constexpr char kDevice[] = "/dev/sr5";

// A disc of an audio track (sectors 0 to 149) and a data track (150 to 249).
class Drive {
 public:
  // The disc is written even for an empty drive; clearing its cue path afterwards is what makes
  // the drive empty. ADD_FAILURE is used because googletest's fatal assertions return from the
  // function, which a constructor cannot do.
  explicit Drive(bool withDisc = true, std::string faults = "") : faults_(std::move(faults)) {
    discgen::DiscDesc desc;
    desc.tracks = {discgen::Audio(150), discgen::Data(100)};
    std::string error;
    if (!discgen::WriteDisc(desc, tmp_.str(), &disc_, &error)) ADD_FAILURE() << error;
    if (!withDisc) disc_.cuePath.clear();
  }
  // Each call starts a new probe process, which runs the steps in order and prints one line for
  // each. Every call hands over the same temporary directory, so drive state lasts between calls
  // on one Drive, while descriptors and other process state do not.
  std::vector<std::string> Probe(const std::vector<std::string>& steps) const {
    std::vector<std::string> argv = {CDDRIVE_PROBE, kDevice};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const cddrive::Ran ran = cddrive::RunWith(
        argv,
        cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, tmp_.str(), {{kDevice, disc_.cuePath, faults_}}));
    // The probe exits with 0 even when a step is refused, since a refusal is an ordinary answer. A
    // different code means that the run itself went wrong. The check is non-fatal, so the lines
    // are still returned for comparison.
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    std::vector<std::string> lines;
    std::istringstream out(ran.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

 private:
  testsupport::TempDir tmp_{"cddrive"};
  discgen::WrittenDisc disc_;
  std::string faults_;
};

// Steps and expected answers pair up by position, one line a step, and a missing or extra line
// fails the row. With no faults the field is "" and not null, because it is turned into a
// std::string.
struct StepCase {
  const char* name;
  bool disc;
  const char* faults;
  std::vector<std::string> steps, expected;
};

class KernelTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(KernelTest, AnswersAsLinux) {
  const StepCase& tc = GetParam();
  // A fresh Drive for each row keeps a taken media flag or an open tray from reaching the next
  // row.
  Drive drive(tc.disc, tc.faults);
  // All steps of a row run in one process, so descriptors opened by early steps stay open for
  // later ones; the row that expects EBUSY from eject depends on its two opens.
  EXPECT_EQ(drive.Probe(tc.steps), tc.expected);
}

// Drive status 1 is no disc, 2 an open tray and 4 a disc ready; disc status 105 is a mixed disc.
// In the READ CD rows LBA 0x96 is 150, the first data sector, and 0xFA is 250, the first past the
// end. F8 asks for the whole 2352 bytes; C2 bits add 294, Q 16 and raw sub-channel 96, giving
// 2646, 2368 and 2448. B0 is sync, header and user data: 12 + 4 + 2048 = 2064. With fail=5, two
// sectors from LBA 4 touch the bad one, while LBA 6 misses it.
INSTANTIATE_TEST_SUITE_P(
    Steps, KernelTest,
    ::testing::Values(
        StepCase{"EmptyDriveOpensOnlyWithoutBlocking",
                 false,
                 "",
                 {"open-block", "open-nonblock", "drive-status"},
                 {"ENOMEDIUM", "ok", "1"}},
        StepCase{"NodeIsABlockDeviceOfTheSrDriver",
                 true,
                 "",
                 {"stat", "statx", "realpath"},
                 {"block 11:5", "block 11", kDevice}},
        StepCase{
            "InsertionLeavesTheFlagUntilAsked", true, "", {"media-changed", "media-changed"}, {"1", "0"}},
        StepCase{"TimedChangeTellsTheCallersOwnView",
                 true,
                 "",
                 {"timed", "timed", "media-changed"},
                 {"changed 1", "changed 0", "0"}},
        StepCase{"OldKernelHasNoTimedChange", true, "notimed", {"timed"}, {"ENOTTY"}},
        StepCase{"EjectOpensTheTrayAndCloseLoads",
                 true,
                 "",
                 {"eject", "drive-status", "close-tray", "drive-status"},
                 {"ok", "2", "ok", "4"}},
        StepCase{"EjectIsRefusedWhileAnotherHasItOpen",
                 true,
                 "",
                 {"open-nonblock", "open-nonblock", "eject"},
                 {"ok", "ok", "EBUSY"}},
        StepCase{"LockedDoorStaysShut",
                 true,
                 "",
                 {"lock", "eject", "unlock", "eject"},
                 {"ok", "EBUSY", "ok", "ok"}},
        StepCase{"MixedDisc", true, "", {"disc-status"}, {"105"}},
        StepCase{"DuplicateIsTheDriveAfterTheOriginalCloses", true, "", {"dup-close"}, {"4"}},
        StepCase{"BlockReadsHoldDataSectorsOnly", true, "", {"pread:150", "pread:10"}, {"read 2048", "EIO"}},
        StepCase{"FilterRefusesWriteCommandsOnAReadOnlyOpen",
                 true,
                 "",
                 {"packet:BB", "packet:1E", "packet:FF"},
                 {"EPERM", "EPERM", "EPERM"}},
        StepCase{"FilterLetsThemThroughOpenedForWriting",
                 true,
                 "",
                 {"open-rdwr", "packet:BB"},
                 {"ok", "ok 0000000000000000"}},
        StepCase{"RootPassesNoFilter", true, "root", {"packet:BB"}, {"ok 0000000000000000"}},
        StepCase{"UnknownCommandFromRoot", true, "root", {"packet:FF"}, {"sense 70 05/20/00"}},
        StepCase{
            "NoDisc", false, "", {"packet:00", "sg:00"}, {"sense 70 02/3A/01", "status 2 sense 70 02/3A/01"}},
        StepCase{"TrayOpen", true, "", {"eject", "packet:00"}, {"ok", "sense 70 02/3A/02"}},
        StepCase{"Inquiry", true, "", {"packet:1200000024"}, {"ok 058005321F000000"}},
        StepCase{"TableOfContents", true, "", {"packet:43000000000000032400"}, {"ok 001A010200100100"}},
        StepCase{"CdTextRefused", true, "", {"packet:43000500000000032400"}, {"sense 70 05/24/00"}},
        StepCase{"MediaEventOnceThenNone",
                 true,
                 "",
                 {"packet:4A01000010000000080000", "packet:4A01000010000000080000"},
                 {"ok 0006041002020000", "ok 0006041000020000"}},
        // READ CD: expected sector type, LBA, one sector, the main channel fields, sub-channel.
        StepCase{"ReadCdFieldsOfAnAudioSector",
                 true,
                 "",
                 {"sg:BE0000000000000001F800", "sg:BE0000000000000001FA00", "sg:BE0000000000000001F802",
                  "sg:BE0000000000000001F801", "sg:BE0400000000000001100000"},
                 {"ok 2352", "ok 2646", "ok 2368", "ok 2448", "ok 2352"}},
        StepCase{"ReadCdFieldsOfADataSector",
                 true,
                 "",
                 {"sg:BE0800000096000001100000", "sg:BE0000000096000001F800", "sg:BE0000000096000001B000",
                  "sg:BE0000000096000001080000"},
                 {"ok 2048", "ok 2352", "ok 2064", "ok 288"}},
        StepCase{"ReadCdOfTheWrongSectorType",
                 true,
                 "",
                 {"sg:BE0800000000000001100000", "sg:BE0400000096000001100000"},
                 {"status 2 sense 70 05/64/00", "status 2 sense 70 05/64/00"}},
        StepCase{"ReadCdPastTheLeadOut",
                 true,
                 "",
                 {"sg:BE00000000FA000001F80000"},
                 {"status 2 sense 70 05/21/00"}},
        StepCase{"ReadCdRefusedOnAudio",
                 true,
                 "noreadcd",
                 {"sg:BE0000000000000001F80000", "sg:BE0000000096000001F80000"},
                 {"status 2 sense 70 05/64/00", "ok 2352"}},
        StepCase{"FailingSector",
                 true,
                 "fail=5",
                 {"sg:BE0000000004000002F80000", "sg:BE0000000006000001F80000"},
                 {"status 2 sense 70 03/11/00", "ok 2352"}}),
    testsupport::RowName());

// What belongs to the device is shared: one process takes the kernel's flag from the next, but
// the timed change stays each caller's own.
TEST(SharedStateTest, TheFlagIsTakenByWhoeverAsksFirst) {
  Drive drive;
  EXPECT_EQ(drive.Probe({"media-changed"}), std::vector<std::string>{"1"});
  EXPECT_EQ(drive.Probe({"media-changed"}), std::vector<std::string>{"0"});
  // This third process begins with a zeroed time, so it still sees the insertion as new although
  // the first one took the flag.
  EXPECT_EQ(drive.Probe({"timed"}), std::vector<std::string>{"changed 1"});
}

TEST(SharedStateTest, AnEjectIsSeenByTheNextProcess) {
  Drive drive;
  // Asking first uses up the flag raised by the insertion, so the 1 that the next process reads
  // can only come from the eject.
  EXPECT_EQ(drive.Probe({"media-changed", "eject"}), (std::vector<std::string>{"1", "ok"}));
  // The first status opens the device without blocking, which leaves the tray out and gives 2. The
  // blocking open then pulls the tray in and finds the disc, so the last status is 4.
  EXPECT_EQ(drive.Probe({"drive-status", "media-changed", "open-block", "drive-status"}),
            (std::vector<std::string>{"2", "1", "ok", "4"}));
}

}  // namespace
