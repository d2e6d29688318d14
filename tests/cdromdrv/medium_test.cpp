// The medium behind an open handle: an image file that is missing is an empty drive, the first
// one that appears is the inserted disc; once that disc changes in any way (a file rewritten,
// replaced, removed), every request fails with 0xFF02 until the drive is opened again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "helpers.h"
#include "tests/support/mapped_writer.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace cd = cdromdrv;
namespace fs = std::filesystem;

// An output that takes the samples and plays nothing.
struct DiscardSink : cd::AudioSink {
  bool Open(unsigned, unsigned) override { return true; }
  void Write(const std::int16_t*, std::size_t) override {}
  void Stop() override {}
  void Close() override {}
};

// Every request, as the program sends it; Play has an output that opens.
std::vector<std::pair<const char*, ULONG>> EveryRequest(cd::Device& dev) {
  auto stop = cdtest::Sig();
  stop.push_back(0);
  cd::SetAudioSinkFactory([] { return std::make_unique<DiscardSink>(); });
  std::vector<std::pair<const char*, ULONG>> answers = {
      {"status", cdtest::Status(dev)},
      {"seek", cdtest::Send(dev, 0x80, 0x50, cdtest::SeekParm(0), 0).rc},
      {"read long", cdtest::ReadLong(dev, 0, 1).rc},
      {"play", cdtest::Play(dev, 0, 10)},
      {"stop", cdtest::Send(dev, 0x81, 0x51, stop, 0).rc},
      {"disk info", cdtest::Send(dev, 0x81, 0x61, cdtest::TrackParm(0), 6).rc},
      {"track info", cdtest::Send(dev, 0x81, 0x62, cdtest::TrackParm(1), 5).rc},
  };
  cd::SetAudioSinkFactory(nullptr);
  return answers;
}

TEST(Medium, NoImageFileIsAnEmptyDrive) {
  cdtest::TempDir dir;
  auto dev = cdtest::OpenImage(dir.File("later.cue"));
  ASSERT_NE(dev, nullptr) << "an empty drive still opens";
  for (auto [what, rc] : EveryRequest(*dev)) EXPECT_EQ(rc, cd::kErrNotReady) << what;
  cd::DriveSpec spec{cd::DriveSpec::kImage, dir.File("later.cue"), ""};
  EXPECT_FALSE(cd::MediaPresent(spec));
}

TEST(Medium, InsertedThenEjectedFailsUntilOpenedAgain) {
  cdtest::TempDir dir;
  const std::string cue = dir.File("disc.cue");
  cd::DriveSpec spec{cd::DriveSpec::kImage, cue, ""};
  auto dev = cdtest::OpenImage(cue);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);

  discgen::DiscDesc first;
  first.tracks = {discgen::Audio(100), discgen::Audio(50)};
  cdtest::Write(first, dir);
  EXPECT_TRUE(cd::MediaPresent(spec));
  cdtest::ReportedDisc got = cdtest::Report(*dev);
  ASSERT_EQ(got.rc, 0u) << "the first file that appears in an empty drive is its disc";
  EXPECT_EQ(got.leadOut, 150u);
  for (auto [what, rc] : EveryRequest(*dev)) EXPECT_EQ(rc, 0u) << what;

  fs::remove(cue);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady) << "a file that disappears is an empty drive";
  EXPECT_FALSE(cd::MediaPresent(spec));

  // Another disc under the same name: built aside, moved in at once, as a tray would.
  cdtest::TempDir other;
  discgen::DiscDesc second;
  second.tracks = {discgen::Audio(30), discgen::Audio(40), discgen::Audio(20)};
  const auto disc = cdtest::Write(second, other);
  fs::copy_file(disc.binPaths[0], dir.File("disc.bin"), fs::copy_options::overwrite_existing);
  fs::copy_file(disc.cuePath, cue);
  EXPECT_TRUE(cd::MediaPresent(spec));
  for (auto [what, rc] : EveryRequest(*dev))
    EXPECT_EQ(rc, cd::kErrNotReady) << what << ": the handle's disc is gone";

  auto reopened = cdtest::OpenImage(cue);
  got = cdtest::Report(*reopened);
  ASSERT_EQ(got.rc, 0u);
  EXPECT_EQ(got.last, 3u);
  EXPECT_EQ(got.leadOut, 90u);
  const cdtest::Answer a = cdtest::ReadLong(*reopened, 85, 5);
  ASSERT_EQ(a.rc, 0u);
  EXPECT_EQ(a.data, cdtest::ReadFileBytes(disc.binPaths[0], 85 * 2352, 5 * 2352));
}

// Reads single sectors from `from` on until the drive answers 0xFF02; returns how many reads it
// answered before, or kChangeCheckEvery when it answered that many.
unsigned AnsweredBeforeTheChangeIsSeen(cd::Device& dev, std::uint32_t from) {
  for (unsigned n = 0; n < cd::kChangeCheckEvery; ++n) {
    const ULONG rc = cdtest::ReadLong(dev, from + n, 1).rc;
    if (rc == cd::kErrNotReady) return n;
    EXPECT_EQ(rc, 0u) << "read " << n << " after the change";
  }
  return cd::kChangeCheckEvery;
}

