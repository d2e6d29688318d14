// quillmar-mkdisc: writes a CUE/BIN disc image from a small text description.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/mkdisc/discgen.h"

namespace {

// Joins description lines from arguments, files and standard input into one text in command-line
// order, parses it, lets the options override it and writes the disc. Bad options return 2, while
// failures to read, parse or write return 1.
const char kUsage[] =
    "usage: quillmar-mkdisc [-o DIR] [-n NAME] [--per-track-files] (-f DESCRIPTION | LINE...)\n"
    "  Writes DIR/NAME.cue and its BIN file(s), making DIR if need be. The description has one line per "
    "setting or track:\n"
    "    name NAME | files single|per-track | gaps own|previous | first N\n"
    "    audio LENGTH [pregap LENGTH] [gap LENGTH] [postgap LENGTH] [dcp] [pre] [4ch]\n"
    "    data LENGTH [...]\n"
    "  LENGTH is a number of sectors (75 a second) or seconds with an s (2.5s).\n"
    "  Each LINE argument is one line of a description; -f - reads it from standard input.\n";

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".", name, text;
  bool perTrack = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that comes last without its value fails this test and is reported as unknown
    // further down.
    if ((arg == "-o" || arg == "-n" || arg == "-f") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "-o") {
        dir = value;
      } else if (arg == "-n") {
        name = value;
      } else if (value == "-") {
        // The added newline keeps the next piece from joining the last line when the input does
        // not end in one.
        text += std::string(std::istreambuf_iterator<char>(std::cin), {}) + "\n";
      } else {
        std::ifstream in(value);
        if (!in) {
          std::cerr << "quillmar-mkdisc: cannot read " << value << ": " << std::strerror(errno) << "\n";
          return 1;
        }
        std::ostringstream s;
        s << in.rdbuf();
        text += s.str() + "\n";
      }
    } else if (arg == "--per-track-files") {
      perTrack = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "quillmar-mkdisc: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      text += arg + "\n";
    }
  }
  discgen::DiscDesc desc;
  std::string error;
  if (!discgen::ParseDescription(text, &desc, &error)) {
    std::cerr << "quillmar-mkdisc: " << error << "\n";
    return 1;
  }
  // Applied after parsing, so -n wins over a name line wherever that stood. WriteDisc checks the
  // description again, so this name has to meet the same rules.
  if (!name.empty()) desc.name = name;
  // The option can switch separate files on but not off; without it the description decides.
  if (perTrack) desc.filePerTrack = true;
  std::error_code ec;
  // WriteDisc needs an existing directory. One that is already there is no error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::cerr << "quillmar-mkdisc: cannot create directory " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  discgen::WrittenDisc disc;
  if (!discgen::WriteDisc(desc, dir, &disc, &error)) {
    std::cerr << "quillmar-mkdisc: " << error << "\n";
    return 1;
  }
  std::cout << disc.cuePath << ": " << disc.layout.tracks.size() << " tracks, " << disc.layout.leadOut
            << " sectors\n";
  return 0;
}
