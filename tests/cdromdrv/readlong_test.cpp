// Read Long delivers the raw sectors exactly as the image stores them, gaps of silence where no
// file holds them, and nothing at or past the lead-out.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

using discgen::Audio;
using discgen::Data;

class SingleFileRead : public testing::TestWithParam<cdromdrv::DriveSpec::Kind> {
 protected:
  void SetUp() override {
    desc_.tracks = {Audio(200), Audio(150), Data(100), Audio(120)};
    // An INDEX 00 gap is stored in the file, so disc and file positions stay equal throughout: 200
    // + 20 + 150 + 100 + 120 = 590 sectors in both.
    desc_.tracks[1].gap = 20;
    disc_ = cdtest::Write(desc_, dir_);
    dev_ = cdtest::OpenImage(disc_.cuePath, "", GetParam());
    ASSERT_NE(dev_, nullptr);
  }
  cdtest::TempDir dir_;
  discgen::DiscDesc desc_;
  discgen::WrittenDisc disc_;
  std::unique_ptr<cdromdrv::Device> dev_;
};

// A read request, where count is 16 bits wide like the packet's sector count.
struct Range {
  const char* what;
  std::uint32_t start;
  std::uint16_t count;
};

TEST_P(SingleFileRead, BytesEqualTheBinFile) {
  // Track starts: 0, 220 (after a 20-sector INDEX 00 gap at 200), 370 (data), 470; lead-out 590.
  const Range ranges[] = {
      {"start of track 1", 0, 10},   {"middle of track 1", 97, 13},
      {"end of track 1", 190, 10},   {"track 1 into its gap", 195, 10},
      {"gap into track 2", 215, 10}, {"across track 2 to 3", 365, 10},
      {"the data track", 370, 100},  {"last sector", 589, 1},
      {"the whole disc", 0, 590},    {"none", 300, 0},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.what);
    const cdtest::Answer a = cdtest::ReadLong(*dev_, r.start, r.count);
    ASSERT_EQ(a.rc, 0u);
    // The comparison covers the length too, so the row with count 0 must succeed with no bytes at
    // all.
    EXPECT_EQ(a.data,
              cdtest::ReadFileBytes(disc_.binPaths[0], std::uint64_t(r.start) * 2352, r.count * 2352u));
  }
}

TEST_P(SingleFileRead, PastTheLeadOutNothingIsRead) {
  // In the last row the sum 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a
  // valid end; the bound has to hold without relying on that sum. The second row ends at 591, one
  // past the lead-out, and is refused although its first five sectors exist.
  const Range ranges[] = {{"starts at the lead-out", 590, 1},
                          {"runs over the lead-out", 585, 6},
                          {"far away", 100000, 1},
                          {"wraps around 32 bits", 0xFFFFFFF0u, 0x20}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(cdtest::ReadLong(*dev_, r.start, r.count).rc, cdromdrv::kErrSectorNotFound);
  }
}

TEST(PregapRead, SilenceThenTheFileResumes) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {Audio(100), Audio(80), Audio(50)};
  // The file holds only 100 + 80 + 50 = 230 sectors, while the disc has 300. Behind the pregap,
  // disc positions are 40 ahead of file positions: track 2 starts at disc sector 140 but file
  // sector 100.
  desc.tracks[1].pregap = 40;   // disc sectors 100..139 are in no file
  desc.tracks[2].postgap = 30;  // nor are 270..299
  const auto disc = cdtest::Write(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_NE(dev, nullptr);

  const cdtest::Answer a = cdtest::ReadLong(*dev, 90, 60);  // 10 of track 1, the pregap, 10 of track 2
  ASSERT_EQ(a.rc, 0u);
  // The 20 file sectors around the pregap are adjacent in the file, 90 to 109, but lie 40 sectors
  // apart in the answer.
  const auto bin = cdtest::ReadFileBytes(disc.binPaths[0], 90 * 2352, 20 * 2352);
  EXPECT_TRUE(std::equal(bin.begin(), bin.begin() + 10 * 2352, a.data.begin()));
  EXPECT_TRUE(
      std::all_of(a.data.begin() + 10 * 2352, a.data.begin() + 50 * 2352, [](auto b) { return b == 0; }));
  // The second half of those sectors must follow the silence, at sector 50 of the answer.
  EXPECT_TRUE(std::equal(bin.begin() + 10 * 2352, bin.end(), a.data.begin() + 50 * 2352));

  const cdtest::Answer tail = cdtest::ReadLong(*dev, 260, 40);  // end of track 3 and its postgap
  ASSERT_EQ(tail.rc, 0u);
  // Disc sector 260 is file sector 220, as the 40 pregap sectors are not in the file.
  EXPECT_EQ(std::vector<std::uint8_t>(tail.data.begin(), tail.data.begin() + 10 * 2352),
            cdtest::ReadFileBytes(disc.binPaths[0], 220 * 2352, 10 * 2352));
  EXPECT_TRUE(std::all_of(tail.data.begin() + 10 * 2352, tail.data.end(), [](auto b) { return b == 0; }));
}

