// Nero NRG images: the footer and the chunk chain read by our own bounded reader, the disc laid
// out as extents over the image file (disc-at-once and track-at-once, track-at-once gaps as
// silence).
//
// Not libcdio's NRG reader: it fills a track-at-once gap with the next track's start and then a
// stale buffer while reporting success, and it crashes on 101 track entries, on a chunk length of
// 0xFFFFFF00 and on a bad CD-TEXT chunk. Here every length and offset is checked against the file
// before it is used, and whatever is not understood refuses the image.
//
// The format, as Nero writes it: the file ends with a footer, "NERO" and a 32-bit offset (the old
// form) or "NER5" and a 64-bit offset, of the first chunk; from there a chain of chunks, each a
// 4-byte id, a 32-bit length and that many bytes, up to "END!", directly followed by the footer.
// All numbers are big-endian. The sectors are stored before the chain, from offset 0.
//   DAOI / DAOX  disc-at-once: a 22-byte head (first and last track at 20 and 21), then per track
//                12 bytes ISRC, the sector size (16 bits), the mode (one byte, then three
//                unknown bytes) and the file offsets of INDEX 00, INDEX 01 and the track's end
//                (32 bits in DAOI, 64 in DAOX). Track 1's stored pregap normally holds the two
//                seconds before sector 0.
//   ETNF / ETN2  track-at-once: per track the file offset and the length in bytes (32 or 64
//                bits), the mode and the start sector (32 bits each), and 4 or 8 unknown bytes.
//                The gaps between the tracks are not stored; they read as silence.
//   CUES / CUEX  the cue points, 8 bytes each: control/ADR byte, track (0 the lead-in, 0xAA the
//                lead-out), index, a zero, the position (CUES: MSF; CUEX: a signed sector
//                number). Their control bytes give the copy, pre-emphasis and four-channel bits,
//                their index 0 points where each track's INDEX 00 begins; CUEX positions must
//                agree with the layout.
//   SINF         the number of tracks of one session; one session only is taken.
//   MTYP, CDTX, DINF, TOCT  media type, CD-TEXT and disc notes: skipped, never parsed.
// Modes taken: 0x07 audio (2352), 0x00 mode 1 (2048), 0x03 mode 2 (2336), 0x05 and 0x06 raw
// mode 1 and mode 2 (2352); cooked sectors are served as raw ones as for a cue sheet. Sectors
// with subchannel data (2448) and mode 2 form 1 (2048) are refused.
//
// Audio is served as stored, 16-bit little-endian samples: Nero stores the sectors as a drive's
// raw read returns them, as a BIN holds them, and tools that export NRG audio as raw keep those
// bytes unchanged (big-endian only when asked to convert).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

constexpr std::uint32_t kMaxParsedChunk = 1 << 16;  // 99 tracks of DAOX are about 4 KB
constexpr unsigned kMaxChunks = 4096;
constexpr std::uint32_t kLeadInSectors = 150;

std::uint64_t Be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, out, bytes, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    bytes -= std::size_t(got);
    offset += std::uint64_t(got);
  }
  return true;
}

struct Mode {
  std::uint8_t code;
  std::uint32_t size;   // bytes stored per sector
  std::uint8_t cooked;  // 0: stored raw; 1 or 2: sync and header rebuilt
  bool data;
};

const Mode kModes[] = {
    {0x07, 2352, 0, false}, {0x00, 2048, 1, true}, {0x03, 2336, 2, true},
    {0x05, 2352, 0, true},  {0x06, 2352, 0, true},
};

const Mode* FindMode(std::uint64_t code) {
  for (const Mode& m : kModes) {
    if (m.code == code) return &m;
  }
  return nullptr;
}

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// One track as the layout chunk gives it: where its sectors lie in the file and on the disc.
struct NrgTrack {
  const Mode* mode = nullptr;
  std::uint64_t fileOffset = 0;  // of the first stored sector (DAO: INDEX 00)
  std::uint64_t sectors = 0;     // stored sectors, from fileOffset on
  std::uint64_t pregap = 0;      // DAO: stored sectors before INDEX 01
  std::int64_t start = 0;        // disc sector of INDEX 01
  std::string isrc;              // DAO: as stored, when well formed
};

