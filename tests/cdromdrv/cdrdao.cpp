// Running cdrdao on a TOC or cue sheet, from the sheet's directory as a user would.
#include "cdrdao.h"

#include <cstdio>
#include <filesystem>

namespace cdtest {
namespace {

// Runs cdrdao with the command on the sheet; hands every line of its standard output to `line`.
template <typename F>
bool RunCdrdao(const std::string& command, const std::string& sheetPath, F line) {
  // After the cd, relative FILE names in the sheet resolve beside it. The sheet path itself is
  // passed on unchanged, so it has to be absolute.
  const std::string cmd = "cd '" + std::filesystem::path(sheetPath).parent_path().string() + "' && '" +
                          std::string(CDRDAO) + "' " + command + " '" + sheetPath + "' 2>/dev/null";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return false;
  // fgets keeps the line end and stores at most 255 characters, so a longer line reaches `line` in
  // several calls.
  char text[256];
  while (std::fgets(text, sizeof text, pipe)) line(std::string(text));
  // The status is zero only when both the cd and cdrdao exit with 0, since && passes on the
  // failure of either.
  return ::pclose(pipe) == 0;
}

}  // namespace

bool HaveCdrdao() {
  // CMake's find_program leaves a value with NOTFOUND in it when it finds no program; that and an
  // empty string both count as absent.
  return std::string(CDRDAO).find("NOTFOUND") == std::string::npos && !std::string(CDRDAO).empty();
}

bool CdrdaoShowData(const std::string& sheetPath, std::vector<Sample>* out) {
  bool inOrder = true;
  const bool ran = RunCdrdao("show-data --force", sheetPath, [&](const std::string& text) {
    unsigned long n = 0;
    int l = 0, r = 0;
    // The size of *out is the next index expected, so *out must be empty on entry. The first line
    // that does not fit clears inOrder for good; later lines are read but ignored.
    if (!inOrder || std::sscanf(text.c_str(), "%lu: %d %d", &n, &l, &r) != 3 || n != out->size()) {
      inOrder = false;
      return;
    }
    out->push_back({std::int16_t(l), std::int16_t(r)});
  });
  return ran && inOrder;
}

bool CdrdaoShowToc(const std::string& sheetPath, CdrdaoToc* out) {
  std::uint8_t control = 0;
  bool inTrack = false;
  const bool ran = RunCdrdao("show-toc", sheetPath, [&](const std::string& text) {
    char mode[32] = {};
    unsigned number = 0, mm = 0, ss = 0, ff = 0, sectors = 0;
    if (std::sscanf(text.c_str(), "TRACK %u Mode %31[^:]:", &number, mode) == 2) {
      inTrack = true;
      // Flag lines add their bits to this byte until the START line stores it: an audio track with
      // COPY PERMITTED becomes 0x01 | 0x20 = 0x21.
      control = std::uint8_t(0x01 | (std::string(mode) == "AUDIO" ? 0 : 0x40));
    } else if (inTrack && text.find("COPY PERMITTED") != std::string::npos &&
               text.find("NOT PERMITTED") == std::string::npos) {
      control |= 0x20;
    } else if (inTrack && text.find("PRE-EMPHASIS") != std::string::npos &&
               text.find("NO PRE-EMPHASIS") == std::string::npos) {
      control |= 0x10;
    } else if (inTrack && text.find("FOUR CHANNEL") != std::string::npos) {
      control |= 0x80;
    } else if (std::sscanf(text.c_str(), " START %u:%u:%u(%u)", &mm, &ss, &ff, &sectors) == 4) {
      out->tracks.push_back({sectors, control});
    } else if (std::sscanf(text.c_str(), " END%*[*] %u:%u:%u(%u)", &mm, &ss, &ff, &sectors) == 4 ||
               std::sscanf(text.c_str(), " END %u:%u:%u(%u)", &mm, &ss, &ff, &sectors) == 4) {
      // Each END line overwrites the value, so the end of the last track listed remains as the
      // lead-out.
      out->leadOut = sectors;
    }
  });
  return ran && !out->tracks.empty();
}

}  // namespace cdtest
