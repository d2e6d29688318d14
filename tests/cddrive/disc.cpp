// The disc layer: sectors, stream and sub-channel from the image backend.
#include "disc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cddrive {

// Turns a disc image into what a drive delivers: raw sectors, a byte stream across them and the Q
// sub-channel. Open must supply the backend first, as the reads and the layout come from it.
// Stream works out which sectors cover a byte range and gets them through Read, which fills with
// zeros past the lead-out. SubQ builds its twelve bytes from the track layout and the time
// conversion here, where sector 0 is 00:02:00 because 150 frames are added.
void ToMsf(std::uint32_t lba, std::uint8_t* m, std::uint8_t* s, std::uint8_t* f) {
  const std::uint32_t a = lba + 150;
  *m = std::uint8_t(a / 4500);
  *s = std::uint8_t(a / 75 % 60);
  *f = std::uint8_t(a % 75);
}

std::uint32_t FromMsf(std::uint8_t m, std::uint8_t s, std::uint8_t f) {
  // The sum is unsigned: 00:02:00 gives 0, and any earlier time wraps to a very large sector
  // number.
  return std::uint32_t(m) * 4500 + std::uint32_t(s) * 75 + f - 150;
}

std::unique_ptr<Disc> Disc::Open(const std::string& image, std::string* error) {
  auto backend = cdromdrv::OpenImage(image, error);
  if (!backend) return nullptr;
  auto disc = std::unique_ptr<Disc>(new Disc);
  disc->backend_ = std::move(backend);
  return disc;
}

bool Disc::IsData(std::uint32_t sector) const {
  const cdromdrv::TrackEntry* t = Layout().TrackAt(sector);
  return t && (t->control & cdromdrv::kControlData);
}

bool Disc::HasData() const {
  return std::any_of(Layout().tracks.begin(), Layout().tracks.end(),
                     [](const cdromdrv::TrackEntry& t) { return t.control & cdromdrv::kControlData; });
}

bool Disc::HasAudio() const {
  return std::any_of(Layout().tracks.begin(), Layout().tracks.end(),
                     [](const cdromdrv::TrackEntry& t) { return !(t.control & cdromdrv::kControlData); });
}

unsigned Disc::TrackOf(std::uint32_t sector) const {
  if (sector >= LeadOut()) return 0xAA;
  const cdromdrv::TrackEntry* t = Layout().TrackAt(sector);
  // The entry's place in the track list, added to the first track's number, gives the track
  // number; 0 means that no track holds the sector.
  return t ? Layout().firstTrack + unsigned(t - Layout().tracks.data()) : 0;
}

bool Disc::Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) const {
  const std::uint32_t end = LeadOut();
  // Testing start first keeps end - start from wrapping. With the lead-out at 1000, five sectors
  // from 998 give two read and three zeroed.
  const std::uint32_t inside = start >= end ? 0 : std::min(count, end - start);
  if (inside && backend_->Read(start, inside, out) != 0) return false;
  std::memset(out + std::size_t(inside) * kRawBytes, 0, std::size_t(count - inside) * kRawBytes);
  return true;
}

bool Disc::Stream(std::int64_t pos, std::size_t len, std::uint8_t* out) const {
  std::size_t done = 0;
  // Bytes before the disc's start are silence: position -100 with length 300 gives 100 zeros, then
  // 200 bytes from position 0.
  if (pos < 0) {
    done = std::min<std::size_t>(len, std::size_t(-pos));
    std::memset(out, 0, done);
    pos += std::int64_t(done);
  }
  if (done == len) return true;
  const auto first = std::uint32_t(pos / kRawBytes);
  const std::size_t skip = std::size_t(pos % kRawBytes);
  // Rounds up to whole sectors, counting the skipped bytes: two bytes starting at a sector's last
  // byte need two sectors.
  const std::uint32_t count = std::uint32_t((skip + len - done + kRawBytes - 1) / kRawBytes);
  std::vector<std::uint8_t> raw(std::size_t(count) * kRawBytes);
  if (!Read(first, count, raw.data())) return false;
  std::memcpy(out + done, raw.data() + skip, len - done);
  return true;
}

const cdromdrv::TrackEntry* Disc::PregapOf(std::uint32_t sector) const {
  for (const cdromdrv::TrackEntry& t : Layout().tracks) {
    if (t.index0 && sector >= *t.index0 && sector < t.start) return &t;
  }
  return nullptr;
}

void Disc::SubQ(std::uint32_t sector, std::uint8_t q[12]) const {
  // In a track's pregap the sub-channel names that track, index 00, and counts down to INDEX 01.
  const cdromdrv::TrackEntry* gap = PregapOf(sector);
  const cdromdrv::TrackEntry* t = gap ? gap : Layout().TrackAt(sector);
  const unsigned track = gap ? Layout().firstTrack + unsigned(gap - Layout().tracks.data()) : TrackOf(sector);
  // In a pregap the last sector before INDEX 01 gives 1; from the track's start on, the count runs
  // up from 0.
  const std::uint32_t rel = gap ? gap->start - sector : t ? sector - t->start : 0;
  q[0] = t ? std::uint8_t((t->control & 0xF0) | 1) : 1;
  // The lead-out's 0xAA is stored as it is, since it is a marker and not a number to convert.
  q[1] = track == 0xAA ? 0xAA : Bcd(track);
  q[2] = Bcd(gap ? 0 : 1);
  // The time within the track counts from 00:00:00, the absolute time from 00:02:00.
  q[3] = Bcd(rel / 4500);
  q[4] = Bcd(rel / 75 % 60);
  q[5] = Bcd(rel % 75);
  q[6] = 0;
  std::uint8_t m, s, f;
  ToMsf(sector, &m, &s, &f);
  q[7] = Bcd(m);
  q[8] = Bcd(s);
  q[9] = Bcd(f);
  // CRC-16 (x^16 + x^12 + x^5 + 1) over the ten bytes, stored inverted.
  std::uint16_t crc = 0;
  for (int i = 0; i < 10; ++i) {
    crc ^= std::uint16_t(q[i] << 8);
    // The top bit decides whether the polynomial is applied after the shift; 0x1021 leaves out
    // x^16, which the shift itself drops.
    for (int b = 0; b < 8; ++b) crc = std::uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  crc = std::uint16_t(~crc);
  q[10] = std::uint8_t(crc >> 8);
  q[11] = std::uint8_t(crc);
}

}  // namespace cddrive
