// End-to-end: a disc handed over on the command line is a drive of the table, chosen and read
// at start; help and version end the program before it opens a window, other arguments and
// discs that cannot be used are named and change nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/params.h"

#ifndef QUILLMAR_APP
#error "QUILLMAR_APP must name the program"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint32_t> kTracks = {75, 100};

// A cdrdao TOC of the same two tracks, on the BIN of the cue sheet `name`.
fs::path WriteToc(const Machine& m, const std::string& name) {
  const fs::path toc = m.img() / (name + ".toc");
  WriteFile(toc, "CD_DA\nTRACK AUDIO\nFILE \"" + name + ".bin\" 00:00:00 00:01:00\nTRACK AUDIO\nFILE \"" +
                     name + ".bin\" 00:01:00 00:01:25\n");
  return toc;
}

std::string FileUri(const fs::path& path) {
  std::string uri = "file://";
  for (const char c : path.string()) {
    if (c == ' ') {
      uri += "%20";
    } else if (c == '#') {
      uri += "%23";
    } else {
      uri += c;
    }
  }
  return uri;
}

struct DiscCase {
  const char* name;
  std::string more;               // drive table entries after C:, with the disc images written as "<img>"
  std::vector<std::string> args;  // with "<img>" for the images' directory, "<uri>" for its URI
  char chosen;                    // the drive opened at start
  const char* summary;
};
using testsupport::PrintTo;

std::string Expand(std::string text, const Machine& m) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<uri>", FileUri(m.img())},
                                    std::pair<std::string, std::string>{"<img>", m.img().string()}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

class HandedOverDiscTest : public ::testing::TestWithParam<DiscCase> {};

TEST_P(HandedOverDiscTest, IsChosenAndReadAtStart) {
  const DiscCase& c = GetParam();
  Machine m;
  m.WriteDisc(kTracks, "my disc#1");
  // A disc whose name starts with a dash, in the start directory.
  discgen::DiscDesc dash;
  dash.name = "-dash";
  for (const std::uint32_t n : kTracks) dash.tracks.push_back(discgen::Audio(n));
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(dash, m.c().string(), nullptr, &error)) << error;
  m.WriteDisc({300}, "other");
  WriteToc(m, "my disc#1");
  const std::string drives = "C=" + m.c().string() + Expand(c.more, m);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(Expand(arg, m));
  RobotResult r = RunRobotWithArgs(m.c(), "dump\n", drives, args);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& d = r.LastDump();
  const std::vector<std::string> lines = Messages(d);
  ASSERT_FALSE(lines.empty()) << r.out;
  EXPECT_EQ(lines.front(), c.summary);
  EXPECT_NE(IndexOf(lines, std::string("CDROM ") + c.chosen + ": loaded!"), -1) << r.out;
  EXPECT_EQ(lines.back(), "Audio-extraction OK!");
  EXPECT_EQ(d["tracks"].Strings().size(), kTracks.size()) << r.out;
  for (const Json& item : d["cdroms"].AsArray()) {
    const bool isChosen = item["id"].AsInt() == CdItem(c.chosen);
    EXPECT_EQ(item["checked"].AsBool(), isChosen) << item["text"].AsString();
  }
  EXPECT_EQ(IndexOf(lines, std::string("Looking for CDrom ") + c.chosen + ":"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HandedOverDiscTest,
    ::testing::Values(
        DiscCase{"CueSheet", "", {"<img>/my disc#1.cue"}, 'D', "1 partition & 1 CDrom"},
        DiscCase{"RelativeToTheStartDirectory", "", {"../img/my disc#1.cue"}, 'D', "1 partition & 1 CDrom"},
        DiscCase{"TocFile", "", {"<img>/my disc#1.toc"}, 'D', "1 partition & 1 CDrom"},
        DiscCase{"FileUri", "", {"<uri>/my%20disc%231.cue"}, 'D', "1 partition & 1 CDrom"},
        DiscCase{"TheTablesOwnDrive",
                 ";E=image:<img>/my disc#1.cue",
                 {"<img>/my disc#1.cue"},
                 'E',
                 "1 partition & 1 CDrom"},
        DiscCase{"BesideAnotherLoadedDrive",
                 ";E=image:<img>/other.cue",
                 {"<img>/my disc#1.cue"},
                 'F',
                 "1 partition & 2 CDroms"},
        DiscCase{"AfterTheEndOfOptions", "", {"--", "-dash.cue"}, 'D', "1 partition & 1 CDrom"},
        DiscCase{"BesideAnEmptyDrive",
                 ";D=image:<img>/none.cue",
                 {"<uri>/my%20disc%231.toc"},
                 'E',
                 "1 partition & 2 CDroms"}),
    testsupport::RowName());

// A device node, by name or as a cdda:// URI, is a real CD drive of the table; a device that is
// no CD drive holds no disc.
TEST(HandedOverDevice, IsADriveOfTheTable) {
  const std::string device = testsupport::SomeBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device on this machine";
  for (const std::string& arg :
       {device, "cdda://" + device, "cdda://" + fs::path(device).filename().string() + "/"}) {
    SCOPED_TRACE(arg);
    Machine m;
    RobotResult r = RunRobotWithArgs(m.c(), "dump\n", "C=" + m.c().string(), {arg});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::vector<std::string> lines = Messages(r.LastDump());
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "1 partition & 1 CDrom");
    EXPECT_EQ(lines[2], "CDROM D: not loaded!");
  }
}

