// The one interface every medium behind the driver fills: a CUE/BIN, TOC or NRG image read by
// our own readers, a real drive, or a one-file BIN/CUE that libcdio opens itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "platform/types.h"

namespace cdromdrv {

inline constexpr std::uint32_t kRawSectorBytes = 2352;
inline constexpr std::uint32_t kSamplesPerSector = 588;
// The lead-out's minute must fit in the one byte of an MSF address.
inline constexpr std::uint32_t kMaxDiscSectors = 255 * 4500 - 150;

// Control/ADR byte bits of a track.
inline constexpr std::uint8_t kControlFourChannel = 0x80;
inline constexpr std::uint8_t kControlData = 0x40;
inline constexpr std::uint8_t kControlCopyPermitted = 0x20;
inline constexpr std::uint8_t kControlPreEmphasis = 0x10;
inline constexpr std::uint8_t kAdrPosition = 0x01;

struct TrackEntry {
  std::uint32_t start = 0;   // sector number of INDEX 01 (00:02.00 is sector 0)
  std::uint8_t control = 0;  // the byte Get Audio Track Info answers
  // Where INDEX 00 begins on the disc (a pregap from sector 0 on), when the track has one there.
  std::optional<std::uint32_t> index0;
  std::string isrc;  // 12 characters, or empty
};

struct DiscLayout {
  unsigned firstTrack = 1;
  std::vector<TrackEntry> tracks;  // tracks[i] is track firstTrack + i
  std::uint32_t leadOut = 0;       // first sector after the last track
  std::string catalog;             // the media catalogue number, 13 digits, or empty

  unsigned LastTrack() const { return firstTrack + unsigned(tracks.size()) - 1; }
  // The track holding a sector, or null for sectors before the first track or past the lead-out.
  const TrackEntry* TrackAt(std::uint32_t sector) const;
};

// What tells one version of a file from another: replaced (another inode) or rewritten in place.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
struct SourceFile {
  std::string path;
  FileIdentity identity;  // as it was when the image opened it
};

// What reading a sector took, as the read report tells it (see ReadReport in the driver's header).
inline constexpr std::uint8_t kSectorReread = 0x01;      // read again: a pass lost, or verified anew
inline constexpr std::uint8_t kSectorRepaired = 0x02;    // put together from reads that disagreed
inline constexpr std::uint8_t kSectorUnverified = 0x04;  // delivered from one read, unchecked
inline constexpr std::uint8_t kSectorMadeUp = 0x08;      // could not be read or verified

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const DiscLayout& Layout() const = 0;
  // Reads count raw sectors from start into out (count * 2352 bytes). The caller keeps the range
  // before the lead-out. Safe to call from several threads.
  virtual ULONG Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) = 0;
  // The same, and what the reading of each sector took into notes[0 .. count), as kSector* bits.
  // An image reads files exactly, once.
  virtual ULONG ReadNoting(std::uint32_t start, std::uint32_t count, std::uint8_t* out, std::uint8_t* notes) {
    std::fill(notes, notes + count, std::uint8_t(0));
    return Read(start, count, out);
  }
  // Sectors from the lead-out on, for a drive that reads into it; an image has none there.
  virtual ULONG ReadPastLeadOut(std::uint32_t, std::uint32_t, std::uint8_t*) { return kErrSectorNotFound; }

  // A real drive plays through its own output; an image is played by the driver's player.
  virtual bool PlaysItself() const { return false; }
  virtual ULONG PlayAudio(std::uint32_t start, std::uint32_t end);
  virtual ULONG StopAudio();
  virtual bool AudioPlaying() { return false; }
  // A real drive tells whether its medium changed since the last call; images are watched by file.
  virtual bool MediumChanged() { return false; }
  // The same question asked the costly way, for what the cheap one can miss. The driver asks it
  // after a Read Long that reaches a track's last sector, and every kChangeCheckEvery reads; on
  // a libcdio image, whose cheap question has no answer, also before every other request.
  virtual bool MediumChangedThorough() { return MediumChanged(); }
  // The files an image reads its sectors from, besides the image file itself; a change to any
  // of them is a change of medium.
  virtual std::vector<SourceFile> Sources() const { return {}; }
  // True when Read applies the fault hook's readfail itself, at the reads careful reading retries.
  virtual bool AppliesReadFaults() const { return false; }

  // What the facts requests tell. An image has no INQUIRY identity; its codes are its sheet's. A
  // drive asks the disc for its codes the first time they are wanted.
  struct Identity {
    std::string vendor, product, revision;
  };
  virtual Identity DriveIdentity() { return {}; }
  // How a libcdio drive reads: careful reads (paranoia) on, and its retries. An image reads files.
  virtual bool CarefulReads() const { return false; }
  virtual unsigned Retries() const { return 0; }
  virtual std::string Catalog() { return Layout().catalog; }
  // The track's entry with its INDEX 00 and ISRC; the caller keeps the number on the disc.
  virtual TrackEntry TrackCodes(unsigned track) { return Layout().tracks[track - Layout().firstTrack]; }
};

// How often a libcdio drive used what only a device has (MMC READ CD, the medium-change query,
// analog play) and how often it went without because its CdIo_t is an image. For tests.
struct DeviceSeamCount {
  std::uint64_t taken = 0, skipped = 0;
};
DeviceSeamCount DeviceSeamCounts();

// Opening a medium: null and a message (naming file and line where it can) when it cannot be used.
// OpenImage picks the format from the file's extension, through one table of openers.
std::unique_ptr<Backend> OpenImage(const std::string& path, std::string* error);
std::unique_ptr<Backend> OpenCueImage(const std::string& cuePath, std::string* error);
std::unique_ptr<Backend> OpenNrgImage(const std::string& path, std::string* error);
std::unique_ptr<Backend> OpenTocImage(const std::string& tocPath, std::string* error);
// A real drive (kRealDrive) or a one-file BIN/CUE through libcdio's own driver (kCdioImage), with
// the spec's options.
std::unique_ptr<Backend> OpenCdioDrive(const DriveSpec& spec, std::string* error);

// Checks a layout every backend must satisfy: 1 to 99 tracks, numbers within 1 to 99, starts
// increasing, the lead-out after the last start and inside an MSF address.
bool ValidLayout(const DiscLayout& layout, std::string* error);
// Whether a sheet's or a disc's code is well formed: a catalogue number of 13 digits, an ISRC of
// 12 letters and digits. Codes that are not are not reported.
bool ValidCatalog(std::string_view code);
bool ValidIsrc(std::string_view code);

}  // namespace cdromdrv
