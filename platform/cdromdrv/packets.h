// The request packets of categories 0x80 and 0x81: decoding the parameter packet and filling
// the data packet, within the lengths the caller gave.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace cdromdrv {

inline constexpr ULONG kCategoryDisk = 0x80;
inline constexpr ULONG kCategoryAudio = 0x81;
inline constexpr ULONG kFnDeviceStatus = 0x60;
inline constexpr ULONG kFnSeek = 0x50;
inline constexpr ULONG kFnReadLong = 0x72;
inline constexpr ULONG kFnPlayAudio = 0x50;
inline constexpr ULONG kFnStopAudio = 0x51;
inline constexpr ULONG kFnDiskInfo = 0x61;
inline constexpr ULONG kFnTrackInfo = 0x62;

struct Request {
  enum Kind { kDeviceStatus, kSeek, kReadLong, kPlayAudio, kStopAudio, kDiskInfo, kTrackInfo } kind;
  std::uint32_t sector = 0;  // Seek, Read Long, Play Audio: the first sector
  std::uint32_t count = 0;   // Read Long: NumOfSec
  std::uint32_t end = 0;     // Play Audio: EndSec
  unsigned track = 0;        // Get Audio Track Info: TrackNumber
};

// Decodes one request: checks category and function, the "CD01" signature, the parameter
// length, the address mode and that the data packet is long enough for the answer.
ULONG DecodeRequest(ULONG category, ULONG function, const void* parm, ULONG parmLen, ULONG dataLen,
                    Request* out);

// An LBA as the 4-byte MSF address of the data packets (frame, second, minute, 0).
void PutMsf(std::uint32_t lba, std::uint8_t* out);
// Data packets; the caller has checked the length with DecodeRequest. Return the bytes written.
ULONG PutDeviceStatus(ULONG status, void* data);
ULONG PutDiskInfo(unsigned firstTrack, unsigned lastTrack, std::uint32_t leadOut, void* data);
ULONG PutTrackInfo(std::uint32_t start, std::uint8_t control, void* data);

}  // namespace cdromdrv
