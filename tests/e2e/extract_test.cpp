// End-to-end: extraction from the window: the selected tracks written to the chosen target,
// the output path shown on selection, the drive box pick, and the guards around a running job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "tests/support/mapped_writer.h"
#include "tests/support/params.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Five tracks of different lengths, so a wrong track shows as a wrong size.
const std::vector<std::uint32_t> kFiveTracks = {75, 90, 105, 120, 135};

// A 16-bit 44100 Hz stereo WAV holding exactly the track's sectors.
void ExpectWavOfTrack(const fs::path& file, const discgen::DiscDesc& desc,
                      const std::vector<std::uint32_t>& lengths, int track) {
  testsupport::ExpectWav(file, desc, testsupport::TrackStart(lengths, track),
                         lengths[static_cast<std::size_t>(track - 1)]);
}

std::string Drives(const Machine& m, const std::string& more = "") {
  return "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", more);
}

class ExtractTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractTest, TracksThreeAndFiveGoToTheTargetDirectory) {
  Machine m(GetParam());
  m.WriteDisc(kFiveTracks);
  fs::create_directories(m.c() / "MUSIC");
  RobotResult r = m.Run(
      "pick 1012 0\n"
      "type 1017 \\MUSIC\n"
      "select 1004 2 4\n"
      "dump\n"
      "click 1001\n"
      "wait-idle\n"
      "dump\n",
      Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);

  const Json& selected = r.dumps[0];
  EXPECT_EQ(selected["currentTrack"].AsInt(), 3);
  EXPECT_EQ(selected["selected"].Ints(), (std::vector<long>{2, 4}));
  std::vector<std::string> lines = Messages(selected);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "C:\\MUSIC\\TRACK03.WAV");
  EXPECT_EQ(IndexOf(lines, "C:\\MUSIC\\TRACK05.WAV"), -1);

  const Json& done = r.dumps[1];
  std::vector<std::string> job = MessagesFrom(done, lines.size());
  long first = IndexOf(job, "C:\\MUSIC\\TRACK03.WAV");
  long second = IndexOf(job, "C:\\MUSIC\\TRACK05.WAV");
  ASSERT_NE(first, -1) << r.out;
  ASSERT_NE(second, -1) << r.out;
  EXPECT_LT(first, second);
  EXPECT_EQ(IndexOf(job, "Extracting track 3"), first + 1);
  EXPECT_EQ(IndexOf(job, "Extracting track 5"), second + 1);

  ExpectWavOfTrack(m.c() / "MUSIC" / "TRACK03.WAV", m.desc(), kFiveTracks, 3);
  ExpectWavOfTrack(m.c() / "MUSIC" / "TRACK05.WAV", m.desc(), kFiveTracks, 5);
  for (const char* absent : {"TRACK01.WAV", "TRACK02.WAV", "TRACK04.WAV"}) {
    EXPECT_FALSE(fs::exists(m.c() / "MUSIC" / absent)) << absent;
  }
  EXPECT_EQ(Text(done, 1001), "Extract");
  EXPECT_EQ(done["extractState"].AsInt(), 1);
  // The desktop outside the window heard of no job before it, and of its end over both tracks.
  EXPECT_TRUE(selected["taskProgress"].IsNull());
  const Json& progress = done["taskProgress"];
  ASSERT_FALSE(progress.IsNull()) << r.out;
  EXPECT_EQ(progress["state"].AsString(), "done");
  // A cd: drive verifies its rips unless told not to, and the end says how many were accurate.
  EXPECT_EQ(progress["text"].AsString(), std::string(GetParam()) == "cd"
                                             ? "File saved sucessfully! 0 of 2 tracks accurately ripped"
                                             : "File saved sucessfully!");
  EXPECT_EQ(progress["done"].AsInt(), kFiveTracks[2] + kFiveTracks[4]);
  EXPECT_EQ(progress["total"].AsInt(), kFiveTracks[2] + kFiveTracks[4]);
}

