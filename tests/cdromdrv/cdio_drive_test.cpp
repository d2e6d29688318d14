// The real drive's backend on one-file BIN/CUE images that libcdio opens itself (cdio:): the same
// disc and the same bytes as the image reader, with careful reads on and off; read errors under
// careful reading end within the retry bound; the device-only seam is skipped; the medium is
// watched; a drive the user may not open says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "helpers.h"
#include "platform/cdromdrv/backend.h"
#include "tests/support/mapped_writer.h"
#include "tests/support/params.h"

namespace {

namespace cd = cdromdrv;
namespace fs = std::filesystem;
using discgen::Audio;
using discgen::Data;
using discgen::TrackDesc;

TrackDesc Gap(TrackDesc t, std::uint32_t gap) {
  t.gap = gap;
  return t;
}
TrackDesc Flags(TrackDesc t) {
  t.dcp = true;
  t.pre = true;
  return t;
}

struct DiscCase {
  const char* name;
  std::vector<TrackDesc> tracks;
};
void PrintTo(const DiscCase& c, std::ostream* os) { *os << c.name; }

const DiscCase kDiscs[] = {
    {"ThreeAudio", {Audio(300), Audio(450), Audio(200)}},
    {"OneShortTrack", {Audio(10)}},
    {"Flags", {Flags(Audio(100)), Audio(150)}},
    {"DataTrackFirst", {Data(300), Audio(200), Audio(150)}},
    {"DataTrackBetween", {Audio(120), Data(90), Audio(60)}},
    {"IndexZeroGaps", {Audio(100), Gap(Audio(120), 30), Gap(Audio(90), 75)}},
    {"GapBeforeTrackOne", {Gap(Audio(100), 150), Audio(50)}},
};

class SameAsTheImage : public testing::TestWithParam<std::tuple<DiscCase, std::string>> {};

TEST_P(SameAsTheImage, DiscAndEverySector) {
  const auto& [disc, options] = GetParam();
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = disc.tracks;
  const auto written = cdtest::Write(desc, dir);
  auto image = cdtest::OpenImage(written.cuePath);
  auto cdio = cdtest::OpenImage(written.cuePath, options, cd::DriveSpec::kCdioImage);
  ASSERT_NE(cdio, nullptr);

  const cdtest::ReportedDisc want = cdtest::Report(*image);
  const cdtest::ReportedDisc got = cdtest::Report(*cdio);
  ASSERT_EQ(got.rc, 0u);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.last, want.last);
  EXPECT_EQ(got.leadOut, want.leadOut);
  EXPECT_EQ(got.tracks, want.tracks);

  // In the extraction loop's blocks, then the whole disc in one request.
  const std::uint32_t leadOut = written.layout.leadOut;
  std::vector<std::uint8_t> expected(std::size_t(leadOut) * 2352);
  for (std::uint32_t s = 0; s < leadOut; ++s)
    ASSERT_TRUE(discgen::ExpectedSector(desc, s, &expected[s * 2352ull]));
  for (std::uint32_t s = 0; s < leadOut; s += 27) {
    const auto n = std::uint16_t(std::min<std::uint32_t>(27, leadOut - s));
    const cdtest::Answer a = cdtest::ReadLong(*cdio, s, n);
    ASSERT_EQ(a.rc, 0u) << "sector " << s;
    ASSERT_TRUE(std::equal(a.data.begin(), a.data.end(), expected.begin() + s * 2352ll)) << "sector " << s;
  }
  const cdtest::Answer whole = cdtest::ReadLong(*cdio, 0, std::uint16_t(leadOut));
  ASSERT_EQ(whole.rc, 0u);
  EXPECT_TRUE(whole.data == expected);
  EXPECT_EQ(cdtest::ReadLong(*cdio, leadOut - 1, 2).rc, cd::kErrSectorNotFound);
}

INSTANTIATE_TEST_SUITE_P(Discs, SameAsTheImage,
                         testing::Combine(testing::ValuesIn(kDiscs), testing::Values("", "paranoia=off")),
                         [](const auto& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param).empty() ? "Careful" : "OneRead");
                         });

class CdioDrive : public testing::Test {
 protected:
  void SetUp() override {
    desc_.tracks = {Audio(600), Data(100), Audio(300)};
    disc_ = cdtest::Write(desc_, dir_);
  }
  std::unique_ptr<cd::Device> Open(const std::string& options) {
    return cdtest::OpenImage(disc_.cuePath, options, cd::DriveSpec::kCdioImage);
  }
  cdtest::TempDir dir_;
  discgen::DiscDesc desc_;
  discgen::WrittenDisc disc_;
};

