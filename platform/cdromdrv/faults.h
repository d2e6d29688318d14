// The fault hook of an image drive, from the options after its path: failing reads, a drive
// that goes not ready, a throttled read speed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace cdromdrv {

struct FaultOptions {
  struct ReadFail {
    std::uint32_t first, last;  // sectors, inclusive
    ULONG rc;
  };
  std::vector<ReadFail> readFails;
  std::optional<std::uint64_t> notReadyAfter;  // sectors Read Long may deliver
  double speed = 0;                             // times the audio rate; 0 = unthrottled

  // The return code for a Read Long of [start, start + count), or 0.
  ULONG ReadFailure(std::uint32_t start, std::uint32_t count) const;
};

// Parses "readfail=1200:FF0B,readfail=5-9:FF0C,notready-after=900,speed=4" (empty = no faults).
bool ParseFaultOptions(const std::string& options, FaultOptions* out, std::string* error);

}  // namespace cdromdrv
