// The requests every image fuzzer sends once its image is written: open the drive, ask for the
// status, the disc and every track, read each track's start, the sector before it and the end
// of the disc, and stop the process where an answer contradicts the disc it describes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/cdromdrv/cdromdrv.h"

namespace fuzz {

inline constexpr std::size_t kSectorBytes = 2352;

inline ULONG Request(cdromdrv::Device& device, ULONG category, ULONG function, const char* parm,
                     ULONG parmLen, void* out, ULONG outLen) {
  ULONG filled = 0;
  const ULONG rc = device.IOCtl(category, function, parm, parmLen, out, outLen, &filled);
  if (filled > outLen) std::abort();  // the driver wrote past what it was given
  return rc;
}

// Read Long of `count` sectors from lba, into a buffer exactly that long so an overrun shows.
inline void ReadLong(cdromdrv::Device& device, std::uint32_t lba, std::uint8_t count) {
  char parm[14] = {'C', 'D', '0', '1', 0, char(count), 0};
  std::memcpy(parm + 7, &lba, 4);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[count * kSectorBytes]);
  Request(device, 0x80, 0x72, parm, sizeof parm, out.get(), ULONG(count * kSectorBytes));
}

// Opens the image at path in an image drive (no sound device behind its player) and sends the
// requests above.
inline void ExerciseImage(const std::string& path) {
  static const bool silent = [] {
    cdromdrv::SetAudioSinkFactory([] { return std::unique_ptr<cdromdrv::AudioSink>(); });
    return true;
  }();
  (void)silent;
  cdromdrv::DriveSpec spec;
  spec.kind = cdromdrv::DriveSpec::kImage;
  spec.path = path;
  auto device = cdromdrv::OpenDevice(spec);
  if (!device) return;
  char parm[14] = {'C', 'D', '0', '1'};
  std::uint8_t status[4] = {};
  if (Request(*device, 0x80, 0x60, parm, 4, status, sizeof status) != 0) return;
  std::uint8_t disk[6] = {};
  if (Request(*device, 0x81, 0x61, parm, 4, disk, sizeof disk) != 0) return;
  const unsigned first = disk[0], last = disk[1];
  const std::uint32_t leadOut = (disk[4] * 60u + disk[3]) * 75u + disk[2] - 150u;
  if (first < 1 || last < first || last > 99) std::abort();  // the disc info must describe a disc
  // One past each end as well, which must be refused.
  for (unsigned t = first - 1; t <= last + 1; ++t) {
    std::uint8_t info[5] = {};
    parm[4] = char(t);
    if (Request(*device, 0x81, 0x62, parm, 5, info, sizeof info) != 0) {
      if (t >= first && t <= last) std::abort();
      continue;
    }
    if (t < first || t > last) std::abort();
    const std::uint32_t lba = (info[2] * 60u + info[1]) * 75u + info[0] - 150u;
    if (lba >= leadOut) std::abort();
    ReadLong(*device, lba, 2);
    if (lba > 0) ReadLong(*device, lba - 1, 1);  // the gap, or the previous track's end
  }
  ReadLong(*device, leadOut - 1, 1);
  ReadLong(*device, leadOut - 1, 2);  // across the lead-out: refused
}

}  // namespace fuzz
