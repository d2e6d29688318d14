// The drive: MMC command descriptor blocks answered with data or with fixed-format sense data,
// from the disc in the tray and the drive's faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disc.h"
#include "faults.h"
#include "state.h"

namespace cddrive {

struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
};

struct Answer {
  bool ok = true;
  Sense sense;
  std::size_t length = 0;  // bytes of data filled
};

// Sense keys and their common codes.
inline constexpr Sense kNoMedium{0x02, 0x3A, 0x01}, kTrayOpen{0x02, 0x3A, 0x02},
    kBecomingReady{0x02, 0x04, 0x01}, kUnknownFormat{0x02, 0x30, 0x00}, kReadError{0x03, 0x11, 0x00},
    kBadOpcode{0x05, 0x20, 0x00}, kBadAddress{0x05, 0x21, 0x00}, kBadField{0x05, 0x24, 0x00},
    kWrongMode{0x05, 0x64, 0x00}, kRemovalPrevented{0x05, 0x53, 0x02};

class Drive {
 public:
  Drive(SharedState* state, Faults faults) : state_(state), faults_(std::move(faults)) {}

  // One command: the CDB, and the data buffer it reads into (or writes from).
  Answer Execute(const std::uint8_t* cdb, std::size_t cdbLen, std::uint8_t* buf, std::size_t bufLen);
  // The sense of the last command, in fixed format (18 bytes at most).
  std::size_t FixedSense(std::uint8_t* out, std::size_t len) const;
  // User data of 2048-byte sectors, as the block device reads them.
  bool ReadBlocks(std::uint32_t first, std::uint32_t count, std::uint8_t* out, Sense* sense);
  // The disc when the drive is ready, else null and why.
  std::shared_ptr<Disc> Ready(Sense* why);

  SharedState* state() const { return state_; }
  const Faults& faults() const { return faults_; }

 private:
  Answer Fail(Sense s);
  Answer Done(std::size_t length) { return Answer{true, {}, length}; }
  Answer ReadCd(std::uint32_t lba, std::uint32_t count, unsigned type, std::uint8_t fields, std::uint8_t sub,
                std::uint8_t* buf, std::size_t bufLen);
  bool ReadAudio(const Disc& disc, std::uint32_t lba, std::uint32_t count, std::uint8_t* out);
  bool ReadData(const Disc& disc, std::uint32_t lba, std::uint32_t count, std::uint8_t* out);
  void Delay(std::uint32_t lba, std::uint32_t count);
  void Noise(std::uint32_t lba, std::uint8_t* sector);
  Answer ReadToc(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen);
  Answer ReadSubChannel(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen);
  Answer Play(std::uint32_t from, std::uint32_t to);
  Answer GetConfiguration(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen);
  Answer EventStatus(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen);
  Answer ModeSense(const std::uint8_t* cdb, bool ten, std::uint8_t* buf, std::size_t bufLen);
  Answer StartStop(const std::uint8_t* cdb);
  // Where the optical head is, and the audio status byte of READ SUB-CHANNEL.
  std::uint32_t Position(std::uint8_t* audioStatus);
  // The unit attention a new medium leaves for the next command; true with `a` when it is met.
  bool UnitAttention(std::uint8_t opcode, Answer* a);
  // INQUIRY's vital product data: the pages there are, and the unit's serial number.
  Answer VitalProductData(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen);
  // MODE SENSE of the error recovery (01) and CD audio control (0E) pages, and of all pages.
  Answer ModePages(const std::uint8_t* cdb, bool ten, std::uint8_t* buf, std::size_t bufLen);

  SharedState* state_;
  const Faults faults_;
  std::shared_ptr<Disc> disc_;
  std::uint64_t discGeneration_ = 0;
  Sense last_;
  // What the reads have done so far: where the last ended, its shift, each sector's reads.
  std::int64_t lastEnd_ = -1;
  int shift_ = 0;
  std::uint64_t noise_ = 0x9E3779B97F4A7C15ull;
  std::map<std::uint32_t, unsigned> readsOf_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> cache_;
  std::vector<std::uint32_t> cacheOrder_;
  std::uint32_t head_ = 0;
  bool completedShown_ = true;
};

}  // namespace cddrive
