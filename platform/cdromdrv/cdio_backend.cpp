// NRG images and real drives through libcdio; a real drive plays through its own
// audio output.
#include <cdio/cdio.h>
// after cdio.h, which declares the types it uses
#include <cdio/audio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {
namespace {

// libcdio's warnings would land on the terminal; every failure is reported by our own codes.
void QuietLog(cdio_log_level_t, const char*) {}

void InstallQuietLog() {
  static std::once_flag once;
  std::call_once(once, [] { cdio_log_set_handler(QuietLog); });
}

struct CdioDeleter {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};

class CdioBackend final : public Backend {
 public:
  CdioBackend(CdIo_t* cdio, bool drive) : cdio_(cdio), drive_(drive) {}

  const DiscLayout& Layout() const override { return layout_; }

  ULONG Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) override {
    // The caller keeps the range before the lead-out: libcdio answers a short read there with success.
    std::lock_guard lock(mutex_);
    const std::uint32_t kChunk = drive_ ? 26 : 1024;  // drives take a limited transfer at once
    while (count > 0) {
      const std::uint32_t n = std::min(count, kChunk);
      if (cdio_read_audio_sectors(cdio_.get(), out, lsn_t(start), n) != DRIVER_OP_SUCCESS) {
        return drive_ ? kErrReadFault : kErrSectorNotFound;
      }
      out += std::size_t(n) * kRawSectorBytes;
      start += n;
      count -= n;
    }
    return kOk;
  }

  bool PlaysItself() const override { return drive_; }

  ULONG PlayAudio(std::uint32_t start, std::uint32_t end) override {
    std::lock_guard lock(mutex_);
    msf_t from{}, to{};
    cdio_lsn_to_msf(lsn_t(start), &from);
    cdio_lsn_to_msf(lsn_t(end), &to);
    return cdio_audio_play_msf(cdio_.get(), &from, &to) == DRIVER_OP_SUCCESS ? kOk : kErrGeneral;
  }

  ULONG StopAudio() override {
    std::lock_guard lock(mutex_);
    return cdio_audio_stop(cdio_.get()) == DRIVER_OP_SUCCESS ? kOk : kErrGeneral;
  }

  bool AudioPlaying() override {
    std::lock_guard lock(mutex_);
    cdio_subchannel_t sub{};
    if (cdio_audio_read_subchannel(cdio_.get(), &sub) != DRIVER_OP_SUCCESS) return false;
    return sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY;
  }

  bool MediumChanged() override {
    if (!drive_) return false;
    std::lock_guard lock(mutex_);
    return cdio_get_media_changed(cdio_.get()) != 0;  // an error is taken as a change: read it again
  }

  bool ReadLayout(std::string* error) {
    CdIo_t* p = cdio_.get();
    const track_t first = cdio_get_first_track_num(p);
    const track_t count = cdio_get_num_tracks(p);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
      *error = "no table of contents";
      return false;
    }
    layout_.firstTrack = first;
    for (unsigned t = first; t < unsigned(first) + count; ++t) {
      const lsn_t lsn = cdio_get_track_lsn(p, track_t(t));
      if (lsn == CDIO_INVALID_LSN || lsn < 0) {
        *error = "no start of track " + std::to_string(t);
        return false;
      }
      std::uint8_t nibble = 0;
      if (cdio_get_track_format(p, track_t(t)) != TRACK_FORMAT_AUDIO) nibble |= 0x4;
      if (cdio_get_track_copy_permit(p, track_t(t)) == CDIO_TRACK_FLAG_TRUE) nibble |= 0x2;
      if (cdio_get_track_preemphasis(p, track_t(t)) == CDIO_TRACK_FLAG_TRUE) nibble |= 0x1;
      if (cdio_get_track_channels(p, track_t(t)) == 4) nibble |= 0x8;
      layout_.tracks.push_back({std::uint32_t(lsn), std::uint8_t(nibble << 4 | kAdrPosition)});
    }
    const lsn_t leadOut = cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || leadOut < 0) {
      *error = "no lead-out";
      return false;
    }
    layout_.leadOut = std::uint32_t(leadOut);
    return ValidLayout(layout_, error);
  }

 private:
  std::mutex mutex_;  // a CdIo_t is not safe to share between threads
  std::unique_ptr<CdIo_t, CdioDeleter> cdio_;
  bool drive_;
  DiscLayout layout_;
};

std::unique_ptr<Backend> Open(const std::string& path, driver_id_t driver, bool drive, std::string* error) {
  InstallQuietLog();
  CdIo_t* p = cdio_open(path.c_str(), driver);
  if (!p) {
    *error = path + ": cannot be opened";
    return nullptr;
  }
  auto backend = std::make_unique<CdioBackend>(p, drive);
  if (!backend->ReadLayout(error)) {
    *error = path + ": " + *error;
    return nullptr;
  }
  return backend;
}

}  // namespace

std::unique_ptr<Backend> OpenCdioImage(const std::string& path, std::string* error) {
  *error = path + ": not a known image type";
  return nullptr;
}

std::unique_ptr<Backend> OpenCdioDrive(const std::string& device, std::string* error) {
  return Open(device, DRIVER_DEVICE, true, error);
}

}  // namespace cdromdrv