struct CuePoint {
  std::uint8_t control;
  std::uint8_t track;
  std::uint8_t index;
  std::int64_t position;  // sector number, CUEX only
  std::int64_t sector;    // the position as a sector number, from either form
};

unsigned FromBcd(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

struct Chunks {
  bool dao = false, tao = false;
  int width = 4;  // bytes of the offsets and lengths in the layout chunk
  std::vector<std::uint8_t> layout;
  unsigned firstTrack = 1;
  bool haveCue = false, cueSectors = false;
  std::vector<std::uint8_t> cue;
  int sessions = 0;
  std::uint32_t sessionTracks = 0;
};

class NrgReader {
 public:
  NrgReader(int fd, std::uint64_t size, std::string* error) : fd_(fd), size_(size), error_(error) {}

  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // Finds the chain and reads the chunks that lay out the disc.
  bool ReadChain(Chunks* out) {
    std::uint8_t tail[12] = {};
    if (size_ < 8 || !ReadAt(fd_, size_ - 8, tail + 4, 8)) return Fail("too short for an NRG image");
    std::uint64_t first = 0;
    if (size_ >= 12 && ReadAt(fd_, size_ - 12, tail, 4) && std::memcmp(tail, "NER5", 4) == 0) {
      footer_ = size_ - 12;
      first = Be(tail + 4, 8);
    } else if (std::memcmp(tail + 4, "NERO", 4) == 0) {
      footer_ = size_ - 8;
      first = Be(tail + 8, 4);
    } else {
      return Fail("no NRG footer (NERO or NER5) at the end of the file");
    }
    if (first >= footer_) return Fail("the footer points past the end of the file (" + Hex(first) + ")");
    dataEnd_ = first;

    std::uint64_t pos = first;
    for (unsigned n = 0;; ++n) {
      if (n == kMaxChunks) return Fail("more than " + std::to_string(kMaxChunks) + " chunks");
      std::uint8_t head[8];
      if (footer_ - pos < 8 || !ReadAt(fd_, pos, head, 8)) {
        return Fail("the chunk chain has no END! before the footer");
      }
      const std::string id(reinterpret_cast<const char*>(head), 4);
      const std::uint64_t len = Be(head + 4, 4);
      const std::uint64_t body = pos + 8;
      const std::string where = "chunk " + Printable(id) + " at " + Hex(pos);
      if (len > footer_ - body) return Fail(where + ": its length " + Hex(len) + " runs past the chain");
      if (id == "END!") {
        if (len != 0 || body != footer_)
          return Fail(where + ": END! is not the last chunk before the footer");
        break;
      }
      if (!Chunk(id, body, len, where, out)) return false;
      pos = body + len;
    }
    if (!out->dao && !out->tao) return Fail("no DAOI, DAOX, ETNF or ETN2 chunk: the tracks are not laid out");
    return true;
  }

  std::uint64_t DataEnd() const { return dataEnd_; }

 private:
  static std::string Printable(const std::string& id) {
    std::string s;
    for (char c : id) s += (c >= 0x20 && c < 0x7F) ? c : '?';
    return "\"" + s + "\"";
  }

  bool Load(std::uint64_t body, std::uint64_t len, const std::string& where, std::vector<std::uint8_t>* out) {
    if (len > kMaxParsedChunk) return Fail(where + ": too long (" + Hex(len) + " bytes)");
    out->resize(std::size_t(len));
    if (!ReadAt(fd_, body, out->data(), out->size())) return Fail(where + ": cannot be read");
    return true;
  }

  bool Chunk(const std::string& id, std::uint64_t body, std::uint64_t len, const std::string& where,
             Chunks* out) {
    const bool dao = id == "DAOI" || id == "DAOX";
    const bool tao = id == "ETNF" || id == "ETN2";
    if (dao || tao) {
      if (out->dao || out->tao) return Fail(where + ": a second track layout (more than one session?)");
      out->dao = dao;
      out->tao = tao;
      out->width = (id == "DAOX" || id == "ETN2") ? 8 : 4;
      return Load(body, len, where, &out->layout);
    }
    if (id == "CUES" || id == "CUEX") {
      if (out->haveCue) return Fail(where + ": a second cue chunk (more than one session?)");
      out->haveCue = true;
      out->cueSectors = id == "CUEX";
      if (len % 8 != 0) return Fail(where + ": its length is not a whole number of cue points");
      return Load(body, len, where, &out->cue);
    }
    if (id == "SINF") {
      std::vector<std::uint8_t> b;
      if (len != 4) return Fail(where + ": a session chunk holds 4 bytes");
      if (!Load(body, len, where, &b)) return false;
      if (++out->sessions > 1) return Fail(where + ": more than one session is not supported");
      out->sessionTracks = std::uint32_t(Be(b.data(), 4));
      return true;
    }
    if (id == "MTYP" || id == "CDTX" || id == "DINF" || id == "TOCT") return true;
    return Fail(where + ": unknown chunk");
  }

  int fd_;
  std::uint64_t size_;
  std::string* error_;
  std::uint64_t footer_ = 0, dataEnd_ = 0;
};

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

bool ReadDao(const Chunks& c, std::uint64_t dataEnd, std::vector<NrgTrack>* out, std::string* error) {
  constexpr std::size_t kHead = 22;
  const std::size_t entry = 18 + 3 * std::size_t(c.width);
  const std::vector<std::uint8_t>& b = c.layout;
  if (b.size() < kHead || (b.size() - kHead) % entry != 0) {
    return Fail(error, "the DAO chunk is not a head and whole track entries");
  }
  const std::size_t count = (b.size() - kHead) / entry;
  if (count == 0 || count > 99)
    return Fail(error, "the DAO chunk lists " + std::to_string(count) + " tracks (1 to 99)");
  const unsigned first = b[20], last = b[21];
  if (first < 1 || last > 99 || first > last || last - first + 1 != count) {
    return Fail(error, "the DAO chunk's tracks " + std::to_string(first) + " to " + std::to_string(last) +
                           " do not match its " + std::to_string(count) + " entries");
  }
  std::int64_t disc = 0;  // disc sector where the next stored sector goes
  std::uint64_t fileEnd = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = b.data() + kHead + i * entry;
    const std::string where = "DAO track " + std::to_string(first + i);
    const std::uint64_t size = Be(e + 12, 2);
    const Mode* mode = FindMode(e[14]);
    if (!mode) return Fail(error, where + ": mode " + Hex(e[14]) + " is not supported");
    if (size != mode->size) {
      return Fail(error,
                  where + ": sector size " + std::to_string(size) + " does not fit mode " + Hex(e[14]));
    }
    const std::uint64_t index0 = Be(e + 18, c.width);
    const std::uint64_t index1 = Be(e + 18 + c.width, c.width);
    const std::uint64_t end = Be(e + 18 + 2 * c.width, c.width);
    if (!(index0 <= index1 && index1 < end && end <= dataEnd)) {
      return Fail(error, where + ": offsets " + Hex(index0) + ", " + Hex(index1) + ", " + Hex(end) +
                             " are not in order inside the data");
    }
    if ((index1 - index0) % size != 0 || (end - index1) % size != 0) {
      return Fail(error, where + ": offsets are not whole sectors");
    }
    if (i > 0 && index0 != fileEnd)
      return Fail(error, where + ": does not follow the track before in the file");
    NrgTrack t;
    t.mode = mode;
    t.fileOffset = index0;
    t.pregap = (index1 - index0) / size;
    t.sectors = (end - index0) / size;
    const std::string isrc(reinterpret_cast<const char*>(e), 12);
    if (ValidIsrc(isrc)) t.isrc = isrc;
    if (t.sectors > kMaxDiscSectors) return Fail(error, "the disc is longer than a CD can be");
    // The first stored pregap normally holds the two seconds before sector 0.
    if (i == 0) disc = t.pregap >= kLeadInSectors ? -std::int64_t(kLeadInSectors) : -std::int64_t(t.pregap);
    t.start = disc + std::int64_t(t.pregap);
    disc += std::int64_t(t.sectors);
    if (disc > std::int64_t(kMaxDiscSectors)) return Fail(error, "the disc is longer than a CD can be");
    fileEnd = end;
    out->push_back(t);
  }
  return true;
}

