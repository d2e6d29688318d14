// Bad input: malformed and hostile disc images, malformed drive tables, and target directories
// that climb, are too long or hold characters the old file systems refuse.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"
#include "tests/support/params.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using e2e::IndexOf;
using e2e::Messages;

// The sheet as disc.cue and a BIN of silence of `binBytes` bytes (sparse, so large ones cost
// nothing) as disc.bin.
void WriteImage(const Machine& m, const std::string& sheet, std::uint64_t binBytes) {
  e2e::WriteFile(m.img() / "disc.cue", sheet);
  // resize_file works on a file that exists, so an empty one is made first. Growing it adds zero
  // bytes, which are silence as audio samples.
  e2e::WriteFile(m.img() / "disc.bin", "");
  fs::resize_file(m.img() / "disc.bin", binBytes);
}

// Track n starts n seconds into the file, and track 61 at 01:01:00. The width in %02d is a
// minimum, so track 100 is written with three digits.
std::string Tracks(int count) {
  std::string sheet = "FILE \"disc.bin\" BINARY\n";
  for (int t = 1; t <= count; ++t) {
    char line[80];
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:00\n", t, t / 60, t % 60);
    sheet += line;
  }
  return sheet;
}

// Bytes that no cue sheet reader can take for text, the same in every run.
std::string Garbage(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    // The multiplication wraps around modulo 2^32, which is well defined for unsigned numbers.
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// 64 bits keep the file sizes from overflowing an int: 256 minutes are 256 * 60 * 75 = 1152000
// sectors, which at 2352 bytes come to more than 2^31 bytes.
constexpr std::uint64_t kSector = discgen::kSectorBytes;

// The image is given as a function because its folder belongs to a Machine, which is made anew
// inside the test. It may write a sheet, a sheet with a BIN, or nothing.
struct ImageCase {
  const char* name;
  std::function<void(const Machine&)> write;
  std::vector<std::string> lines;  // the message list after the partition's line
  const char* reason;              // in the driver's one line on standard error; "" for none
};
// GoogleTest finds this by its name and prints a failing case with it; without it, the parameter
// would be shown as raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class BadImageTest : public ::testing::TestWithParam<ImageCase> {};

// The drive answers such an image as unusable; once a good disc is in its place, choosing the
// drive again reads it.
TEST_P(BadImageTest, ClearLinesAndTheProgramStaysUsable) {
  const ImageCase& tc = GetParam();
  Machine m;
  tc.write(m);
  // The script dumps the state with the bad image, waits while the disc is swapped, then chooses
  // drive E: from the menu and dumps again. Without the wait, the drive could be read before the
  // good disc is complete.
  const std::string script =
      "dump\n" + HoldAfterFirstDump() + "menu " + std::to_string(e2e::CdItem('E')) + "\nwait-idle\ndump\n";
  RobotResult r = e2e::RunRobotGated(m.c(), script, Drives(m), [&] {
    // Both files are taken away first, so that nothing of the bad image is left beside the good
    // one. Removing a file that is not there is no error for fs::remove, so the cases that wrote
    // no BIN, or nothing at all, pass here too.
    fs::remove(m.img() / "disc.cue");
    fs::remove(m.img() / "disc.bin");
    m.WriteDisc({75, 75});
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& first = r.dumps.front();
  std::vector<std::string> lines = Messages(first);
  // The comparison below starts at the third line, so there must be two before it; with fewer,
  // begin() + 2 would lie past the end.
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "1 partition & 1 CDrom");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), tc.lines);
  EXPECT_TRUE(first["tracks"].AsArray().empty());
  // These controls are off while no track is listed. The same three are checked to be on after the
  // good disc was read, so the refusal must not leave them locked.
  for (int id : {1000, 1001, 1011}) EXPECT_FALSE(e2e::Enabled(first, id)) << id;

  // One line on standard error says why, however often the drive was asked.
  std::size_t driverLines = 0;
  // The search goes on one character after each hit, which counts all the driver's lines, not just
  // the first.
  for (std::size_t at = r.err.find("cdromdrv: "); at != std::string::npos;
       at = r.err.find("cdromdrv: ", at + 1)) {
    ++driverLines;
  }
  // A drive without a sheet is simply empty, which is no fault to report. An image that is there
  // but cannot be used must give its reason.
  if (tc.reason[0] == '\0') {
    EXPECT_EQ(driverLines, 0u) << r.err;
  } else {
    EXPECT_EQ(driverLines, 1u) << r.err;
    EXPECT_NE(r.err.find(tc.reason), std::string::npos) << r.err;
  }

  const Json& after = r.LastDump();
  EXPECT_NE(IndexOf(Messages(after), "Looking for CDrom E:"), -1) << r.out;
  // The good disc has two tracks of 75 sectors, one second each.
  EXPECT_EQ(after["tracks"].AsArray().size(), 2u);
  for (int id : {1000, 1001, 1011}) EXPECT_TRUE(e2e::Enabled(after, id)) << id;
}

