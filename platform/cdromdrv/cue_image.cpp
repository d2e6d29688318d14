// CUE/BIN images: the sheet parsed by libcue, the disc laid out here from the sheet's own lines
// (every FILE in order, INDEX 00 gaps on the disc wherever they are stored, PREGAP and POSTGAP
// as silence no file holds), the BIN read with pread. Sheets are taken as the field writes them
// (any line ends, keywords in any case, no final newline), and a file's partial last sector is
// a whole sector padded with zeros, as cdrdao reads them.
#include <libcue.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

constexpr std::size_t kMaxSheetBytes = 1 << 20;  // a real sheet is a few kilobytes

// What libcue does not tell or does not check: the FILE entries with their types, the
// written track numbers, the FILE each INDEX stands in (a gap stored at the end of the previous
// track's file comes before the track's own FILE line), PREGAP next to INDEX 00, and the ranges
// of the time fields.
struct SheetFile {
  std::string name;
  int line;
};
// A place in the sheet's files: the FILE and the sector in it.
struct FilePoint {
  std::size_t file = 0;
  std::uint64_t sector = 0;
  bool operator<(const FilePoint& o) const { return file != o.file ? file < o.file : sector < o.sector; }
};
struct SheetTrack {
  unsigned number = 0;
  int line = 0;
  std::uint32_t pregap = 0;
  std::uint32_t postgap = 0;
  bool hasIndex0 = false, hasIndex1 = false;
  FilePoint index0, index1;
  FilePoint First() const { return hasIndex0 ? index0 : index1; }
};
struct Sheet {
  std::vector<SheetFile> files;
  std::vector<SheetTrack> tracks;
  std::string catalog;  // as written; kept when it is a catalogue number
};

