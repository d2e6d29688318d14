// The proof of a rip, piece by piece: the checksums against the field's own tool (whipper's
// accuraterip-checksum) and zlib, the disc ids of real discs against the ids the field
// published for them, verdicts from responses, the lookup against a real HTTP server and cache
// folder, and the proof log's check.
#include "extract/proof.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav.h"

namespace {

// A CD audio sector holds 588 stereo samples of 4 bytes, 2352 in all, which is why byte counts
// below are divided by 4 to get samples.
constexpr std::uint32_t kSector = 2352;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failing case can be repeated. The cast keeps the low byte of each draw.
std::vector<std::uint8_t> Noise(std::uint32_t sectors, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> data(std::size_t{sectors} * kSector);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

using testsupport::PutLe32;
using testsupport::Wav;

// The tool is given the track's number and the disc's track count, from which it works out whether
// to leave out the head or the tail. The path stands in single quotes for the shell, so it must
// not hold one itself.
std::uint32_t Whipper(const std::string& wav, int version, int track, int count) {
  const std::string command = "accuraterip-checksum --accuraterip-v" + std::to_string(version) + " '" + wav +
                              "' " + std::to_string(track) + " " + std::to_string(count);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return 0;
  char line[64] = "";
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // popen starts a shell, so it succeeds even when the tool is not installed; the missing command
  // shows here, as a status other than 0. If nothing was printed, line is still empty and strtoul
  // gives 0.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  EXPECT_TRUE(got) << command;
  return static_cast<std::uint32_t>(std::strtoul(line, nullptr, 16));
}

TrackChecksums SumInBlocks(const std::vector<std::uint8_t>& data, std::uint32_t blockSectors, bool first,
                           bool last) {
  TrackChecksums sums;
  // The length is given before the data: a last track's skipped tail is measured from its end,
  // while the blocks arrive from the front.
  StartTrackChecksums(&sums, static_cast<std::uint32_t>(data.size() / 4), first, last);
  for (std::size_t at = 0; at < data.size();) {
    // The last block is whatever remains: 500 sectors in blocks of 27 make 18 full blocks (486
    // sectors) and one of 14.
    const std::size_t n = std::min<std::size_t>(std::size_t{blockSectors} * kSector, data.size() - at);
    AddTrackSamples(&sums, data.data() + at, static_cast<std::uint32_t>(n));
    at += n;
  }
  return sums;
}

// Every loop this processor can run, each case under each; the best one is put back after.
std::vector<ChecksumKernel> KernelsHere() {
  std::vector<ChecksumKernel> kernels{ChecksumKernel::kPlain};
  // The call both asks and selects. A false answer leaves AVX2 out of the list, so on a processor
  // without it the tests still run with the plain loop.
  if (UseChecksumKernel(ChecksumKernel::kAvx2)) kernels.push_back(ChecksumKernel::kAvx2);
  UseChecksumKernel(ChecksumKernel::kBest);
  return kernels;
}

const char* KernelName(ChecksumKernel kernel) {
  return kernel == ChecksumKernel::kPlain ? "plain" : kernel == ChecksumKernel::kAvx2 ? "avx2" : "best";
}

// The chosen loop is not tied to a TrackChecksums, so it would stay in force for later tests. The
// destructor puts the best one back on leaving the scope, also when a fatal assertion returns
// early. The constructor uses EXPECT_TRUE because ASSERT_TRUE returns from its function, which a
// constructor does not allow.
struct KernelGuard {
  explicit KernelGuard(ChecksumKernel kernel) { EXPECT_TRUE(UseChecksumKernel(kernel)); }
  ~KernelGuard() { UseChecksumKernel(ChecksumKernel::kBest); }
  KernelGuard(const KernelGuard&) = delete;
  KernelGuard& operator=(const KernelGuard&) = delete;
};

// The place of the track decides what is skipped: track 1 is a first track and track == count a
// last one, so 1 of 1 is both. blockSectors is the size of the pieces the data is handed over in.
struct ChecksumCase {
  const char* name;
  std::uint32_t sectors;
  int track;
  int count;
  std::uint32_t blockSectors;
};

// The expected values are worked out once for each case, without the code under test: v1 and v2 by
// the outside tool, the CRC by zlib, sector 450 by a loop here. All kernels are then held to the
// same numbers.
TEST(TrackChecksumsTest, EqualTheFieldsToolAndZlibOnEveryPlaceOfATrack) {
  // Block sizes that end inside the skipped head and tail and inside sector 450, and last
  // blocks shorter than the others.
  const ChecksumCase cases[] = {
      {"first of three", 500, 1, 3, 27},
      {"middle of three", 460, 2, 3, 27},
      {"last of three", 470, 3, 3, 10},
      {"one-track disc", 480, 1, 1, 27},
      {"last audio track before a data track", 455, 4, 4, 1},
      {"short first track", 12, 1, 5, 4},
      {"one-track disc in blocks of 3", 463, 1, 1, 3},
      {"first of two in blocks of 7", 458, 1, 2, 7},
      {"last of two in blocks of 26", 451, 2, 2, 26},
  };
  testsupport::TempDir dir;
  std::uint32_t seed = 1;
  const std::vector<ChecksumKernel> kernels = KernelsHere();
  for (const ChecksumCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed for each case keeps a result left over from the case before, or read from the
    // earlier track.wav, from matching by chance.
    const std::vector<std::uint8_t> data = Noise(c.sectors, seed++);
    const std::string wav = dir.File("track.wav");
    testsupport::WriteFile(wav, Wav(data));
    const std::uint32_t v1 = Whipper(wav, 1, c.track, c.count);
    const std::uint32_t v2 = Whipper(wav, 2, c.track, c.count);
    const auto crc = static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    // Sector 450 alone, positions from 1, as AccurateRip's responses give it.
    std::uint32_t frame = 0;
    // Sectors count from 0, so a track needs 451 of them to have a sector 450. The case of 451
    // sectors just reaches it, as its very last sector; the one of 12 does not, and its sum must
    // stay 0.
    if (c.sectors > AR_FRAME450) {
      for (std::uint32_t i = 0; i < SAMPLES_PER_SECTOR; ++i) {
        std::uint32_t sample;
        // The bytes are copied out because a byte vector's data may not be read through a 32-bit
        // pointer under the aliasing rules.
        std::memcpy(&sample, &data[(AR_FRAME450 * SAMPLES_PER_SECTOR + i) * 4], 4);
        frame += sample * (i + 1);
      }
    }
    for (const ChecksumKernel kernel : kernels) {
      SCOPED_TRACE(KernelName(kernel));
      const KernelGuard use(kernel);
      const TrackChecksums sums = SumInBlocks(data, c.blockSectors, c.track == 1, c.track == c.count);
      EXPECT_EQ(sums.ArV1, v1);
      EXPECT_EQ(ArV2(sums), v2);
      EXPECT_EQ(sums.Crc32, crc);
      EXPECT_EQ(sums.Frame450, frame);
    }
  }
}

// AccurateRip's sums as its own definition gives them, one sample at a time.
TrackChecksums ReferenceSums(const std::vector<std::uint8_t>& data, std::uint32_t samples, bool first,
                             bool last) {
  // The sums must begin at zero, as the loop adds to them.
  TrackChecksums sums{};
  // Positions count from 1 but p from 0. The first sample counted in a first track is thus p =
  // AR_SKIP_SAMPLES - 1, whose multiplier is AR_SKIP_SAMPLES.
  const std::uint32_t from = first ? AR_SKIP_SAMPLES - 1 : 0;
  // The inner test keeps a track shorter than the skipped tail from wrapping around to a huge
  // unsigned end; it gets an end of 0, and no sample of it is counted.
  const std::uint32_t to = last ? (samples > AR_SKIP_SAMPLES ? samples - AR_SKIP_SAMPLES : 0) : samples;
  // The loop runs over all data handed in, which may be longer than samples. What lies past the
  // track's end still counts for sector 450 and the CRC, but in a last track not for the two
  // AccurateRip sums.
  const auto read = static_cast<std::uint32_t>(data.size() / 4);
  for (std::uint32_t p = 0; p < read; ++p) {
    std::uint32_t sample;
    std::memcpy(&sample, &data[std::size_t{p} * 4], 4);
    if (p >= from && p < to) {
      // The product needs 64 bits, since v2 also uses the half that v1 drops. A sample of
      // 0xFFFFFFFF at p = 1 gives 0x1FFFFFFFE: 0xFFFFFFFE is added to ArV1 and 1 to ArHigh.
      const std::uint64_t product = std::uint64_t{sample} * (p + 1);
      sums.ArV1 += static_cast<std::uint32_t>(product);
      sums.ArHigh += static_cast<std::uint32_t>(product >> 32);
    }
    const std::uint32_t frameFrom = AR_FRAME450 * SAMPLES_PER_SECTOR;
    // The multiplier starts again at 1 at the sector's first sample, so this sum does not depend
    // on where the track's own count stands. Both ends of the test are needed: p runs on past the
    // sector in longer tracks.
    if (p >= frameFrom && p < frameFrom + SAMPLES_PER_SECTOR) sums.Frame450 += sample * (p - frameFrom + 1);
  }
  sums.Crc32 = static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size())));
  return sums;
}

