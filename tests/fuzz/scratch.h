// A fuzzer process's own scratch directory, so that runs side by side never share files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// Made once with mkdtemp under $QUILLMAR_FUZZ_SCRATCH (which scripts/fuzz sets for each fuzzer)
// or the system's temporary directory, and removed when the process exits.
inline const std::filesystem::path& ScratchDir(const char* name) {
  // Never destroyed: the exit handler below runs after the statics are gone.
  static const std::filesystem::path* const dir = [name] {
    const char* base = std::getenv("QUILLMAR_FUZZ_SCRATCH");
    std::error_code ec;
    const std::filesystem::path parent =
        base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path(ec);
    std::string pattern = (parent / (std::string("quillmar-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::perror(pattern.c_str());
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(nullptr), ignored);
    });
    return new std::filesystem::path(pattern);
  }();
  return *dir;
}

}  // namespace fuzz
