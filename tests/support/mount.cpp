// Mounts through the system's own mount tools, so a loop device is set up and released with the
// mount (autoclear).
#include "tests/support/mount.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

TestMount::TestMount(fs::path at, bool mounted, std::string why)
    : at_(std::move(at)), mounted_(mounted), why_(std::move(why)) {}

TestMount::TestMount(TestMount&& other) noexcept
    : at_(std::move(other.at_)),
      mounted_(std::exchange(other.mounted_, false)),
      why_(std::move(other.why_)) {}

TestMount TestMount::Tmpfs(const fs::path& at, std::uintmax_t bytes) {
  if (::geteuid() != 0) return {at, false, "mounting needs root"};
  if (!Run("mount -t tmpfs -o size=" + std::to_string(bytes) + " quillmar-test " + Quoted(at.string()))) {
    return {at, false, "cannot mount a tmpfs on " + at.string()};
  }
  return {at, true, ""};
}

TestMount TestMount::Ext4(const fs::path& at, const fs::path& image, std::uintmax_t bytes,
                          const std::string& options) {
  if (::geteuid() != 0) return {at, false, "mounting needs root"};
  if (!Run("truncate -s " + std::to_string(bytes) + " " + Quoted(image.string())) ||
      !Run("mkfs.ext4 -q -F " + options + " " + Quoted(image.string()))) {
    return {at, false, "cannot make an ext4 image (is e2fsprogs installed?)"};
  }
  if (!Run("mount -o loop " + Quoted(image.string()) + " " + Quoted(at.string()))) {
    return {at, false, "cannot mount a loop device on " + at.string()};
  }
  return {at, true, ""};
}

TestMount::~TestMount() {
  if (!mounted_) return;
  // A program that still holds a file there must not keep the mount: it goes when they let go.
  if (!Run("umount " + Quoted(at_.string()))) Run("umount -l " + Quoted(at_.string()));
}

}  // namespace testsupport
