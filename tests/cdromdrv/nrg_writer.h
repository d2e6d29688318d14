// A small NRG writer for the tests: disc-at-once and track-at-once images in the old (NERO) and
// the new (NER5) form, with stamped sectors, and the disc a drive should deliver from them,
// computed from the bytes written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nrgtest {

// Track modes as the layout chunks store them.
inline constexpr std::uint8_t kAudio = 0x07;     // 2352 bytes
inline constexpr std::uint8_t kMode1 = 0x00;     // 2048 bytes
inline constexpr std::uint8_t kMode2 = 0x03;     // 2336 bytes
inline constexpr std::uint8_t kMode1Raw = 0x05;  // 2352 bytes
inline constexpr std::uint8_t kMode2Raw = 0x06;  // 2352 bytes

struct NrgTrack {
  std::uint8_t mode = kAudio;
  std::uint32_t sectors = 0;  // from INDEX 01 to the track's end
  // Disc at once: sectors stored before INDEX 01 (for track 1, 150 are the two seconds before
  // sector 0). Track at once: sectors of silence before the track, stored nowhere.
  std::uint32_t pregap = 0;
  std::uint8_t flags = 0;  // copy (0x20), pre-emphasis (0x10), four channels (0x80), in the cue chunk
  std::string isrc;        // disc at once: the entry's 12 ISRC bytes (cut or padded with zeros)
};

struct NrgDesc {
  bool ner5 = true;  // NER5 with DAOX/ETN2/CUEX, else NERO with DAOI/ETNF/CUES
  bool dao = true;
  unsigned firstTrack = 1;
  std::vector<NrgTrack> tracks;
  bool cue = true;
  bool sinf = true;
  bool end = true;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> extra;  // chunks before END!
  std::string catalog;  // disc at once: the head's 13 catalogue bytes (cut or padded with zeros)
};

struct WrittenNrg {
  std::vector<std::uint8_t> bytes;
  struct Chunk {
    std::string id;
    std::size_t offset;  // of its id in bytes
  };
  std::vector<Chunk> chunks;
  std::size_t dataEnd = 0;  // where the chain starts

  // The disc as a drive should report and deliver it.
  unsigned first = 1;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint8_t> controls;
  std::uint32_t leadOut = 0;
  std::vector<std::uint8_t> Sector(std::uint32_t sector) const;

  std::size_t ChunkOffset(const std::string& id) const;  // of the first chunk with this id
  void Put32(std::size_t at, std::uint32_t v);           // big-endian, into bytes
  void Save(const std::string& path) const;

  struct Stored {
    std::int64_t offset;  // -1: silence
    std::uint8_t mode;
  };
  std::vector<Stored> disc;  // one per disc sector from 0
};

WrittenNrg MakeNrg(const NrgDesc& desc);

}  // namespace nrgtest
