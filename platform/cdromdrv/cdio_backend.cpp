// cdrdao TOC and NRG images and real drives through libcdio; a real drive plays through its own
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

// libcdio looks for a TOC's data files relative to the current directory, not to the TOC.
// So it is given a copy of the TOC whose relative file names are made absolute.
std::unique_ptr<Backend> OpenToc(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && !in.eof()) {
    *error = path + ": cannot be read";
    return nullptr;
  }
  const std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find('"');
    const auto close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
    std::string word;
    std::istringstream(line) >> word;
    if ((word == "FILE" || word == "AUDIOFILE" || word == "DATAFILE") && close != std::string::npos) {
      const std::string name = line.substr(open + 1, close - open - 1);
      if (!name.empty() && name[0] != '/' && name != "-") {
        line = line.substr(0, open + 1) + (dir / name).string() + line.substr(close);
      }
    }
    out += line + "\n";
  }
  std::string temp = (std::filesystem::temp_directory_path() / "cdromdrv-XXXXXX.toc").string();
  const int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) {
    *error = path + ": no room for a copy of the TOC";
    return nullptr;
  }
  const bool written = ::write(fd, out.data(), out.size()) == ssize_t(out.size());
  ::close(fd);
  // libcdio has opened the data files by the time it returns, so the copy can go at once.
  std::unique_ptr<Backend> backend = written ? Open(temp, DRIVER_CDRDAO, false, error) : nullptr;
  ::unlink(temp.c_str());
  if (!backend) *error = path + ": " + (written ? "not a readable TOC image" : "no room for a copy of the TOC");
  return backend;
}

}  // namespace

std::unique_ptr<Backend> OpenCdioImage(const std::string& path, std::string* error) {
  auto endsWith = [&](const char* ext) {
    const std::string e(ext);
    if (path.size() < e.size()) return false;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) != e[i]) return false;
    }
    return true;
  };
  // Asking libcdio to guess could take an image for a device node, or another format.
  if (endsWith(".toc")) return OpenToc(path, error);
  if (endsWith(".nrg")) return Open(path, DRIVER_NRG, false, error);
  *error = path + ": not a known image type";
  return nullptr;
}

}  // namespace cdromdrv
