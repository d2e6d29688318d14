// NRG images through the real driver: every sector Read Long returns equals the sector computed
// from the bytes the test wrote, track-at-once gaps are silence, and hostile files are refused
// with "unknown medium" and a reason.
#include <gtest/gtest.h>

#include <functional>

#include "helpers.h"
#include "nrg_writer.h"
#include "platform/cdromdrv/backend.h"
#include "tests/support/params.h"

namespace {

namespace cd = cdromdrv;
using nrgtest::NrgDesc;
using nrgtest::NrgTrack;
using nrgtest::WrittenNrg;

// Shorthand for the tables below: mode, length in sectors, pregap in sectors, flags. The last
// member of NrgTrack stays empty.
NrgTrack T(std::uint8_t mode, std::uint32_t sectors, std::uint32_t pregap = 0, std::uint8_t flags = 0) {
  return {mode, sectors, pregap, flags, {}};
}

// Describes a disc-at-once image. The dao field is not set here but left at its default, which Tao
// overrides. ner5 picks the newer chunks (DAOX, CUEX, ETN2) over the older ones (DAOI, CUES).
NrgDesc Dao(bool ner5, std::vector<NrgTrack> tracks) {
  NrgDesc d;
  d.ner5 = ner5;
  d.tracks = std::move(tracks);
  return d;
}

// The same description with dao switched off, which makes it a track-at-once image.
NrgDesc Tao(bool ner5, std::vector<NrgTrack> tracks) {
  NrgDesc d = Dao(ner5, std::move(tracks));
  d.dao = false;
  return d;
}

// Takes the description by value and changes the copy, so shared constants such as kDao can be
// passed without being altered for other rows.
template <typename F>
NrgDesc With(NrgDesc d, F change) {
  change(d);
  return d;
}

// One row of the table: the name becomes part of the test's name, the description is what the
// writer turns into an image.
struct Layout {
  const char* name;
  NrgDesc desc;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of dumping the
// bytes of the description.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class NrgLayout : public testing::TestWithParam<Layout> {};

// The writer returns, next to the file's bytes, the layout and sector contents it expects of the
// disc. The test saves the file, opens it as a drive and compares the driver's answers with these
// expectations, first the table of contents and then the audio.
TEST_P(NrgLayout, EverySectorAsWritten) {
  const WrittenNrg w = nrgtest::MakeNrg(GetParam().desc);
  cdtest::TempDir dir;
  w.Save(dir.File("disc.nrg"));
  auto dev = cdtest::OpenImage(dir.File("disc.nrg"));
  ASSERT_NE(dev, nullptr);

  const cdtest::ReportedDisc r = cdtest::Report(*dev);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.first, w.first);
  // Track numbers run on without holes: two tracks starting at 3 give a last track of 3 + 2 - 1 =
  // 4.
  EXPECT_EQ(r.last, w.first + w.starts.size() - 1);
  EXPECT_EQ(r.leadOut, w.leadOut);
  ASSERT_EQ(r.tracks.size(), w.starts.size());
  for (std::size_t i = 0; i < w.starts.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(w.first + i));
    EXPECT_EQ(r.tracks[i].start, w.starts[i]);
    // The control value is compared as well as the start, since it is what tells data tracks from
    // audio and carries the track's flags.
    EXPECT_EQ(r.tracks[i].control, w.controls[i]);
  }

  // In blocks as the extraction reads them, and the disc's last sector alone.
  ASSERT_EQ(w.disc.size(), w.leadOut);
  // Blocks of 27 sectors cross track borders wherever these fall. The last block is cut to what
  // remains, so a disc of one sector is read with a count of 1 and never past the lead-out.
  for (std::uint32_t s = 0; s < w.leadOut; s += 27) {
    const std::uint16_t n = std::uint16_t(std::min<std::uint32_t>(27, w.leadOut - s));
    const cdtest::Answer a = cdtest::ReadLong(*dev, s, n);
    ASSERT_EQ(a.rc, 0u) << "at " << s;
    // Compared one sector at a time, so a failure names the sector instead of a whole block.
    for (std::uint16_t k = 0; k < n; ++k) {
      const std::vector<std::uint8_t> got(a.data.begin() + k * 2352, a.data.begin() + (k + 1) * 2352);
      ASSERT_EQ(got, w.Sector(s + k)) << "sector " << s + k;
    }
  }
  const cdtest::Answer lastOne = cdtest::ReadLong(*dev, w.leadOut - 1, 1);
  ASSERT_EQ(lastOne.rc, 0u);
  EXPECT_EQ(lastOne.data, w.Sector(w.leadOut - 1));
  // The lead-out is the first sector after the disc, so this read, one further than the last good
  // one, must be refused.
  EXPECT_EQ(cdtest::ReadLong(*dev, w.leadOut, 1).rc, cd::kErrSectorNotFound);
}

