// An image drive's own audio output: a thread that plays sectors in real time into a sink. A
// play that cannot sound fails at once, so the user is told rather than left with silence.
#include "platform/cdromdrv/playback.h"

#include <chrono>
#include <system_error>
#include <vector>

namespace cdromdrv {
namespace {

constexpr unsigned kRate = 44100;
constexpr std::uint32_t kChunkSectors = 5;  // 1/15 s: how late a Stop can be heard
// How far the samples written may run ahead of the clock, so the device never runs dry.
constexpr auto kLead = std::chrono::milliseconds(100);

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
std::function<std::unique_ptr<AudioSink>()>& Factory() {
  static std::function<std::unique_ptr<AudioSink>()> f;
  return f;
}

}  // namespace

void SetAudioSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory) {
  std::lock_guard lock(FactoryMutex());
  Factory() = std::move(factory);
}

std::unique_ptr<AudioSink> MakeAudioSink() {
  std::function<std::unique_ptr<AudioSink>()> f;
  {
    std::lock_guard lock(FactoryMutex());
    f = Factory();
  }
  return f ? f() : MakeAlsaSink();
}

bool Player::Play(std::shared_ptr<Backend> backend, std::uint32_t start, std::uint32_t end) {
  std::lock_guard control(control_);
  StopLocked();  // frees the device for the new sink
  std::unique_ptr<AudioSink> sink = MakeAudioSink();
  if (!sink || !sink->Open(kRate, 2)) return false;
  stop_ = false;
  playing_ = true;
  try {
    thread_ = std::thread(&Player::Run, this, std::move(sink), std::move(backend), start, end);
  } catch (const std::system_error&) {
    playing_ = false;
    return false;
  }
  return true;
}

void Player::Stop() {
  std::lock_guard control(control_);
  StopLocked();
}

void Player::StopLocked() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  playing_ = false;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Player::Run(std::unique_ptr<AudioSink> sink, std::shared_ptr<Backend> backend, std::uint32_t start,
                 std::uint32_t end) {
  using Clock = std::chrono::steady_clock;
  const DiscLayout& disc = backend->Layout();
  std::vector<std::uint8_t> raw(kChunkSectors * kRawSectorBytes);
  std::vector<std::int16_t> frames(kChunkSectors * kSamplesPerSector * 2);
  const Clock::time_point t0 = Clock::now();
  auto clockAt = [&](std::uint64_t frameCount) {
    return t0 + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(double(frameCount) / kRate));
  };
  // Waits until `when`; false when stopped meanwhile.
  auto waitUntil = [&](Clock::time_point when) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_until(lock, when, [&] { return stop_; });
  };

  std::uint64_t written = 0;
  bool stopped = false;
  for (std::uint32_t pos = start; pos < end && !stopped;) {
    const std::uint32_t n = std::min(kChunkSectors, end - pos);
    if (!waitUntil(clockAt(written) - kLead)) {
      stopped = true;
      break;
    }
    if (backend->Read(pos, n, raw.data()) != kOk) std::fill(raw.begin(), raw.end(), 0);
    for (std::uint32_t k = 0; k < n; ++k) {
      const TrackEntry* track = disc.TrackAt(pos + k);
      const bool audio = track && !(track->control & kControlData);  // data is not played as noise
      const std::uint8_t* in = &raw[k * kRawSectorBytes];
      std::int16_t* out = &frames[k * kSamplesPerSector * 2];
      for (std::uint32_t i = 0; i < kSamplesPerSector * 2; ++i) {
        out[i] = audio ? std::int16_t(std::uint16_t(in[2 * i] | in[2 * i + 1] << 8)) : 0;
      }
    }
    sink->Write(frames.data(), std::size_t(n) * kSamplesPerSector);
    written += std::uint64_t(n) * kSamplesPerSector;
    pos += n;
  }
  if (!stopped) stopped = !waitUntil(clockAt(written));
  if (stopped) sink->Stop();
  sink->Close();
  playing_ = false;
}

}  // namespace cdromdrv