// The outside tool takes whole WAV files; this test compares with ReferenceSums instead, which
// allows lengths that are no whole number of sectors and any mix of first and last. The fixed seed
// makes the 40 rounds the same in every run.
TEST(TrackChecksumsTest, EqualAPlainReferenceOnRandomTracksAndBlocks) {
  std::mt19937 random(2027);
  const std::vector<ChecksumKernel> kernels = KernelsHere();
  for (int round = 0; round < 40; ++round) {
    // Tracks around sector 450 and the skipped head and tail, read in blocks of any whole
    // number of samples, the CRC continued across them; samples always loud, so that the high
    // halves of the products are large.
    const std::uint32_t sectors = 440 + random() % 30;
    // The track is up to 699 samples shorter than the data, more than one sector of 588, so the
    // counted range may end well before the last block does.
    const std::uint32_t samples = sectors * SAMPLES_PER_SECTOR - random() % 700;
    std::vector<std::uint8_t> data = Noise(sectors, static_cast<std::uint32_t>(random()));
    // In every fourth round all samples are 0xFFFFFFFF, the largest value there is, which drives
    // the sums through as many wraps and carries as the positions allow.
    if (round % 4 == 0) std::fill(data.begin(), data.end(), std::uint8_t{0xFF});
    const bool first = random() % 2 == 0;
    const bool last = random() % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round));
    const TrackChecksums want = ReferenceSums(data, samples, first, last);
    for (const ChecksumKernel kernel : kernels) {
      SCOPED_TRACE(KernelName(kernel));
      const KernelGuard use(kernel);
      TrackChecksums sums;
      StartTrackChecksums(&sums, samples, first, last);
      for (std::size_t at = 0; at < data.size();) {
        // The factor 4 keeps samples whole. The draw can also be 0, so empty blocks are handed
        // over too; the loop still ends, as later draws move it on.
        const std::size_t n =
            std::min<std::size_t>(4 * (random() % (30 * SAMPLES_PER_SECTOR)), data.size() - at);
        AddTrackSamples(&sums, data.data() + at, static_cast<std::uint32_t>(n));
        at += n;
      }
      EXPECT_EQ(sums.ArV1, want.ArV1);
      // The high halves are compared on their own, not just within v2, where an error here could
      // be hidden by an opposite one in ArV1.
      EXPECT_EQ(sums.ArHigh, want.ArHigh);
      EXPECT_EQ(sums.Frame450, want.Frame450);
      EXPECT_EQ(sums.Crc32, want.Crc32);
    }
  }
}

