// The text form of the drive's faults.
#include "faults.h"

#include <charconv>
#include <sstream>

namespace cddrive {
namespace {

// Reads the whole text as one number. std::from_chars stops at the first character it can't use,
// so "12x" leaves the end short and is refused, as are empty text, a value too large for T and,
// for unsigned types, a minus sign.
template <typename T>
bool Number(const std::string& text, T* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A single number is a range of one sector, so "40" gives 40 to 40. Both ends are inclusive, and a
// reversed pair such as "12-10" is refused.
bool Range(const std::string& text, SectorRange* out) {
  const auto dash = text.find('-');
  if (dash == std::string::npos) {
    if (!Number(text, &out->first)) return false;
    out->last = out->first;
    return true;
  }
  return Number(text.substr(0, dash), &out->first) && Number(text.substr(dash + 1), &out->last) &&
         out->first <= out->last;
}

}  // namespace

bool Faults::Fails(std::uint32_t first, std::uint32_t count) const {
  for (const SectorRange& r : fails) {
    // The read is half open and the range inclusive: against 10-12, a read of 2 sectors from 8
    // ends before 10 and misses, while one of 3 meets sector 10.
    if (r.first < first + count && r.last >= first) return true;
  }
  return false;
}

bool Faults::Touches(std::uint32_t first, std::uint32_t count) const {
  if (Fails(first, count)) return true;
  for (const SectorRange& r : garbage) {
    if (r.first < first + count && r.last >= first) return true;
  }
  return false;
}

bool ParseFaults(const std::string& text, Faults* out, std::string* error) {
  // Items collect in a local value that is moved out at the end, so a bad item leaves *out as it
  // was.
  Faults f;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    bool ok = true;
    std::uint32_t n = 0;
    SectorRange range;
    if (key == "offset") {
      ok = Number(value, &f.offset);
    } else if (key == "jitter") {
      ok = Number(value, &f.jitter);
    } else if (key == "drop" || key == "repeat") {
      ok = Number(value, &n);
      (key == "drop" ? f.drops : f.repeats).push_back(n);
    } else if (key == "fail" || key == "garbage") {
      ok = Range(value, &range);
      (key == "fail" ? f.fails : f.garbage).push_back(range);
    } else if (key == "flaky") {
      const auto colon = value.find(':');
      // Without ":N" the sector reads right every second time; zero is refused.
      unsigned every = 2;
      ok = Range(value.substr(0, colon), &range) &&
           (colon == std::string::npos || (Number(value.substr(colon + 1), &every) && every > 0));
      f.flaky.push_back({range, every});
    } else if (key == "noreadcd" && value.empty()) {
      f.noAudioReadCd = true;
    } else if (key == "speed") {
      std::istringstream v(value);
      ok = bool(v >> f.speed) && v.eof() && f.speed >= 0;
    } else if (key == "seek") {
      ok = Number(value, &f.seekMs);
    } else if (key == "cache") {
      ok = Number(value, &f.cacheSectors);
    } else if (key == "notimed" && value.empty()) {
      f.noTimedChange = true;
    } else if (key == "root" && value.empty()) {
      f.root = true;
    } else if (key == "overread" && value.empty()) {
      f.overread = true;
    } else {
      // Also reached by a plain switch given a value, such as "root=1", and by an empty item
      // between two commas.
      ok = false;
    }
    if (!ok) {
      *error = "bad fault \"" + item + "\"";
      return false;
    }
  }
  *out = std::move(f);
  return true;
}

}  // namespace cddrive
