// Real CD drives, and one-file BIN/CUE images opened by libcdio itself, through one CdIo_t
// backend: careful reads with libcdio-paranoia, raw data sectors, digital or analog play.
#include <cdio/cdio.h>
// after cdio.h, which declares the types they use
#include <cdio/audio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/faults.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

// Drives take a limited transfer at once; 64 KB is the bound every drive and the kernel's sg
// layer take. A Read Long of 27 sectors is then one command, so one wait for the disc at a
// drive's pace rather than two.
constexpr std::uint32_t kChunk = (64u << 10) / kRawSectorBytes;
// paranoia's own bound on reads of a sector that do not agree, as cd-paranoia has it.
constexpr int kVerifyRetries = 20;
// How often the drive reads a sector in a careful read of a disc that reads right every time:
// each sector is read and then read once more to be verified.
constexpr unsigned kCleanCarefulReads = 2;

std::atomic<std::uint64_t> seamTaken{0}, seamSkipped{0};

// A fixed field's text without the blanks that pad it.
std::string Trimmed(const char* text, std::size_t size) {
  std::string s(text, strnlen(text, size));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// libcdio's warnings would land on the terminal; every failure is reported by our own codes.
void QuietLog(cdio_log_level_t, const char*) {}

// How much freed memory malloc may keep rather than give back to the kernel: above what a
// careful read of a track holds at once (about 3 MB), so its buffers stay mapped between reads.
constexpr int kKeptHeapBytes = 4 << 20;

// paranoia allocates and frees its read buffers by the thousand a track, and with malloc's
// default thresholds the reading thread's arena gives their pages back to the kernel and faults
// them in again each time. The thresholds are the whole process's, so they are raised once, when
// the first careful read starts, and not at all where whoever runs the program tuned malloc.
void KeepParanoiasBuffers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if ((tunables && std::strstr(tunables, "glibc.malloc.")) || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
        std::getenv("MALLOC_MMAP_THRESHOLD_")) {
      return;
    }
    mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
    mallopt(M_MMAP_THRESHOLD, kKeptHeapBytes);
  });
}

struct CdioDeleter {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};

class CdioDrive;

// The careful read under way on this thread: paranoia's callback and read function take no
// argument of ours.
struct CarefulRead {
  CdioDrive* drive;
  std::uint32_t start, end;  // the sectors asked for
  unsigned repairs = 0;      // jitter and dropped or duplicated bytes paranoia fixed
  bool gaveUp = false;       // a sector asked for did not read: this pass is lost
  bool madeUp = false;       // sectors made up for paranoia in place of unreadable ones
  bool skipped = false;      // paranoia could not verify a sector within its retries
  bool notReady = false;     // the drive said its disc is gone or not yet ready: no retry helps
  ULONG rc = 0;
  // Per sector asked for, in this pass: which could not be read or verified.
  std::vector<std::uint8_t> notes{};
  void NoteAt(std::int64_t sector, std::uint8_t what) {
    if (sector >= std::int64_t(start) && sector < std::int64_t(end))
      notes[std::size_t(sector - start)] |= what;
  }
};
thread_local CarefulRead* currentRead = nullptr;

long HookedReadAudio(cdrom_drive_t* d, void* p, lsn_t begin, long sectors);
void NoteParanoiaEvent(CdioDrive* drive, std::int64_t sector, std::uint8_t what);

// paranoia names where an event happened in 16-bit words of the disc.
void ParanoiaEvent(long position, paranoia_cb_mode_t mode) {
  CarefulRead* r = currentRead;
  if (!r) return;
  const std::int64_t sector = position / CD_FRAMEWORDS;
  switch (mode) {
    case PARANOIA_CB_SKIP:
      r->skipped = true;
      r->NoteAt(sector, kSectorMadeUp);
      NoteParanoiaEvent(r->drive, sector, kSectorMadeUp);
      break;
    case PARANOIA_CB_FIXUP_EDGE:
    case PARANOIA_CB_FIXUP_ATOM:
    case PARANOIA_CB_FIXUP_DROPPED:
    case PARANOIA_CB_FIXUP_DUPED:
    case PARANOIA_CB_DRIFT:
      ++r->repairs;
      NoteParanoiaEvent(r->drive, sector, kSectorRepaired);
      break;
    case PARANOIA_CB_SCRATCH:
    case PARANOIA_CB_REPAIR:
      NoteParanoiaEvent(r->drive, sector, kSectorRepaired);
      break;
    // Reads given up and begun again: the sector is read anew, however often that came to.
    case PARANOIA_CB_BACKOFF:
    case PARANOIA_CB_READERR:
      NoteParanoiaEvent(r->drive, sector, kSectorReread);
      break;
    default:
      break;
  }
}

