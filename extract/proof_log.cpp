// The texts written beside the tracks of a proven rip: the proof log, whose last line is the
// SHA-256 of every line before it, and the cue sheet of the files from which the disc can be
// rebuilt (each file holds its track from index 01 to the next track's index 01, so a pregap
// lies at the end of the file before).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extract/proof.h"

namespace {

// Appends one formatted line to text. The buffer holds 511 characters and the terminating zero, so
// longer output is cut there; the newline is added after the formatting and survives the cut. The
// attribute has the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void Line(std::string* text, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  *text += line;
  *text += '\n';
}

// The file's name as the cue sheet names it: beside the sheet, so without drive or folder.
const char* BaseName(const char* path) {
  // Only a backslash counts as a separator. The result points into path, and a path without one is
  // returned whole.
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// A fixed field of the drive's packets, which need not end in a zero.
template <std::size_t N>
std::string Field(const char (&field)[N]) {
  // The bound is tested before the byte is read, so a field filled to its last byte is never read
  // past its end.
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

std::string Msf(std::uint32_t sectors) {
  char text[16];
  // Minutes are not wrapped, seconds are. At the CD's 75 frames a second, 1000 sectors give
  // 00:13:25: 13 whole seconds take 975, and 25 frames are left.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(sectors / FRAMES_PER_MINUTE),
                static_cast<unsigned>(sectors / FRAMES_PER_SECOND % 60),
                static_cast<unsigned>(sectors % FRAMES_PER_SECOND));
  return text;
}

// The first sectors of a kind, as the drive listed them: made-up sectors first, then unverified.
std::string PositionList(const ReadReport& reads, std::uint32_t from, std::uint32_t count) {
  std::string list;
  char number[16];
  // The count is capped at READ_REPORT_POSITIONS, so a larger one in the report cannot lead the
  // loop past the listed positions.
  const std::uint32_t listed = std::min<std::uint32_t>(reads.PositionCount, READ_REPORT_POSITIONS);
  std::uint32_t shown = 0;
  for (std::uint32_t i = from; i < from + count && i < listed; ++i, ++shown) {
    std::snprintf(number, sizeof number, "%s%u", list.empty() ? "" : " ",
                  static_cast<unsigned>(reads.Positions[i]));
    list += number;
  }
  // The counts can exceed the list. With 5 positions listed, 3 made up and 4 unverified, the
  // unverified ones start at index 3, two are shown, and the dots stand for the rest.
  if (shown < count) list += " ...";
  return list;
}

}  // namespace

int AccurateTracks(const RipProof& proof) {
  int n = 0;
  // The verdict counts only for a saved track; one never judged keeps its initial kNoAnswer and
  // adds nothing.
  for (const TrackProof& t : proof.Tracks) n += t.Saved && t.Verdict.Kind == TrackVerdict::kAccurate ? 1 : 0;
  return n;
}

int SavedTracks(const RipProof& proof) {
  int n = 0;
  // A data track has no AccurateRip checksum: it is never one of the tracks that could be accurate.
  for (const TrackProof& t : proof.Tracks) n += t.Saved && !t.Data ? 1 : 0;
  return n;
}

