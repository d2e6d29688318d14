// cdrdao TOC images: the TOC file read by our own parser, the disc laid out as extents (raw and
// WAVE audio files, data files, silence), the files read with pread.
//
// Not libcdio's cdrdao reader: it reads the first data file at sector * 2352 whatever the track
// says, takes raw audio as little-endian, reads WAVE headers as samples, misreads one file per
// track, and crashes on hostile files. This parser bounds every size, checks every length and
// offset against its file, and is fuzzed (tests/fuzz/fuzz_toc.cpp).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

// Opens a TOC image in one pass over its text: Tokenize cuts it into tokens, TocReader walks them
// with a single cursor and gathers tracks made of pieces, and Lay places those pieces in the image
// as extents. Laying waits until every statement is read, because later statements can still
// change a track's flags, start and length. Piece sizes count input bytes, which for some modes
// are fewer per sector than the raw sector on the disc. Failures come back as false or null with a
// message, and OpenTocImage brings exceptions into the same form.
constexpr std::size_t kMaxTocBytes = 1 << 20;  // a real TOC is a few kilobytes
constexpr std::uint64_t kBytesPerSample = 4;   // 16-bit stereo
// Caps a single track's input data; the disc as a whole is capped in sectors by FinishTrack.
constexpr std::uint64_t kMaxDiscBytes = std::uint64_t(kMaxDiscSectors) * kRawSectorBytes;
// Bounds the walk in ReadWave: empty chunks advance it by just 8 bytes, so a large file of them
// would otherwise cost a read for each.
constexpr unsigned kMaxWaveChunks = 4096;

// A word is never empty, which lets the reader look at text[0] unchecked; a quoted string may be.
// The line is kept for error messages.
struct Token {
  enum Kind { kWord, kString, kOpen, kClose } kind;
  std::string text;
  int line;
};

// Words, quoted strings (with \" \\ and \ooo escapes) and braces; '//' comments to the end of
// the line.
bool Tokenize(const std::string& text, std::vector<Token>* out, int* badLine) {
  // Tokens are appended in file order, and on failure *badLine is the line where the open quote
  // began, as a string cannot span lines.
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '{' || c == '}') {
      out->push_back({c == '{' ? Token::kOpen : Token::kClose, std::string(1, c), line});
      ++i;
    } else if (c == '"') {
      std::string s;
      for (++i;; ++i) {
        if (i >= text.size() || text[i] == '\n') {
          *badLine = line;
          return false;
        }
        if (text[i] == '"') break;
        // A backslash makes the next character literal, so \" does not end the string. Before a
        // line break it is left alone, and the break then fails the string.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
          if (text[i] >= '0' && text[i] <= '7') {
            unsigned v = 0;
            // Takes up to three octal digits: \101 gives 65, the letter A. A value above 255 keeps
            // its low 8 bits.
            for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k, ++i) {
              v = v * 8 + unsigned(text[i] - '0');
            }
            // The digit loop stops one past the last digit, and the outer loop steps on again;
            // without this the character after the escape would be lost.
            --i;
            s += char(v & 0xFF);
            continue;
          }
        }
        s += text[i];
      }
      ++i;
      out->push_back({Token::kString, std::move(s), line});
    } else {
      // A word also ends at a quote, a brace or a comment, so FILE"a.wav" splits in two. A single
      // slash stays part of the word.
      const std::size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '"' &&
             text[i] != '{' && text[i] != '}' &&
             !(text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
        ++i;
      }
      out->push_back({Token::kWord, text.substr(start, i - start), line});
    }
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A decimal count of at most 12 digits, so that sums of them cannot overflow.
bool ParseCount(const std::string& w, std::uint64_t* v) {
  // The digit check also rules out signs and blanks, so stoull below has nothing to throw on.
  if (w.empty() || w.size() > 12 || w.find_first_not_of("0123456789") != std::string::npos) return false;
  *v = std::stoull(w);
  return true;
}