// Both functions take the running value and return the continued one, starting from 0, so they can
// be fed the same pieces side by side.
TEST(TrackChecksumsTest, TheCrcIsZlibsContinuedOverAnyPieces) {
  std::mt19937 random(5);
  const std::vector<std::uint8_t> data = Noise(64, 11);
  for (int round = 0; round < 20; ++round) {
    uLong zlib = 0;
    std::uint32_t ours = 0;
    for (std::size_t at = 0; at < data.size();) {
      // Lengths from none to several of the library's strides, at any alignment.
      const std::size_t n = std::min<std::size_t>(random() % 3000, data.size() - at);
      zlib = ::crc32(zlib, data.data() + at, static_cast<uInt>(n));
      ours = DosCrc32(ours, data.data() + at, static_cast<ULONG>(n));
      // A wrong value is carried into all later pieces, so the test stops at the first difference
      // and reports the number of bytes done by then.
      ASSERT_EQ(ours, static_cast<std::uint32_t>(zlib)) << "after " << at + n << " bytes";
      at += n;
    }
  }
}

TEST(TrackChecksumsTest, SamplesReadPastTheAudioCountForTheCrcOnly) {
  const std::vector<std::uint8_t> data = Noise(40, 7);
  TrackChecksums whole;
  // 30 sectors are announced as the last track's length but 40 are handed over. The skipped tail
  // must be measured from sector 30, not from the end of the data.
  StartTrackChecksums(&whole, 30 * SAMPLES_PER_SECTOR, false, true);
  AddTrackSamples(&whole, data.data(), static_cast<std::uint32_t>(data.size()));
  const std::vector<std::uint8_t> audio(data.begin(), data.begin() + 30 * kSector);
  const TrackChecksums cut = SumInBlocks(audio, 27, false, true);
  EXPECT_EQ(whole.ArV1, cut.ArV1);
  EXPECT_EQ(ArV2(whole), ArV2(cut));
  // The CRC differs because it also covers the ten sectors after the announced end.
  EXPECT_NE(whole.Crc32, cut.Crc32);
}