// Builds the log from top to bottom in one string, because the checksum at the end covers all text
// before it. A new line of the log has to be added above the digest.
std::string ProofLogText(const RipProof& proof) {
  std::string text;
  const DriveFacts& drive = proof.Drive;
  Line(&text, "Quillmar %s: proof of a rip", DosQueryVersion());
  // An image path takes the place of the drive's vendor, product and revision.
  if (drive.ImagePath[0] != '\0') {
    Line(&text, "Image: %s", Field(drive.ImagePath).c_str());
  } else {
    Line(&text, "Drive: %s %s %s", Field(drive.Vendor).c_str(), Field(drive.Product).c_str(),
         Field(drive.Revision).c_str());
  }
  if (drive.CarefulReads != 0) {
    Line(&text, "Careful reads: on, retries %u", unsigned{drive.Retries});
  } else {
    Line(&text, "Careful reads: off");
  }
  const int offset = drive.ReadOffset;
  switch (drive.OffsetSource) {
    case OFFSET_SOURCE_OPTION:
      Line(&text, "Read offset: %+d samples (the drive option offset=)", offset);
      break;
    case OFFSET_SOURCE_LIST:
      Line(&text, "Read offset: %+d samples (AccurateRip's drive offset list)", offset);
      break;
    default:
      Line(&text, "Read offset: %+d samples (no correction known)", offset);
      break;
  }
  Line(&text, "%s", drive.Overread != 0 ? "Reads into the lead-out: yes" : "Reads into the lead-out: no");
  if (drive.Catalog[0] != '\0') Line(&text, "Catalog: %s", Field(drive.Catalog).c_str());

  Line(&text, "Table of contents:");
  Line(&text, "  Track  Start   Length  Type");
  for (int i = 0; i < proof.Toc.Count; ++i) {
    // A track runs to the next listed track's start, the last one to the lead-out. Starts 0 and
    // 15000 with lead-out 40000 give lengths 15000 and 25000. A gap between sessions therefore
    // counts towards the track before it.
    const std::uint32_t end = i + 1 < proof.Toc.Count ? proof.Toc.Start[i + 1] : proof.Toc.LeadOut;
    const auto number = unsigned{proof.Toc.Number[i]};
    const auto start = static_cast<unsigned>(proof.Toc.Start[i]);
    const auto length = static_cast<unsigned>(end - proof.Toc.Start[i]);
    if (proof.Toc.Data[i]) {
      Line(&text, "  %5u %6u %8u  data", number, start, length);
    } else {
      Line(&text, "  %5u %6u %8u  audio", number, start, length);
    }
  }
  Line(&text, "  Lead-out %u", static_cast<unsigned>(proof.Toc.LeadOut));
  if (proof.IdsKnown) {
    Line(&text, "AccurateRip disc id: %03u-%08x-%08x-%08x", unsigned{proof.Ids.ArTracks},
         static_cast<unsigned>(proof.Ids.ArId1), static_cast<unsigned>(proof.Ids.ArId2),
         static_cast<unsigned>(proof.Ids.CddbId));
    Line(&text, "AccurateRip response: %s", proof.Ids.ArPath);
    Line(&text, "freedb disc id: %08x", static_cast<unsigned>(proof.Ids.CddbId));
    Line(&text, "MusicBrainz disc id: %s", proof.Ids.MusicBrainzId);
    Line(&text, "MusicBrainz lookup: %s", proof.Ids.MusicBrainzUrl.c_str());
  }
  Line(&text, "Checksums are of the 16-bit 44100 Hz stereo samples as read, before any conversion.");

  for (const TrackProof& t : proof.Tracks) {
    // Tracks has a slot for each line of the track list; slots without a saved file are left out.
    if (!t.Saved) continue;
    Line(&text, "Track %02u", unsigned{t.Number});
    Line(&text, "  File: %s (%s, %u bits, %u Hz)", t.FileName, proof.Wav ? "WAV" : "RAW",
         unsigned{proof.BitsPerSample}, static_cast<unsigned>(proof.SampleRate));
    Line(&text, "  Sectors: %u to %u", static_cast<unsigned>(t.BegSec), static_cast<unsigned>(t.EndSec));
    if (t.FactsRc == NO_ERROR && t.Facts.Isrc[0] != '\0')
      Line(&text, "  ISRC: %s", Field(t.Facts.Isrc).c_str());
    Line(&text, "  Copy CRC32: %08X", static_cast<unsigned>(t.Sums.Crc32));
    Line(&text, "  AccurateRip v1: %08X  v2: %08X  sector 450: %08X", static_cast<unsigned>(t.Sums.ArV1),
         static_cast<unsigned>(ArV2(t.Sums)), static_cast<unsigned>(t.Sums.Frame450));
    char verdict[96];
    FormatVerdict(t.Verdict, verdict, sizeof verdict);
    Line(&text, "  Verdict: %s", verdict);
    if (t.ReadsRc != NO_ERROR) {
      Line(&text, "  Reads: not reported by the drive (%X)", static_cast<unsigned>(t.ReadsRc));
    } else {
      const ReadReport& r = t.Reads;
      Line(&text, "  Reads: %u sectors, %u read again, %u repaired, %u unverified, %u made up",
           static_cast<unsigned>(r.Reads), static_cast<unsigned>(r.Rereads),
           static_cast<unsigned>(r.Repaired), static_cast<unsigned>(r.Unverified),
           static_cast<unsigned>(r.MadeUp));
      // Both kinds share one position list, so the made-up sectors are taken from index 0 and the
      // unverified ones from index MadeUp.
      if (r.MadeUp != 0) Line(&text, "  Made-up sectors: %s", PositionList(r, 0, r.MadeUp).c_str());
      if (r.Unverified != 0)
        Line(&text, "  Unverified sectors: %s", PositionList(r, r.MadeUp, r.Unverified).c_str());
    }
    if (t.ZerosAtStart != 0)
      Line(&text, "  Zeros before the disc's first sector: %u samples",
           static_cast<unsigned>(t.ZerosAtStart));
    if (t.ZerosAtEnd != 0)
      Line(&text, "  Zeros past the lead-out: %u samples", static_cast<unsigned>(t.ZerosAtEnd));
  }
  Line(&text, "Summary: %d of %d tracks accurately ripped", AccurateTracks(proof), SavedTracks(proof));

  std::uint8_t digest[32];
  // The digest is taken before its own line is appended and includes the newline of the summary
  // line. To check a log, hash everything up to the start of the SHA-256 line.
  DosSha256(text.data(), static_cast<ULONG>(text.size()), digest);
  char hex[65];
  // Each call writes two digits and a zero, which the next call overwrites; the last zero lands in
  // hex[64].
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  Line(&text, "SHA-256: %s", hex);
  return text;
}

