// The drive probe: whether a drive exists, whether it is a CD-ROM drive, and its free bytes.
#include <atomic>
#include <cstdint>
#include <limits>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"

namespace {

std::atomic<FsInfoQuery> fsInfoQuery{nullptr};

constexpr std::uint8_t kIdCdrom = 'C';
constexpr std::uint8_t kIdOther = 'D';
constexpr std::int64_t kNoDrive = -1;
constexpr std::int64_t kCdrom = 0;
// Reported for a drive that answers with no free space and an identifier the probe does not know.
constexpr std::int64_t kUnknownFree = 740000000;

// Bytes free, in 64 bits so that today's partitions are reported in full.
std::int64_t FreeBytes(const FSALLOCATE& fsa) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t bytes = std::uint64_t{fsa.cbSector} * fsa.cUnitAvail;
  if (fsa.cSectorUnit != 0 && bytes > kMax / fsa.cSectorUnit) return static_cast<std::int64_t>(kMax);
  return static_cast<std::int64_t>(bytes * fsa.cSectorUnit);
}

}  // namespace

void SetFsInfoQuery(FsInfoQuery query) { fsInfoQuery.store(query); }

std::int64_t ProbeDrive(std::uint16_t driveNumber) {
  FSALLOCATE fsa{};
  FsInfoQuery query = fsInfoQuery.load();
  if (query == nullptr) query = DosQueryFSInfo;
  // A drive without a medium must answer with a return code, not a pop-up.
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  APIRET rc = query(driveNumber, FSIL_ALLOC, &fsa, sizeof fsa);
  DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);

  std::uint8_t id = static_cast<std::uint8_t>(fsa.idFileSystem & 0xFF);
  std::int64_t free = FreeBytes(fsa);

  LogFormatIfOpen("Disk %c: returns %8X - %8X - %8llX", DriveLetter(driveNumber), rc, fsa.idFileSystem,
                  static_cast<unsigned long long>(free));

  bool cdLike = id == kIdCdrom || id == kIdOther;
  if (rc == NO_ERROR) {
    if (id == 0 || free != 0) return free;
    if (id != kIdCdrom) return kUnknownFree;
    CdNotReady.store(0);
    return kCdrom;
  }
  if (rc == ERROR_NOT_READY && cdLike) {
    CdNotReady.store(1);
    return kCdrom;
  }
  if ((rc == ERROR_BAD_COMMAND || rc == ERROR_SECTOR_NOT_FOUND) && cdLike) {
    CdNotReady.store(0);
    return kCdrom;
  }
  return kNoDrive;
}