// The data list may be shorter than starts; tracks it does not reach are audio. An empty
// MusicBrainz id, like an empty AccurateRip name, is not compared.
struct RealDisc {
  const char* name;
  std::vector<std::uint32_t> starts;  // from 00:02:00
  std::vector<bool> data;
  std::uint32_t leadOut;
  const char* arName;  // empty: not published
  const char* musicBrainz;
  std::uint32_t cddb;
};

DiscToc TocOf(const RealDisc& disc) {
  DiscToc toc;
  toc.Count = static_cast<std::uint8_t>(disc.starts.size());
  for (std::size_t i = 0; i < disc.starts.size(); ++i) {
    toc.Number[i] = static_cast<std::uint8_t>(i + 1);
    toc.Start[i] = disc.starts[i];
    // The length is tested first, so that {} makes a disc of audio alone and {true} marks just the
    // first track as data.
    toc.Data[i] = i < disc.data.size() && disc.data[i];
  }
  toc.LeadOut = disc.leadOut;
  return toc;
}

// Published lists often count from 00:00:00, while the starts here count from 00:02:00. Two
// seconds are 150 frames at 75 a second, so 9700 becomes 9550. An address below 150 would wrap
// around.
std::vector<std::uint32_t> Lba(std::vector<std::uint32_t> msfFrames) {
  for (auto& f : msfFrames) f -= 150;
  return msfFrames;
}

TEST(DiscIdsTest, EqualThePublishedIdsOfRealDiscs) {
  const RealDisc discs[] = {
      {"22 audio tracks",
       Lba({150,    9700,   25887,  39297,  53795,  63735,  77517,  94877,  107270, 123552, 135522,
            148422, 161197, 174790, 192022, 205545, 218010, 228700, 239590, 255470, 266932, 288750}),
       {},
       303602 - 150,
       "",
       "xUp1F2NkfP8s8jaeFn_Av3jNEI4-",
       0x370fce16},
      {"enhanced CD: 10 audio tracks and a data session",
       {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 281585},
       {false, false, false, false, false, false, false, false, false, false, true},
       333651,
       "dBAR-010-00164419-00b9f6e2-9e11600b.bin",
       "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-",
       0x9e11600b},
      {"mixed mode: a data track and 28 audio tracks",
       Lba({150,    66728,  76502,  85963,  93760,  104048, 116066, 124743, 134206, 142916,
            151852, 160720, 169425, 178731, 188459, 196711, 206354, 214845, 223686, 225746,
            226384, 232668, 239447, 239931, 244989, 254264, 260066, 261222, 261674}),
       {true},
       261976 - 150,
       "dBAR-028-00517a54-05a845d2-af0da31d.bin",
       "",
       0xaf0da31d},
  };
  for (const RealDisc& disc : discs) {
    SCOPED_TRACE(disc.name);
    DiscIds ids;
    ASSERT_TRUE(ComputeDiscIds(TocOf(disc), &ids));
    EXPECT_EQ(ids.CddbId, disc.cddb);
    if (disc.arName[0] != '\0') {
      EXPECT_STREQ(ids.ArName, disc.arName);
      const std::string path = std::string(ids.ArPath);
      char expected[8];
      // The three folders are the lowest hex digits of the first id, the lowest one first:
      // 00164419 gives 9/1/4/. In C++ the shift binds tighter than the &, so no brackets are
      // needed.
      std::snprintf(expected, sizeof expected, "%x/%x/%x/", ids.ArId1 & 0xF, ids.ArId1 >> 4 & 0xF,
                    ids.ArId1 >> 8 & 0xF);
      EXPECT_EQ(path, std::string(expected) + disc.arName);
    }
    if (disc.musicBrainz[0] != '\0') {
      EXPECT_STREQ(ids.MusicBrainzId, disc.musicBrainz);
    }
  }
}

