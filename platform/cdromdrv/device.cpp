// One CD drive behind an open handle: decodes each request once, checks the medium anew, applies
// the fault hook, and answers from the backend.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/faults.h"
#include "platform/cdromdrv/packets.h"
#include "platform/cdromdrv/playback.h"

namespace cdromdrv {

const TrackEntry* DiscLayout::TrackAt(std::uint32_t sector) const {
  if (tracks.empty() || sector < tracks.front().start || sector >= leadOut) return nullptr;
  std::size_t i = tracks.size() - 1;
  while (tracks[i].start > sector) --i;
  return &tracks[i];
}

ULONG Backend::PlayAudio(std::uint32_t, std::uint32_t) { return kErrUnknownCommand; }
ULONG Backend::StopAudio() { return kErrUnknownCommand; }

bool ValidLayout(const DiscLayout& layout, std::string* error) {
  if (layout.tracks.empty() || layout.tracks.size() > 99 || layout.firstTrack < 1 || layout.LastTrack() > 99) {
    *error = "a disc holds tracks 1 to 99";
    return false;
  }
  for (std::size_t i = 1; i < layout.tracks.size(); ++i) {
    if (layout.tracks[i].start <= layout.tracks[i - 1].start) {
      *error = "track " + std::to_string(layout.firstTrack + i) + " overlaps the one before";
      return false;
    }
  }
  if (layout.leadOut <= layout.tracks.back().start || layout.leadOut > kMaxDiscSectors) {
    *error = "bad lead-out";
    return false;
  }
  return true;
}

namespace {

constexpr ULONG kDriveStatus = kStatusDoorUnlocked | kStatusRaw | kStatusAudio | kStatusRedBook;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileId&) const = default;
};