class CdioDrive final : public Backend {
 public:
  CdioDrive(CdIo_t* cdio, const DriveSpec& spec, FaultOptions options)
      : cdio_(cdio),
        device_(spec.kind == DriveSpec::kRealDrive),
        path_(spec.path),
        options_(std::move(options)) {}
  ~CdioDrive() override {
    CloseParanoia();
    if (changeFd_ >= 0) ::close(changeFd_);
  }

  const DiscLayout& Layout() const override { return layout_; }
  bool AppliesReadFaults() const override { return true; }
  bool CarefulReads() const override { return options_.paranoia; }
  // Only careful reads try a request again; a single read answers its error at once.
  unsigned Retries() const override { return options_.paranoia ? options_.retries : 0; }

  // INQUIRY's vendor, product and revision, as libcdio gives them with their blanks cut.
  Identity DriveIdentity() override {
    std::lock_guard lock(mutex_);
    if (!Device()) return {};
    if (!identity_) {
      cdio_hwinfo_t hw{};
      identity_.emplace();
      if (mmc_get_hwinfo(cdio_.get(), &hw)) {
        identity_->vendor = Trimmed(hw.psz_vendor, sizeof hw.psz_vendor);
        identity_->product = Trimmed(hw.psz_model, sizeof hw.psz_model);
        identity_->revision = Trimmed(hw.psz_revision, sizeof hw.psz_revision);
      }
    }
    return *identity_;
  }

  // A drive is asked once, the first time; an image's codes are its sheet's.
  std::string Catalog() override {
    std::lock_guard lock(mutex_);
    if (!Device()) return layout_.catalog;
    if (!catalog_) {
      char* mcn = cdio_get_mcn(cdio_.get());
      catalog_ = mcn && ValidCatalog(mcn) ? mcn : "";
      cdio_free(mcn);
    }
    return *catalog_;
  }

  TrackEntry TrackCodes(unsigned track) override {
    std::lock_guard lock(mutex_);
    TrackEntry& t = layout_.tracks[track - layout_.firstTrack];
    if (!Device()) return t;
    if (codesAsked_.insert(track).second) {
      char* isrc = cdio_get_track_isrc(cdio_.get(), track_t(track));
      if (isrc && ValidIsrc(isrc)) t.isrc = isrc;
      cdio_free(isrc);
      t.index0 = PregapStart(track);
    }
    return t;
  }

