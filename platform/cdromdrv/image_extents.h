// What every image backend shares: the disc laid out as extents (silence, or the bytes of one data
// file), read with pread, and data files opened only when they are regular files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cdromdrv/backend.h"

namespace cdromdrv {

// A stretch of the disc. Positions are bytes of raw sectors (sector * 2352), so an audio source
// may start or end inside a sector; a cooked data extent covers whole sectors.
struct Extent {
  std::uint64_t discByte = 0;              // where it starts on the disc
  std::uint64_t bytes = 0;                 // how much of the disc it covers
  int fd = -1;                             // -1: silence (zero bytes) that no file holds
  std::uint64_t offset = 0;                // where its bytes start in the file
  std::uint32_t stride = kRawSectorBytes;  // bytes stored per sector: 2352 raw, fewer when cooked
  std::uint8_t mode = 0;                   // 1 or 2: cooked data sectors, sync and header rebuilt
  bool swapped = false;                    // 16-bit samples stored big-endian
  std::uint32_t storedBytes = 0;           // a cooked sector the file ends in: what it holds of it
};

// Opens an image's data file for reading. Only a regular file is taken: a FIFO would block the
// reader for ever, and a device or directory is no image. Returns -1 and a reason otherwise.
int OpenDataFile(const std::string& path, std::uint64_t* size, std::string* error);
// Reads fd to its end, or `limit` bytes when it holds more; what was read.
std::string ReadUpTo(int fd, std::size_t limit);
// The identity of an open file, or of the regular file a path names now; false when there is none.
bool IdentityOf(int fd, FileIdentity* id);
bool IdentityOf(const std::string& path, FileIdentity* id);

// A backend answering from extents. Readers lay the disc out with Add and set the layout.
class ExtentImage : public Backend {
 public:
  const DiscLayout& Layout() const override { return layout_; }
  ULONG Read(std::uint32_t start, std::uint32_t count, std::uint8_t* out) override;

  DiscLayout& layout() { return layout_; }
  // Keeps fd open as long as the image lives and watches path for changes; returns fd.
  int Keep(int fd, const std::string& path);
  // The same, watching the file under the name the kernel resolved it to.
  int Keep(int fd);
  std::vector<SourceFile> Sources() const override { return sources_; }
  // Appends the next extent (its discByte must be where the last one ended); joins it to the last
  // one when it continues the same file the same way.
  void Add(const Extent& e);
  std::uint64_t EndByte() const {
    return extents_.empty() ? 0 : extents_.back().discByte + extents_.back().bytes;
  }

 private:
  class Fd;
  // A short read of a file's raw sectors is served from one larger read, as a drive reads ahead:
  // a job of one sector a transfer then costs the kernel one read in kAheadSectors, not one each.
  // The driver's change checks look at every request all the same: what the ahead holds was read
  // before them.
  static constexpr std::uint32_t kAheadSectors = 32;
  struct Ahead {
    std::mutex mu;  // the player's thread reads beside the job's
    int fd = -1;
    std::uint64_t from = 0;  // the file's bytes held: [from, from + bytes)
    std::uint64_t bytes = 0;
    std::unique_ptr<std::uint8_t[]> data;
  };
  bool ReadRaw(const Extent& e, std::uint64_t into, std::uint64_t n, std::uint8_t* out);
  Ahead ahead_;
  DiscLayout layout_;
  std::vector<std::shared_ptr<Fd>> files_;
  std::vector<Extent> extents_;
  std::vector<SourceFile> sources_;
};

}  // namespace cdromdrv
