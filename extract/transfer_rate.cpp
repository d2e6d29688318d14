// Transfer statistics of one track: elapsed seconds, average rate and the speed remark.
#include "extract/job.h"

namespace {
constexpr std::int32_t kSecondsPerDay = 86400;

std::int32_t SecondsOfDay(const DATETIME& t) { return 3600 * t.hours + 60 * t.minutes + t.seconds; }
}  // namespace

std::uint32_t ElapsedSeconds(const DATETIME& start, const DATETIME& end) {
  std::int32_t elapsed = SecondsOfDay(end) - SecondsOfDay(start);
  if (elapsed < 0) elapsed += kSecondsPerDay;
  if (elapsed == 0) elapsed = 1;
  return static_cast<std::uint32_t>(elapsed);
}

std::uint32_t TransferAverage(std::uint32_t sizeBytes, std::uint32_t seconds) {
  return sizeBytes / seconds / 1024;
}

std::uint32_t TrackAverage(std::uint32_t sizeBytes, const DATETIME& start, const DATETIME& end) {
  std::int32_t seconds = SecondsOfDay(end) - SecondsOfDay(start);
  if (seconds < 0) seconds += kSecondsPerDay;
  if (seconds > 0) return TransferAverage(sizeBytes, static_cast<std::uint32_t>(seconds));
  // Within one second the hundredths tell the speed; counting it as a whole second would call
  // a fast drive a single speed one. One hundredth is the clock's finest step.
  std::int32_t hundredths = std::int32_t{end.hundredths} - std::int32_t{start.hundredths};
  if (hundredths < 1) hundredths = 1;
  const std::uint64_t average =
      std::uint64_t{sizeBytes} * 100 / static_cast<std::uint64_t>(hundredths) / 1024;
  return average > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(average);
}

const char* SpeedRemark(std::uint32_t averageKBPerSec) {
  if (averageKBPerSec < 180) return "Do you use a single speed CDROM?";
  if (averageKBPerSec < 360) return "Do you use a double speed CDROM?";
  if (averageKBPerSec < 720) return "Do you use a quad speed CDROM?";
  return nullptr;
}
