// The drive table of the test process.
#pragma once

#include <string>

namespace testsupport {

// Replaces the drive table; a refused table fails the current test with the reason (false).
bool UseDrives(const std::string& table);

// A drive table for one scope; a plain one (C: the root) comes back afterwards.
class ScopedDrives {
 public:
  explicit ScopedDrives(const std::string& table) { UseDrives(table); }
  ~ScopedDrives();
  ScopedDrives(const ScopedDrives&) = delete;
  ScopedDrives& operator=(const ScopedDrives&) = delete;
};

}  // namespace testsupport