const char kUsageStart[] = "Usage: quillmar [DISC]\n";

TEST(CommandLine, HelpAndVersionPrintAndEndTheProgram) {
  const struct {
    const char* arg;
    const char* start;  // what standard output starts with
  } cases[] = {
      {"--help", kUsageStart}, {"-h", kUsageStart}, {"--version", "quillmar " QUILLMAR_VERSION "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    Machine m;
    RobotResult r = RunProgram(QUILLMAR_APP, m.c(), {c.arg}, "C=" + m.c().string(), 30);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(m.c() / "Quillmar.LOG"));
  }
}

// The real program on the offscreen platform, closing its window as soon as it shows, with this
// drive table and these arguments.
RobotResult RunShown(const Machine& m, const std::vector<std::string>& args, const std::string& drives) {
  const fs::path runtime = m.root() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QUILLMAR_CLOSE_AFTER_MS", "0", 1);
  setenv("QUILLMAR_REPORT_SHOWN", "1", 1);
  RobotResult r = RunProgram(QUILLMAR_APP, m.c(), args, drives, 60);
  unsetenv("QUILLMAR_CLOSE_AFTER_MS");
  unsetenv("QUILLMAR_REPORT_SHOWN");
  unsetenv("XDG_RUNTIME_DIR");
  return r;
}

// An argument the program cannot use changes nothing: one line names it on standard error, and
// the program starts as it does without it, its log opened and its window shown.
TEST(CommandLine, BadArgumentsAreNamedAndTheProgramStartsWithoutThem) {
  Machine m;
  m.WriteDisc({75});
  WriteFile(m.img() / "notes.txt", "x");
  const std::string disc = (m.img() / "disc.cue").string();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // standard error before the window shows
  } cases[] = {
      {{"--bogus"}, {"quillmar: unknown option --bogus"}},
      // Qt's own options are not the program's: they never reach Qt.
      {{"-platform", "xcb"},
       {"quillmar: unknown option -platform",
        "quillmar: xcb (" + (m.c() / "xcb").string() + "): No such file or directory"}},
      {{"-reverse"}, {"quillmar: unknown option -reverse"}},
      {{disc, disc}, {"quillmar: one disc at a time: " + disc}},
      {{""}, {"quillmar: an empty argument names no disc"}},
      {{"missing.cue"},
       {"quillmar: missing.cue (" + (m.c() / "missing.cue").string() + "): No such file or directory"}},
      {{(m.img() / "notes.txt").string()},
       {"quillmar: " + (m.img() / "notes.txt").string() +
        ": not a disc image (.cue, .toc, .nrg) or a CD device"}},
      {{"https://example.org/a.cue"},
       {"quillmar: https://example.org/a.cue: not a disc: only file:// and cdda:// URIs name one"}},
      {{"file://otherhost/a.cue"}, {"quillmar: file://otherhost/a.cue: not a file of this machine"}},
      {{"cdda://nosuchdrive/"},
       {"quillmar: cdda://nosuchdrive/ (/dev/nosuchdrive): No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    fs::remove(m.c() / "Quillmar.LOG");
    RobotResult r = RunShown(m, c.args, "C=" + m.c().string());
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line) && line.rfind("quillmar: main window shown", 0) != 0;)
      lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << r.err;
    EXPECT_NE(r.err.find("quillmar: main window shown"), std::string::npos) << r.err;
    EXPECT_NE(ReadFile(m.c() / "Quillmar.LOG").find("Disk C: returns"), std::string::npos);
  }
}