// The writers that keep an image mapped until the test is done.
std::vector<std::unique_ptr<testsupport::MappedWriter>> mappedWriters;

// A byte of sector `sector` of the file changed by another process through a shared mapping,
// which it keeps: no event tells of it.
void WriteThroughMapping(const std::string& path, std::uint64_t sector) {
  mappedWriters.push_back(std::make_unique<testsupport::MappedWriter>(path, sector * 2352 + 7, "\x5a"));
}

// Every way a disc image can change under an open handle, on a two-FILE disc.
struct Change {
  const char* name;
  void (*apply)(const discgen::WrittenDisc& disc, const cdtest::TempDir& dir);
};

void Rewrite(const std::string& path) {
  // The same bytes written again in place: the kernel still says the file changed.
  std::vector<std::uint8_t> bytes = cdtest::ReadFileBytes(path, 0, std::size_t(fs::file_size(path)));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void ReplaceByRename(const std::string& path, const cdtest::TempDir& dir) {
  const std::string aside = dir.File("aside.tmp");
  fs::copy_file(path, aside);
  fs::rename(aside, path);
}

const Change kChanges[] = {
    {"SheetRewritten", [](const auto& d, const auto&) { Rewrite(d.cuePath); }},
    {"SheetReplaced", [](const auto& d, const auto& dir) { ReplaceByRename(d.cuePath, dir); }},
    {"SheetRemoved", [](const auto& d, const auto&) { fs::remove(d.cuePath); }},
    {"SheetTouched",
     [](const auto& d, const auto&) {
       const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
       ::utimensat(AT_FDCWD, d.cuePath.c_str(), times, 0);
     }},
    {"FirstBinRewritten", [](const auto& d, const auto&) { Rewrite(d.binPaths[0]); }},
    {"SecondBinReplaced", [](const auto& d, const auto& dir) { ReplaceByRename(d.binPaths[1], dir); }},
    {"SecondBinRemovedAndPutBack",
     [](const auto& d, const auto& dir) {
       fs::copy_file(d.binPaths[1], dir.File("copy.tmp"));
       fs::remove(d.binPaths[1]);
       fs::rename(dir.File("copy.tmp"), d.binPaths[1]);
     }},
    {"SecondBinTruncated", [](const auto& d, const auto&) { fs::resize_file(d.binPaths[1], 2352); }},
    {"SecondBinGrown",
     [](const auto& d, const auto&) {
       std::ofstream(d.binPaths[1], std::ios::binary | std::ios::app) << "x";
     }},
    {"FirstBinMapped", [](const auto& d, const auto&) { WriteThroughMapping(d.binPaths[0], 60); }},
    {"SecondBinMapped", [](const auto& d, const auto&) { WriteThroughMapping(d.binPaths[1], 10); }},
    {"SheetMapped", [](const auto& d, const auto&) { WriteThroughMapping(d.cuePath, 0); }},
};

// Tracks of 100 and 50 sectors, one file each, as long on the disk as a ripped disc is.
discgen::DiscDesc TwoFileDisc() {
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(100), discgen::Audio(50)};
  desc.filePerTrack = true;
  return desc;
}
discgen::WrittenDisc WriteAged(const discgen::DiscDesc& desc, const cdtest::TempDir& dir) {
  const auto disc = cdtest::Write(desc, dir);
  testsupport::AgeFile(disc.cuePath);
  for (const std::string& bin : disc.binPaths) testsupport::AgeFile(bin);
  return disc;
}

class MediumChange : public testing::TestWithParam<Change> {
 protected:
  void TearDown() override { mappedWriters.clear(); }
};

TEST_P(MediumChange, TheNextRequestFailsUntilTheDriveIsOpenedAgain) {
  cdtest::TempDir dir;
  const discgen::DiscDesc desc = TwoFileDisc();
  const auto disc = WriteAged(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_EQ(cdtest::ReadLong(*dev, 0, 10).rc, 0u);
  // Reading, or an unrelated file in the same directory, is no change.
  ASSERT_EQ(cdtest::ReadLong(*dev, 90, 20).rc, 0u);
  cdtest::WriteText(dir.File("TRACK01.WAV"), "output of a job");
  cdtest::WriteText(dir.File("disc.cue.bak"), "a neighbour");
  ASSERT_EQ(cdtest::Report(*dev).rc, 0u);

  GetParam().apply(disc, dir);
  for (auto [what, rc] : EveryRequest(*dev)) EXPECT_EQ(rc, cd::kErrNotReady) << what;
  // Putting the disc back as it was does not make the handle good again.
  cdtest::Write(desc, dir);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrNotReady);

  auto reopened = cdtest::OpenImage(disc.cuePath);
  const cdtest::Answer a = cdtest::ReadLong(*reopened, 95, 10);
  ASSERT_EQ(a.rc, 0u);
  std::vector<std::uint8_t> want(10 * 2352);
  for (std::uint32_t k = 0; k < 10; ++k) ASSERT_TRUE(discgen::ExpectedSector(desc, 95 + k, &want[k * 2352]));
  EXPECT_EQ(a.data, want);
}

