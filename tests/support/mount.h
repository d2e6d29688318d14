// A file system of a test's own, mounted on a directory for the test and unmounted with it: a
// small tmpfs, or an ext4 image on a loop device (whose options may leave out birth times). Where
// the test may not mount (not root, no loop devices) it is not mounted and says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class TestMount {
 public:
  // A tmpfs of `bytes` on `at`.
  static TestMount Tmpfs(const std::filesystem::path& at, std::uintmax_t bytes);
  // An ext4 of `bytes` made in the file `image` with mkfs.ext4's `options`, mounted on `at`.
  static TestMount Ext4(const std::filesystem::path& at, const std::filesystem::path& image,
                        std::uintmax_t bytes, const std::string& options);
  ~TestMount();
  TestMount(TestMount&& other) noexcept;
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  TestMount& operator=(TestMount&&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  TestMount(std::filesystem::path at, bool mounted, std::string why);
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
