// Names that hold something other than a regular file: the FIFOs, sockets, devices, directories
// and links that the tests put where the program expects a file of its own.
#pragma once

#include <filesystem>

namespace testsupport {

enum class NonRegular { kFifo, kDirectory, kSocket, kCharDevice, kDevNullLink, kDanglingLink, kLinkToFifo };

// Makes one at `path`: a socket bound with nobody listening, the (0, 0) device node (the one
// anybody may make), links relative to beside `path` (to a name that does not exist, or to a
// FIFO made beside it). False when the host refuses.
bool MakeNonRegular(NonRegular kind, const std::filesystem::path& path);

}  // namespace testsupport
