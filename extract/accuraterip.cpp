// AccurateRip responses: the check that a body is whole pressings of this disc, and each track's
// verdict from every pressing, v1 and v2. A response is a run of pressings, each a track count,
// the disc's two sums and freedb id, and per track its confidence, checksum and the checksum of
// its sector 450, all little-endian.
#include <cstdio>

#include "extract/proof.h"

namespace {

// One count byte and three 32-bit values: 1 + 3 * 4.
constexpr std::size_t kPressingHead = 13;
// One confidence byte and two 32-bit checksums: 1 + 2 * 4.
constexpr std::size_t kTrackEntry = 9;

// Built byte by byte because the fields sit at odd offsets, where a direct 32-bit read could be
// misaligned; the bytes 78 56 34 12 give 0x12345678 on any host.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Reads the full 13-byte head, so the caller must have checked that it is there. ArTracks counts
// audio tracks only, and so must the pressing's count.
bool OfThisDisc(const std::uint8_t* pressing, const DiscIds& ids) {
  return pressing[0] == ids.ArTracks && Le32(pressing + 1) == ids.ArId1 && Le32(pressing + 5) == ids.ArId2 &&
         Le32(pressing + 9) == ids.CddbId;
}

// Calls visit(pressing) for each whole pressing; false when the body is not whole pressings.
template <typename Visit>
bool ForEachPressing(const std::uint8_t* data, std::size_t size, Visit visit) {
  // Pressings are visited as they are found, so a false return can follow visits already made.
  // With 3 tracks a pressing takes 13 + 27 = 40 bytes: a body of 80 gives two visits and true, one
  // of 81 gives two visits and then false.
  if (size == 0) return false;
  std::size_t at = 0;
  while (at < size) {
    // The loop condition keeps at below size, so this subtraction cannot wrap.
    if (size - at < kPressingHead) return false;
    const std::size_t tracks = data[at];
    if (tracks == 0 || tracks > std::size_t{kMaxTracks}) return false;
    const std::size_t length = kPressingHead + tracks * kTrackEntry;
    if (size - at < length) return false;
    visit(data + at);
    at += length;
  }
  return true;
}

}  // namespace

ArAnswer CheckArResponse(const std::uint8_t* data, std::size_t size, const DiscIds& ids) {
  int ours = 0;
  // A broken tail outweighs any match before it. In a whole body, one pressing of this disc is
  // enough, and others may stand beside it.
  if (!ForEachPressing(data, size,
                       [&](const std::uint8_t* pressing) { ours += OfThisDisc(pressing, ids) ? 1 : 0; }))
    return ArAnswer::kMalformed;
  return ours > 0 ? ArAnswer::kResponse : ArAnswer::kWrongDisc;
}