bool ReadTao(const Chunks& c, std::uint64_t dataEnd, std::vector<NrgTrack>* out, std::string* error) {
  const std::size_t w = std::size_t(c.width);
  const std::size_t entry = 2 * w + 8 + w;
  const std::vector<std::uint8_t>& b = c.layout;
  if (b.size() % entry != 0) return Fail(error, "the ETN chunk is not whole track entries");
  const std::size_t count = b.size() / entry;
  if (count == 0 || count > 99)
    return Fail(error, "the ETN chunk lists " + std::to_string(count) + " tracks (1 to 99)");
  std::uint64_t fileEnd = 0;
  std::int64_t discEnd = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = b.data() + i * entry;
    const std::string where = "ETN track " + std::to_string(i + 1);
    const std::uint64_t offset = Be(e, int(w));
    const std::uint64_t length = Be(e + w, int(w));
    const std::uint64_t code = Be(e + 2 * w, 4);
    const std::uint64_t start = Be(e + 2 * w + 4, 4);
    const Mode* mode = FindMode(code);
    if (!mode) return Fail(error, where + ": mode " + Hex(code) + " is not supported");
    if (length == 0 || length % mode->size != 0) return Fail(error, where + ": length is not whole sectors");
    if (offset < fileEnd || offset > dataEnd || length > dataEnd - offset) {
      return Fail(error, where + ": bytes " + Hex(offset) + " + " + Hex(length) +
                             " are not in order inside the data");
    }
    if (start > kMaxDiscSectors) return Fail(error, where + ": starts past the end of a CD");
    if (std::int64_t(start) < discEnd) {
      return Fail(error, where + ": starts at sector " + std::to_string(start) + ", inside the track before");
    }
    NrgTrack t;
    t.mode = mode;
    t.fileOffset = offset;
    t.sectors = length / mode->size;
    t.start = std::int64_t(start);
    discEnd = t.start + std::int64_t(t.sectors);
    if (discEnd > std::int64_t(kMaxDiscSectors)) return Fail(error, "the disc is longer than a CD can be");
    fileEnd = offset + length;
    out->push_back(t);
  }
  return true;
}

