// The facts requests on images: the catalogue number, each track's ISRC and where its INDEX 00
// begins, from CUE sheets (read by our reader and by libcdio's), TOC files and NRG images; the
// drive's own facts from its options; malformed codes not reported.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "helpers.h"
#include "nrg_writer.h"
#include "platform/cdromdrv/packets.h"
#include "tests/support/params.h"

namespace {

namespace cd = cdromdrv;
using testsupport::PrintTo;

cd::DriveFactsPacket DriveFacts(cd::Device& dev, ULONG* rc = nullptr) {
  const cdtest::Answer a =
      cdtest::Send(dev, cd::kCategoryFacts, cd::kFnDriveFacts, cdtest::Sig(), sizeof(cd::DriveFactsPacket));
  cd::DriveFactsPacket f{};
  if (rc) *rc = a.rc;
  if (a.rc == 0) std::memcpy(&f, a.data.data(), sizeof f);
  return f;
}

struct Codes {
  std::uint32_t pregap;
  std::string isrc;
  bool operator==(const Codes&) const = default;
};
void PrintTo(const Codes& c, std::ostream* os) { *os << c.pregap << " '" << c.isrc << "'"; }

Codes TrackCodes(cd::Device& dev, unsigned track, ULONG* rc = nullptr) {
  const cdtest::Answer a = cdtest::Send(dev, cd::kCategoryFacts, cd::kFnTrackFacts,
                                        cdtest::TrackParm(std::uint8_t(track)), sizeof(cd::TrackFactsPacket));
  if (rc) *rc = a.rc;
  cd::TrackFactsPacket t{};
  if (a.rc == 0) std::memcpy(&t, a.data.data(), sizeof t);
  return {t.pregapSec, std::string(t.isrc, strnlen(t.isrc, sizeof t.isrc))};
}

std::vector<Codes> AllCodes(cd::Device& dev, unsigned first, unsigned last) {
  std::vector<Codes> out;
  for (unsigned t = first; t <= last; ++t) out.push_back(TrackCodes(dev, t));
  return out;
}

// A disc of every kind of gap: INDEX 00 in the file, a PREGAP of silence, both in one track, none;
// a malformed ISRC is not reported. libcdio's reader places no PREGAP: its disc has none.
discgen::DiscDesc GapsAndCodes(bool filePerTrack, bool pregaps) {
  discgen::DiscDesc d;
  d.filePerTrack = filePerTrack;
  d.gapsInPreviousFile = filePerTrack;
  d.catalog = "0724384260927";
  d.tracks = {discgen::Audio(150), discgen::Audio(120), discgen::Audio(100), discgen::Audio(90),
              discgen::Audio(80)};
  d.tracks[0].isrc = "USRC17607839";
  d.tracks[1].gap = 30;
  d.tracks[1].isrc = "GBAYE0000351";
  d.tracks[2].pregap = pregaps ? 40 : 0;
  d.tracks[3].gap = 20;
  d.tracks[3].pregap = pregaps ? 10 : 0;
  d.tracks[3].isrc = "usrc1760783";  // 11 characters, lower case
  return d;
}

std::vector<Codes> ExpectedCodes(const discgen::WrittenDisc& w, bool pregaps) {
  const auto& t = w.layout.tracks;
  return {{t[0].start, "USRC17607839"},
          {t[1].start - 30, "GBAYE0000351"},
          {t[2].start - (pregaps ? 40 : 0), ""},
          {t[3].start - (pregaps ? 30 : 20), ""},
          {t[4].start, ""}};
}

class CueFacts : public testing::TestWithParam<cd::DriveSpec::Kind> {};

TEST_P(CueFacts, CatalogIsrcsAndIndexZeroFromTheSheet) {
  for (bool perTrack : {false, true}) {
    if (perTrack && GetParam() == cd::DriveSpec::kCdioImage) continue;  // libcdio reads one-file sheets
    SCOPED_TRACE(perTrack ? "a file per track, gaps in the file before" : "one file");
    const bool pregaps = GetParam() == cd::DriveSpec::kImage;
    cdtest::TempDir dir("facts");
    const discgen::WrittenDisc w = cdtest::Write(GapsAndCodes(perTrack, pregaps), dir);
    auto dev = cdtest::OpenImage(w.cuePath, "", GetParam());
    ASSERT_TRUE(dev);
    const cd::DriveFactsPacket f = DriveFacts(*dev);
    EXPECT_STREQ(f.catalog, "0724384260927");
    EXPECT_EQ(AllCodes(*dev, 1, 5), ExpectedCodes(w, pregaps));
  }
}

// libcdio refuses such a sheet whole; our reader reads the disc and leaves the code out.
TEST(CueSheetFacts, MalformedCatalogIsNotReported) {
  for (const char* catalog : {"072438426092", "07243842609270", "0724384A60927"}) {
    cdtest::TempDir dir("facts");
    discgen::DiscDesc d;
    d.catalog = catalog;
    d.tracks = {discgen::Audio(100)};
    auto dev = cdtest::OpenImage(cdtest::Write(d, dir).cuePath);
    ASSERT_TRUE(dev);
    ULONG rc = 1;
    EXPECT_STREQ(DriveFacts(*dev, &rc).catalog, "") << catalog;
    EXPECT_EQ(rc, 0u);
  }
}

// The drive's own facts of an image: no identity, the image's whole path, careful reads and the
// read offset only where libcdio reads, verification only when asked.
struct DriveCase {
  const char* name;
  const char* options;
  cd::DriveSpec::Kind kind;
  std::uint8_t verify;
  std::int32_t offset;
  std::uint8_t source, overread, careful, retries;
};

class ImageDriveFacts : public testing::TestWithParam<DriveCase> {};

TEST_P(ImageDriveFacts, FromTheOptions) {
  const DriveCase& c = GetParam();
  cdtest::TempDir dir("facts");
  discgen::DiscDesc d;
  d.tracks = {discgen::Audio(100)};
  const discgen::WrittenDisc w = cdtest::Write(d, dir);
  // Named relative to the working directory: the facts name it whole.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto dev = cdtest::OpenImage("disc.cue", c.options, c.kind);
  ASSERT_TRUE(dev);
  ULONG rc = 1;
  const cd::DriveFactsPacket f = DriveFacts(*dev, &rc);
  std::filesystem::current_path(cwd);
  ASSERT_EQ(rc, 0u);
  EXPECT_STREQ(f.vendor, "");
  EXPECT_STREQ(f.product, "");
  EXPECT_STREQ(f.revision, "");
  EXPECT_EQ(std::filesystem::path(f.imagePath), std::filesystem::canonical(w.cuePath));
  EXPECT_EQ(+f.verify, c.verify);
  EXPECT_EQ(+f.readOffset, c.offset);
  EXPECT_EQ(+f.offsetSource, c.source);
  EXPECT_EQ(+f.overread, c.overread);
  EXPECT_EQ(+f.carefulReads, c.careful);
  EXPECT_EQ(+f.retries, c.retries);
}

constexpr auto kImage = cd::DriveSpec::kImage;
constexpr auto kCdio = cd::DriveSpec::kCdioImage;
INSTANTIATE_TEST_SUITE_P(
    Options, ImageDriveFacts,
    testing::Values(DriveCase{"ImageDefaults", "", kImage, 0, 0, cd::kOffsetSourceNone, 0, 0, 0},
                    DriveCase{"ImageVerify", "verify", kImage, 1, 0, cd::kOffsetSourceNone, 0, 0, 0},
                    DriveCase{"ImageVerifyOn", "verify=on", kImage, 1, 0, cd::kOffsetSourceNone, 0, 0, 0},
                    // An image reads exactly: the libcdio drives' options mean nothing to it.
                    DriveCase{"ImageIgnoresOffset", "offset=6,overread,verify=off", kImage, 0, 0,
                              cd::kOffsetSourceNone, 0, 0, 0},
                    DriveCase{"CdioDefaults", "", kCdio, 0, 0, cd::kOffsetSourceNone, 0, 1, 5},
                    DriveCase{"CdioOptions", "offset=-491,overread,verify,paranoia=off,retries=2", kCdio, 1,
                              -491, cd::kOffsetSourceOption, 1, 0, 0},
                    DriveCase{"CdioRetries", "retries=2", kCdio, 0, 0, cd::kOffsetSourceNone, 0, 1, 2},
                    DriveCase{"CdioPlusSign", "offset=+667,verify=off", kCdio, 0, 667,
                              cd::kOffsetSourceOption, 0, 1, 5}),
    testsupport::RowName());

TEST(FactsRequests, RefusedAsEveryRequestIs) {
  cdtest::TempDir dir("facts");
  discgen::DiscDesc d;
  d.tracks = {discgen::Audio(100), discgen::Audio(50)};
  const discgen::WrittenDisc w = cdtest::Write(d, dir);
  auto dev = cdtest::OpenImage(w.cuePath);
  ASSERT_TRUE(dev);
  ULONG rc = 0;
  for (unsigned track : {0u, 3u, 99u}) {
    TrackCodes(*dev, track, &rc);
    EXPECT_EQ(rc, cd::kErrInvalidParameter) << track;
  }
  // A data packet one byte short, a parameter packet without its track number.
  EXPECT_EQ(cdtest::Send(*dev, cd::kCategoryFacts, cd::kFnDriveFacts, cdtest::Sig(),
                         sizeof(cd::DriveFactsPacket) - 1)
                .rc,
            cd::kErrBadLength);
  EXPECT_EQ(
      cdtest::Send(*dev, cd::kCategoryFacts, cd::kFnTrackFacts, cdtest::Sig(), sizeof(cd::TrackFactsPacket))
          .rc,
      cd::kErrBadLength);
  EXPECT_EQ(cdtest::Send(*dev, cd::kCategoryFacts, 0x63, cdtest::Sig(), 512).rc, cd::kErrUnknownCommand);
  // The fault hook takes them as it takes the others.
  auto faulty = cdtest::OpenImage(w.cuePath, "fail=drivefacts:FF03,fail=trackfacts:2:FF0C");
  ASSERT_TRUE(faulty);
  DriveFacts(*faulty, &rc);
  EXPECT_EQ(rc, 0xFF03u);
  TrackCodes(*faulty, 1, &rc);
  EXPECT_EQ(rc, 0u);
  TrackCodes(*faulty, 2, &rc);
  EXPECT_EQ(rc, 0xFF0Cu);
  // An empty drive is not ready, for these too.
  auto empty = cdtest::OpenImage(dir.File("none.cue"));
  ASSERT_TRUE(empty);
  DriveFacts(*empty, &rc);
  EXPECT_EQ(rc, cd::kErrNotReady);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CueFacts, testing::ValuesIn(cdtest::kFileKinds), cdtest::KindName);

TEST(TocFacts, CatalogIsrcsAndStartFromTheToc) {
  cdtest::TempDir dir("facts");
  // Three tracks of silence: START, PREGAP, neither; ISRCs well formed and not.
  cdtest::WriteText(dir.File("disc.toc"),
                    "CD_DA\nCATALOG \"4006381333931\"\n"
                    "TRACK AUDIO\nISRC \"DEA123456789\"\nSILENCE 00:02:00\n"
                    "TRACK AUDIO\nISRC \"DE-A12345678\"\nSILENCE 00:01:00\nSTART\nSILENCE 00:02:00\n"
                    "TRACK AUDIO\nPREGAP 00:00:30\nSILENCE 00:01:00\n"
                    "TRACK AUDIO\nISRC \"FRZ039800212\"\nSILENCE 00:01:00\n");
  auto dev = cdtest::OpenImage(dir.File("disc.toc"));
  ASSERT_TRUE(dev);
  EXPECT_STREQ(DriveFacts(*dev).catalog, "4006381333931");
  EXPECT_EQ(AllCodes(*dev, 1, 4),
            (std::vector<Codes>{
                {0, "DEA123456789"}, {150, ""}, {150 + 225, ""}, {150 + 225 + 30 + 75, "FRZ039800212"}}));
}

// Track at once: no codes, the gaps stored nowhere, where INDEX 00 begins from the cue chunk.
TEST(NrgFacts, IndexZeroFromTheCuePointsTrackAtOnce) {
  for (bool ner5 : {false, true}) {
    cdtest::TempDir dir("facts");
    nrgtest::NrgDesc d;
    d.ner5 = ner5;
    d.dao = false;
    d.tracks = {{nrgtest::kAudio, 300, 0, 0, {}},
                {nrgtest::kAudio, 200, 150, 0, {}},
                {nrgtest::kAudio, 100, 0, 0, {}}};
    const nrgtest::WrittenNrg w = nrgtest::MakeNrg(d);
    w.Save(dir.File("disc.nrg"));
    auto dev = cdtest::OpenImage(dir.File("disc.nrg"));
    ASSERT_TRUE(dev);
    EXPECT_STREQ(DriveFacts(*dev).catalog, "");
    EXPECT_EQ(AllCodes(*dev, 1, 3), (std::vector<Codes>{{0, ""}, {w.starts[1] - 150, ""}, {w.starts[2], ""}}))
        << (ner5 ? "NER5" : "NERO");
  }
}

TEST(NrgFacts, CatalogIsrcsAndStoredPregapsDiscAtOnce) {
  for (bool ner5 : {false, true}) {
    cdtest::TempDir dir("facts");
    nrgtest::NrgDesc d;
    d.ner5 = ner5;
    d.catalog = "5099749534728";
    d.tracks = {{nrgtest::kAudio, 300, 150, 0, "USSM19900001"},
                {nrgtest::kAudio, 200, 0, 0, "bad"},
                {nrgtest::kAudio, 100, 40, 0, "NLA509900002"}};
    const nrgtest::WrittenNrg w = nrgtest::MakeNrg(d);
    w.Save(dir.File("disc.nrg"));
    auto dev = cdtest::OpenImage(dir.File("disc.nrg"));
    ASSERT_TRUE(dev);
    EXPECT_STREQ(DriveFacts(*dev).catalog, "5099749534728");
    // Track 1's stored pregap is the two seconds before sector 0: no INDEX 00 on the disc.
    EXPECT_EQ(
        AllCodes(*dev, 1, 3),
        (std::vector<Codes>{{0, "USSM19900001"}, {w.starts[1], ""}, {w.starts[2] - 40, "NLA509900002"}}))
        << (ner5 ? "NER5" : "NERO");
  }
}

}  // namespace