std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const auto close = line.find('"', i + 1);
      const auto end = close == std::string::npos ? line.size() : close;
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      const auto start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      out.push_back(line.substr(start, i - start));
    }
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// CR and CRLF line ends as LF, and a final line end where the last line has none.
std::string UnixLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The sheet as libcue reads it: keywords in upper case (the first word of a line, a TRACK's
// mode, a FILE's type, the FLAGS), names and quoted text as written.
std::string UpperKeywords(const std::string& text) {
  std::string out = text;
  std::size_t line = 0;
  while (line < out.size()) {
    const std::size_t end = std::min(out.find('\n', line), out.size());
    // The words of the line as [begin, end) spans; quoted ones stay as written.
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::vector<bool> quoted;
    for (std::size_t i = line; i < end;) {
      if (std::isspace(static_cast<unsigned char>(out[i]))) {
        ++i;
      } else if (out[i] == '"') {
        const std::size_t close = out.find('"', i + 1);
        i = close == std::string::npos || close >= end ? end : close + 1;
        words.push_back({i, i});
        quoted.push_back(true);
      } else {
        const std::size_t start = i;
        while (i < end && !std::isspace(static_cast<unsigned char>(out[i]))) ++i;
        words.push_back({start, i});
        quoted.push_back(false);
      }
    }
    auto upper = [&](std::size_t w) {
      if (quoted[w]) return;
      for (std::size_t i = words[w].first; i < words[w].second; ++i)
        out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    };
    if (!words.empty() && !quoted[0]) {
      upper(0);
      const std::string key = out.substr(words[0].first, words[0].second - words[0].first);
      if (key == "TRACK" || key == "FLAGS") {
        for (std::size_t w = 1; w < words.size(); ++w) upper(w);
      } else if (key == "FILE" && words.size() >= 3) {
        upper(words.size() - 1);
      }
    }
    line = end + 1;
  }
  return out;
}

// mm:ss:ff with seconds below 60 and frames below 75.
bool ParseTime(const std::string& text, std::uint32_t* sectors) {
  unsigned mm = 0, ss = 0, ff = 0;
  char tail = 0;
  if (text.size() > 10 || text.find_first_not_of("0123456789:") != std::string::npos ||
      std::sscanf(text.c_str(), "%u:%u:%u%c", &mm, &ss, &ff, &tail) != 3 || ss >= 60 || ff >= 75 ||
      mm > 999) {
    return false;
  }
  *sectors = (mm * 60 + ss) * 75 + ff;
  return true;
}

bool ScanSheet(const std::string& text, const std::string& name, Sheet* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  Sheet sheet;
  for (int number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const std::string& what) {
      *error = name + " line " + std::to_string(number) + ": " + what;
      return false;
    };
    const std::vector<std::string> w = Tokens(line);
    if (w.empty()) continue;
    const std::string key = Upper(w[0]);
    if (key == "CATALOG" && sheet.tracks.empty()) {
      if (w.size() == 2) sheet.catalog = w[1];
    } else if (key == "FILE") {
      if (w.size() != 3) return fail("FILE needs a name and a type");
      if (Upper(w[2]) != "BINARY") return fail("FILE type " + w[2] + " is not supported (only BINARY)");
      sheet.files.push_back({w[1], number});
    } else if (key == "TRACK") {
      if (sheet.files.empty()) return fail("TRACK before any FILE");
      if (sheet.tracks.size() == 99) return fail("more than 99 tracks");
      unsigned n = 0;
      if (w.size() != 3 || w[1].size() > 2 || std::sscanf(w[1].c_str(), "%u", &n) != 1 || n < 1 || n > 99) {
        return fail("bad TRACK");
      }
      if (!sheet.tracks.empty() && n != sheet.tracks.back().number + 1)
        return fail("track numbers out of order");
      // Known to libcue but not readable as raw sectors, or not known at all (libcue would
      // only print its own complaint).
      static const char* const kReadable[] = {"AUDIO", "MODE1/2048", "MODE1/2352", "MODE2/2336",
                                              "MODE2/2352"};
      static const char* const kKnown[] = {"CDG",        "CDI/2336",   "CDI/2352",
                                           "MODE2/2048", "MODE2/2324", "MODE2/2332"};
      const std::string mode = Upper(w[2]);
      auto listed = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return mode == m; });
      };
      if (listed(kKnown)) return fail("track mode " + w[2] + " is not supported");
      if (!listed(kReadable)) return fail("unknown track mode " + w[2]);
      SheetTrack track;
      track.number = n;
      track.line = number;
      sheet.tracks.push_back(track);
    } else if (key == "INDEX" || key == "PREGAP" || key == "POSTGAP") {
      if (sheet.tracks.empty()) return fail(key + " outside a TRACK");
      const bool index = key == "INDEX";
      std::uint32_t t = 0;
      if (w.size() != (index ? 3u : 2u) || !ParseTime(w.back(), &t)) return fail("bad time in " + key);
      SheetTrack& track = sheet.tracks.back();
      if (key == "PREGAP") track.pregap = t;
      if (key == "POSTGAP") track.postgap = t;
      if (index) {
        unsigned n = 0;
        if (w[1].size() > 2 || w[1].find_first_not_of("0123456789") != std::string::npos ||
            std::sscanf(w[1].c_str(), "%u", &n) != 1) {
          return fail("bad INDEX number");
        }
        const FilePoint at{sheet.files.size() - 1, t};
        if (n == 0) {
          if (track.hasIndex1) return fail("INDEX 00 after INDEX 01");
          if (track.hasIndex0) return fail("a second INDEX 00");
          track.hasIndex0 = true;
          track.index0 = at;
        } else if (n == 1) {
          if (track.hasIndex1) return fail("a second INDEX 01");
          if (track.hasIndex0 && at < track.index0) return fail("INDEX 00 after INDEX 01");
          track.hasIndex1 = true;
          track.index1 = at;
        }
      }
    }
  }
  if (sheet.tracks.empty()) {
    *error = name + ": no tracks";
    return false;
  }
  *out = std::move(sheet);
  return true;
}

