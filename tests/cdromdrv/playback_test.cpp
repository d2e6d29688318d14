// Image drives play in real time: status bit 12 while the range plays, cleared at its end and
// at once by Stop Audio; the samples reach the sound output whole and in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "helpers.h"

namespace {

namespace cd = cdromdrv;
using namespace std::chrono_literals;

// What a sink saw, shared with the test after the player has dropped the sink.
struct Recording {
  // Guards the fields below, which the sink changes from the player's side while the test reads
  // them.
  std::mutex mutex;
  // Signalled when a sink opens, is written to or closes, and when the gate opens. Stop does not
  // signal it, so a wait on stops alone might notice the change only at the next signal or at the
  // bound.
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  int opens = 0, writes = 0, stops = 0, closes = 0;
  bool gateOpen = true;  // false: Write blocks until the test opens it

  void Open() {
    // Lets a blocked Write go on, and later ones pass too, because nothing here shuts the gate
    // again.
    std::lock_guard lock(mutex);
    gateOpen = true;
    changed.notify_all();
  }
  // Waits, at most for the bound, until the condition holds.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::seconds bound = 20s) {
    // The condition runs with the mutex held, so it must read the fields directly and not lock or
    // call Open. On a timeout the result is the condition's last value.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return pred(*this); });
  }
};

class RecordingSink : public cd::AudioSink {
 public:
  // With device false the sink plays a machine without sound: Open is still counted but reports
  // failure.
  RecordingSink(std::shared_ptr<Recording> r, bool device) : r_(std::move(r)), device_(device) {}
  bool Open(unsigned rate, unsigned channels) override {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function returning bool.
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(channels, 2u);
    std::lock_guard lock(r_->mutex);
    ++r_->opens;
    r_->changed.notify_all();
    return device_;
  }
  void Write(const std::int16_t* frames, std::size_t count) override {
    std::unique_lock lock(r_->mutex);
    // Counted and signalled before the gate, so a test can wait for writes > 0 and know that the
    // player has reached the sink while no sample of that call is recorded yet.
    ++r_->writes;
    r_->changed.notify_all();
    // Waiting releases the mutex, without which the test could neither inspect the recording nor
    // open the gate.
    r_->changed.wait(lock, [&] { return r_->gateOpen; });
    // count is in stereo frames, so twice as many samples are copied.
    r_->samples.insert(r_->samples.end(), frames, frames + count * 2);
  }
  void Stop() override {
    std::lock_guard lock(r_->mutex);
    ++r_->stops;
  }
  void Close() override {
    std::lock_guard lock(r_->mutex);
    ++r_->closes;
    r_->changed.notify_all();
  }

 private:
  std::shared_ptr<Recording> r_;
  bool device_;
};

