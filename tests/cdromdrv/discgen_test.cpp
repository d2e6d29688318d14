// The image generator: its description language, files that hold what it says, and content a
// person can tell apart by ear while every sector stays unique.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "helpers.h"

namespace {

using discgen::DiscDesc;

// Checks the generator at three levels: the parser of the description text, the library that
// writes discs, and the command-line tool run through a shell. ExpectedSector computes a disc
// sector from the description alone, so the tests can hold it against the written file or examine
// the sound without writing one. The tool's discs are read back through the driver, and its
// refusals are checked by exit code and error text.
TEST(Description, ParsesSettingsAndTracks) {
  DiscDesc d;
  std::string error;
  ASSERT_TRUE(
      discgen::ParseDescription("# demo\nname album\nfiles per-track\ngaps previous\nfirst 2\n"
                                "audio 30s dcp pre\n"
                                "data 300 postgap 2s\n"
                                "audio 1.5s pregap 2s gap 75 4ch  # last\n",
                                &d, &error))
      << error;
  EXPECT_EQ(d.name, "album");
  EXPECT_TRUE(d.filePerTrack);
  EXPECT_TRUE(d.gapsInPreviousFile);
  EXPECT_EQ(d.firstTrack, 2u);
  ASSERT_EQ(d.tracks.size(), 3u);
  // A length with an s is in seconds of 75 sectors, so 30s is 2250; a bare number, as in data 300,
  // is in sectors.
  EXPECT_EQ(d.tracks[0].sectors, 2250u);
  EXPECT_TRUE(d.tracks[0].dcp && d.tracks[0].pre && !d.tracks[0].fourChannel);
  EXPECT_EQ(d.tracks[1].type, discgen::TrackDesc::kData);
  EXPECT_EQ(d.tracks[1].postgap, 150u);
  // 1.5 * 75 is 112.5, which rounds up.
  EXPECT_EQ(d.tracks[2].sectors, 113u);  // 1.5 s rounded to whole sectors
  EXPECT_EQ(d.tracks[2].pregap, 150u);
  EXPECT_EQ(d.tracks[2].gap, 75u);
  EXPECT_TRUE(d.tracks[2].fourChannel);
}

TEST(Description, RefusesWhatItCannotRead) {
  // Each row pairs a text with a part of the message it must give. Line numbers count from 1.
  // Starting at 99, two tracks would be numbered 99 and 100, beyond the limit.
  const std::pair<const char*, const char*> bad[] = {
      {"", "tracks 1 to 99"},
      {"audio\n", "line 1: a track needs a length"},
      {"audio 10\naudio ten\n", "line 2: a track needs a length"},
      {"audio 10 pregap\n", "line 1: bad length after pregap"},
      {"audio 10 loud\n", "line 1: unknown word loud"},
      {"audio 0\n", "at least one sector"},
      {"video 10\n", "line 1: cannot read"},
      {"files some\naudio 1\n", "line 1: cannot read"},
      {"gaps before\naudio 1\n", "line 1: cannot read"},
      {"first 99\naudio 1\naudio 1\n", "tracks 1 to 99"},
      {"first 0\naudio 1\n", "line 1: bad first track"},
      {"audio 99999s\n", "line 1: a track needs a length"},
  };
  for (auto [text, reason] : bad) {
    DiscDesc d;
    // A fresh string for each row keeps an earlier message from satisfying a later check.
    std::string error;
    EXPECT_FALSE(discgen::ParseDescription(text, &d, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << text << " gave: " << error;
  }
}

TEST(Generator, FilesHoldWhatItSaysEverySectorUnique) {
  cdtest::TempDir dir;
  DiscDesc desc;
  // On the disc, track 1 takes sectors 0 to 39, the gap 40 to 44, the data 45 to 64, the pregap 65
  // to 74, the next gap 75 to 82 and the last track 83 to 112. The lead-out is thus 113.
  desc.tracks = {discgen::Audio(40), discgen::Data(20), discgen::Audio(30)};
  desc.tracks[1].gap = 5;
  desc.tracks[2].pregap = 10;
  desc.tracks[2].gap = 8;
  const auto disc = cdtest::Write(desc, dir);
  ASSERT_EQ(disc.binPaths.size(), 1u);
  // Files hold everything but the pregap: 40 + 5 + 20 + 8 + 30.
  EXPECT_EQ(std::filesystem::file_size(disc.binPaths[0]), 103u * 2352);
  std::set<std::vector<std::uint8_t>> seen;
  std::vector<std::uint8_t> sector(2352);
  // Moves on only for sectors the file holds. After the pregap it lags the disc by 10 sectors:
  // disc sector 75 is sector 65 of the file.
  std::uint64_t offset = 0;
  for (std::uint32_t s = 0; s < disc.layout.leadOut; ++s) {
    ASSERT_TRUE(discgen::ExpectedSector(desc, s, sector.data()));
    if (s >= 65 && s < 75) {  // the pregap
      EXPECT_EQ(sector, std::vector<std::uint8_t>(2352, 0)) << s;
      continue;
    }
    EXPECT_EQ(sector, cdtest::ReadFileBytes(disc.binPaths[0], offset, 2352)) << "sector " << s;
    // Gap sectors go into the set as well, so they too must differ from all the others; only the
    // pregap is exempt.
    EXPECT_TRUE(seen.insert(sector).second) << "sector " << s << " repeats another";
    offset += 2352;
  }
  // The lead-out is the first sector past the end, so there is nothing to expect there.
  EXPECT_FALSE(discgen::ExpectedSector(desc, disc.layout.leadOut, sector.data()));

  // The data track's sectors carry the sync pattern and their own address, mode 1.
  ASSERT_TRUE(discgen::ExpectedSector(desc, 45 + 19, sector.data()));  // 64 + 150 = 00:02.64
  EXPECT_EQ(sector[0], 0);
  EXPECT_EQ(sector[1], 0xFF);
  EXPECT_EQ(sector[11], 0);
  // Bytes 12 to 14 hold minute, second and frame in BCD, so second 2 is 0x02 and frame 64 is 0x64.
  EXPECT_EQ(sector[13], 0x02);
  EXPECT_EQ(sector[14], 0x64);
  EXPECT_EQ(sector[15], 1);
}

// The pitch of each quarter-second note, from the zero crossings of the left channel.
std::vector<int> NotePitches(const DiscDesc& desc, std::uint32_t start) {
  // Counts sign changes of the wave over each 11025 samples, a quarter second at 44100 Hz. 150
  // sectors of 588 samples are 88200, exactly eight notes.
  std::vector<int> pitches;
  std::vector<std::uint8_t> sector(2352);
  int crossings = 0;
  int previous = 0;
  for (std::uint32_t s = 0; s < 150; ++s) {  // two seconds: the eight-note motif
    EXPECT_TRUE(discgen::ExpectedSector(desc, start + s, sector.data()));
    for (int i = 0; i < 588; ++i) {
      const int v = std::int16_t(std::uint16_t(sector[4 * i] | sector[4 * i + 1] << 8));
      // Values from -50 to 50 are passed over and leave `previous` alone, so dither around zero
      // adds no crossings. Only a move from one loud side to the other counts.
      if ((v > 50 && previous <= 50) || (v < -50 && previous >= -50)) {
        if ((v > 0) != (previous > 0)) ++crossings;
      }
      if (v > 50 || v < -50) previous = v;
      // Counted from 1, so that a note closes on its last sample and the eighth one on the last
      // sample of the loop.
      const std::uint64_t sample = std::uint64_t(s) * 588 + i + 1;
      if (sample % 11025 == 0) {
        // A 440 Hz note crosses zero about 220 times in a quarter second and gives (220 + 10) / 20
        // = 11. One step is 20 crossings, or 80 per second, which is 40 Hz.
        pitches.push_back((crossings + 10) / 20);  // coarse: tells notes apart, not dither
        crossings = 0;
      }
    }
  }
  return pitches;
}

TEST(Generator, EveryTrackHasItsOwnMelody) {
  DiscDesc desc;
  for (int t = 0; t < 8; ++t) desc.tracks.push_back(discgen::Audio(150));
  std::set<std::vector<int>> melodies;
  for (std::uint32_t t = 0; t < 8; ++t) {
    // The tracks have no gaps and are 150 sectors each, so track index t starts at t * 150.
    const auto pitches = NotePitches(desc, t * 150);
    ASSERT_EQ(pitches.size(), 8u);
    EXPECT_GE(std::set<int>(pitches.begin(), pitches.end()).size(), 3u) << "track " << t + 1 << " is a tune";
    EXPECT_TRUE(melodies.insert(pitches).second) << "track " << t + 1 << " sounds like another";
  }
}

TEST(Generator, RefusesDiscsThatCannotBe) {
  cdtest::TempDir dir;
  DiscDesc none;
  DiscDesc empty;
  empty.tracks = {discgen::Audio(0)};
  DiscDesc tooMany;
  // One track more than the 99 a disc can have.
  tooMany.tracks.assign(100, discgen::Audio(1));
  DiscDesc badName;
  badName.name = "a/b";
  badName.tracks = {discgen::Audio(1)};
  for (const DiscDesc* d : {&none, &empty, &tooMany, &badName}) {
    std::string error;
    EXPECT_FALSE(discgen::WriteDisc(*d, dir.path().string(), nullptr, &error));
    EXPECT_FALSE(error.empty());
  }
  DiscDesc ok;
  ok.tracks = {discgen::Audio(1)};
  std::string error;
  // The library does not create a missing directory path; the tool does, as the last test here
  // shows.
  EXPECT_FALSE(discgen::WriteDisc(ok, dir.File("missing/dir"), nullptr, &error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Returns the command's exit code, or -1 when the shell did not exit normally, so a crash cannot
// pass for one of the expected codes.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Tool, WritesTheDescribedDiscAndRefusesBadOnes) {
  cdtest::TempDir dir;
  const std::string tool = QUILLMAR_MKDISC;
  ASSERT_EQ(Shell(tool + " -o " + dir.path().string() + " -n tool 'audio 20' 'audio 1s dcp' > /dev/null"), 0);
  auto dev = cdtest::OpenImage(dir.File("tool.cue"));
  const cdtest::ReportedDisc disc = cdtest::Report(*dev);
  ASSERT_EQ(disc.rc, 0u);
  ASSERT_EQ(disc.tracks.size(), 2u);
  // The first track fills sectors 0 to 19. The second adds 75 sectors for its one second, so the
  // lead-out is 95, and dcp makes its control byte 0x21.
  EXPECT_EQ(disc.tracks[1].start, 20u);
  EXPECT_EQ(disc.tracks[1].control, 0x21);
  EXPECT_EQ(disc.leadOut, 95u);

  cdtest::WriteText(dir.File("d.txt"), "files per-track\naudio 5\naudio 6\n");
  ASSERT_EQ(Shell(tool + " -o " + dir.path().string() + " -f " + dir.File("d.txt") + " > /dev/null"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("disc-02.bin")));

  EXPECT_EQ(Shell(tool + " -o " + dir.path().string() + " 'audio 5' 'noise 3' 2> " + dir.File("err")), 1);
  std::ifstream err(dir.File("err"));
  std::string message((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(message.find("line 2"), std::string::npos) << message;
  EXPECT_EQ(Shell(tool + " --bogus 2> /dev/null"), 2);
}

TEST(Tool, MakesItsOutputDirectoryOrSaysWhyNot) {
  cdtest::TempDir dir;
  const std::string tool = QUILLMAR_MKDISC;
  ASSERT_EQ(Shell(tool + " -o " + dir.File("new/sub") + " 'audio 5' > /dev/null"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("new/sub/disc.cue")));

  // A regular file where a directory is needed makes creating plain/sub fail, whatever rights the
  // user has.
  cdtest::WriteText(dir.File("plain"), "");
  const struct {
    std::string args;
    std::string said;  // the reason the tool names
  } cases[] = {
      {"-o " + dir.File("plain/sub") + " 'audio 5'", "Not a directory"},
      {"-o " + dir.path().string() + " -f " + dir.File("none.txt"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Shell(tool + " " + c.args + " 2> " + dir.File("err")), 1);
    std::ifstream err(dir.File("err"));
    const std::string message((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
  }
}

}  // namespace
