// Files on drive letters: open with the old system's actions and modes, read, write, seek,
// close, delete, make directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

constexpr ULONG kActionIfExistsMask = 0x000F;
constexpr ULONG kActionIfNewMask = 0x00F0;
constexpr ULONG kAccessMask = 0x0007;
constexpr ULONG kShareMask = 0x0070;
// A no-cache file's written pages leave the cache in windows of this many bytes.
constexpr off_t kUncachedWindow = off_t{1} << 20;

bool Reads(ULONG access) { return access != OPEN_ACCESS_WRITEONLY; }
bool Writes(ULONG access) { return access != OPEN_ACCESS_READONLY; }

// The directory holding the named entry, opened below the root (a descriptor or -errno).
int OpenParent(const ResolvedPath& path) {
  return OpenBeneath(*path.root, path.ParentRel(), O_PATH | O_DIRECTORY);
}

APIRET WriteError(int err) { return err == EIO ? ERROR_WRITE_FAULT : MapErrno(err); }

APIRET Delete(const char* pszFile) {
  ResolvedPath path;
  if (const APIRET rc = ResolvePath(pszFile, &path); rc != NO_ERROR) return rc;
  if (path.driveOnly || !path.drive->IsPartition()) return ERROR_ACCESS_DENIED;
  if (!path.parentExists) return ERROR_PATH_NOT_FOUND;
  if (!path.exists) return ERROR_FILE_NOT_FOUND;
  if (path.rel.empty()) return ERROR_ACCESS_DENIED;  // the root itself

  std::lock_guard lock(OpenMutex());
  // The entry itself goes, never what a link names.
  const UniqueFd parent(OpenParent(path));
  if (!parent) return MapBeneathErrno(-parent.get(), false);
  const std::string leaf = path.Leaf();
  struct stat dir;
  struct stat link;
  if (::fstat(parent.get(), &dir) != 0) return MapErrno(errno, false);
  if (::fstatat(parent.get(), leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno);
  if (S_ISDIR(link.st_mode)) return ERROR_ACCESS_DENIED;
  // A file that took the name of one of ours since we made it is somebody else's: the file
  // meant is no longer there.
  if (!NameHoldsMadeFile(dir, parent.get(), leaf)) return ERROR_FILE_NOT_FOUND;
  if (S_ISREG(link.st_mode) && FileIsOpen(link.st_dev, link.st_ino)) return ERROR_SHARING_VIOLATION;
  if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return MapErrno(errno);
  ForgetMadeFile(dir, leaf);
  if (const auto& quota = path.drive->quota; quota && S_ISREG(link.st_mode) && link.st_nlink == 1) {
    std::lock_guard quotaLock(quota->mutex);
    if (quota->measured) {
      quota->used -= std::min<std::uint64_t>(quota->used, static_cast<std::uint64_t>(link.st_size));
    }
  }
  return NO_ERROR;
}

// What an open asks for, checked and resolved.
struct OpenRequest {
  const ResolvedPath& path;
  ULONG cbFile;
  ULONG access;
  ULONG share;
  mode_t mode;
  bool writeThrough;
  bool noCache;

  // Setting the size needs a writable descriptor; the handle's own access still rules DosWrite.
  int Flags(bool sizes) const {
    const int accessFlags = access == OPEN_ACCESS_READONLY && !sizes ? O_RDONLY
                            : access == OPEN_ACCESS_WRITEONLY        ? O_WRONLY
                                                                     : O_RDWR;
    // Inheritance is never wanted on the host: child processes get none of our files.
    return accessFlags | O_CLOEXEC | O_NOCTTY | (writeThrough ? O_DSYNC : 0);
  }
};

// Opens a name that must hold a regular file without waiting on it: a FIFO, a socket or a device
// put under the name since it was looked at is refused, never opened for real. Returns the
// descriptor, or -1 with *rc set.
int OpenRegular(const DriveRoot& root, const std::string& rel, int flags, mode_t mode, APIRET* rc) {
  const int fd = OpenBeneath(root, rel, flags | O_NONBLOCK, mode);
  if (fd < 0) {
    // ENXIO: a FIFO nobody reads, or a socket.
    *rc = fd == -EEXIST   ? ERROR_OPEN_FAILED
          : fd == -ENXIO  ? ERROR_ACCESS_DENIED
          : fd == -EAGAIN ? ERROR_SHARING_VIOLATION
                          : MapBeneathErrno(-fd);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *rc = ERROR_ACCESS_DENIED;
    return -1;
  }
  // Reads and writes of a file wait as they always do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A handle owning a descriptor just opened, with the sharing of this process and of others
// checked and taken; null with *rc set when they clash.
std::shared_ptr<Handle> MakeHandle(const OpenRequest& request, int fd, struct stat* st, APIRET* rc) {
  auto handle = std::make_shared<Handle>();
  handle->fd = fd;
  handle->access = request.access;
  handle->share = request.share;
  handle->writeThrough = request.writeThrough;
  handle->noCache = request.noCache;
  handle->drive = request.path.drive;
  if (::fstat(fd, st) != 0) {
    *rc = MapErrno(errno);
    return nullptr;
  }
  handle->dev = st->st_dev;
  handle->ino = st->st_ino;
  // Checked before anything changes, so a refused open never empties a file someone holds.
  if (SharingConflict(st->st_dev, st->st_ino, request.access, request.share)) {
    *rc = ERROR_SHARING_VIOLATION;
    return nullptr;
  }
  // Other processes too: a second program's log must not empty the first one's.
  *rc = LockSharing(fd, request.access, request.share, &handle->lockFd);
  return *rc == NO_ERROR ? handle : nullptr;
}

// Gives a new file its initial size within the partition's quota; `freed` is what the file it
// replaces gives back. `place` puts the file under its name and may still fail.
template <typename Place>
APIRET SizeAndPlace(const OpenRequest& request, int fd, std::uint64_t freed, Place place) {
  std::unique_lock<std::mutex> quotaLock;
  const auto& drive = *request.path.drive;
  const auto& quota = drive.quota;
  if (quota) {
    quotaLock = std::unique_lock(quota->mutex);
    EnsureQuotaMeasured(*quota, drive.root);
    freed = std::min(quota->used, freed);
    if (quota->used - freed + request.cbFile > quota->limit) return ERROR_DISK_FULL;
  }
  if (::ftruncate(fd, static_cast<off_t>(request.cbFile)) != 0) return MapErrno(errno);
  if (const APIRET rc = place(); rc != NO_ERROR) return rc;
  if (quota) quota->used = quota->used - std::min(quota->used, freed) + request.cbFile;
  return NO_ERROR;
}

// Makes a directory's entries durable (the descriptor may be one of O_PATH).
void SyncDirectory(int dirFd) {
  const UniqueFd dir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// Removes the entry only while it still holds the file given.
void RemoveIfSame(int dirFd, const std::string& name, const struct stat& file) {
  struct stat now;
  if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
      now.st_ino == file.st_ino) {
    ::unlinkat(dirFd, name.c_str(), 0);
  }
}

// A file of ours under a name, remembered so that a delete of the name later removes it alone.
void Remember(int dirFd, const std::string& name, int fd) {
  struct stat dir;
  if (::fstat(dirFd, &dir) == 0) RememberMadeFile(dir, name, fd);
}

APIRET OpenNew(const OpenRequest& request, HFILE* phf, ULONG* pulAction) {
  const ResolvedPath& path = request.path;
  const UniqueFd parent(OpenParent(path));
  if (!parent) return MapBeneathErrno(-parent.get(), false);
  APIRET rc = NO_ERROR;
  const int fd = OpenRegular(*path.root, path.rel, request.Flags(true) | O_CREAT | O_EXCL, request.mode, &rc);
  if (fd < 0) return rc;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return MapErrno(errno);
  }
  const std::string leaf = path.Leaf();
  // From here the handle owns the descriptor, also when it is refused.
  auto handle = MakeHandle(request, fd, &st, &rc);
  if (handle) rc = SizeAndPlace(request, fd, 0, [] { return NO_ERROR; });
  if (rc != NO_ERROR) {
    RemoveIfSame(parent.get(), leaf, st);
    return rc;
  }
  // A new file's directory entry made durable too, or a write-through file could vanish whole.
  if (request.writeThrough) SyncDirectory(parent.get());
  Remember(parent.get(), leaf, fd);
  if (pulAction) *pulAction = FILE_CREATED;
  *phf = RegisterHandle(std::move(handle));
  return NO_ERROR;
}

APIRET OpenExisting(const OpenRequest& request, HFILE* phf, ULONG* pulAction) {
  APIRET rc = NO_ERROR;
  const int fd = OpenRegular(*request.path.root, request.path.rel, request.Flags(false), 0, &rc);
  if (fd < 0) return rc;
  struct stat st;
  auto handle = MakeHandle(request, fd, &st, &rc);
  if (!handle) return rc;
  if (pulAction) *pulAction = FILE_EXISTED;
  *phf = RegisterHandle(std::move(handle));
  return NO_ERROR;
}

// A name of this directory that nobody else uses, for a file that is made before it takes the
// place of another.
std::string TemporaryName(unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  char name[48];
  std::snprintf(name, sizeof name, ".quillmar-%ld-%u-%u.tmp", static_cast<long>(::getpid()),
                counter.fetch_add(1), attempt);
  return name;
}

// Replacing never writes through the old file: a hard link to it, a program that holds it open
// or a copy of it on another path keeps its content. The new file is made beside it and renamed
// over the name, which then holds the new file only.
APIRET Replace(const OpenRequest& request, HFILE* phf, ULONG* pulAction) {
  const ResolvedPath& path = request.path;
  const std::string leaf = path.Leaf();
  struct stat old {};
  {
    // The old file as a truncating open would have had it: writable, and not held by a handle
    // that denies what this one asks.
    APIRET rc = NO_ERROR;
    const UniqueFd oldFd(OpenRegular(*path.root, path.rel, request.Flags(true), 0, &rc));
    if (!oldFd) return rc;
    if (::fstat(oldFd.get(), &old) != 0) return MapErrno(errno);
    if (SharingConflict(old.st_dev, old.st_ino, request.access, request.share))
      return ERROR_SHARING_VIOLATION;
    int oldLocks = -1;
    if (const APIRET locked = LockSharing(oldFd.get(), request.access, request.share, &oldLocks);
        locked != NO_ERROR) {
      return locked;
    }
    if (oldLocks >= 0) ::close(oldLocks);
  }

  const UniqueFd parent(OpenParent(path));
  if (!parent) return MapBeneathErrno(-parent.get(), false);
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = TemporaryName(attempt);
    fd = ::openat(parent.get(), temporary.c_str(), request.Flags(true) | O_CREAT | O_EXCL | O_NOFOLLOW,
                  request.mode);
    if (fd < 0 && errno != EEXIST) return MapErrno(errno, false);
  }
  if (fd < 0) return ERROR_OPEN_FAILED;

  APIRET rc = NO_ERROR;
  struct stat st {};
  auto handle = MakeHandle(request, fd, &st, &rc);
  if (handle) {
    const std::uint64_t freed = old.st_nlink == 1 ? static_cast<std::uint64_t>(old.st_size) : 0;
    rc = SizeAndPlace(request, fd, freed, [&]() -> APIRET {
      // The name never holds a new file whose size is not yet on the disk.
      if (request.writeThrough && ::fsync(fd) != 0) return WriteError(errno);
      if (::renameat(parent.get(), temporary.c_str(), parent.get(), leaf.c_str()) != 0) {
        return MapErrno(errno);
      }
      return NO_ERROR;
    });
  }
  if (rc != NO_ERROR) {
    ::unlinkat(parent.get(), temporary.c_str(), 0);
    return rc;
  }
  if (request.writeThrough) SyncDirectory(parent.get());
  Remember(parent.get(), leaf, fd);
  if (pulAction) *pulAction = FILE_TRUNCATED;
  *phf = RegisterHandle(std::move(handle));
  return NO_ERROR;
}