TEST_P(ExtractTest, RawFilesHoldTheSectorsAlone) {
  Machine m(GetParam());
  m.WriteDisc(kFiveTracks);
  RobotResult r = m.Run("menu 285\npick 1012 0\nselect 1004 1\nclick 1001\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  fs::path file = m.c() / "TRACK02.RAW";
  ASSERT_TRUE(fs::exists(file)) << r.out;
  EXPECT_TRUE(ReadFile(file) == DiscBytes(m.desc(), testsupport::TrackStart(kFiveTracks, 2), kFiveTracks[1]));
}

// A data track is no sound: as WAV it is left out with one line and the job goes on with the
// next track; as RAW its sectors are kept as they are.
TEST_P(ExtractTest, DataTrackIsSkippedAsWavAndKeptAsRaw) {
  const std::vector<std::uint32_t> lengths = {75, 60, 90};
  const struct {
    const char* format;  // menu item of the format
    const char* ext;
  } cases[] = {{"284", "WAV"}, {"285", "RAW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    Machine m(GetParam());
    discgen::DiscDesc desc;
    desc.name = "disc";
    desc.tracks = {discgen::Audio(lengths[0]), discgen::Data(lengths[1]), discgen::Audio(lengths[2])};
    m.WriteDisc(desc);
    RobotResult r = m.Run(
        std::string("menu ") + c.format + "\npick 1012 0\nselect 1004 0 1 2\nclick 1001\nwait-idle\ndump\n",
        Drives(m));
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::vector<std::string> lines = Messages(r.LastDump());
    const std::string ext = c.ext;
    const bool wav = ext == "WAV";
    const long skipped = IndexOf(lines, "Data track 2 not saved as WAV!");
    EXPECT_EQ(skipped != -1, wav) << r.out;
    EXPECT_EQ(IndexOf(lines, "C:\\TRACK02." + ext) != -1, !wav) << r.out;
    EXPECT_EQ(IndexOf(lines, "Extracting track 2") != -1, !wav) << r.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "File saved sucessfully!"), wav ? 2 : 3) << r.out;
    if (wav) {
      EXPECT_LT(IndexOf(lines, "C:\\TRACK01.WAV"), skipped);
      EXPECT_LT(skipped, IndexOf(lines, "C:\\TRACK03.WAV"));
      EXPECT_FALSE(fs::exists(m.c() / "TRACK02.WAV"));
      ExpectWavOfTrack(m.c() / "TRACK03.WAV", m.desc(), lengths, 3);
      EXPECT_NE(ReadFile(m.c() / "Quillmar.LOG").find("Data track 2 not saved as WAV!\n"), std::string::npos);
    } else {
      EXPECT_TRUE(ReadFile(m.c() / "TRACK02.RAW") ==
                  DiscBytes(m.desc(), testsupport::TrackStart(lengths, 2), lengths[1]));
    }
  }
}

