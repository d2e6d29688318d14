// The drive layer: MMC commands to data or sense, with the drive's faults on every read.
#include "drive.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cddrive {
namespace {

// Answers MMC command blocks as a drive would: Execute picks a handler, which ends in Done with a
// byte count or in Fail with a sense that REQUEST SENSE can fetch afterwards. Handlers that need
// the disc get it from Ready, which follows the shared state and reopens the image when the medium
// has changed. The sector reads meet in ReadCd, where delays, read errors, jitter, noise and the
// cache act. The shared state is locked in short stretches, not during delays or sector reads.
std::uint32_t Be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t Be24(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | Be16(p + 1); }
std::uint32_t Be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | Be24(p + 1); }
// Keeps the low 16 bits only, which Put32 relies on: for 0x00012345 it writes 0x0001 and then
// 0x2345.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

void SleepMs(double ms) {
  if (ms <= 0) return;
  // Whole seconds and the rest in nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
  timespec t{time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
  // A signal cuts nanosleep short and leaves the remaining time in t, so the loop sleeps just the
  // rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

// Copies an answer into the caller's buffer, as much as it has room for.
// Sets the mode parameter header's data length (MODE SENSE (10) or (6)); returns the length the
// command allows.
std::size_t FinishModeHeader(std::vector<std::uint8_t>* d, const std::uint8_t* cdb, bool ten) {
  if (ten) {
    Put16(d->data(), std::uint32_t(d->size() - 2));
  } else {
    (*d)[0] = std::uint8_t(d->size() - 1);
  }
  return ten ? Be16(cdb + 7) : cdb[4];
}

// Copies an answer into the caller's buffer, as much as it has room for.
std::size_t Give(const std::vector<std::uint8_t>& data, std::uint8_t* buf, std::size_t bufLen) {
  // A short buffer is no error. Handlers fill in their length field before they call this, so a
  // cut answer still tells how long the whole one is.
  const std::size_t n = std::min(data.size(), bufLen);
  if (n) std::memcpy(buf, data.data(), n);
  return n;
}

// Both forms take four bytes, so the fields after an address stay in place whichever form the
// command asked for.
void PutAddress(std::uint8_t* p, std::uint32_t lba, bool msf) {
  if (!msf) return Put32(p, lba);
  p[0] = 0;
  ToMsf(lba, &p[1], &p[2], &p[3]);
}

// Byte counts of the main channel fields of one sector, by the READ CD field byte.
std::size_t MainBytes(bool audio, std::uint8_t fields) {
  // ReadCd checks the caller's buffer against these sizes and then copies without further checks,
  // so the two must stay in step. For a data sector 0xF8 gives 12 + 4 + 2048 + 288 = 2352 and 0x10
  // gives 2048. Audio has no parts to choose from and comes whole or not at all.
  if (audio) return (fields & 0xF8) ? kRawBytes : 0;
  std::size_t n = 0;
  if (fields & 0x80) n += 12;
  if ((fields >> 5) & 1) n += 4;  // header; a mode 1 sector has no subheader
  if (fields & 0x10) n += kDataBytes;
  if (fields & 0x08) n += 288;
  return n;
}

}  // namespace

Answer Drive::Fail(Sense s) {
  // Kept beyond the answer, because the host may ask for the sense in a command of its own.
  last_ = s;
  return Answer{false, s, 0};
}

std::size_t Drive::FixedSense(std::uint8_t* out, std::size_t len) const {
  std::uint8_t s[18] = {};
  s[0] = 0x70;
  s[2] = last_.key;
  // The number of bytes after this one: 18 - 8 = 10.
  s[7] = 10;
  s[12] = last_.asc;
  s[13] = last_.ascq;
  const std::size_t n = std::min(len, sizeof s);
  std::memcpy(out, s, n);
  return n;
}

// Returns the disc, or null with the reason in *why. The state is read under the lock, but the
// image is opened after it is released, from copies of its path and generation. Holding the result
// as a shared_ptr keeps a disc alive for a caller even if a later call replaces disc_.
std::shared_ptr<Disc> Drive::Ready(Sense* why) {
  std::string image;
  std::uint64_t generation = 0;
  {
    Locked lock(state_);
    // The image file is looked at before the tray and the medium are judged, so that the outcome
    // already counts for this command.
    if (state_->image[0] && !state_->trayOpen) WatchImage(state_, ::access(state_->image, F_OK) == 0);
    if (state_->trayOpen || !state_->loaded) {
      *why = state_->trayOpen ? kTrayOpen : kNoMedium;
      return nullptr;
    }
    if (state_->becomingReady > 0) {
      // Counted down only with the tray closed and a disc loaded: a count of 2 makes two calls
      // fail, and the third goes on to the disc.
      --state_->becomingReady;
      *why = kBecomingReady;
      return nullptr;
    }
    generation = state_->generation;
    image = state_->image;
  }
  if (generation != discGeneration_) {
    std::string error;
    disc_ = Disc::Open(image, &error);
    // Set even when the image did not open, so a bad image is tried once per generation and later
    // calls answer kUnknownFormat without opening it again.
    discGeneration_ = generation;
    // What was learned from the old disc must go: its cached sectors would be served as the new
    // disc's, and its read counts would shift the faults that depend on them. With -1 the first
    // read counts as a seek, since no sector has that number.
    lastEnd_ = -1;
    readsOf_.clear();
    cache_.clear();
    cacheOrder_.clear();
    head_ = 0;
  }
  if (!disc_) *why = kUnknownFormat;
  return disc_;
}

void Drive::Delay(std::uint32_t lba, std::uint32_t count) {
  double ms = 0;
  if (faults_.seekMs && std::int64_t(lba) != lastEnd_) ms += faults_.seekMs;
  // Single speed is 75 sectors a second: 75 sectors take 1000 ms at speed 1 and 100 ms at speed
  // 10. A speed of zero adds no time.
  if (faults_.speed > 0) ms += count * 1000.0 / (75.0 * faults_.speed);
  SleepMs(ms);
}

void Drive::Noise(std::uint32_t lba, std::uint8_t* sector) {
  for (std::uint32_t i = 0; i < kRawBytes; ++i) {
    // A xorshift generator whose state runs on from call to call, so reading the same sector again
    // gives different garbage. A state of zero would stay zero.
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 7;
    noise_ ^= noise_ << 17;
    sector[i] = std::uint8_t(noise_ >> 24);
  }
}

bool Drive::ReadAudio(const Disc& disc, std::uint32_t lba, std::uint32_t count, std::uint8_t* out) {
  // A read that does not continue the last one lands a little off where it was sent.
  if (std::int64_t(lba) != lastEnd_) {
    // A drive of read offset N, as the offset lists give it, delivers each sector's samples from N
    // samples earlier on the disc.
    shift_ = -faults_.offset;
    if (faults_.jitter) {
      noise_ = noise_ * 6364136223846793005ull + 1442695040888963407ull;
      shift_ += int((noise_ >> 33) % (2 * faults_.jitter + 1)) - int(faults_.jitter);
    }
  }
  const std::size_t len = std::size_t(count) * kRawBytes;
  std::vector<std::uint8_t> stream(len + 8);
  if (!disc.Stream(std::int64_t(lba) * kRawBytes + std::int64_t(shift_) * 4 - 4, stream.size(),
                   stream.data()))
    return false;
  // stream[4] is where this read begins; a lost sample pulls the rest in, a repeated one pushes it out.
  std::vector<std::uint8_t> edited(stream.begin() + 4, stream.end());
  for (std::uint32_t s = lba; s < lba + count; ++s) {
    if (readsOf_[s]++ != 0) continue;
    const std::size_t at = std::size_t(s - lba) * kRawBytes;
    if (std::find(faults_.drops.begin(), faults_.drops.end(), s) != faults_.drops.end())
      edited.erase(edited.begin() + long(at), edited.begin() + long(at) + 4);
    if (std::find(faults_.repeats.begin(), faults_.repeats.end(), s) != faults_.repeats.end())
      edited.insert(edited.begin() + long(at), edited.begin() + long(at), edited.begin() + long(at) + 4);
  }
  std::memcpy(out, edited.data(), len);
  return true;
}

bool Drive::ReadData(const Disc& disc, std::uint32_t lba, std::uint32_t count, std::uint8_t* out) {
  // Data sectors have no sample faults, but the flaky ranges in ReadCd go by this count too.
  for (std::uint32_t s = lba; s < lba + count; ++s) ++readsOf_[s];
  return disc.Read(lba, count, out);
}

Answer Drive::ReadCd(std::uint32_t lba, std::uint32_t count, unsigned type, std::uint8_t fields,
                     std::uint8_t sub, std::uint8_t* buf, std::size_t bufLen) {
  Sense why;
  std::shared_ptr<Disc> disc = Ready(&why);
  if (!disc) {
    Locked lock(state_);
    ++state_->readsWithoutMedium;
    return Fail(why);
  }
  // A drive that reads into the lead-out takes audio reads of its first sectors.
  const std::uint64_t readable =
      disc->LeadOut() + (faults_.overread && (type == 0 || type == 1) ? kOverreadSectors : 0);
  if (std::uint64_t(lba) + count > readable) return Fail(kBadAddress);
  if (count == 0) return Done(0);
  const std::size_t c2 = ((fields >> 1) & 3) == 1 ? 294 : ((fields >> 1) & 3) == 2 ? 296 : 0;
  const std::size_t subBytes = (sub & 7) == 1 || (sub & 7) == 4 ? 96 : (sub & 7) == 2 ? 16 : 0;
  // Every sector of a request is of one kind as far as the expected type goes.
  for (std::uint32_t s = lba; s < lba + count; ++s) {
    const bool data = disc->IsData(s);
    if ((type == 1 && data) || (type == 2 && !data) || type > 2) return Fail(kWrongMode);
    if (!data && faults_.noAudioReadCd) return Fail(kWrongMode);
  }
  std::size_t total = 0;
  for (std::uint32_t s = lba; s < lba + count; ++s)
    total += MainBytes(!disc->IsData(s), fields) + c2 + subBytes;
  if (total > bufLen) return Fail(kBadField);
  if (faults_.Touches(lba, count)) {
    Locked lock(state_);
    ++state_->damagedReads;
  }
  if (faults_.Fails(lba, count)) {
    Delay(lba, count);
    lastEnd_ = -1;
    return Fail(kReadError);
  }
  // Raw sectors: from the drive's cache when it holds them all, else read anew.
  std::vector<std::uint8_t> raw(std::size_t(count) * kRawBytes);
  bool cached = faults_.cacheSectors > 0;
  for (std::uint32_t s = lba; cached && s < lba + count; ++s) cached = cache_.count(s) != 0;
  if (cached) {
    for (std::uint32_t s = lba; s < lba + count; ++s)
      std::memcpy(raw.data() + std::size_t(s - lba) * kRawBytes, cache_[s].data(), kRawBytes);
  } else {
    Delay(lba, count);
    for (std::uint32_t s = lba; s < lba + count;) {
      std::uint32_t e = s;
      while (e < lba + count && disc->IsData(e) == disc->IsData(s)) ++e;
      std::uint8_t* to = raw.data() + std::size_t(s - lba) * kRawBytes;
      if (!(disc->IsData(s) ? ReadData(*disc, s, e - s, to) : ReadAudio(*disc, s, e - s, to))) {
        lastEnd_ = -1;
        return Fail(kReadError);
      }
      lastEnd_ = e;
      s = e;
    }
    for (std::uint32_t s = lba; s < lba + count; ++s) {
      std::uint8_t* sector = raw.data() + std::size_t(s - lba) * kRawBytes;
      bool noise = std::any_of(faults_.garbage.begin(), faults_.garbage.end(),
                               [s](const SectorRange& r) { return r.Covers(s); });
      for (const Faults::Flaky& f : faults_.flaky) {
        if (f.range.Covers(s) && readsOf_[s] % f.every != 0) noise = true;
      }
      if (noise) Noise(s, sector);
    }
    if (faults_.cacheSectors) {
      for (std::uint32_t s = lba; s < lba + count; ++s) {
        if (!cache_.count(s)) cacheOrder_.push_back(s);
        cache_[s].assign(raw.begin() + long(s - lba) * kRawBytes,
                         raw.begin() + long(s - lba + 1) * kRawBytes);
      }
      while (cacheOrder_.size() > faults_.cacheSectors) {
        cache_.erase(cacheOrder_.front());
        cacheOrder_.erase(cacheOrder_.begin());
      }
    }
  }
  head_ = lba + count;
  // The fields asked for, sector by sector.
  std::uint8_t* to = buf;
  for (std::uint32_t s = lba; s < lba + count; ++s) {
    const std::uint8_t* r = raw.data() + std::size_t(s - lba) * kRawBytes;
    if (!disc->IsData(s)) {
      if (MainBytes(true, fields)) {
        std::memcpy(to, r, kRawBytes);
        to += kRawBytes;
      }
    } else {
      if (fields & 0x80) to = std::copy(r, r + 12, to);
      if ((fields >> 5) & 1) to = std::copy(r + 12, r + 16, to);
      if (fields & 0x10) to = std::copy(r + 16, r + 16 + kDataBytes, to);
      if (fields & 0x08) to = std::copy(r + 16 + kDataBytes, r + kRawBytes, to);
    }
    if (c2) to = std::fill_n(to, c2, std::uint8_t(0));
    if (subBytes) {
      std::uint8_t q[12];
      disc->SubQ(s, q);
      if ((sub & 7) == 2) {
        to = std::copy(q, q + 12, to);
        to = std::fill_n(to, 4, std::uint8_t(0));
      } else {
        // Raw P-W: one bit of each of the eight channels a byte; P and R-W are blank.
        for (int i = 0; i < 96; ++i) {
          const bool qbit = (sub & 7) == 1 && i < 96 && ((q[i / 8] >> (7 - i % 8)) & 1);
          *to++ = qbit ? 0x40 : 0;
        }
      }
    }
  }
  {
    Locked lock(state_);
    state_->sectorsRead += count;
  }
  return Done(std::size_t(to - buf));
}

// Reads user data through ReadCd, with the same checks and faults as a READ (10) command. out is
// written only on success, and *sense only on failure.
bool Drive::ReadBlocks(std::uint32_t first, std::uint32_t count, std::uint8_t* out, Sense* sense) {
  std::vector<std::uint8_t> buf(std::size_t(count) * kDataBytes);
  const Answer a = ReadCd(first, count, 2, 0x10, 0, buf.data(), buf.size());
  if (!a.ok) {
    *sense = a.sense;
    return false;
  }
  std::memcpy(out, buf.data(), buf.size());
  return true;
}

// Works out the play position from the clock, since nothing runs in the background. This is also
// where the end of playback is noticed, so playing stays set until someone asks.
std::uint32_t Drive::Position(std::uint8_t* audioStatus) {
  Locked lock(state_);
  *audioStatus = 0x15;
  if (!state_->playing) return head_;
  if (state_->paused) {
    *audioStatus = 0x12;
    // Pausing stores the position in playFrom, so here it is where playback stopped, not where it
    // began.
    return state_->playFrom;
  }
  // 2000 ms of play are 2000 * 75 / 1000 = 150 sectors.
  const std::int64_t played = (NowMs() - state_->playStartMs) * 75 / 1000;
  const std::uint32_t at = state_->playFrom + std::uint32_t(played);
  if (at >= state_->playTo) {
    state_->playing = 0;
    completedShown_ = false;
    head_ = state_->playTo;
  } else {
    *audioStatus = 0x11;
    return at;
  }
  // Completion is told once, by the call that finds the end. Calls after it return early above
  // with 0x15.
  if (!completedShown_) {
    completedShown_ = true;
    *audioStatus = 0x13;
  }
  return head_;
}

Answer Drive::Play(std::uint32_t from, std::uint32_t to) {
  Sense why;
  std::shared_ptr<Disc> disc = Ready(&why);
  if (!disc) return Fail(why);
  // to is the first sector not played, so it may equal the lead-out, while from may not.
  if (from >= disc->LeadOut() || to > disc->LeadOut() || from > to) return Fail(kBadAddress);
  if (disc->IsData(from)) return Fail(kWrongMode);
  Locked lock(state_);
  // An empty range is accepted and ends any playback, but does not count as a play started.
  state_->playing = from < to;
  if (from < to) ++state_->playsStarted;
  state_->paused = 0;
  state_->playFrom = from;
  state_->playTo = to;
  state_->playStartMs = NowMs();
  return Done(0);
}

// Builds the whole answer in d and cuts it at the end. It reads up to cdb[9], so the caller must
// have checked for 10 bytes.
Answer Drive::ReadToc(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen) {
  Sense why;
  std::shared_ptr<Disc> disc = Ready(&why);
  if (!disc) return Fail(why);
  const bool msf = cdb[1] & 0x02;
  unsigned format = cdb[2] & 0x0F;
  if (format == 0 && (cdb[9] >> 6)) format = cdb[9] >> 6;  // the older place of the format
  const cdromdrv::DiscLayout& l = disc->Layout();
  std::vector<std::uint8_t> d(4);
  d[2] = std::uint8_t(l.firstTrack);
  d[3] = std::uint8_t(l.LastTrack());
  auto entry = [&](unsigned track, std::uint8_t control, std::uint32_t lba) {
    // Control moves to the low half, beside a 1 in the high half: 0x40 becomes 0x14.
    std::uint8_t e[8] = {0, std::uint8_t((control & 0xF0) >> 4 | 0x10), std::uint8_t(track), 0};
    PutAddress(e + 4, lba, msf);
    d.insert(d.end(), e, e + 8);
  };
  if (format == 0) {
    const unsigned from = cdb[6];
    // 0xAA is allowed although it lies past the last track: it asks for the lead-out entry alone.
    if (from > l.LastTrack() && from != 0xAA) return Fail(kBadField);
    for (unsigned t = l.firstTrack; t <= l.LastTrack(); ++t) {
      // The index assumes that the tracks are numbered without gaps from firstTrack.
      if (t >= from) entry(t, l.tracks[t - l.firstTrack].control, l.tracks[t - l.firstTrack].start);
    }
    entry(0xAA, l.tracks.back().control, l.leadOut);
  } else if (format == 1) {
    d[2] = d[3] = 1;  // sessions
    entry(l.firstTrack, l.tracks.front().control, l.tracks.front().start);
  } else if (format == 2) {
    d[2] = d[3] = 1;
    // The full TOC gives its addresses as minute, second and frame whatever the msf bit says.
    // Three entries with the first track, the last track and the lead-out come ahead of the
    // tracks.
    auto point = [&](std::uint8_t control, std::uint8_t pt, std::uint8_t pm, std::uint8_t ps,
                     std::uint8_t pf) {
      const std::uint8_t e[11] = {1, std::uint8_t((control & 0xF0) >> 4 | 0x10), 0, pt, 0, 0, 0, 0, pm, ps,
                                  pf};
      d.insert(d.end(), e, e + 11);
    };
    std::uint8_t m, s, f;
    point(l.tracks.front().control, 0xA0, std::uint8_t(l.firstTrack), 0, 0);
    point(l.tracks.back().control, 0xA1, std::uint8_t(l.LastTrack()), 0, 0);
    ToMsf(l.leadOut, &m, &s, &f);
    point(l.tracks.back().control, 0xA2, m, s, f);
    for (unsigned t = l.firstTrack; t <= l.LastTrack(); ++t) {
      ToMsf(l.tracks[t - l.firstTrack].start, &m, &s, &f);
      point(l.tracks[t - l.firstTrack].control, std::uint8_t(t), m, s, f);
    }
  } else {
    return Fail(kBadField);  // no PMA, ATIP or CD-TEXT on this disc
  }
  // The length leaves out its own two bytes: two tracks and the lead-out in format 0 make 4 + 3 *
  // 8 = 28 bytes and a length of 26.
  Put16(d.data(), std::uint32_t(d.size() - 2));
  return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 7))));
}

