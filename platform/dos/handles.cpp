// The handle table: numbers never reused, sharing modes enforced among our own open handles.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<HFILE, std::shared_ptr<Handle>> open;
  // Starts well away from 0 so that a zero or small stale value never names anything.
  HFILE next = 0x100;
};

HandleTable& Table() {
  // Never destroyed: worker threads may still use handles while the process exits.
  static auto* table = new HandleTable;
  return *table;
}

bool Reads(ULONG access) { return access == OPEN_ACCESS_READONLY || access == OPEN_ACCESS_READWRITE; }
bool Writes(ULONG access) { return access == OPEN_ACCESS_WRITEONLY || access == OPEN_ACCESS_READWRITE; }
bool DeniesRead(ULONG share) { return share == OPEN_SHARE_DENYREAD || share == OPEN_SHARE_DENYREADWRITE; }
bool DeniesWrite(ULONG share) { return share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE; }

// A directory and a name in it, folded.
using NameKey = std::tuple<dev_t, ino_t, std::string>;

std::map<NameKey, FileId>& MadeFiles() {
  // Never destroyed, as the handle table; guarded by OpenMutex().
  static auto* made = new std::map<NameKey, FileId>;
  return *made;
}

NameKey KeyOf(const struct stat& dir, const std::string& name) {
  return {dir.st_dev, dir.st_ino, FoldCase(name)};
}

// The identity as the file now is. The generation is asked of a descriptor that can be read
// (not of an O_PATH one); where that fails the identity has none.
bool Identify(int dirFd, const char* name, int flags, FileId* id) {
  struct statx sx {};
  if (::statx(dirFd, name, flags, STATX_INO | STATX_BTIME | STATX_CTIME | STATX_SIZE, &sx) != 0) return false;
  id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id->ino = sx.stx_ino;
  id->born = (sx.stx_mask & STATX_BTIME) != 0;
  id->bornSec = sx.stx_btime.tv_sec;
  id->bornNsec = sx.stx_btime.tv_nsec;
  id->changeSec = sx.stx_ctime.tv_sec;
  id->changeNsec = sx.stx_ctime.tv_nsec;
  id->size = sx.stx_size;
  id->hasGeneration = false;
  if (!S_ISREG(sx.stx_mode)) return true;
  const bool own = (flags & AT_EMPTY_PATH) != 0 && name[0] == '\0';
  const UniqueFd opened(
      own ? -1 : ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const int fd = own ? dirFd : opened.get();
  long generation = 0;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    id->hasGeneration = true;
    id->generation = static_cast<std::uint32_t>(generation);
  }
  return true;
}

}  // namespace

bool SameFile(const FileId& made, const FileId& now) {
  if (made.dev != now.dev || made.ino != now.ino) return false;
  if (made.born && now.born) return made.bornSec == now.bornSec && made.bornNsec == now.bornNsec;
  // Without a birth time: a file made under a freed inode number cannot have the change time the
  // job's last change left (that time is set by the kernel, never by the file's owner), nor, on a
  // file system that keeps one, its generation. Change times in whole seconds alone cannot tell a
  // file made in the same second: then it is not ours.
  if (made.changeSec != now.changeSec || made.changeNsec != now.changeNsec || made.size != now.size)
    return false;
  if (made.hasGeneration || now.hasGeneration) {
    return made.hasGeneration && now.hasGeneration && made.generation == now.generation;
  }
  return made.changeNsec != 0;
}

Handle::~Handle() {
  if (fd >= 0) ::close(fd);
  if (lockFd >= 0) ::close(lockFd);
}

std::mutex& OpenMutex() {
  static std::mutex mutex;
  return mutex;
}

HFILE RegisterHandle(std::shared_ptr<Handle> handle) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const HFILE hf = table.next++;
  table.open.emplace(hf, std::move(handle));
  return hf;
}

std::shared_ptr<Handle> LookupHandle(HFILE hf) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.open.find(hf);
  return it == table.open.end() ? nullptr : it->second;
}

std::shared_ptr<Handle> RemoveHandle(HFILE hf) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  const auto it = table.open.find(hf);
  if (it == table.open.end()) return nullptr;
  auto handle = std::move(it->second);
  table.open.erase(it);
  return handle;
}

bool SharingConflict(dev_t dev, ino_t ino, ULONG access, ULONG share) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  for (const auto& [hf, other] : table.open) {
    if (other->kind != Handle::Kind::kFile || other->dev != dev || other->ino != ino) continue;
    if ((Reads(access) && DeniesRead(other->share)) || (Writes(access) && DeniesWrite(other->share)) ||
        (DeniesRead(share) && Reads(other->access)) || (DeniesWrite(share) && Writes(other->access))) {
      return true;
    }
  }
  return false;
}

bool FileIsOpen(dev_t dev, ino_t ino) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  for (const auto& [hf, other] : table.open) {
    if (other->kind == Handle::Kind::kFile && other->dev == dev && other->ino == ino) return true;
  }
  return false;
}

void RememberMadeFile(const struct stat& dir, const std::string& name, int fd) {
  FileId id;
  if (Identify(fd, "", AT_EMPTY_PATH, &id)) MadeFiles()[KeyOf(dir, name)] = id;
}

void NoteLastChange(int fd) {
  FileId now;
  if (!Identify(fd, "", AT_EMPTY_PATH, &now)) return;
  for (auto& [key, id] : MadeFiles()) {
    if (id.dev != now.dev || id.ino != now.ino) continue;
    // Another file that once had this inode number is not this one.
    if (id.born && now.born && (id.bornSec != now.bornSec || id.bornNsec != now.bornNsec)) continue;
    if (id.hasGeneration && now.hasGeneration && id.generation != now.generation) continue;
    id = now;
  }
}

void MoveMadeFile(const struct stat& fromDir, const std::string& fromName, const struct stat& toDir,
                  int toDirFd, const std::string& toName) {
  auto& made = MadeFiles();
  const auto it = made.find(KeyOf(fromDir, fromName));
  if (it == made.end()) return;
  FileId id = it->second;
  made.erase(it);
  // The move changed the file's change time; the generation is the inode's and stays.
  struct statx sx {};
  if (::statx(toDirFd, toName.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME | STATX_SIZE, &sx) != 0) return;
  id.changeSec = sx.stx_ctime.tv_sec;
  id.changeNsec = sx.stx_ctime.tv_nsec;
  id.size = sx.stx_size;
  made[KeyOf(toDir, toName)] = id;
}

bool NameHoldsMadeFile(const struct stat& dir, int dirFd, const std::string& name) {
  const auto& made = MadeFiles();
  const auto it = made.find(KeyOf(dir, name));
  if (it == made.end()) return true;
  FileId now;
  return Identify(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && SameFile(it->second, now);
}

void ForgetMadeFile(const struct stat& dir, const std::string& name) { MadeFiles().erase(KeyOf(dir, name)); }

}  // namespace dos