using nrgtest::kAudio;
using nrgtest::kMode1;
using nrgtest::kMode1Raw;
using nrgtest::kMode2;
using nrgtest::kMode2Raw;

// A garbage CD-TEXT chunk is skipped, never parsed.
const std::vector<std::uint8_t> kBadCdText = {0x8F, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x56};

// The rows vary what moves a sector's place in the file: chunk generation, recording mode, sector
// format and pregaps. The first track's pregap is 0, 20, 150 or 160 sectors in the disc-at-once
// rows and 0 or 33 in the track-at-once rows. Others drop the cue or session chunks, which the
// reader must manage without.
INSTANTIATE_TEST_SUITE_P(
    Images, NrgLayout,
    testing::Values(
        Layout{"DaoAudioNero", Dao(false, {T(kAudio, 300, 150), T(kAudio, 200), T(kAudio, 75, 40)})},
        Layout{"DaoAudioNer5", Dao(true, {T(kAudio, 300, 150), T(kAudio, 200, 150), T(kAudio, 75)})},
        Layout{"DaoDataThenAudio", Dao(true, {T(kMode1, 100, 150), T(kAudio, 120, 150), T(kAudio, 60)})},
        Layout{"DaoMode2", Dao(false, {T(kMode2, 80, 150), T(kAudio, 50, 150)})},
        Layout{"DaoRawData", Dao(true, {T(kMode1Raw, 40, 150), T(kMode2Raw, 40, 150), T(kAudio, 30, 150)})},
        Layout{"DaoAudioThenData", Dao(true, {T(kAudio, 100, 150), T(kMode1, 90, 150)})},
        Layout{"DaoNoStoredLeadIn", Dao(true, {T(kAudio, 100), T(kAudio, 50)})},
        Layout{"DaoShortStoredLeadIn", Dao(false, {T(kAudio, 100, 20), T(kAudio, 50)})},
        Layout{"DaoHiddenTrackBeforeTrack1", Dao(true, {T(kAudio, 100, 160), T(kAudio, 50)})},
        Layout{"DaoFlags",
               Dao(true, {T(kAudio, 50, 150, 0x20), T(kAudio, 50, 0, 0x10), T(kAudio, 50, 0, 0x30)})},
        Layout{"DaoFirstTrack3",
               With(Dao(true, {T(kAudio, 60, 150), T(kAudio, 60)}), [](NrgDesc& d) { d.firstTrack = 3; })},
        Layout{"DaoNoCueNoSession", With(Dao(false, {T(kAudio, 60, 150), T(kAudio, 60, 10)}),
                                         [](NrgDesc& d) { d.cue = d.sinf = false; })},
        Layout{"DaoOneSector", Dao(true, {T(kAudio, 1, 150)})},
        Layout{"TaoAudioNero", Tao(false, {T(kAudio, 300), T(kAudio, 200, 150), T(kAudio, 75, 150)})},
        Layout{"TaoAudioNer5", Tao(true, {T(kAudio, 300), T(kAudio, 200, 150), T(kAudio, 75, 150)})},
        Layout{"TaoDataThenAudio", Tao(true, {T(kMode1, 100), T(kAudio, 120, 150), T(kAudio, 60, 150)})},
        Layout{"TaoMode2", Tao(false, {T(kMode2, 80), T(kAudio, 50, 150)})},
        Layout{"TaoNoGaps", Tao(true, {T(kAudio, 80), T(kAudio, 50)})},
        Layout{"TaoStartsLate", Tao(true, {T(kAudio, 80, 33), T(kAudio, 50, 150)})},
        Layout{"TaoNoCue",
               With(Tao(false, {T(kAudio, 80), T(kAudio, 50, 150)}), [](NrgDesc& d) { d.cue = false; })},
        Layout{"SkippedChunks", With(Dao(true, {T(kAudio, 80, 150), T(kAudio, 50)}),
                                     [](NrgDesc& d) {
                                       // Three chunks that carry no layout, one of them with no
                                       // content at all; a length of zero must still lead on to
                                       // the next chunk.
                                       d.extra = {{"CDTX", kBadCdText}, {"MTYP", {0, 0, 0, 1}}, {"DINF", {}}};
                                     })},
        Layout{"TaoBadCdText", With(Tao(false, {T(kAudio, 80), T(kAudio, 50, 150)}),
                                    [](NrgDesc& d) {
                                      // The same garbage chunk in a track-at-once image, whose
                                      // layout is read from other chunks.
                                      d.extra = {{"CDTX", kBadCdText}};
                                    })}),
    testsupport::RowName());