// MM:SS:FF with seconds below 60 and frames below 75, as a number of blocks.
bool ParseMsf(const std::string& w, std::uint64_t* blocks) {
  const auto a = w.find(':');
  // Without a first colon the second search is skipped and b stays npos. A third colon ends up in
  // the frames part, which ParseCount refuses.
  const auto b = a == std::string::npos ? a : w.find(':', a + 1);
  if (b == std::string::npos) return false;
  std::uint64_t m = 0, s = 0, f = 0;
  // 00:02:00 becomes 150 blocks. Single digits are accepted, empty parts are not, and the minute
  // limit keeps the result below 4.5 million.
  if (!ParseCount(w.substr(0, a), &m) || !ParseCount(w.substr(a + 1, b - a - 1), &s) ||
      !ParseCount(w.substr(b + 1), &f) || m > 999 || s >= 60 || f >= 75) {
    return false;
  }
  *blocks = (m * 60 + s) * 75 + f;
  return true;
}

// A length or position: either blocks (MM:SS:FF) or a plain count (samples or bytes).
struct Amount {
  bool msf = false;
  std::uint64_t value = 0;
};

// A malformed MM:SS:FF falls through to ParseCount, which fails on the colon, so it cannot pass as
// a plain count.
bool ParseAmount(const std::string& w, Amount* a) {
  if (ParseMsf(w, &a->value)) {
    a->msf = true;
    return true;
  }
  a->msf = false;
  return ParseCount(w, &a->value);
}

// The block size is the unit for MM:SS:FF lengths and for rounding a track up to sectors, so it
// must match what the file holds per sector.
struct ModeInfo {
  const char* name;
  std::uint32_t block;  // bytes of input data per sector
  std::uint8_t cooked;  // 0: stored as whole raw sectors; 1 or 2: the data of a mode 1 or 2 sector
  bool audio;
  bool served;  // false: the raw sector cannot be rebuilt from what the file holds
};

const ModeInfo kModes[] = {
    {"AUDIO", 2352, 0, true, true},         {"MODE1", 2048, 1, false, true},
    {"MODE1_RAW", 2352, 0, false, true},    {"MODE2", 2336, 2, false, true},
    {"MODE2_RAW", 2352, 0, false, true},    {"MODE2_FORM_MIX", 2336, 2, false, true},
    {"MODE2_FORM1", 2048, 0, false, false}, {"MODE2_FORM2", 2324, 0, false, false},
};

// A stretch of a track's input data: bytes of a file, or zeros.
struct Piece {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  // True when the bytes of each 16-bit sample must be exchanged to give little-endian audio.
  bool swapped = false;
  int line = 0;
};

struct TocTrack {
  const ModeInfo* mode = nullptr;
  int line = 0;
  bool copy = false, preEmphasis = false, fourChannel = false;
  std::vector<Piece> pieces;
  // Equals the sum of the pieces' sizes, and AddPiece keeps it at or below kMaxDiscBytes.
  std::uint64_t bytes = 0;  // input data so far
  // Blocks from the track's first input data to its INDEX 01; unset until START or PREGAP is met,
  // which differs from a given start of 0.
  std::optional<std::uint64_t> startBlocks;
  bool audioStatements = false, dataStatements = false;
  std::string isrc;
};

struct DataFile {
  int fd = -1;
  std::uint64_t size = 0;
  // Filled at the first use as WAVE audio, so several tracks cut from one file parse its chunks
  // once.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> wave;  // offset and size of the samples
};