// The drive counts as loaded, since a sheet is there, but its status is an error. That sets these
// images apart from a missing sheet, which gives "not loaded!" alone.
const std::vector<std::string> kUnusable = {"CDROM E: loaded!", "DeviceStatus1_ERROR: FFFF00F9"};

// The sizes are chosen so that one thing is wrong at a time. The hundred tracks start within the
// first 100 seconds and the BIN has 120, so it is their number that is refused. With three tracks
// the last one starts at second 3, sector 225, which lies past a BIN of 200 sectors.
INSTANTIATE_TEST_SUITE_P(
    Images, BadImageTest,
    ::testing::Values(
        ImageCase{"NoImageFile", [](const Machine&) {}, {"CDROM E: not loaded!"}, ""},
        ImageCase{"MissingBinFile",
                  [](const Machine& m) {
                    e2e::WriteFile(m.img() / "disc.cue",
                                   "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
                  },
                  kUnusable, "cannot open"},
        ImageCase{"FileIsADirectory",
                  [](const Machine& m) {
                    // The name "." stands for the image's own folder. It exists, so the refusal
                    // must come from its kind and not from a failed search for the file.
                    e2e::WriteFile(m.img() / "disc.cue",
                                   "FILE \".\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
                  },
                  kUnusable, "is not a regular file"},
        ImageCase{"BadIndexTime",
                  [](const Machine& m) {
                    // Seconds run to 59, so 99 is no valid time; the message must name that and
                    // not the length of the BIN.
                    WriteImage(m, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:99:00\n",
                               300 * kSector);
                  },
                  kUnusable, "bad time in INDEX"},
        ImageCase{
            "OverlappingTracks",
            [](const Machine& m) {
              // Track 2 starts at second 1, before track 1 at second 2. The BIN holds 300 sectors,
              // 4 seconds, so both starts lie inside it and just their order is wrong.
              WriteImage(
                  m,
                  "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n"
                  "    INDEX 01 00:01:00\n",
                  300 * kSector);
            },
            kUnusable, "overlaps"},
        ImageCase{"NoTracks",
                  [](const Machine& m) { WriteImage(m, "FILE \"disc.bin\" BINARY\n", 300 * kSector); },
                  kUnusable, "no tracks"},
        ImageCase{"EmptySheet", [](const Machine& m) { WriteImage(m, "", 300 * kSector); }, kUnusable,
                  "no tracks"},
        ImageCase{"HundredTracks", [](const Machine& m) { WriteImage(m, Tracks(100), 120 * 75 * kSector); },
                  kUnusable, "more than 99 tracks"},
        ImageCase{"BinShorterThanTheSheet", [](const Machine& m) { WriteImage(m, Tracks(3), 200 * kSector); },
                  kUnusable, "shorter than the sheet says"},
        ImageCase{"LongerThanAnyDisc",
                  [](const Machine& m) {
                    // A sparse BIN of 256 minutes: more than the 255 minutes an address can hold.
                    WriteImage(m, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                               256ull * 60 * 75 * kSector);
                  },
                  kUnusable, "the disc is longer than a CD can be"},
        ImageCase{"BinaryGarbage",
                  [](const Machine& m) { e2e::WriteFile(m.img() / "disc.cue", Garbage(65536)); }, kUnusable,
                  "not a cue sheet"}),
    testsupport::RowName());

// A cdio: drive that refuses a sheet is an empty drive as before, and says why once on standard
// error however often it is probed and chosen; a missing sheet says nothing.
TEST(BadCdioImageTest, EmptyAndTheReasonOnceOnStandardError) {
  const struct {
    const char* name;
    const char* sheet;  // nullptr: no sheet at all
    const char* reason;
  } cases[] = {
      {"NoSheet", nullptr, ""},
      {"CrOnlyLineEnds", "FILE \"disc.bin\" BINARY\r  TRACK 01 AUDIO\r    INDEX 01 00:00:00\r",
       "disc.cue: libcdio reads only sheets whose lines end in LF or CR LF"},
      {"OnlyTrackNinety", "FILE \"disc.bin\" BINARY\n  TRACK 90 AUDIO\n    INDEX 01 00:00:00\n",
       "disc.cue: libcdio reads only sheets whose tracks are numbered from 1"},
      {"MissingBin", "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The case without a sheet writes nothing, so the folder is made here for all of them.
    fs::create_directories(m.img());
    if (c.sheet != nullptr) WriteImage(m, c.sheet, 300 * kSector);
    // Choosing the drive twice, after the probe at the start, gives the driver several chances to
    // repeat its reason.
    const std::string menu = "menu " + std::to_string(e2e::CdItem('E')) + "\nwait-idle\n";
    RobotResult r = m.Run("dump\n" + menu + menu + "dump\n",
                          "C=" + m.c().string() + ";E=cdio:" + (m.img() / "disc.cue").string());
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::vector<std::string> lines = Messages(r.LastDump());
    ASSERT_GE(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2], "CDROM E: not loaded!");
    // Each of the two choices adds its own line, so the user is told again that the drive is
    // empty, while standard error keeps to one line.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"CDrom E: is empty!", "CDrom E: is empty!"}));
    std::vector<std::string> said;
    // Each hit is cut at the end of its line, so that the reason is looked for in the driver's own
    // words and not elsewhere in the output.
    for (std::size_t at = r.err.find("cdromdrv: "); at != std::string::npos;
         at = r.err.find("cdromdrv: ", at + 1))
      said.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    if (c.reason[0] == '\0') {
      EXPECT_TRUE(said.empty()) << r.err;
    } else {
      // This has to stop the test, as said[0] is read next.
      ASSERT_EQ(said.size(), 1u) << r.err;
      EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    }
  }
}

// A disc of data tracks only is listed with TT 1; its track is no sound, so it is not written
// as WAV (one line says so), while RAW keeps its sectors.
TEST(BadImageTest, DataTracksOnlyAreListedAndKeptOnlyAsRaw) {
  Machine m;
  discgen::DiscDesc desc;
  desc.name = "disc";
  desc.tracks = {discgen::Data(150)};
  discgen::WrittenDisc written;
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(desc, m.img().string(), &written, &error)) << error;
  // The track is saved twice with the same button, first as WAV; menu item 285 then switches to
  // RAW. A dump follows each attempt, so r.dumps holds the two results in that order.
  RobotResult r = m.Run(
      "pick 1012 0\nselect 1004 0\nclick 1001\nwait-idle\ndump\nmenu 285\nclick 1001\nwait-idle\ndump\n",
      Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u) << r.out;
  const Json& wav = r.dumps[0];
  // The track begins at 00:02.00 although its sector is 0, because disc times include the two
  // seconds of lead-in. Its 150 sectors are 2 seconds and 150 * 2352 = 352800 bytes.
  EXPECT_EQ(wav["tracks"].Strings(),
            std::vector<std::string>{" 01      0 00:02.00      2.00      150      352800  0  1  0  0  1"});
  EXPECT_EQ(Messages(wav).back(), "Data track 1 not saved as WAV!");
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV"));
  ExpectIdle(wav);
  const Json& raw = r.dumps[1];
  EXPECT_EQ(Messages(raw).back(), "File saved sucessfully!");
  // The contents are compared inside EXPECT_TRUE, so a difference does not print both files,
  // 352800 bytes each, into the test's output.
  EXPECT_TRUE(e2e::ReadFile(m.c() / "TRACK01.RAW") == testsupport::DiscBytes(desc, 0, 150));
  ExpectIdle(raw);
}

struct TocCase {
  const char* name;
  // The text alone is enough here, as the files the TOC names are the same in all cases and are
  // written by the test.
  std::string toc;
  const char* reason;  // in the driver's one line on standard error
};
void PrintTo(const TocCase& c, std::ostream* os) { *os << c.name; }

class BadTocTest : public ::testing::TestWithParam<TocCase> {};

// A hostile cdrdao TOC is refused like a bad cue sheet: the program runs on, and reads the good
// TOC put in its place.
TEST_P(BadTocTest, RefusedAndTheProgramStaysUsable) {
  const TocCase& tc = GetParam();
  Machine m;
  fs::create_directories(m.img());
  e2e::WriteFile(m.img() / "disc.toc", tc.toc);
  e2e::WriteFile(m.img() / "disc.bin", "");
  // 300 sectors are 4 seconds of audio; the cases that run past the end are measured against this.
  fs::resize_file(m.img() / "disc.bin", 300 * kSector);
  // A WAV header of 44 bytes with no samples: one channel, 44100 Hz (0xAC44), 16 bits. The size
  // field 0x24 is 36, the header less its first 8 bytes. The length is passed to the string
  // because the text holds zero bytes, at the first of which it would otherwise end.
  e2e::WriteFile(m.img() / "mono.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0"
                                                   "\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0",
                                                   44));
  const std::string drives = "C=" + m.c().string() + ";E=image:" + (m.img() / "disc.toc").string();
  const std::string script =
      "dump\n" + HoldAfterFirstDump() + "menu " + std::to_string(e2e::CdItem('E')) + "\nwait-idle\ndump\n";
  // Just the TOC is replaced while the robot waits; disc.bin stays. The first track takes its
  // first second, and the second, given without a length, runs from there to the end.
  RobotResult r = e2e::RunRobotGated(m.c(), script, drives, [&] {
    e2e::WriteFile(
        m.img() / "disc.toc",
        "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 0 00:01:00\nTRACK AUDIO\nFILE \"disc.bin\" 00:01:00\n");
  });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& first = r.dumps.front();
  const std::vector<std::string> lines = Messages(first);
  ASSERT_GE(lines.size(), 2u) << r.out;
  // A refused TOC leads to the same two lines as a refused cue sheet, so the program need not know
  // which kind of image it was.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), kUnusable);
  EXPECT_TRUE(first["tracks"].AsArray().empty());
  EXPECT_NE(r.err.find(tc.reason), std::string::npos) << r.err;

  const Json& after = r.LastDump();
  EXPECT_NE(IndexOf(Messages(after), "Looking for CDrom E:"), -1) << r.out;
  EXPECT_EQ(after["tracks"].AsArray().size(), 2u);
  for (int id : {1000, 1001, 1011}) EXPECT_TRUE(e2e::Enabled(after, id)) << id;
}

