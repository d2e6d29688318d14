// End-to-end: a proven rip through the whole program: the checksums its proof log gives equal
// whipper's accuraterip-checksum on the files it wrote, the cue sheet read back by the program's
// own image reader and by cdrdao gives the disc's layout, a response in the cache makes a cd:
// drive's tracks accurate, and the proof log verifies with the program's --check-log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fixture.h"

#ifndef QUILLMAR_APP
#error "QUILLMAR_APP must name the program"
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Rips generated discs through the robot and holds the results against independent tools:
// accuraterip-checksum for the logged checksums, cdrdao for the cue sheet, and the program itself
// for --check-log. Each test writes a disc, runs a script that selects tracks and saves them, then
// reads TRACKS.LOG, TRACKS.CUE and the track files from partition C. The accuracy tests rip once
// to learn the disc's ids and cache name, store a response built with those, and rip again to have
// it matched.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // A pipe that cannot be opened leaves *status as it was, which is why callers start it at -1.
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  // This is the raw wait status: zero means a normal exit with code 0, while other codes need
  // WEXITSTATUS.
  if (status != nullptr) *status = rc;
  return out;
}

// The tool needs the track's number and the track count because AccurateRip leaves out the start
// of the first track and the end of the last. Its output is read as hexadecimal; no output at all
// gives 0.
std::uint32_t Whipper(const fs::path& wav, int version, int track, int count) {
  const std::string out = Shell("accuraterip-checksum --accuraterip-v" + std::to_string(version) + " '" +
                                wav.string() + "' " + std::to_string(track) + " " + std::to_string(count));
  return static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 16));
}

// The v1 and v2 the proof log gives track `number`.
std::pair<std::uint32_t, std::uint32_t> LoggedChecksums(const std::string& log, int number) {
  char head[16];
  std::snprintf(head, sizeof head, "Track %02d\n", number);
  const std::size_t at = log.find(head);
  EXPECT_NE(at, std::string::npos) << head;
  std::smatch m;
  // The match keeps iterators into this string, so it must be a named variable that outlives m,
  // not a temporary. It starts at the track's heading, so the first checksum line found is the one
  // after that heading.
  const std::string rest = at == std::string::npos ? "" : log.substr(at);
  EXPECT_TRUE(std::regex_search(rest, m, std::regex("AccurateRip v1: ([0-9A-F]{8})  v2: ([0-9A-F]{8})")));
  // The expectations above do not end the function, so a failed search must return before m[1] and
  // m[2] are used.
  if (m.empty()) return {0, 0};
  return {static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16)),
          static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16))};
}

// Three audio tracks, two of them after an INDEX 00 pregap, with ISRCs and a catalogue number,
// and a data track last.
discgen::DiscDesc GappedDisc() {
  discgen::DiscDesc desc;
  desc.name = "disc";
  desc.catalog = "0724384260729";
  desc.tracks = {discgen::Audio(470), discgen::Audio(460), discgen::Audio(455), discgen::Data(300)};
  desc.tracks[0].isrc = "USRC17607839";
  // A gap comes on top of the track's own length: the 30 sectors lie between the 470 of track 1
  // and the 460 of track 2.
  desc.tracks[1].gap = 30;
  desc.tracks[2].gap = 12;
  desc.tracks[2].isrc = "GBAYE0601498";
  return desc;
}

// Not just text: on a "cd" machine ImageEntry also registers the drive and writes its environment
// file, so call this for each run.
std::string Drives(const Machine& m, const std::string& options) {
  return "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", options);
}

// Points the cache at a fresh directory for each test, so a response stored by one test cannot
// make another's tracks accurate. The variable must be set before the robot starts.
class ProofTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
  TempDir cache;
};

