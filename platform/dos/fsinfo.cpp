// Drive information: allocation and free space, quotas, the current drive and directory, and
// the hard-error setting.
#include <sys/statvfs.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

std::atomic<ULONG>& HardErrorSetting() {
  static std::atomic<ULONG> setting{FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION};
  return setting;
}

std::shared_ptr<Drive> DriveByNumber(const DriveTable& table, ULONG disknum, APIRET* rc) {
  *rc = NO_ERROR;
  if (disknum == 0) {
    std::shared_ptr<Drive> drive;
    std::vector<std::string> cwd;
    if (CurrentLocation(table, &drive, &cwd)) return drive;
    *rc = ERROR_CURRENT_DIRECTORY;
    return nullptr;
  }
  if (disknum > 26) {
    *rc = ERROR_INVALID_DRIVE;
    return nullptr;
  }
  auto drive = table.drives[disknum - 1];
  if (!drive) *rc = ERROR_INVALID_DRIVE;
  return drive;
}

}  // namespace

// Splits byte counts into sectors and units whose product is exact: the largest sector size up
// to 512 that divides both, and units of as many sectors as keep the counts within 32 bits.
// The free-space product cbSector * cUnitAvail * cSectorUnit can exceed 32 bits; callers that
// multiply in 32 bits see it wrap.
void FillAllocation(std::uint64_t freeBytes, std::uint64_t totalBytes, FSALLOCATE* fs) {
  ULONG sector = 512;
  while (sector > 1 && (freeBytes % sector != 0 || totalBytes % sector != 0)) sector /= 2;
  const std::uint64_t freeSectors = freeBytes / sector;
  const std::uint64_t totalSectors = totalBytes / sector;
  std::uint64_t perUnit = 1;
  while (totalSectors / perUnit > 0xFFFFFFFFu || freeSectors / perUnit > 0xFFFFFFFFu) perUnit *= 2;
  // A partition names its file system, so that one without free space is not taken for a CD
  // drive (identifier byte 'C', and no free space either).
  fs->idFileSystem = kHostFileSystemId;
  fs->cSectorUnit = static_cast<ULONG>(perUnit);
  fs->cUnit = static_cast<ULONG>(totalSectors / perUnit);
  fs->cUnitAvail = static_cast<ULONG>(freeSectors / perUnit);
  fs->cbSector = static_cast<USHORT>(sector);
}

void EnsureQuotaMeasured(QuotaState& state, const std::string& root) {
  if (state.measured) return;
  std::uint64_t total = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    const auto status = it->symlink_status(statError);
    if (statError || !std::filesystem::is_regular_file(status)) continue;
    const auto size = it->file_size(statError);
    if (!statError) total += size;
  }
  state.used = total;
  state.measured = true;
}

std::uint64_t QuotaAvailable(const QuotaState& state) {
  return state.used >= state.limit ? 0 : state.limit - state.used;
}

}  // namespace dos

using namespace dos;

APIRET DosError(ULONG error) {
  if (error & ~(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION)) return ERROR_INVALID_PARAMETER;
  // Nothing pops up on this host either way; the setting is kept for whoever asks.
  HardErrorSetting().store(error);
  return NO_ERROR;
}

APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, void* pBuf, ULONG cbBuf) {
  const auto table = CurrentTable();
  APIRET rc;
  const auto drive = DriveByNumber(*table, disknum, &rc);
  if (!drive) return rc;
  if (infolevel != FSIL_ALLOC) return ERROR_INVALID_LEVEL;
  if (pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbBuf < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;

  FSALLOCATE fs{};
  if (!drive->IsPartition()) {
    // A CD drive tells itself by the identifier byte, also when it has no disc.
    fs.idFileSystem = 'C';
    fs.cSectorUnit = 1;
    fs.cbSector = 2048;
    std::memcpy(pBuf, &fs, sizeof fs);
    return cdromdrv::MediaPresent(drive->cd) ? NO_ERROR : ERROR_NOT_READY;
  }

  // The space of the directory the drive's files go to, whatever its path names now.
  struct statvfs vfs;
  const auto root = HeldRoot(*drive);
  if (!root || ::fstatvfs(root->fd.get(), &vfs) != 0) return ERROR_INVALID_DRIVE;
  std::uint64_t freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  std::uint64_t totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  if (const auto& quota = drive->quota) {
    std::lock_guard lock(quota->mutex);
    EnsureQuotaMeasured(*quota, drive->root);
    freeBytes = std::min(freeBytes, QuotaAvailable(*quota));
    totalBytes = std::min(totalBytes, quota->limit);
  }
  FillAllocation(freeBytes, totalBytes, &fs);
  std::memcpy(pBuf, &fs, sizeof fs);
  return NO_ERROR;
}

APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical) {
  if (pdisknum == nullptr || plogical == nullptr) return ERROR_INVALID_PARAMETER;
  const auto table = CurrentTable();
  ULONG map = 0;
  for (int i = 0; i < 26; ++i) {
    if (table->drives[i]) map |= 1u << i;
  }
  *plogical = map;
  std::shared_ptr<Drive> drive;
  std::vector<std::string> cwd;
  if (!CurrentLocation(*table, &drive, &cwd)) {
    *pdisknum = 0;
    return ERROR_CURRENT_DIRECTORY;
  }
  *pdisknum = static_cast<ULONG>(drive->letter - 'A' + 1);
  return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG disknum, char* pBuf, ULONG* pcbBuf) {
  if (pcbBuf == nullptr) return ERROR_INVALID_PARAMETER;
  const auto table = CurrentTable();
  APIRET rc;
  const auto drive = DriveByNumber(*table, disknum, &rc);
  if (!drive) return rc;
  std::string text;
  std::shared_ptr<Drive> current;
  std::vector<std::string> cwd;
  // Without a current directory of its own a drive is at its root.
  if (CurrentLocation(*table, &current, &cwd) && current == drive) {
    for (const std::string& part : cwd) {
      if (!text.empty()) text += '\\';
      text += part;
    }
  }
  const ULONG needed = static_cast<ULONG>(text.size() + 1);
  if (pBuf == nullptr || *pcbBuf < needed) {
    *pcbBuf = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, text.c_str(), needed);
  return NO_ERROR;
}

APIRET DosRefreshDrive(ULONG disknum) {
  const auto table = CurrentTable();
  APIRET rc;
  const auto drive = DriveByNumber(*table, disknum, &rc);
  if (!drive) return rc;
  if (!drive->IsPartition()) return ERROR_INVALID_DRIVE;
  ForgetStaleRoot(*drive);
  return NO_ERROR;
}
