// Integration tests of the extraction job: Extract_Thread on a generated disc through the real
// driver, writing real files, with a headless dialog in place of the main window.
#include "extract/job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cdrom/cdrom.h"
#include "extract/extract.h"
#include "job_harness.h"
#include "mainwin/shared.h"
#include "recording_view.h"

namespace extract_test {
namespace {

// Raw audio sector: 588 stereo frames of 4 bytes. The tests spell out the sizes themselves, so
// that a changed constant in the job shows up as a failure.
constexpr std::uint32_t kSector = 2352;
// 27 * 2352 = 63504 bytes. Track 1 with its 100 sectors is read as blocks of 27, 27, 27 and 19.
constexpr std::uint32_t kBlock = 27 * kSector;

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Expected header for stereo data, built with MakeWavHeader itself. A comparison with it shows
// that the job passed the right sizes and format, not that the header layout is right; the early
// Break cases look at single header bytes for that.
std::vector<std::uint8_t> HeaderBytes(std::uint8_t bits, std::uint32_t rate, std::uint32_t dataSize) {
  const WavHeader h = MakeWavHeader(2, rate, bits, dataSize);
  std::vector<std::uint8_t> bytes(sizeof h);
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// The sample data a setting makes of raw sectors: even frames only at 22050 Hz, the high byte
// with its sign bit inverted at 8 bits.
std::vector<std::uint8_t> Reduced(const std::vector<std::uint8_t>& raw, std::uint8_t bits,
                                  std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  // A frame is 4 bytes: left low, left high, right low, right high. One sector of 2352 bytes has
  // 588 frames; at 22050 Hz 294 of them remain, which at 8 bits make 588 bytes.
  for (std::size_t f = 0; f < raw.size() / 4; ++f) {
    if (rate == 22050 && f % 2 != 0) continue;
    const std::uint8_t* frame = &raw[f * 4];
    if (bits == 16) {
      out.insert(out.end(), frame, frame + 4);
    } else {
      // 8-bit WAV samples are unsigned with silence at 0x80, while the 16-bit samples are signed:
      // high byte 0x00 becomes 0x80, and 0xFF becomes 0x7F.
      out.push_back(frame[1] ^ 0x80);
      out.push_back(frame[3] ^ 0x80);
    }
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text adds no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `wanted` appears in `lines` as consecutive lines.
bool ContainsRun(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The patterns must match whole lines, so literal dots, backslashes and parentheses in them need
// escaping. When the counts differ the ASSERT leaves just this helper; the calling test goes on.
void ExpectLinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  ASSERT_EQ(lines.size(), patterns.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << "line " << i << ": " << lines[i];
  }
}

// Adds to the harness a check that the window is back in its idle state. Run notes that a job was
// started, and TearDown then makes the check, so a test that ends early through an ASSERT is
// checked too. Tests with several cases also call ExpectIdle after a case, because TearDown sees
// only the state after the last one.
class ExtractJobTest : public JobTest {
 protected:
  void TearDown() override {
    // Must come before the base TearDown, which destroys the dialog whose controls are examined.
    if (ran_) ExpectIdle();
    JobTest::TearDown();
  }

  void Run() {
    // Set before the job starts, so the idle check is made even when the job hangs. The ASSERT
    // below leaves Run alone, not the test that called it.
    ran_ = true;
    ASSERT_TRUE(RunJob()) << "the job did not end";
  }

  // The window after any end of a job.
  void ExpectIdle() {
    EXPECT_EQ(Text(kExtract), "Extract");
    for (const USHORT id : {kLoadToc, kPlay, kTrackList, kDriveBox}) EXPECT_TRUE(Enabled(id)) << id;
    // The directory field is the one control whose final state varies: it is enabled only while a
    // target drive is set.
    EXPECT_EQ(Enabled(kTargetDir), TargetDrive[0] != '\0');
    EXPECT_EQ(Text(kStatus), "");
    EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
  }

  bool ran_ = false;
};

TEST_F(ExtractJobTest, SelectedTracksBecomeTheirOwnFilesInOrder) {
  SelectTracks({0, 2});
  Run();
  EXPECT_EQ(ReadHostFile("c/out/TRACK01.WAV"), Concat(HeaderBytes(16, 44100, 100 * kSector), TrackBytes(1)));
  EXPECT_EQ(ReadHostFile("c/out/TRACK03.WAV"), Concat(HeaderBytes(16, 44100, 10 * kSector), TrackBytes(3)));
  EXPECT_FALSE(HostFileExists("c/out/TRACK02.WAV"));
  const auto lines = Lines();
  const auto first = std::find(lines.begin(), lines.end(), "C:\\out\\TRACK01.WAV");
  const auto second = std::find(lines.begin(), lines.end(), "C:\\out\\TRACK03.WAV");
  // If the first name is missing, `first` is end() and cannot be less than `second`, so this also
  // proves its presence. The second name needs the check below.
  EXPECT_LT(first, second);
  EXPECT_NE(second, lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "File saved sucessfully!"), 2);
  // After the job the variable keeps the number of the last track extracted.
  EXPECT_EQ(CurrentTrack.load(), 3);
}

TEST_F(ExtractJobTest, EverySettingWritesItsFormat) {
  struct Case {
    std::uint8_t format;
    std::uint8_t bits;
    std::uint32_t rate;
    // Output bytes for one raw sector: 2352, halved for 22050 Hz and halved again for 8 bits.
    std::uint32_t perSector;
  };
  const Case cases[] = {{1, 16, 44100, 2352}, {1, 16, 22050, 1176}, {1, 8, 44100, 1176},
                        {1, 8, 22050, 588},   {0, 16, 44100, 2352}, {0, 8, 22050, 588}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.format ? "WAV " : "RAW ") << int{c.bits} << " bits " << c.rate
                                    << " Hz");
    // A file left by the previous case would bring up the overwrite question, and a box without a
    // prepared answer fails the test.
    EmptyDir("c/out");
    Settings.OutputFormat = c.format;
    Settings.BitsPerSample = c.bits;
    Settings.SampleRate = c.rate;
    std::memcpy(Settings.FileExt, c.format ? "WAV" : "RAW", 4);
    SelectTracks({0});
    Run();
    auto expected = Reduced(TrackBytes(1), c.bits, c.rate);
    // Checks the helper's own result against the table before it serves as the expectation.
    ASSERT_EQ(expected.size(), 100 * c.perSector);
    // Format 1 puts a header in front of the data; format 0 writes the bare samples.
    if (c.format == 1) expected = Concat(HeaderBytes(c.bits, c.rate, 100 * c.perSector), expected);
    EXPECT_EQ(ReadHostFile(c.format ? "c/out/TRACK01.WAV" : "c/out/TRACK01.RAW"), expected);
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, LinesOfAWholeTrackInOrder) {
  struct Case {
    std::uint32_t cacheFlags;
    std::uint8_t bits;
    std::uint32_t rate;
    std::vector<std::string> status;  // every text set on 1008
  };
  // The status shows what is left after a block, in whole KB rounded down. After the first 27 of
  // 100 sectors 73 remain: 73 * 2352 = 171696 bytes, or 167 KB. At 8 bits and 22050 Hz the output
  // size counts: 73 * 588 = 42924 bytes, or 41 KB.
  const Case cases[] = {
      {0x5000, 16, 44100, {"Left 167 KB", "Left 105 KB", "Left 43 KB", "Left 0 KB", " 0 bytes", ""}},
      {0, 8, 22050, {"Left 41 KB", "Left 26 KB", "Left 10 KB", "Left 0 KB", " 0 bytes", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.bits} << " bits " << c.rate << " Hz");
    ClearLines();
    EmptyDir("c/out");
    statusTexts.clear();
    Settings.CacheFlags = c.cacheFlags;
    Settings.BitsPerSample = c.bits;
    Settings.SampleRate = c.rate;
    OpenLog();
    // While the job runs the window is in extraction mode.
    bool sawMode = false;
    // Runs on the dialog's thread while the job is under way. The flag limits the checks to the
    // first status text and later proves that they were made. The hook refers to locals of this
    // case, so the next case has to install its own before a text is set.
    onStatus = [&](const std::string&) {
      if (sawMode) return;
      sawMode = true;
      EXPECT_EQ(Text(kExtract), "Break");
      EXPECT_TRUE(Enabled(kExtract));
      for (const USHORT id : {kPlay, kTrackList, kLoadToc, kDriveBox, kTargetDir})
        EXPECT_FALSE(Enabled(id)) << id;
      EXPECT_EQ(ExtractState.load(), EXTRACT_RUNNING);
    };
    SelectTracks({0});
    Run();
    EXPECT_TRUE(sawMode);
    // The speed remark is sent, so it may overtake the posted average still in the queue;
    // every other line keeps its place. It fits the average shown, however fast the read was.
    auto lines = Lines();
    const std::regex remark(R"(Do you use a (single|double|quad) speed CDROM\?)");
    const auto r = std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return std::regex_match(l, remark); });
    unsigned average = 0;
    // The read speed differs from run to run, so the average is taken from the line shown. sscanf
    // returns 1 only when the text before the number matches and a number follows.
    const auto shown = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return std::sscanf(l.c_str(), "Last transfer average: %u kB/sec", &average) == 1;
    });
    ASSERT_NE(shown, lines.end()) << ::testing::PrintToString(lines);
    // The remark is expected for exactly the average shown; a null pointer means that this speed
    // gets none.
    const char* expected = SpeedRemark(average);
    if (expected == nullptr) {
      EXPECT_EQ(r, lines.end()) << ::testing::PrintToString(lines);
    } else {
      ASSERT_NE(r, lines.end()) << ::testing::PrintToString(lines);
      EXPECT_EQ(*r, expected);
      const auto remarkAt = r - lines.begin();
      // Cache line, path and track line take places 0 to 2. The average and the remark share
      // places 3 and 4 in either order. Once the remark is erased, the six remaining lines have a
      // fixed order.
      EXPECT_TRUE(remarkAt == 3 || remarkAt == 4) << ::testing::PrintToString(lines);
      lines.erase(r);
    }
    ExpectLinesMatch(lines, {
                                c.cacheFlags ? "Cache is ON; Number of sectors per transfer= 27"
                                             : "Cache is OFF; Number of sectors per transfer= 27",
                                R"(C:\\out\\TRACK01\.WAV)",
                                "Extracting track 1",
                                "Last transfer average: [0-9]+ kB/sec",
                                "Now [0-9]+ bytes available on C:",
                                "File saved sucessfully!",
                            });
    EXPECT_EQ(statusTexts, c.status);
    const std::uint32_t beg = TrackStart(1);
    const auto log = SplitLines(LogText());
    // The log states the first block and the end of the track. The end is exclusive: the first
    // sector plus 100.
    EXPECT_TRUE(ContainsRun(log, {"PReadL.NumOfSec= 27", "PReadL.StartSec= " + std::to_string(beg),
                                  "EndSec         = " + std::to_string(beg + 100)}))
        << ::testing::PrintToString(log);
    // The success line belongs in the message list but not in the log.
    EXPECT_FALSE(Contains(log, "File saved sucessfully!"));
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, ExistingFileIsReplacedOnlyWhenTheUserSaysYes) {
  struct Case {
    ULONG answer;
    std::vector<std::string> after;  // lines after "Extracting track 1"
    bool replaced;
  };
  const Case cases[] = {
      {MBID_YES, {"File name probably just exists!", "File overwritten!"}, true},
      {MBID_NO, {"File name probably just exists!", "File not overwritten!"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == MBID_YES ? "Yes" : "No");
    ClearLines();
    EmptyDir("c/out");
    { std::ofstream(HostPath("c/out/TRACK01.WAV")) << "an older file"; }
    OpenLog();
    answers = {c.answer};
    // The second track shows what the answer means for the rest of the job: after Yes it is
    // extracted too, after No the job ends and TRACK03.WAV does not appear.
    SelectTracks({0, 2});
    Run();

    // One box for two tracks: the directory was emptied, so the second file does not exist and
    // raises no question.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Overwrite file?");
    EXPECT_EQ(boxes[0].caption, "File name probably just exists!");
    EXPECT_EQ(boxes[0].id, 4012u);
    EXPECT_EQ(boxes[0].style, 0x4114u);
    EXPECT_EQ(boxes[0].owner, dialog);

    std::vector<std::string> wanted = {"C:\\out\\TRACK01.WAV", "Extracting track 1"};
    wanted.insert(wanted.end(), c.after.begin(), c.after.end());
    // Checked as consecutive lines, so nothing may come between the question's line and the
    // outcome.
    const auto lines = Lines();
    EXPECT_TRUE(ContainsRun(lines, wanted)) << ::testing::PrintToString(lines);
    const auto log = SplitLines(LogText());
    if (c.replaced) {
      EXPECT_EQ(ReadHostFile("c/out/TRACK01.WAV"),
                Concat(HeaderBytes(16, 44100, 100 * kSector), TrackBytes(1)));
      EXPECT_TRUE(HostFileExists("c/out/TRACK03.WAV"));
      EXPECT_EQ(lines.back(), "File saved sucessfully!");
    } else {
      const auto old = ReadHostFile("c/out/TRACK01.WAV");
      EXPECT_EQ(std::string(old.begin(), old.end()), "an older file");
      EXPECT_FALSE(HostFileExists("c/out/TRACK03.WAV"));
      EXPECT_EQ(lines.back(), "File not overwritten!");
      EXPECT_TRUE(Contains(log, "File not overwritten!"));
    }
    // The line that announces the existing file is shown in the list but not logged, unlike the
    // refusal.
    EXPECT_FALSE(Contains(log, "File name probably just exists!"));
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, FailedReplacementIsNotReportedAsOverwritten) {
  // Another holder of the file keeps everyone else from writing it: the first open finds it,
  // the user says Yes, and the replacing open fails.
  EmptyDir("c/out");
  { std::ofstream(HostPath("c/out/TRACK01.WAV")) << "an older file"; }
  HFILE holder = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\out\\TRACK01.WAV", &holder, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE, nullptr),
            NO_ERROR);
  OpenLog();
  answers = {MBID_YES};
  SelectTracks({0, 2});
  Run();
  // Released before the first ASSERT that can leave this test, so a failure does not keep the file
  // locked for the tests that follow.
  DosClose(holder);

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Overwrite file?");
  const auto lines = Lines();
  EXPECT_TRUE(ContainsRun(lines, {"C:\\out\\TRACK01.WAV", "Extracting track 1",
                                  "File name probably just exists!", "DosOpen_ERROR: 20"}))
      << ::testing::PrintToString(lines);
  // The overwrite message may appear only after the replacing open has succeeded; the user's Yes
  // alone is not enough.
  EXPECT_FALSE(Contains(lines, "File overwritten!"));
  EXPECT_EQ(lines.back(), "DosOpen_ERROR: 20");
  EXPECT_TRUE(Contains(SplitLines(LogText()), "DosOpen_ERROR: 20"));
  const auto old = ReadHostFile("c/out/TRACK01.WAV");
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older file");
  // The error ends the whole job, so the second selected track is not started.
  EXPECT_FALSE(HostFileExists("c/out/TRACK03.WAV"));
  ExpectIdle();
}

TEST_F(ExtractJobTest, CreationRefusedByTheFileSystem) {
  struct Case {
    const char* drive;
    const char* dir;
    const char* line;
  };
  // Made through the host, so the directory exists although its name of 11 characters does not fit
  // the 8.3 rule of the FAT partition D:. The refusal is then about the name and not about a
  // missing directory.
  std::filesystem::create_directory(HostPath("d/LongDirName"));
  const Case cases[] = {
      {"C:", "\\missing", "Directory does not exists"},
      {"D:", "\\LongDirName", "File name probably greater than 8.3!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::snprintf(TargetDrive, sizeof TargetDrive, "%s", c.drive);
    std::snprintf(TargetDir, sizeof TargetDir, "%s", c.dir);
    // Selects the entry of the target drive: with "CD", index 0 is C: and index 1 is D:.
    UsePartitions("CD", c.drive[0] == 'C' ? 0 : 1);
    OpenLog();
    SelectTracks({0});
    Run();
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_TRUE(Contains(SplitLines(LogText()), c.line));
    // The job must not create a missing target directory by itself.
    EXPECT_FALSE(HostFileExists("c/missing"));
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("d/LongDirName")));
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, ReadLongErrorDeletesTheFileAndEndsTheJob) {
  const std::uint32_t beg = TrackStart(1);
  struct Case {
    std::uint32_t failAt;  // sector of track 1 that cannot be read
    const char* line;
    std::vector<std::string> log;
  };
  // Blocks start at offsets 0, 27, 54 and 81. Sector 30 lies in the second full block, so the
  // error names offset 27. Sector 90 lies in the final block of 19 sectors, which reports under
  // its own name with offset 81. The log gives the start of the block, not the failing sector.
  const Case cases[] = {
      {beg + 30,
       "READLONG1_ERROR: FF0B",
       {"READLONG1_ERROR: FF0B at SectorNumber= " + std::to_string(beg + 27)}},
      {beg + 90,
       "READLONG2_ERROR: FF0B",
       {"READLONG2_ERROR: FF0B", "SectorNumber= " + std::to_string(beg + 81)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Opens the disc again with this case's failing sector in place of the previous one.
    UseDrives("readfail=" + std::to_string(c.failAt) + ":FF0B");
    OpenLog();
    SelectTracks({0, 1});
    Run();
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    // The sector number is detail for the log and must not reach the message list.
    for (const auto& line : lines) EXPECT_EQ(line.find("SectorNumber"), std::string::npos) << line;
    const auto log = SplitLines(LogText());
    EXPECT_TRUE(ContainsRun(log, c.log)) << ::testing::PrintToString(log);
    // Track 1 had already written at least one block when the read failed, so its absence shows
    // that the partial file was deleted.
    EXPECT_FALSE(HostFileExists("c/out/TRACK01.WAV"));
    EXPECT_FALSE(HostFileExists("c/out/TRACK02.WAV"));
    ExpectIdle();
  }
}

// A Break that reaches the job before its thread has run at all (Extract pressed, and a second
// press handled before the thread's first instruction: the request must not be lost), or while
// the first block is shown; answered Yes or No.
TEST_F(ExtractJobTest, BreakAsksWhetherToDeleteTheFile) {
  enum class When { kBeforeTheThreadRuns, kAfterTheFirstBlock };
  struct Case {
    When when;
    ULONG answer;
    const char* line;
  };
  // The early Breaks first: the end of the test checks the window after the last case.
  const Case cases[] = {{When::kBeforeTheThreadRuns, MBID_YES, "File deleted from target dir"},
                        {When::kBeforeTheThreadRuns, MBID_NO, "File NOT deleted from target dir"},
                        {When::kAfterTheFirstBlock, MBID_YES, "File deleted from target dir"},
                        {When::kAfterTheFirstBlock, MBID_NO, "File NOT deleted from target dir"}};
  for (const Case& c : cases) {
    const bool early = c.when == When::kBeforeTheThreadRuns;
    SCOPED_TRACE(std::string(early ? "before the thread runs: " : "after the first block: ") + c.line);
    ClearLines();
    EmptyDir("c/out");
    // Removes the hook of the previous case; an early Break must come from the state set below and
    // from nothing else.
    onStatus = nullptr;
    if (!early) {
      // Break pressed while the first block is shown: seen before the second block.
      onStatus = [](const std::string& text) {
        // rfind with position 0 is a prefix test. The comparison with EXTRACT_RUNNING makes the
        // request once: after it the state is EXTRACT_BREAK, and later texts change nothing.
        if (text.rfind("Left", 0) == 0 && ExtractState == EXTRACT_RUNNING) ExtractState = EXTRACT_BREAK;
      };
    }
    answers = {c.answer};
    SelectTracks({0, 1});
    if (early) {
      // Set before RunJob starts the thread, so the job finds the request at its first look at the
      // state. RunJob is called directly, which leaves ran_ alone; the late cases set it through
      // Run.
      ExtractState = EXTRACT_BREAK;
      ASSERT_TRUE(RunJob()) << "the job did not end";
    } else {
      Run();
    }

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete file?");
    if (!early) {
      EXPECT_EQ(boxes[0].caption, "Extraction interrupted!");
      EXPECT_EQ(boxes[0].id, 0u);
      EXPECT_EQ(boxes[0].style, 0x4124u);
    }
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    // The interruption comes first and the fate of the file last, whichever answer was given.
    EXPECT_EQ(lines[lines.size() - 2], "Extraction interrupted!");
    EXPECT_EQ(lines.back(), c.line);
    // A Break ends the whole job, not just the current track.
    EXPECT_FALSE(HostFileExists("c/out/TRACK02.WAV"));
    if (c.answer == MBID_YES) {
      EXPECT_FALSE(HostFileExists("c/out/TRACK01.WAV"));
    } else if (early) {
      EXPECT_TRUE(HostFileExists("c/out/TRACK01.WAV"));
      const auto kept = ReadHostFile("c/out/TRACK01.WAV");
      // An early Break still leaves a file when the user keeps it: the header alone, 44 bytes.
      ASSERT_EQ(kept.size(), 44u);
      // No block was read: the header states no data (RIFF size 36, data size 0).
      EXPECT_EQ(kept[4], 36);
      EXPECT_EQ(kept[40] | kept[41] | kept[42] | kept[43], 0);
    } else {
      // The data is the first block, and the header states that block, not the whole track.
      const auto raw = TrackBytes(1);
      // One block of 63504 bytes after the header, 63548 bytes in the file. A header still stating
      // the 235200 bytes of the whole track would fail this comparison.
      EXPECT_EQ(ReadHostFile("c/out/TRACK01.WAV"),
                Concat(HeaderBytes(16, 44100, kBlock), {raw.begin(), raw.begin() + kBlock}));
    }
    if (early) {
      EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
    } else {
      ExpectIdle();
    }
  }
}

TEST_F(ExtractJobTest, FullDiskIsAWriteErrorAndLeavesNoPartialFile) {
  struct Case {
    std::uint64_t quota;
    const char* line;
  };
  // 44 + 2 * 63504 + 100 = 127152 bytes hold the header and two blocks, so the third full block
  // fails. 44 + 81 * 2352 + 100 = 190656 bytes hold three full blocks, so the final block of 19
  // sectors fails, which has its own message.
  const Case cases[] = {
      {44 + 2 * kBlock + 100, "DosWrite1_ERROR: 70"},
      {44 + 81 * kSector + 100, "DosWrite2_ERROR: 70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UseDrives("", c.quota);
    // The space check looks at the selected partition C:, which has room; the files go to Q:,
    // which fills up during the transfer, as when another program takes the space meanwhile.
    UsePartitions("CQ", 0);
    std::snprintf(TargetDrive, sizeof TargetDrive, "Q:");
    // An empty directory places the files in the root of Q:, which is q on the host.
    TargetDir[0] = '\0';
    OpenLog();
    SelectTracks({0, 1});
    Run();
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_FALSE(Contains(lines, "File saved sucessfully!"));
    EXPECT_TRUE(Contains(SplitLines(LogText()), c.line));
    // What was written before the disk filled up is deleted, and the second track is not begun.
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("q")));
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, SpaceCheckWantsTheWholeTrackPlus1024) {
  struct Case {
    std::uint8_t bits;
    std::uint64_t quota;
    bool extracted;
  };
  const std::uint64_t s = 100 * kSector;
  // The track has 235200 bytes, so 236224 are needed and 236223 are refused. The 8-bit case would
  // write just 117600 bytes of samples and is refused all the same: the check goes by the raw size
  // of the track, not by the size of the output.
  const Case cases[] = {{16, s + 1024, true}, {16, s + 1023, false}, {8, s + 1023, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.bits} << " bits, quota " << c.quota);
    ClearLines();
    // The file of the first case would otherwise count against the quota of the next one and raise
    // the overwrite question.
    EmptyDir("q");
    UseDrives("", c.quota);
    UsePartitions("Q", 0);
    std::snprintf(TargetDrive, sizeof TargetDrive, "Q:");
    TargetDir[0] = '\0';
    Settings.BitsPerSample = c.bits;
    SelectTracks({0});
    Run();
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.extracted ? "File saved sucessfully!" : "Insufficient capacity on HDD!");
    EXPECT_EQ(HostFileExists("q/TRACK01.WAV"), c.extracted);
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, DriveBoxWithoutSelectionProbesTheTargetDrive) {
  struct Case {
    const char* target;
    bool listed;  // the target is the partition in PartitionList
  };
  // C: is in PartitionList and Q: is not. Both can be written, so the job must find the free space
  // of the target itself when the drive box gives it no entry.
  for (const Case c : {Case{"C:", true}, Case{"Q:", false}}) {
    SCOPED_TRACE(c.target);
    ClearLines();
    UsePartitions("C", -1);
    // A marker value: it shows afterwards whether the job updated this entry.
    PartitionList.Entries[0].FreeBytes = 7;
    std::snprintf(TargetDrive, sizeof TargetDrive, "%s", c.target);
    TargetDir[0] = '\0';
    SelectTracks({2});
    Run();
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "File saved sucessfully!");
    std::smatch now;
    // The free space line comes just before the final success line.
    ASSERT_TRUE(
        std::regex_match(lines[lines.size() - 2], now, std::regex("Now ([0-9]+) bytes available on (.:)")));
    EXPECT_EQ(now[2], c.target);
    const std::int64_t stored = PartitionList.Entries[0].FreeBytes;  // a packed field: copied
    if (c.listed) {
      // The entry of the target drive must hold the same number that the user was shown.
      EXPECT_EQ(std::to_string(stored), now[1].str());
    } else {
      EXPECT_EQ(stored, 7);
    }
    // Probing a drive that is not in the list must not add an entry for it.
    EXPECT_EQ(PartitionList.Count, 1);
    ExpectIdle();
  }
}

TEST_F(ExtractJobTest, MissingBufferEndsTheJobBeforeAnyFile) {
  // Makes the allocation of the transfer buffers fail. TearDown puts the default allocator back.
  SetTransferBufferAllocator([](std::size_t) -> void* { return nullptr; });
  OpenLog();
  SelectTracks({0});
  Run();
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Not enough memory for the transfer buffers!");
  EXPECT_TRUE(Contains(SplitLines(LogText()), "Not enough memory for the transfer buffers!"));
  // The buffers are obtained before the target file is created, so not even an empty file is left.
  EXPECT_TRUE(std::filesystem::is_empty(HostPath("c/out")));
}

TEST_F(ExtractJobTest, EntryFieldStaysDisabledWithoutTargetDrive) {
  // Takes the target drive away while the job is running. The end of the job must go by the drive
  // as it is then, not by the value at the start, and leave the directory field disabled.
  onStatus = [](const std::string&) { TargetDrive[0] = '\0'; };
  SelectTracks({2});
  Run();
  EXPECT_FALSE(Enabled(kTargetDir));
}

// What the desktop outside the window hears of a job: its progress over every selected track
// from 0 on, rising, and at the end how it ended, with the line that says so.
enum class JobSetup { kPlain, kReadError, kDiskFull, kNoSpace, kBreak, kOverwriteDeclined, kNoBuffers };

// One way for a job to end and the final report expected for it. `tracks` holds list lines counted
// from 0; `done` and `total` count sectors over the whole selection.
struct DesktopEndCase {
  const char* name;
  JobSetup setup;
  std::vector<int> tracks;
  ULONG state;
  const char* text;
  std::uint32_t done;
  std::uint32_t total;  // 0: the job ended before it began
};

// GoogleTest finds this overload by argument type and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DesktopEndCase& c, std::ostream* os) { *os << c.name; }

class DesktopProgressTest : public ExtractJobTest, public testing::WithParamInterface<DesktopEndCase> {
 protected:
  // Brings about the chosen ending. It has to run after SetUp, whose drives, partitions and target
  // it replaces, and before the job starts.
  void Prepare(JobSetup setup) {
    switch (setup) {
      case JobSetup::kPlain:
        break;
      case JobSetup::kReadError:
        // Sector 30 lies in the second block, so one block of 27 sectors is complete when the read
        // fails.
        UseDrives("readfail=" + std::to_string(TrackStart(1) + 30) + ":FF0B");
        break;
      case JobSetup::kDiskFull:
      case JobSetup::kNoSpace:
        // The first quota holds the header and two full blocks and runs out in the third. The
        // second is one byte short of the track's 235200 bytes plus 1024, so the job stops at the
        // space check.
        UseDrives("", setup == JobSetup::kDiskFull ? 44 + 2 * kBlock + 100 : 100 * kSector + 1023);
        // A full disk: the space check looks at C:, which has room, and Q: fills up meanwhile.
        UsePartitions(setup == JobSetup::kDiskFull ? "CQ" : "Q", 0);
        std::snprintf(TargetDrive, sizeof TargetDrive, "Q:");
        TargetDir[0] = '\0';
        break;
      case JobSetup::kBreak:
        // Breaks once, as soon as the first block is shown; the answer No keeps the file.
        onStatus = [](const std::string& text) {
          if (text.rfind("Left", 0) == 0 && ExtractState == EXTRACT_RUNNING) ExtractState = EXTRACT_BREAK;
        };
        answers = {MBID_NO};
        break;
      case JobSetup::kOverwriteDeclined:
        // The temporary stream closes at the end of the statement, so the older file is complete
        // before the job meets it.
        std::ofstream(HostPath("c/out/TRACK01.WAV")) << "an older file";
        answers = {MBID_NO};
        break;
      case JobSetup::kNoBuffers:
        SetTransferBufferAllocator([](std::size_t) -> void* { return nullptr; });
        break;
    }
  }
};

TEST_P(DesktopProgressTest, RisesOverTheSelectedTracksAndSaysHowTheJobEnded) {
  const DesktopEndCase& c = GetParam();
  Prepare(c.setup);
  // Discards reports from before this run, so that the first one taken below belongs to this job.
  TakeTaskProgress();
  SelectTracks(c.tracks);
  Run();
  const std::vector<pm::TaskProgress> reports = TakeTaskProgress();
  ASSERT_FALSE(reports.empty());
  const pm::TaskProgress& end = reports.back();
  EXPECT_EQ(end.state, c.state);
  EXPECT_EQ(end.text, c.text);
  EXPECT_EQ(end.done, c.done);
  EXPECT_EQ(end.total, c.total);
  // With a total of 0 the job ended before any progress began, and the final report may be the
  // only one. Otherwise a report at 0 must come before it.
  if (c.total != 0) {
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().done, 0u);
  }
  // Leaves out the last report, which was checked above. The earlier ones must be plain running
  // reports with the same total and no text, rising or equal, and not beyond the final count.
  for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].state, ULONG{TPS_RUNNING});
    EXPECT_EQ(reports[i].total, c.total);
    EXPECT_EQ(reports[i].text, "");
    EXPECT_LE(reports[i].done, end.done);
    if (i > 0) {
      EXPECT_GE(reports[i].done, reports[i - 1].done);
    }
  }
}