// Whether the entry of the name is a symbolic link.
bool IsLink(const ResolvedPath& path) {
  const UniqueFd parent(OpenParent(path));
  struct stat st;
  return parent && ::fstatat(parent.get(), path.Leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

}  // namespace
}  // namespace dos

using namespace dos;

APIRET DosOpen(const char* pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2) {
  if (phf == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG ifExists = fsOpenFlags & kActionIfExistsMask;
  const ULONG ifNew = fsOpenFlags & kActionIfNewMask;
  if ((fsOpenFlags & ~(kActionIfExistsMask | kActionIfNewMask)) != 0 ||
      ifExists > OPEN_ACTION_REPLACE_IF_EXISTS ||
      (ifNew != OPEN_ACTION_FAIL_IF_NEW && ifNew != OPEN_ACTION_CREATE_IF_NEW) ||
      (ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == OPEN_ACTION_FAIL_IF_NEW)) {
    return ERROR_INVALID_PARAMETER;
  }
  const ULONG access = fsOpenMode & kAccessMask;
  const ULONG share = fsOpenMode & kShareMask;
  if (access > OPEN_ACCESS_READWRITE || share < OPEN_SHARE_DENYREADWRITE || share > OPEN_SHARE_DENYNONE) {
    return ERROR_INVALID_ACCESS;
  }

  ResolvedPath path;
  if (const APIRET rc = ResolvePath(pszFileName, &path); rc != NO_ERROR) return rc;
  if (fsOpenMode & OPEN_FLAGS_DASD) {
    if (!path.driveOnly) return ERROR_INVALID_PARAMETER;
    if (path.drive->IsPartition()) return ERROR_ACCESS_DENIED;  // partitions are not opened whole
    return OpenDevice(path, phf, pulAction);
  }
  if (path.driveOnly && !path.drive->IsPartition()) return ERROR_ACCESS_DENIED;
  if (!path.parentExists) return ERROR_PATH_NOT_FOUND;

  std::lock_guard lock(OpenMutex());
  // What the name leads to, following links only while they stay on the drive. A name whose
  // entry exists but leads out of it (or round in a loop) still exists for create-if-new.
  struct stat before;
  int blocked = 0;
  bool exists = false;
  {
    const UniqueFd probe(OpenBeneath(*path.root, path.rel, O_PATH));
    if (probe) {
      if (::fstat(probe.get(), &before) != 0) return MapErrno(errno, false);
      exists = true;
    } else if (probe.get() == -EXDEV || probe.get() == -ELOOP) {
      blocked = -probe.get();
      exists = path.exists;
    } else if (probe.get() != -ENOENT) {
      return MapBeneathErrno(-probe.get(), false);
    } else if (path.exists && IsLink(path)) {
      return ERROR_ACCESS_DENIED;  // a link to nothing: no file, and none is made through it
    }
  }
  // Only a regular file is a file: a directory, a FIFO, a socket or a device is refused at once,
  // before anything could wait on it.
  if (exists && blocked == 0 && !S_ISREG(before.st_mode)) return ERROR_ACCESS_DENIED;
  if (exists && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
  if (blocked != 0) return MapBeneathErrno(blocked);
  if (!exists && ifNew == OPEN_ACTION_FAIL_IF_NEW) return ERROR_FILE_NOT_FOUND;

  const OpenRequest request{path,
                            cbFile,
                            access,
                            share,
                            static_cast<mode_t>((ulAttribute & FILE_READONLY) ? 0444 : 0666),
                            (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) != 0,
                            (fsOpenMode & OPEN_FLAGS_NO_CACHE) != 0};
  if (!exists) return OpenNew(request, phf, pulAction);
  if (ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) return Replace(request, phf, pulAction);
  return OpenExisting(request, phf, pulAction);
}

APIRET DosSetFileSize(HFILE hFile, ULONG cbSize) {
  const auto handle = LookupHandle(hFile);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind != Handle::Kind::kFile) return ERROR_INVALID_FUNCTION;
  struct stat st {};
  if (::fstat(handle->fd, &st) != 0) return MapErrno(errno);
  const auto oldSize = static_cast<std::uint64_t>(st.st_size);
  std::unique_lock<std::mutex> quotaLock;
  const auto& quota = handle->drive->quota;
  if (quota) {
    quotaLock = std::unique_lock(quota->mutex);
    EnsureQuotaMeasured(*quota, handle->drive->root);
    if (cbSize > oldSize && cbSize - oldSize > QuotaAvailable(*quota)) return ERROR_DISK_FULL;
  }
  if (::ftruncate(handle->fd, static_cast<off_t>(cbSize)) != 0) return MapErrno(errno);
  if (quota) quota->used = quota->used - std::min(quota->used, oldSize) + cbSize;
  return NO_ERROR;
}

APIRET DosRead(HFILE hFile, void* pBuffer, ULONG cbRead, ULONG* pcbActual) {
  if (pcbActual) *pcbActual = 0;
  const auto handle = LookupHandle(hFile);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind != Handle::Kind::kFile) return ERROR_INVALID_FUNCTION;
  if (!Reads(handle->access)) return ERROR_ACCESS_DENIED;
  if (cbRead > 0 && pBuffer == nullptr) return ERROR_INVALID_PARAMETER;
  auto* data = static_cast<unsigned char*>(pBuffer);
  int err = 0;
  // The end of the file gives a short count, no error.
  const auto done = static_cast<ULONG>(ReadAll(handle->fd, data, cbRead, &err));
  if (pcbActual) *pcbActual = done;
  if (err == 0) return NO_ERROR;
  return err == EIO ? ERROR_READ_FAULT : MapErrno(err);
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual) {
  if (pcbActual) *pcbActual = 0;
  const auto handle = LookupHandle(hFile);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind != Handle::Kind::kFile) return ERROR_INVALID_FUNCTION;
  if (!Writes(handle->access)) return ERROR_ACCESS_DENIED;
  if (cbWrite > 0 && pBuffer == nullptr) return ERROR_INVALID_PARAMETER;
  const int fd = handle->fd;
  // A file whose last name is gone (another program removed it or its directory) would swallow
  // the data, and the caller would report it saved: the write fails instead. Looked at every
  // kNameCheckEvery-th write and on a write of nothing, so a series of writes pays no system call.
  if (cbWrite == 0 ||
      handle->writesSinceCheck.fetch_add(1, std::memory_order_relaxed) + 1 >= kNameCheckEvery) {
    handle->writesSinceCheck.store(0, std::memory_order_relaxed);
    if (struct stat self; ::fstat(fd, &self) == 0 && S_ISREG(self.st_mode) && self.st_nlink == 0) {
      return ERROR_FILE_NOT_FOUND;
    }
  }
  const auto& quota = handle->drive->quota;
  const off_t offset = quota || handle->noCache ? ::lseek(fd, 0, SEEK_CUR) : 0;

  std::size_t allowed = cbWrite;
  std::uint64_t sizeBefore = 0;
  std::unique_lock<std::mutex> quotaLock;
  if (quota) {
    quotaLock = std::unique_lock(quota->mutex);
    EnsureQuotaMeasured(*quota, handle->drive->root);
    struct stat st;
    if (::fstat(fd, &st) != 0) return MapErrno(errno);
    sizeBefore = static_cast<std::uint64_t>(st.st_size);
    // Only growth of the file counts; the write may reach as far as the quota leaves room.
    const std::uint64_t limitEnd = sizeBefore + QuotaAvailable(*quota);
    const auto start = static_cast<std::uint64_t>(std::max<off_t>(offset, 0));
    allowed =
        start >= limitEnd ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(cbWrite, limitEnd - start));
  }

  int err = 0;
  const std::size_t written = WriteAll(fd, static_cast<const unsigned char*>(pBuffer), allowed, &err);
  if (quota) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > sizeBefore) {
      quota->used += static_cast<std::uint64_t>(st.st_size) - sizeBefore;
    }
    quotaLock.unlock();
  }
  if (pcbActual) *pcbActual = static_cast<ULONG>(written);
  if (err != 0) return WriteError(err);
  if (written < cbWrite) return ERROR_DISK_FULL;

  if (handle->noCache && written > 0) {
    // The data must be on the disk before the cache may let go of it.
    if (!handle->writeThrough && ::fdatasync(fd) != 0) return WriteError(errno);
    // Let go a window at a time, one call per megabyte instead of one per write (a sector
    // loop writes 62 KB or less), and what is left at close.
    const off_t end = offset + static_cast<off_t>(written);
    if (offset >= 0 && end / kUncachedWindow != offset / kUncachedWindow) {
      const off_t from = offset / kUncachedWindow * kUncachedWindow;
      ::posix_fadvise(fd, from, end / kUncachedWindow * kUncachedWindow - from, POSIX_FADV_DONTNEED);
    }
  }
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual) {
  const auto handle = LookupHandle(hFile);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind != Handle::Kind::kFile) return ERROR_INVALID_FUNCTION;
  int whence;
  switch (method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      return ERROR_INVALID_FUNCTION;
  }
  if (whence == SEEK_SET && ib < 0) return ERROR_NEGATIVE_SEEK;
  const off_t current = ::lseek(handle->fd, 0, SEEK_CUR);
  const off_t end = whence == SEEK_END ? ::lseek(handle->fd, 0, SEEK_END) : 0;
  const off_t base = whence == SEEK_SET ? 0 : (whence == SEEK_CUR ? current : end);
  if (base + ib < 0) {
    ::lseek(handle->fd, current, SEEK_SET);  // the pointer stays where it was
    return ERROR_NEGATIVE_SEEK;
  }
  if (base + ib > static_cast<off_t>(0xFFFFFFFFu)) {
    ::lseek(handle->fd, current, SEEK_SET);
    return ERROR_INVALID_PARAMETER;
  }
  const off_t position = ::lseek(handle->fd, base + ib, SEEK_SET);
  if (position < 0) return MapErrno(errno);
  if (ibActual) *ibActual = static_cast<ULONG>(position);
  return NO_ERROR;
}