Answer Drive::ReadSubChannel(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen) {
  Sense why;
  std::shared_ptr<Disc> disc = Ready(&why);
  if (!disc) return Fail(why);
  const bool msf = cdb[1] & 0x02;
  std::uint8_t status = 0;
  const std::uint32_t at = std::min(Position(&status), disc->LeadOut() - 1);
  std::vector<std::uint8_t> d = {0, status, 0, 0};
  if (cdb[2] & 0x40) {
    const unsigned format = cdb[3];
    if (format == 1) {
      std::uint8_t q[12];
      disc->SubQ(at, q);
      // In a pregap: the next track, index 0, and the time to its INDEX 01 (negative as a
      // sector count, counting down as minutes, seconds and frames).
      const cdromdrv::TrackEntry* gap = disc->PregapOf(at);
      const cdromdrv::TrackEntry* t = gap ? gap : disc->Layout().TrackAt(at);
      const unsigned track =
          gap ? disc->Layout().firstTrack + unsigned(gap - disc->Layout().tracks.data()) : disc->TrackOf(at);
      std::uint8_t e[12] = {1, std::uint8_t((q[0] >> 4) | 0x10), std::uint8_t(track),
                            std::uint8_t(gap ? 0 : 1)};
      PutAddress(e + 4, at, msf);
      const std::uint32_t rel = gap ? gap->start - at : t ? at - t->start : 0;
      if (msf) {
        e[8] = 0;
        e[9] = std::uint8_t(rel / 4500);
        e[10] = std::uint8_t(rel / 75 % 60);
        e[11] = std::uint8_t(rel % 75);
      } else {
        Put32(e + 8, gap ? std::uint32_t(-std::int64_t(rel)) : rel);
      }
      d.insert(d.end(), e, e + 12);
    } else if (format == 2 || format == 3) {
      // The code the disc's Q channel carries, with its valid bit; without one the bit stays clear.
      std::uint8_t e[20] = {std::uint8_t(format)};
      std::string code = disc->Catalog();
      if (format == 3) {
        const cdromdrv::DiscLayout& l = disc->Layout();
        const unsigned track = cdb[6];
        if (track < l.firstTrack || track > l.LastTrack()) return Fail(kBadField);
        e[1] = std::uint8_t((l.tracks[track - l.firstTrack].control >> 4) | 0x10);
        e[2] = std::uint8_t(track);
        code = l.tracks[track - l.firstTrack].isrc;
      }
      if (!code.empty()) {
        e[4] = 0x80;
        std::memcpy(e + 5, code.data(), std::min<std::size_t>(code.size(), format == 2 ? 13 : 12));
      }
      d.insert(d.end(), e, e + 20);
    } else {
      return Fail(kBadField);
    }
  }
  Put16(d.data() + 2, std::uint32_t(d.size() - 4));
  return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 7))));
}

