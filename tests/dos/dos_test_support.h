// Temporary directories, drive tables and current directories for the Control Program tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_platform.h"
#include "tests/support/drives.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dos {
// A resolution prints as in the test names.
inline void PrintTo(BeneathResolution r, std::ostream* os) {
  *os << (r == BeneathResolution::kAuto ? "Kernel" : "Walk");
}
}  // namespace dos

namespace dostest {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

// The open modes of the program's two kinds of file.
constexpr ULONG kLogMode = 0x50A1;     // write-through, no cache, no inherit, deny write, write only
constexpr ULONG kOutputMode = 0x00A1;  // no inherit, deny write, write only
// What a file that nothing may touch holds.
constexpr char kPrecious[] = "precious";

using testsupport::ReadFile;
using testsupport::ScopedDrives;
using testsupport::WriteFile;

class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(saved_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path saved_;
};

// A one-track audio image: a cue sheet and its BIN of one second.
inline fs::path MakeImage(const fs::path& dir) {
  WriteFile(dir / "disc.bin", std::string(2352 * 75, '\0'));
  WriteFile(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  return dir / "disc.cue";
}

// How names are kept below the root, for one test.
class ScopedResolution {
 public:
  explicit ScopedResolution(dos::BeneathResolution r) { dos::SetBeneathResolution(r); }
  ~ScopedResolution() { dos::SetBeneathResolution(dos::BeneathResolution::kAuto); }
  ScopedResolution(const ScopedResolution&) = delete;
  ScopedResolution& operator=(const ScopedResolution&) = delete;
};

// Tests of names run through the kernel's resolution and through the walk alike.
inline constexpr dos::BeneathResolution kResolutions[] = {dos::BeneathResolution::kAuto,
                                                          dos::BeneathResolution::kWalk};
inline std::string ResolutionName(const ::testing::TestParamInfo<dos::BeneathResolution>& info) {
  return info.param == dos::BeneathResolution::kAuto ? "Kernel" : "Walk";
}

inline APIRET Create(const std::string& name, HFILE* hf, ULONG size = 0, ULONG flags = 0x12,
                     ULONG mode = 0x00A2) {
  ULONG action = 0;
  return DosOpen(name.c_str(), hf, &action, size, FILE_NORMAL, flags, mode, nullptr);
}

}  // namespace dostest
