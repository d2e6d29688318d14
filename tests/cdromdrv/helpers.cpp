// Shared pieces of the driver tests.
#include "helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

namespace cdtest {

// Builds the driver's requests as byte blocks, sends them and decodes the replies, and also writes
// and reads the files the tests need. Each parameter block begins with the four signature bytes,
// and its multi-byte numbers are stored low byte first. All requests pass through Send, which
// returns the code and, on success, the data; Status, ReadLong, Play, Stop and Report are built on
// it. Most problems are recorded as gtest failures while the helper carries on, so callers still
// have to look at the returned code.
discgen::WrittenDisc Write(const discgen::DiscDesc& desc, const TempDir& dir) {
  discgen::WrittenDisc disc;
  std::string error;
  EXPECT_TRUE(discgen::WriteDisc(desc, dir.path().string(), &disc, &error)) << error;
  return disc;
}

std::unique_ptr<cdromdrv::Device> OpenImage(const std::string& path, const std::string& options,
                                            cdromdrv::DriveSpec::Kind kind) {
  cdromdrv::DriveSpec spec;
  spec.kind = kind;
  spec.path = path;
  spec.options = options;
  return cdromdrv::OpenDevice(spec);
}

std::string KindName(const testing::TestParamInfo<cdromdrv::DriveSpec::Kind>& info) {
  return info.param == cdromdrv::DriveSpec::kCdioImage ? "cdio" : "image";
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path, std::uint64_t offset, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  // The result has the requested size even when the file is shorter; the missing bytes stay zero
  // and the check below records a failure.
  std::vector<std::uint8_t> bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  EXPECT_EQ(std::size_t(in.gcount()), size) << path << " at " << offset;
  return bytes;
}

namespace {
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> Sig() { return {'C', 'D', '0', '1'}; }

// Gives 14 bytes: signature, address mode, count, start and three zeros. A count of 300, 0x012C,
// is stored as 2C 01.
std::vector<std::uint8_t> ReadLongParm(std::uint32_t start, std::uint16_t count, std::uint8_t addrMode) {
  auto p = Sig();
  p.push_back(addrMode);
  p.push_back(std::uint8_t(count & 0xFF));
  p.push_back(std::uint8_t(count >> 8));
  Put32(p, start);
  p.insert(p.end(), {0, 0, 0});
  return p;
}

std::vector<std::uint8_t> SeekParm(std::uint32_t sector, std::uint8_t addrMode) {
  auto p = Sig();
  p.push_back(addrMode);
  Put32(p, sector);
  return p;
}

std::vector<std::uint8_t> PlayParm(std::uint32_t start, std::uint32_t end, std::uint8_t addrMode) {
  auto p = Sig();
  p.push_back(addrMode);
  Put32(p, start);
  Put32(p, end);
  return p;
}

std::vector<std::uint8_t> TrackParm(std::uint8_t track) {
  auto p = Sig();
  p.push_back(track);
  return p;
}

Answer Send(cdromdrv::Device& dev, ULONG category, ULONG function, std::vector<std::uint8_t> parm,
            ULONG dataLen) {
  // The blocks have exactly the stated sizes, so a memory checker can notice an access past either
  // end. An empty block or a data length of 0 is passed as a null pointer.
  std::unique_ptr<std::uint8_t[]> p(parm.empty() ? nullptr : new std::uint8_t[parm.size()]);
  if (!parm.empty()) std::memcpy(p.get(), parm.data(), parm.size());
  std::unique_ptr<std::uint8_t[]> d(dataLen ? new std::uint8_t[dataLen] : nullptr);
  // The pattern makes bytes that the driver counts as filled but never wrote stand out from real
  // zeros.
  if (dataLen) std::memset(d.get(), 0xA5, dataLen);
  // Starts above the size of the small replies, so a driver that leaves it unset fails the check
  // below. That check also runs when the request fails.
  ULONG filled = 0xDEAD;
  Answer a;
  a.rc = dev.IOCtl(category, function, p.get(), ULONG(parm.size()), d.get(), dataLen, &filled);
  EXPECT_LE(filled, dataLen);
  if (a.rc == 0) a.data.assign(d.get(), d.get() + filled);
  return a;
}

ULONG Status(cdromdrv::Device& dev, ULONG* status) {
  Answer a = Send(dev, 0x80, 0x60, Sig(), 4);
  // *status is written only when the request succeeds; otherwise the caller's value stays as it
  // was.
  if (a.rc == 0 && status) {
    EXPECT_EQ(a.data.size(), 4u);
    *status = ULONG(a.data[0]) | ULONG(a.data[1]) << 8 | ULONG(a.data[2]) << 16 | ULONG(a.data[3]) << 24;
  }
  return a.rc;
}

Answer ReadLong(cdromdrv::Device& dev, std::uint32_t start, std::uint16_t count) {
  return Send(dev, 0x80, 0x72, ReadLongParm(start, count), ULONG(count) * 2352);
}

ULONG Play(cdromdrv::Device& dev, std::uint32_t start, std::uint32_t end) {
  return Send(dev, 0x81, 0x50, PlayParm(start, end), 0).rc;
}

ULONG Stop(cdromdrv::Device& dev) {
  auto p = Sig();
  p.push_back(0);
  return Send(dev, 0x81, 0x51, p, 0).rc;
}

std::uint32_t MsfToSector(const std::uint8_t* msf) {
  // The bytes come as frame, second, minute. 00:02:06 is {6, 2, 0}, which gives 2 * 75 + 6 - 150 =
  // sector 6. Addresses below 00:02:00 would wrap around, as the result is unsigned.
  return (std::uint32_t(msf[2]) * 60 + msf[1]) * 75 + msf[0] - 150;
}

ReportedDisc Report(cdromdrv::Device& dev) {
  ReportedDisc disc;
  Answer info = Send(dev, 0x81, 0x61, TrackParm(0), 6);
  disc.rc = info.rc;
  if (info.rc != 0) return disc;
  EXPECT_EQ(info.data.size(), 6u);
  disc.first = info.data[0];
  disc.last = info.data[1];
  EXPECT_EQ(info.data[5], 0);
  disc.leadOut = MsfToSector(&info.data[2]);
  // The counter is wider than a byte, so a last track of 255 cannot make it wrap and loop forever.
  // A track whose request fails is left out, which makes the list shorter than the range from
  // first to last.
  for (unsigned t = disc.first; t <= disc.last; ++t) {
    Answer track = Send(dev, 0x81, 0x62, TrackParm(std::uint8_t(t)), 5);
    EXPECT_EQ(track.rc, 0u) << "track " << t;
    if (track.rc != 0) continue;
    EXPECT_EQ(track.data[3], 0);
    disc.tracks.push_back({MsfToSector(track.data.data()), track.data[4]});
  }
  return disc;
}

}  // namespace cdtest