TEST_P(ExtractTest, PickedDriveIsTheTarget) {
  Machine m(GetParam());
  m.WriteDisc(kFiveTracks);
  fs::path d = m.Partition("d");
  // C first, then D: the files follow the drive picked last, not the one selected before.
  RobotResult r = m.Run("pick 1012 0\npick 1012 1\nselect 1004 0\nclick 1001\nwait-idle\ndump\n",
                        "C=" + m.c().string() + ";D=" + d.string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& dump = r.LastDump();
  EXPECT_EQ(dump["driveSelected"].AsInt(), 1);
  EXPECT_NE(IndexOf(Messages(dump), "D:\\TRACK01.WAV"), -1) << r.out;
  ExpectWavOfTrack(d / "TRACK01.WAV", m.desc(), kFiveTracks, 1);
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV"));
}

TEST_P(ExtractTest, ExistingFileIsReplacedOnYes) {
  Machine m(GetParam());
  m.WriteDisc(kFiveTracks);
  WriteFile(m.c() / "TRACK02.WAV", "old");
  RobotResult r = m.Run("pick 1012 0\nselect 1004 1\nclick 1001\nanswer yes\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  long exists = IndexOf(lines, "File name probably just exists!");
  ASSERT_NE(exists, -1) << r.out;
  EXPECT_EQ(IndexOf(lines, "File overwritten!"), exists + 1);
  ExpectWavOfTrack(m.c() / "TRACK02.WAV", m.desc(), kFiveTracks, 2);
}

// Extract's refusals, each in a fresh program with one loaded drive.
struct RefusalCase {
  const char* name;
  const char* script;
  const char* line;       // the last line of the message list afterwards
  bool partition = true;  // false: the table has the CD drive alone, so no target is chosen
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ExtractRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExtractRefusalTest, ReportsWhyNothingStarts) {
  const RefusalCase& tc = GetParam();
  Machine m;
  m.WriteDisc(kFiveTracks);
  RobotResult r = m.Run(tc.script, tc.partition ? Drives(m) : m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), tc.line);
  EXPECT_EQ(r.LastDump()["extractState"].AsInt(), 1);
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ExtractRefusalTest,
    ::testing::Values(
        RefusalCase{"NoTrack", "pick 1012 0\nclick 1001\ndump\n", "First, select a track!"},
        RefusalCase{"NoTrackByEnter", "pick 1012 0\nenter 1004\ndump\n", "First, select a track!"},
        RefusalCase{"NoDrive", "select 1004 0\nclick 1001\ndump\n", "First, select a drive!", false},
        RefusalCase{"SelectionUndone", "pick 1012 0\nselect 1004 0\nselect 1004\nclick 1001\ndump\n",
                    "First, select a track!"}),
    testsupport::RowName());

TEST_P(ExtractTest, FailedRereadLeavesNoTrackToExtract) {
  Machine m(GetParam());
  m.WriteDisc(kFiveTracks);
  // The drive stops answering once track 1 has been read; the next reading empties the list and
  // fails, and the track chosen before must not be extracted from the empty list.
  RobotResult r = m.Run(
      "pick 1012 0\nselect 1004 0\nclick 1001\nwait-idle\ndump\nclick 1000\nwait-idle\nclick 1001\nclick "
      "1011\n"
      "wait-idle\ndump\n",
      Drives(m, "notready-after=75"));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  ExpectWavOfTrack(m.c() / "TRACK01.WAV", m.desc(), kFiveTracks, 1);
  const Json& after = r.LastDump();
  EXPECT_TRUE(after["tracks"].AsArray().empty());
  EXPECT_EQ(after["currentTrack"].AsInt(), 0);
  std::vector<std::string> added = MessagesFrom(after, Messages(r.dumps[0]).size());
  ASSERT_GE(added.size(), 2u) << r.out;
  EXPECT_EQ(added[added.size() - 2], "First, select a track!");
  EXPECT_EQ(added.back(), "No track selected!");
  long jobs = 0;
  for (const std::string& line : Messages(after)) {
    if (line.rfind("Cache is ", 0) == 0) ++jobs;
  }
  EXPECT_EQ(jobs, 1);
}

// A track whose Get Audio Track Info fails has no known extent, and neither has the track before
// it (its end is the failed track's start), except track 1, which starts at sector 0 and ends
// where track 2 starts: the list shows the other tracks with their own numbers and sectors, and
// extracting every line writes exactly those tracks.
TEST_P(ExtractTest, TrackInfoFailureListsOnlyTracksWithAKnownExtent) {
  const struct {
    int failed;
    std::vector<int> listed;
  } cases[] = {{1, {1, 2, 3, 4, 5}}, {2, {3, 4, 5}}, {3, {1, 4, 5}}, {5, {1, 2, 3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("track " + std::to_string(c.failed) + " fails");
    Machine m(GetParam());
    m.WriteDisc(kFiveTracks);
    std::string select = "select 1004";
    for (std::size_t i = 0; i < c.listed.size(); ++i) select += " " + std::to_string(i);
    RobotResult r = m.Run("pick 1012 0\n" + select + "\nclick 1001\nwait-idle\ndump\n",
                          Drives(m, "fail=trackinfo:" + std::to_string(c.failed) + ":FF0B"));
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const Json& done = r.LastDump();
    const std::vector<std::string> rows = done["tracks"].Strings();
    ASSERT_EQ(rows.size(), c.listed.size()) << r.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int t = c.listed[i];
      char want[32];
      std::snprintf(want, sizeof want, " %02d %6ld ", t, long(testsupport::TrackStart(kFiveTracks, t)));
      EXPECT_EQ(rows[i].substr(0, std::strlen(want)), want) << rows[i];
      const std::string sectors = std::to_string(kFiveTracks[std::size_t(t - 1)]);
      EXPECT_NE(rows[i].find("   " + sectors + "   "), std::string::npos) << rows[i];
    }
    const std::vector<std::string> lines = Messages(done);
    EXPECT_NE(IndexOf(lines, "GETAUDIOTRACK_ERROR! rc = FF0B"), -1) << r.out;
    EXPECT_EQ(Text(done, 1021).substr(0, 18), "Total:    00:09.00") << "the totals come from the lead-out";
    for (int t = 1; t <= 5; ++t) {
      const fs::path file = m.c() / ("TRACK0" + std::to_string(t) + ".WAV");
      if (std::find(c.listed.begin(), c.listed.end(), t) == c.listed.end()) {
        EXPECT_FALSE(fs::exists(file)) << file;
      } else {
        ExpectWavOfTrack(file, m.desc(), kFiveTracks, t);
      }
    }
  }
}

// A disc whose tracks are numbered from 5, one FILE per track with each gap at the end of the
// previous file: the list shows tracks 5 and 6 only, and each file holds its own track's sectors.
TEST(ImageExtractTest, FirstTrackFiveListsAndSavesOnlyItsOwnTracks) {
  Machine m;
  discgen::DiscDesc desc;
  desc.firstTrack = 5;
  desc.filePerTrack = true;
  desc.gapsInPreviousFile = true;
  desc.tracks = {discgen::Audio(80), discgen::Audio(95)};
  desc.tracks[1].gap = 30;
  const discgen::WrittenDisc disc = m.WriteDisc(desc);
  RobotResult r = m.Run("pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-idle\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& done = r.LastDump();
  const std::vector<std::string> rows = done["tracks"].Strings();
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows[0].substr(0, 4), " 05 ");
  EXPECT_EQ(rows[1].substr(0, 4), " 06 ");
  std::vector<std::string> lines = Messages(done);
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("GETAUDIOTRACK_ERROR"), std::string::npos) << line;
  EXPECT_NE(IndexOf(lines, "Extracting track 5"), -1) << r.out;
  EXPECT_NE(IndexOf(lines, "Extracting track 6"), -1) << r.out;
  for (const auto& t : disc.layout.tracks) {
    const fs::path file = m.c() / ("TRACK0" + std::to_string(t.number) + ".WAV");
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), 44u + t.sectors * discgen::kSectorBytes) << file;
    EXPECT_TRUE(bytes.substr(44) == DiscBytes(desc, t.start, t.sectors)) << file << " differs from the disc";
  }
  EXPECT_FALSE(fs::exists(m.c() / "TRACK01.WAV"));
  EXPECT_FALSE(fs::exists(m.c() / "TRACK02.WAV"));
  // The path shown on selection is the file the job writes.
  const auto shown = [&](const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0;
    });
  };
  EXPECT_TRUE(shown("\\TRACK05.WAV")) << r.out;
  EXPECT_FALSE(shown("\\TRACK01.WAV")) << r.out;

  // Playing the second line names the track it plays.
  RobotResult play =
      m.Run("pick 1012 0\nselect 1004 1\nclick 1011\nwait-line Playing track 6\nclick 1011\nwait-idle\n",
            Drives(m));
  EXPECT_EQ(play.exitCode, 0) << play.Describe();
}