Answer Drive::GetConfiguration(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen) {
  Sense why;
  // A missing disc is no failure here. It only marks the features that depend on a disc as not
  // current.
  const bool present = Ready(&why) != nullptr;
  const unsigned rt = cdb[1] & 3, start = Be16(cdb + 2);
  struct Feature {
    unsigned code;
    bool current;
    std::vector<std::uint8_t> data;
  };
  const std::vector<Feature> features = {
      {0x0000, true, {0x00, 0x08, std::uint8_t(present ? 1 : 0), 0}},  // profile list: CD-ROM
      {0x0001, true, {0, 0, 0, 2, 0, 0, 0, 0}},                        // core: ATAPI
      {0x0003, true, {0x29, 0, 0, 0}},                                 // removable: tray, eject, lock
      {0x001E, present, {0x00, 0, 0, 0}},                              // CD read
      {0x0103, present, {0x03, 0, 0x01, 0x00}},                        // audio played by the drive
  };
  std::vector<std::uint8_t> d(8);
  Put16(d.data() + 6, present ? 0x0008 : 0x0000);
  for (const Feature& f : features) {
    // rt 0 lists everything from start on, 1 only what is current from there, and 2 the feature
    // start alone.
    if (f.code < start || (rt == 1 && !f.current) || (rt == 2 && f.code != start)) continue;
    // The third byte holds the flags: 0x02 for features that are always there, which are the codes
    // up to 3 in this list, and 0x01 for current ones.
    const std::uint8_t head[4] = {std::uint8_t(f.code >> 8), std::uint8_t(f.code),
                                  std::uint8_t((f.code <= 3 ? 0x02 : 0) | (f.current ? 1 : 0)),
                                  std::uint8_t(f.data.size())};
    d.insert(d.end(), head, head + 4);
    d.insert(d.end(), f.data.begin(), f.data.end());
  }
  Put32(d.data(), std::uint32_t(d.size() - 4));
  return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 7))));
}

