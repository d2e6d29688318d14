// CUE/BIN images: the sheet parsed by libcue, the disc laid out here (every FILE in order,
// INDEX 00 gaps on the disc, PREGAP and POSTGAP as silence no file holds), the BIN read with pread.
#include <libcue.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/cdromdrv/backend.h"
#include "platform/cdromdrv/cdromdrv.h"
#include "platform/cdromdrv/image_extents.h"

namespace cdromdrv {
namespace {

constexpr std::size_t kMaxSheetBytes = 1 << 20;  // a real sheet is a few kilobytes

// What libcue does not tell or does not check: the FILE entries with their types, the
// written track numbers, PREGAP next to INDEX 00, and the ranges of the time fields.
struct SheetFile {
  std::string name;
  int line;
};
struct SheetTrack {
  unsigned number;
  std::size_t file;
  int line;
  std::uint32_t pregap = 0;
  std::uint32_t postgap = 0;
};
struct Sheet {
  std::vector<SheetFile> files;
  std::vector<SheetTrack> tracks;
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

// mm:ss:ff with seconds below 60 and frames below 75.
bool ParseTime(const std::string& text, std::uint32_t* sectors) {
  unsigned mm = 0, ss = 0, ff = 0;
  char tail = 0;
  if (text.size() > 10 || text.find_first_not_of("0123456789:") != std::string::npos ||
      std::sscanf(text.c_str(), "%u:%u:%u%c", &mm, &ss, &ff, &tail) != 3 || ss >= 60 || ff >= 75 || mm > 999) {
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
    if (key == "FILE") {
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
      if (!sheet.tracks.empty() && n != sheet.tracks.back().number + 1) return fail("track numbers out of order");
      // Known to libcue but not readable as raw sectors, or not known at all (libcue would
      // only print its own complaint).
      static const char* const kReadable[] = {"AUDIO", "MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2352"};
      static const char* const kKnown[] = {"CDG", "CDI/2336", "CDI/2352", "MODE2/2048", "MODE2/2324", "MODE2/2332"};
      const std::string mode = Upper(w[2]);
      auto listed = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return mode == m; });
      };
      if (listed(kKnown)) return fail("track mode " + w[2] + " is not supported");
      if (!listed(kReadable)) return fail("unknown track mode " + w[2]);
      sheet.tracks.push_back({n, sheet.files.size() - 1, number});
    } else if (key == "INDEX" || key == "PREGAP" || key == "POSTGAP") {
      if (sheet.tracks.empty()) return fail(key + " outside a TRACK");
      const bool index = key == "INDEX";
      std::uint32_t t = 0;
      if (w.size() != (index ? 3u : 2u) || !ParseTime(w.back(), &t)) return fail("bad time in " + key);
      if (key == "PREGAP") sheet.tracks.back().pregap = t;
      if (key == "POSTGAP") sheet.tracks.back().postgap = t;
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
};

struct TrackFacts {
  long index0, index1;
  std::uint32_t stride;
  std::uint8_t mode;
  std::uint8_t control;
  std::string file;
};

bool ReadTrack(const Track* t, const std::string& where, TrackFacts* out, std::string* error) {
  out->index0 = track_get_index(t, 0);
  out->index1 = track_get_index(t, 1);
  if (out->index1 < 0) {
    *error = where + ": no INDEX 01";
    return false;
  }
  if (out->index0 >= 0 && out->index0 > out->index1) {
    *error = where + ": INDEX 00 after INDEX 01";
    return false;
  }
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
  const char* file = track_get_filename(t);
  out->file = file ? file : "";
  return true;
}

std::unique_ptr<Backend> CueImage::Open(const std::string& cuePath, std::string* error) {
  std::ifstream in(cuePath, std::ios::binary);
  if (!in) {
    *error = cuePath + ": cannot be read";
    return nullptr;
  }
  std::string text(kMaxSheetBytes + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  if (text.size() > kMaxSheetBytes || text.find('\0') != std::string::npos) {
    *error = cuePath + ": not a cue sheet";
    return nullptr;
  }
  // Sheets saved by Windows programs often begin with a UTF-8 byte order mark.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  Sheet sheet;
  if (!ScanSheet(text, cuePath, &sheet, error)) return nullptr;

  std::unique_ptr<Cd, CdDeleter> cd;
  {
    std::lock_guard lock(CueMutex());
    cd.reset(cue_parse_string(text.c_str()));
  }
  if (!cd || cd_get_ntrack(cd.get()) != int(sheet.tracks.size())) {
    *error = cuePath + ": the sheet cannot be parsed";
    return nullptr;
  }

  std::vector<TrackFacts> facts(sheet.tracks.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    const std::string where = cuePath + " line " + std::to_string(sheet.tracks[i].line);
    const Track* t = cd_get_track(cd.get(), int(i) + 1);
    if (!t || !ReadTrack(t, where, &facts[i], error)) {
      if (!t) *error = where + ": the track cannot be parsed";
      return nullptr;
    }
    if (facts[i].file != sheet.files[sheet.tracks[i].file].name) {
      *error = where + ": the sheet cannot be parsed";
      return nullptr;
    }
  }

  auto image = std::make_unique<CueImage>();
  image->layout().firstTrack = sheet.tracks.front().number;
  const std::filesystem::path dir = std::filesystem::path(cuePath).parent_path();
  std::uint64_t p = 0;  // disc position, in sectors
  for (std::size_t f = 0; f < sheet.files.size(); ++f) {
    std::vector<std::size_t> inFile;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
      if (sheet.tracks[i].file == f) inFile.push_back(i);
    }
    const std::string fileWhere = cuePath + " line " + std::to_string(sheet.files[f].line);
    if (inFile.empty()) {
      *error = fileWhere + ": FILE without tracks";
      return nullptr;
    }
    const std::string path = ResolveFile(dir, sheet.files[f].name);
    std::uint64_t fileBytes = 0;
    const int fd = OpenDataFile(path, &fileBytes, error);
    if (fd < 0) {
      *error = fileWhere + ": " + *error;
      return nullptr;
    }
    image->Keep(fd);

    // Each track's stretch of the file runs from its first index (from 0 for the file's first
    // track) to the next track's first index, or to the end of the file.
    std::uint64_t regionSector = 0, regionByte = 0;
    for (std::size_t k = 0; k < inFile.size(); ++k) {
      const std::size_t i = inFile[k];
      const TrackFacts& t = facts[i];
      const std::string where = cuePath + " line " + std::to_string(sheet.tracks[i].line);
      std::uint64_t regionSectors = 0;
      if (k + 1 < inFile.size()) {
        const TrackFacts& next = facts[inFile[k + 1]];
        const std::uint64_t nextFirst = std::uint64_t(next.index0 >= 0 ? next.index0 : next.index1);
        if (nextFirst <= std::uint64_t(t.index1)) {
          *error = where + ": the next track overlaps this one";
          return nullptr;
        }
        regionSectors = nextFirst - regionSector;
        if (regionByte + regionSectors * t.stride > fileBytes) {
          *error = fileWhere + ": " + path + " is shorter than the sheet says";
          return nullptr;
        }
      } else {
        if (regionByte > fileBytes || (fileBytes - regionByte) / t.stride <= std::uint64_t(t.index1) - regionSector) {
          *error = fileWhere + ": " + path + " is shorter than the sheet says";
          return nullptr;
        }
        regionSectors = (fileBytes - regionByte) / t.stride;
      }
      p += sheet.tracks[i].pregap;
      const std::uint64_t start = p + (std::uint64_t(t.index1) - regionSector);
      if (p + regionSectors + sheet.tracks[i].postgap > kMaxDiscSectors) {
        *error = cuePath + ": the disc is longer than a CD can be";
        return nullptr;
      }
      if (sheet.tracks[i].pregap) image->AddSectors(p - sheet.tracks[i].pregap, sheet.tracks[i].pregap);
      image->AddSectors(p, regionSectors, fd, regionByte, t.stride, t.mode);
      image->layout().tracks.push_back({std::uint32_t(start), t.control});
      p += regionSectors;
      if (sheet.tracks[i].postgap) {
        image->AddSectors(p, sheet.tracks[i].postgap);
        p += sheet.tracks[i].postgap;
      }
      regionByte += regionSectors * t.stride;
      regionSector += regionSectors;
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
