// Every line the program can show and every return code its file layer and CD driver can give
// has its explanation in the help source: the texts come from the program's own sources, so a
// new line without help fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

#ifndef QUILLMAR_SOURCE_DIR
#error "QUILLMAR_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kSource = QUILLMAR_SOURCE_DIR;

// The string literals of a C++ source, adjacent ones joined, escapes resolved; comments, character
// literals and include lines skipped.
std::vector<std::string> StringLiterals(std::string text) {
  // "%" PRId64 " bytes" is one format with a 64-bit conversion.
  for (auto at = text.find("\" PRId64 \""); at != std::string::npos; at = text.find("\" PRId64 \"", at))
    text.replace(at, 10, "lld");
  std::vector<std::string> found;
  std::string current;
  bool open = false;  // a literal was read and the next may join it
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (c == '#' && (i == 0 || text[i - 1] == '\n')) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '"') {
      if (!open) current.clear();
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
          current += text[i];
          continue;
        }
        const char e = text[++i];
        current += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      open = true;
      continue;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      continue;
    }
    if (open) found.push_back(current);
    open = false;
  }
  if (open) found.push_back(current);
  return found;
}

std::string Squeeze(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

const std::regex kConversion("%[-+ #0-9.]*(ll|l|h)?[diouxXfcs]");

// Literals of the program that are no lines it shows.
const std::set<std::string> kNotShown = {
    // Output and library file names, extensions and the parts of the WAV header.
    "\\TRACK%02d", "quillmar.hlp", "Quillmar.LOG", "WAV", "RAW", "RIFF", "WAVE", "fmt", "data",
    "WavHeader is written as little-endian",
    // The CD-ROM requests' signature.
    "CD01",
    // The settings file's keys and its first line, which the help shows as a whole file.
    "format", "bits", "rate", "sectors", "cache", "log", "drive", "dir",
    "# Quillmar settings: Config > Load Settings > User gives them back.",
    // Words put into lines that the help shows whole.
    "ON", "OFF", "not",
    // Button labels, the Product Information box and the totals line under the track list.
    "Play", "Stop", "Extract", "Break", "Quillmar", "Product Information",
    "Total: %02d:%02d.%02d %7.2f %6ld %9ld",
    // The instruction set the proof's checksum loop is compiled for and chosen by.
    "avx2",
    // Parts of the AccurateRip response's name and path and of the MusicBrainz id and address.
    "accuraterip/", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._",
    "https://musicbrainz.org/cdtoc/attach?id=", "&tracks=%u", "&toc=%u+%u"};

// The lines of the program folders' sources, as formats with their conversions.
std::set<std::string> ProgramLines() {
  std::set<std::string> lines;
  for (const char* folder : {"shell", "mainwin", "cdrom", "extract"}) {
    for (const auto& entry : fs::directory_iterator(kSource / folder)) {
      if (entry.path().extension() != ".cpp") continue;
      for (const std::string& literal : StringLiterals(testsupport::ReadFile(entry.path()))) {
        std::size_t start = 0;
        while (start <= literal.size()) {
          const std::size_t end = std::min(literal.find('\n', start), literal.size());
          const std::string line = Squeeze(literal.substr(start, end - start));
          start = end + 1;
          const std::string words = std::regex_replace(line, kConversion, "");
          if (!std::regex_search(words, std::regex("[A-Za-z]{2}")) || kNotShown.count(line)) continue;
          lines.insert(line);
        }
      }
    }
  }
  return lines;
}

// A format's text around its conversions: one piece more than it has conversions.
std::vector<std::string> LiteralPieces(const std::string& format) {
  std::vector<std::string> pieces;
  std::smatch m;
  std::string rest = format;
  while (std::regex_search(rest, m, kConversion)) {
    pieces.push_back(m.prefix().str());
    rest = m.suffix().str();
  }
  pieces.push_back(rest);
  return pieces;
}

// Whether the help goes on at `at` with pieces[k], pieces[k + 1], ... each after any text without
// a quote (a conversion's example), and a closing quote.
bool RestOfExample(const std::string& help, std::size_t at, const std::vector<std::string>& pieces,
                   std::size_t k) {
  if (k == pieces.size()) return at < help.size() && help[at] == '"';
  for (std::size_t j = at;; ++j) {
    if (help.compare(j, pieces[k].size(), pieces[k]) == 0 &&
        RestOfExample(help, j + pieces[k].size(), pieces, k + 1))
      return true;
    if (j >= help.size() || help[j] == '"') return false;
  }
}

// Whether the help quotes an example of the format: a quote, the format's text with any text
// without a quote for each conversion, and a quote. Matched by hand: a regular expression per
// line costs far more to build than the whole search.
bool HasQuotedExample(const std::string& help, const std::string& format) {
  const std::vector<std::string> pieces = LiteralPieces(format);
  const std::string head = "\"" + pieces[0];
  for (std::size_t at = help.find(head); at != std::string::npos; at = help.find(head, at + 1)) {
    if (RestOfExample(help, at + head.size(), pieces, 1)) return true;
  }
  return false;
}

std::string HelpSource() { return Squeeze(testsupport::ReadFile(kSource / "help" / "quillmar.help")); }

TEST(HelpCoverage, TheTextsAreFoundInTheSources) {
  const std::set<std::string> lines = ProgramLines();
  // A few that the search must see, one of each kind of source.
  for (const char* line : {"File saved sucessfully!", "%lld bytes available on %c:", "DosOpen_ERROR: %X",
                           "Number of Sectors = %ld", "LeadOut = %ld", "GetToC_Thread_ERROR!"}) {
    EXPECT_EQ(lines.count(line), 1u) << line;
  }
  EXPECT_GT(lines.size(), 50u);
}

TEST(HelpCoverage, EveryLineTheProgramShowsIsExplained) {
  const std::string help = HelpSource();
  for (const std::string& line : ProgramLines()) {
    EXPECT_TRUE(HasQuotedExample(help, line))
        << "no quoted example of \"" << line << "\" in help/quillmar.help";
  }
}

// The codes named by the ERROR_ and kErr constants that these sources use, from the header that
// gives their values.
std::set<std::string> CodesUsed(const std::vector<fs::path>& sources, const fs::path& header,
                                const std::string& prefix) {
  std::map<std::string, unsigned long> values;
  const std::string declared = testsupport::ReadFile(header);
  const std::regex definition("(" + prefix + "[A-Za-z_]+) = (0x[0-9A-Fa-f]+|[0-9]+);");
  for (auto it = std::sregex_iterator(declared.begin(), declared.end(), definition);
       it != std::sregex_iterator(); ++it)
    values[(*it)[1]] = std::stoul((*it)[2], nullptr, 0);
  std::set<std::string> codes;
  const std::regex use("\\b" + prefix + "[A-Za-z_]+\\b");
  for (const fs::path& source : sources) {
    const std::string text = testsupport::ReadFile(source);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), use); it != std::sregex_iterator(); ++it) {
      const auto value = values.find(it->str());
      if (value == values.end()) continue;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%lX", value->second);
      codes.insert(hex);
    }
  }
  return codes;
}

