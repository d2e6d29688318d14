// Writes CUE/BIN images whose tracks play a short melody each and whose every sector is unique.
#include "tools/mkdisc/discgen.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <sstream>

namespace discgen {
namespace {

// Turns a disc description, built in code or parsed from text, into a cue sheet and one or more
// BIN files, and can also recompute a sector of that disc without reading them back. PlanSegments
// lays the parts of the tracks end to end in disc order; the writer and ExpectedSector both fill
// sectors through FillSegmentSector, so their bytes agree. Content follows from the description
// and the position alone, with no random state kept between calls. ComputeLayout adds up the same
// lengths separately, so it and PlanSegments must change together. Neither ComputeLayout nor
// ExpectedSector checks the description.
constexpr std::uint32_t kMaxSectors = 255 * 4500 - 150;  // the lead-out's minute must fit in a byte
constexpr std::uint32_t kSampleRate = 44100;
constexpr std::uint32_t kNoteSamples = kSampleRate / 4;

// The numeric values go into Key, so reordering these changes the generated bytes.
enum class Part { kPregap, kGap, kBody, kPostgap };

struct Segment {
  std::uint32_t discStart;
  std::uint32_t length;
  std::size_t track;  // index into desc.tracks
  Part part;
};

// Positions count from 0 at the start of the first track's pregap. The body's discStart equals the
// start that ComputeLayout gives the track.
std::vector<Segment> PlanSegments(const DiscDesc& desc) {
  std::vector<Segment> plan;
  std::uint32_t p = 0;
  for (std::size_t t = 0; t < desc.tracks.size(); ++t) {
    const TrackDesc& tr = desc.tracks[t];
    const std::pair<Part, std::uint32_t> parts[] = {{Part::kPregap, tr.pregap},
                                                    {Part::kGap, tr.gap},
                                                    {Part::kBody, tr.sectors},
                                                    {Part::kPostgap, tr.postgap}};
    for (auto [part, length] : parts) {
      // A part of length zero gets no segment, so code that looks for it finds nothing and writes
      // nothing.
      if (length == 0) continue;
      plan.push_back({p, length, t, part});
      p += length;
    }
  }
  return plan;
}

std::uint64_t Mix(std::uint64_t x) {  // splitmix64: cheap, well spread, deterministic
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Track, part and index sit in separate bit ranges, so different inputs give different keys while
// index stays below 2^44. Mix is reversible, so different keys also give different mixed values.
// Track is raised by one so that the first track also sets bits.
std::uint64_t Key(std::size_t track, Part part, std::uint64_t index) {
  return (std::uint64_t(track + 1) << 48) ^ (std::uint64_t(part) << 44) ^ index;
}

// A tiny noise of a few LSB: inaudible, but no two sectors of a disc are alike.
int Dither(std::size_t track, Part part, std::uint64_t sample, int channel) {
  // The top two bits give 0 to 3, so the result lies between -1 and 2. Doubling the sample number
  // leaves room for the channel in the lowest bit, which gives left and right their own noise.
  return int(Mix(Key(track, part, sample * 2 + std::uint64_t(channel))) >> 62) - 1;
}

// Each track plays its own eight-note motif on a pentatonic scale, so tracks sound different.
double MelodyValue(std::size_t track, std::uint64_t sample) {
  static constexpr int kScale[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
  static constexpr int kMotifs[6][8] = {{0, 1, 2, 3, 4, 3, 2, 1},  {4, 2, 4, 5, 6, 5, 4, 2},
                                        {0, 0, 4, 4, 5, 5, 4, -1}, {7, 6, 5, 4, 3, 2, 1, 0},
                                        {2, 4, 2, 6, 2, 7, 6, 4},  {0, 3, 1, 4, 2, 5, 3, 6}};
  // A note lasts 11025 samples, a quarter of a second, so the eight-note motif repeats every two
  // seconds.
  const std::uint64_t note = sample / kNoteSamples;
  const std::uint64_t i = sample % kNoteSamples;
  const int degree = kMotifs[track % 6][note % 8];
  // A degree of -1 is a rest. It must be caught before it is used as an index into kScale.
  if (degree < 0) return 0.0;
  // After six tracks the motifs repeat three semitones higher: track index 6 plays motif 0 with 3
  // added. Even at 99 tracks the highest note is near 9.4 kHz, so its overtone stays below half
  // the sample rate.
  const int semitones = kScale[degree] + int(track / 6) * 3;
  const double freq = 261.63 * std::pow(2.0, semitones / 12.0);
  const double t = double(i) / kSampleRate;
  // The volume rises over 220 samples (5 ms), then falls steadily towards 40 percent by the end of
  // the note.
  double env = std::min(1.0, double(i) / 220.0) * (1.0 - 0.6 * double(i) / kNoteSamples);
  // The last 441 samples (10 ms) fade almost to zero. The sine phase restarts with each note, so
  // without this fade the jump would click.
  if (i + 441 > kNoteSamples) env *= double(kNoteSamples - i) / 441.0;
  const double w = 2.0 * std::numbers::pi * freq * t;
  return env * (std::sin(w) + 0.3 * std::sin(2.0 * w));
}

// Stores a signed 16-bit sample low byte first; -2 becomes FE FF. Clamping first keeps a loud
// value from wrapping round to the opposite sign.
void PutSample(std::uint8_t* out, int value) {
  value = std::clamp(value, -32768, 32767);
  const auto u = std::uint16_t(value);
  out[0] = std::uint8_t(u & 0xFF);
  out[1] = std::uint8_t(u >> 8);
}

// Puts one decimal digit in each half of the byte, so 59 becomes 0x59. Two digits are all that
// fit, so v must be at most 99.
std::uint8_t Bcd(unsigned v) { return std::uint8_t(((v / 10) << 4) | (v % 10)); }

void FillAudio(std::size_t track, Part part, std::uint32_t index, std::uint8_t* out) {
  for (std::uint32_t i = 0; i < kSamplesPerSector; ++i) {
    // The index counts from the start of the part, not of the disc, so the melody begins at the
    // first sample of the body. Gaps carry only the dither.
    const std::uint64_t s = std::uint64_t(index) * kSamplesPerSector + i;
    const double v = part == Part::kBody ? MelodyValue(track, s) * 7000.0 : 0.0;
    PutSample(out + i * 4, int(std::lround(v)) + Dither(track, part, s, 0));
    PutSample(out + i * 4 + 2, int(std::lround(v * 0.85)) + Dither(track, part, s, 1));
  }
}

// A mode 1 sector: sync, header with its own address, user data; EDC/ECC left zero.
void FillData(std::size_t track, Part part, std::uint32_t index, std::uint32_t discSector,
              std::uint8_t* out) {
  std::memset(out, 0, kSectorBytes);
  // The sync pattern is a zero byte, ten FF bytes and another zero byte; the two zeros come from
  // the memset above.
  std::memset(out + 1, 0xFF, 10);
  // Header addresses run two seconds ahead of sector numbers, so disc sector 0 is stamped
  // 00:02:00.
  const std::uint32_t frames = discSector + 150;
  out[12] = Bcd(frames / 4500);
  out[13] = Bcd(frames / 75 % 60);
  out[14] = Bcd(frames % 75);
  out[15] = 1;
  for (std::uint32_t i = 0; i < 2048; i += 8) {
    // A sector holds 256 words of 8 bytes, so index * 256 gives each sector its own run of keys
    // with no overlap.
    const std::uint64_t v = Mix(Key(track, part, std::uint64_t(index) * 256 + i / 8));
    std::memcpy(out + 16 + i, &v, 8);
  }
}

void FillSegmentSector(const DiscDesc& desc, const Segment& seg, std::uint32_t index, std::uint8_t* out) {
  // WriteDisc never asks for these two parts, since the cue sheet only declares them. The zeros
  // serve ExpectedSector, which covers the whole disc.
  if (seg.part == Part::kPregap || seg.part == Part::kPostgap) {
    std::memset(out, 0, kSectorBytes);
  } else if (desc.tracks[seg.track].type == TrackDesc::kData) {
    FillData(seg.track, seg.part, index, seg.discStart + index, out);
  } else {
    FillAudio(seg.track, seg.part, index, out);
  }
}

// Formats minutes, seconds and frames at 75 frames a second; 1000 sectors gives 00:13:25.
std::string Msf(std::uint32_t sectors) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return buf;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The error pointer must not be null here; WriteDisc puts in a string of its own when its caller
// passes none. An empty catalog or isrc passes and means that no such line is written.
bool Check(const DiscDesc& desc, std::string* error) {
  // The last number counts as well: five tracks starting at 95 end at 99 and pass, while six are
  // refused.
  if (desc.tracks.empty() || desc.tracks.size() > 99 || desc.firstTrack < 1 ||
      desc.firstTrack + desc.tracks.size() - 1 > 99) {
    *error = "a disc holds tracks 1 to 99";
    return false;
  }
  // The name becomes part of a path and stands inside quotes in the FILE line, so a slash or a
  // quote would break one or the other.
  if (desc.name.empty() || desc.name.find_first_of("/\"") != std::string::npos) {
    *error = "bad disc name: " + desc.name;
    return false;
  }
  // Any length, so that tests can write malformed codes, but one word of letters and digits.
  auto oneWord = [](const std::string& code) {
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
  };
  if (!oneWord(desc.catalog)) {
    *error = "bad catalog: " + desc.catalog;
    return false;
  }
  // Summed in 64 bits so that huge lengths cannot wrap and slip under the limit. Once this passes,
  // the 32-bit positions used elsewhere cannot overflow.
  std::uint64_t total = 0;
  for (const TrackDesc& t : desc.tracks) {
    if (!oneWord(t.isrc)) {
      *error = "bad isrc: " + t.isrc;
      return false;
    }
    if (t.sectors == 0) {
      *error = "a track needs at least one sector";
      return false;
    }
    total += std::uint64_t(t.pregap) + t.gap + t.sectors + t.postgap;
  }
  if (total > kMaxSectors) {
    *error = "the disc is too long";
    return false;
  }
  return true;
}

// The result of fclose is dropped here, so the success paths release the handle and close it
// themselves to learn of a failed final write.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::uint32_t Seconds(double seconds) { return std::uint32_t(std::lround(seconds * kSectorsPerSecond)); }

TrackDesc Audio(std::uint32_t sectors) {
  TrackDesc t;
  t.sectors = sectors;
  return t;
}

TrackDesc Data(std::uint32_t sectors) {
  TrackDesc t;
  t.type = TrackDesc::kData;
  t.sectors = sectors;
  return t;
}

// A track starts at its INDEX 01, after its pregap and gap. Its length runs to the next track's
// start, so it takes in its own postgap and the next track's pregap and gap. Two 300-sector
// tracks, the second with a gap of 150, start at 0 and 450, last 450 and 300, and put the lead-out
// at 750.
DiscLayout ComputeLayout(const DiscDesc& desc) {
  DiscLayout layout;
  layout.firstTrack = desc.firstTrack;
  layout.lastTrack = desc.firstTrack + unsigned(desc.tracks.size()) - 1;
  std::uint32_t p = 0;
  for (std::size_t i = 0; i < desc.tracks.size(); ++i) {
    const TrackDesc& t = desc.tracks[i];
    p += t.pregap + t.gap;
    TrackLayout tl;
    tl.number = desc.firstTrack + unsigned(i);
    tl.start = p;
    const unsigned nibble =
        (t.fourChannel ? 8 : 0) | (t.type == TrackDesc::kData ? 4 : 0) | (t.dcp ? 2 : 0) | (t.pre ? 1 : 0);
    // The control bits go in the high half and the constant 1 in the low half; a data track with
    // dcp gives 0x61.
    tl.control = std::uint8_t(nibble << 4 | 1);
    layout.tracks.push_back(tl);
    p += t.sectors + t.postgap;
  }
  layout.leadOut = p;
  for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
    const std::uint32_t end = i + 1 < layout.tracks.size() ? layout.tracks[i + 1].start : layout.leadOut;
    layout.tracks[i].sectors = end - layout.tracks[i].start;
  }
  return layout;
}

// Returns false and leaves out untouched when the sector lies past the end of the disc. Otherwise
// out must have room for kSectorBytes. The plan is rebuilt on each call.
bool ExpectedSector(const DiscDesc& desc, std::uint32_t sector, std::uint8_t* out) {
  for (const Segment& seg : PlanSegments(desc)) {
    if (sector >= seg.discStart && sector - seg.discStart < seg.length) {
      FillSegmentSector(desc, seg, sector - seg.discStart, out);
      return true;
    }
  }
  return false;
}

// On failure out is left as it was. It may be null when the caller does not need the paths or
// layout.
bool WriteDisc(const DiscDesc& desc, const std::string& dir, WrittenDisc* out, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!Check(desc, error)) return false;
  const std::string base = dir.empty() ? desc.name : dir + "/" + desc.name;
  WrittenDisc result;
  result.cuePath = base + ".cue";
  result.layout = ComputeLayout(desc);

  const std::vector<Segment> plan = PlanSegments(desc);
  std::ostringstream cue;
  std::unique_ptr<std::FILE, FileCloser> bin;
  std::vector<char> buffer(1 << 20);
  std::vector<std::uint8_t> sectors(kSectorBytes * 75);
  std::uint32_t fileSector = 0;  // position in the current BIN, in sectors
  auto openBin = [&](const std::string& path) {
    // Releasing the handle before closing keeps the deleter from closing it a second time. At this
    // point binPaths.back() still names the file being closed.
    if (bin && std::fclose(bin.release()) != 0) {
      *error = "cannot write " + result.binPaths.back() + ": " + std::strerror(errno);
      return false;
    }
    bin.reset(std::fopen(path.c_str(), "wb"));
    if (!bin) {
      *error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
    std::setvbuf(bin.get(), buffer.data(), _IOFBF, buffer.size());
    result.binPaths.push_back(path);
    cue << "FILE \"" << BaseName(path) << "\" BINARY\n";
    fileSector = 0;
    return true;
  };
  // The catalog line has to come before the first FILE line, so it is written before a BIN is
  // opened.
  if (!desc.catalog.empty()) cue << "CATALOG " << desc.catalog << "\n";
  if (!desc.filePerTrack && !openBin(base + ".bin")) return false;

  // Appends one part of one track to the current BIN, at most 75 sectors at a time, and moves
  // fileSector on. Index lines therefore depend on whether they are written before or after this
  // call.
  auto writeSegment = [&](std::size_t t, Part part) {
    for (const Segment& seg : plan) {
      if (seg.track != t || seg.part != part) continue;
      for (std::uint32_t done = 0; done < seg.length;) {
        const std::uint32_t n = std::min<std::uint32_t>(75, seg.length - done);
        for (std::uint32_t k = 0; k < n; ++k)
          FillSegmentSector(desc, seg, done + k, &sectors[k * kSectorBytes]);
        if (std::fwrite(sectors.data(), kSectorBytes, n, bin.get()) != n) {
          *error = "cannot write " + result.binPaths.back() + ": " + std::strerror(errno);
          return false;
        }
        done += n;
      }
      fileSector += seg.length;
    }
    return true;
  };
  for (std::size_t t = 0; t < desc.tracks.size(); ++t) {
    const TrackDesc& tr = desc.tracks[t];
    // The INDEX 00 gap at the end of the previous track's file, before this track's own FILE.
    const bool gapBefore = desc.filePerTrack && desc.gapsInPreviousFile && t > 0 && tr.gap > 0;
    auto openOwnFile = [&] {
      char suffix[24];
      // The suffix counts files from 1 and ignores firstTrack, so a disc starting at track 5 still
      // begins with "-01".
      std::snprintf(suffix, sizeof suffix, "-%02zu", t + 1);
      return openBin(base + suffix + ".bin");
    };
    if (desc.filePerTrack && !gapBefore && !openOwnFile()) return false;
    char head[32];
    std::snprintf(head, sizeof head, "  TRACK %02u %s\n", desc.firstTrack + unsigned(t),
                  tr.type == TrackDesc::kData ? "MODE1/2352" : "AUDIO");
    cue << head;
    if (tr.dcp || tr.pre || tr.fourChannel) {
      cue << "    FLAGS" << (tr.dcp ? " DCP" : "") << (tr.fourChannel ? " 4CH" : "") << (tr.pre ? " PRE" : "")
          << "\n";
    }
    if (!tr.isrc.empty()) cue << "    ISRC " << tr.isrc << "\n";
    // Pregaps and postgaps exist only as lines in the sheet. They add nothing to the BIN or to
    // fileSector, though they do count in the disc layout.
    if (tr.pregap) cue << "    PREGAP " << Msf(tr.pregap) << "\n";
    // Must come before the gap is written, while fileSector still points at its start. With a gap
    // of 150 in the track's own file, INDEX 00 is 00:00:00 and INDEX 01 is 00:02:00.
    if (tr.gap) cue << "    INDEX 00 " << Msf(fileSector) << "\n";
    if (!writeSegment(t, Part::kGap)) return false;
    // Opening the new file resets fileSector, so INDEX 01 becomes 00:00:00 while INDEX 00 stays a
    // position in the previous file.
    if (gapBefore && !openOwnFile()) return false;
    cue << "    INDEX 01 " << Msf(fileSector) << "\n";
    if (tr.postgap) cue << "    POSTGAP " << Msf(tr.postgap) << "\n";
    if (!writeSegment(t, Part::kBody)) return false;
  }
  // Check requires at least one track, so a BIN is open here in either file mode. Buffered data
  // may reach the disk only now, so the close can fail even after every fwrite succeeded.
  if (std::fclose(bin.release()) != 0) {
    *error = "cannot write " + result.binPaths.back() + ": " + std::strerror(errno);
    return false;
  }

  std::unique_ptr<std::FILE, FileCloser> cueFile(std::fopen(result.cuePath.c_str(), "w"));
  const std::string text = cue.str();
  // The sheet is written last, so a failure in a BIN returns before the cue file is created.
  if (!cueFile || std::fwrite(text.data(), 1, text.size(), cueFile.get()) != text.size() ||
      std::fclose(cueFile.release()) != 0) {
    *error = "cannot write " + result.cuePath + ": " + std::strerror(errno);
    return false;
  }
  if (out) *out = std::move(result);
  return true;
}

namespace {

// Takes whole sectors, such as "300", or seconds with a trailing s, such as "1.5s".
bool ParseLength(const std::string& word, std::uint32_t* out) {
  if (word.empty()) return false;
  char* end = nullptr;
  if (word.back() == 's') {
    const std::string number = word.substr(0, word.size() - 1);
    const double v = std::strtod(number.c_str(), &end);
    // A lone "s" leaves an empty number, which strtod would not flag through end. Writing !(v >=
    // 0) also refuses NaN, and the upper limit keeps the conversion in Seconds within range.
    if (number.empty() || *end != '\0' || !(v >= 0) || v > kMaxSectors / 75.0) return false;
    *out = Seconds(v);
    return true;
  }
  // Nine digits give at most 999999999, which fits in 32 bits. The digit test also refuses signs,
  // which strtoul would accept.
  if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9) return false;
  *out = std::uint32_t(std::strtoul(word.c_str(), &end, 10));
  return true;
}

}  // namespace

// Builds a local description and hands it over only after Check passes, so out is unchanged on
// failure. Errors from single lines carry a line number; those from Check do not. A repeated
// setting replaces the earlier one, while each audio or data line adds a track.
bool ParseDescription(const std::string& text, DiscDesc* out, std::string* error) {
  DiscDesc desc;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (w[0] == "name" && w.size() == 2) {
      desc.name = w[1];
    } else if (w[0] == "files" && w.size() == 2 && (w[1] == "single" || w[1] == "per-track")) {
      desc.filePerTrack = w[1] == "per-track";
    } else if (w[0] == "gaps" && w.size() == 2 && (w[1] == "own" || w[1] == "previous")) {
      desc.gapsInPreviousFile = w[1] == "previous";
    } else if (w[0] == "catalog" && w.size() == 2) {
      desc.catalog = w[1];
    } else if (w[0] == "first" && w.size() == 2) {
      std::uint32_t n = 0;
      // ParseLength is reused for its digit checks, so the seconds form has to be refused
      // separately.
      if (!ParseLength(w[1], &n) || w[1].back() == 's' || n < 1 || n > 99)
        return fail("bad first track " + w[1]);
      desc.firstTrack = n;
    } else if (w[0] == "audio" || w[0] == "data") {
      TrackDesc t;
      t.type = w[0] == "data" ? TrackDesc::kData : TrackDesc::kAudio;
      if (w.size() < 2 || !ParseLength(w[1], &t.sectors)) return fail("a track needs a length");
      for (std::size_t i = 2; i < w.size(); ++i) {
        std::uint32_t* gap = w[i] == "pregap"    ? &t.pregap
                             : w[i] == "gap"     ? &t.gap
                             : w[i] == "postgap" ? &t.postgap
                                                 : nullptr;
        // The word after pregap, gap or postgap is its length, and the extra step of i keeps it
        // from being read as an option.
        if (gap) {
          if (i + 1 >= w.size() || !ParseLength(w[i + 1], gap)) return fail("bad length after " + w[i]);
          ++i;
        } else if (w[i] == "dcp") {
          t.dcp = true;
        } else if (w[i] == "pre") {
          t.pre = true;
        } else if (w[i] == "4ch") {
          // An isrc with no word after it fails the next test and is reported as an unknown word.
          t.fourChannel = true;
        } else if (w[i] == "isrc" && i + 1 < w.size()) {
          t.isrc = w[++i];
        } else {
          return fail("unknown word " + w[i]);
        }
      }
      desc.tracks.push_back(t);
    } else {
      return fail("cannot read: " + line);
    }
  }
  if (!Check(desc, error)) return false;
  *out = std::move(desc);
  return true;
}

}  // namespace discgen
