// The handle table: numbers never reused, sharing modes enforced among our own open handles.
#include <fcntl.h>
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

// A file's identity: its device and inode, and its birth time where the file system keeps one,
// since an inode number is soon given again to a file made after the first one is gone.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool born = false;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;

  bool operator==(const FileId& other) const {
    return dev == other.dev && ino == other.ino &&
           (!born || !other.born || (bornSec == other.bornSec && bornNsec == other.bornNsec));
  }
};

bool Identify(int dirFd, const char* name, int flags, FileId* id) {
  struct statx sx {};
  if (::statx(dirFd, name, flags, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id->ino = sx.stx_ino;
  id->born = (sx.stx_mask & STATX_BTIME) != 0;
  id->bornSec = sx.stx_btime.tv_sec;
  id->bornNsec = sx.stx_btime.tv_nsec;
  return true;
}

std::map<NameKey, FileId>& MadeFiles() {
  // Never destroyed, as the handle table; guarded by OpenMutex().
  static auto* made = new std::map<NameKey, FileId>;
  return *made;
}

NameKey KeyOf(const struct stat& dir, const std::string& name) {
  return {dir.st_dev, dir.st_ino, FoldCase(name)};
}

}  // namespace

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

bool NameHoldsMadeFile(const struct stat& dir, int dirFd, const std::string& name) {
  const auto& made = MadeFiles();
  const auto it = made.find(KeyOf(dir, name));
  if (it == made.end()) return true;
  FileId now;
  return Identify(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && now == it->second;
}

void ForgetMadeFile(const struct stat& dir, const std::string& name) { MadeFiles().erase(KeyOf(dir, name)); }

}  // namespace dos
