// What a name is on its drive: size, dates, and whether this user may change it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"

namespace dos {
namespace {

// Packs local time into two 16-bit words, halving the seconds to fit five bits: 2024-03-15
// 13:45:31 gives 44<<9 | 3<<5 | 15 = 22639 and 13<<11 | 45<<5 | 15 = 28079.
void PackTime(time_t when, USHORT* date, USHORT* time) {
  tm local{};
  // tm_year counts from 1900, so anything below 80 precedes 1980 and would make the year field
  // negative.
  if (::localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    *date = 0;
    *time = 0;
    return;
  }
  *date = static_cast<USHORT>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  *time = static_cast<USHORT>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// Saturates instead of wrapping: a 5 GiB size would otherwise come out as 1 GiB.
ULONG Clamp(std::uint64_t bytes) { return static_cast<ULONG>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu)); }

}  // namespace
}  // namespace dos

using namespace dos;

APIRET DosQueryPathInfo(const char* pszPathName, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (pszPathName == nullptr || pInfoBuf == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbInfoBuf < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
  std::string host;
  // A missing last component still passes HostPath, so it is stat below that reports it.
  if (const APIRET rc = HostPath(pszPathName, &host); rc != NO_ERROR) return rc;
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return MapErrno(errno);

  FILESTATUS3 info{};
  PackTime(st.st_mtime, &info.fdateCreation, &info.ftimeCreation);
  PackTime(st.st_atime, &info.fdateLastAccess, &info.ftimeLastAccess);
  PackTime(st.st_mtime, &info.fdateLastWrite, &info.ftimeLastWrite);
  const bool directory = S_ISDIR(st.st_mode);
  info.cbFile = directory ? 0 : Clamp(static_cast<std::uint64_t>(st.st_size));
  // st_blocks counts 512-byte units whatever the file system's own block size, so a sparse file
  // can show less here than in cbFile.
  info.cbFileAlloc = directory ? 0 : Clamp(static_cast<std::uint64_t>(st.st_blocks) * 512);
  if (directory) info.attrFile |= FILE_DIRECTORY;
  // The user's own rights, as the kernel judges them (mode bits, ACLs, a read-only mount).
  if (::faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0) info.attrFile |= FILE_READONLY;
  // Copied only once complete, so a failed call leaves the caller's buffer untouched.
  std::memcpy(pInfoBuf, &info, sizeof info);
  return NO_ERROR;
}