TEST(DiscIdsTest, LookupAddressAndTheEnhancedCdsAudioEnd) {
  DiscIds ids;
  const RealDisc enhanced{"",
                          {0, 12617, 40337, 63075, 93260, 117965, 151715, 184190, 215110, 247305, 281585},
                          {false, false, false, false, false, false, false, false, false, false, true},
                          333651,
                          "",
                          "",
                          0};
  ASSERT_TRUE(ComputeDiscIds(TocOf(enhanced), &ids));
  // The audio session ends 11400 sectors before the data track begins, at 270185. The address
  // below shows it with the 150 lead-in frames added, as 270335, just as track 2's 12617 becomes
  // 12767.
  EXPECT_EQ(ids.AudioLeadOut, 281585u - 11400u);
  EXPECT_EQ(ids.ArTracks, 10);
  EXPECT_EQ(
      ids.MusicBrainzUrl,
      "https://musicbrainz.org/cdtoc/attach?id=9AQWqQ0eCCwktwPPrIUIYkUw2Uo-&tracks=10&toc=1+10+270335+150+"
      "12767+40487+63225+93410+118115+151865+184340+215260+247455");
  // Without an audio track there is nothing to look up, and the ids are refused.
  DiscToc onlyData;
  onlyData.Count = 1;
  onlyData.Number[0] = 1;
  onlyData.Data[0] = true;
  onlyData.LeadOut = 1000;
  EXPECT_FALSE(ComputeDiscIds(onlyData, &ids));
}

// A response of pressings, each with its tracks' confidence and checksum.
struct Pressing {
  // This becomes the first byte of the head. Response does not compare it with the number of
  // entries, so a caller who wants a whole pressing must keep the two equal.
  std::uint8_t tracks;
  std::uint32_t id1, id2, cddb;
  std::vector<std::pair<std::uint8_t, std::uint32_t>> entries;
};

// A pressing is a head of 13 bytes, the track count and three little-endian ids, followed by 9
// bytes for each track. Two tracks make 13 + 18 = 31 bytes.
std::string Response(const std::vector<Pressing>& pressings) {
  std::string out;
  for (const Pressing& p : pressings) {
    out.push_back(static_cast<char>(p.tracks));
    PutLe32(&out, p.id1);
    PutLe32(&out, p.id2);
    PutLe32(&out, p.cddb);
    for (const auto& [confidence, crc] : p.entries) {
      out.push_back(static_cast<char>(confidence));
      PutLe32(&out, crc);
      // This field is the same in all entries, so no expected verdict can rest on telling tracks
      // apart by it.
      PutLe32(&out, 0x450450);
    }
  }
  return out;
}

// The responses below are built from the ids computed here, so their heads match the disc without
// any id being written out by hand.
DiscIds TwoTrackIds() {
  DiscToc toc;
  toc.Count = 2;
  toc.Number[0] = 1;
  toc.Number[1] = 2;
  toc.Start[1] = 5000;
  toc.LeadOut = 9000;
  DiscIds ids;
  ComputeDiscIds(toc, &ids);
  return ids;
}

