// One CD drive behind an open handle: decodes each request once, fails every request once the
// medium it opened has changed, applies the fault hook, and answers from the backend.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/faults.h"
#include "platform/cdromdrv/image_extents.h"
#include "platform/cdromdrv/offset_list.h"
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
  if (layout.tracks.empty() || layout.tracks.size() > 99 || layout.firstTrack < 1 ||
      layout.LastTrack() > 99) {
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

// A path longer than the field keeps its end, where the file's name is, after "...", and whole
// UTF-8 characters.
std::string PathThatFits(const std::string& path, std::size_t room) {
  if (path.size() <= room) return path;
  std::size_t from = path.size() - (room - 3);
  while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
  return "..." + path.substr(from);
}

bool ValidCatalog(std::string_view code) {
  return code.size() == 13 && code.find_first_not_of("0123456789") == std::string_view::npos;
}

bool ValidIsrc(std::string_view code) {
  return code.size() == 12 &&
         code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string_view::npos;
}

namespace {

constexpr ULONG kDriveStatus = kStatusDoorUnlocked | kStatusRaw | kStatusAudio | kStatusRedBook;

// Learns from the kernel when a watched file is rewritten, replaced, moved or removed. A thread
// waits on the kernel's events and raises a flag, so a Read Long pays no system call for the
// watch; other requests and the thorough check read what is queued themselves. Where inotify
// cannot be had, the checks compare each file's identity instead.
class MediumWatch {
 public:
  MediumWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~MediumWatch() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    if (fd_ >= 0) ::close(fd_);
  }
  MediumWatch(const MediumWatch&) = delete;
  MediumWatch& operator=(const MediumWatch&) = delete;

  // Watches the file and, for a replacement under its name, its directory. A data file that is
  // only removed stays readable through the image's open descriptor, so its removal is no change
  // (removalIsChange false); a new file under its name is. Called before Start.
  void Watch(const std::string& path, const FileIdentity& identity, bool removalIsChange) {
    files_.push_back(
        {{path, identity}, removalIsChange, -1, -1, std::filesystem::path(path).filename().string()});
    if (fd_ < 0) return;
    Watched& w = files_.back();
    w.fileWatch = ::inotify_add_watch(fd_, path.c_str(),
                                      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    w.dirWatch = ::inotify_add_watch(fd_, dir.c_str(),
                                     IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
    if (w.fileWatch < 0 || w.dirWatch < 0) {
      // Out of watches, or a file system without them: compare identities instead.
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Starts the thread that takes the kernel's events as they come.
  void Start() {
    if (fd_ < 0) return;
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return;  // the requests read the queue themselves
    thread_ = std::thread([this] { Run(); });
  }

  // What the watcher has seen so far, without a system call.
  bool Seen() const { return changed_.load(std::memory_order_acquire); }

  // Whether any watched file changed since it was watched, from what the kernel has queued;
  // once true, true for good.
  bool Changed() {
    if (Seen()) return true;
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      CompareIdentities();
    } else {
      Drain();
    }
    return Seen();
  }

  // Changed, and every file's identity compared too: a write through a shared mapping raises no
  // event until the writer closes the file, but it moves the file's modification time.
  bool ChangedThorough() {
    if (Changed()) return true;
    std::lock_guard lock(mutex_);
    CompareIdentities();
    return Seen();
  }

 private:
  struct Watched {
    SourceFile file;
    bool removalIsChange;
    int fileWatch, dirWatch;
    std::string name;
  };

  // Runs until the watch goes, also after a change: a thread that ended by itself would wait
  // unjoined for a drive that is never closed.
  void Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      std::lock_guard lock(mutex_);
      Drain();
    }
  }

  void Set() { changed_.store(true, std::memory_order_release); }

  // Takes every queued event; the caller holds mutex_.
  void Drain() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) Set();
        for (const Watched& f : files_) {
          const bool onFile = e->wd == f.fileWatch;
          const bool onName = e->len > 0 && e->wd == f.dirWatch && f.name == e->name;
          if (!onFile && !onName) continue;
          // Written in place: the identity may not show it within the clock's resolution.
          if ((onFile && (e->mask & (IN_MODIFY | IN_CLOSE_WRITE))) || Differs(f)) Set();
        }
      }
    }
  }

  // The caller holds mutex_.
  void CompareIdentities() {
    for (const Watched& f : files_) {
      if (Differs(f)) Set();
    }
  }

  static bool Differs(const Watched& f) {
    FileIdentity now;
    if (!IdentityOf(f.file.path, &now)) return f.removalIsChange;
    return !(now == f.file.identity);
  }

  int fd_;
  int stopFd_ = -1;
  std::atomic<bool> changed_{false};
  std::mutex mutex_;  // the watcher and the requests both read the queue
  std::vector<Watched> files_;
  std::thread thread_;
};

