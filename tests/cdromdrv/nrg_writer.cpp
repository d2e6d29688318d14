// The NRG writer of the tests: sectors first, then the chunk chain, then the footer.
#include "nrg_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace nrgtest {
namespace {

// Turns a disc description into image bytes and, in the same pass, into the answers a reader
// should give: track starts, control bytes, lead-out and a map from disc sector to byte offset.
// MakeNrg appends to one growing vector, so its size at each moment is the offset that later goes
// into the layout chunks. Sector reads back through the map, and ChunkOffset with Put32 lets a
// caller alter a finished image before Save writes it out.
std::uint32_t SectorBytes(std::uint8_t mode) {
  switch (mode) {
    case kMode1:
      return 2048;
    case kMode2:
      return 2336;
    default:
      return 2352;
  }
}

bool IsData(std::uint8_t mode) { return mode != kAudio; }

void PutBe(std::vector<std::uint8_t>& v, std::uint64_t x, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) v.push_back(std::uint8_t(x >> (8 * i)));
}

std::uint8_t Bcd(unsigned v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); }

// Every stored sector gets bytes of its own: track, index within the stored run, position.
void Stamp(std::vector<std::uint8_t>& out, unsigned track, std::uint32_t n, std::uint32_t bytes) {
  // Pregaps pass track numbers from 101 up, so the first track's pregap and body differ although n
  // restarts at 0 for both.
  std::uint32_t x = track * 2654435761u ^ (n + 1) * 40503u;
  for (std::uint32_t i = 0; i < bytes; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(std::uint8_t(x >> 16));
  }
}

void AddChunk(WrittenNrg& w, const std::string& id, const std::vector<std::uint8_t>& body) {
  // Noted before anything is appended, so the offset points at the id; the length that follows
  // counts the body alone.
  w.chunks.push_back({id, w.bytes.size()});
  w.bytes.insert(w.bytes.end(), id.begin(), id.end());
  PutBe(w.bytes, body.size(), 4);
  w.bytes.insert(w.bytes.end(), body.begin(), body.end());
}

}  // namespace

