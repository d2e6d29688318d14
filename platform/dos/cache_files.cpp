// The user's cache folder: files the program keeps between runs (AccurateRip responses), which a
// user may also put there by hand. Writes are atomic: a temporary file renamed over the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_internal.h"

namespace {

// Names stay inside the folder: relative, no empty, "." or ".." part.
bool SafeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool CacheRoot(std::string* root) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // The base directory rules ignore a relative value.
  if (xdg != nullptr && xdg[0] == '/') {
    *root = std::string(xdg) + "/quillmar";
    return true;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  *root = std::string(home) + "/.cache/quillmar";
  return true;
}

APIRET FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
      return ERROR_DISK_FULL;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

APIRET DosScanEnv(const char* name, const char** value) {
  if (name == nullptr || value == nullptr) return ERROR_INVALID_PARAMETER;
  *value = std::getenv(name);
  return *value != nullptr ? NO_ERROR : ERROR_FILE_NOT_FOUND;
}

APIRET DosReadCacheFile(const char* name, void* pBuffer, ULONG cbBuffer, ULONG* pcbActual) {
  if (name == nullptr || pBuffer == nullptr || pcbActual == nullptr) return ERROR_INVALID_PARAMETER;
  *pcbActual = 0;
  std::string root;
  if (!SafeName(name)) return ERROR_INVALID_NAME;
  if (!CacheRoot(&root)) return ERROR_PATH_NOT_FOUND;
  const std::string path = root + "/" + name;
  // Not a FIFO or a device: a name in the cache is read to its end, never waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // A link, or a socket or device that cannot be opened as a file: no file of the cache.
  if (fd < 0) return errno == ELOOP || errno == ENXIO ? ERROR_ACCESS_DENIED : FromErrno(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  if (info.st_size > static_cast<off_t>(cbBuffer)) {
    ::close(fd);
    return ERROR_BUFFER_OVERFLOW;
  }
  int err = 0;
  const auto total =
      static_cast<ULONG>(dos::ReadAll(fd, static_cast<unsigned char*>(pBuffer), cbBuffer, &err));
  unsigned char extra = 0;
  // A byte past a full buffer: the file grew since the look at its size.
  const bool grown = err == 0 && total == cbBuffer && dos::ReadAll(fd, &extra, 1, &err) == 1;
  ::close(fd);
  if (grown) return ERROR_BUFFER_OVERFLOW;
  if (err != 0) return FromErrno(err);
  *pcbActual = total;
  return NO_ERROR;
}

APIRET DosWriteCacheFile(const char* name, const void* pBuffer, ULONG cbBuffer) {
  if (name == nullptr || (pBuffer == nullptr && cbBuffer != 0)) return ERROR_INVALID_PARAMETER;
  std::string root;
  if (!SafeName(name)) return ERROR_INVALID_NAME;
  if (!CacheRoot(&root)) return ERROR_PATH_NOT_FOUND;
  const std::string path = root + "/" + name;
  if (!MakeFolders(path)) return FromErrno(errno);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  int err = 0;
  if (dos::WriteAll(fd, static_cast<const unsigned char*>(pBuffer), cbBuffer, &err) != cbBuffer) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return FromErrno(err);
  }
  ::fchmod(fd, 0644);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return FromErrno(error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return FromErrno(error);
  }
  return NO_ERROR;
}