// libcue's parser keeps its state in globals.
std::mutex& CueMutex() {
  static std::mutex m;
  return m;
}

struct CdDeleter {
  void operator()(Cd* cd) const { cd_delete(cd); }
};

// A file name from the sheet: relative to the sheet; sheets written elsewhere often differ in case.
std::string ResolveFile(const std::filesystem::path& dir, const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path exact = fs::path(name).is_absolute() ? fs::path(name) : dir / name;
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact.string();
  const fs::path parent = exact.parent_path();
  const std::string wanted = Upper(exact.filename().string());
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    if (Upper(entry.path().filename().string()) == wanted) return entry.path().string();
  }
  return exact.string();
}

class CueImage final : public ExtentImage {
 public:
  static std::unique_ptr<Backend> Open(const std::string& cuePath, std::string* error);

 private:
  // Lays out sectors of the disc, from sector p on.
  void AddSectors(std::uint64_t p, std::uint64_t sectors, int fd = -1, std::uint64_t offset = 0,
                  std::uint32_t stride = kRawSectorBytes, std::uint8_t mode = 0) {
    Add({p * kRawSectorBytes, sectors * kRawSectorBytes, fd, offset, stride, mode});
  }
  // Lays out sector p from the `bytes` a file holds of it at offset; the rest of it is zeros.
  void AddPartialSector(std::uint64_t p, int fd, std::uint64_t offset, std::uint64_t bytes,
                        std::uint32_t stride, std::uint8_t mode) {
    if (mode == 0) {
      Add({p * kRawSectorBytes, bytes, fd, offset});
      Add({p * kRawSectorBytes + bytes, kRawSectorBytes - bytes});
    } else {
      Extent e{p * kRawSectorBytes, kRawSectorBytes, fd, offset, stride, mode};
      e.storedBytes = std::uint32_t(bytes);
      Add(e);
    }
  }
};

struct TrackFacts {
  std::uint32_t stride;
  std::uint8_t mode;
  std::uint8_t control;
  std::string isrc;  // empty unless the sheet's is well formed
};

bool ReadTrack(const Track* t, const std::string& where, TrackFacts* out, std::string* error) {
  std::uint8_t nibble = 0;
  switch (track_get_mode(t)) {
    case MODE_AUDIO:
      out->stride = kRawSectorBytes;
      out->mode = 0;
      break;
    case MODE_MODE1_RAW:
    case MODE_MODE2_RAW:
      out->stride = kRawSectorBytes;
      out->mode = 0;
      nibble |= 0x4;
      break;
    case MODE_MODE1:
      out->stride = 2048;
      out->mode = 1;
      nibble |= 0x4;
      break;
    case MODE_MODE2:
      out->stride = 2336;
      out->mode = 2;
      nibble |= 0x4;
      break;
    default:
      *error = where + ": this track mode is not supported";
      return false;
  }
  if (track_is_set_flag(t, FLAG_PRE_EMPHASIS)) nibble |= 0x1;
  if (track_is_set_flag(t, FLAG_COPY_PERMITTED)) nibble |= 0x2;
  if (track_is_set_flag(t, FLAG_DATA)) nibble |= 0x4;
  if (track_is_set_flag(t, FLAG_FOUR_CHANNEL)) nibble |= 0x8;
  out->control = std::uint8_t(nibble << 4 | kAdrPosition);
  const char* isrc = track_get_isrc(t);
  out->isrc = isrc && ValidIsrc(isrc) ? isrc : "";
  return true;
}

