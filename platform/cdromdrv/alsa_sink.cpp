// The host's sound output for image drives: ALSA's default device, opened only when playback
// starts, with ALSA's own messages kept off the terminal.
#include <alsa/asoundlib.h>

#include <mutex>

#include "platform/cdromdrv/cdromdrv.h"

namespace cdromdrv {
namespace {

// A machine without a sound device is normal; ALSA would say so on the terminal at every play.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink final : public AudioSink {
 public:
  ~AlsaSink() override { Close(); }

  bool Open(unsigned rate, unsigned channels) override {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
    Close();
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    // A short buffer, so a Stop is heard at once.
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                           150000) < 0) {
      Close();
      return false;
    }
    channels_ = channels;
    return true;
  }

  void Write(const std::int16_t* frames, std::size_t frameCount) override {
    while (pcm_ && frameCount > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, frameCount);
      if (n == -EAGAIN) continue;
      if (n < 0) n = snd_pcm_recover(pcm_, int(n), 1);
      if (n < 0) {
        Close();  // the device went away: the rest plays silently
        return;
      }
      frames += std::size_t(n) * channels_;
      frameCount -= std::size_t(n);
    }
  }

  void Stop() override {
    if (pcm_) {
      snd_pcm_drop(pcm_);
      dropped_ = true;
    }
  }

  void Close() override {
    if (!pcm_) return;
    if (!dropped_) snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    dropped_ = false;
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  unsigned channels_ = 2;
  bool dropped_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> MakeAlsaSink() { return std::make_unique<AlsaSink>(); }

}  // namespace cdromdrv
