// AccurateRip's list of drive read offsets (DriveOffsets.bin), as the field downloads it into its
// cache folder: parsed by our own bounded reader, looked up by a drive's INQUIRY vendor and
// product.
//
// The file is a run of 69-byte records, with nothing before or after them: the offset in samples
// (16 bits, little-endian, signed), the drive's name in 32 bytes ("VENDOR - PRODUCT", the
// product as INQUIRY gives it with its inner blanks, zeros after it), the number of submissions
// (32 bits) and their agreement as text, which the lookup does not use. No library reads it.
// A file of any other length, or larger than any real list, is refused whole; a record whose
// name is not printable text or whose offset lies outside the driver's bound is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cdromdrv {

inline constexpr std::size_t kOffsetRecordBytes = 69;
inline constexpr std::size_t kMaxOffsetListBytes = 4 << 20;  // the real list is about 300 KB

struct DriveOffset {
  std::string vendor, product;  // blanks at either end cut
  int offset = 0;
};

// False when the bytes are no offset list (empty, too long, not whole records).
bool ParseOffsetList(const std::uint8_t* data, std::size_t size, std::vector<DriveOffset>* out);

// The list in the cache folder: $XDG_CACHE_HOME/quillmar/accuraterip/DriveOffsets.bin, or
// ~/.cache/... when XDG_CACHE_HOME is unset or empty.
std::string OffsetListPath();

// The offset the list at path names for the drive (vendor and product compared without case and
// without blanks); none when the file is missing, refused, or does not name it.
std::optional<int> LookUpDriveOffset(const std::string& path, const std::string& vendor,
                                     const std::string& product);

}  // namespace cdromdrv
