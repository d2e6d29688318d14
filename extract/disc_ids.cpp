// A disc's identifiers from its table of contents: AccurateRip's two sums, the freedb id and the
// AccurateRip response's name, the MusicBrainz disc id and its lookup address. Data tracks count
// as the two databases count them: AccurateRip leaves them out of its sums but takes the disc's
// own lead-out; MusicBrainz keeps a first data track and ends an enhanced CD's audio 11400
// sectors before its last data track.
#include <cstdio>

#include "extract/proof.h"

namespace {

std::uint32_t DigitSum(std::uint32_t n) {
  std::uint32_t sum = 0;
  for (; n > 0; n /= 10) sum += n % 10;
  return sum;
}

void Base64MusicBrainz(const std::uint8_t* data, std::size_t size, char* out) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  std::size_t o = 0;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t a = data[i];
    const std::uint32_t b = i + 1 < size ? data[i + 1] : 0;
    const std::uint32_t c = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t word = a << 16 | b << 8 | c;
    out[o++] = kDigits[(word >> 18) & 63];
    out[o++] = kDigits[(word >> 12) & 63];
    out[o++] = i + 1 < size ? kDigits[(word >> 6) & 63] : '-';
    out[o++] = i + 2 < size ? kDigits[word & 63] : '-';
  }
  out[o] = '\0';
}

}  // namespace

bool ComputeDiscIds(const DiscToc& toc, DiscIds* ids) {
  *ids = DiscIds{};
  if (toc.Count == 0 || toc.Count > kMaxTracks) return false;
  for (int i = 0; i < toc.Count; ++i) {
    const std::uint32_t next = i + 1 < toc.Count ? toc.Start[i + 1] : toc.LeadOut;
    if (toc.Start[i] >= next || toc.Number[i] == 0 || (i > 0 && toc.Number[i] <= toc.Number[i - 1]))
      return false;
  }

  // An enhanced CD: audio, then a data track of its own session at the end.
  const int last = toc.Count - 1;
  const bool enhanced = last > 0 && toc.Data[last] && !toc.Data[last - 1];
  ids->AudioLeadOut = toc.LeadOut;
  if (enhanced) {
    const std::uint32_t dataStart = toc.Start[last];
    ids->AudioLeadOut =
        dataStart >= SESSION_GAP_SECTORS && dataStart - SESSION_GAP_SECTORS > toc.Start[last - 1]
            ? dataStart - SESSION_GAP_SECTORS
            : dataStart;
  }

  std::uint32_t position = 0;
  for (int i = 0; i < toc.Count; ++i) {
    if (toc.Data[i]) continue;
    ++position;
    ids->ArId1 += toc.Start[i];
    ids->ArId2 += (toc.Start[i] != 0 ? toc.Start[i] : 1) * position;
  }
  if (position == 0) return false;
  ids->ArTracks = static_cast<std::uint8_t>(position);
  ids->ArId1 += toc.LeadOut;
  ids->ArId2 += toc.LeadOut * (position + 1);

  std::uint32_t digits = 0;
  for (int i = 0; i < toc.Count; ++i) digits += DigitSum((toc.Start[i] + LBA_OFFSET) / FRAMES_PER_SECOND);
  const std::uint32_t seconds =
      (toc.LeadOut + LBA_OFFSET) / FRAMES_PER_SECOND - (toc.Start[0] + LBA_OFFSET) / FRAMES_PER_SECOND;
  ids->CddbId = (digits % 0xFF) << 24 | seconds << 8 | toc.Count;

  std::snprintf(ids->ArName, sizeof ids->ArName, "dBAR-%03u-%08x-%08x-%08x.bin", unsigned{ids->ArTracks},
                static_cast<unsigned>(ids->ArId1), static_cast<unsigned>(ids->ArId2),
                static_cast<unsigned>(ids->CddbId));
  std::snprintf(ids->ArPath, sizeof ids->ArPath, "%x/%x/%x/%s", static_cast<unsigned>(ids->ArId1 & 0xF),
                static_cast<unsigned>(ids->ArId1 >> 4 & 0xF), static_cast<unsigned>(ids->ArId1 >> 8 & 0xF),
                ids->ArName);

  // MusicBrainz: the text of the first and last track, the lead-out and 99 starts, all from
  // 00:00:00, in upper-case hex; SHA-1; base64 with . _ - for + / =.
  const int mbLast = enhanced ? last - 1 : last;
  const std::uint32_t mbLeadOut = (enhanced ? ids->AudioLeadOut : toc.LeadOut) + LBA_OFFSET;
  std::uint32_t starts[100] = {};
  for (int i = 0; i <= mbLast; ++i) starts[toc.Number[i]] = toc.Start[i] + LBA_OFFSET;
  char text[2 + 2 + 8 + 99 * 8 + 1];
  int at = std::snprintf(text, sizeof text, "%02X%02X%08X", unsigned{toc.Number[0]},
                         unsigned{toc.Number[mbLast]}, static_cast<unsigned>(mbLeadOut));
  for (int n = 1; n <= 99; ++n)
    at += std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "%08X",
                        static_cast<unsigned>(starts[n]));
  std::uint8_t digest[20];
  DosSha1(text, static_cast<ULONG>(at), digest);
  Base64MusicBrainz(digest, sizeof digest, ids->MusicBrainzId);

  char number[16];
  ids->MusicBrainzUrl = "https://musicbrainz.org/cdtoc/attach?id=";
  ids->MusicBrainzUrl += ids->MusicBrainzId;
  std::snprintf(number, sizeof number, "&tracks=%u", unsigned{toc.Number[mbLast]});
  ids->MusicBrainzUrl += number;
  std::snprintf(number, sizeof number, "&toc=%u+%u", unsigned{toc.Number[0]}, unsigned{toc.Number[mbLast]});
  ids->MusicBrainzUrl += number;
  std::snprintf(number, sizeof number, "+%u", static_cast<unsigned>(mbLeadOut));
  ids->MusicBrainzUrl += number;
  for (int i = 0; i <= mbLast; ++i) {
    std::snprintf(number, sizeof number, "+%u", static_cast<unsigned>(toc.Start[i] + LBA_OFFSET));
    ids->MusicBrainzUrl += number;
  }
  return true;
}

DiscToc TocFromTrackTable(ULONG lines) {
  DiscToc toc;
  constexpr std::uint8_t kControlDataTrack = 0x40;
  for (ULONG line = 0; line < lines && line < ULONG{kMaxTracks}; ++line) {
    const TrackRecord& record = TrackTable[line];
    toc.Number[toc.Count] = static_cast<std::uint8_t>(TrackNumberOfLine(static_cast<LONG>(line)));
    toc.Start[toc.Count] = record.BegSec;
    toc.Data[toc.Count] = (record.Control & kControlDataTrack) != 0;
    toc.LeadOut = record.EndSec;
    ++toc.Count;
  }
  return toc;
}
