// What cdrdao reads from a TOC or cue sheet: its table of contents (show-toc) and the samples it
// would write to a disc (show-data), to compare the driver's answers with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helpers.h"

namespace cdtest {

bool HaveCdrdao();

struct Sample {
  std::int16_t left, right;
  bool operator==(const Sample&) const = default;
};
// One sample per line as cdrdao prints them; a data sector shows as samples of 16000.
bool CdrdaoShowData(const std::string& sheetPath, std::vector<Sample>* out);

// The disc as show-toc lists it: each track's start with the control byte its flags make, and
// the lead-out.
struct CdrdaoToc {
  std::vector<ReportedTrack> tracks;
  std::uint32_t leadOut = 0;
};
bool CdrdaoShowToc(const std::string& sheetPath, CdrdaoToc* out);

}  // namespace cdtest
