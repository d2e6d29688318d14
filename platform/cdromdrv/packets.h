// The request packets of categories 0x80 and 0x81, and of this driver's own 0x82 (the facts a
// rip's proof names): decoding the parameter packet and filling the data packet, within the
// lengths the caller gave.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
inline constexpr ULONG kCategoryFacts = 0x82;
inline constexpr ULONG kFnDriveFacts = 0x60;
inline constexpr ULONG kFnTrackFacts = 0x61;
inline constexpr ULONG kFnReadReport = 0x62;

// The data packets of the facts requests, byte-packed, little-endian, as the program declares them.
inline constexpr std::uint32_t kReportPositions = 64;
inline constexpr std::uint8_t kOffsetSourceNone = 0;    // no correction known: 0 samples
inline constexpr std::uint8_t kOffsetSourceOption = 1;  // the drive option offset=N
inline constexpr std::uint8_t kOffsetSourceList = 2;    // AccurateRip's drive offset list
#pragma pack(push, 1)
struct DriveFactsPacket {
  char vendor[9];  // INQUIRY vendor, product and revision, trailing blanks cut; empty for an image
  char product[17];
  char revision[5];
  char imagePath[256];  // empty for a real drive
  std::int32_t readOffset;
  std::uint8_t offsetSource;
  std::uint8_t overread;
  std::uint8_t verify;
  std::uint8_t carefulReads;
  std::uint8_t retries;
  char catalog[14];
};
struct TrackFactsPacket {
  std::uint32_t pregapSec;
  char isrc[13];
};
struct ReadReportPacket {
  std::uint32_t reads, rereads, repaired, unverified, madeUp, positionCount;
  std::uint32_t positions[kReportPositions];
};
#pragma pack(pop)
static_assert(sizeof(DriveFactsPacket) == 310 && offsetof(DriveFactsPacket, product) == 9 &&
              offsetof(DriveFactsPacket, revision) == 26 && offsetof(DriveFactsPacket, imagePath) == 31 &&
              offsetof(DriveFactsPacket, readOffset) == 287 &&
              offsetof(DriveFactsPacket, offsetSource) == 291 &&
              offsetof(DriveFactsPacket, overread) == 292 && offsetof(DriveFactsPacket, verify) == 293 &&
              offsetof(DriveFactsPacket, carefulReads) == 294 && offsetof(DriveFactsPacket, retries) == 295 &&
              offsetof(DriveFactsPacket, catalog) == 296);
static_assert(sizeof(TrackFactsPacket) == 17 && offsetof(TrackFactsPacket, isrc) == 4);
static_assert(sizeof(ReadReportPacket) == 24 + 4 * kReportPositions &&
              offsetof(ReadReportPacket, madeUp) == 16 && offsetof(ReadReportPacket, positions) == 24);

struct Request {
  enum Kind {
    kDeviceStatus,
    kSeek,
    kReadLong,
    kPlayAudio,
    kStopAudio,
    kDiskInfo,
    kTrackInfo,
    kDriveFacts,
    kTrackFacts,
    kReadReport
  } kind;
  std::uint32_t sector = 0;  // Seek, Read Long, Play Audio, Read Report: the first sector
  std::uint32_t count = 0;   // Read Long: NumOfSec
  std::uint32_t end = 0;     // Play Audio, Read Report: EndSec
  unsigned track = 0;        // Get Audio Track Info, Track Facts: TrackNumber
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
// Copies a packet into the caller's data packet, which DecodeRequest found long enough.
template <typename Packet>
ULONG PutPacket(const Packet& packet, void* data) {
  std::memcpy(data, &packet, sizeof packet);
  return sizeof packet;
}
// Copies text into a fixed field, cut to leave room for its terminating zero.
template <std::size_t N>
void PutText(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

}  // namespace cdromdrv