Answer Drive::EventStatus(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen) {
  if (!(cdb[1] & 1)) return Fail(kBadField);  // only polled operation
  // The answer when the host does not ask for media events: 0x80 says that there is no event, and
  // 0x10 names media as the one class supported.
  std::vector<std::uint8_t> d = {0, 0, 0x80, 0x10};
  if (cdb[4] & 0x10) {
    Locked lock(state_);
    d[2] = 0x04;
    const std::uint8_t e[4] = {std::uint8_t(state_->mediaEvent),
                               std::uint8_t((state_->trayOpen ? 1 : 0) | (state_->loaded ? 2 : 0)), 0, 0};
    d.insert(d.end(), e, e + 4);
    // Reported once: the next poll finds no event until the medium changes again. Reading and
    // clearing share one lock, so a change in between cannot be lost.
    state_->mediaEvent = kNoEvent;
  }
  Put16(d.data(), std::uint32_t(d.size() - 2));
  return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 7))));
}

Answer Drive::ModeSense(const std::uint8_t* cdb, bool ten, std::uint8_t* buf, std::size_t bufLen) {
  const unsigned page = cdb[2] & 0x3F;
  if (page == 0x01 || page == 0x0E || page == 0x3F) return ModePages(cdb, ten, buf, bufLen);
  if (page != 0x2A) return Fail(kBadField);
  const unsigned kbs = unsigned(176 * (faults_.speed > 0 ? faults_.speed : 48));
  const std::uint8_t caps[22] = {0x2A,
                                 20,
                                 0x03,
                                 0x00,
                                 0x71,
                                 0x7F,
                                 0x29,
                                 0x03,
                                 std::uint8_t(kbs >> 8),
                                 std::uint8_t(kbs),
                                 1,
                                 0,
                                 0,
                                 64,
                                 std::uint8_t(kbs >> 8),
                                 std::uint8_t(kbs)};
  std::vector<std::uint8_t> d(ten ? 8 : 4);
  d.insert(d.end(), caps, caps + sizeof caps);
  return Done(Give(d, buf, std::min(bufLen, FinishModeHeader(&d, cdb, ten))));
}