class Playback : public testing::TestWithParam<cdromdrv::DriveSpec::Kind> {
 protected:
  void SetUp() override {
    discgen::DiscDesc desc;
    // A short track that can be played to its end in real time, a data track for the silence test
    // and a long last track that is still running when a test interrupts it.
    desc.tracks = {discgen::Audio(40), discgen::Audio(discgen::Seconds(1.5)), discgen::Data(30),
                   discgen::Audio(discgen::Seconds(30))};
    disc_ = cdtest::Write(desc, dir_);
    dev_ = cdtest::OpenImage(disc_.cuePath, "", GetParam());
    ASSERT_NE(dev_, nullptr);
    UseSink(true);
  }
  void TearDown() override {
    // rec_ is null if SetUp failed before UseSink. The gate must open before the device is
    // destroyed, or the player could stay stuck in Write while the device waits for it.
    if (rec_) rec_->Open();  // never leave the player blocked
    dev_.reset();
    // The factory is shared by the whole process; it is taken away last, once the device that
    // could call it is gone.
    cd::SetAudioSinkFactory(nullptr);
  }
  void UseSink(bool device) {
    rec_ = std::make_shared<Recording>();
    // The lambda holds the recording of this moment, so sinks made earlier keep filling the older
    // one after another UseSink. APlayReplacesThePlayBefore needs that to tell its two plays
    // apart.
    cd::SetAudioSinkFactory([r = rec_, device] { return std::make_unique<RecordingSink>(r, device); });
  }
  bool PlayingNow() {
    ULONG status = 0;
    EXPECT_EQ(cdtest::Status(*dev_, &status), 0u);
    return status & cd::kStatusPlaying;
  }
  // Polls the status as the program does, within a bound; true once bit 12 is clear.
  bool WaitUntilStopped(std::chrono::seconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (PlayingNow()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::vector<std::int16_t> TrackSamples(std::uint32_t start, std::uint32_t sectors) {
    // The disc is one file without pregaps, so a disc sector is also the sector's position in the
    // file. The ull suffix makes the offset 64 bits wide.
    const auto bytes = cdtest::ReadFileBytes(disc_.binPaths[0], start * 2352ull, sectors * 2352u);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Joins two bytes, low one first: 0x34, 0x12 becomes 0x1234, and 0xFF, 0xFF becomes -1.
      samples[i] = std::int16_t(std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    }
    return samples;
  }

  cdtest::TempDir dir_;
  discgen::WrittenDisc disc_;
  std::unique_ptr<cd::Device> dev_;
  std::shared_ptr<Recording> rec_;
};

TEST_P(Playback, ATrackPlaysWholeAndInOrderThenTheBitClears) {
  const auto& t2 = disc_.layout.tracks[1];
  EXPECT_FALSE(PlayingNow());
  // With the gate shut the player hangs in its first Write, so the playing bit can be checked
  // without racing against the end of the track.
  rec_->gateOpen = false;
  ASSERT_EQ(cdtest::Play(*dev_, t2.start, t2.start + t2.sectors), 0u);
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.writes > 0; }));
  EXPECT_TRUE(PlayingNow()) << "bit 12 while the track plays";
  rec_->Open();
  ASSERT_TRUE(WaitUntilStopped()) << "bit 12 clears at the end of the track";
  // The cleared bit and the closing of the sink are separate events; waiting for the close ensures
  // that the recording is complete before it is compared.
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.closes > 0; }));
  std::lock_guard lock(rec_->mutex);
  EXPECT_EQ(rec_->opens, 1);
  // A play that reaches its end closes the sink without Stop, which is kept for dropping queued
  // sound.
  EXPECT_EQ(rec_->stops, 0);
  EXPECT_TRUE(rec_->samples == TrackSamples(t2.start, t2.sectors)) << "the samples sent equal the track's";
  // A sector holds 588 stereo frames, 1176 samples or 2352 bytes.
  EXPECT_EQ(rec_->samples.size(), std::size_t(t2.sectors) * 588 * 2);
}

// A file has no audio output of its own: asked for the analog one, it still plays digitally.
TEST_P(Playback, AskedForTheAnalogOutputAFilePlaysDigitally) {
  // Samples arriving in the recording are the proof of digital output: 20 sectors must give 20 *
  // 1176 = 23520 of them.
  dev_ = cdtest::OpenImage(disc_.cuePath, "analog", GetParam());
  const auto& t2 = disc_.layout.tracks[1];
  ASSERT_EQ(cdtest::Play(*dev_, t2.start, t2.start + 20), 0u);
  ASSERT_TRUE(WaitUntilStopped());
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.closes > 0; }));
  std::lock_guard lock(rec_->mutex);
  EXPECT_TRUE(rec_->samples == TrackSamples(t2.start, 20));
}

TEST_P(Playback, StopClearsTheBitAtOnceAndDropsTheSound) {
  const auto& t4 = disc_.layout.tracks[3];  // 30 s: it cannot end by itself during the test
  rec_->gateOpen = false;
  ASSERT_EQ(cdtest::Play(*dev_, t4.start, disc_.layout.leadOut), 0u);
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.writes > 0; }));
  EXPECT_TRUE(PlayingNow());
  // Opened before Stop, since Stop has to get the player out of Write and could otherwise wait on
  // a gate that only this thread opens.
  rec_->Open();
  ASSERT_EQ(cdtest::Stop(*dev_), 0u);
  EXPECT_FALSE(PlayingNow()) << "the first status after Stop shows it";
  std::lock_guard lock(rec_->mutex);
  EXPECT_EQ(rec_->stops, 1) << "what was queued is dropped";
  // Checked without waiting: the sink must already be closed when Stop returns.
  EXPECT_EQ(rec_->closes, 1);
  EXPECT_LT(rec_->samples.size(), std::size_t(t4.sectors) * 588 * 2);
  // Only whole sectors are compared. The division drops a partial one, so 3000 recorded samples
  // would check 2 sectors, 2352 samples.
  const auto head = TrackSamples(t4.start, std::uint32_t(rec_->samples.size() / 1176));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), rec_->samples.begin())) << "what played was the track";
}