// The control byte of each track from the cue points, and where its index 0 point lies; CUEX
// positions checked against the layout.
bool ReadCue(const Chunks& c, const std::vector<NrgTrack>& tracks, std::int64_t leadOut,
             std::vector<std::uint8_t>* control, std::vector<std::optional<std::int64_t>>* index0,
             std::string* error) {
  std::vector<CuePoint> points;
  for (std::size_t i = 0; i + 8 <= c.cue.size(); i += 8) {
    const std::uint8_t* p = c.cue.data() + i;
    const std::int64_t position = std::int32_t(std::uint32_t(Be(p + 4, 4)));
    const std::int64_t msf = std::int64_t(FromBcd(p[5])) * 4500 + FromBcd(p[6]) * 75 + FromBcd(p[7]) - 150;
    points.push_back({p[0], p[1], p[2], position, c.cueSectors ? position : msf});
  }
  std::size_t k = 0;
  bool sawLeadOut = false;
  std::optional<std::int64_t> pending0;  // the index 0 point before the next track's index 1
  for (const CuePoint& p : points) {
    if (p.track == 0) continue;  // the lead-in
    if (p.track == 0xAA) {
      if (c.cueSectors && p.position != leadOut) {
        return Fail(error, "the cue chunk puts the lead-out at " + std::to_string(p.position) +
                               ", the tracks end at " + std::to_string(leadOut));
      }
      sawLeadOut = true;
      continue;
    }
    if (p.index == 0) pending0 = p.sector;
    if (p.index != 1) continue;
    if (k == tracks.size()) return Fail(error, "the cue chunk has more tracks than the track layout");
    index0->at(k) = pending0;
    pending0.reset();
    const std::string where = "cue point of track " + std::to_string(k + 1);
    if (c.cueSectors && p.position != tracks[k].start) {
      return Fail(error, where + ": sector " + std::to_string(p.position) + ", the layout says " +
                             std::to_string(tracks[k].start));
    }
    if (((p.control & kControlData) != 0) != tracks[k].mode->data) {
      return Fail(error, where + ": audio and data disagree with the track's mode");
    }
    control->at(k) = std::uint8_t((p.control & 0xF0) | kAdrPosition);
    ++k;
  }
  if (k != tracks.size()) return Fail(error, "the cue chunk has fewer tracks than the track layout");
  if (!sawLeadOut) return Fail(error, "the cue chunk has no lead-out");
  return true;
}