Answer Drive::StartStop(const std::uint8_t* cdb) {
  const bool loej = cdb[4] & 2, start = cdb[4] & 1;
  Locked lock(state_);
  if (loej && !start) {
    // A locked door refuses the host's eject and leaves the tray and any playback as they are.
    if (state_->doorLocked) return Fail(kRemovalPrevented);
    Eject(state_);
  } else if (loej) {
    CloseTray(state_);
  } else if (!start) {
    // A plain stop ends playback and leaves the tray alone. A plain start has nothing to do and
    // succeeds.
    state_->playing = 0;
  }
  return Done(0);
}

Answer Drive::Execute(const std::uint8_t* cdb, std::size_t cdbLen, std::uint8_t* buf, std::size_t bufLen) {
  if (cdbLen < 6) return Fail(kBadField);
  {
    Locked lock(state_);
    ++state_->commands;
  }
  // REQUEST SENSE answers the sense before it; every other command starts clean.
  if (cdb[0] != 0x03) last_ = {};
  if (Answer ua; UnitAttention(cdb[0], &ua)) return ua;
  if (cdb[0] == 0x12 && (cdb[1] & 1)) return VitalProductData(cdb, buf, bufLen);
  Sense why;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return Ready(&why) ? Done(0) : Fail(why);
    case 0x03: {  // REQUEST SENSE: the last command's sense, then none
      const std::size_t n = FixedSense(buf, std::min<std::size_t>(bufLen, cdb[4]));
      last_ = {};
      return Done(n);
    }
    case 0x12: {  // INQUIRY
      if (cdb[1] & 1) return Fail(kBadField);
      std::vector<std::uint8_t> d = {0x05, 0x80, 0x05, 0x32, 31, 0, 0, 0};
      // Vendor, product and revision in 8, 16 and 4 bytes at 8, 16 and 32, padded with blanks.
      const char id[] =
          "QUILLMAR"
          "SOFTWARE CD     "
          "1.00";
      static_assert(sizeof id - 1 == 28);
      d.insert(d.end(), id, id + 28);
      return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 3))));
    }
    case 0x1A:
    case 0x5A:
      return ModeSense(cdb, cdb[0] == 0x5A, buf, bufLen);
    case 0x1B:
      return StartStop(cdb);
    case 0x1E: {  // PREVENT ALLOW MEDIUM REMOVAL
      Locked lock(state_);
      state_->doorLocked = cdb[4] & 1;
      return Done(0);
    }
    case 0x25: {  // READ CAPACITY
      std::shared_ptr<Disc> disc = Ready(&why);
      if (!disc) return Fail(why);
      std::vector<std::uint8_t> d(8);
      Put32(d.data(), disc->LeadOut() - 1);
      Put32(d.data() + 4, kDataBytes);
      return Done(Give(d, buf, bufLen));
    }
    case 0x28:  // READ (10): user data of data sectors
      if (cdbLen < 10) return Fail(kBadField);
      return ReadCd(Be32(cdb + 2), Be16(cdb + 7), 2, 0x10, 0, buf, bufLen);
    case 0x2B:  // SEEK
      if (cdbLen < 10) return Fail(kBadField);
      head_ = Be32(cdb + 2);
      return Ready(&why) ? Done(0) : Fail(why);
    case 0x42:
      if (cdbLen < 10) return Fail(kBadField);
      return ReadSubChannel(cdb, buf, bufLen);
    case 0x43:
      if (cdbLen < 10) return Fail(kBadField);
      return ReadToc(cdb, buf, bufLen);
    case 0x45:  // PLAY AUDIO (10)
      if (cdbLen < 10) return Fail(kBadField);
      return Play(Be32(cdb + 2), Be32(cdb + 2) + Be16(cdb + 7));
    case 0xA5:  // PLAY AUDIO (12)
      if (cdbLen < 12) return Fail(kBadField);
      return Play(Be32(cdb + 2), Be32(cdb + 2) + Be32(cdb + 6));
    case 0x47:  // PLAY AUDIO MSF
      if (cdbLen < 10) return Fail(kBadField);
      return Play(FromMsf(cdb[3], cdb[4], cdb[5]), FromMsf(cdb[6], cdb[7], cdb[8]));
    case 0x4B: {  // PAUSE/RESUME
      if (cdbLen < 10) return Fail(kBadField);
      std::uint8_t status = 0;
      const std::uint32_t at = Position(&status);
      Locked lock(state_);
      if (!state_->playing) return Fail({0x05, 0x2C, 0x00});  // command sequence error
      if (cdb[8] & 1) {
        if (state_->paused) state_->playStartMs = NowMs();
        state_->paused = 0;
      } else if (!state_->paused) {
        state_->paused = 1;
        state_->playFrom = at;
      }
      return Done(0);
    }
    case 0x4E: {  // STOP PLAY/SCAN
      Locked lock(state_);
      state_->playing = 0;
      return Done(0);
    }
    case 0x46:
      if (cdbLen < 10) return Fail(kBadField);
      return GetConfiguration(cdb, buf, bufLen);
    case 0x4A:
      if (cdbLen < 10) return Fail(kBadField);
      return EventStatus(cdb, buf, bufLen);
    case 0x51: {  // READ DISC INFORMATION
      if (cdbLen < 10) return Fail(kBadField);
      std::shared_ptr<Disc> disc = Ready(&why);
      if (!disc) return Fail(why);
      std::vector<std::uint8_t> d(34);
      Put16(d.data(), 32);
      d[2] = 0x0E;  // last session and disc complete
      d[3] = std::uint8_t(disc->Layout().firstTrack);
      d[4] = 1;
      d[5] = std::uint8_t(disc->Layout().firstTrack);
      d[6] = std::uint8_t(disc->Layout().LastTrack());
      return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 7))));
    }
    case 0xBB:  // SET CD SPEED
      return Done(0);
    case 0xBE:  // READ CD
      if (cdbLen < 12) return Fail(kBadField);
      return ReadCd(Be32(cdb + 2), Be24(cdb + 6), (cdb[1] >> 2) & 7, cdb[9], cdb[10], buf, bufLen);
    case 0xB9: {  // READ CD MSF
      if (cdbLen < 12) return Fail(kBadField);
      const std::uint32_t from = FromMsf(cdb[3], cdb[4], cdb[5]), to = FromMsf(cdb[6], cdb[7], cdb[8]);
      if (to < from) return Fail(kBadField);
      return ReadCd(from, to - from, (cdb[1] >> 2) & 7, cdb[9], cdb[10], buf, bufLen);
    }
    default:
      return Fail(kBadOpcode);
  }
}

