// The proof of a rip in the job, on an image drive with the option verify: the verdict line
// after each saved track for every answer a server on this machine gives, with the files and
// every other line as a job without verification makes them; the proof log and the cue sheet
// beside the tracks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "extract/proof.h"
#include "job_harness.h"
#include "mainwin/shared.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace extract_test {
namespace {

using Mode = testsupport::HttpServer::Mode;

using testsupport::PutLe32;
using testsupport::Wav;

// AccurateRip v2 of a track by the field's own tool.
std::uint32_t WhipperV2(const std::string& wav, int track, int count) {
  // The shell runs this line, so the single quotes keep a path with spaces as one argument. The
  // track number and count matter to the sum, because AccurateRip leaves out samples at the start
  // of the first track and at the end of the last.
  const std::string command = "accuraterip-checksum --accuraterip-v2 '" + wav + "' " + std::to_string(track) +
                              " " + std::to_string(count);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[64] = "";
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // pclose waits for the tool and gives its exit status, so a tool that is not installed shows up
  // here as a failed expectation with the command in it.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  EXPECT_TRUE(got) << command;
  return static_cast<std::uint32_t>(std::strtoul(line, nullptr, 16));
}

// What a job's lines are with the figures of the moment (speed, free space) left out.
std::vector<std::string> Steady(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // regex_match has to cover the whole line, hence the trailing wildcards; a line that merely
  // contains one of these phrases further in is kept.
  const std::regex changing("Last transfer average: .*|Do you use .*|Now [0-9]+ bytes available on .*");
  for (const std::string& line : lines) {
    if (!std::regex_match(line, changing)) out.push_back(line);
  }
  return out;
}

// Adds a local HTTP server and a private cache directory to the job fixture. The environment
// points the job at both, and the disc's ids give the one request path on which the tests set
// their routes.
class ProofJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1);
    ::setenv("QUILLMAR_ACCURATERIP", (server.Base() + "/accuraterip").c_str(), 1);
    // The ids come from the track table as the base set-up leaves it, so this follows
    // JobTest::SetUp. A failed assertion here keeps the test body from running.
    ASSERT_TRUE(ComputeDiscIds(TocFromTrackTable(3), &ids));
    path = std::string("/accuraterip/") + ids.ArPath;
  }
  // Also undoes the value "off" that some tests put in place of the server's address, so it does
  // not reach later tests in the process.
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("QUILLMAR_ACCURATERIP");
    JobTest::TearDown();
  }

  // The v2 checksums of the three tracks, from the disc's own bytes; `wrong` changes one
  // sector of track 2 first.
  std::vector<std::uint32_t> DiscChecksums(bool wrong) {
    std::vector<std::uint32_t> sums;
    for (int track = 1; track <= 3; ++track) {
      std::vector<std::uint8_t> bytes = TrackBytes(track);
      // Byte 100 of sector 20, counted from 0, at offset 47140 of the track's 54 sectors. An XOR
      // with a nonzero value is sure to change the byte, and track 2 is neither first nor last, so
      // no sample of it is left out of the sum.
      if (wrong && track == 2) bytes[20 * 2352 + 100] ^= 0x55;
      const std::string wav = scratch.File("t.wav");
      testsupport::WriteFile(wav, Wav(bytes));
      sums.push_back(WhipperV2(wav, track, 3));
    }
    return sums;
  }

  // Builds one block of a server's answer: a count byte and three little-endian ids, 13 bytes,
  // then 9 bytes for each track. Three tracks give 40 bytes. Blocks can be joined to form an
  // answer with several pressings.
  std::string Pressing(const std::vector<std::uint32_t>& crcs, std::uint8_t confidence,
                       std::uint8_t tracks = 3) {
    std::string out;
    out.push_back(static_cast<char>(tracks));
    // A block with another track count also gets another first id, as it would belong to a
    // different disc.
    PutLe32(&out, tracks == 3 ? ids.ArId1 : ids.ArId1 + 1);
    PutLe32(&out, ids.ArId2);
    PutLe32(&out, ids.CddbId);
    for (std::uint8_t i = 0; i < tracks; ++i) {
      out.push_back(static_cast<char>(confidence));
      // With four tracks and three checksums the last entry takes the filler value, so the index
      // never passes the end of the vector.
      PutLe32(&out, i < crcs.size() ? crcs[i] : 0x1234);
      PutLe32(&out, 0);
    }
    return out;
  }

  // The target directory is emptied before the run so that no file of an earlier run raises the
  // overwrite question, and the lines are cleared so that Lines() afterwards holds this run alone.
  void RunAllTracks(const std::string& options) {
    UseDrives(options);
    EmptyDir("c/out");
    ClearLines();
    SelectTracks({0, 1, 2});
    ASSERT_TRUE(RunJob());
  }

  std::vector<std::vector<std::uint8_t>> Files() const {
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* name : {"c/out/TRACK01.WAV", "c/out/TRACK02.WAV", "c/out/TRACK03.WAV"})
      files.push_back(ReadHostFile(name));
    return files;
  }

  testsupport::TempDir cache;
  testsupport::TempDir scratch;
  testsupport::HttpServer server;
  DiscIds ids;
  std::string path;
};