bool StatFile(const std::string& path, FileId* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = {st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

class DriveDevice final : public Device {
 public:
  DriveDevice(DriveSpec spec, FaultOptions faults) : spec_(std::move(spec)), faults_(std::move(faults)) {}
  ~DriveDevice() override { player_.Stop(); }

  ULONG IOCtl(ULONG category, ULONG function, const void* parm, ULONG parmLen, void* data, ULONG dataLen,
              ULONG* dataLenOut) override {
    if (dataLenOut) *dataLenOut = 0;
    if (dataLen && !data) return kErrBadLength;
    std::unique_lock lock(mutex_);
    if (NotReadyFault()) return kErrNotReady;
    Request r{};
    if (ULONG rc = DecodeRequest(category, function, parm, parmLen, dataLen, &r)) return rc;
    if (ULONG rc = Refresh()) return rc;
    const DiscLayout& disc = backend_->Layout();
    ULONG filled = 0;
    switch (r.kind) {
      case Request::kDeviceStatus:
        filled = PutDeviceStatus(kDriveStatus | (AudioPlaying() ? kStatusPlaying : 0), data);
        break;
      case Request::kSeek:
        if (r.sector >= disc.leadOut) return kErrSeek;
        break;
      case Request::kReadLong:
        return ReadLong(lock, r.sector, r.count, static_cast<std::uint8_t*>(data), dataLenOut);
      case Request::kPlayAudio:
        if (r.end > disc.leadOut) return kErrSeek;
        if (r.sector >= r.end) return kErrInvalidParameter;
        if (backend_->PlaysItself()) return backend_->PlayAudio(r.sector, r.end);
        return player_.Play(backend_, r.sector, r.end) ? kOk : kErrGeneral;
      case Request::kStopAudio:
        if (backend_->PlaysItself()) return backend_->StopAudio();
        player_.Stop();
        break;
      case Request::kDiskInfo:
        filled = PutDiskInfo(disc.firstTrack, disc.LastTrack(), disc.leadOut, data);
        break;
      case Request::kTrackInfo:
        if (r.track < disc.firstTrack || r.track > disc.LastTrack()) return kErrInvalidParameter;
        filled = PutTrackInfo(disc.tracks[r.track - disc.firstTrack].start,
                              disc.tracks[r.track - disc.firstTrack].control, data);
        break;
    }
    if (dataLenOut) *dataLenOut = filled;
    return kOk;
  }

 private:
  bool NotReadyFault() const { return faults_.notReadyAfter && sectorsRead_ >= *faults_.notReadyAfter; }

  bool AudioPlaying() { return backend_->PlaysItself() ? backend_->AudioPlaying() : player_.Playing(); }

  ULONG ReadLong(std::unique_lock<std::mutex>& lock, std::uint32_t start, std::uint32_t count, std::uint8_t* out,
                 ULONG* dataLenOut) {
    if (std::uint64_t(start) + count > backend_->Layout().leadOut) return kErrSectorNotFound;
    if (!backend_->AppliesReadFaults()) {
      if (ULONG rc = faults_.ReadFailure(start, count)) return rc;
    }
    if (faults_.notReadyAfter && sectorsRead_ + count > *faults_.notReadyAfter) {
      // The disc is gone in the middle of this read; the drive stays not ready until reopened.
      sectorsRead_ = *faults_.notReadyAfter;
      player_.Stop();
      return kErrNotReady;
    }
    sectorsRead_ += count;
    if (count == 0) return kOk;
    using Clock = std::chrono::steady_clock;
    Clock::time_point due{};
    if (faults_.speed > 0) {
      const auto begin = std::max(Clock::now(), throttleFree_);
      throttleFree_ = begin + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(count / (faults_.speed * 75.0)));
      due = throttleFree_;
    }
    // The read itself needs no lock: the backend stays alive through this reference.
    const std::shared_ptr<Backend> backend = backend_;
    lock.unlock();
    const ULONG rc = backend->Read(start, count, out);
    if (faults_.speed > 0) std::this_thread::sleep_until(due);
    if (rc == kOk && dataLenOut) *dataLenOut = count * kRawSectorBytes;
    return rc;
  }

  // Brings backend_ in line with the medium now in the drive.
  ULONG Refresh() {
    if (spec_.kind != DriveSpec::kImage) {
      if (backend_ && !backend_->MediumChanged()) return kOk;
      Eject();
      std::string error;
      backend_ = OpenCdioDrive(spec_, &error);
      return backend_ ? kOk : kErrNotReady;
    }
    FileId id;
    if (!StatFile(spec_.path, &id)) {
      Eject();
      return kErrNotReady;
    }
    if (backend_ && id == fileId_) return kOk;
    Eject();
    std::string error;
    backend_ = OpenImage(spec_.path, &error);
    if (!backend_) {
      // Said once per reason, so a drive that is polled does not fill the terminal.
      if (error != lastError_) std::fprintf(stderr, "cdromdrv: %s\n", error.c_str());
      lastError_ = error;
      return kErrUnknownMedia;
    }
    lastError_.clear();
    fileId_ = id;
    return kOk;
  }

  void Eject() {
    player_.Stop();
    backend_.reset();
  }

  std::mutex mutex_;
  const DriveSpec spec_;
  const FaultOptions faults_;
  std::shared_ptr<Backend> backend_;
  FileId fileId_;
  std::string lastError_;
  std::uint64_t sectorsRead_ = 0;
  std::chrono::steady_clock::time_point throttleFree_{};
  Player player_;
};

}  // namespace

bool MediaPresent(const DriveSpec& spec) {
  if (spec.kind == DriveSpec::kImage) {
    FileId id;
    return StatFile(spec.path, &id) && ::access(spec.path.c_str(), R_OK) == 0;
  }
  std::string error;
  return OpenCdioDrive(spec, &error) != nullptr;
}

std::unique_ptr<Device> OpenDevice(const DriveSpec& spec) {
  FaultOptions faults;
  if (spec.path.empty() || !ParseFaultOptions(spec.options, &faults, nullptr)) return nullptr;
  return std::make_unique<DriveDevice>(spec, std::move(faults));
}

}  // namespace cdromdrv