bool Drive::UnitAttention(std::uint8_t opcode, Answer* a) {
  // INQUIRY, GET CONFIGURATION, GET EVENT STATUS NOTIFICATION and REPORT LUNS pass a pending
  // unit attention by; REQUEST SENSE reports it when nothing else is to report.
  if (opcode == 0x12 || opcode == 0x46 || opcode == 0x4A || opcode == 0xA0) return false;
  Locked lock(state_);
  if (!state_->unitAttention) return false;
  if (opcode == 0x03 && last_.key) return false;
  state_->unitAttention = 0;
  constexpr Sense kMediumChanged{0x06, 0x28, 0x00};
  if (opcode == 0x03) {
    last_ = kMediumChanged;
    return false;
  }
  *a = Fail(kMediumChanged);
  return true;
}

Answer Drive::VitalProductData(const std::uint8_t* cdb, std::uint8_t* buf, std::size_t bufLen) {
  std::vector<std::uint8_t> d = {0x05, cdb[2], 0, 0};
  if (cdb[2] == 0x00) {
    d.insert(d.end(), {0x00, 0x80});
  } else if (cdb[2] == 0x80) {
    const char* serial = "CDDRIVE0";
    d.insert(d.end(), serial, serial + 8);
  } else {
    return Fail(kBadField);
  }
  d[3] = std::uint8_t(d.size() - 4);
  return Done(Give(d, buf, std::min<std::size_t>(bufLen, Be16(cdb + 3))));
}

