// The proof of a rip: the checksums of each track as read, the disc's identifiers, the
// AccurateRip database's answer and each track's verdict, the proof log and the cue sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"
#include "platform/dos.h"

inline constexpr std::uint32_t SAMPLES_PER_SECTOR = 588;
// AccurateRip leaves out the first track's first 5 sectors but one sample, the last track's last 5.
inline constexpr std::uint32_t AR_SKIP_SAMPLES = 5 * SAMPLES_PER_SECTOR;
// The sector of a track whose checksum AccurateRip's responses give to confirm an offset.
inline constexpr std::uint32_t AR_FRAME450 = 450;
// Between an enhanced CD's audio session and its data session.
inline constexpr std::uint32_t SESSION_GAP_SECTORS = 11400;

// The checksums of one track, taken block by block from the 16-bit 44100 Hz stereo samples as
// the drive delivers them, before any conversion.
struct TrackChecksums {
  std::uint32_t Position;   // samples of the track seen so far
  std::uint32_t CountFrom;  // the first sample AccurateRip counts, from 0
  std::uint32_t CountTo;    // one past the last it counts
  std::uint32_t ArV1;       // sum of sample x position (from 1), the low halves of the products
  std::uint32_t ArHigh;     // sum of the high halves: v2 is ArV1 + ArHigh
  std::uint32_t Frame450;   // v1 of the track's sector 450 alone, positions from 1
  std::uint32_t Crc32;      // of every byte read (the copy CRC)
};
// samples: the track's length as AccurateRip sees it; what is read past it counts for the CRC only.
void StartTrackChecksums(TrackChecksums* sums, std::uint32_t samples, bool firstTrack, bool lastTrack);
void AddTrackSamples(TrackChecksums* sums, const std::uint8_t* data, std::uint32_t bytes);
inline std::uint32_t ArV2(const TrackChecksums& sums) { return sums.ArV1 + sums.ArHigh; }
// The loops AddTrackSamples can run; the best this processor has is used unless told otherwise.
// Returns false, changing nothing, where the processor lacks it. For tests and benchmarks.
enum class ChecksumKernel { kBest, kPlain, kAvx2 };
bool UseChecksumKernel(ChecksumKernel kernel);

// A disc's table of contents as the ids see it: the listed tracks in order, starts in sectors
// from 0 (00:02:00), and the lead-out.
struct DiscToc {
  std::uint8_t Count = 0;
  std::uint8_t Number[kMaxTracks] = {};
  std::uint32_t Start[kMaxTracks] = {};
  bool Data[kMaxTracks] = {};
  std::uint32_t LeadOut = 0;
};

struct DiscIds {
  std::uint8_t ArTracks = 0;       // audio tracks
  std::uint32_t ArId1 = 0;         // sum of the audio tracks' starts and the lead-out
  std::uint32_t ArId2 = 0;         // sum of start (at least 1) x position, lead-out x (count + 1)
  std::uint32_t CddbId = 0;        // freedb's id of the whole disc
  std::uint32_t AudioLeadOut = 0;  // where the audio ends: a last data session's start - 11400
  char ArName[48] = "";            // dBAR-NNN-xxxxxxxx-xxxxxxxx-xxxxxxxx.bin
  char ArPath[56] = "";            // a/b/c/ and the name
  char MusicBrainzId[29] = "";
  std::string MusicBrainzUrl;
};
// False for a table no id can be made of (no audio track, starts out of order).
bool ComputeDiscIds(const DiscToc& toc, DiscIds* ids);
// The tracks listed by the table-of-contents reader.
DiscToc TocFromTrackTable(ULONG lines);

// What the database said for the disc.
enum class ArAnswer : std::uint8_t {
  kResponse,  // a response that parses, for this disc
  kNotFound,  // 404: the disc is not in the database
  kOff,       // QUILLMAR_ACCURATERIP=off
  kTimeout,
  kRefused,
  kMalformed,  // truncated, or not made of whole pressings
  kOversized,
  kRedirects,
  kWrongDisc,  // no pressing of this disc's track count and ids
  kFailed,     // any other status or failure
};
struct ArResult {
  ArAnswer Answer = ArAnswer::kFailed;
  ULONG Status = 0;  // the HTTP status, when one came
  bool FromCache = false;
  std::vector<std::uint8_t> Response;
};
inline constexpr std::size_t AR_RESPONSE_MAX = 64 * 1024;
inline constexpr ULONG AR_TIMEOUT_MS = 5000;

// Checks a response body against the disc: kResponse when it is whole pressings and one of
// them is this disc's, else kMalformed or kWrongDisc.
ArAnswer CheckArResponse(const std::uint8_t* data, std::size_t size, const DiscIds& ids);

// The cache, then the server at QUILLMAR_ACCURATERIP (the database's own by default; "off"
// never asks), on a thread of its own; a response that parses is kept in the cache.
ArResult LookUpAccurateRip(const DiscIds& ids);
class ArLookup;
std::shared_ptr<ArLookup> StartArLookup(const DiscIds& ids);
// Waits for the answer (never longer than the fetch's timeout).
const ArResult& AwaitArLookup(ArLookup& lookup);

struct TrackVerdict {
  enum Kind : std::uint8_t {
    kAccurate,
    kNotAccurate,
    kNotInDatabase,
    kNoAnswer,
    kDataTrack
  } Kind = kNoAnswer;
  std::uint32_t Confidence = 0;  // the matching pressing's, or the highest of the track's
  std::uint8_t Version = 0;      // 1 or 2
  std::uint32_t Pressing = 0;    // from 1, in the response's order
  std::uint32_t Pressings = 0;   // of this disc in the response
  ArAnswer Why = ArAnswer::kFailed;
};
// entry: the track's place on the disc (0 for the disc's first track).
TrackVerdict JudgeTrack(const ArResult& result, const DiscIds& ids, std::uint32_t entry,
                        const TrackChecksums& sums);
// The verdict line of the message list and the log.
void FormatVerdict(const TrackVerdict& verdict, char* text, std::size_t size);

// What the proof log and the cue sheet say of a rip.
struct TrackProof {
  bool Saved = false;
  std::uint8_t Number = 0;
  std::uint32_t BegSec = 0;
  std::uint32_t EndSec = 0;
  bool Data = false;
  char FileName[256] = "";
  TrackChecksums Sums{};
  TrackVerdict Verdict{};
  APIRET ReadsRc = 0;
  ReadReport Reads{};
  APIRET FactsRc = 0;
  TrackFacts Facts{};
  std::uint32_t ZerosAtStart = 0;  // samples the offset put before the disc's first sector
  std::uint32_t ZerosAtEnd = 0;    // samples it put past the lead-out
};
struct RipProof {
  DriveFacts Drive{};
  DiscToc Toc;
  DiscIds Ids;
  bool IdsKnown = false;
  std::shared_ptr<ArLookup> Lookup;
  std::uint8_t BitsPerSample = 16;
  std::uint32_t SampleRate = 44100;
  bool Wav = true;
  TrackProof Tracks[kMaxTracks];  // by line of the track list
};
// The saved audio tracks the database confirmed, and all saved audio tracks.
int AccurateTracks(const RipProof& proof);
int SavedTracks(const RipProof& proof);

// The proof log's text, its last line the SHA-256 of the lines before it.
std::string ProofLogText(const RipProof& proof);
// The cue sheet of the saved files (16-bit 44100 Hz output only; empty otherwise).
std::string CueSheetText(const RipProof& proof);