TEST(HelpCoverage, EveryReturnCodeOfTheFilesAndTheDriverIsExplained) {
  const std::string help = testsupport::ReadFile(kSource / "help" / "quillmar.help");
  std::vector<fs::path> files;
  for (const char* name : {"files.cpp", "paths.cpp", "beneath.cpp", "share_locks.cpp", "settings_store.cpp"})
    files.push_back(kSource / "platform" / "dos" / name);
  std::vector<fs::path> driver;
  for (const auto& entry : fs::directory_iterator(kSource / "platform" / "cdromdrv")) {
    if (entry.path().extension() == ".cpp") driver.push_back(entry.path());
  }
  const std::set<std::string> fileCodes = CodesUsed(files, kSource / "platform" / "dos.h", "ERROR_");
  const std::set<std::string> driverCodes =
      CodesUsed(driver, kSource / "platform" / "cdromdrv" / "cdromdrv.h", "kErr");
  // The search must see the codes the file layer gives most often.
  for (const char* code : {"2", "5", "70", "1D", "1F"}) EXPECT_EQ(fileCodes.count(code), 1u) << code;
  EXPECT_EQ(driverCodes.count("FF02"), 1u);
  for (const std::set<std::string>* codes : {&fileCodes, &driverCodes}) {
    for (const std::string& code : *codes) {
      // A row of a code table: two blanks, the code, blanks, its meaning.
      EXPECT_TRUE(std::regex_search(help, std::regex("\n  " + code + " +[^ \n]")))
          << "no row for return code " << code << " in help/quillmar.help";
    }
  }
}

}  // namespace