// The fault that made libcdio's reading unusable: the gap after each track-at-once track held the
// next track's start and then stale data.
TEST(NrgTao, GapsAreSilenceAndTracksStartWhereTheyShould) {
  // Three tracks of 100 sectors, the second and third each after a gap of 150. Track 2 therefore
  // starts at 100 + 150 = 250, track 3 at 250 + 100 + 150 = 500, and the lead-out is at 600.
  const WrittenNrg w =
      nrgtest::MakeNrg(Tao(true, {T(kAudio, 100), T(kAudio, 100, 150), T(kAudio, 100, 150)}));
  cdtest::TempDir dir;
  w.Save(dir.File("tao.nrg"));
  auto dev = cdtest::OpenImage(dir.File("tao.nrg"));
  ASSERT_NE(dev, nullptr);
  const cdtest::ReportedDisc r = cdtest::Report(*dev);
  ASSERT_EQ(r.tracks.size(), 3u);
  EXPECT_EQ(r.tracks[1].start, 250u);
  EXPECT_EQ(r.tracks[2].start, 500u);
  EXPECT_EQ(r.leadOut, 600u);
  // The gaps begin where tracks 1 and 2 end, at 100 and 350. Each read covers exactly one gap, so
  // every byte must be zero.
  for (std::uint32_t gap : {100u, 350u}) {
    const cdtest::Answer a = cdtest::ReadLong(*dev, gap, 150);
    ASSERT_EQ(a.rc, 0u);
    EXPECT_EQ(a.data, std::vector<std::uint8_t>(150 * 2352, 0)) << "gap at " << gap;
  }
  const cdtest::Answer track2 = cdtest::ReadLong(*dev, 250, 1);
  ASSERT_EQ(track2.rc, 0u);
  // The file stores the tracks back to back without their gaps: sector 250 of the disc is the
  // file's sector 100, at byte 235200. A reader that counted the gap as stored data would look 150
  // sectors too far.
  EXPECT_EQ(track2.data, cdtest::ReadFileBytes(dir.File("tao.nrg"), 100 * 2352, 2352));
}

// Hostile and broken files: refused when opened, the drive answering "unknown medium".
struct BadNrg {
  // One broken image: a name for the test, a function that builds it, and a piece of the error
  // text it must cause.
  const char* name;
  // A function and not a finished image, so the bytes are built only when the test runs, not when
  // the table is set up.
  std::function<WrittenNrg()> make;
  // Ties the refusal to the intended check; without it a row would also pass when some other check
  // refused the file first.
  const char* reason;
};

WrittenNrg Make(const NrgDesc& d) { return nrgtest::MakeNrg(d); }

// For damage that a description cannot express: builds a sound image and then edits its bytes. The
// description and the patch are captured by copy. The lambda is not mutable, so the patch must be
// callable as a const object.
template <typename F>
std::function<WrittenNrg()> Patched(NrgDesc d, F patch) {
  return [d, patch] {
    WrittenNrg w = nrgtest::MakeNrg(d);
    patch(w);
    return w;
  };
}

// Tracks of two sectors keep the images small: 101 of them hold about 475 KB of audio.
std::vector<NrgTrack> Audio(std::size_t n, std::uint32_t sectors = 2) {
  std::vector<NrgTrack> t(n, T(kAudio, sectors));
  return t;
}