WrittenNrg MakeNrg(const NrgDesc& d) {
  WrittenNrg w;
  w.first = d.firstTrack;
  const int width = d.ner5 ? 8 : 4;
  struct Placed {
    std::uint64_t fileStart, index1, fileEnd;
    std::int64_t discFirst;  // disc sector of the first stored sector
    std::uint32_t start;
  };
  std::vector<Placed> placed;
  std::int64_t disc = 0;  // next disc sector
  for (std::size_t i = 0; i < d.tracks.size(); ++i) {
    const NrgTrack& t = d.tracks[i];
    const std::uint32_t size = SectorBytes(t.mode);
    Placed p{};
    p.fileStart = w.bytes.size();
    if (d.dao) {
      // The disc begins at most 150 sectors before sector 0. A pregap of 100 starts at -100 and
      // puts INDEX 01 at 0; one of 182 starts at -150 and puts it at 32.
      if (i == 0) disc = t.pregap >= 150 ? -150 : -std::int64_t(t.pregap);
      p.discFirst = disc;
      for (std::uint32_t n = 0; n < t.pregap; ++n) Stamp(w.bytes, unsigned(i) + 101, n, size);
      p.index1 = w.bytes.size();
      p.start = std::uint32_t(disc + t.pregap);
      disc += t.pregap;
    } else {
      // No bytes exist for this silence, but the map needs an entry for each such sector to stay
      // indexed by sector number.
      for (std::uint32_t n = 0; n < t.pregap; ++n) w.disc.push_back({-1, 0});
      disc += t.pregap;
      p.discFirst = disc;
      p.index1 = p.fileStart;
      p.start = std::uint32_t(disc);
    }
    for (std::uint32_t n = 0; n < t.sectors; ++n) Stamp(w.bytes, unsigned(i) + 1, n, size);
    disc += t.sectors;
    p.fileEnd = w.bytes.size();
    for (std::uint64_t off = p.fileStart; off < p.fileEnd; off += size) {
      const std::int64_t s = p.discFirst + std::int64_t((off - p.fileStart) / size);
      // Sectors before 0 are in the file but not in the map, so the map's first entry is sector 0
      // and its size ends up equal to the lead-out.
      if (s >= 0) w.disc.push_back({std::int64_t(off), t.mode});
    }
    placed.push_back(p);
    w.starts.push_back(p.start);
    w.controls.push_back(std::uint8_t((IsData(t.mode) ? 0x40 : 0) | t.flags | 0x01));
  }
  w.leadOut = std::uint32_t(disc);
  w.dataEnd = w.bytes.size();

  const unsigned last = d.firstTrack + unsigned(d.tracks.size()) - 1;
  if (d.cue) {
    std::vector<std::uint8_t> b;
    auto point = [&](std::uint8_t control, std::uint8_t track, std::uint8_t index, std::int64_t sector) {
      b.insert(b.end(), {control, track, index, 0});
      if (d.ner5) {
        // Positions before sector 0 stay in two's complement: -150 becomes FF FF FF 6A.
        PutBe(b, std::uint32_t(std::int32_t(sector)), 4);
      } else {
        // Adding 150 makes the lead-in's -150 come out as 00:00.00, and sector 0 as 00:02.00.
        const std::uint32_t f = std::uint32_t(sector + 150);
        b.insert(b.end(), {0, Bcd(f / 4500), Bcd(f / 75 % 60), Bcd(f % 75)});
      }
    };
    point(w.controls.empty() ? 1 : w.controls[0], 0, 0, -150);
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
      const std::uint8_t number = Bcd(unsigned(d.firstTrack + i) % 100);
      point(w.controls[i], number, 0, std::int64_t(w.starts[i]) - d.tracks[i].pregap);
      point(w.controls[i], number, 1, w.starts[i]);
    }
    point(w.controls.empty() ? 1 : w.controls.back(), 0xAA, 1, w.leadOut);
    AddChunk(w, d.ner5 ? "CUEX" : "CUES", b);
  }
  std::vector<std::uint8_t> b;
  if (d.dao) {
    // Head of 22 bytes, one entry per track, and 8 for the chunk's own id and length. One NER5
    // track gives 22 + 42 + 8 = 72, while the length AddChunk writes is 64.
    const std::size_t size = 22 + d.tracks.size() * (18 + 3 * std::size_t(width)) + 8;
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(size >> (8 * i)));  // little-endian, as Nero does
    const std::string mcn = (d.catalog + std::string(14, '\0')).substr(0, 13);
    b.insert(b.end(), mcn.begin(), mcn.end());  // catalogue number, then a zero
    b.push_back(0);
    PutBe(b, 0, 2);  // TOC type
    b.push_back(std::uint8_t(d.firstTrack));
    b.push_back(std::uint8_t(last));
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
      const std::string isrc = (d.tracks[i].isrc + std::string(12, '\0')).substr(0, 12);
      b.insert(b.end(), isrc.begin(), isrc.end());
      PutBe(b, SectorBytes(d.tracks[i].mode), 2);
      b.insert(b.end(), {d.tracks[i].mode, 0, 0, 1});
      PutBe(b, placed[i].fileStart, width);
      PutBe(b, placed[i].index1, width);
      PutBe(b, placed[i].fileEnd, width);
    }
    AddChunk(w, d.ner5 ? "DAOX" : "DAOI", b);
  } else {
    for (std::size_t i = 0; i < d.tracks.size(); ++i) {
      PutBe(b, placed[i].fileStart, width);
      // A length here, where the disc-at-once entry holds the end offset.
      PutBe(b, placed[i].fileEnd - placed[i].fileStart, width);
      PutBe(b, d.tracks[i].mode, 4);
      PutBe(b, placed[i].start, 4);
      PutBe(b, 0, width);
    }
    AddChunk(w, d.ner5 ? "ETN2" : "ETNF", b);
  }
  for (const auto& [id, body] : d.extra) AddChunk(w, id, body);
  if (d.sinf) {
    std::vector<std::uint8_t> s;
    PutBe(s, d.tracks.size(), 4);
    AddChunk(w, "SINF", s);
  }
  if (d.end) AddChunk(w, "END!", {});
  const std::string magic = d.ner5 ? "NER5" : "NERO";
  w.bytes.insert(w.bytes.end(), magic.begin(), magic.end());
  // With the magic this makes a footer of 12 bytes in NER5 and 8 in NERO, so a reader can find the
  // chain from the end of the file.
  PutBe(w.bytes, w.dataEnd, width);
  return w;
}

// Throws std::out_of_range at or past the lead-out, through disc.at; silence comes back as 2352
// zeros.
std::vector<std::uint8_t> WrittenNrg::Sector(std::uint32_t sector) const {
  std::vector<std::uint8_t> out(2352, 0);
  const Stored& s = disc.at(sector);
  if (s.offset < 0) return out;
  const std::uint32_t size = SectorBytes(s.mode);
  const std::uint8_t* stored = bytes.data() + s.offset;
  if (size == 2352) {
    out.assign(stored, stored + 2352);
    return out;
  }
  // A cooked sector as a drive returns it: sync, header with the address and mode, the user data;
  // EDC and ECC left zero.
  for (int i = 1; i <= 10; ++i) out[i] = 0xFF;
  const std::uint32_t f = sector + 150;
  out[12] = Bcd(f / 4500);
  out[13] = Bcd(f / 75 % 60);
  out[14] = Bcd(f % 75);
  out[15] = s.mode == kMode1 ? 1 : 2;
  // Mode 2 fills the sector exactly, 16 + 2336 = 2352; mode 1 ends at 2064 and leaves 288 zeros.
  std::copy(stored, stored + size, out.begin() + 16);
  return out;
}

std::size_t WrittenNrg::ChunkOffset(const std::string& id) const {
  for (const Chunk& c : chunks) {
    if (c.id == id) return c.offset;
  }
  throw std::logic_error("no chunk " + id);
}

// Overwrites in place, so the recorded chunk offsets stay valid; at() throws if the position runs
// past the end.
void WrittenNrg::Put32(std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(v >> (8 * (3 - i)));
}

void WrittenNrg::Save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace nrgtest