Answer Drive::ModePages(const std::uint8_t* cdb, bool ten, std::uint8_t* buf, std::size_t bufLen) {
  const unsigned control = cdb[2] >> 6, page = cdb[2] & 0x3F;
  if (control == 3) return Fail({0x05, 0x39, 0x00});  // no saved pages
  const bool mask = control == 1;                     // what MODE SELECT may change
  std::vector<std::uint8_t> d(ten ? 8 : 4);
  if (page == 0x01 || page == 0x3F) {
    // Read error recovery: the drive's default retries, nothing else set.
    const std::uint8_t p[12] = {0x01, 10, 0, std::uint8_t(mask ? 0 : 16)};
    d.insert(d.end(), p, p + sizeof p);
  }
  if (page == 0x0E || page == 0x3F) {
    // CD audio control: immediate play, left and right on ports 0 and 1 at full volume.
    const std::uint8_t p[16] = {0x0E,
                                14,
                                std::uint8_t(mask ? 0x06 : 0x04),
                                0,
                                0,
                                0,
                                0,
                                0,
                                std::uint8_t(mask ? 0x0F : 0x01),
                                0xFF,
                                std::uint8_t(mask ? 0x0F : 0x02),
                                0xFF};
    d.insert(d.end(), p, p + sizeof p);
  }
  if (page == 0x3F) {
    std::uint8_t caps[8 + 64] = {};
    std::uint8_t one[10] = {0x5A, 0, std::uint8_t((cdb[2] & 0xC0) | 0x2A), 0, 0, 0, 0, 0, sizeof caps};
    const Answer a = ModeSense(one, true, caps, sizeof caps);
    if (a.ok && a.length > 8) d.insert(d.end(), caps + 8, caps + a.length);
  }
  return Done(Give(d, buf, std::min(bufLen, FinishModeHeader(&d, cdb, ten))));
}

}  // namespace cddrive
