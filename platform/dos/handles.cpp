// The handle table: numbers never reused, sharing modes enforced among our own open handles.
#include <unistd.h>

#include <atomic>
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

}  // namespace dos
