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

namespace dostest {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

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

inline APIRET Create(const std::string& name, HFILE* hf, ULONG size = 0, ULONG flags = 0x12,
                     ULONG mode = 0x00A2) {
  ULONG action = 0;
  return DosOpen(name.c_str(), hf, &action, size, FILE_NORMAL, flags, mode, nullptr);
}

}  // namespace dostest
