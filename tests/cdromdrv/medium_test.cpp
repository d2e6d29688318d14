// The medium is checked at every request: an image file that is missing is an empty drive, one
// that appears is a newly inserted disc, one that is replaced is another disc.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.h"

namespace {

namespace cd = cdromdrv;
namespace fs = std::filesystem;

// Every request, as the program sends it.
std::vector<std::pair<const char*, ULONG>> EveryRequest(cd::Device& dev) {
  auto stop = cdtest::Sig();
  stop.push_back(0);
  return {
      {"status", cdtest::Status(dev)},
      {"seek", cdtest::Send(dev, 0x80, 0x50, cdtest::SeekParm(0), 0).rc},
      {"read long", cdtest::ReadLong(dev, 0, 1).rc},
      {"play", cdtest::Play(dev, 0, 10)},
      {"stop", cdtest::Send(dev, 0x81, 0x51, stop, 0).rc},
      {"disk info", cdtest::Send(dev, 0x81, 0x61, cdtest::TrackParm(0), 6).rc},
      {"track info", cdtest::Send(dev, 0x81, 0x62, cdtest::TrackParm(1), 5).rc},
  };
}

TEST(Medium, NoImageFileIsAnEmptyDrive) {
  cdtest::TempDir dir;
  auto dev = cdtest::OpenImage(dir.File("later.cue"));
  ASSERT_NE(dev, nullptr) << "an empty drive still opens";
  for (auto [what, rc] : EveryRequest(*dev)) EXPECT_EQ(rc, cd::kErrNotReady) << what;
  cd::DriveSpec spec{cd::DriveSpec::kImage, dir.File("later.cue"), ""};
  EXPECT_FALSE(cd::MediaPresent(spec));
}

TEST(Medium, InsertedEjectedAndChanged) {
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
  ASSERT_EQ(got.rc, 0u) << "a file that appears is a disc";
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
  got = cdtest::Report(*dev);
  ASSERT_EQ(got.rc, 0u);
  EXPECT_EQ(got.last, 3u);
  EXPECT_EQ(got.leadOut, 90u);
  const cdtest::Answer a = cdtest::ReadLong(*dev, 85, 5);
  ASSERT_EQ(a.rc, 0u);
  EXPECT_EQ(a.data, cdtest::ReadFileBytes(disc.binPaths[0], 85 * 2352, 5 * 2352));
}

TEST(Medium, EjectingStopsPlayback) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(discgen::Seconds(30))};
  const auto disc = cdtest::Write(desc, dir);
  cd::SetAudioSinkFactory([] { return std::unique_ptr<cd::AudioSink>(); });  // no output device
  auto dev = cdtest::OpenImage(disc.cuePath);
  ASSERT_EQ(cdtest::Play(*dev, 0, disc.layout.leadOut), 0u);
  ULONG status = 0;
  ASSERT_EQ(cdtest::Status(*dev, &status), 0u);
  EXPECT_TRUE(status & cd::kStatusPlaying);
  fs::remove(disc.cuePath);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  cdtest::Write(desc, dir);
  ASSERT_EQ(cdtest::Status(*dev, &status), 0u);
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
