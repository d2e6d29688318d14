// How real drives misbehave, each a setting of the software drive: read offset, jitter, dropped
// and repeated samples, failing, garbled and unreliable sectors, a drive that refuses READ CD on
// audio, read speed and seek time, a read cache; and what kernel the drive sits under.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cddrive {

struct SectorRange {
  std::uint32_t first = 0, last = 0;  // inclusive
  bool Covers(std::uint32_t s) const { return s >= first && s <= last; }
};

struct Faults {
  // The drive's read offset in samples, as offset lists give it: it delivers each sector's
  // samples from this many samples earlier on the disc (later when negative).
  int offset = 0;
  unsigned jitter = 0;  // up to this many samples a read that does not continue the last is off by
  std::vector<std::uint32_t> drops;    // a sample is lost at the start of this sector, on its first read
  std::vector<std::uint32_t> repeats;  // a sample comes twice at the start of this sector, on its first read
  std::vector<SectorRange> fails;      // unrecovered read error, every time
  std::vector<SectorRange> garbage;    // different noise every time
  struct Flaky {
    SectorRange range;
    unsigned every;  // reads right once in this many reads; noise otherwise
  };
  std::vector<Flaky> flaky;
  bool noAudioReadCd = false;  // READ CD of audio sectors refused, as some old drives do
  double speed = 0;            // times 75 sectors a second; 0: as fast as the image reads
  unsigned seekMs = 0;         // a read that does not continue the last waits this long first
  unsigned cacheSectors = 0;   // sectors the drive keeps from its last reads and hands out again
  bool noTimedChange = false;  // a kernel before CDROM_TIMED_MEDIA_CHANGE
  bool root = false;           // the caller is root: no command filter on packets
  bool overread = false;       // audio reads go on into the lead-out, kOverreadSectors far

  bool Fails(std::uint32_t first, std::uint32_t count) const;
  // Whether a read of these sectors meets a failing or garbled one.
  bool Touches(std::uint32_t first, std::uint32_t count) const;
};

inline constexpr std::uint32_t kOverreadSectors = 100;

// Parses "offset=6,overread,jitter=20,drop=300,repeat=310,fail=10-12,garbage=40,flaky=50-51:3,noreadcd,
// speed=8,seek=5,cache=64,notimed,root" (empty: a drive that reads right).
bool ParseFaults(const std::string& text, Faults* out, std::string* error);

}  // namespace cddrive