// Loops because pread may return less than was asked. Reaching the end of the file early counts as
// failure, so true means all n bytes are there.
bool ReadAt(int fd, void* out, std::size_t n, std::uint64_t offset) {
  auto* p = static_cast<std::uint8_t*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, off_t(offset));
    if (got <= 0) return false;
    p += got;
    n -= std::size_t(got);
    offset += std::uint64_t(got);
  }
  return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Finds the samples of a WAVE file by its chunks (other chunks may come before them, so 44 bytes
// of header cannot be assumed); only 16-bit stereo PCM at 44100 Hz is audio CD data.
bool ReadWave(const DataFile& f, std::uint64_t* offset, std::uint64_t* bytes, std::string* why) {
  std::uint8_t head[12];
  if (f.size < 12 || !ReadAt(f.fd, head, 12, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    *why = "not a WAVE file";
    return false;
  }
  bool format = false;
  std::uint64_t pos = 12;
  // The loop condition guarantees room for a chunk header, so the subtraction in the length check
  // cannot wrap.
  for (unsigned n = 0; n < kMaxWaveChunks && pos + 8 <= f.size; ++n) {
    std::uint8_t chunk[8];
    if (!ReadAt(f.fd, chunk, 8, pos)) break;
    const std::uint64_t len = Le32(chunk + 4);
    if (len > f.size - pos - 8) {
      *why = "a WAVE chunk runs past the end of the file";
      return false;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Zeroed because a plain format chunk may be as short as 16 bytes; the extended fields are
      // consulted just when len covers all 40.
      std::uint8_t fmt[40] = {};
      if (len < 16 || !ReadAt(f.fd, fmt, std::size_t(std::min<std::uint64_t>(len, 40)), pos + 8)) {
        *why = "bad WAVE format chunk";
        return false;
      }
      const unsigned tag = Le16(fmt);
      // The extensible tag keeps the real format code in the first two bytes of its subformat, at
      // offset 24; both spellings of PCM are accepted.
      const bool pcm = tag == 1 || (tag == 0xFFFE && len >= 40 && Le16(fmt + 24) == 1);
      if (!pcm || Le16(fmt + 2) != 2 || Le32(fmt + 4) != 44100 || Le16(fmt + 12) != 4 ||
          Le16(fmt + 14) != 16) {
        *why = "the WAVE file is not 16-bit stereo PCM at 44100 Hz";
        return false;
      }
      format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The format has to be known good before the samples are accepted, since the search ends at
      // the first data chunk.
      if (!format) {
        *why = "WAVE samples before their format";
        return false;
      }
      *offset = pos + 8;
      *bytes = len / kBytesPerSample * kBytesPerSample;
      return true;
    }
    // Chunks are padded to an even length that their size field leaves out: one of 5 bytes at
    // position 12 puts the next at 12 + 8 + 5 + 1 = 26.
    pos += 8 + len + (len & 1);
  }
  *why = "no samples in the WAVE file";
  return false;
}

// The name alone decides whether AudioFile parses a header or takes the file as raw samples.
bool EndsWithWav(const std::string& name) {
  return name.size() >= 4 && Upper(name.substr(name.size() - 4)) == ".WAV";
}

// Built empty and filled by TocReader; Open hands it out after the reader has succeeded.
class TocImage final : public ExtentImage {
 public:
  static std::unique_ptr<Backend> Open(const std::string& tocPath, std::string* error);
};

// Good for one Read. Each statement handler starts with the cursor i_ just past its keyword and
// leaves it after the last operand it used.
class TocReader {
 public:
  TocReader(const std::string& tocPath, std::vector<Token> tokens, TocImage* image)
      : path_(tocPath),
        dir_(std::filesystem::path(tocPath).parent_path()),
        t_(std::move(tokens)),
        image_(image) {}

  bool Read(std::string* error) {
    // Set before anything else, as every failure writes through this pointer.
    error_ = error;
    // Terminates because Statement moves past at least one token or fails.
    while (i_ < t_.size()) {
      if (!Statement()) return false;
    }
    if (tracks_.empty()) return Fail(t_.empty() ? 0 : t_.back().line, "no tracks");
    return Lay();
  }

 private:
  bool Fail(int line, const std::string& what) {
    *error_ = path_ + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + what;
    return false;
  }

  bool AtWord() const { return i_ < t_.size() && t_[i_].kind == Token::kWord; }
  // What can only be meant as a length or position, well formed or not.
  bool AtAmount() const { return AtWord() && std::isdigit(static_cast<unsigned char>(t_[i_].text[0])); }
  // Looks without consuming, so the caller must advance i_ after a match. The word must be given
  // in capitals, and quoted text does not match.
  bool Is(const char* word) const { return AtWord() && Upper(t_[i_].text) == word; }
  // Past the last token this gives that token's line, so a statement cut off by the end of the
  // file still names a place.
  int Line() const { return i_ < t_.size() ? t_[i_].line : (t_.empty() ? 0 : t_.back().line); }

  bool TakeString(const std::string& what, std::string* s) {
    if (i_ >= t_.size() || t_[i_].kind != Token::kString) return Fail(Line(), what + " needs a quoted text");
    *s = t_[i_++].text;
    return true;
  }

  // The cursor moves only on success, so an error points at the offending token.
  bool TakeAmount(const std::string& what, Amount* a) {
    if (!AtWord() || !ParseAmount(t_[i_].text, a)) return Fail(Line(), "bad length or position in " + what);
    ++i_;
    return true;
  }

  // A CD-TEXT block carries nothing the drive reports: skipped, braces balanced.
  bool SkipBlock(int line) {
    if (i_ >= t_.size() || t_[i_].kind != Token::kOpen) return Fail(line, "CD_TEXT needs a { block }");
    int depth = 0;
    for (; i_ < t_.size(); ++i_) {
      // For { a { b } } the depth runs 1, 2, 1, 0 and the cursor ends after the outer brace.
      // Braces inside quoted text are string tokens and do not count.
      if (t_[i_].kind == Token::kOpen) ++depth;
      if (t_[i_].kind == Token::kClose && --depth == 0) {
        ++i_;
        return true;
      }
    }
    return Fail(line, "CD_TEXT block not closed");
  }

  bool Statement() {
    // The reference stays valid while i_ moves on, because the token vector is not changed after
    // construction.
    const Token& tok = t_[i_];
    const int line = tok.line;
    if (tok.kind != Token::kWord)
      return Fail(line, "unexpected " + (tok.kind == Token::kString ? '"' + tok.text + '"' : tok.text));
    const std::string key = Upper(tok.text);
    ++i_;
    if (key == "CD_TEXT") return SkipBlock(line);
    if (key == "TRACK") return Track(line);
    // Before the first TRACK just the disc type and CATALOG are allowed. The disc type has no
    // effect on the layout, and a repeated CATALOG replaces the earlier one.
    if (tracks_.empty()) {
      if (key == "CD_DA" || key == "CD_ROM" || key == "CD_ROM_XA") return true;
      if (key == "CATALOG") return TakeString("CATALOG", &catalog_);
      return Fail(line, key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE" || key == "SILENCE" ||
                                key == "ZERO" || key == "START" || key == "PREGAP"
                            ? key + " before any TRACK"
                            : "unknown statement " + tok.text);
    }
    // The handlers below may hold this reference because none of them adds a track; TRACK, which
    // does, has already returned.
    TocTrack& t = tracks_.back();
    if (key == "NO") {
      if (Is("COPY") || Is("PRE_EMPHASIS")) {
        (Is("COPY") ? t.copy : t.preEmphasis) = false;
        ++i_;
        return true;
      }
      return Fail(line, "NO needs COPY or PRE_EMPHASIS");
    }
    if (key == "COPY" || key == "PRE_EMPHASIS" || key == "TWO_CHANNEL_AUDIO" || key == "FOUR_CHANNEL_AUDIO") {
      if (key == "COPY") t.copy = true;
      if (key == "PRE_EMPHASIS") t.preEmphasis = true;
      // Of these flags the last statement wins, so TWO_CHANNEL_AUDIO undoes an earlier
      // FOUR_CHANNEL_AUDIO.
      if (key != "COPY" && key != "PRE_EMPHASIS") t.fourChannel = key == "FOUR_CHANNEL_AUDIO";
      return true;
    }
    if (key == "ISRC") return TakeString("ISRC", &t.isrc);
    if (key == "FILE" || key == "AUDIOFILE") return AudioFile(t, line);
    if (key == "DATAFILE") return DataFileStatement(t, line);
    if (key == "SILENCE" || key == "ZERO") return Zeros(t, line, key);
    if (key == "START") return Start(t, line);
    if (key == "PREGAP") return Pregap(t, line);
    if (key == "INDEX") {
      Amount a;
      // A plain count is refused too, and this message replaces the one TakeAmount may have left.
      if (!TakeAmount("INDEX", &a) || !a.msf) return Fail(line, "INDEX needs MM:SS:FF");
      return true;  // index marks inside a track are not reported by the drive
    }
    if (key == "FIFO") return Fail(line, "FIFO data cannot be read from an image");
    return Fail(line, "unknown statement " + tok.text);
  }

  bool Track(int line) {
    if (tracks_.size() == 99) return Fail(line, "more than 99 tracks");
    if (!AtWord()) return Fail(line, "TRACK needs a mode");
    const std::string mode = Upper(t_[i_].text);
    const auto m =
        std::find_if(std::begin(kModes), std::end(kModes), [&](const ModeInfo& x) { return mode == x.name; });
    if (m == std::end(kModes)) return Fail(line, "unknown track mode " + t_[i_].text);
    if (!m->served) return Fail(line, "track mode " + t_[i_].text + " is not supported");
    ++i_;
    // Sub-channel bytes would make each sector longer than the block size in kModes, and every
    // later position in the track would shift.
    if (Is("RW") || Is("RW_RAW"))
      return Fail(line, "sub-channel data (" + t_[i_].text + ") is not supported");
    // The previous track is complete only now that a new one begins; the last one is finished in
    // Lay.
    if (!tracks_.empty() && !FinishTrack()) return false;
    TocTrack t;
    t.mode = &*m;
    t.line = line;
    tracks_.push_back(std::move(t));
    return true;
  }

  bool AddPiece(TocTrack& t, Piece p) {
    // Written as a subtraction so that nothing can overflow; t.bytes never exceeds the limit.
    // Pieces without bytes are dropped.
    if (p.bytes > kMaxDiscBytes - t.bytes) return Fail(p.line, "the track is longer than a CD can be");
    t.bytes += p.bytes;
    if (p.bytes) t.pieces.push_back(p);
    return true;
  }

  // cdrdao itself refuses both: what such a track would hold is not defined.
  bool StatementFits(TocTrack& t, int line, bool audioStatement) {
    (audioStatement ? t.audioStatements : t.dataStatements) = true;
    if (t.audioStatements && t.dataStatements) {
      return Fail(line, "FILE, AUDIOFILE and SILENCE cannot be mixed with DATAFILE and ZERO in one track");
    }
    // The reverse is allowed: DATAFILE and ZERO may fill an audio track.
    if (audioStatement && !t.mode->audio)
      return Fail(line, "FILE, AUDIOFILE and SILENCE belong in audio tracks");
    return true;
  }

  // Returns the entry for a file, opened once per path, or null after reporting. The pointer stays
  // good as more files are added, since map entries do not move.
  DataFile* OpenFile(const std::string& name, int line) {
    if (name.empty()) return Fail(line, "empty file name"), nullptr;
    if (name == "-") return Fail(line, "standard input cannot be read from an image"), nullptr;
    // Relative names are resolved against the TOC's folder, not the process's working directory.
    const std::filesystem::path p =
        std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : dir_ / name;
    const std::string key = p.string();
    if (auto it = files_.find(key); it != files_.end()) return &it->second;
    DataFile f;
    std::string why;
    f.fd = OpenDataFile(key, &f.size, &why);
    if (f.fd < 0) return Fail(line, why), nullptr;
    // Passed on at once, because the extents go on using the descriptor after the reader is gone.
    image_->Keep(f.fd);
    return &(files_[key] = f);
  }

  // FILE|AUDIOFILE "name" [SWAP] [#offset] start [length]: samples of a raw (big-endian unless
  // SWAP) or WAVE (little-endian unless SWAP) file.
  bool AudioFile(TocTrack& t, int line) {
    if (!StatementFits(t, line, true)) return false;
    std::string name;
    if (!TakeString("FILE", &name)) return false;
    const bool swap = Is("SWAP");
    if (swap) ++i_;
    std::optional<std::uint64_t> offset;
    if (AtWord() && t_[i_].text[0] == '#') {
      std::uint64_t v = 0;
      if (!ParseCount(t_[i_].text.substr(1), &v)) return Fail(line, "bad byte offset " + t_[i_].text);
      offset = v;
      ++i_;
    }
    Amount start, length;
    if (!TakeAmount("FILE", &start)) return false;
    // The length is optional, so it is read just when the next word starts with a digit; otherwise
    // that word is the next statement.
    if (AtAmount() && !TakeAmount("FILE", &length)) return false;
    DataFile* f = OpenFile(name, line);
    if (!f) return false;
    std::uint64_t base = 0, bytes = 0;
    const bool wave = EndsWithWav(name);
    if (wave) {
      if (offset) return Fail(line, "a byte offset cannot be given for a WAVE file");
      std::string why;
      if (!f->wave) {
        std::pair<std::uint64_t, std::uint64_t> w;
        if (!ReadWave(*f, &w.first, &w.second, &why)) return Fail(line, name + ": " + why);
        f->wave = w;
      }
      base = f->wave->first;
      bytes = f->wave->second;
    } else {
      base = offset.value_or(0);
      if (base > f->size) return Fail(line, "the byte offset lies past the end of " + name);
      // An incomplete sample at the end is left out: 1003 bytes give 1000.
      bytes = (f->size - base) / kBytesPerSample * kBytesPerSample;
    }
    const std::uint64_t samples = bytes / kBytesPerSample;
    const std::uint64_t first = start.msf ? start.value * kSamplesPerSector : start.value;
    std::uint64_t count = length.msf ? length.value * kSamplesPerSector : length.value;
    // A length of 0, written or left out, means up to the end of the file, and then at least one
    // sample must remain.
    if (count == 0) {
      if (first >= samples) return Fail(line, "the start lies at or past the end of " + name);
      count = samples - first;
    } else if (first > samples || count > samples - first) {
      return Fail(line, "the part asked for runs past the end of " + name);
    }
    return AddPiece(
        t, {f->fd, base + first * kBytesPerSample, count * kBytesPerSample, wave ? swap : !swap, line});
  }

  // DATAFILE "name" [#offset] [length]: bytes of a file; in an audio track, raw big-endian samples.
  bool DataFileStatement(TocTrack& t, int line) {
    if (!StatementFits(t, line, false)) return false;
    std::string name;
    if (!TakeString("DATAFILE", &name)) return false;
    std::uint64_t offset = 0;
    if (AtWord() && t_[i_].text[0] == '#') {
      if (!ParseCount(t_[i_].text.substr(1), &offset)) return Fail(line, "bad byte offset " + t_[i_].text);
      ++i_;
    }
    Amount length;
    // Remembered apart from the value, since here a written length of 0 means no bytes and a
    // missing one means the rest of the file.
    const bool given = AtAmount();
    if (given && !TakeAmount("DATAFILE", &length)) return false;
    DataFile* f = OpenFile(name, line);
    if (!f) return false;
    if (offset > f->size) return Fail(line, "the byte offset lies past the end of " + name);
    // Blocks are counted in the track's own mode: 00:00:10 is 20480 bytes in MODE1 and 23520 in
    // AUDIO.
    std::uint64_t bytes = length.msf ? length.value * t.mode->block : length.value;
    if (!given) {
      bytes = f->size - offset;
      if (t.mode->audio) bytes = bytes / kBytesPerSample * kBytesPerSample;
    } else if (bytes > f->size - offset) {
      return Fail(line, "the part asked for runs past the end of " + name);
    }
    if (t.mode->audio && bytes % kBytesPerSample) return Fail(line, "audio data must be whole samples");
    return AddPiece(t, {f->fd, offset, bytes, t.mode->audio, line});
  }

  // SILENCE (samples) and ZERO (bytes), or blocks as MM:SS:FF.
  bool Zeros(TocTrack& t, int line, const std::string& key) {
    if (!StatementFits(t, line, key == "SILENCE")) return false;
    // ZERO may name the mode its sectors are written in; read back they are zeros all the same.
    if (key == "ZERO" && AtWord() &&
        std::any_of(std::begin(kModes), std::end(kModes),
                    [&](const ModeInfo& m) { return Upper(t_[i_].text) == m.name; })) {
      ++i_;
      if (Is("RW") || Is("RW_RAW"))
        return Fail(line, "sub-channel data (" + t_[i_].text + ") is not supported");
    }
    Amount a;
    if (!TakeAmount(key, &a)) return false;
    // Checked before the multiplication below, which keeps the product well inside 64 bits.
    if (a.value > kMaxDiscBytes) return Fail(line, "the track is longer than a CD can be");
    std::uint64_t bytes =
        a.msf ? a.value * t.mode->block : a.value * (key == "SILENCE" ? kBytesPerSample : 1);
    // A ZERO of 10 bytes is refused in an audio track, as it would put the samples after it out of
    // step.
    if (t.mode->audio && bytes % kBytesPerSample) return Fail(line, "audio data must be whole samples");
    return AddPiece(t, {-1, 0, bytes, false, line});
  }

  bool Start(TocTrack& t, int line) {
    if (t.startBlocks) return Fail(line, "the track's start is already given");
    if (AtAmount()) {
      Amount a;
      if (!TakeAmount("START", &a) || !a.msf) return Fail(line, "START needs MM:SS:FF");
      t.startBlocks = a.value;
    } else {
      // A bare START means here, rounded up to a whole block: after 3000 bytes of audio it is 2
      // blocks.
      t.startBlocks = (t.bytes + t.mode->block - 1) / t.mode->block;
    }
    return true;
  }

  // The same as zeros of that length followed by START.
  bool Pregap(TocTrack& t, int line) {
    if (t.startBlocks) return Fail(line, "the track's start is already given");
    if (!t.pieces.empty() || t.bytes) return Fail(line, "PREGAP must come before the track's data");
    Amount a;
    if (!TakeAmount("PREGAP", &a) || !a.msf) return Fail(line, "PREGAP needs MM:SS:FF");
    // Counts as the track's start, so a later START is refused. The audio and data flags stay
    // unset, so either kind of statement may follow.
    t.startBlocks = a.value;
    return AddPiece(t, {-1, 0, a.value * t.mode->block, false, line});
  }

  bool FinishTrack() {
    const TocTrack& t = tracks_.back();
    if (t.bytes == 0) return Fail(t.line, "the track holds no data");
    const std::uint64_t blocks = (t.bytes + t.mode->block - 1) / t.mode->block;
    // At least one sector must remain after the start: in a track of 200 blocks, 199 is the last
    // start accepted.
    if (t.startBlocks && *t.startBlocks >= blocks)
      return Fail(t.line, "START lies at or after the end of the track");
    discSectors_ += blocks;
    // Lay narrows disc positions to 32 bits and relies on this limit.
    if (discSectors_ > kMaxDiscSectors) return Fail(t.line, "the disc is longer than a CD can be");
    return true;
  }

  // Each track takes whole sectors; its last one is padded with zeros.
  bool Lay() {
    // No TRACK statement follows the last track to finish it, so its checks are made here.
    if (!FinishTrack()) return false;
    DiscLayout& layout = image_->layout();
    layout.firstTrack = 1;
    std::uint64_t p = 0;  // disc position, in sectors
    for (const TocTrack& t : tracks_) {
      const std::uint64_t block = t.mode->block;
      const std::uint64_t blocks = (t.bytes + block - 1) / block;
      std::uint64_t s = 0;  // position in the track's input data
      for (const Piece& piece : t.pieces) {
        if (t.mode->cooked == 0) {
          // Input and disc bytes match one to one here, so a piece may begin or end inside a
          // sector and the next continues it.
          image_->Add({p * kRawSectorBytes + s, piece.bytes, piece.fd, piece.offset, kRawSectorBytes, 0,
                       piece.swapped});
        } else {
          // Each block becomes a full raw sector, so a piece has to start and end on a block
          // boundary; a partial block could not be mapped.
          if (s % block || piece.bytes % block) {
            return Fail(piece.line, std::string("the data of a ") + t.mode->name +
                                        " track must come in whole " + std::to_string(block) +
                                        "-byte blocks");
          }
          // With p = 100, a MODE1 piece of 4096 bytes after 2048 earlier ones starts at sector 101
          // and fills two raw sectors. Zeros are added with mode 0, not the track's mode.
          image_->Add({(p + s / block) * kRawSectorBytes, piece.bytes / block * kRawSectorBytes, piece.fd,
                       piece.offset, std::uint32_t(block), piece.fd < 0 ? std::uint8_t(0) : t.mode->cooked,
                       false});
        }
        s += piece.bytes;
      }
      const std::uint64_t end = (p + blocks) * kRawSectorBytes;
      // 3000 bytes of audio take two sectors, 4704 bytes, leaving 1704 to pad. This keeps the next
      // track on a sector boundary.
      image_->Add({image_->EndByte(), end - image_->EndByte()});
      // Forms the high half of the control byte: a data track with COPY gives 0x6. Pre-emphasis
      // and four channels are ignored for data tracks.
      std::uint8_t nibble = t.copy ? 0x2 : 0;
      if (t.mode->audio) {
        if (t.preEmphasis) nibble |= 0x1;
        if (t.fourChannel) nibble |= 0x8;
      } else {
        nibble |= 0x4;
      }
      // The entry's position is INDEX 01, not the first sector stored: a track laid at sector 1000
      // with a start of 150 blocks is listed at 1150, with INDEX 00 at 1000.
      TrackEntry entry{
          std::uint32_t(p + t.startBlocks.value_or(0)), std::uint8_t(nibble << 4 | kAdrPosition), {}, {}};
      // START and PREGAP make the sectors before them the track's INDEX 00.
      if (t.startBlocks.value_or(0) > 0) entry.index0 = std::uint32_t(p);
      // A malformed ISRC is dropped without failing the image; the catalog number is treated alike
      // below.
      if (ValidIsrc(t.isrc)) entry.isrc = t.isrc;
      layout.tracks.push_back(std::move(entry));
      p += blocks;
    }
    layout.leadOut = std::uint32_t(p);
    if (ValidCatalog(catalog_)) layout.catalog = catalog_;
    std::string why;
    // Concerns the disc as a whole, so no line is named.
    if (!ValidLayout(layout, &why)) return Fail(0, why);
    return true;
  }

  const std::string path_;
  const std::filesystem::path dir_;
  std::vector<Token> t_;
  std::size_t i_ = 0;
  // Not owned; it must outlive the reader.
  TocImage* image_;
  std::string* error_ = nullptr;
  std::vector<TocTrack> tracks_;
  std::map<std::string, DataFile> files_;
  std::uint64_t discSectors_ = 0;
  std::string catalog_;
};

std::unique_ptr<Backend> TocImage::Open(const std::string& tocPath, std::string* error) {
  // Opened like a data file, so that a FIFO under the TOC's name cannot block the reader.
  std::uint64_t tocBytes = 0;
  const int fd = OpenDataFile(tocPath, &tocBytes, error);
  if (fd < 0) {
    *error = tocPath + ": cannot be read (" + *error + ")";
    return nullptr;
  }
  // One byte over the limit is requested, so that a file that is too long can be told from one
  // that just fits.
  std::string text = ReadUpTo(fd, kMaxTocBytes + 1);
  ::close(fd);
  if (text.size() > kMaxTocBytes || text.find('\0') != std::string::npos) {
    *error = tocPath + ": not a TOC file";
    return nullptr;
  }
  std::vector<Token> tokens;
  int badLine = 0;
  if (!Tokenize(text, &tokens, &badLine)) {
    *error = tocPath + " line " + std::to_string(badLine) + ": quoted text not closed";
    return nullptr;
  }
  // Declared before the reader, so it is destroyed after it; if reading fails, the partly filled
  // image goes with this pointer.
  auto image = std::make_unique<TocImage>();
  TocReader reader(tocPath, std::move(tokens), image.get());
  if (!reader.Read(error)) return nullptr;
  return image;
}

}  // namespace

std::unique_ptr<Backend> OpenTocImage(const std::string& tocPath, std::string* error) {
  // Path handling and memory allocation can throw on odd or huge input; callers see just a null
  // pointer and a message.
  try {
    return TocImage::Open(tocPath, error);
  } catch (const std::exception& e) {
    *error = tocPath + ": cannot be read (" + e.what() + ")";
    return nullptr;
  }
}

}  // namespace cdromdrv
