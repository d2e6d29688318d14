/*
 * Moves whole files between disk and memory as raw bytes, and searches /dev for a block device.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::error_code ec;
  // A bare file name has no parent path, so there is no directory to make.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string SomeBlockDevice() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    struct stat st {};
    // stat follows links, so a link to a block device counts too; entries that can't be examined
    // are passed over.
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return entry.path().string();
  }
  return std::string();
}

}  // namespace testsupport