// A sheet as other programs write it (lower-case keywords, CR line ends, no final line end) over
// a BIN that ends 1000 bytes into a sector: listed and saved as cdrdao reads it, the last sector
// padded with zeros.
TEST(ImageExtractTest, FieldSheetListsAndSavesAsCdrdaoReadsIt) {
  Machine m;
  fs::create_directories(m.img());
  std::string bin(150 * discgen::kSectorBytes + 1000, '\0');
  for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = char(i * 7 + i / 2352);
  WriteFile(m.img() / "disc.bin", bin);
  WriteFile(m.img() / "disc.cue",
            "file \"disc.bin\" binary\r  track 01 audio\r    index 01 00:00:00\r  track 02 audio\r"
            "    flags dcp\r    index 00 00:01:00\r    index 01 00:01:10");
  RobotResult r = m.Run("pick 1012 0\nselect 1004 1\nclick 1001\nwait-idle\ndump\n",
                        "C=" + m.c().string() + ";" + m.ImageEntry('E'));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& done = r.LastDump();
  EXPECT_EQ(done["tracks"].Strings(),
            (std::vector<std::string>{" 01      0 00:01.10      1.13       85      199920  0  0  0  0  1",
                                      " 02     85 00:00.66      0.88       66      155232  0  0  1  0  1"}));
  EXPECT_EQ(Text(done, 1021), "Total:    00:04.01      4.01      301      707952");
  EXPECT_NE(IndexOf(Messages(done), "File saved sucessfully!"), -1) << r.out;
  std::string want = bin.substr(85 * discgen::kSectorBytes);
  want.resize(66 * discgen::kSectorBytes, '\0');
  const std::string got = ReadFile(m.c() / "TRACK02.WAV");
  ASSERT_EQ(got.size(), 44 + want.size());
  EXPECT_TRUE(got.substr(44) == want) << "TRACK02.WAV differs from the BIN and its padding";
}