// This stands in for a finished lookup, so that verdicts can be tested without a server or a
// cache.
ArResult Answered(const std::string& body) {
  ArResult result;
  result.Answer = ArAnswer::kResponse;
  result.Response.assign(body.begin(), body.end());
  return result;
}

TEST(VerdictTest, EveryPressingAndBothVersionsAreCompared) {
  const DiscIds ids = TwoTrackIds();
  TrackChecksums sums{};
  sums.ArV1 = 0x11111111;
  sums.ArHigh = 0x01010101;  // v2 0x12121212
  const Pressing other{2, ids.ArId1, ids.ArId2, ids.CddbId, {{7, 0xDEAD}, {9, 0xBEEF}}};
  const Pressing v1{2, ids.ArId1, ids.ArId2, ids.CddbId, {{4, 0x11111111}, {3, 0x1}}};
  const Pressing v2{2, ids.ArId1, ids.ArId2, ids.CddbId, {{12, 0x12121212}, {3, 0x1}}};
  // The foreign pressing holds this track's very v1 sum at confidence 50. If it were not passed
  // over, it would win against all the others.
  const Pressing foreign{3, 1, 2, 3, {{50, 0x11111111}, {50, 0}, {50, 0}}};
  struct Case {
    const char* name;
    std::vector<Pressing> pressings;
    // Entries count from 0 within a pressing, so 5 lies past the two tracks of this disc.
    std::uint32_t entry;
    const char* line;
  } cases[] = {
      {"v2 in the second pressing",
       {other, v2},
       0,
       "Accurately ripped (confidence 12, AccurateRip v2, pressing 2 of 2)"},
      {"v1 in the first",
       {v1, other},
       0,
       "Accurately ripped (confidence 4, AccurateRip v1, pressing 1 of 2)"},
      {"the higher confidence wins",
       {v1, v2},
       0,
       "Accurately ripped (confidence 12, AccurateRip v2, pressing 2 of 2)"},
      {"no match: the highest confidence of the track",
       {other, v1},
       1,
       "Not accurately ripped (AccurateRip, highest confidence 9)"},
      {"another disc's pressing is passed over",
       {foreign, other},
       0,
       "Not accurately ripped (AccurateRip, highest confidence 7)"},
      {"a track past the pressing's count", {other}, 5, "Track not in the AccurateRip database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Response(c.pressings);
    // The body is checked before it is judged, as in a real lookup. One foreign pressing does not
    // spoil a response that also holds one of this disc; a response with none of this disc is
    // kWrongDisc, as the next test shows.
    ASSERT_EQ(CheckArResponse(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), ids),
              ArAnswer::kResponse);
    char line[96];
    FormatVerdict(JudgeTrack(Answered(body), ids, c.entry, sums), line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

TEST(VerdictTest, ResponsesThatAreNotWholePressingsOfTheDisc) {
  const DiscIds ids = TwoTrackIds();
  // One whole pressing of 31 bytes. Without its last 4 it ends inside the second track's entry;
  // with 7 bytes more it ends inside a second head of 13, and the whole pressing before that does
  // not save it.
  const std::string good = Response({{2, ids.ArId1, ids.ArId2, ids.CddbId, {{1, 1}, {1, 2}}}});
  struct Case {
    const char* name;
    std::string body;
    ArAnswer answer;
  } cases[] = {
      {"empty", "", ArAnswer::kMalformed},
      {"cut in a track", good.substr(0, good.size() - 4), ArAnswer::kMalformed},
      {"cut in the head", good + good.substr(0, 7), ArAnswer::kMalformed},
      {"no tracks", Response({{0, ids.ArId1, ids.ArId2, ids.CddbId, {}}}), ArAnswer::kMalformed},
      {"another track count", Response({{3, ids.ArId1, ids.ArId2, ids.CddbId, {{1, 1}, {1, 2}, {1, 3}}}}),
       ArAnswer::kWrongDisc},
      {"two pressings", good + good, ArAnswer::kResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckArResponse(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size(), ids),
              c.answer);
  }
}

// The lookup against a server on this machine, with the cache folder in a temporary directory.
class LookupTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with an empty cache folder and a
  // server that has counted no request.
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1);
    ::setenv("QUILLMAR_ACCURATERIP", (server.Base() + "/accuraterip").c_str(), 1);
    ids = TwoTrackIds();
    // The server sees the path part of the address set above followed by the disc's own path, so
    // routes must be set under this same string.
    path = std::string("/accuraterip/") + ids.ArPath;
    body = Response({{2, ids.ArId1, ids.ArId2, ids.CddbId, {{5, 0x1234}, {6, 0x5678}}}});
  }
  // The address belongs to a server that goes away with the fixture, so it must not be left for
  // later tests in the same process.
  void TearDown() override {
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("QUILLMAR_ACCURATERIP");
  }
  std::filesystem::path CacheFile() const { return cache.path() / "quillmar" / "accuraterip" / ids.ArPath; }

  testsupport::TempDir cache;
  testsupport::HttpServer server;
  DiscIds ids;
  std::string path;
  std::string body;
};