// Opens a drive through libcdio. A cdio: image it refuses says why on standard error, once per
// image and reason however often the drive is probed or asked, as image drives do; a missing
// image is an empty drive and says nothing.
std::unique_ptr<Backend> OpenThroughCdio(const DriveSpec& spec) {
  static std::mutex mutex;
  static auto* said = new std::map<std::string, std::string>;  // kept past exit for late probes
  std::string error;
  std::unique_ptr<Backend> backend = OpenCdioDrive(spec, &error);
  if (spec.kind != DriveSpec::kCdioImage) return backend;
  FileIdentity present;
  std::lock_guard lock(mutex);
  if (backend || !IdentityOf(spec.path, &present)) {
    said->erase(spec.path);
    return backend;
  }
  std::string& last = (*said)[spec.path];
  if (last != error) std::fprintf(stderr, "cdromdrv: %s\n", error.c_str());
  last = error;
  return nullptr;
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
    if (ULONG rc = faults_.RequestFailure(r)) return rc;
    if (ULONG rc = Refresh(r.kind == Request::kReadLong)) return rc;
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
      case Request::kDriveFacts:
        filled = PutPacket(DriveFacts(), data);
        break;
      case Request::kTrackFacts: {
        if (r.track < disc.firstTrack || r.track > disc.LastTrack()) return kErrInvalidParameter;
        const TrackEntry codes = backend_->TrackCodes(r.track);
        TrackFactsPacket t{};
        t.pregapSec = codes.index0.value_or(codes.start);
        PutText(t.isrc, codes.isrc);
        filled = PutPacket(t, data);
        break;
      }
      case Request::kReadReport:
        filled = PutPacket(Report(r.sector, r.end), data);
        break;
    }
    if (dataLenOut) *dataLenOut = filled;
    return kOk;
  }

 private:
  // Whether a rip from this drive is checked and proven: a real drive's by default, an image's
  // only when asked.
  bool Verify() const { return faults_.verify.value_or(spec_.kind == DriveSpec::kRealDrive); }
  bool ReadsThroughLibcdio() const { return spec_.kind != DriveSpec::kImage; }

  DriveFactsPacket DriveFacts() {
    DriveFactsPacket f{};
    const Backend::Identity id = backend_->DriveIdentity();
    PutText(f.vendor, id.vendor);
    PutText(f.product, id.product);
    PutText(f.revision, id.revision);
    if (spec_.kind != DriveSpec::kRealDrive) {
      // The proof names the file wherever the program ran from.
      std::error_code ec;
      const std::filesystem::path whole = std::filesystem::absolute(spec_.path, ec);
      PutText(f.imagePath,
              PathThatFits(ec ? spec_.path : whole.lexically_normal().string(), sizeof f.imagePath - 1));
    }
    f.readOffset = offset_;
    f.offsetSource = offsetSource_;
    f.overread = overread_ && !overreadRefused_;
    f.verify = Verify();
    f.carefulReads = backend_->CarefulReads();
    f.retries = std::uint8_t(backend_->Retries());
    PutText(f.catalog, backend_->Catalog());
    return f;
  }

  bool NotReadyFault() const { return faults_.notReadyAfter && sectorsRead_ >= *faults_.notReadyAfter; }

  bool AudioPlaying() { return backend_->PlaysItself() ? backend_->AudioPlaying() : player_.Playing(); }

  ULONG ReadLong(std::unique_lock<std::mutex>& lock, std::uint32_t start, std::uint32_t count,
                 std::uint8_t* out, ULONG* dataLenOut) {
    if (std::uint64_t(start) + count > backend_->Layout().leadOut) return kErrSectorNotFound;
    if (!backend_->AppliesReadFaults()) {
      if (ULONG rc = faults_.ReadFailure(start, count)) {
        const std::vector<std::uint8_t> none(count);
        Record(start, count, rc, none.data());
        return rc;
      }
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
    const int offset = offset_;
    const bool overread = overread_;
    const std::uint64_t medium = medium_;
    lock.unlock();
    std::vector<std::uint8_t> notes(count);
    const ULONG rc = ReadCorrected(*backend, medium, offset, overread, start, count, out, notes.data());
    if (faults_.speed > 0) std::this_thread::sleep_until(due);
    lock.lock();
    if (medium == medium_) Record(start, count, rc, notes.data());
    // Sectors read while the image was replaced may come from either disc.
    if (changed_ || (watch_ && watch_->Seen())) return MediumGone();
    if (ThoroughCheckDue(backend->Layout(), start, start + count) &&
        (watch_ ? watch_->ChangedThorough() : backend->MediumChangedThorough())) {
      return MediumGone();
    }
    if (rc == kOk && dataLenOut) *dataLenOut = count * kRawSectorBytes;
    return rc;
  }

  // Reads [start, start + count) of the program's sectors: the disc's samples from `offset`
  // samples later on, so that a drive's read offset is undone. Data sectors are read as they
  // are. Samples an audio run takes from outside the disc's audio (before sector 0, a data
  // sector, the lead-out unless the drive reads into it) are zeros. notes[i] gets what reading
  // sector start + i took: the notes of the disc sectors its samples came from.
  ULONG ReadCorrected(Backend& backend, std::uint64_t medium, int offset, bool overread, std::uint32_t start,
                      std::uint32_t count, std::uint8_t* out, std::uint8_t* notes) {
    if (offset == 0) return backend.ReadNoting(start, count, out, notes);
    const DiscLayout& disc = backend.Layout();
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t s = start + done;
      const bool data = IsData(disc, s);
      std::uint32_t n = 1;
      while (done + n < count && IsData(disc, s + n) == data) ++n;
      std::uint8_t* to = out + std::size_t(done) * kRawSectorBytes;
      const ULONG rc = data ? backend.ReadNoting(s, n, to, notes + done)
                            : ReadShifted(backend, medium, offset, overread, s, n, to, notes + done);
      if (rc != kOk) return rc;
      done += n;
    }
    return kOk;
  }

  static bool IsData(const DiscLayout& disc, std::int64_t sector) {
    if (sector < 0 || sector >= disc.leadOut) return false;
    const TrackEntry* t = disc.TrackAt(std::uint32_t(sector));
    return t && (t->control & kControlData);
  }

  // An audio run shifted by offset samples: the disc sectors it needs, from `first` on, read in
  // one request but for the one the last run ended with, which the ring holds.
  ULONG ReadShifted(Backend& backend, std::uint64_t medium, int offset, bool overread, std::uint32_t start,
                    std::uint32_t count, std::uint8_t* out, std::uint8_t* notes) {
    std::lock_guard ring(ringMutex_);
    const DiscLayout& disc = backend.Layout();
    const std::int64_t firstByte = std::int64_t(start) * kRawSectorBytes + std::int64_t(offset) * 4;
    const std::int64_t first = FloorDiv(firstByte, kRawSectorBytes);
    const std::size_t skip = std::size_t(firstByte - first * kRawSectorBytes);
    const std::uint32_t span = count + (skip ? 1 : 0);
    std::vector<std::uint8_t> raw(std::size_t(span) * kRawSectorBytes, 0);
    std::vector<std::uint8_t> rawNotes(span, 0);
    // Which of the sectors can be had, and from where.
    std::int64_t from = first, to = first + span;  // the stretch read from the disc
    while (from < to && !Readable(disc, from)) ++from;
    std::int64_t end = from;
    while (end < to && Readable(disc, end)) ++end;
    // The ring's sector, when it is the stretch's first, is not read again.
    std::int64_t readFrom = from;
    if (from < end && ringMedium_ == medium && ringSector_ == from) {
      std::memcpy(raw.data() + std::size_t(from - first) * kRawSectorBytes, ring_.data(), kRawSectorBytes);
      rawNotes[std::size_t(from - first)] = ringNotes_;
      ++readFrom;
    }
    if (readFrom < end) {
      const ULONG rc = backend.ReadNoting(std::uint32_t(readFrom), std::uint32_t(end - readFrom),
                                          raw.data() + std::size_t(readFrom - first) * kRawSectorBytes,
                                          rawNotes.data() + (readFrom - first));
      if (rc != kOk) {
        ringMedium_ = 0;
        SpreadNotes(rawNotes, skip, count, notes);
        return rc;
      }
    }
    // Past the lead-out, where the drive reads there; zeros where it will not. A short transfer
    // at the disc's end may need nothing but sectors from there.
    const std::int64_t past = std::max<std::int64_t>(first, disc.leadOut);
    const bool reaches = end >= disc.leadOut || first >= disc.leadOut;
    if (overread && reaches && past < to) {
      if (backend.ReadPastLeadOut(std::uint32_t(past), std::uint32_t(to - past),
                                  raw.data() + std::size_t(past - first) * kRawSectorBytes) == kOk) {
        std::fill(rawNotes.begin() + (past - first), rawNotes.end(), kSectorUnverified);
      } else {
        std::fill(raw.begin() + std::ptrdiff_t(past - first) * kRawSectorBytes, raw.end(), std::uint8_t(0));
        overreadRefused_ = true;
      }
    }
    if (end > from) {
      ringMedium_ = medium;
      ringSector_ = end - 1;
      std::memcpy(ring_.data(), raw.data() + std::size_t(end - 1 - first) * kRawSectorBytes, kRawSectorBytes);
      ringNotes_ = rawNotes[std::size_t(end - 1 - first)];
    }
    std::memcpy(out, raw.data() + skip, std::size_t(count) * kRawSectorBytes);
    SpreadNotes(rawNotes, skip, count, notes);
    return kOk;
  }

  // A sector of the disc an audio read may take samples from.
  static bool Readable(const DiscLayout& disc, std::int64_t sector) {
    return sector >= 0 && sector < disc.leadOut && !IsData(disc, sector);
  }

  static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

  // A program's sector takes its samples from one disc sector, or from two when the shift is not
  // whole sectors: it has what either took.
  static void SpreadNotes(const std::vector<std::uint8_t>& raw, std::size_t skip, std::uint32_t count,
                          std::uint8_t* notes) {
    for (std::uint32_t i = 0; i < count; ++i) notes[i] = std::uint8_t(raw[i] | (skip ? raw[i + 1] : 0));
  }

  // The read report's record of each sector the program read: what its last read took.
  // A read that failed leaves its sectors made up: those the drive could not read or verify, or
  // all of them when it names none. A disc gone says nothing of its sectors.
  void Record(std::uint32_t start, std::uint32_t count, ULONG rc, const std::uint8_t* notes) {
    if (rc == kErrNotReady) return;
    const bool anyLost = std::any_of(notes, notes + count, [](std::uint8_t n) { return n & kSectorMadeUp; });
    for (std::uint32_t i = 0; i < count && start + i < ledger_.size(); ++i) {
      std::uint8_t& l = ledger_[start + i];
      if (rc == kOk) {
        l = std::uint8_t(kLedgerRead | (notes[i] & ~kSectorMadeUp));
      } else if (!anyLost || (notes[i] & kSectorMadeUp)) {
        l = kSectorMadeUp;
      }
    }
  }

  ReadReportPacket Report(std::uint32_t start, std::uint32_t end) const {
    ReadReportPacket r{};
    end = std::min<std::uint32_t>(end, std::uint32_t(ledger_.size()));
    std::vector<std::uint32_t> madeUp, unverified;
    for (std::uint32_t s = start; s < end; ++s) {
      const std::uint8_t l = ledger_[s];
      if (l & kSectorMadeUp) {
        ++r.madeUp;
        madeUp.push_back(s);
      }
      if (!(l & kLedgerRead)) continue;
      ++r.reads;
      if (l & kSectorReread) ++r.rereads;
      if (l & kSectorRepaired) ++r.repaired;
      if (l & kSectorUnverified) {
        ++r.unverified;
        unverified.push_back(s);
      }
    }
    for (const auto* list : {&madeUp, &unverified}) {
      for (std::uint32_t s : *list) {
        if (r.positionCount == kReportPositions) break;
        r.positions[r.positionCount++] = s;
      }
    }
    return r;
  }

  // The coarse monotonic clock: a few milliseconds of resolution against the check's quarter
  // second, for a fraction of the precise clock's cost on a read of every sector.
  static std::chrono::nanoseconds CoarseNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  // Whether the read of the sectors from start to before end is one the thorough check follows:
  // it reached the last sector of a track, or enough reads or time passed since the last check.
  bool ThoroughCheckDue(const DiscLayout& disc, std::uint32_t start, std::uint32_t end) {
    const TrackEntry* track = disc.TrackAt(start);
    const bool trackEnds =
        track == nullptr || end >= (track == &disc.tracks.back() ? disc.leadOut : (track + 1)->start);
    const auto now = CoarseNow();
    if (!trackEnds && ++readsSinceCheck_ < kChangeCheckEvery &&
        now - lastCheck_ < std::chrono::milliseconds(kChangeCheckMs)) {
      return false;
    }
    readsSinceCheck_ = 0;
    lastCheck_ = now;
    return true;
  }

  // Gives the medium the drive opened, or the first that appears in an empty drive. Once that
  // medium has changed (another disc, the image replaced or rewritten, removed), every request
  // fails until the drive is opened again: a job must not go on reading another disc. A Read
  // Long of an image only looks at what the watcher has seen; its own checks come after it. The
  // other requests are few, and each makes the thorough check.
  ULONG Refresh(bool reading) {
    if (changed_) return kErrNotReady;
    if (spec_.kind != DriveSpec::kImage) {
      if (backend_) {
        // A device's own flag is cheap and asked before every request. A libcdio image has only
        // its file to look at: Read Long leaves that to the thorough check after it.
        const bool thorough = spec_.kind == DriveSpec::kCdioImage && !reading;
        if (!(thorough ? backend_->MediumChangedThorough() : backend_->MediumChanged())) return kOk;
        return MediumGone();
      }
      backend_ = OpenThroughCdio(spec_);
      if (!backend_) return kErrNotReady;
      NewMedium();
      return kOk;
    }
    if (backend_) return (reading ? watch_->Seen() : watch_->ChangedThorough()) ? MediumGone() : kOk;
    return Adopt();
  }

  // Opens the image and watches every file it reads, so that no change after the files were
  // read goes unseen; one that happened while they were read makes the next request try again.
  ULONG Adopt() {
    FileIdentity sheet;
    if (!IdentityOf(spec_.path, &sheet)) return kErrNotReady;
    auto watch = std::make_unique<MediumWatch>();
    watch->Watch(spec_.path, sheet, true);
    std::string error;
    std::unique_ptr<Backend> backend = OpenImage(spec_.path, &error);
    if (!backend) {
      // Said once per reason, so a drive that is polled does not fill the terminal.
      if (error != lastError_) std::fprintf(stderr, "cdromdrv: %s\n", error.c_str());
      lastError_ = error;
      return kErrUnknownMedia;
    }
    lastError_.clear();
    for (const SourceFile& source : backend->Sources()) watch->Watch(source.path, source.identity, false);
    FileIdentity now;
    bool same = IdentityOf(spec_.path, &now) && now == sheet;
    for (const SourceFile& source : backend->Sources()) {
      same = same && IdentityOf(source.path, &now) && now == source.identity;
    }
    if (!same || watch->Changed()) return kErrNotReady;
    watch->Start();
    backend_ = std::move(backend);
    NewMedium();
    watch_ = std::move(watch);
    readsSinceCheck_ = 0;
    lastCheck_ = CoarseNow();
    return kOk;
  }

  // What the driver keeps of a medium starts anew: the read report, the ring, and the read offset,
  // which an option gives, else AccurateRip's list where it names the drive.
  void NewMedium() {
    ++medium_;
    ledger_.assign(backend_->Layout().leadOut, 0);
    offset_ = 0;
    offsetSource_ = kOffsetSourceNone;
    overread_ = ReadsThroughLibcdio() && faults_.overread;
    if (!ReadsThroughLibcdio()) return;
    if (faults_.offset) {
      offset_ = *faults_.offset;
      offsetSource_ = kOffsetSourceOption;
      return;
    }
    const Backend::Identity id = backend_->DriveIdentity();
    if (const std::optional<int> listed = LookUpDriveOffset(OffsetListPath(), id.vendor, id.product)) {
      offset_ = *listed;
      offsetSource_ = kOffsetSourceList;
    }
  }

  ULONG MediumGone() {
    changed_ = true;
    Eject();
    watch_.reset();  // nothing more to learn of this medium
    return kErrNotReady;
  }

  void Eject() {
    player_.Stop();
    backend_.reset();
  }

  std::mutex mutex_;
  const DriveSpec spec_;
  const FaultOptions faults_;
  std::shared_ptr<Backend> backend_;
  std::unique_ptr<MediumWatch> watch_;
  bool changed_ = false;
  std::string lastError_;
  std::uint64_t sectorsRead_ = 0;
  unsigned readsSinceCheck_ = 0;
  std::chrono::nanoseconds lastCheck_{};  // on CoarseNow's clock
  std::chrono::steady_clock::time_point throttleFree_{};
  Player player_;
  int offset_ = 0;  // the correction in force for the medium in the drive
  std::uint8_t offsetSource_ = kOffsetSourceNone;
  bool overread_ = false;
  std::atomic<bool> overreadRefused_{false};  // the drive would not read its lead-out
  // The disc sector the last shifted read ended with, so the next, which starts there, needs it
  // not again; with what reading it took.
  std::mutex ringMutex_;
  std::uint64_t ringMedium_ = 0;
  std::int64_t ringSector_ = -1;
  std::vector<std::uint8_t> ring_ = std::vector<std::uint8_t>(kRawSectorBytes);
  std::uint8_t ringNotes_ = 0;
  // Per sector of the disc: what its last Read Long took (kSector* bits, kLedgerRead once it
  // was delivered).
  static constexpr std::uint8_t kLedgerRead = 0x80;
  std::vector<std::uint8_t> ledger_;
  std::uint64_t medium_ = 0;  // counts the media the drive has taken; 0: none yet
};

}  // namespace

bool MediaPresent(const DriveSpec& spec) {
  if (spec.kind == DriveSpec::kImage) {
    FileIdentity id;
    return IdentityOf(spec.path, &id) && ::access(spec.path.c_str(), R_OK) == 0;
  }
  return OpenThroughCdio(spec) != nullptr;
}

bool ImageReadable(const DriveSpec& spec, std::string* why) {
  FileIdentity present;
  if (spec.kind != DriveSpec::kImage || !IdentityOf(spec.path, &present)) return true;
  return OpenImage(spec.path, why) != nullptr;
}

std::unique_ptr<Device> OpenDevice(const DriveSpec& spec) {
  FaultOptions faults;
  if (spec.path.empty() || !ParseFaultOptions(spec.options, &faults, nullptr)) return nullptr;
  return std::make_unique<DriveDevice>(spec, std::move(faults));
}

}  // namespace cdromdrv
