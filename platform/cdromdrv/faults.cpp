// Parsing the options of a CD drive entry and applying its fault hook.
#include "platform/cdromdrv/faults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {
namespace {

// Takes the text only if all of it is one number that fits T. from_chars stops at the first
// character it can't use, so the test on end is what refuses "12x"; a leading space, '+' or, in
// base 16, "0x" fails too. After a failure *out may already hold a partial value such as 12.
template <typename T>
bool ParseNumber(std::string_view text, T* out, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Reads SECTOR:CODE or FIRST-LAST:CODE, sectors in decimal with both ends included, the code in
// hex: "100-102:1b" gives {100, 102, 0x1b}. *out is written only once every part has parsed.
bool ParseReadFail(std::string_view value, FaultOptions::ReadFail* out) {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view range = value.substr(0, colon);
  const auto dash = range.find('-');
  std::uint32_t first = 0, last = 0;
  if (dash == std::string_view::npos) {
    if (!ParseNumber(range, &first)) return false;
    last = first;
  } else if (!ParseNumber(range.substr(0, dash), &first) || !ParseNumber(range.substr(dash + 1), &last) ||
             last < first) {
    return false;
  }
  ULONG rc = 0;
  // A return code of 0 would be success, which is no fault.
  if (!ParseNumber(value.substr(colon + 1), &rc, 16) || rc == 0) return false;
  *out = {first, last, rc};
  return true;
}

// Reads NAME:CODE or NAME:AT:CODE, with AT in decimal and the code in hex. "trackinfo:3:1b" fails
// requests for track 3 with 0x1b, while "trackinfo:1b" leaves the position unset and fails every
// Track Info.
bool ParseRequestFail(std::string_view value, FaultOptions::RequestFail* out) {
  static constexpr std::pair<std::string_view, Request::Kind> kNames[] = {
      {"status", Request::kDeviceStatus},   {"seek", Request::kSeek},
      {"readlong", Request::kReadLong},     {"play", Request::kPlayAudio},
      {"stop", Request::kStopAudio},        {"diskinfo", Request::kDiskInfo},
      {"trackinfo", Request::kTrackInfo},   {"drivefacts", Request::kDriveFacts},
      {"trackfacts", Request::kTrackFacts}, {"readreport", Request::kReadReport}};
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = value.substr(0, colon);
  const auto known =
      std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return n.first == name; });
  if (known == std::end(kNames)) return false;
  std::string_view rest = value.substr(colon + 1);
  FaultOptions::RequestFail f{known->second, std::nullopt, 0};
  if (const auto second = rest.find(':'); second != std::string_view::npos) {
    std::uint32_t at = 0;
    // Status, Stop and Disk Info carry neither a track nor a sector.
    const bool addressed = f.kind == Request::kTrackInfo || f.kind == Request::kSeek ||
                           f.kind == Request::kReadLong || f.kind == Request::kPlayAudio ||
                           f.kind == Request::kTrackFacts;
    if (!addressed || !ParseNumber(rest.substr(0, second), &at)) return false;
    f.at = at;
    rest = rest.substr(second + 1);
  }
  if (!ParseNumber(rest, &f.rc, 16) || f.rc == 0) return false;
  *out = f;
  return true;
}

bool ParseSpeed(std::string_view value, double* out) {
  // strtod needs a terminated string, which a view into the option list does not give.
  const std::string text(value);
  // strtod alone would also take signs, spaces, hex, "inf" and "nan". What passes here can still
  // be malformed: "1.2.3" is caught by *end, and a digit string too long for a double by isfinite.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v <= 0) return false;
  *out = v;
  return true;
}

}  // namespace

ULONG FaultOptions::ReadFailure(std::uint32_t start, std::uint32_t count) const {
  // An empty read touches no sector, yet the overlap test below would match it inside a range:
  // start 100 with a fault on 90-110.
  if (count == 0) return kOk;
  // Summed in 64 bits so that a start near the top of the 32-bit range does not wrap.
  const std::uint64_t end = std::uint64_t(start) + count;  // past the last sector read
  for (const ReadFail& f : readFails) {
    // The read's end is exclusive and the fault's last sector inclusive: reading 10 sectors from
    // 100 hits a fault on 109-120 but not one on 110-120. The first match in option order gives
    // the code.
    if (f.first < end && f.last >= start) return f.rc;
  }
  return kOk;
}

