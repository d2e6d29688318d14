/*
 * Loads a drive table and reports a refusal through a non-fatal expectation, so the calling test
 * runs on.
 */
#include "tests/support/drives.h"

#include <gtest/gtest.h>

#include "platform/dos/dos_platform.h"

namespace testsupport {

bool UseDrives(const std::string& table) {
  std::string error;
  const bool loaded = dos::LoadDriveTable(table, &error);
  EXPECT_TRUE(loaded) << "table refused: " << error;
  return loaded;
}

// An inner scope also ends with this fixed table, not the outer one's.
ScopedDrives::~ScopedDrives() { dos::LoadDriveTable("C=/", nullptr); }

}  // namespace testsupport