// A line end is mere space to the TOC reader, so after a bare TRACK the next word, FILE, is taken
// for the mode. 00:03:50 is sector 275, and one second more ends at 350, past the 300 there are.
// 4294967296 is 2^32, which would turn into 0 if cut to 32 bits. 200 and 56 minutes of silence
// make 256, one more than the largest minute count.
INSTANTIATE_TEST_SUITE_P(
    Tocs, BadTocTest,
    ::testing::Values(
        TocCase{"TrackWithoutMode", "CD_DA\nTRACK\nFILE \"disc.bin\" 0\n", "line 2: unknown track mode FILE"},
        TocCase{"HundredTracks",
                [] {
                  std::string toc = "CD_DA\n";
                  // Each track uses the same two sectors at the start of the BIN, so the file is
                  // long enough and the number of tracks is what is refused.
                  for (int n = 0; n < 100; ++n) toc += "TRACK AUDIO\nFILE \"disc.bin\" 0 00:00:02\n";
                  return toc;
                }(),
                "more than 99 tracks"},
        TocCase{"PartPastTheFile", "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 00:03:50 00:01:00\n",
                "runs past the end of disc.bin"},
        TocCase{"HugeByteOffset", "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" #4294967296 0\n", "past the end"},
        TocCase{"MonoWave", "CD_DA\nTRACK AUDIO\nFILE \"mono.wav\" 0\n", "not 16-bit stereo"},
        TocCase{"LongerThanAnyDisc", "CD_DA\nTRACK AUDIO\nSILENCE 200:00:00\nTRACK AUDIO\nSILENCE 56:00:00\n",
                "the disc is longer than a CD can be"},
        TocCase{"BinaryGarbage", Garbage(65536), "not a TOC file"}),
    testsupport::RowName());

// Asked for its usage, the robot answers with it, even beside a script named like the option.
TEST(RobotCommandLine, HelpAnswersWithTheUsage) {
  e2e::TempDir tmp;
  // The file bears the option's name and holds a valid script. If the robot opened it instead of
  // reading the option, a dump would appear in the output.
  e2e::WriteFile(tmp / "--help", "dump\n");
  // The shell changes into the folder first, since the file would be found under the bare name
  // --help just from there. Standard error is joined to the output, so the usage is seen on either
  // stream, and timeout ends a robot that hangs with a status other than 0.
  const std::string cmd = "cd '" + tmp.path().string() + "' && QT_QPA_PLATFORM=offscreen timeout 60 '" +
                          std::string(QUILLMAR_ROBOT) + "' --help 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  // The pipe is read to its end before pclose, so that the program cannot block on a full pipe or
  // be cut off while still writing.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << out;
  // Searching backwards from position 0 finds the text at the very start or not at all, so nothing
  // may be printed before the usage.
  EXPECT_EQ(out.rfind("usage: quillmar-robot SCRIPT [DISC]\n", 0), 0u) << out;
  EXPECT_EQ(out.find("\"dialog\""), std::string::npos) << "a dump: the file was read as a script";
}

struct TableCase {
  const char* name;
  const char* table;
  const char* error;  // what follows "QUILLMAR_DRIVES: " on standard error
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class BadDriveTableTest : public ::testing::TestWithParam<TableCase> {};

// The robot ends with its own code for a set-up it cannot use (2), the program with 1; both
// say what is wrong in one line and open no window.
TEST_P(BadDriveTableTest, OneLineOnStandardErrorAndNoWindow) {
  const TableCase& tc = GetParam();
  e2e::TempDir tmp;
  const fs::path work = tmp / "work";
  const fs::path runtime = tmp / "runtime";
  fs::create_directories(work);
  fs::create_directories(runtime);
  // Qt wants the runtime folder open to its owner alone and otherwise prints a warning. That would
  // break the test, which compares standard error as a whole.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QUILLMAR_CLOSE_AFTER_MS", "2000", 1);

  RobotResult robot = e2e::RunRobot(work, "dump\n", tc.table, 30);
  EXPECT_EQ(robot.exitCode, 2) << robot.Describe();
  // The comparison is for equality, so any second line, also one from a library, fails the test.
  EXPECT_EQ(robot.err, std::string("quillmar-robot: QUILLMAR_DRIVES: ") + tc.error + "\n");
  EXPECT_TRUE(robot.dumps.empty());

  RobotResult app = e2e::RunProgram(QUILLMAR_APP, work, {}, tc.table, 30);
  EXPECT_EQ(app.exitCode, 1) << app.Describe();
  EXPECT_EQ(app.err, std::string("quillmar: QUILLMAR_DRIVES: ") + tc.error + "\n");
  // The table is refused before the program starts its log, so the working folder has no trace of
  // the run.
  EXPECT_FALSE(fs::exists(work / "Quillmar.LOG"));
}

// Entries are parted by semicolons and options by commas, and the message quotes just the entry at
// fault: with C=/tmp;C=/tmp it is the second one. Image drives take options such as speed and
// readfail, partitions a quota, and a repeated, negative or misplaced option is an error instead
// of being passed over.
INSTANTIATE_TEST_SUITE_P(
    Tables, BadDriveTableTest,
    ::testing::Values(
        TableCase{"Empty", "", "the table names no drive"},
        TableCase{"NoValue", "C", "bad entry \"C\": expected LETTER=VALUE"},
        TableCase{"NoPath", "C=", "bad entry \"C=\": missing path"},
        TableCase{"DigitForLetter", "1=/tmp", "bad entry \"1=/tmp\": bad drive letter \"1\""},
        TableCase{"TwoLetters", "CC=/tmp", "bad entry \"CC=/tmp\": bad drive letter \"CC\""},
        TableCase{"RelativePath", "C=music", "bad entry \"C=music\": path \"music\" is not absolute"},
        TableCase{"LetterTwice", "C=/tmp;C=/tmp", "bad entry \"C=/tmp\": drive C: is given twice"},
        TableCase{"UnknownKind", "Z=zip:/tmp", "bad entry \"Z=zip:/tmp\": unknown drive kind \"zip\""},
        TableCase{"ImageWithoutPath", "E=image:", "bad entry \"E=image:\": missing path"},
        TableCase{"UnknownImageOption", "E=image:/d.cue,bogus=1",
                  "bad entry \"E=image:/d.cue,bogus=1\": bad drive option 'bogus=1'"},
        TableCase{"BadReadFail", "E=image:/d.cue,readfail=abc",
                  "bad entry \"E=image:/d.cue,readfail=abc\": bad drive option 'readfail=abc'"},
        TableCase{"ZeroSpeed", "E=image:/d.cue,speed=0",
                  "bad entry \"E=image:/d.cue,speed=0\": bad drive option 'speed=0'"},
        TableCase{"NegativeQuota", "C=/tmp,quota=-5",
                  "bad entry \"C=/tmp,quota=-5\": quota \"-5\" is not a byte count"},
        TableCase{"QuotaTwice", "C=/tmp,quota=10,quota=20",
                  "bad entry \"C=/tmp,quota=10,quota=20\": quota given twice"},
        TableCase{
            "ImageOptionOnAPartition", "C=/tmp,speed=2",
            "bad entry \"C=/tmp,speed=2\": unknown option \"speed=2\" (a partition takes quota=BYTES)"}),
    testsupport::RowName());

struct TargetCase {
  const char* name;
  std::string typed;              // the text typed into the target directory field
  std::vector<std::string> dirs;  // made below the machine's root first
  bool fat;                       // the target is D:, a FAT partition at <root>/d
  std::string line;               // the last line of the message list
  std::string file;               // where the track lands, below the machine's root; "" none
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetDirectoryTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetDirectoryTest, StaysOnTheDriveAndSaysWhy) {
  const TargetCase& tc = GetParam();
  Machine m;
  m.WriteDisc({75});
  // These folders are made on the host's side and so may lie beside the C: partition, where the
  // typed path must not reach.
  for (const std::string& dir : tc.dirs) fs::create_directories(m.root() / dir);
  std::string drives = "C=" + m.c().string() + ";" + m.ImageEntry('E');
  // The FAT drive is the second partition in the list, hence pick 1 instead of 0 below.
  if (tc.fat) drives += ";D=fat:" + m.Partition("d").string();
  RobotResult r = m.Run(std::string("pick 1012 ") + (tc.fat ? "1" : "0") + "\ntype 1017 " + tc.typed +
                            "\nselect 1004 0\nclick 1001\nwait-idle\ndump\n",
                        drives);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  // The field holds 200 characters at most, so longer typing is cut before the path is used.
  EXPECT_LE(e2e::Text(d, 1017).size(), 200u);
  EXPECT_EQ(Messages(d).back(), tc.line) << r.out;
  ExpectIdle(d);
  std::vector<std::string> expected;
  if (!tc.file.empty()) {
    expected.push_back(tc.file);
    ExpectWav(m.root() / tc.file, m.desc(), 0, 75);
  }
  // The whole root is searched, not just the target, so a track written outside the partition or
  // left after a failure would show up as an extra file.
  EXPECT_EQ(TrackFiles(m.root()), expected);
}

// With the leading backslash these 199 characters fill the field's 200 exactly. The word MORE
// typed after them is dropped, and the track lands in the folder without it.
const std::string kLongName(199, 'L');

// OUT exists both inside C: and beside it, so a path that climbed out would find a folder and save
// there. The folder outside has no twin inside, so stopping at the root makes it a missing
// directory. The folders A* and A? do exist on the host, yet are refused, because 7B is OS/2's
// error 123 for an invalid name. LONGDIRECTORY has 13 letters, more than the 8 that FAT allows.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetDirectoryTest,
    ::testing::Values(TargetCase{"DotDotStopsAtTheRoot",
                                 "\\..\\..\\OUT",
                                 {"c/OUT", "OUT"},
                                 false,
                                 "File saved sucessfully!",
                                 "c/OUT/TRACK01.WAV"},
                      TargetCase{"RelativeDotDotStopsAtTheRoot",
                                 "..\\..\\OUT",
                                 {"c/OUT", "OUT"},
                                 false,
                                 "File saved sucessfully!",
                                 "c/OUT/TRACK01.WAV"},
                      TargetCase{"DotDotToADirectoryOutside",
                                 "\\A\\..\\..\\..\\outside",
                                 {"c/A", "outside"},
                                 false,
                                 "Directory does not exists",
                                 ""},
                      TargetCase{"TypedPastTheFieldLimit",
                                 "\\" + kLongName + "MORE",
                                 {"c/" + kLongName},
                                 false,
                                 "File saved sucessfully!",
                                 "c/" + kLongName + "/TRACK01.WAV"},
                      TargetCase{"LongNameThatDoesNotExist",
                                 "\\" + std::string(199, 'N'),
                                 {},
                                 false,
                                 "Directory does not exists",
                                 ""},
                      TargetCase{"Star", "\\A*", {"c/A*"}, false, "DosOpen_ERROR: 7B", ""},
                      TargetCase{"Question", "\\A?", {"c/A?"}, false, "DosOpen_ERROR: 7B", ""},
                      TargetCase{"Less", "\\A<", {}, false, "DosOpen_ERROR: 7B", ""},
                      TargetCase{"Bar", "\\A|", {}, false, "DosOpen_ERROR: 7B", ""},
                      TargetCase{"Quote", "\\A\"", {}, false, "DosOpen_ERROR: 7B", ""},
                      TargetCase{"LongNameOnFat",
                                 "\\LONGDIRECTORY",
                                 {"d/LONGDIRECTORY"},
                                 true,
                                 "File name probably greater than 8.3!",
                                 ""}),
    testsupport::RowName());

}  // namespace
}  // namespace faults
