// The disc in the drive: an image read through the driver's own image backends, as the sectors,
// the sub-channel and the audio stream a drive reads from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cdromdrv/backend.h"

namespace cddrive {

inline constexpr std::uint32_t kRawBytes = 2352;
inline constexpr std::uint32_t kDataBytes = 2048;

class Disc {
 public:
  static std::unique_ptr<Disc> Open(const std::string& image, std::string* error);

  const cdromdrv::DiscLayout& Layout() const { return backend_->Layout(); }
  std::uint32_t LeadOut() const { return Layout().leadOut; }
  bool IsData(std::uint32_t sector) const;
  bool HasData() const;
  bool HasAudio() const;
  // The track number holding a sector (0 before the first track, 0xAA from the lead-out on).
  unsigned TrackOf(std::uint32_t sector) const;

  // Raw sectors; those past the lead-out read as zeros.
  bool Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) const;
  // len bytes of the audio stream from byte `pos` of the disc (negative: before sector 0, zeros).
  bool Stream(std::int64_t pos, std::size_t len, std::uint8_t* out) const;
  // The track whose pregap (INDEX 00 to INDEX 01) holds the sector, or null.
  const cdromdrv::TrackEntry* PregapOf(std::uint32_t sector) const;
  // The disc's catalogue number and a track's ISRC, as the image has them; empty when none.
  const std::string& Catalog() const { return Layout().catalog; }
  // The Q sub-channel of a sector in position mode: 10 bytes and their CRC.
  void SubQ(std::uint32_t sector, std::uint8_t q[12]) const;

 private:
  std::unique_ptr<cdromdrv::Backend> backend_;
};

// Sector numbers and minute:second:frame addresses (sector 0 is 00:02:00).
void ToMsf(std::uint32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f);
std::uint32_t FromMsf(std::uint8_t m, std::uint8_t s, std::uint8_t f);
inline std::uint8_t Bcd(unsigned v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace cddrive