// The bound: a sector that never reads fails its request after the first read and `retries`
// more, whatever paranoia would try; the driver's own diagnostics count them.
TEST_F(CdioDrive, AReadErrorUnderCarefulReadsEndsAfterTheRetries) {
  const struct {
    const char* options;
    unsigned failedReads;
  } cases[] = {
      {"readfail=100:FF0B,verbose", 6},
      {"readfail=100:FF0B,verbose,retries=0", 1},
      {"readfail=100:FF0B,verbose,retries=3", 4},
      {"readfail=90-110:FF10,verbose,retries=2", 3},
      {"readfail=100:FF0B,verbose,retries=30", 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto dev = Open(c.options);
    const ULONG rc = std::string(c.options).find("FF10") != std::string::npos ? 0xFF10 : 0xFF0B;
    testing::internal::CaptureStderr();
    const cdtest::Answer a = cdtest::ReadLong(*dev, 81, 27);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.rc, rc);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(said, m, std::regex("sectors 81 to 107: ([0-9]+) failed reads"))) << said;
    EXPECT_EQ(std::stoul(m[1]), c.failedReads) << said;
    EXPECT_NE(said.find("given up"), std::string::npos) << said;
    // The drive goes on: the blocks around it read, the next request for the sector fails again.
    EXPECT_EQ(cdtest::ReadLong(*dev, 0, 27).rc, 0u);
    EXPECT_EQ(cdtest::ReadLong(*dev, 200, 27).rc, 0u);
    EXPECT_EQ(cdtest::ReadLong(*dev, 100, 1).rc, rc);
  }
}

TEST_F(CdioDrive, QuietUnlessVerbose) {
  auto dev = Open("readfail=100:FF0B");
  testing::internal::CaptureStderr();
  EXPECT_EQ(cdtest::ReadLong(*dev, 81, 27).rc, 0xFF0Bu);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 27).rc, 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// After a failed or repaired request paranoia starts afresh: what it held is never handed out.
TEST_F(CdioDrive, BytesAfterAFailureAreTheDisc) {
  auto dev = Open("readfail=60:FF0B");
  ASSERT_EQ(cdtest::ReadLong(*dev, 54, 27).rc, 0xFF0Bu);
  for (std::uint32_t s : {27u, 81u, 0u, 30u}) {
    const cdtest::Answer a = cdtest::ReadLong(*dev, s, 27);
    ASSERT_EQ(a.rc, 0u) << s;
    std::vector<std::uint8_t> want(27 * 2352);
    for (std::uint32_t i = 0; i < 27; ++i)
      ASSERT_TRUE(discgen::ExpectedSector(desc_, s + i, &want[i * 2352]));
    EXPECT_TRUE(a.data == want) << s;
  }
}

TEST_F(CdioDrive, AnImageTakesNothingOnlyADeviceHas) {
  const cd::DeviceSeamCount before = cd::DeviceSeamCounts();
  auto dev = Open("analog");
  EXPECT_EQ(cdtest::Status(*dev), 0u);
  EXPECT_EQ(cdtest::ReadLong(*dev, 600, 27).rc, 0u);  // the data track
  const cd::DeviceSeamCount after = cd::DeviceSeamCounts();
  EXPECT_EQ(after.taken, before.taken);
  EXPECT_GE(after.skipped, before.skipped + 3) << "the analog output, the medium check, the data read";
}

TEST_F(CdioDrive, TheImageFileIsTheMedium) {
  auto dev = Open("");
  EXPECT_EQ(cdtest::Report(*dev).last, 3u);
  fs::remove(disc_.cuePath);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady);
  cdtest::TempDir other;
  discgen::DiscDesc two;
  two.tracks = {Audio(75), Audio(75)};
  const auto written = cdtest::Write(two, other);
  fs::copy_file(written.cuePath, disc_.cuePath);
  fs::copy_file(written.binPaths[0], disc_.binPaths[0], fs::copy_options::overwrite_existing);
  // The handle that saw the first disc stays not ready; the drive opened again reads the new one.
  EXPECT_EQ(cdtest::Report(*dev).rc, cd::kErrNotReady);
  auto again = Open("");
  const cdtest::ReportedDisc now = cdtest::Report(*again);
  EXPECT_EQ(now.rc, 0u);
  EXPECT_EQ(now.last, 2u);
  EXPECT_EQ(now.leadOut, 150u);
}

// A cdio: image drive's disc is its sheet and the BIN it names. Every request but Read Long
// looks at them first; Read Long looks after the read, at a track's end and every few reads, so
// no more reads than the bound are answered after a change, and never the one that ends a track.
struct ImageFileChange {
  const char* name;
  void (*apply)(const discgen::WrittenDisc& disc, const cdtest::TempDir& dir);
};
void PrintTo(const ImageFileChange& c, std::ostream* os) { *os << c.name; }

