// Decoding and filling the byte-packed little-endian packets of the CD-ROM requests.
#include "platform/cdromdrv/packets.h"

#include <cstring>

#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {
namespace {

// Turns a caller's raw parameter packet into a Request and writes the answers back byte by byte.
// DecodeRequest finds the row of the table below by category and function, proves the lengths
// against it, and only then reads the signature and fields. The filling functions take no length,
// so they count on DecodeRequest having accepted the same request first. Nothing is kept between
// calls.
struct Shape {
  ULONG category, function;
  Request::Kind kind;
  ULONG parmLen;  // the whole parameter packet
  ULONG dataLen;  // the fixed data packet; Read Long's depends on NumOfSec
};

// A row is found by both numbers, since 0x50 is Seek in category 0x80 and Play Audio in 0x81. The
// lengths are minimums, so longer packets pass.
constexpr Shape kShapes[] = {
    {kCategoryDisk, kFnDeviceStatus, Request::kDeviceStatus, 4, 4},
    {kCategoryDisk, kFnSeek, Request::kSeek, 9, 0},
    {kCategoryDisk, kFnReadLong, Request::kReadLong, 14, 0},
    {kCategoryAudio, kFnPlayAudio, Request::kPlayAudio, 13, 0},
    // The program passes 5 bytes; the fifth has no meaning, so 4 are enough.
    {kCategoryAudio, kFnStopAudio, Request::kStopAudio, 4, 0},
    // The track number byte has no meaning for the disc info.
    {kCategoryAudio, kFnDiskInfo, Request::kDiskInfo, 4, 6},
    {kCategoryAudio, kFnTrackInfo, Request::kTrackInfo, 5, 5},
    {kCategoryFacts, kFnDriveFacts, Request::kDriveFacts, 4, sizeof(DriveFactsPacket)},
    {kCategoryFacts, kFnTrackFacts, Request::kTrackFacts, 5, sizeof(TrackFactsPacket)},
    {kCategoryFacts, kFnReadReport, Request::kReadReport, 12, sizeof(ReadReportPacket)},
};

// Built from bytes because the fields lie at odd offsets such as 5 and 7; the casts keep the top
// byte from being shifted into a sign bit.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

// On any error *out is left untouched.
ULONG DecodeRequest(ULONG category, ULONG function, const void* parm, ULONG parmLen, ULONG dataLen,
                    Request* out) {
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (s.category == category && s.function == function) shape = &s;
  }
  if (!shape) return kErrUnknownCommand;
  // Must come before the first read of p: Play Audio's last field ends at byte 13, exactly its
  // minimum length.
  if (!parm || parmLen < shape->parmLen || dataLen < shape->dataLen) return kErrBadLength;
  const auto* p = static_cast<const std::uint8_t*>(parm);
  if (std::memcmp(p, "CD01", 4) != 0) return kErrUnknownCommand;

  Request r{shape->kind};
  switch (r.kind) {
    // These three carry an address mode at byte 4, which moves their sector fields on; Read Report
    // has none, so its first sector starts at byte 4.
    case Request::kSeek:
    case Request::kReadLong:
    case Request::kPlayAudio:
      // Only sector numbers are accepted; MSF addresses (mode 1) are refused.
      if (p[4] != 0) return kErrInvalidParameter;
      break;
    default:
      break;
  }
  switch (r.kind) {
    case Request::kSeek:
      r.sector = U32(p + 5);
      break;
    case Request::kReadLong:
      r.count = std::uint32_t(p[5]) | std::uint32_t(p[6]) << 8;
      r.sector = U32(p + 7);
      // Ten sectors need 23520 bytes; a count of 0 passes with any data length.
      if (std::uint64_t(dataLen) < std::uint64_t(r.count) * 2352) return kErrBadLength;
      break;
    case Request::kPlayAudio:
      r.sector = U32(p + 5);
      r.end = U32(p + 9);
      break;
    case Request::kTrackInfo:
    case Request::kTrackFacts:
      r.track = p[4];
      break;
    case Request::kReadReport:
      r.sector = U32(p + 4);
      r.end = U32(p + 8);
      if (r.end < r.sector) return kErrInvalidParameter;
      break;
    default:
      break;
  }
  *out = r;
  return kOk;
}

// The fields are plain binary. LBA 0 gives 150 frames, so 0, 2, 0, 0 is written: frame 0, second
// 2, minute 0.
void PutMsf(std::uint32_t lba, std::uint8_t* out) {
  const std::uint32_t frames = lba + 150;
  out[0] = std::uint8_t(frames % 75);
  out[1] = std::uint8_t(frames / 75 % 60);
  out[2] = std::uint8_t(frames / 4500);
  out[3] = 0;
}

ULONG PutDeviceStatus(ULONG status, void* data) {
  auto* d = static_cast<std::uint8_t*>(data);
  for (int i = 0; i < 4; ++i) d[i] = std::uint8_t(status >> (8 * i));
  return 4;
}

// The lead-out address follows the two track bytes directly, at offsets 2 to 5.
ULONG PutDiskInfo(unsigned firstTrack, unsigned lastTrack, std::uint32_t leadOut, void* data) {
  auto* d = static_cast<std::uint8_t*>(data);
  d[0] = std::uint8_t(firstTrack);
  d[1] = std::uint8_t(lastTrack);
  PutMsf(leadOut, d + 2);
  return 6;
}

ULONG PutTrackInfo(std::uint32_t start, std::uint8_t control, void* data) {
  auto* d = static_cast<std::uint8_t*>(data);
  PutMsf(start, d);
  d[4] = control;
  return 5;
}

}  // namespace cdromdrv