TEST_F(ProofJobTest, EachSavedTrackIsFollowedByItsVerdictAndNothingElseChanges) {
  // The run without verification is the reference: each case below must give the same files and,
  // once the verdicts are taken out, the same lines.
  RunAllTracks("");
  const std::vector<std::string> plain = Steady(Lines());
  const auto plainFiles = Files();
  EXPECT_FALSE(HostFileExists("c/out/TRACKS.LOG"));
  EXPECT_EQ(server.AllRequests(), 0);

  const std::vector<std::uint32_t> good = DiscChecksums(false);
  const std::vector<std::uint32_t> bad = DiscChecksums(true);
  // These checksums are meant to match no track. The block stands first in the answer, so the
  // match is found in pressing 2 of 2 and with confidence 7, not 3.
  const std::string other = Pressing({1, 2, 3}, 3);
  const std::string accurate = "Accurately ripped (confidence 7, AccurateRip v2, pressing 2 of 2)";
  struct Case {
    const char* name;
    testsupport::HttpServer::Route route;
    std::vector<std::string> verdicts;
  } cases[] = {
      {"two pressings", {200, other + Pressing(good, 7), "", Mode::kAnswer}, {accurate, accurate, accurate}},
      {"a wrong sector in track 2",
       {200, Pressing(bad, 9), "", Mode::kAnswer},
       {"Accurately ripped (confidence 9, AccurateRip v2, pressing 1 of 1)",
        "Not accurately ripped (AccurateRip, highest confidence 9)",
        "Accurately ripped (confidence 9, AccurateRip v2, pressing 1 of 1)"}},
      {"missing",
       {404, "", "", Mode::kAnswer},
       std::vector<std::string>(3, "Disc not in the AccurateRip database")},
      {"held open",
       {200, "", "", Mode::kHold},
       std::vector<std::string>(3, "No AccurateRip answer (timeout)")},
      {"truncated",
       {200, Pressing(good, 7).substr(0, 30), "", Mode::kAnswer},
       std::vector<std::string>(3, "No AccurateRip answer (malformed)")},
      {"oversized",
       {200, std::string(AR_RESPONSE_MAX + 10, 'x'), "", Mode::kAnswer},
       std::vector<std::string>(3, "No AccurateRip answer (oversized)")},
      {"redirect loop",
       {302, "", server.Base() + path, Mode::kAnswer},
       std::vector<std::string>(3, "No AccurateRip answer (redirect loop)")},
      {"wrong track count",
       {200, Pressing(good, 7, 4), "", Mode::kAnswer},
       std::vector<std::string>(3, "No AccurateRip answer (wrong track count)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, an answer kept from an earlier case could stand in for the server's, and the
    // route set next would go untested.
    std::filesystem::remove_all(cache.path() / "quillmar");
    server.Set(path, c.route);
    // The server counts requests over the whole test, so each case compares with the count before
    // its run.
    const int asked = server.Requests(path);
    RunAllTracks("verify");
    EXPECT_EQ(Files(), plainFiles);
    // Each verdict right after its track's saved line; without them the lines are as before.
    std::vector<std::string> lines = Steady(Lines());
    std::vector<std::string> verdicts;
    // Erasing the verdict moves the following line to i + 1, where the loop goes next, so no line
    // is skipped. The bound is written as i + 1 < size so that lines[i + 1] exists and an empty
    // list does not wrap around.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] != "File saved sucessfully!") continue;
      verdicts.push_back(lines[i + 1]);
      lines.erase(lines.begin() + static_cast<long>(i) + 1);
    }
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(lines, plain);
    // Asked once for the whole disc; redirects ask again, a bounded number of times.
    if (c.route.location.empty()) {
      EXPECT_EQ(server.Requests(path) - asked, 1);
    }
    // The proof files are written whatever the verdict, even when no usable answer came.
    EXPECT_TRUE(HostFileExists("c/out/TRACKS.LOG"));
    EXPECT_TRUE(HostFileExists("c/out/TRACKS.CUE"));
  }
}

TEST_F(ProofJobTest, TheVerdictGoesToTheLogAndTheProofFilesCheckOut) {
  ::setenv("QUILLMAR_ACCURATERIP", "off", 1);
  OpenLog();
  RunAllTracks("verify");
  const std::string log = LogText();
  std::size_t verdicts = 0;
  // The newline in the search text makes each hit the end of a log line, and the search resumes
  // one character after the last hit.
  for (std::size_t at = log.find("No AccurateRip answer (off)\n"); at != std::string::npos;
       at = log.find("No AccurateRip answer (off)\n", at + 1))
    ++verdicts;
  EXPECT_EQ(verdicts, 3u);

  const auto proofBytes = ReadHostFile("c/out/TRACKS.LOG");
  const std::string proof(proofBytes.begin(), proofBytes.end());
  for (const char* line :
       {"Read offset: +0 samples (no correction known)\n", "Track 02\n",
        "  Verdict: No AccurateRip answer (off)\n", "Summary: 0 of 3 tracks accurately ripped\n"}) {
    EXPECT_NE(proof.find(line), std::string::npos) << line;
  }
  EXPECT_NE(proof.find(std::string("AccurateRip response: ") + ids.ArPath + "\n"), std::string::npos);
  const char* argv[] = {"quillmar", "--check-log", nullptr, nullptr};
  const std::string file = HostPath("c/out/TRACKS.LOG");
  // argv keeps only the pointer, so the string has to outlive the call. The last slot stays null
  // as the end of the list, which is why the count passed is 3.
  argv[2] = file.c_str();
  EXPECT_EQ(DosTakeCommandLine(3, const_cast<char**>(argv)), 0);

  const auto cueBytes = ReadHostFile("c/out/TRACKS.CUE");
  EXPECT_EQ(std::string(cueBytes.begin(), cueBytes.end()),
            "FILE \"TRACK01.WAV\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"TRACK02.WAV\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
            "FILE \"TRACK03.WAV\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
}

TEST_F(ProofJobTest, AnOldProofLogIsReplacedOnlyWhenTheUserSaysYes) {
  ::setenv("QUILLMAR_ACCURATERIP", "off", 1);
  RunAllTracks("verify");
  testsupport::WriteFile(HostPath("c/out/TRACKS.LOG"), "old");
  // RunAllTracks is not used here because it would empty the directory and remove the old log that
  // the question is about.
  UseDrives("verify");
  ClearLines();
  SelectTracks({2});
  // Row 2 of the list is track 3. With its file gone the track itself raises no question, so the
  // single box counted below can only concern the proof log.
  std::filesystem::remove(HostPath("c/out/TRACK03.WAV"));
  answers = {MBID_NO};
  ASSERT_TRUE(RunJob());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Overwrite file?");
  const auto kept = ReadHostFile("c/out/TRACKS.LOG");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "File not overwritten!");
}

// A job that does not end normally leaves no proof beside the tracks, and its lines are those of
// the same end without verification, each saved track's verdict after it.
TEST_F(ProofJobTest, BreakAndReadErrorsLeaveNoProofFiles) {
  ::setenv("QUILLMAR_ACCURATERIP", "off", 1);
  struct Case {
    const char* name;
    std::string faults;
    bool breakInTrack2;
  } cases[] = {
      {"Break in track 2", "", true},
      {"a read error in track 3", "readfail=" + std::to_string(TrackStart(3) + 2) + ":FF0B", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> runs;
    // The run without verification comes first: runs[0] is the model from which the expected lines
    // of runs[1] are made.
    for (const bool verify : {false, true}) {
      onStatus = nullptr;
      if (c.breakInTrack2) {
        onStatus = [](const std::string& text) {
          // Acts on a status text that begins with "Left" while track 2 is being extracted. The
          // test for the running state keeps a later text from setting the break again once the
          // job has left that state.
          if (text.rfind("Left", 0) == 0 && CurrentTrack == 2 && ExtractState == EXTRACT_RUNNING)
            ExtractState = EXTRACT_BREAK;
        };
        answers = {MBID_YES};
      }
      std::string options = c.faults;
      // The comma is needed only after a fault option: no faults give "verify", a read fault gives
      // "readfail=...,verify".
      if (verify) options += options.empty() ? "verify" : ",verify";
      RunAllTracks(options);
      runs.push_back(Steady(Lines()));
      EXPECT_FALSE(HostFileExists("c/out/TRACKS.LOG"));
      EXPECT_FALSE(HostFileExists("c/out/TRACKS.CUE"));
      EXPECT_TRUE(HostFileExists("c/out/TRACK01.WAV"));
    }
    ASSERT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0].back(), c.breakInTrack2 ? "File deleted from target dir" : "READLONG2_ERROR: FF0B");
    std::vector<std::string> expected = runs[0];
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // The increment inside the insertion puts the verdict after the saved line and leaves i on
      // it, so the loop continues behind it. A saved line at 3 gets its verdict at 4, and the next
      // line looked at is 5.
      if (expected[i] == "File saved sucessfully!")
        expected.insert(expected.begin() + static_cast<long>(++i), "No AccurateRip answer (off)");
    }
    EXPECT_EQ(runs[1], expected);
  }
  onStatus = nullptr;
}

}  // namespace
}  // namespace extract_test
