// End-to-end: a disc handed over on the command line is a drive of the table, chosen and read
// at start; help, version and bad arguments end the program before it opens a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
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

TEST(CommandLine, BadArgumentsSayWhyWithTheUsage) {
  Machine m;
  m.WriteDisc({75});
  WriteFile(m.img() / "notes.txt", "x");
  const std::string disc = (m.img() / "disc.cue").string();
  const struct {
    std::vector<std::string> args;
    std::string line;  // the first line on standard error
  } cases[] = {
      {{"--bogus"}, "quillmar: unknown option --bogus"},
      // Qt's own options are not the program's: they never reach Qt.
      {{"-platform", "xcb"}, "quillmar: unknown option -platform"},
      {{"-reverse"}, "quillmar: unknown option -reverse"},
      {{disc, disc}, "quillmar: one disc at a time: " + disc},
      {{""}, "quillmar: an empty argument names no disc"},
      {{"missing.cue"},
       "quillmar: missing.cue (" + (m.c() / "missing.cue").string() + "): No such file or directory"},
      {{(m.img() / "notes.txt").string()},
       "quillmar: " + (m.img() / "notes.txt").string() +
           ": not a disc image (.cue, .toc, .nrg) or a CD device"},
      {{"https://example.org/a.cue"},
       "quillmar: https://example.org/a.cue: not a disc: only file:// and cdda:// URIs name one"},
      {{"file://otherhost/a.cue"}, "quillmar: file://otherhost/a.cue: not a file of this machine"},
      {{"cdda://nosuchdrive/"},
       "quillmar: cdda://nosuchdrive/ (/dev/nosuchdrive): No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RobotResult r = RunProgram(QUILLMAR_APP, m.c(), c.args, "C=" + m.c().string(), 30);
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, std::strlen(kUsageStart)), kUsageStart);
    EXPECT_FALSE(fs::exists(m.c() / "Quillmar.LOG"));
  }
}

}  // namespace
}  // namespace e2e
