// Fuzzes the reader of AccurateRip's drive offset list: any bytes as the list, parsed in memory and
// looked up through the file as the driver finds it in its cache folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cdromdrv/offset_list.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<cdromdrv::DriveOffset> list;
  if (cdromdrv::ParseOffsetList(data, size, &list)) {
    for (const cdromdrv::DriveOffset& d : list) {
      if (d.product.empty() || d.offset < -9999 || d.offset > 9999) __builtin_trap();
    }
  }
  static const std::filesystem::path& dir = fuzz::ScratchDir("offsets");
  const std::filesystem::path file = dir / "DriveOffsets.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  cdromdrv::LookUpDriveOffset(file.string(), "QUILLMAR", "SOFTWARE CD");
  return 0;
}