std::unique_ptr<Backend> CueImage::Open(const std::string& cuePath, std::string* error) {
  // Opened like a data file, so that a FIFO under the sheet's name cannot block the reader.
  std::uint64_t sheetBytes = 0;
  const int sheetFd = OpenDataFile(cuePath, &sheetBytes, error);
  if (sheetFd < 0) {
    *error = cuePath + ": cannot be read (" + *error + ")";
    return nullptr;
  }
  std::string text;
  {
    std::vector<char> buf(std::size_t(std::min<std::uint64_t>(sheetBytes, kMaxSheetBytes) + 1));
    for (;;) {
      const ssize_t n = ::read(sheetFd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf.data(), std::size_t(n));
      if (text.size() > kMaxSheetBytes) break;
    }
    ::close(sheetFd);
  }
  if (text.size() > kMaxSheetBytes || text.find('\0') != std::string::npos) {
    *error = cuePath + ": not a cue sheet";
    return nullptr;
  }
  // Sheets saved by Windows programs often begin with a UTF-8 byte order mark.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  text = UnixLines(text);
  Sheet sheet;
  if (!ScanSheet(text, cuePath, &sheet, error)) return nullptr;
  text = UpperKeywords(text);

  std::unique_ptr<Cd, CdDeleter> cd;
  {
    std::lock_guard lock(CueMutex());
    cd.reset(cue_parse_string(text.c_str()));
  }
  if (!cd || cd_get_ntrack(cd.get()) != int(sheet.tracks.size())) {
    *error = cuePath + ": the sheet cannot be parsed";
    return nullptr;
  }

  // libcue gives each track's mode and flags; where the indexes lie comes from the sheet's lines,
  // which libcue misreads when a gap stands in the previous track's file.
  const std::size_t count = sheet.tracks.size();
  std::vector<TrackFacts> facts(count);
  auto where = [&](std::size_t i) { return cuePath + " line " + std::to_string(sheet.tracks[i].line); };
  for (std::size_t i = 0; i < count; ++i) {
    const Track* t = cd_get_track(cd.get(), int(i) + 1);
    if (!t || !ReadTrack(t, where(i), &facts[i], error)) {
      if (!t) *error = where(i) + ": the track cannot be parsed";
      return nullptr;
    }
    if (!sheet.tracks[i].hasIndex1) {
      *error = where(i) + ": no INDEX 01";
      return nullptr;
    }
  }
  std::vector<bool> fileHasIndex(sheet.files.size());
  for (const SheetTrack& t : sheet.tracks) {
    if (t.hasIndex0) fileHasIndex[t.index0.file] = true;
    fileHasIndex[t.index1.file] = true;
  }
  auto fileWhere = [&](std::size_t f) { return cuePath + " line " + std::to_string(sheet.files[f].line); };
  for (std::size_t f = 0; f < sheet.files.size(); ++f) {
    if (!fileHasIndex[f]) {
      *error = fileWhere(f) + ": FILE without tracks";
      return nullptr;
    }
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (!(sheet.tracks[i].index1 < sheet.tracks[i + 1].First())) {
      *error = where(i) + ": the next track overlaps this one";
      return nullptr;
    }
  }

  auto image = std::make_unique<CueImage>();
  image->layout().firstTrack = sheet.tracks.front().number;
  if (ValidCatalog(sheet.catalog)) image->layout().catalog = sheet.catalog;
  const std::filesystem::path dir = std::filesystem::path(cuePath).parent_path();
  std::vector<int> fds;
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> paths;
  for (std::size_t f = 0; f < sheet.files.size(); ++f) {
    paths.push_back(ResolveFile(dir, sheet.files[f].name));
    std::uint64_t bytes = 0;
    const int fd = OpenDataFile(paths.back(), &bytes, error);
    if (fd < 0) {
      *error = fileWhere(f) + ": " + *error;
      return nullptr;
    }
    image->Keep(fd, paths.back());
    fds.push_back(fd);
    sizes.push_back(bytes);
  }

  // Where each track's stretch of the files begins: at its first index, or at the start of the
  // file when that index is the file's first (the sectors before it are the track's gap).
  auto stretchStart = [&](std::size_t i) {
    const FilePoint first = sheet.tracks[i].First();
    const bool firstOfFile = i == 0 || sheet.tracks[i - 1].index1.file < first.file;
    return firstOfFile ? FilePoint{first.file, 0} : first;
  };
  constexpr std::uint64_t kToFileEnd = ~std::uint64_t(0);
  std::uint64_t p = 0;       // disc position, in sectors
  std::size_t file = 0;      // the walk through the files: which one,
  std::uint64_t sector = 0;  // the sector in it,
  std::uint64_t byte = 0;    // and its byte
  for (std::size_t i = 0; i < count; ++i) {
    const SheetTrack& track = sheet.tracks[i];
    const TrackFacts& t = facts[i];
    const FilePoint end = i + 1 < count ? stretchStart(i + 1) : FilePoint{sheet.files.size() - 1, kToFileEnd};
    // INDEX 00 begins where the PREGAP does, else at the INDEX 00 line, placed as INDEX 01 is.
    std::optional<std::uint64_t> index0;
    if (track.pregap) index0 = p;
    p += track.pregap;
    if (track.pregap) image->AddSectors(p - track.pregap, track.pregap);
    bool started = false;
    while (file < end.file || (file == end.file && sector < end.sector)) {
      std::uint64_t sectors = 0;
      // To the end of the file: a partial last sector counts, padded with zeros.
      std::uint64_t tail = 0;  // bytes the file holds of its last sector, when partial
      if (file < end.file || end.sector == kToFileEnd) {
        const std::uint64_t left = byte <= sizes[file] ? sizes[file] - byte : 0;
        sectors = (left + t.stride - 1) / t.stride;
        tail = left % t.stride;
      } else {
        sectors = end.sector - sector;
        if (byte + sectors * t.stride > sizes[file]) {
          *error = fileWhere(file) + ": " + paths[file] + " is shorter than the sheet says";
          return nullptr;
        }
      }
      if (!index0 && track.hasIndex0 && track.index0.file == file && track.index0.sector >= sector &&
          track.index0.sector - sector < sectors) {
        index0 = p + track.index0.sector - sector;
      }
      if (track.index1.file == file && track.index1.sector >= sector) {
        if (track.index1.sector - sector >= sectors) {
          *error = fileWhere(file) + ": " + paths[file] + " is shorter than the sheet says";
          return nullptr;
        }
        TrackEntry entry{std::uint32_t(p + track.index1.sector - sector), t.control, {}, {}};
        if (index0 && *index0 < entry.start) entry.index0 = std::uint32_t(*index0);
        entry.isrc = t.isrc;
        image->layout().tracks.push_back(std::move(entry));
        started = true;
      }
      if (p + sectors + track.postgap > kMaxDiscSectors) {
        *error = cuePath + ": the disc is longer than a CD can be";
        return nullptr;
      }
      if (tail == 0) {
        image->AddSectors(p, sectors, fds[file], byte, t.stride, t.mode);
      } else {
        image->AddSectors(p, sectors - 1, fds[file], byte, t.stride, t.mode);
        image->AddPartialSector(p + sectors - 1, fds[file], byte + (sectors - 1) * t.stride, tail, t.stride,
                                t.mode);
      }
      p += sectors;
      byte += sectors * t.stride;
      sector += sectors;
      if (file < end.file || end.sector == kToFileEnd) {
        if (file + 1 == sheet.files.size()) break;
        ++file;
        sector = byte = 0;
      }
    }
    if (!started) {
      *error = where(i) + ": the sheet cannot be parsed";
      return nullptr;
    }
    if (track.postgap) {
      image->AddSectors(p, track.postgap);
      p += track.postgap;
    }
  }
  image->layout().leadOut = std::uint32_t(p);
  if (!ValidLayout(image->layout(), error)) {
    *error = cuePath + ": " + *error;
    return nullptr;
  }
  return image;
}

}  // namespace

std::unique_ptr<Backend> OpenCueImage(const std::string& cuePath, std::string* error) {
  return CueImage::Open(cuePath, error);
}

}  // namespace cdromdrv