// A malformed drive table still ends the program with its own line and exit code 1, whatever
// the arguments.
TEST(CommandLine, AMalformedDriveTableStillEndsTheProgram) {
  Machine m;
  m.WriteDisc({75});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {(m.img() / "disc.cue").string()}, {"missing.cue"}}) {
    SCOPED_TRACE(args.front());
    RobotResult r = RunShown(m, args, "C=");
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("quillmar: QUILLMAR_DRIVES: bad entry \"C=\": missing path\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("main window shown"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m.c() / "Quillmar.LOG"));
  }
}

// A disc handed over that cannot be used says why in the window too, once, after the start-up
// lines: a desktop user never sees standard error. An image that is there stays a drive, read
// and refused as the driver reads and refuses it.
TEST(CommandLine, ADiscThatCannotBeUsedSaysWhyInTheWindow) {
  Machine m;
  fs::create_directories(m.img());
  const fs::path cue = m.img() / "bad.cue";
  WriteFile(cue, "FILE \"bad.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:99:00\n");
  WriteFile(m.img() / "bad.bin", std::string(300 * discgen::kSectorBytes, '\0'));
  const fs::path toc = m.img() / "bad.toc";
  WriteFile(toc, "CD_DA\nTRACK\nFILE \"bad.bin\" 0\n");
  const struct {
    const char* name;
    std::string arg;
    std::vector<std::string> lines;  // the message list after the partition's line
    std::string said;                // on standard error, once
  } cases[] = {
      {"NoSuchDevice",
       "cdda://nosuchdrive/",
       {"CDROM D: not loaded!",
        "Disc not usable: cdda://nosuchdrive/ (/dev/nosuchdrive): No such file or directory"},
       "quillmar: cdda://nosuchdrive/ (/dev/nosuchdrive): No such file or directory"},
      {"CueSheetWithABadLine",
       cue.string(),
       {"CDROM D: not loaded!", "CDROM E: loaded!",
        "Disc not usable: " + cue.string() + " line 3: bad time in INDEX", "DeviceStatus1_ERROR: FFFF00F9"},
       "cdromdrv: " + cue.string() + " line 3: bad time in INDEX"},
      {"TocWithABadLine",
       "file://" + toc.string(),
       {"CDROM D: not loaded!", "CDROM E: loaded!",
        "Disc not usable: " + toc.string() + " line 2: unknown track mode FILE",
        "DeviceStatus1_ERROR: FFFF00F9"},
       "cdromdrv: " + toc.string() + " line 2: unknown track mode FILE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty drive D: beside, so that the handed-over image gets a drive of its own.
    const std::string drives = "C=" + m.c().string() + ";D=image:" + (m.img() / "none.cue").string();
    RobotResult r = RunRobotWithArgs(m.c(), "dump\n", drives, {c.arg});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::vector<std::string> lines = Messages(r.LastDump());
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines) << r.out;
    std::size_t said = 0;
    for (auto at = r.err.find(c.said); at != std::string::npos; at = r.err.find(c.said, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << r.err;
  }
}

}  // namespace
}  // namespace e2e
