// The user's settings file, which lies outside every drive: found by the desktop's rules for
// configuration, read without waiting on whatever holds its name, replaced in one step.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

constexpr char kFolderName[] = "quillmar";
constexpr char kFileName[] = "settings";

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute (a relative one is to be
// ignored); empty when there is no home either.
std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  return home.empty() ? home : home + "/.config";
}

// Makes the directory and the missing ones above it, private to the user as the desktop's
// rules ask of the configuration folder. 0 or the errno.
int MakeFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (const int err = MakeFolders(path.substr(0, slash)); err != 0) return err;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// ENOENT on the way to the file or of the file itself: there is no file.
APIRET ReadOpenError(int err) {
  if (err == ENOENT || err == ENOTDIR) return ERROR_FILE_NOT_FOUND;
  if (err == ENXIO) return ERROR_OPEN_FAILED;  // a socket
  if (err == EIO) return ERROR_READ_FAULT;
  return MapErrno(err);
}

APIRET WriteFailure(int err) {
  if (err == EIO) return ERROR_WRITE_FAULT;
  if (err == ENOTDIR || err == ENOENT) return ERROR_PATH_NOT_FOUND;
  return MapErrno(err, false);
}

// The file the name stands for: a link's target, so that a settings file kept elsewhere and
// linked here stays where it is and stays linked; the name itself otherwise.
std::string FinalName(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string target = resolved;
    std::free(resolved);
    return target;
  }
  // A link to a file not made yet: it is made where the link points.
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return path;
  target[n] = '\0';
  if (target[0] == '/') return target;
  return path.substr(0, path.find_last_of('/') + 1) + target;
}

}  // namespace
}  // namespace dos

using namespace dos;

APIRET DosReadSettings(void* pBuffer, ULONG cbBuf, ULONG* pcbActual) {
  if (pcbActual != nullptr) *pcbActual = 0;
  if (pBuffer == nullptr || pcbActual == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string home = ConfigHome();
  if (home.empty()) return ERROR_FILE_NOT_FOUND;
  const std::string path = home + "/" + kFolderName + "/" + kFileName;

  // A directory, a FIFO or a device under the name is refused before it is opened: opening a
  // device can act on it, reading a FIFO can wait for ever.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ReadOpenError(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_OPEN_FAILED;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return ReadOpenError(errno);
  // What was put under the name since the look above is looked at again, on what was opened.
  if (::fstat(fd.get(), &st) != 0) return MapErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_OPEN_FAILED;

  int err = 0;
  const std::size_t got = ReadAll(fd.get(), static_cast<unsigned char*>(pBuffer), cbBuf, &err);
  if (err != 0) return err == EISDIR ? ERROR_OPEN_FAILED : ReadOpenError(err);
  unsigned char more = 0;
  if (got == cbBuf && ReadAll(fd.get(), &more, 1, &err) == 1) return ERROR_BUFFER_OVERFLOW;
  *pcbActual = static_cast<ULONG>(got);
  return NO_ERROR;
}

APIRET DosWriteSettings(const void* pBuffer, ULONG cbBuf) {
  if (pBuffer == nullptr && cbBuf != 0) return ERROR_INVALID_PARAMETER;
  const std::string home = ConfigHome();
  if (home.empty()) return ERROR_PATH_NOT_FOUND;
  const std::string folder = home + "/" + kFolderName;
  if (const int err = MakeFolders(folder); err != 0) return WriteFailure(err);

  const std::string final = FinalName(folder + "/" + kFileName);
  struct stat old;
  const bool exists = ::stat(final.c_str(), &old) == 0;
  // Whatever else holds the name is the user's and stays as it is.
  if (exists && !S_ISREG(old.st_mode)) return ERROR_OPEN_FAILED;

  // The new text goes under a name of its own beside the file, then takes the file's name in
  // one step: a crash leaves the old file or the new one, never a part of either.
  const std::string dir = final.substr(0, final.find_last_of('/'));
  std::string temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = dir + "/." + kFileName + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
    // 0666 so that the user's umask decides, as for any file they make.
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd && errno != EEXIST) return WriteFailure(errno);
  }
  if (!fd) return ERROR_OPEN_FAILED;

  int err = 0;
  if (exists) (void)::fchmod(fd.get(), old.st_mode & 07777);
  if (WriteAll(fd.get(), static_cast<const unsigned char*>(pBuffer), cbBuf, &err) != cbBuf ||
      (::fsync(fd.get()) != 0 && (err = errno) != 0) || (::close(fd.release()) != 0 && (err = errno) != 0) ||
      (::rename(temporary.c_str(), final.c_str()) != 0 && (err = errno) != 0)) {
    ::unlink(temporary.c_str());
    return WriteFailure(err);
  }
  // The new name itself is made lasting too.
  if (UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent)
    (void)::fsync(parent.get());
  return NO_ERROR;
}
