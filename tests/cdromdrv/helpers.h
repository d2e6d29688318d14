// Shared pieces of the driver tests: temporary directories, generated images, and the request
// packets built byte by byte as the program sends them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdisc/discgen.h"

namespace cdtest {

using TempDir = testsupport::TempDir;

// Writes the disc into dir; fails the test on error.
discgen::WrittenDisc Write(const discgen::DiscDesc& desc, const TempDir& dir);
std::unique_ptr<cdromdrv::Device> OpenImage(const std::string& path, const std::string& options = "",
                                            cdromdrv::DriveSpec::Kind kind = cdromdrv::DriveSpec::kImage);
// The two ways a one-file BIN/CUE is read: the image reader, and libcdio's own driver through the
// real drive's code. Tests that hold for both run on each.
inline constexpr cdromdrv::DriveSpec::Kind kFileKinds[] = {cdromdrv::DriveSpec::kImage,
                                                           cdromdrv::DriveSpec::kCdioImage};
std::string KindName(const testing::TestParamInfo<cdromdrv::DriveSpec::Kind>& info);
void WriteText(const std::string& path, const std::string& text);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t size);

// Packets exactly as long as the program makes them; each call puts the packet on the heap
// with exactly its length, so any read beyond it is caught by the address sanitizer.
std::vector<std::uint8_t> Sig();
std::vector<std::uint8_t> ReadLongParm(std::uint32_t start, std::uint16_t count, std::uint8_t addrMode = 0);
std::vector<std::uint8_t> SeekParm(std::uint32_t sector, std::uint8_t addrMode = 0);
std::vector<std::uint8_t> PlayParm(std::uint32_t start, std::uint32_t end, std::uint8_t addrMode = 0);
std::vector<std::uint8_t> TrackParm(std::uint8_t track);

struct Answer {
  ULONG rc = 0;
  std::vector<std::uint8_t> data;
};
// Sends one request; the data packet is a heap block of exactly dataLen bytes.
Answer Send(cdromdrv::Device& dev, ULONG category, ULONG function, std::vector<std::uint8_t> parm,
            ULONG dataLen);

ULONG Status(cdromdrv::Device& dev, ULONG* status = nullptr);
Answer ReadLong(cdromdrv::Device& dev, std::uint32_t start, std::uint16_t count);
ULONG Play(cdromdrv::Device& dev, std::uint32_t start, std::uint32_t end);
ULONG Stop(cdromdrv::Device& dev);

// The disc as the driver reports it through Get Audio Disk Info and Get Audio Track Info.
struct ReportedTrack {
  std::uint32_t start;
  std::uint8_t control;
  bool operator==(const ReportedTrack&) const = default;
};
struct ReportedDisc {
  ULONG rc = 0;
  unsigned first = 0, last = 0;
  std::uint32_t leadOut = 0;  // in sectors (the MSF less 150 frames)
  std::vector<ReportedTrack> tracks;
};
ReportedDisc Report(cdromdrv::Device& dev);
std::uint32_t MsfToSector(const std::uint8_t* msf);

// Reads that reach the end of a track of a disc of two tracks, 100 and 50 sectors: alone, ending
// there, across it, the disc's last sector, and a whole transfer up to the lead-out.
struct SectorRange {
  std::uint32_t start, count;
};
inline constexpr SectorRange kReadsEndingATrack[] = {{99, 1}, {90, 10}, {95, 10}, {149, 1}, {123, 27}};

}  // namespace cdtest