namespace {

cd::ReadReportPacket Report(cd::Device& dev, std::uint32_t start, std::uint32_t end, ULONG* rc) {
  std::vector<std::uint8_t> parm = cdtest::Sig();
  for (std::uint32_t v : {start, end}) {
    for (int i = 0; i < 4; ++i) parm.push_back(std::uint8_t(v >> (8 * i)));
  }
  const cdtest::Answer a =
      cdtest::Send(dev, cd::kCategoryFacts, cd::kFnReadReport, parm, sizeof(cd::ReadReportPacket));
  *rc = a.rc;
  cd::ReadReportPacket r{};
  if (a.rc == 0) std::memcpy(&r, a.data.data(), sizeof r);
  return r;
}

// The read report of files: every sector read once and exactly; a libcdio image read once a
// sector is unverified, one read carefully is not; sectors not read are not counted.
TEST(ReadReports, OfImages) {
  cdtest::TempDir dir("facts");
  discgen::DiscDesc d;
  d.tracks = {discgen::Audio(100), discgen::Audio(50)};
  const discgen::WrittenDisc w = cdtest::Write(d, dir);
  struct Case {
    cd::DriveSpec::Kind kind;
    const char* options;
    std::uint32_t unverified;
  };
  for (const Case& c : {Case{kImage, "", 0}, Case{kCdio, "", 0}, Case{kCdio, "paranoia=off", 40}}) {
    SCOPED_TRACE(std::string(c.kind == kImage ? "image " : "cdio ") + c.options);
    auto dev = cdtest::OpenImage(w.cuePath, c.options, c.kind);
    ASSERT_TRUE(dev);
    ASSERT_EQ(cdtest::ReadLong(*dev, 100, 20).rc, 0u);
    ASSERT_EQ(cdtest::ReadLong(*dev, 120, 20).rc, 0u);
    ULONG rc = 1;
    const cd::ReadReportPacket r = Report(*dev, 90, 150, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(+r.reads, 40u);
    EXPECT_EQ(+r.rereads, 0u);
    EXPECT_EQ(+r.repaired, 0u);
    EXPECT_EQ(+r.madeUp, 0u);
    EXPECT_EQ(+r.unverified, c.unverified);
    EXPECT_EQ(+r.positionCount, std::min<std::uint32_t>(c.unverified, cd::kReportPositions));
    if (c.unverified) {
      EXPECT_EQ(+r.positions[0], 100u);
    }
    // A stretch past the lead-out counts what lies on the disc; one that ends before it starts is
    // refused.
    EXPECT_EQ(+Report(*dev, 120, 100000, &rc).reads, 20u);
    Report(*dev, 120, 119, &rc);
    EXPECT_EQ(rc, cd::kErrInvalidParameter);
  }
}

// A failed read leaves the sectors it could not read made up, named first among the positions;
// the fault hook's failure on an image: drive names none, so all of the request's are.
TEST(ReadReports, FailedReadsMadeUp) {
  cdtest::TempDir dir("facts");
  discgen::DiscDesc d;
  d.tracks = {discgen::Audio(100)};
  const discgen::WrittenDisc w = cdtest::Write(d, dir);
  for (auto kind : {kImage, kCdio}) {
    SCOPED_TRACE(kind == kImage ? "image" : "cdio");
    auto dev = cdtest::OpenImage(w.cuePath, "paranoia=off,readfail=30:FF0B", kind);
    ASSERT_TRUE(dev);
    ASSERT_EQ(cdtest::ReadLong(*dev, 0, 20).rc, 0u);
    EXPECT_EQ(cdtest::ReadLong(*dev, 20, 20).rc, 0xFF0Bu);
    ULONG rc = 1;
    const cd::ReadReportPacket r = Report(*dev, 0, 100, &rc);
    ASSERT_EQ(rc, 0u);
    const std::uint32_t unverified = kind == kImage ? 0 : 20;
    EXPECT_EQ(+r.reads, 20u);
    EXPECT_EQ(+r.unverified, unverified);
    EXPECT_EQ(+r.madeUp, 20u);
    ASSERT_EQ(+r.positionCount, 20u + unverified);
    EXPECT_EQ(+r.positions[0], 20u);  // the made-up sectors first,
    if (unverified) {
      EXPECT_EQ(+r.positions[20], 0u);  // then the unverified ones
    }
  }
}

}  // namespace

namespace {

// The correction on a cdio: image, which has no read offset of its own, shows as the image's
// samples moved by the offset, zeros at the disc's ends; an image: drive reads exactly whatever
// the option says. Read in transfers of 27 sectors, as the extraction reads.
TEST(ReadOffset, MovesTheSamplesOfACdioImage) {
  cdtest::TempDir dir("facts");
  discgen::DiscDesc d;
  d.tracks = {discgen::Audio(100), discgen::Audio(60)};
  const discgen::WrittenDisc w = cdtest::Write(d, dir);
  const std::vector<std::uint8_t> bin = cdtest::ReadFileBytes(w.binPaths[0], 0, 160 * 2352);
  for (int offset : {-491, 667, 1776}) {
    for (const char* careful : {"", ",paranoia=off"}) {
      for (auto kind : {kImage, kCdio}) {
        SCOPED_TRACE(std::to_string(offset) + careful + (kind == kImage ? " image" : " cdio"));
        auto dev = cdtest::OpenImage(w.cuePath, "offset=" + std::to_string(offset) + careful, kind);
        ASSERT_TRUE(dev);
        std::vector<std::uint8_t> read;
        for (std::uint32_t s = 0; s < 160; s += 27) {
          const cdtest::Answer a = cdtest::ReadLong(*dev, s, std::uint16_t(std::min(27u, 160 - s)));
          ASSERT_EQ(a.rc, 0u);
          read.insert(read.end(), a.data.begin(), a.data.end());
        }
        std::vector<std::uint8_t> expected(bin.size(), 0);
        const std::int64_t shift = kind == kCdio ? std::int64_t(offset) * 4 : 0;
        for (std::int64_t i = 0; i < std::int64_t(expected.size()); ++i) {
          if (i + shift >= 0 && i + shift < std::int64_t(bin.size()))
            expected[std::size_t(i)] = bin[std::size_t(i + shift)];
        }
        EXPECT_TRUE(read == expected);
      }
    }
  }
}

}  // namespace
