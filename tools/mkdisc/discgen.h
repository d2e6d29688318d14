// Generated CD images (CUE/BIN) for the demo disc and for tests: describe a disc, write it, and
// know the bytes every sector must read back as.
//
// Use from a test: link quillmar_discgen, then
//   discgen::DiscDesc d;
//   d.tracks = {discgen::Audio(150), discgen::Audio(discgen::Seconds(2.5))};
//   discgen::WrittenDisc disc;
//   std::string error;
//   ASSERT_TRUE(discgen::WriteDisc(d, dir, &disc, &error)) << error;
//   // disc.cuePath is the image; disc.layout has every track's start sector and control byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace discgen {

inline constexpr std::uint32_t kSectorBytes = 2352;
inline constexpr std::uint32_t kSectorsPerSecond = 75;
inline constexpr std::uint32_t kSamplesPerSector = 588;  // stereo 16-bit frames

struct TrackDesc {
  enum Type { kAudio, kData } type = kAudio;  // kData: a mode 1 track stored as raw 2352-byte sectors
  std::uint32_t sectors = 0;                  // from INDEX 01 to the end of the track
  std::uint32_t pregap = 0;                   // PREGAP: silence on the disc that no file holds
  std::uint32_t gap = 0;                      // INDEX 00: sectors stored in the file before INDEX 01
  std::uint32_t postgap = 0;                  // POSTGAP: silence after the track that no file holds
  bool dcp = false;                           // FLAGS DCP: digital copy permitted
  bool pre = false;                           // FLAGS PRE: pre-emphasis
  bool fourChannel = false;                   // FLAGS 4CH
  std::string isrc;                           // ISRC, written as given; empty: none
};

struct DiscDesc {
  std::vector<TrackDesc> tracks;
  bool filePerTrack = false;  // one FILE per track (NAME-01.bin, ...) instead of one NAME.bin
  // With one FILE per track: each INDEX 00 gap at the end of the previous track's file (its
  // INDEX 00 line before the track's own FILE line), as rippers that append gaps write them.
  bool gapsInPreviousFile = false;
  std::string name = "disc";
  unsigned firstTrack = 1;  // number of the first TRACK in the sheet
  std::string catalog;      // CATALOG, written as given; empty: none
};

// Shorthands for a track description.
std::uint32_t Seconds(double seconds);  // rounded to whole sectors
TrackDesc Audio(std::uint32_t sectors);
TrackDesc Data(std::uint32_t sectors);

// Where each track lies on the disc, in sector numbers (00:02.00 is sector 0).
struct TrackLayout {
  unsigned number = 0;
  std::uint32_t start = 0;    // INDEX 01
  std::uint32_t sectors = 0;  // INDEX 01 to the next track's first sector (gaps included)
  std::uint8_t control = 0;   // control nibble in bits 7-4, ADR 1 in bits 3-0
};
struct DiscLayout {
  unsigned firstTrack = 1;
  unsigned lastTrack = 0;
  std::vector<TrackLayout> tracks;
  std::uint32_t leadOut = 0;  // first sector after the last track
};
DiscLayout ComputeLayout(const DiscDesc& desc);

struct WrittenDisc {
  std::string cuePath;
  std::vector<std::string> binPaths;
  DiscLayout layout;
};

// Writes NAME.cue and its BIN file(s) into dir (which must exist). False and a message on failure.
bool WriteDisc(const DiscDesc& desc, const std::string& dir, WrittenDisc* out, std::string* error);

// The 2352 bytes that sector `sector` of the disc reads as (PREGAP and POSTGAP read as zeros).
// False when the sector is at or past the lead-out.
bool ExpectedSector(const DiscDesc& desc, std::uint32_t sector, std::uint8_t* out);

// Parses the text form of a description (see tools/mkdisc/README.md). False and a message naming
// the line on error.
bool ParseDescription(const std::string& text, DiscDesc* out, std::string* error);

}  // namespace discgen