APIRET DosClose(HFILE hFile) {
  auto handle = RemoveHandle(hFile);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (handle->kind == Handle::Kind::kFile && handle->fd >= 0) {
    std::lock_guard lock(OpenMutex());
    NoteLastChange(handle->fd);
  }
  // When no other thread is inside a call on it, close here so a late write error is told.
  if (handle->kind == Handle::Kind::kFile && handle.use_count() == 1) {
    const int fd = handle->fd;
    handle->fd = -1;
    // What the last window of writes left in the cache; every write of it is on the disk.
    if (handle->noCache) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (::close(fd) != 0 && errno != EINTR) return WriteError(errno);
  }
  return NO_ERROR;
}

APIRET DosDelete(const char* pszFile) { return Delete(pszFile); }

// Nothing keeps a recoverable copy here, so both deletes remove the file at once.
APIRET DosForceDelete(const char* pszFile) { return Delete(pszFile); }

APIRET DosMoveReplace(const char* pszOld, const char* pszNew) {
  ResolvedPath from;
  ResolvedPath to;
  if (const APIRET rc = ResolvePath(pszOld, &from); rc != NO_ERROR) return rc;
  if (const APIRET rc = ResolvePath(pszNew, &to); rc != NO_ERROR) return rc;
  if (from.driveOnly || to.driveOnly || !from.drive->IsPartition() || !to.drive->IsPartition()) {
    return ERROR_ACCESS_DENIED;
  }
  if (from.drive != to.drive) return ERROR_NOT_SAME_DEVICE;
  if (!from.parentExists || !to.parentExists) return ERROR_PATH_NOT_FOUND;
  if (!from.exists) return ERROR_FILE_NOT_FOUND;
  if (from.rel.empty() || to.rel.empty()) return ERROR_ACCESS_DENIED;

  std::lock_guard lock(OpenMutex());
  const UniqueFd fromParent(OpenParent(from));
  if (!fromParent) return MapBeneathErrno(-fromParent.get(), false);
  const UniqueFd toParent(OpenParent(to));
  if (!toParent) return MapBeneathErrno(-toParent.get(), false);
  const std::string fromLeaf = from.Leaf();
  const std::string toLeaf = to.Leaf();
  struct stat fromDir;
  struct stat toDir;
  struct stat moved;
  if (::fstat(fromParent.get(), &fromDir) != 0 || ::fstat(toParent.get(), &toDir) != 0) {
    return MapErrno(errno, false);
  }
  if (::fstatat(fromParent.get(), fromLeaf.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno);
  if (!S_ISREG(moved.st_mode)) return ERROR_ACCESS_DENIED;
  if (!NameHoldsMadeFile(fromDir, fromParent.get(), fromLeaf)) return ERROR_FILE_NOT_FOUND;
  struct stat old {};
  const bool replacing = ::fstatat(toParent.get(), toLeaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return ERROR_ACCESS_DENIED;
  if (replacing && old.st_dev == moved.st_dev && old.st_ino == moved.st_ino) return NO_ERROR;
  if (::renameat(fromParent.get(), fromLeaf.c_str(), toParent.get(), toLeaf.c_str()) != 0) {
    return MapErrno(errno);
  }
  // The new name must survive a crash as surely as the data the writes put on the disk.
  SyncDirectory(toParent.get());
  MoveMadeFile(fromDir, fromLeaf, toDir, toParent.get(), toLeaf);
  if (const auto& quota = to.drive->quota; quota && replacing && S_ISREG(old.st_mode) && old.st_nlink == 1) {
    std::lock_guard quotaLock(quota->mutex);
    if (quota->measured) {
      quota->used -= std::min<std::uint64_t>(quota->used, static_cast<std::uint64_t>(old.st_size));
    }
  }
  return NO_ERROR;
}

APIRET DosCreateDir(const char* pszDirName, void* peaop2) {
  ResolvedPath path;
  if (const APIRET rc = ResolvePath(pszDirName, &path); rc != NO_ERROR) return rc;
  if (path.driveOnly || !path.drive->IsPartition()) return ERROR_ACCESS_DENIED;
  if (!path.parentExists) return ERROR_PATH_NOT_FOUND;
  if (path.exists) return ERROR_ACCESS_DENIED;
  const UniqueFd parent(OpenParent(path));
  if (!parent) return MapBeneathErrno(-parent.get(), false);
  if (::mkdirat(parent.get(), path.Leaf().c_str(), 0777) != 0) {
    return errno == EEXIST ? ERROR_ACCESS_DENIED : MapErrno(errno, false);
  }
  return NO_ERROR;
}