class NrgImage final : public ExtentImage {
 public:
  static std::unique_ptr<Backend> Open(const std::string& path, std::string* error) {
    std::uint64_t size = 0;
    const int fd = OpenDataFile(path, &size, error);
    if (fd < 0) return nullptr;
    auto image = std::make_unique<NrgImage>();
    image->Keep(fd);
    std::string why;
    if (!image->Build(fd, size, &why)) {
      *error = path + ": " + why;
      return nullptr;
    }
    return image;
  }

 private:
  bool Build(int fd, std::uint64_t size, std::string* error) {
    NrgReader reader(fd, size, error);
    Chunks c;
    if (!reader.ReadChain(&c)) return false;
    std::vector<NrgTrack> tracks;
    if (c.dao ? !ReadDao(c, reader.DataEnd(), &tracks, error)
              : !ReadTao(c, reader.DataEnd(), &tracks, error)) {
      return false;
    }
    if (c.sessions == 1 && c.sessionTracks != tracks.size()) {
      return Fail(error, "the session chunk counts " + std::to_string(c.sessionTracks) +
                             " tracks, the layout " + std::to_string(tracks.size()));
    }
    const NrgTrack& last = tracks.back();
    const std::int64_t leadOut = last.start - std::int64_t(last.pregap) + std::int64_t(last.sectors);
    std::vector<std::uint8_t> control(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      control[i] = std::uint8_t((tracks[i].mode->data ? kControlData : 0) | kAdrPosition);
    }
    std::vector<std::optional<std::int64_t>> cueIndex0(tracks.size());
    if (c.haveCue && !ReadCue(c, tracks, leadOut, &control, &cueIndex0, error)) return false;

    layout().firstTrack = c.dao ? c.layout[20] : 1;
    std::int64_t disc = 0;  // sectors laid out so far
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const NrgTrack& t = tracks[i];
      if (t.start < 0) return Fail(error, "track " + std::to_string(i + 1) + " starts before sector 0");
      std::int64_t from = t.start - std::int64_t(t.pregap);  // disc sector of the first stored one
      if (from > disc) {
        AddSectors(disc, from - disc, -1, 0, t.mode);  // a gap no file holds: silence
        disc = from;
      }
      const std::uint64_t skip = std::uint64_t(disc - from);  // stored sectors before sector 0
      AddSectors(disc, std::int64_t(t.sectors - skip), fd, t.fileOffset + skip * t.mode->size, t.mode);
      disc += std::int64_t(t.sectors - skip);
      TrackEntry entry{std::uint32_t(t.start), control[i], {}, {}};
      // The cue chunk's index 0 point, else a stored pregap, is the track's INDEX 00, where it
      // lies on the disc after the track before; track 1's two seconds before sector 0 are not.
      const std::int64_t floor = i == 0 ? 0 : tracks[i - 1].start + 1;
      std::optional<std::int64_t> gap = cueIndex0[i];
      if (!gap && t.pregap) gap = from;
      if (gap && i == 0) gap = std::max<std::int64_t>(*gap, 0);
      if (gap && *gap >= floor && *gap < t.start) entry.index0 = std::uint32_t(*gap);
      if (entry.index0 == entry.start) entry.index0.reset();
      entry.isrc = t.isrc;
      layout().tracks.push_back(std::move(entry));
    }
    layout().leadOut = std::uint32_t(disc);
    // The DAO head holds the catalogue number after its length, 13 digits and a zero.
    if (c.dao) {
      const std::string mcn(reinterpret_cast<const char*>(c.layout.data() + 4), 13);
      if (ValidCatalog(mcn)) layout().catalog = mcn;
    }
    return ValidLayout(layout(), error);
  }

  void AddSectors(std::int64_t p, std::int64_t sectors, int fd, std::uint64_t offset, const Mode* mode) {
    Extent e;
    e.discByte = std::uint64_t(p) * kRawSectorBytes;
    e.bytes = std::uint64_t(sectors) * kRawSectorBytes;
    e.fd = fd;
    e.offset = offset;
    e.stride = fd < 0 ? kRawSectorBytes : mode->size;
    e.mode = fd < 0 ? 0 : mode->cooked;
    Add(e);
  }
};

}  // namespace

std::unique_ptr<Backend> OpenNrgImage(const std::string& path, std::string* error) {
  return NrgImage::Open(path, error);
}

}  // namespace cdromdrv