std::string CueSheetText(const RipProof& proof) {
  if (proof.BitsPerSample != 16 || proof.SampleRate != 44100) return std::string();
  std::string text;
  if (proof.Drive.Catalog[0] != '\0') Line(&text, "CATALOG %s", Field(proof.Drive.Catalog).c_str());
  // The saved track in the slot just before, or null after a slot without one, so that a pregap is
  // never placed in a file that does not directly precede it.
  const TrackProof* previous = nullptr;
  for (const TrackProof& t : proof.Tracks) {
    if (!t.Saved) {
      previous = nullptr;
      continue;
    }
    // A pregap lies in the file before, when that file holds the track before.
    const bool pregap = t.FactsRc == NO_ERROR && t.Facts.PregapSec < t.BegSec && previous != nullptr &&
                        previous->Number + 1 == t.Number && t.Facts.PregapSec >= previous->BegSec;
    // Shared by both orders below: the track's lines come before its FILE line when it has a
    // pregap, and after it otherwise.
    const auto trackLines = [&] {
      if (t.Data) {
        Line(&text, "  TRACK %02u MODE1/2352", unsigned{t.Number});
      } else {
        Line(&text, "  TRACK %02u AUDIO", unsigned{t.Number});
      }
      if (t.FactsRc == NO_ERROR && t.Facts.Isrc[0] != '\0' && !t.Data)
        Line(&text, "    ISRC %s", Field(t.Facts.Isrc).c_str());
    };
    if (pregap) {
      trackLines();
      // Still under the previous FILE line, so the time counts from that file's start. With the
      // previous track at 1000 and the pregap at 15850, the index is 14850 sectors in, 03:18:00.
      // The test that the pregap is not before the previous track's start keeps this unsigned
      // difference from wrapping.
      Line(&text, "    INDEX 00 %s", Msf(t.Facts.PregapSec - previous->BegSec).c_str());
    }
    if (proof.Wav) {
      Line(&text, "FILE \"%s\" WAVE", BaseName(t.FileName));
    } else {
      Line(&text, "FILE \"%s\" BINARY", BaseName(t.FileName));
    }
    if (!pregap) trackLines();
    // Each file begins at its track's index 01, so this time is zero with or without a pregap.
    Line(&text, "    INDEX 01 00:00:00");
    previous = &t;
  }
  return text;
}
