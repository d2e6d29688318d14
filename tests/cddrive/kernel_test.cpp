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
  explicit Drive(bool withDisc = true, std::string faults = "") : faults_(std::move(faults)) {
    discgen::DiscDesc desc;
    desc.tracks = {discgen::Audio(150), discgen::Data(100)};
    std::string error;
    if (!discgen::WriteDisc(desc, tmp_.str(), &disc_, &error)) ADD_FAILURE() << error;
    if (!withDisc) disc_.cuePath.clear();
  }
  std::vector<std::string> Probe(const std::vector<std::string>& steps) const {
    std::vector<std::string> argv = {CDDRIVE_PROBE, kDevice};
    argv.insert(argv.end(), steps.begin(), steps.end());
    const cddrive::Ran ran = cddrive::RunWith(
        argv,
        cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, tmp_.str(), {{kDevice, disc_.cuePath, faults_}}));
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    std::vector<std::string> lines;
    std::istringstream out(ran.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
  // A probe step: the control channel puts the same disc in anew while the probe holds the drive.
  std::string SwapStep() const {
    return std::string("run:") + CDDRIVE_CONTROL + " " + tmp_.str() + " " + kDevice + " swap " +
           disc_.cuePath;
  }
  // Of a shell step after it: the kernel's disk event poll, once.
  std::string PollStep() const {
    return std::string(CDDRIVE_CONTROL) + " " + tmp_.str() + " " + kDevice + " poll";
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
        StepCase{"EjectWhileAnotherHasItOpen",
                 true,
                 "",
                 {"open-nonblock", "open-nonblock", "eject", "drive-status"},
                 {"ok", "ok", "ok", "2"}},
        // CDROMEJECT answers success, but the drive keeps a locked door shut.
        StepCase{"LockedDoorStaysShut",
                 true,
                 "",
                 {"lock", "eject", "drive-status", "unlock", "eject", "drive-status"},
                 {"ok", "ok", "4", "ok", "ok", "2"}},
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
        // MODE SENSE (6): error recovery, CD audio control (which CDROMVOLREAD asks), all pages.
        StepCase{"ModePages",
                 true,
                 "",
                 {"sg:1A00010020", "sg:1A000E0020", "sg:1A003F00FF", "sg:1A00050020"},
                 {"ok 16", "ok 20", "ok 54", "status 2 sense 70 05/24/00"}},
        StepCase{"TableOfContents", true, "", {"packet:43000000000000032400"}, {"ok 001A010200100100"}},
        StepCase{"CdTextRefused", true, "", {"packet:43000500000000032400"}, {"sense 70 05/24/00"}},
        // The open looked for a change first and took the insertion's event.
        StepCase{"MediaEventTakenByTheOpen",
                 true,
                 "",
                 {"packet:4A01000010000000080000", "packet:4A01000010000000080000"},
                 {"ok 0006041000020000", "ok 0006041000020000"}},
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

// What the kernel does for the processes that share the drive: a forked child, a process that
// exits without close(), exclusive opens, the door an open for data locks.
TEST(SharedStateTest, AForkedChildCallsIntoTheDrive) {
  Drive drive;
  EXPECT_EQ(drive.Probe({"open-nonblock", "fork"}), (std::vector<std::string>{"ok", "child 4"}));
}

TEST(SharedStateTest, AnExitWithoutCloseClosesTheDrive) {
  Drive drive;
  EXPECT_EQ(drive.Probe({"open-nonblock", "open-block"}), (std::vector<std::string>{"ok", "ok"}));
  // The process above ended with both still open; the next is the drive's one opener.
  EXPECT_EQ(drive.Probe({"eject", "drive-status"}), (std::vector<std::string>{"ok", "2"}));
}

TEST(SharedStateTest, OnlyAnExclusiveHolderRefusesAnExclusiveOpen) {
  Drive drive;
  EXPECT_EQ(drive.Probe({"open-nonblock", "open-excl", "open-excl"}),
            (std::vector<std::string>{"ok", "ok", "EBUSY"}));
}

TEST(SharedStateTest, AnOpenForDataLocksTheDoorUntilItsLastClose) {
  Drive drive;
  EXPECT_EQ(drive.Probe({"open-block", "packet:1B00000002"}),
            (std::vector<std::string>{"ok", "sense 70 05/53/02"}));
  EXPECT_EQ(drive.Probe({"packet:1B00000002", "drive-status"}),
            (std::vector<std::string>{"ok 0000000000000000", "2"}));
}

// Another program's eject as eject(1) makes it: the kernel's CDROMEJECT meets the door that the
// holder's open locked, then START STOP UNIT after the door is allowed to open ejects.
TEST(SharedStateTest, AnotherProgramEjectsWhileTheDriveIsHeld) {
  Drive drive;
  const std::string other = std::string("run:") + CDDRIVE_PROBE + " " + kDevice +
                            " open-rdwr eject drive-status sg:1E0000000000 sg:1B0000000200";
  EXPECT_EQ(drive.Probe({"open-block", other, "drive-status"}),
            (std::vector<std::string>{"ok", "ok", "ok", "4", "ok 0", "ok 0", "exit 0", "2"}));
}

// A new medium reaches the next command as unit attention and the media event; the kernel's poll
// takes the event and leaves the unit attention; the kernel's flag is set either way.
struct ChangeCase {
  const char* name;
  const char* faults;
  std::vector<std::string> expected;  // of the media event, two TEST UNIT READYs, the flag
};

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, TheNextCommandsSeeTheChange) {
  const ChangeCase& tc = GetParam();
  Drive drive(true, tc.faults);
  std::vector<std::string> expected = {"ok", "exit 0"};
  expected.insert(expected.end(), tc.expected.begin(), tc.expected.end());
  // The poll's timer is far off: where it looks first, it is run once, right after the swap, so
  // no second look (which would take the unit attention) can come however slowly the steps run.
  const std::string swap =
      drive.SwapStep() + (std::string(tc.faults) == "poll=0" ? "" : " && " + drive.PollStep());
  EXPECT_EQ(drive.Probe({"open-nonblock", swap, "packet:4A01000010000000080000", "packet:00", "packet:00",
                         "media-changed"}),
            expected);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, ChangeTest,
    ::testing::Values(ChangeCase{"NoPoller",
                                 "poll=0",
                                 {"ok 0006041002020000", "sense 70 06/28/00", "ok 0000000000000000", "1"}},
                      ChangeCase{"PollerLookedFirst",
                                 "poll=600000",
                                 {"ok 0006041000020000", "sense 70 06/28/00", "ok 0000000000000000", "1"}}),
    testsupport::RowName());

}  // namespace
