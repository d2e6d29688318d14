// The player of an image drive: plays a range of sectors in real time into an AudioSink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {

class Player {
 public:
  Player() = default;
  ~Player() { Stop(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Starts playing [start, end) of the backend's disc, replacing what plays now.
  // False when the sound output cannot be opened or no thread could be started.
  bool Play(std::shared_ptr<Backend> backend, std::uint32_t start, std::uint32_t end);
  // Stops at once: when it returns, Playing() is false and the sink has dropped its queue.
  void Stop();
  // A playback that has ended is reaped here, so no ended thread waits for a join that a drive
  // open until the process ends would never make.
  bool Playing() {
    if (playing_.load()) return true;
    std::unique_lock control(control_, std::try_to_lock);
    if (control.owns_lock() && thread_.joinable()) thread_.join();
    return false;
  }

 private:
  void Run(std::unique_ptr<AudioSink> sink, std::shared_ptr<Backend> backend, std::uint32_t start,
           std::uint32_t end);
  // Stop's work; the caller holds control_.
  void StopLocked();

  std::mutex control_;  // serialises Play and Stop
  std::mutex mutex_;    // guards stop_ for the wait
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> playing_{false};
  std::thread thread_;
};

// Makes the sink of a new playback: the test factory when one is set, else ALSA.
std::unique_ptr<AudioSink> MakeAudioSink();

}  // namespace cdromdrv
