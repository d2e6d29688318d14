// cdrdao TOC images: every sector the drive returns for a table of layouts equals what
// `cdrdao show-data` prints for the same TOC (audio), or the bytes the test wrote (data); hostile
// TOCs are refused with a reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "cdrdao.h"
#include "helpers.h"
#include "platform/cdromdrv/backend.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace cd = cdromdrv;
using cdtest::ReportedTrack;

// One CD sector in bytes: 588 stereo samples of two 16-bit values, 588 * 4 = 2352. Raw data
// sectors have the same size, so one buffer layout serves both kinds.
constexpr std::size_t kSec = 2352;

using cdtest::Sample;

// Samples no two files share, so a piece read from the wrong place shows.
std::vector<Sample> Samples(unsigned seed, std::size_t n) {
  // The standard fixes the output of mt19937, so a seed gives the same samples on each run and
  // each platform.
  std::mt19937 rng(seed);
  std::vector<Sample> s(n);
  // A braced list is evaluated from left to right, so the left value takes the first draw and the
  // right value the second.
  for (auto& x : s) x = {std::int16_t(rng()), std::int16_t(rng())};
  return s;
}

// Lays samples out as file bytes, left before right. It works by shifts, so the host's byte order
// does not matter: 0x1234 becomes 12 34 when bigEndian is set and 34 12 when it is not.
std::string Bytes(const std::vector<Sample>& s, bool bigEndian) {
  std::string out;
  for (const Sample& x : s) {
    for (std::int16_t v : {x.left, x.right}) {
      // The unsigned copy keeps the sign out of the shift: -2 is 0xFFFE and gives the bytes FF and
      // FE.
      const auto u = std::uint16_t(v);
      out += bigEndian ? char(u >> 8) : char(u & 0xFF);
      out += bigEndian ? char(u & 0xFF) : char(u >> 8);
    }
  }
  return out;
}

// Least significant byte first: 0x12345678 becomes 78 56 34 12. The length is 4 even when some of
// the bytes are zero.
std::string Le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// The braces select the constructor that takes a list of characters. With parentheses, two chars
// would mean a repeat count and a fill character.
std::string Le16(std::uint16_t v) { return {char(v), char(v >> 8)}; }