// The image changed while a track is read, in every way another program can: the job ends with
// its read error line and deletes the part instead of saving a splice of two discs.
struct ImageChange {
  const char* name;
  // Changes the image; what it returns keeps the change going until the test is done.
  std::shared_ptr<void> (*apply)(const discgen::WrittenDisc& disc, const discgen::WrittenDisc& other);
};
void PrintTo(const ImageChange& c, std::ostream* os) { *os << c.name; }

const ImageChange kImageChanges[] = {
    {"ReplacedByRename",
     [](const auto& disc, const auto& other) -> std::shared_ptr<void> {
       fs::rename(other.binPaths[0], disc.binPaths[0]);
       return nullptr;
     }},
    {"RewrittenInPlace",
     [](const auto& disc, const auto& other) -> std::shared_ptr<void> {
       WriteFile(disc.binPaths[0], ReadFile(other.binPaths[0]));
       return nullptr;
     }},
    {"Truncated",
     [](const auto& disc, const auto&) -> std::shared_ptr<void> {
       fs::resize_file(disc.binPaths[0], 150 * discgen::kSectorBytes);
       return nullptr;
     }},
    // Another program writes through a shared mapping and keeps the file open: no event tells.
    {"WrittenThroughAMapping",
     [](const auto& disc, const auto&) -> std::shared_ptr<void> {
       return std::make_shared<testsupport::MappedWriter>(disc.binPaths[0], 200 * discgen::kSectorBytes + 9,
                                                          "mixed");
     }},
};

// On the image reader and on libcdio's reading of the image (which has no watcher, only its
// looks at the files).
class ImageChangeTest : public testing::TestWithParam<std::tuple<ImageChange, const char*>> {};

