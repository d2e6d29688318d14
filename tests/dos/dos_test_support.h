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
#include "tests/support/temp_dir.h"

namespace dostest {

namespace fs = std::filesystem;

using TempDir = testsupport::TempDir;

inline void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads a drive table for one test and puts a plain one back afterwards.
class ScopedDrives {
 public:
  explicit ScopedDrives(const std::string& text) {
    std::string error;
    if (!dos::LoadDriveTable(text, &error)) ADD_FAILURE() << "table refused: " << error;
  }
  ~ScopedDrives() { dos::LoadDriveTable("C=/", nullptr); }
  ScopedDrives(const ScopedDrives&) = delete;
  ScopedDrives& operator=(const ScopedDrives&) = delete;
};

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
