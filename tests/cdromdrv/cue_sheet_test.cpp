// Cue sheets as other programs write them (lower-case keywords, CR or CRLF line ends, no final
// line end, files that end inside a sector): every track start, control byte and sector the
// drive reports equals what cdrdao reads from the same sheet.
#include <gtest/gtest.h>

#include <random>

#include "cdrdao.h"
#include "helpers.h"
#include "platform/cdromdrv/backend.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace cd = cdromdrv;
using cdtest::ReportedTrack;

// One raw sector holds 588 stereo samples of 4 bytes each, the 588 that the sample checks below
// count by.
constexpr std::size_t kSec = 2352;

// The same seed and length give the same bytes on every call, so the test can rebuild a file's
// contents to compare with instead of keeping them. Each byte is the low eight bits of one
// generator step.
std::string RandomBytes(unsigned seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The size need not be a whole number of sectors: the rows use that to make files end inside one.
struct File {
  const char* name;
  std::size_t bytes;
  std::uint32_t stride = kSec;  // 2048: the user data of MODE1/2048 sectors
};

// Track starts and the lead-out are in sectors from the start of the disc, with any PREGAP and
// POSTGAP silence counted in.
struct SheetLayout {
  const char* name;
  std::string sheet;
  std::vector<File> files;
  std::vector<ReportedTrack> tracks;
  std::uint32_t leadOut;
  bool cdio;  // a one-file sheet a cdio: drive takes as well (not CR-only: refused before libcdio reads it)
};

// The same two-track sheet with other line ends.
std::string WithLineEnds(const std::string& sheet, const std::string& end, bool finalEnd) {
  std::string out;
  // Only the line feeds are replaced, so the sheet passed in must use plain LF.
  for (char c : sheet) out += c == '\n' ? end : std::string(1, c);
  // Cuts one line end off the tail. The sheet has to end with a line feed, or this would cut into
  // its last line.
  if (!finalEnd) out.erase(out.size() - end.size());
  return out;
}
const std::string kPlain =
    "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
    "    FLAGS DCP\n    INDEX 00 00:00:04\n    INDEX 01 00:00:06\n";
// A track starts at its INDEX 01, so track 2 is at 6 and not at its INDEX 00 at 4. FLAGS DCP adds
// 0x20 to the 0x01 of a plain audio track.
const std::vector<ReportedTrack> kPlainTracks = {{0, 0x01}, {6, 0x21}};

class SheetLayouts : public testing::TestWithParam<SheetLayout> {};

// The drive is compared with the row first and cdrdao with the same row after, so a wrong
// expectation in the table shows up even when the drive agrees with it.
TEST_P(SheetLayouts, ReadAsCdrdaoReadsThem) {
  const SheetLayout& c = GetParam();
  cdtest::TempDir dir;
  // A file's seed is its place in the row plus one, which gives each file other contents; the data
  // sector check below relies on the same rule.
  for (std::size_t i = 0; i < c.files.size(); ++i)
    cdtest::WriteText(dir.File(c.files[i].name), RandomBytes(unsigned(i + 1), c.files[i].bytes));
  cdtest::WriteText(dir.File("disc.cue"), c.sheet);

  std::vector<cd::DriveSpec::Kind> kinds = {cd::DriveSpec::kImage};
  if (c.cdio) kinds.push_back(cd::DriveSpec::kCdioImage);
  std::vector<std::uint8_t> imageSectors;
  for (const auto kind : kinds) {
    SCOPED_TRACE(kind == cd::DriveSpec::kImage ? "image" : "cdio");
    // By default a cdio: drive reads carefully; this turns that off. An image: drive reads the
    // same either way.
    auto dev = cdtest::OpenImage(dir.File("disc.cue"), "paranoia=off", kind);
    ASSERT_NE(dev, nullptr);
    const cdtest::ReportedDisc disc = cdtest::Report(*dev);
    ASSERT_EQ(disc.rc, 0u);
    EXPECT_EQ(disc.tracks, c.tracks);
    EXPECT_EQ(disc.leadOut, c.leadOut);
    const cdtest::Answer all = cdtest::ReadLong(*dev, 0, std::uint16_t(c.leadOut));
    ASSERT_EQ(all.rc, 0u);
    // The image: drive comes first and fills this; a cdio: drive is then held to the same bytes.
    if (imageSectors.empty()) {
      imageSectors = all.data;
    } else {
      EXPECT_TRUE(all.data == imageSectors) << "the drive kinds read other sectors";
    }
  }

  // The checks of the drive itself have already run here, so only the comparison with cdrdao is
  // skipped.
  if (!cdtest::HaveCdrdao()) GTEST_SKIP() << "cdrdao is not installed";
  cdtest::CdrdaoToc toc;
  ASSERT_TRUE(cdtest::CdrdaoShowToc(dir.File("disc.cue"), &toc)) << "cdrdao show-toc refused the sheet";
  EXPECT_EQ(toc.tracks, c.tracks);
  EXPECT_EQ(toc.leadOut, c.leadOut);
  std::vector<cdtest::Sample> written;
  ASSERT_TRUE(cdtest::CdrdaoShowData(dir.File("disc.cue"), &written)) << "cdrdao show-data refused the sheet";
  // The loops below index by sector and sample, so the count must match before they start: 10
  // sectors make 5880 samples.
  ASSERT_EQ(written.size(), std::size_t(c.leadOut) * 588);
  for (std::uint32_t s = 0; s < c.leadOut; ++s) {
    const std::uint8_t* got = imageSectors.data() + std::size_t(s) * kSec;
    if (written[s * 588] == cdtest::Sample{16000, 16000}) {
      // cdrdao shows no samples of a data sector: its user data follows the 16-byte header.
      const auto data =
          std::find_if(c.files.begin(), c.files.end(), [](const File& f) { return f.stride != kSec; });
      ASSERT_NE(data, c.files.end()) << "sector " << s << " is data";
      // Rebuilds the data file from its seed, the place in the row plus one.
      const std::string bytes = RandomBytes(unsigned(data - c.files.begin() + 1), data->bytes);
      // The offset counts from sector 0, so the data file has to be the first on the disc. The
      // minimum keeps substr from throwing past the end. With 3 * 2048 + 10 bytes, sector 3 starts
      // at 6144 and gets the last 10.
      std::string want = bytes.substr(std::min(bytes.size(), std::size_t(s) * data->stride), data->stride);
      // The rest of a sector the file ends inside is expected as zeros.
      want.resize(data->stride, '\0');
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got + 16,
                             [](char w, std::uint8_t g) { return std::uint8_t(w) == g; }))
          << "data sector " << s;
      continue;
    }
    // cdrdao prints the samples of a sheet's BINARY file with the first byte of each as the high one.
    for (std::size_t k = 0; k < 588; ++k) {
      // Left comes first, then right. Bytes FF 38 make 0xFF38, which as a signed 16-bit value is
      // -200.
      const cdtest::Sample g{std::int16_t(got[4 * k] << 8 | got[4 * k + 1]),
                             std::int16_t(got[4 * k + 2] << 8 | got[4 * k + 3])};
      ASSERT_EQ(g, written[s * 588 + k]) << "sector " << s << " sample " << k;
    }
  }
}