  ULONG Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) override {
    return ReadNoting(start, count, out, nullptr);
  }

  ULONG ReadNoting(std::uint32_t start, std::uint32_t count, std::uint8_t* out,
                   std::uint8_t* notes) override {
    std::lock_guard lock(mutex_);
    if (notes) std::fill(notes, notes + count, std::uint8_t(0));
    notes_ = notes;
    notesStart_ = start;
    notesCount_ = count;
    const ULONG rc = ReadLocked(start, count, out);
    notes_ = nullptr;
    return rc;
  }

  // What paranoia did to a sector, whichever request's read it was in; the reading thread holds
  // mutex_.
  void NoteEvent(std::int64_t sector, std::uint8_t what) {
    if (sector >= 0 && sector < std::int64_t(sectorEvents_.size()))
      sectorEvents_[std::size_t(sector)] |= what;
  }

  // A drive asked past its lead-out, one read a sector as every drive that can do it reads
  // there; an image has nothing there.
  ULONG ReadPastLeadOut(std::uint32_t start, std::uint32_t count, std::uint8_t* out) override {
    std::lock_guard lock(mutex_);
    if (!Device()) return kErrSectorNotFound;
    // READ CD itself: libcdio's audio read stops at the disc's end.
    return mmc_read_cd(cdio_.get(), out, lsn_t(start), 1, false, false, 0, true, false, 0, 0, kRawSectorBytes,
                       count) == DRIVER_OP_SUCCESS
               ? kOk
               : kErrSectorNotFound;
  }

  // Marks what reading the sector took, when the caller asked; the caller holds mutex_.
  void Note(std::int64_t sector, std::uint8_t what) {
    if (notes_ && sector >= std::int64_t(notesStart_) && sector < std::int64_t(notesStart_) + notesCount_)
      notes_[sector - notesStart_] |= what;
  }
  void NoteRun(std::uint32_t start, std::uint32_t count, std::uint8_t what) {
    for (std::uint32_t i = 0; i < count; ++i) Note(std::int64_t(start) + i, what);
  }

 private:
  ULONG ReadLocked(std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    if (padded_ && std::uint64_t(start) + count > cdioEnd_) {
      // The padded last sector, which libcdio's reader leaves out, comes from the image reader.
      const std::uint32_t head = start < cdioEnd_ ? cdioEnd_ - start : 0;
      if (ULONG rc = options_.ReadFailure(start + head, count - head)) return rc;
      if (ULONG rc = padded_->Read(start + head, count - head, out + std::size_t(head) * kRawSectorBytes))
        return rc;
      count = head;
    }
    // The fault hook names one code for the whole request, whichever of its sectors fails first.
    const ULONG fault = options_.ReadFailure(start, count);
    // A request may cross from audio into data or back: each run is read its own way.
    while (count > 0) {
      const std::uint32_t n = std::min(count, RunEnd(start) - start);
      const bool data = IsData(start);
      ULONG rc = data                ? ReadRaw(start, n, out)
                 : options_.paranoia ? ReadCareful(start, n, out)
                                     : ReadOnce(start, n, out);
      if (rc) return fault ? fault : rc;
      out += std::size_t(n) * kRawSectorBytes;
      start += n;
      count -= n;
    }
    return kOk;
  }

 public:
  bool PlaysItself() const override { return analog_; }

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

  // An image has no cheap signal: a stat of its file before every read would cost a path walk
  // a block, so the file is looked at by the thorough check alone.
  bool MediumChanged() override {
    std::lock_guard lock(mutex_);
    return Device() && ChangedSinceStart();
  }

  // A drive's own signals besides the kernel's: the media event it queues, and its table of
  // contents read anew. Another program may take the kernel's flag, the event too, but not the
  // disc's layout. An image: its sheet and the BIN it names as they were when the drive opened
  // them. A BIN rewritten, truncated or replaced would mix two discs in one track; one that is
  // only removed counts too, since whether libcdio still holds it open is libcdio's affair.
  bool MediumChangedThorough() override {
    std::lock_guard lock(mutex_);
    if (!Device()) {
      FileIdentity now;
      if (!IdentityOf(path_, &now) || !(now == stamp_)) return true;
      for (const SourceFile& source : sources_) {
        if (!IdentityOf(source.path, &now) || !(now == source.identity)) return true;
      }
      return false;
    }
    return ChangedSinceStart() || MediaEventSeen() || TocDiffers();
  }

  // Reads the table of contents; stamp is the image file as it was before libcdio opened it, and
  // sheet the same image as the image reader lays it out (null for a device).
  bool Start(const FileIdentity& stamp, std::unique_ptr<Backend> sheet, std::string* error) {
    stamp_ = stamp;
    if (sheet) sources_ = sheet->Sources();
    // Only a device has an audio output of its own; an image asked for it plays digitally.
    analog_ = options_.analog && Device();
    if (Device()) LookAtChangesBeforeStart();
    if (!ReadLayout(error)) return false;
    sectorReads_.assign(layout_.leadOut, 0);
    sectorEvents_.assign(layout_.leadOut, 0);
    // libcdio drops a BIN's partial last sector; the disc has it, padded with zeros.
    if (sheet) {
      const DiscLayout& whole = sheet->Layout();
      // The codes and gaps of an image are its sheet's, as the image reader reads them.
      layout_.catalog = whole.catalog;
      for (std::size_t i = 0; i < whole.tracks.size() && i < layout_.tracks.size(); ++i) {
        layout_.tracks[i].isrc = whole.tracks[i].isrc;
        layout_.tracks[i].index0 = whole.tracks[i].index0;
      }
      bool sameTracks = whole.tracks.size() == layout_.tracks.size();
      for (std::size_t i = 0; sameTracks && i < whole.tracks.size(); ++i)
        sameTracks = whole.tracks[i].start == layout_.tracks[i].start;
      // libcdio places no PREGAP: every track after one would sit earlier than the sheet puts it,
      // and the disc would not be the one the sheet describes.
      if (!sameTracks || (whole.leadOut != layout_.leadOut && whole.leadOut != layout_.leadOut + 1)) {
        *error = "libcdio lays the disc out otherwise than the sheet does (a PREGAP it leaves out)";
        return false;
      }
      if (whole.leadOut == layout_.leadOut + 1) {
        cdioEnd_ = layout_.leadOut;
        layout_.leadOut = whole.leadOut;
        padded_ = std::move(sheet);
      }
    }
    return true;
  }

  // paranoia's reads of the sectors of a careful read, with the fault hook and the bound.
  long ReadAudio(cdrom_drive_t* d, void* p, lsn_t begin, long sectors, CarefulRead* r) {
    // Without a buffer paranoia only moves the drive's head to defeat its cache.
    if (!p) return baseReadAudio_(d, p, begin, sectors);
    auto* out = static_cast<std::uint8_t*>(p);
    if (!r->gaveUp && begin >= 0 && sectors > 0) {
      for (long k = 0; k < sectors; ++k) {
        const std::int64_t s = std::int64_t(begin) + k;
        if (s >= 0 && s < std::int64_t(sectorReads_.size()) && sectorReads_[std::size_t(s)] < 0xFFFF)
          ++sectorReads_[std::size_t(s)];
      }
      ULONG fault = 0;
      if (ReadSectors(d, out, begin, sectors, &fault)) return sectors;
      bool lost = false;
      if (!fault && NotReady()) {
        r->notReady = lost = true;
        r->rc = kErrNotReady;
      }
      // Sector by sector, so that damage next to the sectors asked for does not fail them.
      for (long k = 0; k < sectors && !r->notReady; ++k) {
        std::uint8_t* sector = out + std::size_t(k) * kRawSectorBytes;
        if (ReadSectors(d, sector, begin + k, 1, &fault)) continue;
        if (begin + k >= std::int64_t(r->start) && begin + k < std::int64_t(r->end)) {
          lost = true;
          r->rc = fault ? fault : kErrReadFault;
          r->NoteAt(begin + k, kSectorMadeUp);
        }
        MakeUp(sector, begin + k, 1);
        r->madeUp = true;
      }
      if (!lost) return sectors;
      // paranoia would read a sector that never reads again and again, without end: the pass is
      // lost, and the request is tried anew, as many times as allowed.
      r->gaveUp = true;
    }
    // A pass already lost: made-up sectors let paranoia finish at once; they never reach the
    // caller, and its cache is dropped afterwards.
    MakeUp(out, begin, sectors);
    r->madeUp = true;
    return sectors;
  }

 private:
  // Where the track's INDEX 00 begins, from the Q sub-channel as the drive reads it: the sectors
  // before INDEX 01 that name the track and index 0. They end where the track starts, so a few
  // sectors' Q, halving the stretch each time, find where they begin. Nothing when the sector
  // before the track is no pregap of it, or the drive gives no sub-channel.
  std::optional<std::uint32_t> PregapStart(unsigned track) {
    const std::size_t i = track - layout_.firstTrack;
    const std::uint32_t start = layout_.tracks[i].start;
    const std::uint32_t floor = i == 0 ? 0 : layout_.tracks[i - 1].start + 1;
    if (start == 0 || start <= floor || !InPregap(start - 1, track)) return std::nullopt;
    std::uint32_t lo = floor, hi = start - 1;  // hi is in the pregap; the answer lies in [lo, hi]
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (InPregap(mid, track)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return hi;
  }

  // Whether the sector's Q names the track, index 0. A sector whose Q carries the catalogue number
  // or an ISRC instead of its position is judged by the next one that tells its position.
  bool InPregap(std::uint32_t sector, unsigned track) {
    for (std::uint32_t s = sector; s < sector + 3 && s < layout_.leadOut; ++s) {
      std::uint8_t q[16] = {};
      if (mmc_read_cd(cdio_.get(), q, lsn_t(s), 0, false, false, 0, false, false, 0, 2, sizeof q, 1) !=
          DRIVER_OP_SUCCESS)
        return false;
      if ((q[0] & 0x0F) != 1) continue;
      const unsigned number = (q[1] >> 4) * 10 + (q[1] & 0x0F);
      return number == track && q[2] == 0;
    }
    return false;
  }

  // The seam: whether the CdIo_t is a device, so that what only a device has may be used.
  bool Device() const {
    ++(device_ ? seamTaken : seamSkipped);
    return device_;
  }

  // The kernel's media-change flag belongs to the device: any opener, and the kernel itself, fills
  // and clears it, and a disc inserted before this open leaves it set. A change is one since this
  // backend read the table of contents: where the kernel has it, the time of the last change it
  // saw, which is the caller's own; elsewhere the flag, cleared once before the contents are read.
  void LookAtChangesBeforeStart() {
    changeFd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    cdrom_timed_media_change_info info{};
    if (changeFd_ >= 0 && ::ioctl(changeFd_, CDROM_TIMED_MEDIA_CHANGE, &info) == 0) {
      lastChangeMs_ = info.last_media_change;
      timed_ = true;
    } else {
      cdio_get_media_changed(cdio_.get());
    }
    MediaEventSeen();  // the insertion's own event, if still queued
  }

  // GET EVENT STATUS NOTIFICATION, polled, for the media class: a new disc, or one taken out.
  bool MediaEventSeen() {
    mmc_cdb_t cdb = {{0}};
    CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_GET_EVENT_STATUS);
    cdb.field[1] = 1;
    cdb.field[4] = 0x10;
    std::uint8_t buf[8] = {};
    cdb.field[8] = sizeof buf;
    if (mmc_run_cmd(cdio_.get(), 2000, &cdb, SCSI_MMC_DATA_READ, sizeof buf, buf) != DRIVER_OP_SUCCESS)
      return false;
    const unsigned length = unsigned(buf[0]) << 8 | buf[1];
    if ((buf[2] & 0x80) || (buf[2] & 0x07) != 4 || length < 6) return false;
    const unsigned event = buf[4] & 0x0F;
    return event == 2 || event == 3 || event == 4;  // new media, media removal, media changed
  }

  // READ TOC (format 0, addresses as sector numbers) against the layout read at the start.
  bool TocDiffers() {
    std::uint8_t toc[4 + 8 * 101] = {};
    mmc_cdb_t cdb = {{0}};
    CDIO_MMC_SET_COMMAND(cdb.field, CDIO_MMC_GPCMD_READ_TOC);
    cdb.field[7] = std::uint8_t(sizeof toc >> 8);
    cdb.field[8] = std::uint8_t(sizeof toc & 0xFF);
    if (mmc_run_cmd(cdio_.get(), 2000, &cdb, SCSI_MMC_DATA_READ, sizeof toc, toc) != DRIVER_OP_SUCCESS)
      return NotReady();
    const std::size_t entries = ((std::size_t(toc[0]) << 8 | toc[1]) - 2) / 8;
    if (toc[2] != layout_.firstTrack || toc[3] != layout_.LastTrack() || entries != layout_.tracks.size() + 1)
      return true;
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = toc + 4 + 8 * i;
      const std::uint32_t lba =
          std::uint32_t(e[4]) << 24 | std::uint32_t(e[5]) << 16 | std::uint32_t(e[6]) << 8 | e[7];
      if (lba != (i < layout_.tracks.size() ? layout_.tracks[i].start : layout_.leadOut)) return true;
    }
    return false;
  }

  bool ChangedSinceStart() {
    if (!timed_) return cdio_get_media_changed(cdio_.get()) != 0;  // an error is taken as a change
    cdrom_timed_media_change_info info{};
    info.last_media_change = lastChangeMs_;
    return ::ioctl(changeFd_, CDROM_TIMED_MEDIA_CHANGE, &info) != 0 ||
           (info.media_flags & MEDIA_CHANGED_FLAG);
  }

  // Whether the drive's answer to the command that just failed says the disc is gone (medium not
  // present), not ready yet (becoming ready), or another one since the last command (the unit
  // attention of a medium change, which the kernel hands on when another program took its
  // media-change flag and the kernel has no timed change query): a read of it would fail as often
  // as it is tried, or read another disc.
  bool NotReady() {
    if (!Device()) return false;
    cdio_mmc_request_sense_t* sense = nullptr;
    const int n = mmc_last_cmd_sense(cdio_.get(), &sense);
    const bool notReady =
        n >= 14 && sense &&
        ((sense->sense_key == CDIO_MMC_SENSE_KEY_NOT_READY && (sense->asc == 0x3A || sense->asc == 0x04)) ||
         (sense->sense_key == CDIO_MMC_SENSE_KEY_UNIT_ATTENTION && sense->asc == 0x28));
    std::free(sense);
    return notReady;
  }

  // Stands in for sectors that could not be read. Not silence: paranoia cannot line up reads of
  // silence and would search on; the same bytes for the same sector every time line up at once.
  static void MakeUp(std::uint8_t* out, lsn_t begin, long sectors) {
    for (long k = 0; k < sectors; ++k) {
      std::uint32_t x = std::uint32_t(begin + k) * 2654435761u + 1;
      for (std::uint32_t i = 0; i < kRawSectorBytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[std::size_t(k) * kRawSectorBytes + i] = std::uint8_t(x);
      }
    }
  }

  bool ReadSectors(cdrom_drive_t* d, std::uint8_t* out, lsn_t begin, long sectors, ULONG* fault) {
    *fault = options_.ReadFailure(std::uint32_t(begin), std::uint32_t(sectors));
    return !*fault && baseReadAudio_(d, out, begin, sectors) == sectors;
  }

  bool IsData(std::uint32_t sector) const {
    const TrackEntry* t = layout_.TrackAt(sector);
    return t && (t->control & kControlData);
  }

  // The first sector after `sector` that belongs to another track (or the lead-out).
  std::uint32_t RunEnd(std::uint32_t sector) const {
    for (const TrackEntry& t : layout_.tracks) {
      if (t.start > sector) return t.start;
    }
    return std::max(layout_.leadOut, sector + 1);
  }

  ULONG ReadOnce(std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t n = std::min(count - done, kChunk);
      if (ULONG rc = options_.ReadFailure(start + done, n)) {
        NoteRun(start + done, n, kSectorMadeUp);
        return rc;
      }
      if (cdio_read_audio_sectors(cdio_.get(), out + std::size_t(done) * kRawSectorBytes, lsn_t(start + done),
                                  n) != DRIVER_OP_SUCCESS) {
        NoteRun(start + done, n, kSectorMadeUp);
        return NotReady() ? kErrNotReady : kErrReadFault;
      }
      NoteRun(start + done, n, kSectorUnverified);
      done += n;
    }
    return kOk;
  }

  // Data sectors whole: sync, header, user data and EDC/ECC, as an image stores them.
  ULONG ReadRaw(std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    for (std::uint32_t done = 0; done < count;) {
      const std::uint32_t n = std::min(count - done, kChunk);
      if (ULONG rc = options_.ReadFailure(start + done, n)) {
        NoteRun(start + done, n, kSectorMadeUp);
        return rc;
      }
      std::uint8_t* to = out + std::size_t(done) * kRawSectorBytes;
      // A device's audio read refuses data sectors; an image's hands out what the file holds.
      const driver_return_code_t rc = Device()
                                          ? mmc_read_cd(cdio_.get(), to, lsn_t(start + done), 0, false, true,
                                                        3, true, true, 0, 0, kRawSectorBytes, n)
                                          : cdio_read_audio_sectors(cdio_.get(), to, lsn_t(start + done), n);
      if (rc != DRIVER_OP_SUCCESS) {
        NoteRun(start + done, n, kSectorMadeUp);
        return NotReady() ? kErrNotReady : kErrReadFault;
      }
      NoteRun(start + done, n, kSectorUnverified);
      done += n;
    }
    return kOk;
  }

  ULONG ReadCareful(std::uint32_t start, std::uint32_t count, std::uint8_t* out) {
    if (!paranoia_ && !OpenParanoia()) return ReadOnce(start, count, out);
    unsigned failedReads = 0, repairs = 0;
    ULONG rc = kOk;
    for (unsigned attempt = 0;; ++attempt) {
      if (!paranoia_) return ReadOnce(start, count, out);
      CarefulRead r{this, start, start + count};
      r.notes.assign(count, 0);
      const bool done = CarefulPass(&r, out);
      repairs += r.repairs;
      if (r.gaveUp) ++failedReads;
      // A pass that made sectors up leaves them in paranoia's cache.
      if (!done || r.madeUp) RestartParanoia();
      NoteCareful(r, attempt, done);
      if (done) break;
      rc = r.rc ? r.rc : kErrReadFault;
      // paranoia has already retried a sector it could not verify.
      if (!r.gaveUp || r.notReady || attempt >= options_.retries) break;
    }
    if (options_.verbose && (failedReads || repairs || rc)) {
      std::fprintf(stderr, "cdromdrv: %s: sectors %u to %u: %u failed reads, %u repairs%s\n", path_.c_str(),
                   start, start + count - 1, failedReads, repairs,
                   !rc           ? ""
                   : failedReads ? ", given up"
                                 : ", not verified within the retries");
    }
    return rc;
  }

  // What a pass did to each sector. Delivered: read again when the pass was not the first or the
  // drive read it more often than a clean careful read does, repaired where paranoia mended it;
  // both counted since the sector was last delivered, since paranoia reads ahead of the request.
  // Not delivered: the sectors that did not read or verify, or all when the pass names none.
  void NoteCareful(const CarefulRead& r, unsigned attempt, bool done) {
    const bool anyLost =
        std::any_of(r.notes.begin(), r.notes.end(), [](std::uint8_t n) { return n & kSectorMadeUp; });
    for (std::uint32_t s = r.start; s < r.end; ++s) {
      std::uint8_t what = 0;
      const bool known = s < sectorReads_.size();
      if (done) {
        if (attempt > 0 || (known && sectorReads_[s] > kCleanCarefulReads)) what |= kSectorReread;
        if (known) {
          what |= sectorEvents_[s] & (kSectorRepaired | kSectorReread);
          sectorReads_[s] = 0;
          sectorEvents_[s] = 0;
        }
      } else if (!anyLost || (r.notes[s - r.start] & kSectorMadeUp)) {
        what = kSectorMadeUp;
      }
      if (notes_ && s - notesStart_ < notesCount_) {
        std::uint8_t& n = notes_[s - notesStart_];
        n = std::uint8_t((n & ~kSectorMadeUp) | what);  // a later pass replaces what a lost one said
      }
    }
  }

  // One pass of paranoia over the request; false when it did not deliver every sector verified.
  bool CarefulPass(CarefulRead* r, std::uint8_t* out) {
    if (next_ != std::int64_t(r->start)) {
      cdio_paranoia_seek(paranoia_, std::int32_t(r->start), SEEK_SET);
      // What paranoia read ahead of where it stood is no part of what this read takes.
      std::fill(sectorReads_.begin(), sectorReads_.end(), std::uint16_t(0));
      std::fill(sectorEvents_.begin(), sectorEvents_.end(), std::uint8_t(0));
    }
    currentRead = r;
    bool done = true;
    for (std::uint32_t i = 0; i < r->end - r->start; ++i) {
      const std::int16_t* samples = cdio_paranoia_read_limited(paranoia_, ParanoiaEvent, kVerifyRetries);
      if (!samples || r->gaveUp || r->skipped) {
        done = false;
        break;
      }
      std::uint8_t* to = out + std::size_t(i) * kRawSectorBytes;
      std::memcpy(to, samples, kRawSectorBytes);
      if constexpr (std::endian::native == std::endian::big) {
        for (std::uint32_t b = 0; b < kRawSectorBytes; b += 2) std::swap(to[b], to[b + 1]);
      }
    }
    currentRead = nullptr;
    next_ = done ? std::int64_t(r->end) : -1;
    return done;
  }

  bool OpenParanoia() {
    KeepParanoiasBuffers();
    drive_ = cdio_cddap_identify_cdio(cdio_.get(), CDDA_MESSAGE_FORGETIT, nullptr);
    if (drive_ && cdio_cddap_open(drive_) == 0) paranoia_ = cdio_paranoia_init(drive_);
    if (!paranoia_) {
      if (options_.verbose)
        std::fprintf(stderr, "cdromdrv: %s: no careful reads, one read a sector\n", path_.c_str());
      options_.paranoia = false;
      CloseParanoia();
      return false;
    }
    baseReadAudio_ = drive_->read_audio;
    drive_->read_audio = HookedReadAudio;
    cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    next_ = -1;
    return true;
  }

  // Drops what paranoia holds; the drive it reads stays open.
  void RestartParanoia() {
    cdio_paranoia_free(paranoia_);
    paranoia_ = cdio_paranoia_init(drive_);
    if (paranoia_) cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    if (!paranoia_) {
      CloseParanoia();
      options_.paranoia = false;
    }
    next_ = -1;
  }

  void CloseParanoia() {
    if (paranoia_) cdio_paranoia_free(paranoia_);
    if (drive_) cdio_cddap_close_no_free_cdio(drive_);
    paranoia_ = nullptr;
    drive_ = nullptr;
    next_ = -1;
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
      layout_.tracks.push_back({std::uint32_t(lsn), std::uint8_t(nibble << 4 | kAdrPosition), {}, {}});
    }
    const lsn_t leadOut = cdio_get_track_lsn(p, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || leadOut < 0) {
      *error = "no lead-out";
      return false;
    }
    layout_.leadOut = std::uint32_t(leadOut);
    return ValidLayout(layout_, error);
  }

  std::mutex mutex_;  // a CdIo_t is not safe to share between threads
  std::unique_ptr<CdIo_t, CdioDeleter> cdio_;
  const bool device_;
  const std::string path_;
  FaultOptions options_;
  bool analog_ = false;
  FileIdentity stamp_;
  std::vector<SourceFile> sources_;  // an image's BIN, as the image reader found it
  DiscLayout layout_;
  cdrom_drive_t* drive_ = nullptr;
  cdrom_paranoia_t* paranoia_ = nullptr;
  long (*baseReadAudio_)(cdrom_drive_t*, void*, lsn_t, long) = nullptr;
  std::int64_t next_ = -1;  // where paranoia stands, or -1 when it must seek
  int changeFd_ = -1;       // the device opened once more, for the kernel's timed change query
  bool timed_ = false;
  std::int64_t lastChangeMs_ = 0;
  std::unique_ptr<Backend> padded_;  // reads the sectors from cdioEnd_ on, when libcdio has fewer
  std::uint32_t cdioEnd_ = 0;
  std::uint8_t* notes_ = nullptr;  // the caller's notes of the read under way, if it asked
  // Per sector of the disc, since it was last delivered: the drive's reads of it for paranoia,
  // and what paranoia did with it.
  std::vector<std::uint16_t> sectorReads_;
  std::vector<std::uint8_t> sectorEvents_;
  std::uint32_t notesStart_ = 0, notesCount_ = 0;
  std::optional<Identity> identity_;
  std::optional<std::string> catalog_;
  std::set<unsigned> codesAsked_;  // tracks whose ISRC and INDEX 00 the drive was asked for
};