TEST_P(Playback, APlayReplacesThePlayBefore) {
  const auto& t4 = disc_.layout.tracks[3];
  const auto& t2 = disc_.layout.tracks[1];
  ASSERT_EQ(cdtest::Play(*dev_, t4.start, disc_.layout.leadOut), 0u);
  // Keeps the first recording within reach, as UseSink puts a new one in rec_.
  const auto first = rec_;
  // Without this wait the first play might still fetch its sink after the factory is exchanged and
  // land in the second recording.
  ASSERT_TRUE(first->WaitFor([](Recording& r) { return r.opens > 0; })) << "the player has taken its sink";
  UseSink(true);
  ASSERT_EQ(cdtest::Play(*dev_, t2.start, t2.start + 10), 0u);
  {
    // Read as soon as the second Play returns, so Play itself must have stopped and closed the
    // first sink.
    std::lock_guard lock(first->mutex);
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(first->closes, 1);
  }
  ASSERT_TRUE(WaitUntilStopped());
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.closes > 0; }));
  std::lock_guard lock(rec_->mutex);
  EXPECT_TRUE(rec_->samples == TrackSamples(t2.start, 10));
}

TEST_P(Playback, DataSectorsPlayAsSilence) {
  const auto& t3 = disc_.layout.tracks[2];
  ASSERT_EQ(cdtest::Play(*dev_, t3.start, t3.start + t3.sectors), 0u);
  ASSERT_TRUE(WaitUntilStopped());
  ASSERT_TRUE(rec_->WaitFor([](Recording& r) { return r.closes > 0; }));
  std::lock_guard lock(rec_->mutex);
  // The 30 data sectors still take their time on the output: 30 * 1176 = 35280 samples, all zero.
  EXPECT_EQ(rec_->samples, std::vector<std::int16_t>(std::size_t(t3.sectors) * 1176, 0));
}

// A play that cannot sound says so instead of counting down in silence.
TEST_P(Playback, WithoutAnOutputDeviceThePlayRequestFails) {
  UseSink(false);
  const auto& t1 = disc_.layout.tracks[0];
  // The error comes from Play itself, so the sink must be opened before the request returns, not
  // later in the background.
  EXPECT_EQ(cdtest::Play(*dev_, t1.start, t1.start + t1.sectors), cd::kErrGeneral);
  EXPECT_FALSE(PlayingNow());
  std::lock_guard lock(rec_->mutex);
  EXPECT_EQ(rec_->opens, 1);
  EXPECT_EQ(rec_->writes, 0) << "nothing is written to a sink that did not open";
}

TEST_P(Playback, TheLastTrackPlaysToTheLeadOut) {
  const auto& t4 = disc_.layout.tracks[3];
  EXPECT_EQ(cdtest::Play(*dev_, t4.start, disc_.layout.leadOut), 0u);
  EXPECT_TRUE(PlayingNow());
  EXPECT_EQ(cdtest::Stop(*dev_), 0u);
  EXPECT_EQ(cdtest::Stop(*dev_), 0u) << "stopping twice is harmless";
  EXPECT_FALSE(PlayingNow());
}

TEST_P(Playback, ClosingTheDeviceStopsIt) {
  const auto& t4 = disc_.layout.tracks[3];
  ASSERT_EQ(cdtest::Play(*dev_, t4.start, disc_.layout.leadOut), 0u);
  // Destroying the device must end the running play and close the sink before it returns, as the
  // count is read at once. The recording survives because the fixture shares it.
  dev_.reset();
  std::lock_guard lock(rec_->mutex);
  EXPECT_EQ(rec_->closes, 1);
}

// On a machine without sound ALSA would print its complaints; none may reach the terminal.
TEST(AlsaSink, OpensOrDeclinesQuietly) {
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Flushed before the descriptor is exchanged, so that text already buffered does not end up in
  // the capture. The descriptor itself is redirected to catch output from a C library as well.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  {
    // Lives in its own block so that its destructor also runs while standard error is captured.
    auto sink = cd::MakeAlsaSink();
    // Either result passes, with or without a sound device. Close is called even after a failed
    // Open and must cope with that.
    if (sink->Open(44100, 2)) {
      // Three sectors of silence: 1764 frames, 3528 samples.
      const std::vector<std::int16_t> silence(588 * 2 * 3, 0);
      sink->Write(silence.data(), 588 * 3);
      sink->Stop();
    }
    sink->Close();
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fseek(capture, 0, SEEK_END);
  EXPECT_EQ(std::ftell(capture), 0L) << "ALSA wrote to standard error";
  std::fclose(capture);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Playback, testing::ValuesIn(cdtest::kFileKinds), cdtest::KindName);

}  // namespace