// The base of most patches. The file stores 150 + 20 sectors for track 1 and then 10 for track 2,
// so track 1 ends at byte 170 * 2352 and track 2 at 180 * 2352. The patches below count on these
// lengths.
const NrgDesc kDao = Dao(true, {T(kAudio, 20, 150), T(kAudio, 10)});
// The same disc in the older chunks, whose DAOI entries are 30 bytes long and hold 32-bit file
// offsets, so a single Put32 replaces a whole offset.
const NrgDesc kDaoOld = Dao(false, {T(kAudio, 20, 150), T(kAudio, 10)});
// Its ETN2 chunk has entries of 32 bytes, with the track's start sector at byte 20. Track 1 fills
// sectors 0 to 19, so a start of 19 for track 2 overlaps it by one sector.
const NrgDesc kTao = Tao(true, {T(kAudio, 20), T(kAudio, 10, 150)});

// Offsets inside the layout chunks of the writer's images.
constexpr std::size_t kDaoHead = 8 + 22;
// The size of one track's entry in DAOX: 18 bytes and then three 64-bit file offsets, for INDEX
// 00, INDEX 01 and the end. DAOI has three 32-bit offsets there, hence its 30 bytes.
constexpr std::size_t kDaoxEntry = 42;

void PrintTo(const BadNrg& b, std::ostream* os) { *os << b.name; }

class NrgRefused : public testing::TestWithParam<BadNrg> {};

// Opens each file twice: directly through OpenNrgImage, which hands back the reason, and then as a
// drive, which can only answer with a code.
TEST_P(NrgRefused, UnknownMediumWithAReason) {
  const WrittenNrg w = GetParam().make();
  cdtest::TempDir dir;
  w.Save(dir.File("bad.nrg"));
  std::string error;
  EXPECT_EQ(cd::OpenNrgImage(dir.File("bad.nrg"), &error), nullptr);
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  // The message must name the file as well as the reason.
  EXPECT_NE(error.find("bad.nrg"), std::string::npos) << error;

  // The device itself still opens. An unreadable image is a drive with an unknown disc, unlike a
  // missing file, which is an empty drive and answers kErrNotReady.
  auto dev = cdtest::OpenImage(dir.File("bad.nrg"));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(cdtest::Status(*dev), cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::Report(*dev).rc, cd::kErrUnknownMedia);
  EXPECT_EQ(cdtest::ReadLong(*dev, 0, 1).rc, cd::kErrUnknownMedia);
}