void NoteParanoiaEvent(CdioDrive* drive, std::int64_t sector, std::uint8_t what) {
  drive->NoteEvent(sector, what);
}

long HookedReadAudio(cdrom_drive_t* d, void* p, lsn_t begin, long sectors) {
  CarefulRead* r = currentRead;
  return r ? r->drive->ReadAudio(d, p, begin, sectors, r) : -1;
}

bool EndsWithCue(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".cue";
}

// libcdio's own reader leaks what it parsed from a sheet whose lines end in CR alone; the image
// reader reads such sheets, so they are refused here before libcdio sees them.
bool HasCrOnlyLineEnds(const std::string& path) {
  std::uint64_t size = 0;
  std::string error;
  const int fd = OpenDataFile(path, &size, &error);
  if (fd < 0) return false;  // the image reader read it a moment ago; libcdio will say more
  const std::string text = ReadUpTo(fd, std::size_t(std::min<std::uint64_t>(size, 1 << 20)));
  ::close(fd);
  for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  }
  return false;
}

// A drive the user may not open shows as an empty drive; this says why, once per drive.
void SayWhyNotOpened(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0 || (errno != EACCES && errno != EPERM)) return;
  static std::mutex mutex;
  static std::set<std::string>* said = new std::set<std::string>;  // kept past exit for late probes
  std::lock_guard lock(mutex);
  if (!said->insert(path).second) return;
  std::fprintf(stderr,
               "cdromdrv: %s: this user may not read the CD drive, so it shows as empty; add the user to "
               "the group \"cdrom\" (sudo adduser $USER cdrom) and log in again\n",
               path.c_str());
}

}  // namespace

