// Files on drive letters: open with the old system's actions and modes, read, write, seek,
// close, delete, make directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// A new file's directory entry made durable too, or a write-through file could vanish whole.
void SyncDirectory(const ResolvedPath& path) {
  const int fd = OpenBeneath(*path.root, path.ParentRel(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The directory holding the named entry, opened below the root (a descriptor or -errno).
int OpenParent(const ResolvedPath& path) {
  return OpenBeneath(*path.root, path.ParentRel(), O_PATH | O_DIRECTORY);
}

// Writes all of it unless the host refuses; *err is the errno of the refusal, 0 otherwise.
std::size_t WriteAll(int fd, const unsigned char* data, std::size_t size, int* err) {
  std::size_t done = 0;
  *err = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    if (n == 0) {
      *err = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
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
  struct stat link;
  if (::fstatat(parent.get(), leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno);
  if (S_ISDIR(link.st_mode)) return ERROR_ACCESS_DENIED;
  if (S_ISREG(link.st_mode) && FileIsOpen(link.st_dev, link.st_ino)) return ERROR_SHARING_VIOLATION;
  if (::unlinkat(parent.get(), leaf.c_str(), 0) != 0) return MapErrno(errno);
  if (const auto& quota = path.drive->quota; quota && S_ISREG(link.st_mode) && link.st_nlink == 1) {
    std::lock_guard quotaLock(quota->mutex);
    if (quota->measured) {
      quota->used -= std::min<std::uint64_t>(quota->used, static_cast<std::uint64_t>(link.st_size));
    }
  }
  return NO_ERROR;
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

  const bool writeThrough = (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) != 0;
  const bool noCache = (fsOpenMode & OPEN_FLAGS_NO_CACHE) != 0;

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
    }
  }
  if (exists && blocked == 0 && S_ISDIR(before.st_mode)) return ERROR_ACCESS_DENIED;
  if (exists && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
  if (blocked != 0) return MapBeneathErrno(blocked);

  bool created = false;
  bool truncate = false;
  // Inheritance is never wanted on the host: child processes get none of our files.
  int flags = O_CLOEXEC | (writeThrough ? O_DSYNC : 0);
  if (exists) {
    truncate = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
  } else {
    if (ifNew == OPEN_ACTION_FAIL_IF_NEW) return ERROR_FILE_NOT_FOUND;
    flags |= O_CREAT | O_EXCL;
    created = true;
  }
  // Setting the size needs a writable descriptor; the handle's own access still rules DosWrite.
  if (access == OPEN_ACCESS_READONLY && !created && !truncate) {
    flags |= O_RDONLY;
  } else if (access == OPEN_ACCESS_WRITEONLY) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDWR;
  }
  const mode_t mode = (ulAttribute & FILE_READONLY) ? 0444 : 0666;
  const int fd = OpenBeneath(*path.root, path.rel, flags, mode);
  if (fd < 0) return fd == -EEXIST ? ERROR_OPEN_FAILED : MapBeneathErrno(-fd);

  auto handle = std::make_shared<Handle>();
  handle->fd = fd;
  handle->access = access;
  handle->share = share;
  handle->writeThrough = writeThrough;
  handle->noCache = noCache;
  handle->drive = path.drive;
  auto fail = [&](APIRET rc) {
    if (created) {
      const UniqueFd parent(OpenParent(path));
      if (parent) ::unlinkat(parent.get(), path.Leaf().c_str(), 0);
    }
    return rc;  // the handle's destructor closes the descriptor
  };

  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(MapErrno(errno));
  handle->dev = st.st_dev;
  handle->ino = st.st_ino;
  // Checked before anything changes, so a refused open never truncates a file someone holds.
  if (SharingConflict(st.st_dev, st.st_ino, access, share)) return fail(ERROR_SHARING_VIOLATION);
  // Other processes too: a second program's log must not empty the first one's.
  if (const APIRET rc = LockSharing(fd, access, share, &handle->lockFd); rc != NO_ERROR) return fail(rc);

  if (created || truncate) {
    const auto oldSize = static_cast<std::uint64_t>(st.st_size);
    std::unique_lock<std::mutex> quotaLock;
    const auto& quota = path.drive->quota;
    if (quota) {
      quotaLock = std::unique_lock(quota->mutex);
      EnsureQuotaMeasured(*quota, path.drive->root);
      const std::uint64_t freed = std::min(quota->used, oldSize);
      if (quota->used - freed + cbFile > quota->limit) return fail(ERROR_DISK_FULL);
    }
    // Emptied first: a replaced file keeps none of its old bytes, even within the initial size.
    if ((truncate && ::ftruncate(fd, 0) != 0) || ::ftruncate(fd, static_cast<off_t>(cbFile)) != 0) {
      return fail(MapErrno(errno));
    }
    if (quota) quota->used = quota->used - std::min(quota->used, oldSize) + cbFile;
  }
  if (created && writeThrough) SyncDirectory(path);

  if (pulAction) *pulAction = created ? FILE_CREATED : (truncate ? FILE_TRUNCATED : FILE_EXISTED);
  *phf = RegisterHandle(std::move(handle));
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
  ULONG done = 0;
  APIRET rc = NO_ERROR;
  while (done < cbRead) {
    const ssize_t n = ::read(handle->fd, data + done, cbRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno == EIO ? ERROR_READ_FAULT : MapErrno(errno);
      break;
    }
    if (n == 0) break;  // end of file: a short count, no error
    done += static_cast<ULONG>(n);
  }
  if (pcbActual) *pcbActual = done;
  return rc;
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