TEST_F(LookupTest, AResponseIsFetchedOnceAndKept) {
  server.Set(path, {200, body, "", testsupport::HttpServer::Mode::kAnswer});
  const ArResult first = LookUpAccurateRip(ids);
  EXPECT_EQ(first.Answer, ArAnswer::kResponse);
  EXPECT_FALSE(first.FromCache);
  // The cached file holds the response's bytes unchanged, which is also what lets a file put there
  // by hand be used.
  EXPECT_EQ(testsupport::ReadFile(CacheFile()), body);
  const ArResult second = LookUpAccurateRip(ids);
  EXPECT_EQ(second.Answer, ArAnswer::kResponse);
  EXPECT_TRUE(second.FromCache);
  EXPECT_EQ(server.Requests(path), 1);
  // Nothing but the response itself is left in the folder.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(cache.path()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// No route is set on the server, so an answer can come from nowhere but the file. The cache is
// read even with the network switched off.
TEST_F(LookupTest, AFileDroppedInTheCacheNeedsNoNetwork) {
  testsupport::WriteFile(CacheFile(), body);
  ::setenv("QUILLMAR_ACCURATERIP", "off", 1);
  EXPECT_EQ(LookUpAccurateRip(ids).Answer, ArAnswer::kResponse);
  ::setenv("QUILLMAR_ACCURATERIP", (server.Base() + "/accuraterip").c_str(), 1);
  EXPECT_TRUE(LookUpAccurateRip(ids).FromCache);
  EXPECT_EQ(server.AllRequests(), 0);
}

TEST_F(LookupTest, OffNeverAsksTheNetwork) {
  ::setenv("QUILLMAR_ACCURATERIP", "off", 1);
  // The server could answer. Without this route, a lookup that did ask might go unnoticed in its
  // result.
  server.Set(path, {200, body, "", testsupport::HttpServer::Mode::kAnswer});
  EXPECT_EQ(LookUpAccurateRip(ids).Answer, ArAnswer::kOff);
  EXPECT_EQ(server.AllRequests(), 0);
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
}

TEST_F(LookupTest, EveryFailureOfTheServerIsNamedAndKeepsNothing) {
  using Mode = testsupport::HttpServer::Mode;
  // The route at this address redirects to itself, so following it has no end but the lookup's own
  // limit.
  const std::string loop = server.Base() + "/loop";
  struct Case {
    const char* name;
    testsupport::HttpServer::Route route;
    ArAnswer answer;
  } cases[] = {
      {"missing", {404, "Not found", "", Mode::kAnswer}, ArAnswer::kNotFound},
      {"held open", {200, "", "", Mode::kHold}, ArAnswer::kTimeout},
      {"cut short of its length", {200, body.substr(0, 20), "", Mode::kTruncate}, ArAnswer::kMalformed},
      {"truncated", {200, body.substr(0, body.size() - 3), "", Mode::kAnswer}, ArAnswer::kMalformed},
      {"oversized", {200, std::string(AR_RESPONSE_MAX + 1, 'x'), "", Mode::kAnswer}, ArAnswer::kOversized},
      {"redirect loop", {302, "", loop, Mode::kAnswer}, ArAnswer::kRedirects},
      {"another disc's track count",
       {200, Response({{3, 1, 2, 3, {{1, 1}, {1, 2}, {1, 3}}}}), "", Mode::kAnswer},
       ArAnswer::kWrongDisc},
      {"server error", {500, "", "", Mode::kAnswer}, ArAnswer::kFailed},
      {"sent on to a local file", {302, "", "file:///etc/passwd", Mode::kAnswer}, ArAnswer::kFailed},
  };
  server.Set("/loop", {302, "", loop, Mode::kAnswer});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the path again replaces the previous case's route. As no failure is cached, each
    // lookup has to ask the server anew. The bodies cut to 20 and 28 of 31 bytes differ in where
    // they break: the first in the transfer, the second in the pressing.
    server.Set(path, c.route);
    EXPECT_EQ(LookUpAccurateRip(ids).Answer, c.answer);
    EXPECT_FALSE(std::filesystem::exists(CacheFile()));
  }
}