// A file that ends inside a sector still takes up the whole of it, even for 4 bytes. In the
// mixed-case row, 10 sectors and 1000 bytes count as 11; with a pregap of 2 and a postgap of 3 the
// lead-out is 16, and the pregap moves track 2 from 5 to 7. With a file per track the rounded
// sizes add up: 11 + 7 = 18.
INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetLayouts,
    testing::Values(
        SheetLayout{"UpperCaseLf", kPlain, {{"disc.bin", 10 * kSec}}, kPlainTracks, 10, true},
        SheetLayout{"CrLineEnds",
                    WithLineEnds(kPlain, "\r", true),
                    {{"disc.bin", 10 * kSec}},
                    kPlainTracks,
                    10,
                    false},
        SheetLayout{"CrLfWithoutFinalLineEnd",
                    WithLineEnds(kPlain, "\r\n", false),
                    {{"disc.bin", 10 * kSec}},
                    kPlainTracks,
                    10,
                    false},
        SheetLayout{"NoFinalLineEnd",
                    WithLineEnds(kPlain, "\n", false),
                    {{"disc.bin", 10 * kSec}},
                    kPlainTracks,
                    10,
                    false},
        SheetLayout{"LowerCaseKeywordsAndAQuotedNameWithSpaces",
                    "rem written by hand\nfile \"Disc One.bin\" binary\n  track 01 audio\n    flags dcp pre\n"
                    "    title \"Keep This Case\"\n    index 01 00:00:00\n  track 02 audio\n"
                    "    index 00 00:00:04\n    index 01 00:00:06\n",
                    {{"Disc One.bin", 10 * kSec}},
                    {{0, 0x31}, {6, 0x01}},
                    10,
                    false},
        SheetLayout{"MixedCaseTabsGapsAndAPartialLastSector",
                    "File\t\"disc.bin\"\tBinary\n\tTrack 01 Audio\n\tPregap 00:00:02\n\tIndex 01 00:00:00\n"
                    "\tTrack 02 Audio\n\tFlags Dcp\n\tIndex 01 00:00:05\n\tPostgap 00:00:03\n",
                    {{"disc.bin", 10 * kSec + 1000}},
                    {{2, 0x01}, {7, 0x21}},
                    16,
                    false},
        SheetLayout{"PartialLastSector", kPlain, {{"disc.bin", 10 * kSec + 1000}}, kPlainTracks, 11, true},
        SheetLayout{"LastSectorOfOneSample", kPlain, {{"disc.bin", 10 * kSec + 4}}, kPlainTracks, 11, true},
        SheetLayout{"PartialSectorInEveryFile",
                    "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                    "FILE \"b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                    {{"a.bin", 10 * kSec + 1000}, {"b.bin", 6 * kSec + 100}},
                    {{0, 0x01}, {11, 0x01}},
                    18,
                    false},
        SheetLayout{"CookedDataTrackEndingInsideASector",
                    "FILE \"d.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                    "FILE \"a.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                    {{"d.bin", 3 * 2048 + 10, 2048}, {"a.bin", 10 * kSec + 1000}},
                    {{0, 0x41}, {4, 0x01}},
                    15,
                    false}),
    testsupport::RowName());

}  // namespace
