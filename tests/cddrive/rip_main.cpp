// cddrive-rip: the CD-ROM driver on its own, for the tests that run it under the software drive:
// prints the facts requests' answers, or reads stretches of sectors with Read Long as the program
// does, one after the other into one file, and prints the read report of each.
//   cddrive-rip KIND PATH OPTIONS COMMAND...
//   COMMAND: facts | read FILE START COUNT [START COUNT]...
// KIND is cd, cdio or image. Exit 0, or 1 with the return code of the request that failed.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/packets.h"

namespace {

namespace cd = cdromdrv;

constexpr std::uint32_t kTransfer = 27;  // sectors a Read Long, as the program asks them

// Low byte first: 150 is appended as 96 00 00 00.
void Put32(std::vector<std::uint8_t>& p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p.push_back(std::uint8_t(v >> (8 * i)));
}

// Each parameter packet starts with these four bytes; callers append their own fields to the fresh
// copy returned here.
std::vector<std::uint8_t> Sig() { return {'C', 'D', '0', '1'}; }

// Returns the driver's code, where the callers take anything but 0 as failure. The filled length
// is dropped, but the callers pass zeroed buffers, so whatever the driver leaves unwritten reads
// as zero.
ULONG Ask(cd::Device& dev, ULONG category, ULONG function, const std::vector<std::uint8_t>& parm, void* data,
          ULONG dataLen) {
  ULONG filled = 0;
  return dev.IOCtl(category, function, parm.data(), ULONG(parm.size()), data, dataLen, &filled);
}

// Prints to standard output among the answers, and returns 1 so that a caller can pass it straight
// on as the exit code.
int Fail(const char* what, ULONG rc) {
  std::printf("%s rc=%04lX\n", what, static_cast<unsigned long>(rc));
  return 1;
}

// Stops at the first request that fails; lines already printed stay in the output.
int Facts(cd::Device& dev) {
  cd::DriveFactsPacket f{};
  if (ULONG rc = Ask(dev, cd::kCategoryFacts, cd::kFnDriveFacts, Sig(), &f, sizeof f))
    return Fail("drive", rc);
  std::printf("vendor=%s\nproduct=%s\nrevision=%s\nimage=%s\ncatalog=%s\n", f.vendor, f.product, f.revision,
              f.imagePath, f.catalog);
  std::printf("offset=%d source=%u overread=%u verify=%u careful=%u retries=%u\n", f.readOffset,
              f.offsetSource, f.overread, f.verify, f.carefulReads, f.retries);
  std::uint8_t info[6] = {};
  if (ULONG rc = Ask(dev, cd::kCategoryAudio, cd::kFnDiskInfo, Sig(), info, sizeof info))
    return Fail("disc", rc);
  // The first two bytes of the answer bound the track numbers, both included. The counter is wider
  // than a byte, so a last track of 255 would still end the loop.
  for (unsigned t = info[0]; t <= info[1]; ++t) {
    std::vector<std::uint8_t> parm = Sig();
    parm.push_back(std::uint8_t(t));
    cd::TrackFactsPacket tf{};
    if (ULONG rc = Ask(dev, cd::kCategoryFacts, cd::kFnTrackFacts, parm, &tf, sizeof tf))
      return Fail("track", rc);
    std::printf("track %u pregap=%u isrc=%s\n", t, tf.pregapSec, tf.isrc);
  }
  return 0;
}

// The range goes in as start and start plus count. A failed report only prints its line: it does
// not change the exit code.
void PrintReport(cd::Device& dev, std::uint32_t start, std::uint32_t end) {
  std::vector<std::uint8_t> parm = Sig();
  Put32(parm, start);
  Put32(parm, end);
  cd::ReadReportPacket r{};
  if (ULONG rc = Ask(dev, cd::kCategoryFacts, cd::kFnReadReport, parm, &r, sizeof r)) {
    Fail("report", rc);
    return;
  }
  std::printf("report reads=%u rereads=%u repaired=%u unverified=%u madeup=%u positions=", r.reads, r.rereads,
              r.repaired, r.unverified, r.madeUp);
  for (std::uint32_t i = 0; i < r.positionCount; ++i) std::printf("%s%u", i ? "," : "", r.positions[i]);
  std::printf("\n");
}

// Splits each stretch into transfers of at most kTransfer sectors: a count of 60 is read as 27, 27
// and 6. The first failure ends both loops.
int Read(cd::Device& dev, const char* file,
         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& stretches) {
  std::vector<std::uint8_t> all;
  ULONG failed = 0;
  for (const auto& [start, count] : stretches) {
    for (std::uint32_t done = 0; done < count && !failed;) {
      const std::uint32_t n = std::min(kTransfer, count - done);
      std::vector<std::uint8_t> parm = Sig();
      // The sector count is two bytes, low byte first, between a zero byte and the start sector.
      parm.insert(parm.end(), {0, std::uint8_t(n), std::uint8_t(n >> 8)});
      Put32(parm, start + done);
      parm.insert(parm.end(), {0, 0, 0});
      std::vector<std::uint8_t> data(std::size_t(n) * 2352);
      failed = Ask(dev, cd::kCategoryDisk, cd::kFnReadLong, parm, data.data(), ULONG(data.size()));
      if (!failed) all.insert(all.end(), data.begin(), data.end());
      done += n;
    }
    // Comes before the break, so the stretch that failed is reported too, over its full range.
    PrintReport(dev, start, start + count);
    if (failed) break;
  }
  // Written even after a failure, with the transfers that succeeded before it. The temporary
  // stream closes at the end of this statement.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
  return failed ? Fail("read", failed) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: cddrive-rip cd|cdio|image PATH OPTIONS facts | read START COUNT FILE\n");
    return 2;
  }
  cd::DriveSpec spec;
  const std::string kind = argv[1];
  // Any other word, even a misspelt one, selects image.
  spec.kind = kind == "cd"     ? cd::DriveSpec::kRealDrive
              : kind == "cdio" ? cd::DriveSpec::kCdioImage
                               : cd::DriveSpec::kImage;
  spec.path = argv[2];
  spec.options = argv[3];
  std::unique_ptr<cd::Device> dev = cd::OpenDevice(spec);
  // OpenDevice hands back no code, so this prints rc=0000.
  if (!dev) return Fail("open", 0);
  for (int i = 4; i < argc;) {
    const std::string command = argv[i++];
    int rc = 0;
    if (command == "facts") {
      rc = Facts(*dev);
    } else if (command == "read" && i < argc) {
      const char* file = argv[i++];
      std::vector<std::pair<std::uint32_t, std::uint32_t>> stretches;
      // Takes numbers in pairs until a word that does not start with a digit: "read f 0 60 150 10
      // facts" reads two stretches, then runs facts. An odd number left over is taken as the next
      // command and ends with 2, after the read has run.
      while (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
        stretches.emplace_back(std::uint32_t(std::strtoul(argv[i], nullptr, 10)),
                               std::uint32_t(std::strtoul(argv[i + 1], nullptr, 10)));
        i += 2;
      }
      rc = Read(*dev, file, stretches);
    } else {
      std::fprintf(stderr, "cddrive-rip: unknown command %s\n", command.c_str());
      return 2;
    }
    if (rc) return rc;
  }
  return 0;
}