TEST_F(LookupTest, NoServerAtTheAddressIsRefused) {
  ::setenv("QUILLMAR_ACCURATERIP", "http://127.0.0.1:1/accuraterip", 1);
  EXPECT_EQ(LookUpAccurateRip(ids).Answer, ArAnswer::kRefused);
}

TEST_F(LookupTest, TheLookupOnItsOwnThreadGivesTheSameAnswer) {
  server.Set(path, {200, body, "", testsupport::HttpServer::Mode::kAnswer});
  const std::shared_ptr<ArLookup> lookup = StartArLookup(ids);
  EXPECT_EQ(AwaitArLookup(*lookup).Answer, ArAnswer::kResponse);
  // Awaiting a second time must give the same answer with its bytes still there, so the result may
  // not be moved out by the first call.
  EXPECT_EQ(AwaitArLookup(*lookup).Response.size(), body.size());
}

// The command line is handed over as main would get it, with a null pointer after the last
// argument. The results used below are 0 for a log that matches its checksum, 1 for one that does
// not and 2 for one that is not there.
int CheckLog(const std::string& file) {
  const char* argv[] = {"quillmar", "--check-log", file.c_str(), nullptr};
  return DosTakeCommandLine(3, const_cast<char**>(argv));
}

TEST(ProofLogTest, VerifiesAndOneChangedByteFailsIt) {
  RipProof proof;
  std::strcpy(proof.Drive.ImagePath, "/discs/album.cue");
  proof.Drive.Verify = 1;
  proof.Toc.Count = 1;
  proof.Toc.Number[0] = 1;
  proof.Toc.LeadOut = 1000;
  proof.IdsKnown = ComputeDiscIds(proof.Toc, &proof.Ids);
  proof.Tracks[0].Saved = true;
  proof.Tracks[0].Number = 1;
  proof.Tracks[0].EndSec = 1000;
  std::strcpy(proof.Tracks[0].FileName, "C:\\TRACK01.WAV");
  const std::string text = ProofLogText(proof);
  // The log ends with the summary and the checksum line, in that order; the cut further down
  // relies on it.
  ASSERT_NE(text.find("\nSummary: 0 of 1 tracks accurately ripped\nSHA-256: "), std::string::npos);

  testsupport::TempDir dir;
  const std::string file = dir.File("TRACKS.LOG");
  testsupport::WriteFile(file, text);
  EXPECT_EQ(CheckLog(file), 0);
  // The changed places are the very first byte, one inside the image's path and one close to the
  // end, where the checksum stands.
  for (const std::size_t at : {std::size_t{0}, text.find("album"), text.size() - 2}) {
    std::string changed = text;
    // Flipping the lowest bit changes any byte for certain, where writing a fixed letter might
    // not: the a of album, 0x61, becomes 0x60.
    changed[at] = static_cast<char>(changed[at] ^ 1);
    testsupport::WriteFile(file, changed);
    EXPECT_EQ(CheckLog(file), 1) << at;
  }
  // A log without its checksum line fails like a changed one, so removing the line does not get
  // around the check.
  testsupport::WriteFile(file, text.substr(0, text.rfind("SHA-256")));
  EXPECT_EQ(CheckLog(file), 1);
  EXPECT_EQ(CheckLog(dir.File("missing.log")), 2);
}

}  // namespace