// Entry counts from 0 over the tracks a pressing lists, so data tracks take no number.
TrackVerdict JudgeTrack(const ArResult& result, const DiscIds& ids, std::uint32_t entry,
                        const TrackChecksums& sums) {
  TrackVerdict verdict;
  verdict.Why = result.Answer;
  if (result.Answer == ArAnswer::kNotFound) {
    verdict.Kind = TrackVerdict::kNotInDatabase;
    return verdict;
  }
  if (result.Answer != ArAnswer::kResponse) {
    verdict.Kind = TrackVerdict::kNoAnswer;
    return verdict;
  }
  const std::uint32_t v1 = sums.ArV1;
  const std::uint32_t v2 = ArV2(sums);
  std::uint32_t pressing = 0;
  std::uint32_t highest = 0;
  bool listed = false;
  TrackVerdict best;
  best.Kind = TrackVerdict::kNotAccurate;
  // The return value can be dropped: LookUpAccurateRip sets kResponse only after CheckArResponse
  // has walked the same bytes to their end.
  ForEachPressing(result.Response.data(), result.Response.size(), [&](const std::uint8_t* p) {
    if (!OfThisDisc(p, ids)) return;
    // Counted before the track is looked at, so the number is the place among this disc's
    // pressings, from 1, whether or not they hold the track.
    ++pressing;
    if (entry >= p[0]) return;
    const std::uint8_t* track = p + kPressingHead + entry * kTrackEntry;
    const std::uint32_t confidence = track[0];
    const std::uint32_t crc = Le32(track + 1);
    // A checksum of 0 with no confidence is a track the database holds nothing for.
    if (confidence == 0 && crc == 0) return;
    listed = true;
    // Taken from every listed pressing, matching or not, for the verdict when none matches.
    if (confidence > highest) highest = confidence;
    const std::uint8_t version = crc == v2 ? 2 : crc == v1 ? 1 : 0;
    // The first match is taken even at confidence 0; after that only a higher confidence replaces
    // it. Matches of 5, 12 and 12 in pressings 1, 2 and 3 report confidence 12, pressing 2.
    if (version != 0 && (best.Kind != TrackVerdict::kAccurate || confidence > best.Confidence)) {
      best.Kind = TrackVerdict::kAccurate;
      best.Confidence = confidence;
      best.Version = version;
      best.Pressing = pressing;
    }
  });
  // Why stays kResponse here, which makes FormatVerdict name the track and not the disc as
  // missing.
  if (!listed) {
    verdict.Kind = TrackVerdict::kNotInDatabase;
    verdict.Pressings = pressing;
    return verdict;
  }
  best.Pressings = pressing;
  best.Why = result.Answer;
  if (best.Kind == TrackVerdict::kNotAccurate) best.Confidence = highest;
  return best;
}

namespace {

// Whole lines, so each is found as it is shown.
const char* NoAnswerLine(ArAnswer why) {
  switch (why) {
    case ArAnswer::kOff:
      return "No AccurateRip answer (off)";
    case ArAnswer::kTimeout:
      return "No AccurateRip answer (timeout)";
    case ArAnswer::kRefused:
      return "No AccurateRip answer (refused)";
    case ArAnswer::kMalformed:
      return "No AccurateRip answer (malformed)";
    case ArAnswer::kOversized:
      return "No AccurateRip answer (oversized)";
    case ArAnswer::kRedirects:
      return "No AccurateRip answer (redirect loop)";
    case ArAnswer::kWrongDisc:
      return "No AccurateRip answer (wrong track count)";
    // JudgeTrack never pairs the first two with kNoAnswer; they are named so that the switch
    // covers them and share the general line below.
    case ArAnswer::kResponse:
    case ArAnswer::kNotFound:
    case ArAnswer::kFailed:
      break;
  }
  return "No AccurateRip answer (failed)";
}

}  // namespace

void FormatVerdict(const TrackVerdict& verdict, char* text, std::size_t size) {
  switch (verdict.Kind) {
    case TrackVerdict::kAccurate:
      std::snprintf(text, size, "Accurately ripped (confidence %u, AccurateRip v%u, pressing %u of %u)",
                    static_cast<unsigned>(verdict.Confidence), unsigned{verdict.Version},
                    static_cast<unsigned>(verdict.Pressing), static_cast<unsigned>(verdict.Pressings));
      break;
    case TrackVerdict::kNotAccurate:
      std::snprintf(text, size, "Not accurately ripped (AccurateRip, highest confidence %u)",
                    static_cast<unsigned>(verdict.Confidence));
      break;
    case TrackVerdict::kNotInDatabase:
      std::snprintf(text, size, "%s",
                    verdict.Why == ArAnswer::kNotFound ? "Disc not in the AccurateRip database"
                                                       : "Track not in the AccurateRip database");
      break;
    case TrackVerdict::kNoAnswer:
      std::snprintf(text, size, "%s", NoAnswerLine(verdict.Why));
      break;
    case TrackVerdict::kDataTrack:
      std::snprintf(text, size, "Data track, no AccurateRip check");
      break;
  }
}