// The first match in option order wins, so an entry without a position hides later ones of its
// kind. IOCtl asks before it opens or checks the medium, so these faults also show on an empty
// drive.
ULONG FaultOptions::RequestFailure(const Request& r) const {
  for (const RequestFail& f : requestFails) {
    if (f.kind != r.kind) continue;
    if (!f.at) return f.rc;
    const bool byTrack = r.kind == Request::kTrackInfo || r.kind == Request::kTrackFacts;
    // For a Read Long this is the sector it starts at, not any it covers; ReadFailure is the one
    // that tests the whole span.
    if (*f.at == (byTrack ? r.track : r.sector)) return f.rc;
  }
  return kOk;
}

// Builds the options in a local and moves them out at the end, so a refused list leaves *out
// untouched. A repeated single setting keeps its last value, while readfail and fail entries add
// up in order. error may be null.
bool ParseFaultOptions(const std::string& options, FaultOptions* out, std::string* error) {
  FaultOptions result;
  std::string_view rest(options);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view option = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    bool ok = eq != std::string_view::npos;
    if (!ok && (option == "analog" || option == "verbose" || option == "overread")) {
      (option == "analog" ? result.analog : option == "verbose" ? result.verbose : result.overread) = true;
      ok = true;
    } else if (!ok && option == "verify") {
      // Left unset, verify lets the drive decide by its kind, so "off" is not the same as no
      // option.
      result.verify = true;
      ok = true;
    } else if (ok && name == "verify") {
      ok = value == "on" || value == "off";
      result.verify = value == "on";
    } else if (ok && name == "offset") {
      // A sign is allowed, as offset lists write them.
      int n = 0;
      // from_chars takes '-' but not '+', so one '+' is stripped here; the size test below then
      // refuses "+-6".
      const std::string_view digits = value.substr(!value.empty() && value[0] == '+' ? 1 : 0);
      ok = !digits.empty() && (digits.size() == value.size() || digits[0] != '-') &&
           ParseNumber(digits, &n) && n >= -kMaxReadOffset && n <= kMaxReadOffset;
      result.offset = n;
    } else if (ok && name == "paranoia") {
      ok = value == "on" || value == "off";
      result.paranoia = value == "on";
    } else if (ok && name == "retries") {
      ok = ParseNumber(value, &result.retries) && result.retries <= 100;
    } else if (ok && name == "readfail") {
      FaultOptions::ReadFail f{};
      ok = ParseReadFail(value, &f);
      if (ok) result.readFails.push_back(f);
    } else if (ok && name == "fail") {
      FaultOptions::RequestFail f{};
      ok = ParseRequestFail(value, &f);
      if (ok) result.requestFails.push_back(f);
    } else if (ok && name == "notready-after") {
      std::uint64_t n = 0;
      ok = ParseNumber(value, &n);
      // 0 is a real setting: the drive is not ready from its first request.
      if (ok) result.notReadyAfter = n;
    } else if (ok && name == "speed") {
      ok = ParseSpeed(value, &result.speed);
    } else {
      ok = false;
    }
    if (!ok) {
      if (error) *error = "bad drive option '" + std::string(option) + "'";
      return false;
    }
    // The loop ends on an empty rest, so without this "analog," would pass.
    if (comma != std::string_view::npos && rest.empty()) {
      if (error) *error = "bad drive option '' (trailing comma)";
      return false;
    }
  }
  *out = std::move(result);
  return true;
}

// Runs the parser OpenDevice uses, so both accept the same option strings.
bool ValidateOptions(const std::string& options, std::string* error) {
  FaultOptions ignored;
  return ParseFaultOptions(options, &ignored, error);
}

}  // namespace cdromdrv
