// The options after a CD drive's path: the fault hook (failing reads, failing requests of any
// kind, a drive that goes not ready, a throttled read speed) and how a libcdio drive reads and
// plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/cdromdrv/packets.h"
#include "platform/types.h"

namespace cdromdrv {

struct FaultOptions {
  struct ReadFail {
    std::uint32_t first, last;  // sectors, inclusive
    ULONG rc;
  };
  std::vector<ReadFail> readFails;
  // A request of one kind that fails: every one, or only the one about this track (Get Audio
  // Track Info) or starting at this sector (Seek, Read Long, Play Audio).
  struct RequestFail {
    Request::Kind kind;
    std::optional<std::uint32_t> at;
    ULONG rc;
  };
  std::vector<RequestFail> requestFails;
  std::optional<std::uint64_t> notReadyAfter;  // sectors Read Long may deliver
  double speed = 0;                            // times the audio rate; 0 = unthrottled

  // Only libcdio drives (cd:, cdio:) read these; image drives ignore them.
  bool analog = false;        // play through the drive's own audio output
  bool paranoia = true;       // careful reads of audio sectors; false: one read each
  unsigned retries = 5;       // tries of a request after a failed read, before it ends in a read error
  bool verbose = false;       // the drive's own diagnostics on standard error
  std::optional<int> offset;  // samples every Read Long is corrected by; unset: the offset list's
  bool overread = false;      // the drive reads into the lead-out
  // Every drive reads this one: whether a rip from it is checked and proven; unset: the drive's
  // kind decides.
  std::optional<bool> verify;

  // The return code for a Read Long of [start, start + count), or 0.
  ULONG ReadFailure(std::uint32_t start, std::uint32_t count) const;
  // The return code for this request, or 0.
  ULONG RequestFailure(const Request& r) const;
};

inline constexpr int kMaxReadOffset = 9999;  // samples either way, about 17 sectors

// Parses "readfail=1200:FF0B,readfail=5-9:FF0C,fail=trackinfo:3:FF0B,fail=diskinfo:FF02,
// notready-after=900,speed=4,paranoia=off,retries=3,analog,verbose,offset=-491,overread,verify"
// (empty = the defaults). The requests fail= names: status, seek, readlong, play, stop, diskinfo,
// trackinfo, drivefacts, trackfacts, readreport.
bool ParseFaultOptions(const std::string& options, FaultOptions* out, std::string* error);

}  // namespace cdromdrv