TEST_F(ProofTest, TheLoggedChecksumsAreTheFieldsOnADiscWithADataTrack) {
  Machine m("image");
  m.WriteDisc(GappedDisc());
  RobotResult r =
      m.Run("pick 1012 0\nselect 1004 0 1 2 3\nclick 1001\nwait-idle\ndump\n", Drives(m, "verify"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  // Track 4 is selected with the others, but as data it gets no WAV file, and this refusal is the
  // last message.
  EXPECT_EQ(lines.back(), "Data track 4 not saved as WAV!") << r.out;
  const std::string log = ReadFile(m.c() / "TRACKS.LOG");
  ASSERT_FALSE(log.empty()) << r.out;
  // The data track is no audio: AccurateRip counts three tracks, the third the last.
  for (int track = 1; track <= 3; ++track) {
    SCOPED_TRACE(track);
    char name[16];
    std::snprintf(name, sizeof name, "TRACK%02d.WAV", track);
    const auto [v1, v2] = LoggedChecksums(log, track);
    EXPECT_EQ(v1, Whipper(m.c() / name, 1, track, 3));
    EXPECT_EQ(v2, Whipper(m.c() / name, 2, track, 3));
  }
  EXPECT_NE(log.find("Catalog: 0724384260729\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  ISRC: GBAYE0601498\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Image: " + (m.img() / "disc.cue").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("MusicBrainz lookup: https://musicbrainz.org/cdtoc/attach?id="), std::string::npos);

  int status = -1;
  const std::string said =
      Shell(std::string(QUILLMAR_APP) + " --check-log '" + (m.c() / "TRACKS.LOG").string() + "'", &status);
  EXPECT_EQ(status, 0) << said;
  std::string changed = log;
  // "Catalog: " is nine characters long, so this turns the number's first digit from 0 to 1. One
  // changed digit must be enough for the log to fail its check.
  changed[changed.find("Catalog: ") + 9] = '1';
  WriteFile(m.c() / "TRACKS.LOG", changed);
  Shell(std::string(QUILLMAR_APP) + " --check-log '" + (m.c() / "TRACKS.LOG").string() + "'", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ProofTest, TheCueSheetRebuildsTheDiscsLayout) {
  Machine m("image");
  m.WriteDisc(GappedDisc());
  // RAW keeps every track, the data track too, as the disc's own sectors.
  RobotResult r =
      m.Run("menu 285\npick 1012 0\nselect 1004 0 1 2 3\nclick 1001\nwait-idle\ndump\n", Drives(m, "verify"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  // Kept as the reference for the second run, which opens the written sheet in place of the disc.
  const std::vector<std::string> rows = r.LastDump()["tracks"].Strings();
  const std::string cue = ReadFile(m.c() / "TRACKS.CUE");
  // Each pregap sits at the end of the file before it, so INDEX 00 is the previous track's own
  // length: 470 sectors at 75 a second are 00:06:20, and 460 are 00:06:10.
  EXPECT_EQ(cue,
            "CATALOG 0724384260729\n"
            "FILE \"TRACK01.RAW\" BINARY\n  TRACK 01 AUDIO\n    ISRC USRC17607839\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:06:20\n"
            "FILE \"TRACK02.RAW\" BINARY\n    INDEX 01 00:00:00\n"
            "  TRACK 03 AUDIO\n    ISRC GBAYE0601498\n    INDEX 00 00:06:10\n"
            "FILE \"TRACK03.RAW\" BINARY\n    INDEX 01 00:00:00\n"
            "FILE \"TRACK04.RAW\" BINARY\n  TRACK 04 MODE1/2352\n    INDEX 01 00:00:00\n");

  // The data track is kept but never counted among the tracks that could be accurate.
  const std::string log = ReadFile(m.c() / "TRACKS.LOG");
  EXPECT_NE(log.find("  Verdict: Data track, no AccurateRip check\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Summary: 0 of 3 tracks accurately ripped\n"), std::string::npos) << log;

  // The program's own image reader lists the same tracks from the sheet.
  RobotResult again = m.Run("dump\n", "C=" + m.c().string() + ";E=image:" + (m.c() / "TRACKS.CUE").string());
  ASSERT_EQ(again.exitCode, 0) << again.Describe();
  EXPECT_EQ(again.LastDump()["tracks"].Strings(), rows) << again.out;
}

TEST_F(ProofTest, CdrdaoReadsTheCueSheetsLayout) {
  // cdrdao takes no INDEX 00 in the file before a track's own, so this disc has no pregaps.
  Machine m("image");
  discgen::DiscDesc desc = GappedDisc();
  // Replacing the tracks drops the gaps, the ISRCs and the data track, and keeps only the name and
  // the catalogue number.
  desc.tracks = {discgen::Audio(470), discgen::Audio(460), discgen::Audio(455)};
  desc.tracks[1].isrc = "USRC17607839";
  m.WriteDisc(desc);
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n", Drives(m, "verify"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  int status = -1;
  // The sheet names its files without a directory, so cdrdao has to run inside partition C.
  const std::string toc = Shell("cd '" + m.c().string() + "' && cdrdao show-toc TRACKS.CUE 2>&1", &status);
  EXPECT_EQ(status, 0) << toc;
  // The positions add up the lengths: 470, then 470 + 460 = 930, then 930 + 455 = 1385, which is
  // 18 * 75 + 35 or 00:18:35.
  for (const char* part : {"CATALOG NUMBER: 0724384260729", "ISRC US RC1 76 07839", "START  00:00:00(     0)",
                           "END    00:06:20(   470)", "START  00:06:20(   470)", "END    00:12:30(   930)",
                           "START  00:12:30(   930)", "END    00:18:35(  1385)"}) {
    EXPECT_NE(toc.find(part), std::string::npos) << part << "\n" << toc;
  }
}

// Lowest byte first, whatever the host's own order: 0x01020304 becomes the bytes 04 03 02 01.
std::string Le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

TEST_F(ProofTest, ACdDrivesTracksAreAccurateWithAResponseInTheCache) {
  Machine m("cd");
  m.WriteDisc({600, 480});
  // The response named as the proof log names it, from the first rip: checksums by the field's tool.
  RobotResult first = m.Run("pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n", Drives(m, ""));
  ASSERT_EQ(first.exitCode, 0) << first.Describe();
  const std::string log = ReadFile(m.c() / "TRACKS.LOG");
  // Groups 1 to 3 are the disc's ids and group 4 the response's path within the cache. They point
  // into log, which must stay unchanged while they are used.
  std::smatch id;
  ASSERT_TRUE(
      std::regex_search(log, id,
                        std::regex("AccurateRip disc id: 002-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\n"
                                   "AccurateRip response: ([0-9a-f/]+dBAR-[-0-9a-f]+\\.bin)\n")))
      << log;
  // The response starts with a 13-byte header: the track count, then the three ids as
  // little-endian words.
  std::string response = std::string(1, '\x02') +
                         Le32(static_cast<std::uint32_t>(std::stoul(id[1], nullptr, 16))) +
                         Le32(static_cast<std::uint32_t>(std::stoul(id[2], nullptr, 16))) +
                         Le32(static_cast<std::uint32_t>(std::stoul(id[3], nullptr, 16)));
  for (int track = 1; track <= 2; ++track) {
    char name[16];
    std::snprintf(name, sizeof name, "TRACK%02d.WAV", track);
    // Nine bytes per track: the confidence, the checksum and a last word left at zero. The 5 and
    // the v2 checksum come back in the verdict expected below.
    response += std::string(1, '\x05') + Le32(Whipper(m.c() / name, 2, track, 2)) + Le32(0);
  }
  WriteFile(cache.path() / "quillmar" / "accuraterip" / id[4].str(), response);

  // With the first rip's files gone, whatever is read below must come from the second.
  for (const char* name : {"TRACK01.WAV", "TRACK02.WAV", "TRACKS.LOG", "TRACKS.CUE"})
    fs::remove(m.c() / name);
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n", Drives(m, ""));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::vector<std::string> lines = Messages(r.LastDump());
  const std::string accurate = "Accurately ripped (confidence 5, AccurateRip v2, pressing 1 of 1)";
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), accurate) << r.out;
  // The count shows that both tracks got the verdict, not just the one reported last.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), accurate), 2) << r.out;
  EXPECT_EQ(r.LastDump()["taskProgress"]["text"].AsString(),
            "File saved sucessfully! 2 of 2 tracks accurately ripped");
  const std::string proof = ReadFile(m.c() / "TRACKS.LOG");
  EXPECT_NE(proof.find("Summary: 2 of 2 tracks accurately ripped\n"), std::string::npos) << proof;
  EXPECT_NE(proof.find("Careful reads: on"), std::string::npos) << proof;
  EXPECT_TRUE(std::regex_search(proof, std::regex("\nDrive: [^\n]+\n"))) << proof;
}

// Puts a 44-byte PCM header (stereo, 16 bits, 44100 Hz) before the samples. The RIFF size leaves
// out its own first 8 bytes: 600 sectors of 2352 bytes give 1411200 bytes of data and a RIFF size
// of 1411236.
std::string WavOf(const std::string& samples) {
  std::string out = "RIFF" + Le32(static_cast<std::uint32_t>(36 + samples.size())) + "WAVEfmt " + Le32(16);
  // The explicit length 4 is needed because these literals contain zero bytes, at which a plain
  // conversion would stop.
  out +=
      std::string("\x01\x00\x02\x00", 4) + Le32(44100) + Le32(44100 * 4) + std::string("\x04\x00\x10\x00", 4);
  return out + "data" + Le32(static_cast<std::uint32_t>(samples.size())) + samples;
}

// Drives that read off by these offsets: with the matching offset= every track is the disc's
// own (but for the zeros where the shift reaches past the disc) and accurate; without, none is.
TEST_F(ProofTest, ADrivesReadOffsetCorrectedMakesEveryTrackAccurate) {
  const std::vector<std::uint32_t> lengths = {600, 520, 480};
  Machine m("cd");
  m.WriteDisc(lengths);
  // This reference into the machine's list stays valid because no disc is written after it.
  const discgen::DiscDesc& desc = m.desc();
  // The database's response from the disc itself, checksums by the field's tool.
  const fs::path scratch = m.root() / "t.wav";
  std::string crcs;
  std::vector<std::string> tracks;
  for (int track = 1; track <= 3; ++track) {
    // The samples come from the disc's description, not from a rip, so they serve both as the
    // source of the checksums and as the files expected later.
    tracks.push_back(DiscBytes(desc, testsupport::TrackStart(lengths, track), lengths[track - 1]));
    WriteFile(scratch, WavOf(tracks.back()));
    crcs += std::string(1, '\x05') + Le32(Whipper(scratch, 2, track, 3)) + Le32(0);
  }
  const std::string script = "pick 1012 0\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n";
  // This drive has no faults yet; the rip is needed only for the ids and the response's name in
  // its log.
  RobotResult first = m.Run(script, Drives(m, ""));
  ASSERT_EQ(first.exitCode, 0) << first.Describe();
  std::smatch id;
  const std::string firstLog = ReadFile(m.c() / "TRACKS.LOG");
  ASSERT_TRUE(
      std::regex_search(firstLog, id,
                        std::regex("AccurateRip disc id: 003-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\n"
                                   "AccurateRip response: ([0-9a-f/]+dBAR-[-0-9a-f]+\\.bin)\n")))
      << firstLog;
  WriteFile(cache.path() / "quillmar" / "accuraterip" / id[4].str(),
            std::string(1, '\x03') + Le32(static_cast<std::uint32_t>(std::stoul(id[1], nullptr, 16))) +
                Le32(static_cast<std::uint32_t>(std::stoul(id[2], nullptr, 16))) +
                Le32(static_cast<std::uint32_t>(std::stoul(id[3], nullptr, 16))) + crcs);

  // Both directions, within a sector and beyond it: a sector holds 588 samples, so 667 reaches
  // into a second one and 1776 into a fourth.
  for (const int offset : {6, 667, -491, 1776, -1164}) {
    for (const bool corrected : {true, false}) {
      SCOPED_TRACE(std::to_string(offset) + (corrected ? " corrected" : " not corrected"));
      for (const char* name : {"TRACK01.WAV", "TRACK02.WAV", "TRACK03.WAV", "TRACKS.LOG", "TRACKS.CUE"})
        fs::remove(m.c() / name);
      const std::string shift = "offset=" + std::to_string(offset);
      // The drive is shifted in both cases, through the last argument; only the corrected case
      // also tells the program so, through the drive option.
      RobotResult r = m.Run(
          script, "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", corrected ? shift : "", shift));
      ASSERT_EQ(r.exitCode, 0) << r.Describe();
      const std::vector<std::string> lines = Messages(r.LastDump());
      const std::string verdict = corrected
                                      ? "Accurately ripped (confidence 5, AccurateRip v2, pressing 1 of 1)"
                                      : "Not accurately ripped (AccurateRip, highest confidence 5)";
      EXPECT_EQ(std::count(lines.begin(), lines.end(), verdict), 3) << r.out;
      // Uncorrected files hold shifted samples, so only their verdict is checked.
      if (!corrected) continue;
      const std::string log = ReadFile(m.c() / "TRACKS.LOG");
      // to_string writes a minus but no plus, so the sign of a positive offset is added here.
      EXPECT_NE(log.find("Read offset: " + std::string(offset > 0 ? "+" : "") + std::to_string(offset) +
                         " samples (the drive option offset=)\n"),
                std::string::npos)
          << log;
      // Past the disc's ends the drive gives nothing: zeros, which the log names.
      std::vector<std::string> expected = tracks;
      // A sample is 4 bytes, two channels of 16 bits, so an offset of 667 means 2668 zero bytes.
      const std::size_t zeros = static_cast<std::size_t>(offset < 0 ? -offset : offset) * 4;
      // A negative offset lacks samples at the start of the first track, a positive one at the end
      // of the last. The verdict holds all the same: AccurateRip leaves out about five sectors
      // there, some 2940 samples, more than the largest shift of 1776.
      if (offset < 0) {
        expected[0].replace(0, zeros, std::string(zeros, '\0'));
        EXPECT_NE(
            log.find("  Zeros before the disc's first sector: " + std::to_string(-offset) + " samples\n"),
            std::string::npos);
      } else {
        expected[2].replace(expected[2].size() - zeros, zeros, std::string(zeros, '\0'));
        EXPECT_NE(log.find("  Zeros past the lead-out: " + std::to_string(offset) + " samples\n"),
                  std::string::npos);
      }
      for (int track = 1; track <= 3; ++track) {
        char name[16];
        std::snprintf(name, sizeof name, "TRACK%02d.WAV", track);
        // Skips the 44-byte header and compares the samples alone. As a plain truth check, a
        // failure prints the file's name and not over a megabyte of audio.
        EXPECT_TRUE(ReadFile(m.c() / name).substr(44) == expected[track - 1]) << name;
      }
    }
  }
}

}  // namespace
}  // namespace e2e