DeviceSeamCount DeviceSeamCounts() { return {seamTaken.load(), seamSkipped.load()}; }

std::unique_ptr<Backend> OpenCdioDrive(const DriveSpec& spec, std::string* error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { cdio_log_set_handler(QuietLog); });
  FaultOptions options;
  if (!ParseFaultOptions(spec.options, &options, error)) return nullptr;
  const bool device = spec.kind == DriveSpec::kRealDrive;
  FileIdentity stamp;
  std::unique_ptr<Backend> sheet;
  if (!device) {
    // libcdio's guess could take the file for another format; only its BIN/CUE driver is meant.
    if (!EndsWithCue(spec.path)) {
      *error = spec.path + ": not a CUE sheet";
      return nullptr;
    }
    if (!IdentityOf(spec.path, &stamp)) {
      *error = spec.path + ": no such file";
      return nullptr;
    }
    // libcdio's reader opens the files a sheet names without care (a FIFO would block it for
    // ever) and places tracks in its table by their numbers (an only track numbered 66 or above
    // lands outside it), so the sheet and its files pass the image reader's checks first, and
    // only sheets numbered from track 1 reach libcdio.
    sheet = OpenCueImage(spec.path, error);
    if (!sheet) return nullptr;
    if (sheet->Layout().firstTrack != 1) {
      *error = spec.path + ": libcdio reads only sheets whose tracks are numbered from 1";
      return nullptr;
    }
    if (HasCrOnlyLineEnds(spec.path)) {
      *error = spec.path + ": libcdio reads only sheets whose lines end in LF or CR LF";
      return nullptr;
    }
  }
  CdIo_t* p = cdio_open(spec.path.c_str(), device ? DRIVER_DEVICE : DRIVER_BINCUE);
  if (!p) {
    if (device) SayWhyNotOpened(spec.path);
    *error = spec.path + ": cannot be opened";
    return nullptr;
  }
  auto backend = std::make_unique<CdioDrive>(p, spec, std::move(options));
  if (!backend->Start(stamp, std::move(sheet), error)) {
    *error = spec.path + ": " + *error;
    return nullptr;
  }
  return backend;
}

}  // namespace cdromdrv