const DesktopEndCase kDesktopEndCases[] = {
    {"Saved", JobSetup::kPlain, {0, 2}, TPS_DONE, "File saved sucessfully!", 110, 110},
    {"ReadError", JobSetup::kReadError, {0, 1}, TPS_FAILED, "READLONG1_ERROR: FF0B", 27, 154},
    {"DiskFull", JobSetup::kDiskFull, {0}, TPS_FAILED, "DosWrite1_ERROR: 70", 54, 100},
    {"NoSpace", JobSetup::kNoSpace, {0}, TPS_FAILED, "Insufficient capacity on HDD!", 0, 100},
    {"Break", JobSetup::kBreak, {0, 1}, TPS_INTERRUPTED, "Extraction interrupted!", 27, 154},
    {"OverwriteDeclined", JobSetup::kOverwriteDeclined, {0, 2}, TPS_FAILED, "File not overwritten!", 0, 110},
    {"NoBuffers", JobSetup::kNoBuffers, {0}, TPS_FAILED, "Not enough memory for the transfer buffers!", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Ends, DesktopProgressTest, testing::ValuesIn(kDesktopEndCases),
                         [](const testing::TestParamInfo<DesktopEndCase>& param) {
                           // The case name becomes part of the test name, so it must be unique and
                           // made of letters and digits.
                           return param.param.name;
                         });

}  // namespace
}  // namespace extract_test