void ReplaceByRename(const std::string& path, const cdtest::TempDir& dir) {
  fs::copy_file(path, dir.File("aside.tmp"));
  fs::rename(dir.File("aside.tmp"), path);
}

const ImageFileChange kImageFileChanges[] = {
    {"SheetRemoved", [](const auto& disc, const auto&) { fs::remove(disc.cuePath); }},
    {"SheetTouched",
     [](const auto& disc, const auto&) {
       fs::last_write_time(disc.cuePath, fs::file_time_type::clock::now());
     }},
    {"SheetReplacedByRename", [](const auto& disc, const auto& dir) { ReplaceByRename(disc.cuePath, dir); }},
    {"SheetGrown",
     [](const auto& disc, const auto&) { std::ofstream(disc.cuePath, std::ios::app) << "REM x\n"; }},
    {"BinRewrittenInPlace",
     [](const auto& disc, const auto&) {
       // The same inode, other samples: libcdio's open file reads them from now on.
       std::vector<std::uint8_t> bytes(std::size_t(fs::file_size(disc.binPaths[0])), 0x5a);
       std::ofstream out(disc.binPaths[0], std::ios::binary | std::ios::trunc);
       out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
     }},
    {"BinReplacedByRename",
     [](const auto& disc, const auto& dir) { ReplaceByRename(disc.binPaths[0], dir); }},
    {"BinTruncated", [](const auto& disc, const auto&) { fs::resize_file(disc.binPaths[0], 120 * 2352); }},
};

// A disc of two audio tracks of 100 and 50 sectors in a cdio: drive, its files as old as a
// ripped disc's.
struct SheetDrive {
  SheetDrive() {
    discgen::DiscDesc desc;
    desc.tracks = {Audio(100), Audio(50)};
    disc = cdtest::Write(desc, dir);
    testsupport::AgeFile(disc.cuePath);
    testsupport::AgeFile(disc.binPaths[0]);
    dev = cdtest::OpenImage(disc.cuePath, "paranoia=off", cd::DriveSpec::kCdioImage);
    EXPECT_EQ(cdtest::Status(*dev), 0u) << "the disc goes in";
  }
  cdtest::TempDir dir;
  discgen::WrittenDisc disc;
  std::unique_ptr<cd::Device> dev;
};

class CdioImageChange : public testing::TestWithParam<ImageFileChange> {
 protected:
  void Change(const SheetDrive& d) { GetParam().apply(d.disc, d.dir); }
};

TEST_P(CdioImageChange, EveryRequestButReadLongSeesItAtOnce) {
  struct Request {
    const char* name;
    ULONG (*send)(cd::Device& dev);
  };
  const Request requests[] = {
      {"status", [](cd::Device& dev) { return cdtest::Status(dev); }},
      {"seek", [](cd::Device& dev) { return cdtest::Send(dev, 0x80, 0x50, cdtest::SeekParm(0), 0).rc; }},
      {"disk info",
       [](cd::Device& dev) { return cdtest::Send(dev, 0x81, 0x61, cdtest::TrackParm(0), 6).rc; }},
      {"track info",
       [](cd::Device& dev) { return cdtest::Send(dev, 0x81, 0x62, cdtest::TrackParm(1), 5).rc; }},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    SheetDrive d;
    ASSERT_EQ(cdtest::ReadLong(*d.dev, 0, 1).rc, 0u);
    Change(d);
    EXPECT_EQ(r.send(*d.dev), cd::kErrNotReady);
    EXPECT_EQ(cdtest::ReadLong(*d.dev, 1, 1).rc, cd::kErrNotReady) << "the drive stays not ready";
  }
}

TEST_P(CdioImageChange, ReadLongSeesItWithinTheBound) {
  for (unsigned before = 0; before <= cd::kChangeCheckEvery; ++before) {
    SCOPED_TRACE(std::to_string(before) + " reads before the change");
    SheetDrive d;
    for (std::uint32_t k = 0; k < before; ++k) ASSERT_EQ(cdtest::ReadLong(*d.dev, k, 1).rc, 0u);
    Change(d);
    unsigned answered = 0;
    while (answered < cd::kChangeCheckEvery && cdtest::ReadLong(*d.dev, 20 + answered, 1).rc == 0) ++answered;
    EXPECT_LT(answered, cd::kChangeCheckEvery);
    EXPECT_EQ(cdtest::ReadLong(*d.dev, 40, 1).rc, cd::kErrNotReady) << "the drive stays not ready";
  }
}