// Patch offsets count from the chunk's four-letter name: the length is at + 4 and the content
// starts at + 8. Cue points are 8 bytes each, so 8 + 4 * 8 + 4 is the sector number in the fifth
// one. Each patch changes just enough to reach the check named by its reason; when the order of
// checks in the reader changes, a row may start to report a different one.
INSTANTIATE_TEST_SUITE_P(
    Files, NrgRefused,
    testing::Values(
        BadNrg{"Empty", [] { return WrittenNrg{}; }, "too short"},
        BadNrg{"NoFooter", Patched(kDao, [](WrittenNrg& w) { w.bytes.resize(w.bytes.size() - 12); }),
               "no NRG footer"},
        BadNrg{"FooterPastTheFile",
               Patched(kDaoOld, [](WrittenNrg& w) { w.Put32(w.bytes.size() - 4, 0xFFFFFFF0u); }),
               "points past"},
        BadNrg{"FooterIntoTheData", Patched(kDaoOld, [](WrittenNrg& w) { w.Put32(w.bytes.size() - 4, 100); }),
               "at 0x64:"},
        BadNrg{"ChunkLengthFFFFFF00",
               Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("DAOX") + 4, 0xFFFFFF00u); }),
               "runs past"},
        BadNrg{"ChunkLengthFFFFFF00Old",
               Patched(kDaoOld, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("CUES") + 4, 0xFFFFFF00u); }),
               "runs past"},
        BadNrg{"CdTextPastTheFile",
               Patched(With(kDao,
                            [](NrgDesc& d) {
                              // The reader skips this chunk's content, but it must still check the
                              // length, since the next chunk is found by it.
                              d.extra = {{"CDTX", kBadCdText}};
                            }),
                       [](WrittenNrg& w) { w.Put32(w.ChunkOffset("CDTX") + 4, 0x7FFFFFFFu); }),
               "runs past"},
        BadNrg{"NoEnd", [] { return Make(With(kDao, [](NrgDesc& d) { d.end = false; })); }, "no END!"},
        BadNrg{"EndNotLast", [] { return Make(With(kDao, [](NrgDesc& d) {
                                    // The writer still adds its own END!, so this one has chunks
                                    // after it.
                                    d.extra = {{"END!", {}}};
                                  })); },
               "END! is not the last"},
        BadNrg{"UnknownChunk",
               [] { return Make(With(kDao, [](NrgDesc& d) {
                      // A well-formed chunk with a name the reader does not know. It is refused,
                      // while CDTX, MTYP and DINF are skipped.
                      d.extra = {{"RELO", {0, 0, 0, 0}}};
                    })); },
               "\"RELO\" at"},
        BadNrg{"NoLayout",
               Patched(kDao, [](WrittenNrg& w) { std::copy_n("MTYP", 4, &w.bytes[w.ChunkOffset("DAOX")]); }),
               "not laid out"},
        BadNrg{"TwoSessions",
               [] { return Make(With(kDao, [](NrgDesc& d) {
                      // The image already has a SINF chunk of its own, so this one makes it a disc
                      // of two sessions.
                      d.extra = {{"SINF", {0, 0, 0, 1}}};
                    })); },
               "session"},
        BadNrg{"SessionCountWrong",
               Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("SINF") + 8, 3); }),
               "counts 3 tracks"},
        BadNrg{"HundredAndOneDaoTracks", [] { return Make(Dao(true, Audio(101))); }, "lists 101 tracks"},
        BadNrg{"HundredAndOneTaoTracks", [] { return Make(Tao(false, Audio(101))); }, "lists 101 tracks"},
        BadNrg{"DaoLastTrack100",
               [] { return Make(With(Dao(true, Audio(2)), [](NrgDesc& d) { d.firstTrack = 99; })); },
               "do not match"},
        BadNrg{"DaoCountMismatch",
               Patched(kDao, [](WrittenNrg& w) { w.bytes[w.ChunkOffset("DAOX") + 8 + 21] = 5; }),
               "do not match"},
        BadNrg{"DaoChunkCut",
               Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("DAOX") + 4, 22 + kDaoxEntry - 1); }),
               "unknown chunk"},
        BadNrg{"DaoModeUnknown",
               Patched(kDao, [](WrittenNrg& w) { w.bytes[w.ChunkOffset("DAOX") + kDaoHead + 14] = 0x10; }),
               "mode 0x10 is not supported"},
        BadNrg{"DaoSubchannelSize",
               Patched(kDao, [](WrittenNrg& w) { w.bytes[w.ChunkOffset("DAOX") + kDaoHead + 13] = 0x90; }),
               "sector size"},
        BadNrg{"DaoEndPastTheData",
               Patched(kDao,
                       [](WrittenNrg& w) {
                         // The end offset of track 2 starts at byte 34 of its entry and is 64 bits
                         // wide, high half first; + 18 + 20 = 38 is its low half.
                         w.Put32(w.ChunkOffset("DAOX") + kDaoHead + kDaoxEntry + 18 + 20, 0xFFFFFF00u);
                       }),
               "inside the data"},
        BadNrg{
            "DaoIndex1BeforeIndex0",
            Patched(kDaoOld, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("DAOI") + kDaoHead + 18, 0x100000); }),
            "not in order"},
        BadNrg{"DaoNotWholeSectors",
               Patched(kDaoOld,
                       [](WrittenNrg& w) {
                         // Track 2 starts at sector 170 of the file, so this end makes it one
                         // sector and 7 bytes long, which does not divide by 2352.
                         w.Put32(w.ChunkOffset("DAOI") + kDaoHead + 30 + 26, 171 * 2352 + 7);
                       }),
               "not whole sectors"},
        BadNrg{"DaoTracksApart",
               Patched(kDaoOld,
                       [](WrittenNrg& w) {
                         // Start of the second entry, that of track 2.
                         const std::size_t e = w.ChunkOffset("DAOI") + kDaoHead + 30;
                         w.Put32(e + 18, 171 * 2352);  // INDEX 00 of track 2 one sector after track 1's end
                         // INDEX 01 moves along with INDEX 00. Left at sector 170 it would lie
                         // before INDEX 00, and the check for order would refuse the file instead.
                         // The track keeps 9 whole sectors up to its end at 180, so only the hole
                         // before it is wrong.
                         w.Put32(e + 22, 171 * 2352);
                       }),
               "does not follow"},
        BadNrg{"TaoOverlapping",
               Patched(kTao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("ETN2") + 8 + 32 + 20, 19); }),
               "inside the track before"},
        BadNrg{"TaoPastTheData",
               Patched(kTao,
                       [](WrittenNrg& w) { w.Put32(w.ChunkOffset("ETN2") + 8 + 32 + 12, 2352u * 900000); }),
               "inside the data"},
        BadNrg{"TaoZeroLength",
               Patched(kTao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("ETN2") + 8 + 12, 0); }),
               "whole sectors"},
        BadNrg{
            "TaoStartPastACd",
            Patched(kTao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("ETN2") + 8 + 32 + 20, 0x7FFFFFFFu); }),
            "past the end of a CD"},
        BadNrg{"CueStartDisagrees",
               Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("CUEX") + 8 + 4 * 8 + 4, 25); }),
               "cue point of track 2"},
        BadNrg{"CueLeadOutDisagrees",
               Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("CUEX") + 8 + 5 * 8 + 4, 99); }),
               "lead-out"},
        BadNrg{"CueDataOnAudio",
               Patched(kDao, [](WrittenNrg& w) { w.bytes[w.ChunkOffset("CUEX") + 8 + 2 * 8] = 0x41; }),
               "audio and data"},
        BadNrg{"CueCut", Patched(kDao, [](WrittenNrg& w) { w.Put32(w.ChunkOffset("CUEX") + 4, 7); }),
               "whole number of cue points"}),
    testsupport::RowName());