TEST(MultiFileRead, AcrossTheFileBoundary) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {Audio(60), Audio(70), Audio(30)};
  // This gap is stored at the front of track 2's own file, so that file holds 15 + 70 sectors and
  // the disc 60 + 85 + 30 = 175.
  desc.tracks[1].gap = 15;
  desc.filePerTrack = true;
  const auto disc = cdtest::Write(desc, dir);
  ASSERT_EQ(disc.binPaths.size(), 3u);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_NE(dev, nullptr);

  const cdtest::Answer a = cdtest::ReadLong(*dev, 50, 40);  // 10 of file 1, 30 of file 2 (its gap first)
  ASSERT_EQ(a.rc, 0u);
  auto want = cdtest::ReadFileBytes(disc.binPaths[0], 50 * 2352, 10 * 2352);
  // File 2 starts at disc sector 60, so the 30 sectors up to 89 are its gap of 15 and the first 15
  // of the track.
  const auto second = cdtest::ReadFileBytes(disc.binPaths[1], 0, 30 * 2352);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(a.data, want);

  // Every sector of the disc is what the generator says it wrote.
  const cdtest::Answer all = cdtest::ReadLong(*dev, 0, 175);
  ASSERT_EQ(all.rc, 0u);
  std::vector<std::uint8_t> sector(2352);
  for (std::uint32_t s = 0; s < 175; ++s) {
    // Fatal, so the loop ends at the first wrong sector instead of reporting every one after it.
    ASSERT_TRUE(discgen::ExpectedSector(desc, s, sector.data()));
    ASSERT_TRUE(std::equal(sector.begin(), sector.end(), all.data.begin() + s * 2352)) << "sector " << s;
  }
}

// Every way a sheet can lay a disc over its files; each reads, sector by sector, as the generator
// stamped it, and its tracks start where the generator put them.
struct LayoutCase {
  // The defaults describe one file with tracks numbered from 1, so a row names only what differs.
  // gapsInPreviousFile moves a track's stored gap to the end of the file before it.
  const char* name;
  std::vector<discgen::TrackDesc> tracks;
  bool perTrack = false;
  bool gapsInPreviousFile = false;
  unsigned first = 1;
};

// Returns a changed copy of a track. gap counts sectors stored in a file; pregap and postgap count
// silence that only the sheet mentions.
discgen::TrackDesc With(discgen::TrackDesc t, std::uint32_t gap, std::uint32_t pregap = 0,
                        std::uint32_t postgap = 0) {
  t.gap = gap;
  t.pregap = pregap;
  t.postgap = postgap;
  return t;
}

class EveryLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(EveryLayout, ReadsTheGeneratorsSectors) {
  const LayoutCase& c = GetParam();
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = c.tracks;
  desc.filePerTrack = c.perTrack;
  desc.gapsInPreviousFile = c.gapsInPreviousFile;
  desc.firstTrack = c.first;
  const auto disc = cdtest::Write(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_NE(dev, nullptr);
  const cdtest::ReportedDisc got = cdtest::Report(*dev);
  ASSERT_EQ(got.rc, 0u);
  EXPECT_EQ(got.first, disc.layout.firstTrack);
  EXPECT_EQ(got.last, disc.layout.lastTrack);
  EXPECT_EQ(got.leadOut, disc.layout.leadOut);
  ASSERT_EQ(got.tracks.size(), disc.layout.tracks.size());
  for (std::size_t i = 0; i < got.tracks.size(); ++i) {
    EXPECT_EQ(got.tracks[i].start, disc.layout.tracks[i].start) << "track " << disc.layout.tracks[i].number;
    EXPECT_EQ(int(got.tracks[i].control), int(disc.layout.tracks[i].control));
  }
  // In blocks of 7, so that blocks straddle every boundary of files and gaps somewhere.
  std::vector<std::uint8_t> want(2352);
  for (std::uint32_t s = 0; s < disc.layout.leadOut; s += 7) {
    const auto n = std::uint16_t(std::min<std::uint32_t>(7, disc.layout.leadOut - s));
    const cdtest::Answer a = cdtest::ReadLong(*dev, s, n);
    ASSERT_EQ(a.rc, 0u) << "sector " << s;
    for (std::uint32_t k = 0; k < n; ++k) {
      ASSERT_TRUE(discgen::ExpectedSector(desc, s + k, want.data()));
      ASSERT_TRUE(std::equal(want.begin(), want.end(), a.data.begin() + k * 2352)) << "sector " << s + k;
    }
  }
  // One sector a request, as a job of one sector a transfer reads, from the end backwards: each
  // request falls outside what the image read ahead for the one before.
  for (std::uint32_t s = disc.layout.leadOut; s-- > 0;) {
    const cdtest::Answer a = cdtest::ReadLong(*dev, s, 1);
    ASSERT_EQ(a.rc, 0u) << "sector " << s;
    ASSERT_TRUE(discgen::ExpectedSector(desc, s, want.data()));
    ASSERT_EQ(a.data, want) << "sector " << s;
  }
  EXPECT_EQ(cdtest::ReadLong(*dev, disc.layout.leadOut, 1).rc, cdromdrv::kErrSectorNotFound);
}

// Several rows repeat the same tracks with different storage, so a failure in just one of them
// points to how files and gaps are mapped. The last row numbers its tracks from 5, to catch code
// that takes a track number for an index.
INSTANTIATE_TEST_SUITE_P(
    Sheets, EveryLayout,
    testing::Values(
        LayoutCase{"OneFileIndexZeroGaps", {With(Audio(40), 10), With(Audio(50), 20), With(Audio(30), 5)}},
        LayoutCase{"OneFilePregaps", {Audio(40), With(Audio(50), 0, 25), With(Audio(30), 0, 10, 15)}},
        LayoutCase{"GapsAtTheStartOfTheirOwnFile",
                   {With(Audio(40), 10), With(Audio(50), 20), With(Audio(30), 5)},
                   true},
        LayoutCase{"GapsAtTheEndOfThePreviousFile",
                   {With(Audio(40), 10), With(Audio(50), 20), With(Audio(30), 5)},
                   true,
                   true},
        LayoutCase{
            "PreviousFileGapsOnlySome", {Audio(40), Audio(50), With(Audio(30), 12), Audio(20)}, true, true},
        LayoutCase{"PregapsPerTrack", {Audio(40), With(Audio(50), 0, 25), With(Audio(30), 0, 10, 15)}, true},
        LayoutCase{"PregapAndGapInThePreviousFile",
                   {Data(30), With(Audio(50), 20, 15), With(Audio(30), 5, 0, 8)},
                   true,
                   true},
        LayoutCase{
            "DataTrackThenPreviousFileGaps", {With(Data(30), 0, 0, 20), With(Audio(40), 25)}, true, true},
        LayoutCase{"FirstTrackFiveGapsInThePreviousFile", {Audio(40), With(Audio(30), 9)}, true, true, 5}),
    testsupport::RowName());

// A data track stored as 2048-byte user data reads as a whole raw sector: sync, header with its
// own address, then the stored bytes.
TEST(CookedDataTrack, RawSectorsAroundTheStoredData) {
  cdtest::TempDir dir;
  std::string data(20 * 2048, '\0');
  // The i / 2048 term tells sectors apart: i * 7 alone repeats every 256 bytes and would make all
  // sectors equal. With it sector 19 begins with the byte 19, so reading the wrong sector shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 2048);
  cdtest::WriteText(dir.File("data.bin"), data);
  cdtest::WriteText(dir.File("audio.bin"), std::string(10 * 2352, '\x11'));
  // Both INDEX times count from the start of their own file; track 2 begins on the disc where the
  // 20 data sectors end.
  cdtest::WriteText(dir.File("mixed.cue"),
                    "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                    "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  auto dev = cdtest::OpenImage(dir.File("mixed.cue"));
  ASSERT_NE(dev, nullptr);
  const cdtest::ReportedDisc disc = cdtest::Report(*dev);
  ASSERT_EQ(disc.tracks.size(), 2u);
  EXPECT_EQ(disc.tracks[1].start, 20u);
  // 0x40 is the data bit; the audio tracks of the packet tests report 0x01 without it.
  EXPECT_EQ(disc.tracks[0].control, 0x41);
  EXPECT_EQ(disc.leadOut, 30u);

  // One read across both files and both sector sizes: sector 19 is built from 2048 stored bytes,
  // sector 20 is copied raw.
  const cdtest::Answer a = cdtest::ReadLong(*dev, 19, 2);
  ASSERT_EQ(a.rc, 0u);
  const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_TRUE(std::equal(sync, sync + 12, a.data.begin()));
  EXPECT_EQ(a.data[12], 0x00);  // minute 0
  EXPECT_EQ(a.data[13], 0x02);  // second 2 (BCD)
  EXPECT_EQ(a.data[14], 0x19);  // frame 19 (BCD): sector 19 is 00:02.19
  EXPECT_EQ(a.data[15], 1);     // mode 1
  // User data begins after 12 sync and 4 header bytes. The stored side counts in units of 2048,
  // not 2352. The cast matters where char is signed, as bytes from 0x80 up would compare as
  // negative. The 288 bytes after the user data are not checked.
  EXPECT_TRUE(std::equal(a.data.begin() + 16, a.data.begin() + 16 + 2048, data.begin() + 19 * 2048,
                         [](std::uint8_t x, char y) { return x == std::uint8_t(y); }));
  EXPECT_TRUE(std::all_of(a.data.begin() + 2352, a.data.end(), [](auto b) { return b == 0x11; }));
}

// A raw audio file of a TOC holds big-endian samples, as cdrdao has them; the drive delivers them
// little-endian, each sample's bytes swapped.
std::vector<std::uint8_t> Swapped(std::vector<std::uint8_t> bytes) {
  // The bound i + 1 leaves a last odd byte in place; whole sectors have an even size, so here
  // every byte moves.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

TEST(TocImageRead, BytesAndTheLeadOutBound) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {Audio(100), Audio(200)};
  const auto disc = cdtest::Write(desc, dir);
  cdtest::WriteText(dir.File("disc.toc"),
                    "CD_DA\nTRACK AUDIO\nFILE \"disc.bin\" 00:00:00 00:01:25\n"
                    "TRACK AUDIO\nFILE \"disc.bin\" 00:01:25 00:02:50\n");
  auto dev = cdtest::OpenImage(dir.File("disc.toc"));
  ASSERT_NE(dev, nullptr);
  const cdtest::Answer a = cdtest::ReadLong(*dev, 95, 10);
  ASSERT_EQ(a.rc, 0u);
  EXPECT_EQ(a.data, Swapped(cdtest::ReadFileBytes(disc.binPaths[0], 95 * 2352, 10 * 2352)));
  const cdtest::Answer last = cdtest::ReadLong(*dev, 290, 10);
  ASSERT_EQ(last.rc, 0u);
  EXPECT_EQ(last.data, Swapped(cdtest::ReadFileBytes(disc.binPaths[0], 290 * 2352, 10 * 2352)));
  // One sector a request across the tracks' boundary: what the image read ahead is swapped too.
  for (std::uint32_t s = 90; s < 110; ++s) {
    const cdtest::Answer one = cdtest::ReadLong(*dev, s, 1);
    ASSERT_EQ(one.rc, 0u) << "sector " << s;
    EXPECT_EQ(one.data, Swapped(cdtest::ReadFileBytes(disc.binPaths[0], s * 2352, 2352))) << "sector " << s;
  }
  EXPECT_EQ(cdtest::ReadLong(*dev, 295, 10).rc, cdromdrv::kErrSectorNotFound);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingleFileRead, testing::ValuesIn(cdtest::kFileKinds), cdtest::KindName);

}  // namespace