TEST_P(CdioImageChange, NoReadThatEndsATrackIsAnswered) {
  for (const cdtest::SectorRange read : cdtest::kReadsEndingATrack) {
    SCOPED_TRACE("sectors " + std::to_string(read.start) + " to " +
                 std::to_string(read.start + read.count - 1));
    SheetDrive d;
    ASSERT_EQ(cdtest::ReadLong(*d.dev, 0, 1).rc, 0u);
    Change(d);
    EXPECT_EQ(cdtest::ReadLong(*d.dev, read.start, std::uint16_t(read.count)).rc, cd::kErrNotReady);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, CdioImageChange, testing::ValuesIn(kImageFileChanges),
                         testsupport::RowName());

TEST(CdioImage, OnlyOneFileCueSheets) {
  cdtest::TempDir dir;
  discgen::DiscDesc desc;
  desc.tracks = {Audio(75)};
  const auto disc = cdtest::Write(desc, dir);
  fs::copy_file(disc.cuePath, dir.File("disc.toc"));
  for (const std::string& path : {dir.File("disc.toc"), dir.File("missing.cue")}) {
    auto dev = cdtest::OpenImage(path, "", cd::DriveSpec::kCdioImage);
    ASSERT_NE(dev, nullptr) << path;
    EXPECT_EQ(cdtest::Status(*dev), cd::kErrNotReady) << path;
    EXPECT_FALSE(cd::MediaPresent({cd::DriveSpec::kCdioImage, path, ""})) << path;
  }
  EXPECT_TRUE(cd::MediaPresent({cd::DriveSpec::kCdioImage, disc.cuePath, ""}));
}

// Sheets libcdio's own reader mishandles never reach it or are refused after it: tracks numbered
// from elsewhere than 1 (an only track numbered 66 or above makes it write outside its table),
// sheets the image reader refuses, and sheets it lays out otherwise than they say. The image
// reader still reads the good ones.
TEST(CdioImage, SheetsLibcdioMishandlesAreRefusedBeforeItSeesThem) {
  const struct {
    const char* sheet;
    bool imageReads;
  } cases[] = {
      {"FILE \"disc.bin\" BINARY\nTRACK 90 AUDIO\nINDEX 01 00:00:00\n", true},
      {"FILE \"disc.bin\" BINARY\nTRACK 99 AUDIO\nINDEX 01 00:00:00\n", true},
      {"FILE \"disc.bin\" BINARY\nTRACK 66 AUDIO\nINDEX 01 00:00:00\n", true},
      {"FILE \"disc.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:50\n",
       true},
      {"FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n",
       false},
      {"FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:00:50\n",
       false},
      // libcdio places no PREGAP: the tracks after one would start earlier than on the disc.
      {"FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:00:20\n"
       "INDEX 01 00:00:50\n",
       true},
      {"FILE \"disc.bin\" BINARY\nTRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    cdtest::TempDir dir;
    cdtest::WriteText(dir.File("disc.bin"), std::string(100 * 2352, '\x11'));
    cdtest::WriteText(dir.File("disc.cue"), c.sheet);
    auto cdio = cdtest::OpenImage(dir.File("disc.cue"), "", cd::DriveSpec::kCdioImage);
    ASSERT_NE(cdio, nullptr);
    EXPECT_EQ(cdtest::Status(*cdio), cd::kErrNotReady);
    EXPECT_FALSE(cd::MediaPresent({cd::DriveSpec::kCdioImage, dir.File("disc.cue"), ""}));
    auto image = cdtest::OpenImage(dir.File("disc.cue"));
    EXPECT_EQ(cdtest::Report(*image).rc == 0, c.imageReads);
  }
}

// Runs fn in a child process as an ordinary user (when the test runs as root), with its standard
// error into a pipe; gives back what it wrote and its exit code, within a bound.
std::pair<std::string, int> AsUser(const std::function<int()>& fn) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {"", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(fn());
  }
  ::close(pipeFds[1]);
  std::string out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char buf[512];
      const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(RealDrive, ADriveTheUserMayNotOpenIsEmptyAndSaysWhyOnce) {
  cdtest::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string node = dir.File("sr5");
  cdtest::WriteText(node, "");
  fs::permissions(node, fs::perms::none);
  const cd::DriveSpec spec{cd::DriveSpec::kRealDrive, node, ""};
  const auto [said, code] = AsUser([&] {
    if (cd::MediaPresent(spec) || cd::MediaPresent(spec)) return 1;
    auto dev = cd::OpenDevice(spec);
    return dev && cdtest::Status(*dev) == cd::kErrNotReady ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << said;
  EXPECT_NE(said.find(node + ": this user may not read the CD drive"), std::string::npos) << said;
  EXPECT_NE(said.find("\"cdrom\""), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