TEST_P(ImageChangeTest, MidTrackEndsWithAReadErrorAndNothingSaved) {
  const ImageChange& change = std::get<0>(GetParam());
  Machine m(std::get<1>(GetParam()));
  const std::vector<std::uint32_t> lengths = {300, 75};
  const discgen::WrittenDisc disc = m.WriteDisc(lengths);
  testsupport::AgeFile(disc.binPaths[0]);
  discgen::DiscDesc other;
  other.name = "other";
  other.tracks = {discgen::Audio(300), discgen::Audio(75)};
  const discgen::WrittenDisc replacement = m.WriteDisc(other);
  // Reading at the audio rate keeps the job on its four-second track; the image is changed as
  // soon as the part exists.
  const fs::path part = m.c() / "TRACK01.WAV";
  std::shared_ptr<void> kept;
  std::thread changer([&] {
    for (int i = 0; i < 3000 && !fs::exists(part); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kept = change.apply(disc, replacement);
  });
  RobotResult r =
      m.Run("pick 1012 0\nselect 1004 0 1\nclick 1001\nwait-line Extracting track 1\nwait-idle 60\ndump\n",
            Drives(m, "speed=1"));
  changer.join();
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const Json& after = r.LastDump();
  const std::vector<std::string> lines = Messages(after);
  EXPECT_NE(IndexOf(lines, "READLONG1_ERROR: FF02"), -1) << r.out;
  EXPECT_EQ(IndexOf(lines, "File saved sucessfully!"), -1) << r.out;
  EXPECT_EQ(IndexOf(lines, "Extracting track 2"), -1) << "the job went on to the next track: " << r.out;
  EXPECT_FALSE(fs::exists(part)) << "the part is deleted";
  EXPECT_FALSE(fs::exists(m.c() / "TRACK02.WAV"));
  EXPECT_EQ(Text(after, 1001), "Extract");
  EXPECT_EQ(after["extractState"].AsInt(), 1);
  for (int id : {1000, 1001, 1011, 1004, 1012, 1017}) EXPECT_TRUE(Enabled(after, id)) << id;
}

INSTANTIATE_TEST_SUITE_P(Changes, ImageChangeTest,
                         testing::Combine(testing::ValuesIn(kImageChanges), testing::Values("image", "cdio")),
                         [](const auto& p) {
                           std::string kind = std::get<1>(p.param);
                           kind[0] = char(std::toupper(static_cast<unsigned char>(kind[0])));
                           return std::get<0>(p.param).name + kind;
                         });

// Careful reads on cdio: drives: the program's lines and files stay those of an image drive.

// The message list without the lines that tell the speed or the free space of this run.
std::vector<std::string> SteadyLines(const Json& dump) {
  std::vector<std::string> out;
  for (const std::string& line : Messages(dump)) {
    if (line.rfind("Last transfer average:", 0) == 0 || line.rfind("Do you use", 0) == 0 ||
        line.find(" bytes available on ") != std::string::npos) {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

struct KindRun {
  const char* kind;
  const char* options;
};

TEST(CarefulReadTest, FilesAndLinesAreTheImageDrives) {
  // Every kind verifies, as a cd: drive does by default, so the lines are the same everywhere.
  const KindRun runs[] = {{"image", "verify"},
                          {"cdio", "verify"},
                          {"cdio", "paranoia=off,verify"},
                          {"cdio", "retries=0,verbose,verify"},
                          {"cd", ""},
                          {"cd", "paranoia=off"}};
  std::vector<std::string> firstLines;
  for (const KindRun& run : runs) {
    SCOPED_TRACE(std::string(run.kind) + " " + run.options);
    Machine m(run.kind);
    m.WriteDisc(kFiveTracks);
    RobotResult r =
        m.Run("pick 1012 0\nselect 1004 1 3\nclick 1001\nwait-idle\ndump\n", Drives(m, run.options));
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    ExpectWavOfTrack(m.c() / "TRACK02.WAV", m.desc(), kFiveTracks, 2);
    ExpectWavOfTrack(m.c() / "TRACK04.WAV", m.desc(), kFiveTracks, 4);
    if (firstLines.empty()) firstLines = SteadyLines(r.LastDump());
    EXPECT_EQ(SteadyLines(r.LastDump()), firstLines);
    EXPECT_EQ(r.err, "") << "nothing to say about a sound disc";
  }
}

TEST(CarefulReadTest, AReadErrorEndsWithinTheRetriesAsOnAnImage) {
  // Track 3 starts at sector 165; its second block, 192 to 218, holds the bad sector.
  const KindRun runs[] = {
      {"image", ""}, {"cdio", ""},          {"cdio", "retries=2"}, {"cdio", "paranoia=off"},
      {"cd", ""},    {"cd", "paranoia=off"}};
  std::vector<std::string> firstLines;
  for (const KindRun& run : runs) {
    SCOPED_TRACE(std::string(run.kind) + " " + run.options);
    Machine m(run.kind);
    m.WriteDisc(kFiveTracks);
    std::string options = "readfail=200:FF0B";
    if (*run.options) options += std::string(",") + run.options;
    RobotResult r = m.Run("pick 1012 0\nselect 1004 2\nclick 1001\nwait-idle 20\ndump\n", Drives(m, options));
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::vector<std::string> lines = SteadyLines(r.LastDump());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "READLONG1_ERROR: FF0B") << r.out;
    EXPECT_NE(IndexOf(r.LastDump()["log"].Strings(), "READLONG1_ERROR: FF0B at SectorNumber= 192"), -1)
        << r.out;
    EXPECT_FALSE(fs::exists(m.c() / "TRACK03.WAV"));
    if (firstLines.empty()) firstLines = lines;
    EXPECT_EQ(lines, firstLines);
  }
}

TEST(CarefulReadTest, BreakDuringASlowReadEndsTheJobWithinABlock) {
  Machine m("cdio");
  m.WriteDisc({1500});
  // At half the audio rate the twenty-second track would take forty seconds; one block of 27
  // sectors takes under a second. The robot is held after its first dump while a few blocks are
  // read, so that Break comes in the middle of the track.
  std::string script = "pick 1012 0\nselect 1004 0\nclick 1001\nwait-line Extracting track 1\ndump\n";
  for (int i = 0; i < 40; ++i) script += "dump\n";
  script += "click 1001\nanswer no\nwait-idle 10\ndump\n";
  RobotResult r = RunRobotGated(m.c(), script, Drives(m, "speed=0.5"),
                                [] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  std::vector<std::string> lines = Messages(r.LastDump());
  ASSERT_NE(IndexOf(lines, "Extraction interrupted!"), -1) << r.out;
  EXPECT_EQ(lines.back(), "File NOT deleted from target dir");
  const auto size = fs::file_size(m.c() / "TRACK01.WAV");
  EXPECT_EQ((size - 44) % (27 * 2352), 0u) << "whole blocks only";
  EXPECT_GE(size, 44 + 27 * 2352) << "Break came while the track was read";
  EXPECT_LT(size, 44 + 1500 * 2352 / 2);
}

TEST(TrackListTest, SelectionChangesAreReported) {
  Machine m;
  m.WriteDisc(kFiveTracks);
  RobotResult r = m.Run("pick 1012 0\nselect 1004 3\ndump\nselect 1004\ndump\n", Drives(m));
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(Messages(r.dumps[0]).back(), "C:\\TRACK04.WAV");
  EXPECT_EQ(r.dumps[0]["currentTrack"].AsInt(), 4);
  EXPECT_EQ(Messages(r.dumps[1]).back(), "No valid selection!") << r.out;
  EXPECT_EQ(r.dumps[1]["currentTrack"].AsInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtractTest, ::testing::ValuesIn(kDriveKinds), KindName);

}  // namespace
}  // namespace e2e