// A RIFF chunk: id, size, body. The size leaves out the padding byte that follows an odd body, so
// a reader has to round up by itself. Chunk("junk", "odd") states 3 and takes 4 + 4 + 3 + 1 = 12
// bytes; a reader that trusts the 3 alone lands one byte short of the next chunk.
std::string Chunk(const std::string& id, const std::string& body) {
  return id + Le32(std::uint32_t(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// Builds a 16-byte PCM format body. The defaults are the one format the hostile rows show to be
// accepted; those rows each change a single argument.
std::string Fmt(std::uint16_t channels = 2, std::uint32_t rate = 44100, std::uint16_t bits = 16) {
  // Derived from the arguments, so the header agrees with itself whatever is asked for. Stereo at
  // 16 bits gives 2 * 16 / 8 = 4 bytes a frame and 176400 bytes a second; mono gives 2 and 88200.
  const std::uint16_t align = std::uint16_t(channels * bits / 8);
  return Chunk("fmt ", Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits));
}

// A WAVE file with chunks around the format, so its samples do not start at byte 44.
std::string Wave(const std::string& samples, const std::string& before = Chunk("junk", "odd"),
                 const std::string& fmt = Fmt()) {
  // With the default arguments the samples start at byte 72: 12 for the RIFF header and WAVE, 12
  // for junk, 24 for the format, 16 for LIST and 8 for the data header.
  const std::string body = "WAVE" + before + fmt + Chunk("LIST", "INFOabcd") + Chunk("data", samples);
  // The RIFF size counts from the word WAVE onwards, which is the whole file less 8 bytes.
  return "RIFF" + Le32(std::uint32_t(body.size())) + body;
}

// Repeatable random bytes for data sectors. As in Samples, the seed alone decides them, and each
// source file takes a seed of its own.
std::string DataBytes(unsigned seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The files every layout may use.
void WriteSources(const cdtest::TempDir& dir) {
  cdtest::WriteText(dir.File("a.raw"), Bytes(Samples(1, 10 * 588), true));  // 10 sectors, big-endian
  // 4000 samples are 6 full sectors and 472 samples over, so a track made of the whole file ends
  // in a padded seventh sector.
  cdtest::WriteText(dir.File("b.raw"), Bytes(Samples(2, 4000), true));
  cdtest::WriteText(dir.File("le.raw"), Bytes(Samples(3, 3000), false));  // little-endian: read with SWAP
  cdtest::WriteText(dir.File("w.wav"), Wave(Bytes(Samples(4, 2000), false)));
  // The extension is in capitals, so this file is read correctly only if WAVE files are recognised
  // without regard to case.
  cdtest::WriteText(dir.File("x.WAV"), Wave(Bytes(Samples(5, 900), false), ""));
  cdtest::WriteText(dir.File("ad.bin"), Bytes(Samples(6, 1000), true));
  cdtest::WriteText(dir.File("d1.bin"), DataBytes(7, 5 * 2048));
  // Three blocks of 2336 bytes, which is a sector without its 16 bytes of sync and header.
  cdtest::WriteText(dir.File("d2.bin"), DataBytes(8, 3 * 2336));
  cdtest::WriteText(dir.File("r.bin"), DataBytes(9, 4 * kSec));
  // The directory has to exist before s.raw is written into it. A hostile row also names it where
  // a file is expected.
  std::filesystem::create_directory(dir / "sub");
  cdtest::WriteText(dir.File("sub/s.raw"), Bytes(Samples(10, 700), true));
}

// Sectors of a data track: from a file (raw, or cooked with sync and header rebuilt), or zeros.
struct DataRun {
  std::uint32_t first, count;
  const char* file;  // nullptr: zeros
  std::uint64_t offset = 0;
  // Bytes each sector takes in the file: 2352 raw, 2336 or 2048 cooked.
  std::uint32_t stride = kSec;
  // 0 means the file already holds whole sectors; any other value is also written into the header
  // as the mode byte.
  std::uint8_t mode = 0;  // 1, 2: cooked
};

// Two decimal digits, one in each half of the byte: 47 gives 4 * 16 + 7 = 0x47. It holds for 0 to
// 99.
std::uint8_t Bcd(unsigned v) { return std::uint8_t(v / 10 * 16 + v % 10); }

// Builds the 2352 bytes the drive should return for sector s, straight from the source file and
// without the code under test. The sector must lie inside the run, or the subtraction below wraps.
std::vector<std::uint8_t> ExpectedDataSector(const cdtest::TempDir& dir, const DataRun& r, std::uint32_t s) {
  std::vector<std::uint8_t> out(kSec, 0);
  if (!r.file) return out;
  // For the run that starts at sector 5 with offset and stride 2336, sector 6 is read from 2336 +
  // 1 * 2336 = 4672. The widening keeps the product in 64 bits.
  const std::uint64_t at = r.offset + std::uint64_t(s - r.first) * r.stride;
  const auto bytes = cdtest::ReadFileBytes(dir.File(r.file), at, r.stride);
  if (r.mode == 0) return bytes;
  // The sync pattern is a zero, ten FF bytes and a zero. Bytes 0 and 11 keep the zeros the buffer
  // was filled with.
  std::fill(out.begin() + 1, out.begin() + 11, 0xFF);
  // The address in the header counts 150 frames more than the sector number, at 75 frames a second
  // and 4500 a minute. Sector 0 becomes 00:02:00, and sector 13 becomes frame 163, which is
  // 00:02:13.
  out[12] = Bcd((s + 150) / 4500);
  out[13] = Bcd((s + 150) / 75 % 60);
  out[14] = Bcd((s + 150) % 75);
  out[15] = r.mode;
  // A 2336-byte block fills the sector to its end. A 2048-byte block stops at byte 2063, and the
  // 288 bytes after it are expected to be zero.
  std::copy(bytes.begin(), bytes.end(), out.begin() + 16);
  return out;
}

struct TocLayout {
  const char* name;
  std::string toc;
  // Start sector and flags of each track. The start is where the index after any pregap or START
  // lies. In the rows below, COPY adds 0x20 to the flags, PRE_EMPHASIS 0x10, FOUR_CHANNEL_AUDIO
  // 0x80 and a data track 0x40.
  std::vector<ReportedTrack> tracks;
  std::uint32_t leadOut;
  std::vector<DataRun> data;
};

class TocLayouts : public testing::TestWithParam<TocLayout> {};

// Checks the table of contents first, then reads the disc whole and compares it sector by sector.
// Audio is judged by cdrdao's samples, data by ExpectedDataSector.
TEST_P(TocLayouts, EverySectorAsCdrdaoWritesIt) {
  const TocLayout& c = GetParam();
  cdtest::TempDir dir;
  WriteSources(dir);
  cdtest::WriteText(dir.File("disc.toc"), c.toc);

  std::string error;
  // Opened directly once, because only this call hands back the reason when a layout is refused.
  EXPECT_NE(cd::OpenTocImage(dir.File("disc.toc"), &error), nullptr) << error;
  // Opened from elsewhere: the data files are found next to the TOC.
  auto dev = cdtest::OpenImage(dir.File("disc.toc"));
  ASSERT_NE(dev, nullptr);
  const cdtest::ReportedDisc disc = cdtest::Report(*dev);
  ASSERT_EQ(disc.rc, 0u);
  EXPECT_EQ(disc.first, 1u);
  EXPECT_EQ(disc.tracks, c.tracks);
  EXPECT_EQ(disc.leadOut, c.leadOut);

  // The count is narrowed to 16 bits, so a layout must stay below 65536 sectors to be read in one
  // request. The longest row has 18.
  const cdtest::Answer all = cdtest::ReadLong(*dev, 0, std::uint16_t(c.leadOut));
  ASSERT_EQ(all.rc, 0u);
  // A request that begins on the last sector and runs one past it has to fail, not return the part
  // that exists.
  EXPECT_EQ(cdtest::ReadLong(*dev, c.leadOut - 1, 2).rc, cd::kErrSectorNotFound);

  // The skip comes after the checks that need no outside program, so those still run on a machine
  // without cdrdao.
  if (!cdtest::HaveCdrdao()) GTEST_SKIP() << "cdrdao is not installed";
  std::vector<Sample> written;
  ASSERT_TRUE(cdtest::CdrdaoShowData(dir.File("disc.toc"), &written)) << "cdrdao show-data refused the TOC";
  // Guards the indexing below, which reaches up to leadOut * 588 - 1.
  ASSERT_EQ(written.size(), std::size_t(c.leadOut) * 588);
  for (std::uint32_t s = 0; s < c.leadOut; ++s) {
    const std::uint8_t* got = all.data.data() + std::size_t(s) * kSec;
    const auto run = std::find_if(c.data.begin(), c.data.end(),
                                  [&](const DataRun& r) { return s >= r.first && s < r.first + r.count; });
    if (run != c.data.end()) {
      // cdrdao shows no samples of data tracks, only that the sector is data.
      EXPECT_EQ(written[s * 588], (Sample{16000, 16000})) << "sector " << s;
      const auto want = ExpectedDataSector(dir, *run, s);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "data sector " << s;
      continue;
    }
    for (std::size_t k = 0; k < 588; ++k) {
      // The drive returns samples low byte first, whatever order the source file used: 34 12 is
      // 0x1234. The conversion to 16 bits brings the sign back.
      const Sample g{std::int16_t(got[4 * k] | got[4 * k + 1] << 8),
                     std::int16_t(got[4 * k + 2] | got[4 * k + 3] << 8)};
      // Stops at the first difference, since one misplaced piece would otherwise report thousands
      // of samples.
      ASSERT_EQ(g, written[s * 588 + k]) << "sector " << s << " sample " << k;
    }
  }
}

// Tracks are expected to fill whole sectors, with the last one padded. In SilenceStartAndPregap
// track 1 takes 2 + 2 sectors, and track 2 takes 300 + 2000 samples, rounded up to 4. START after
// 300 samples moves to the next sector boundary, so track 2 is reported at 4 + 1 = 5. Track 3
// begins at sector 8, its START adds 1, and its 5 sectors put the lead-out at 13.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TocLayouts,
    testing::Values(
        TocLayout{"OneFilePerTrack",
                  "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\nTRACK AUDIO\nCOPY\nAUDIOFILE \"b.raw\" 0\n",
                  {{0, 0x01}, {10, 0x21}},  // b.raw: 4000 samples, the last sector padded
                  17,
                  {}},
        TocLayout{"OneFileCutBySamplesAndMsf",
                  "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0 1000\n"
                  "TRACK AUDIO\nPRE_EMPHASIS\nFILE \"a.raw\" 1000 00:00:03\n"
                  "TRACK AUDIO\nFOUR_CHANNEL_AUDIO\nCOPY\nFILE \"a.raw\" 00:00:05\n",
                  {{0, 0x01}, {2, 0x11}, {5, 0xA1}},
                  10,
                  {}},
        TocLayout{"WaveFilesWithChunksBeforeTheSamples",
                  "CD_DA\nTRACK AUDIO\nFILE \"w.wav\" 0\nTRACK AUDIO\nAUDIOFILE \"x.WAV\" 100 500\n"
                  "FILE \"w.wav\" SWAP 10 20\n",
                  {{0, 0x01}, {4, 0x01}},
                  5,
                  {}},
        TocLayout{"SwapAndByteOffsets",
                  "CD_DA\nTRACK AUDIO\nFILE \"le.raw\" SWAP 0\n"
                  "TRACK AUDIO\nFILE \"a.raw\" #6 10 600\nFILE \"b.raw\" SWAP #2 00:00:01 100\n"
                  "FILE \"sub/s.raw\" 0\n",
                  {{0, 0x01}, {6, 0x01}},
                  9,
                  {}},
        TocLayout{"SilenceStartAndPregap",
                  "CD_DA\nTRACK AUDIO\nPREGAP 0:0:2\nFILE \"a.raw\" 0 1176\n"
                  "TRACK AUDIO\nSILENCE 300\nSTART\nFILE \"b.raw\" 0 2000\n"
                  "TRACK AUDIO\nFILE \"a.raw\" 0 0:0:3\nSTART 0:0:1\nSILENCE 0:0:1\nFILE \"b.raw\" 5 20\n"
                  "INDEX 0:0:2\n",
                  {{2, 0x01}, {5, 0x01}, {9, 0x01}},
                  13,
                  {}},
        TocLayout{"DataTrackThenAudio",
                  "CD_ROM\nTRACK MODE1\nDATAFILE \"d1.bin\"\nTRACK AUDIO\nPREGAP 0:0:2\nFILE \"a.raw\" 0\n",
                  {{0, 0x41}, {7, 0x01}},
                  17,
                  {{0, 5, "d1.bin", 0, 2048, 1}}},
        TocLayout{"EveryServedDataMode",
                  "CD_ROM_XA\nTRACK MODE1_RAW\nDATAFILE \"r.bin\"\n"
                  "TRACK MODE2\nCOPY\nZERO MODE2 00:00:01\nDATAFILE \"d2.bin\" #2336 00:00:02\n"
                  "TRACK MODE2_FORM_MIX\nDATAFILE \"d2.bin\"\n"
                  "TRACK MODE2_RAW\nDATAFILE \"r.bin\" #2352 4704\n"
                  "TRACK MODE1\nZERO AUDIO 0:0:1\nSTART\nDATAFILE \"d1.bin\" #4096 6144\n"
                  "TRACK AUDIO\nDATAFILE \"ad.bin\"\n",
                  {{0, 0x41}, {4, 0x61}, {7, 0x41}, {10, 0x41}, {13, 0x41}, {16, 0x01}},
                  18,
                  {{0, 4, "r.bin"},
                   {4, 1, nullptr},
                   {5, 2, "d2.bin", 2336, 2336, 2},
                   {7, 3, "d2.bin", 0, 2336, 2},
                   {10, 2, "r.bin", 2352},
                   {12, 1, nullptr},
                   {13, 3, "d1.bin", 4096, 2048, 1}}},
        TocLayout{"CommentsCdTextCatalogAndIsrc",
                  "// written by hand\nCD_DA // audio only\nCATALOG \"0123456789012\"\n"
                  "CD_TEXT {\n  LANGUAGE_MAP {\n    0 : EN\n  }\n  LANGUAGE 0 {\n    TITLE \"A "
                  "\\\"quoted\\\" {title}\"\n"
                  "    TOC_INFO1 { 0, 10, 255 }\n  }\n}\n"
                  "TRACK AUDIO // first\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\nISRC \"DEXXX9800001\"\n"
                  "CD_TEXT {\n  LANGUAGE 0 {\n    TITLE \"One // not a comment\"\n  }\n}\n"
                  "FILE \"a.raw\" 0 00:00:04 // four sectors\n"
                  "TRACK AUDIO\r\nCOPY\r\nFILE \"b.raw\" 0 588\r\n",
                  {{0, 0x01}, {4, 0x21}},
                  5,
                  {}}),
    testsupport::RowName());

struct BadToc {
  const char* name;
  std::string toc;
  const char* reason;  // part of the message
};

class HostileToc : public testing::TestWithParam<BadToc> {};

// Each TOC is opened twice: directly, to see the reason, and as a drive, to see what a program
// would be told.
TEST_P(HostileToc, RefusedWithAReason) {
  const BadToc& c = GetParam();
  cdtest::TempDir dir;
  // The good files are present as well, so that a row fails for the statement it is about and not
  // for a missing file.
  WriteSources(dir);
  cdtest::WriteText(dir.File("disc.bin"), std::string(20 * kSec, '\x5A'));
  cdtest::WriteText(dir.File("raw.wav"), std::string(20 * kSec, '\x5A'));
  cdtest::WriteText(dir.File("mono.wav"), Wave(std::string(4000, 'm'), "", Fmt(1)));
  cdtest::WriteText(dir.File("48k.wav"), Wave(std::string(4000, 'k'), "", Fmt(2, 48000)));
  cdtest::WriteText(dir.File("8bit.wav"), Wave(std::string(4000, 'b'), "", Fmt(2, 44100, 8)));
  // The samples come with no format chunk ahead of them.
  cdtest::WriteText(dir.File("nofmt.wav"), "RIFF" + Le32(12) + "WAVE" + Chunk("data", std::string(400, 'd')));
  std::string longChunk = Wave(std::string(4000, 'l'));
  // The size field of the data chunk is the 4 bytes just before the samples. The file is 4072
  // bytes long, so this overwrites bytes 68 to 71 with a size that reaches far past its end.
  longChunk.replace(longChunk.size() - 4000 - 4, 4, Le32(0xFFFFFF00));
  cdtest::WriteText(dir.File("long.wav"), longChunk);
  // Opening a FIFO for reading normally blocks until a writer comes, so code that did not check
  // the file type first could hang here.
  ASSERT_EQ(::mkfifo(dir.File("fifo.raw").c_str(), 0600), 0);
  cdtest::WriteText(dir.File("bad.toc"), c.toc);

  std::string error;
  EXPECT_EQ(cd::OpenTocImage(dir.File("bad.toc"), &error), nullptr);
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;

  auto dev = cdtest::OpenImage(dir.File("bad.toc"));
  // A refused image still yields a drive. It is the calls on that drive that must fail, each with
  // the same error.
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::Report(*dev).rc, cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrUnknownMedia);
}

std::string ManyTracks(int n) {
  std::string s = "CD_DA\n";
  for (int i = 0; i < n; ++i) s += "TRACK AUDIO\nSILENCE 0:0:1\n";
  return s;
}

// An array and not a pointer, so that sizeof sees past the zero byte inside the name. The row
// passes the length without the closing zero; built from the pointer alone, the string would stop
// after a.raw.
const char kNul[] = "CD_DA\nTRACK AUDIO\nFILE \"a.raw\0\" 0\n";

// Several rows sit just past a limit. a.raw has 5880 samples, so 5000 + 1000 overruns it and a
// start of 5880 leaves nothing. After #2048, d1.bin has 4 blocks left where 5 are asked for.
// Frames end at 74 and seconds at 59.
INSTANTIATE_TEST_SUITE_P(
    Tocs, HostileToc,
    testing::Values(
        BadToc{"TrackWithoutMode", "CD_DA\nTRACK\nFILE \"disc.bin\" 0\n", "line 2: unknown track mode FILE"},
        BadToc{"TrackAtTheEnd", "CD_DA\nTRACK", "line 2: TRACK needs a mode"},
        BadToc{"Empty", "", "no tracks"},
        BadToc{"OnlyAHeader", "CD_DA\nCATALOG \"0123456789012\"\n", "no tracks"},
        BadToc{"HundredTracks", ManyTracks(100), "line 200: more than 99 tracks"},
        BadToc{"NulByte", std::string(kNul, sizeof kNul - 1), "not a TOC file"},
        BadToc{"TooBig", "CD_DA\n" + std::string(2 << 20, ' '), "not a TOC file"},
        BadToc{"UnknownStatement", "CD_DA\nTRACK AUDIO\nFLUBBER 3\n", "line 3: unknown statement FLUBBER"},
        BadToc{"FileBeforeTrack", "FILE \"a.raw\" 0\n", "line 1: FILE before any TRACK"},
        BadToc{"StringNotClosed", "CD_DA\nTRACK AUDIO\nFILE \"a.raw 0\n", "line 3: quoted text not closed"},
        BadToc{"CdTextNotClosed", "CD_DA\nCD_TEXT {\n LANGUAGE 0 {\n TITLE \"x\"\n}\n",
               "line 2: CD_TEXT block"},
        BadToc{"FileWithoutStart", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\"\n", "line 3: bad length or position"},
        BadToc{"FrameOver74", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0 0:0:75\n", "bad length or position"},
        BadToc{"SecondOver59", "CD_DA\nTRACK AUDIO\nSILENCE 0:60:0\n", "bad length or position"},
        BadToc{"NegativeStart", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" -5 10\n", "bad length or position"},
        BadToc{"PartPastTheEnd", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 5000 1000\n",
               "runs past the end of a.raw"},
        BadToc{"StartAtTheEnd", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 5880\n", "at or past the end of a.raw"},
        BadToc{"OffsetPastTheEnd", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" #99999999 0\n",
               "past the end of a.raw"},
        BadToc{"HugeOffset", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" #999999999999999999 0\n", "bad byte offset"},
        BadToc{"DataFilePastTheEnd", "CD_ROM\nTRACK MODE1\nDATAFILE \"d1.bin\" #2048 00:00:05\n",
               "runs past the end of d1.bin"},
        BadToc{"MissingFile", "CD_DA\nTRACK AUDIO\nFILE \"nowhere.raw\" 0\n", "line 3: cannot open"},
        BadToc{"DirectoryAsFile", "CD_DA\nTRACK AUDIO\nFILE \"sub\" 0\n", "not a regular file"},
        BadToc{"FifoAsFile", "CD_DA\nTRACK AUDIO\nFILE \"fifo.raw\" 0\n", "not a regular file"},
        BadToc{"FifoStatement", "CD_DA\nTRACK AUDIO\nFIFO \"fifo.raw\" 2352\n", "FIFO"},
        BadToc{"StandardInput", "CD_DA\nTRACK AUDIO\nFILE \"-\" 0\n", "standard input"},
        BadToc{"RawDataNamedWave", "CD_DA\nTRACK AUDIO\nFILE \"raw.wav\" 0\n", "not a WAVE file"},
        BadToc{"MonoWave", "CD_DA\nTRACK AUDIO\nFILE \"mono.wav\" 0\n", "not 16-bit stereo PCM at 44100 Hz"},
        BadToc{"Wave48k", "CD_DA\nTRACK AUDIO\nFILE \"48k.wav\" 0\n", "not 16-bit stereo PCM at 44100 Hz"},
        BadToc{"Wave8Bit", "CD_DA\nTRACK AUDIO\nFILE \"8bit.wav\" 0\n", "not 16-bit stereo PCM at 44100 Hz"},
        BadToc{"WaveWithoutFormat", "CD_DA\nTRACK AUDIO\nFILE \"nofmt.wav\" 0\n", "before their format"},
        BadToc{"WaveChunkPastTheEnd", "CD_DA\nTRACK AUDIO\nFILE \"long.wav\" 0\n",
               "runs past the end of the file"},
        BadToc{"WaveWithByteOffset", "CD_DA\nTRACK AUDIO\nFILE \"w.wav\" #4 0\n", "byte offset"},
        BadToc{"UnservedMode", "CD_ROM_XA\nTRACK MODE2_FORM1\nDATAFILE \"d1.bin\"\n",
               "line 2: track mode MODE2_FORM1 is not supported"},
        BadToc{"SubChannel", "CD_DA\nTRACK AUDIO RW\nFILE \"a.raw\" 0\n", "sub-channel"},
        BadToc{"AudioFileInDataTrack", "CD_ROM\nTRACK MODE1\nFILE \"a.raw\" 0\n", "belong in audio tracks"},
        BadToc{"Mixed", "CD_DA\nTRACK AUDIO\nZERO 12\nFILE \"a.raw\" 0\n",
               "line 4: FILE, AUDIOFILE and SILENCE"},
        BadToc{"TwoStarts", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\nSTART 0:0:1\nSTART 0:0:2\n",
               "already given"},
        BadToc{"PregapAfterData", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\nPREGAP 0:0:1\n", "PREGAP must come"},
        BadToc{"StartAtTrackEnd", "CD_DA\nTRACK AUDIO\nFILE \"a.raw\" 0\nSTART\n", "START lies at or after"},
        BadToc{"TrackWithoutData", "CD_DA\nTRACK AUDIO\nTRACK AUDIO\nFILE \"a.raw\" 0\n",
               "line 2: the track holds no data"},
        BadToc{"LongerThanACd", "CD_DA\nTRACK AUDIO\nSILENCE 150:0:0\nTRACK AUDIO\nSILENCE 150:0:0\n",
               "longer than a CD"},
        BadToc{"HugeSilence", "CD_DA\nTRACK AUDIO\nSILENCE 999999999999\n", "longer than a CD"},
        BadToc{"ManyHugePieces",
               "CD_DA\nTRACK AUDIO\n" +
                   [] {
                     std::string s;
                     // Each piece is 4499999 sectors, about 2.6 thousand million samples, so two
                     // of them already exceed what a 32-bit sample count can hold.
                     for (int i = 0; i < 200; ++i) s += "SILENCE 999:59:74\n";
                     return s;
                   }(),
               "longer than a CD"},
        BadToc{"CookedPartialBlock", "CD_ROM\nTRACK MODE1\nDATAFILE \"d1.bin\" 100\n",
               "whole 2048-byte blocks"},
        BadToc{"AudioNotWholeSamples", "CD_DA\nTRACK AUDIO\nDATAFILE \"a.raw\" 7\n", "whole samples"}),
    testsupport::RowName());

// Random edits of a good TOC: never a crash, and what opens is a disc whose sectors can be read.
TEST(NoiseTocs, NeverCrash) {
  cdtest::TempDir dir;
  WriteSources(dir);
  const std::string good =
      "CD_ROM\nTRACK MODE1\nDATAFILE \"d1.bin\" #2048 00:00:02\nTRACK AUDIO\nPREGAP 0:0:1\n"
      "FILE \"a.raw\" SWAP #4 10 00:00:02\nSILENCE 100\nFILE \"w.wav\" 0\nSTART 0:0:2\n"
      "TRACK AUDIO\nCD_TEXT { LANGUAGE 0 { TITLE \"t\" } }\nDATAFILE \"ad.bin\"\n";
  // A fixed seed makes the rounds repeat exactly, so a failing TOC comes up again on the next run.
  std::mt19937 rng(4321);
  for (int round = 0; round < 300; ++round) {
    std::string toc = good;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a text that is not empty, which the refill at the end of each edit
      // ensures.
      const std::size_t at = rng() % toc.size();
      switch (rng() % 3) {
        case 0:
          toc[at] = char(rng() % 128);
          break;
        case 1:
          // Removes 1 to 8 characters. erase stops at the end of the text, so a position near the
          // end is fine.
          toc.erase(at, 1 + rng() % 8);
          break;
        default:
          // The ten characters are ones the TOC syntax uses, so that many edits get past the first
          // checks and reach the parsing of numbers, quotes and blocks.
          toc.insert(at, 1, ":0 \n\"9#{}/"[rng() % 10]);
          break;
      }
      if (toc.empty()) toc = "x";
    }
    cdtest::WriteText(dir.File("n.toc"), toc);
    std::string error;
    auto image = cd::OpenTocImage(dir.File("n.toc"), &error);
    if (!image) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    std::string why;
    EXPECT_TRUE(cd::ValidLayout(image->Layout(), &why)) << why << "\n" << toc;
    const auto& layout = image->Layout();
    // Capped at the length of the disc, so leadOut - n below cannot wrap. The unedited TOC makes
    // 11 sectors, and for a disc that short both reads cover all of it.
    const std::uint32_t n = std::min<std::uint32_t>(layout.leadOut, 40);
    std::vector<std::uint8_t> sectors(std::size_t(n) * kSec);
    EXPECT_EQ(image->Read(0, n, sectors.data()), 0u) << toc;
    EXPECT_EQ(image->Read(layout.leadOut - n, n, sectors.data()), 0u) << toc;
  }
}

}  // namespace