// Each byte of the chain and footer of a small image changed in turn: the image is refused or read,
// never a crash (the address sanitizer watches every read).
TEST(NrgHostile, EveryChainByteChangedNeverCrashes) {
  // Disc-at-once and track-at-once, each in the newer and the older chunks, so that the parsing of
  // every layout chunk is exercised. The last image also has a data track.
  for (const NrgDesc& d : {kDao, kDaoOld, kTao, Tao(false, {T(kMode1, 3), T(kAudio, 2, 150)})}) {
    const WrittenNrg good = nrgtest::MakeNrg(d);
    cdtest::TempDir dir;
    const std::string path = dir.File("x.nrg");
    // Starts after the stored sectors: bytes before dataEnd are only sector content and steer no
    // parsing.
    for (std::size_t at = good.dataEnd; at < good.bytes.size(); ++at) {
      // Three values for each byte: the top bit flipped, all bits set and all clear. A byte of
      // 0x12 becomes 0x92, 0xFF and 0x00. Where the byte already has the value the image stays
      // good and must simply be read.
      for (std::uint8_t value : {std::uint8_t(good.bytes[at] ^ 0x80), std::uint8_t(0xFF), std::uint8_t(0)}) {
        // A fresh copy each time, so exactly one byte is under test and changes do not pile up.
        WrittenNrg w = good;
        w.bytes[at] = value;
        w.Save(path);
        std::string error;
        auto image = cd::OpenNrgImage(path, &error);
        // Being refused is a fine outcome, provided a reason comes with it.
        if (!image) {
          EXPECT_FALSE(error.empty());
          continue;
        }
        // Taken from the opened image and not from the writer, because the changed byte may have
        // given the disc another length.
        const std::uint32_t leadOut = image->Layout().leadOut;
        // On the heap and sized for exactly one full block, so a read that delivers more than was
        // asked for is caught by the sanitizer.
        std::vector<std::uint8_t> buf(256 * 2352);
        for (std::uint32_t s = 0; s < leadOut; s += 256) {
          // Once an image has been accepted, all sectors up to its lead-out must be readable.
          // Opening therefore has to refuse a layout that points outside the file; it cannot be
          // left to fail here.
          ASSERT_EQ(image->Read(s, std::min<std::uint32_t>(256, leadOut - s), buf.data()), cd::kOk)
              << "byte " << at;
        }
      }
    }
  }
}

}  // namespace
