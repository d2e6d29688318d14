// Fuzzes the reading of AccurateRip responses, which come from a server: any bytes checked as a
// response of the disc its first pressing's head names, and every track judged from them.
#include <cstdint>
#include <cstring>

#include "extract/proof.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DiscIds ids;
  if (size >= 13) {
    ids.ArTracks = data[0];
    std::memcpy(&ids.ArId1, data + 1, 4);
    std::memcpy(&ids.ArId2, data + 5, 4);
    std::memcpy(&ids.CddbId, data + 9, 4);
  }
  ArResult result;
  result.Answer = CheckArResponse(data, size, ids);
  result.Response.assign(data, data + size);
  TrackChecksums sums{};
  sums.ArV1 = size >= 18 ? std::uint32_t{data[14]} | std::uint32_t{data[15]} << 8 : 0;
  for (std::uint32_t entry = 0; entry <= 100; ++entry) {
    char line[96];
    FormatVerdict(JudgeTrack(result, ids, entry, sums), line, sizeof line);
  }
  return 0;
}