// Read Long looks at the medium the costly way only every few reads: wherever the change falls
// in that count, no more reads than the bound are answered after it.
TEST_P(MediumChange, ReadLongSeesItWithinTheBound) {
  for (unsigned before = 0; before <= cd::kChangeCheckEvery; ++before) {
    SCOPED_TRACE(std::to_string(before) + " reads before the change");
    cdtest::TempDir dir;
    const auto disc = WriteAged(TwoFileDisc(), dir);
    auto dev = cdtest::OpenImage(disc.cuePath);
    ASSERT_EQ(cdtest::Status(*dev), 0u) << "the disc goes in";
    for (std::uint32_t k = 0; k < before; ++k) ASSERT_EQ(cdtest::ReadLong(*dev, k, 1).rc, 0u);
    GetParam().apply(disc, dir);
    EXPECT_LT(AnsweredBeforeTheChangeIsSeen(*dev, 20), cd::kChangeCheckEvery);
    mappedWriters.clear();
  }
}

// The read that ends a track is never answered after a change, however soon after it comes:
// the job reports a track saved only after that read.
TEST_P(MediumChange, NoReadThatEndsATrackIsAnswered) {
  for (const cdtest::SectorRange read : cdtest::kReadsEndingATrack) {
    SCOPED_TRACE("sectors " + std::to_string(read.start) + " to " +
                 std::to_string(read.start + read.count - 1));
    cdtest::TempDir dir;
    const auto disc = WriteAged(TwoFileDisc(), dir);
    auto dev = cdtest::OpenImage(disc.cuePath);
    ASSERT_EQ(cdtest::ReadLong(*dev, 0, 27).rc, 0u);
    GetParam().apply(disc, dir);
    EXPECT_EQ(cdtest::ReadLong(*dev, std::uint32_t(read.start), std::uint16_t(read.count)).rc,
              cd::kErrNotReady);
    mappedWriters.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, MediumChange, testing::ValuesIn(kChanges), testsupport::RowName());

// A data file that is only removed is still the disc: the image keeps it open.
TEST(Medium, ARemovedBinStaysReadableUntilAnotherTakesItsName) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(100)};
  const auto disc = cdtest::Write(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath);
  const std::vector<std::uint8_t> before = cdtest::ReadLong(*dev, 40, 20).data;
  fs::remove(disc.binPaths[0]);
  const cdtest::Answer a = cdtest::ReadLong(*dev, 40, 20);
  EXPECT_EQ(a.rc, 0u);
  EXPECT_EQ(a.data, before);
  cdtest::WriteText(disc.binPaths[0], std::string(100 * 2352, '\0'));
  EXPECT_LT(AnsweredBeforeTheChangeIsSeen(*dev, 40), cd::kChangeCheckEvery);
}

// A read that is under way while the image is replaced fails: its sectors may come from either disc.
TEST(Medium, AReadDuringTheChangeFails) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(300)};
  const auto disc = cdtest::Write(desc, dir);
  auto dev = cdtest::OpenImage(disc.cuePath, "speed=0.5");  // 75 sectors take two seconds
  ASSERT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, 0u);
  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Rewrite(disc.binPaths[0]);
  });
  const ULONG rc = cdtest::ReadLong(*dev, 1, 75).rc;
  changer.join();
  EXPECT_EQ(rc, cd::kErrNotReady);
}

TEST(Medium, EjectingStopsPlayback) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(discgen::Seconds(30))};
  const auto disc = cdtest::Write(desc, dir);
  cd::SetAudioSinkFactory([] { return std::make_unique<DiscardSink>(); });
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_EQ(cdtest::Play(*dev, 0, disc.layout.leadOut), 0u);
  ULONG status = 0;
  ASSERT_EQ(cdtest::Status(*dev, &status), 0u);
  EXPECT_TRUE(status & cd::kStatusPlaying);
  fs::remove(disc.cuePath);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  cdtest::Write(desc, dir);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  auto reopened = cdtest::OpenImage(disc.cuePath);
  ASSERT_EQ(cdtest::Status(*reopened, &status), 0u);
  EXPECT_FALSE(status & cd::kStatusPlaying) << "the new disc is not playing";
  cd::SetAudioSinkFactory(nullptr);
}

TEST(Medium, UnusableSpecs) {
  EXPECT_EQ(cd::OpenDevice({cd::DriveSpec::kImage, "", ""}), nullptr);
  EXPECT_EQ(cd::OpenDevice({cd::DriveSpec::kImage, "/nowhere/x.cue", "speed=fast"}), nullptr);
  EXPECT_NE(cd::OpenDevice({cd::DriveSpec::kImage, "/nowhere/x.cue", "speed=4"}), nullptr);
}

// A real drive node that does not exist is a drive without a disc, never a crash.
TEST(Medium, RealDriveWithoutMedium) {
  cdtest::TempDir dir;
  cd::DriveSpec spec{cd::DriveSpec::kRealDrive, dir.File("sr9"), ""};
  auto dev = cd::OpenDevice(spec);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrNotReady);
  EXPECT_FALSE(cd::MediaPresent(spec));
}

}  // namespace
