// Reads and writes the help library format.
#include "platform/pm/help_library.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

namespace pm::help {
namespace {

// The common reflected CRC-32, one table step per byte. The table is built on the first call and
// kept. Empty data gives 0.
std::uint32_t Crc32(const std::string& data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : data) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Writes the header for CompileLibrary and again for ParseLibrary, which compares the two, so a
// change of format here changes what is accepted. A 20-digit length still puts the newline at
// offset 36, within the buffer and under ParseLibrary's limit of 48.
std::string Header(std::size_t length, std::uint32_t crc) {
  char header[64];
  std::snprintf(header, sizeof header, "QHLP 1 %zu %08X\n", length, static_cast<unsigned>(crc));
  return header;
}

// A string of blanks alone comes back empty, which the callers use as their test for a missing
// title, word or link text.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 can be as
// plain char.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A panel id: decimal digits only, 1 to kMaxPanelId.
bool ParseId(const std::string& s, long* id) {
  // Five digits at most keeps v far from overflow. "00007" is accepted as 7, "000007" is not, and
  // "65536" passes here but fails the range check.
  if (s.empty() || s.size() > 5) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > kMaxPanelId) return false;
  *id = v;
  return true;
}

// A directive is its word alone or followed by a blank: ".panelx" is no ".panel".
bool IsDirective(const std::string& line, const std::string& word, std::string* rest) {
  // A line shorter than the word compares unequal, so it needs no length check of its own.
  if (line.compare(0, word.size(), word) != 0) return false;
  if (line.size() > word.size() && line[word.size()] != ' ' && line[word.size()] != '\t') return false;
  *rest = line.substr(word.size());
  return true;
}

// Collects the [[ID|text]] links of a panel's text; on a malformed one, says why.
bool CollectLinks(const std::string& text, std::vector<long>* links, std::string* why) {
  std::size_t pos = 0;
  while ((pos = text.find("[[", pos)) != std::string::npos) {
    const auto end = text.find("]]", pos);
    const auto nl = text.find('\n', pos);
    // A link must close on the line it opens on.
    if (end == std::string::npos || (nl != std::string::npos && nl < end)) {
      *why = "unclosed link";
      return false;
    }
    // The first bar divides id from text, so in "[[12|Open|Save]]" the text is "Open|Save". A bar
    // found past the closing brackets belongs to later text.
    const auto bar = text.find('|', pos);
    if (bar == std::string::npos || bar > end) {
      *why = "link without '|'";
      return false;
    }
    long id = 0;
    // For "[[12|Open]]" at pos 0 the bar is at 4, so two characters from offset 2 give "12". The
    // id isn't trimmed, so a blank beside it is an error.
    if (!ParseId(text.substr(pos + 2, bar - pos - 2), &id)) {
      *why = "bad link id '" + text.substr(pos + 2, bar - pos - 2) + "'";
      return false;
    }
    if (Trim(text.substr(bar + 1, end - bar - 1)).empty()) {
      *why = "link without text";
      return false;
    }
    links->push_back(id);
    pos = end + 2;
  }
  return true;
}

}  // namespace

// The pointer goes into panels and holds only while that vector is unchanged.
const Panel* Library::Find(long id) const {
  for (const auto& p : panels)
    if (p.id == id) return &p;
  return nullptr;
}

// Words are grouped by their lowercase form but shown as first spelled. "Copy;copy" in panel 3 and
// "COPY" in panel 7 give one entry, "Copy", with panels 3 and 7.
std::vector<IndexEntry> Library::Index() const {
  std::map<std::string, IndexEntry> byKey;
  for (const auto& p : panels) {
    for (const auto& word : p.index) {
      IndexEntry& e = byKey[Lower(word)];
      if (e.word.empty()) e.word = word;
      if (std::find(e.panels.begin(), e.panels.end(), p.id) == e.panels.end()) e.panels.push_back(p.id);
    }
  }
  std::vector<IndexEntry> out;
  out.reserve(byKey.size());
  // The map's key order is what sorts the result.
  for (auto& [key, entry] : byKey) out.push_back(std::move(entry));
  return out;
}

// The source isn't checked here; a malformed one compiles and is refused only when ParseSource
// reads it.
std::string CompileLibrary(const std::string& source) {
  return Header(source.size(), Crc32(source)) + source;
}

// Reads the lines first, then each panel's links, then checks that link targets exist. All of it
// goes into a local library, so *out is untouched on failure.
bool ParseSource(const std::string& source, Library* out, std::string* error) {
  Library lib;
  std::istringstream in(source);
  std::string line;
  int lineNo = 0;
  int usingLine = 0;
  bool current = false;  // inside a panel: lib.panels.back()
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comments count only from the first column, and are dropped inside panel text too. They still
    // advance lineNo.
    if (!line.empty() && line[0] == '#') continue;
    std::string rest;
    if (IsDirective(line, ".title", &rest)) {
      lib.title = Trim(rest);
    } else if (IsDirective(line, ".panel", &rest)) {
      // For " 12 Intro" the id is "12" and the remainder is the title. A missing id leaves idText
      // empty, which ParseId refuses.
      std::istringstream fields(rest);
      std::string idText;
      fields >> idText;
      long id = 0;
      if (!ParseId(idText, &id)) return fail("bad panel id '" + idText + "'");
      if (lib.Find(id)) return fail("panel " + idText + " defined twice");
      std::string title;
      std::getline(fields, title);
      if (Trim(title).empty()) return fail("panel " + idText + " has no title");
      lib.panels.push_back(Panel{id, Trim(title), {}, {}, {}});
      current = true;
    } else if (IsDirective(line, ".index", &rest)) {
      if (!current) return fail(".index outside a panel");
      std::istringstream words(rest);
      std::string word;
      // Empty pieces are skipped, so "open; ;save" adds two words.
      while (std::getline(words, word, ';'))
        if (!Trim(word).empty()) lib.panels.back().index.push_back(Trim(word));
    } else if (IsDirective(line, ".using", &rest)) {
      if (usingLine != 0) return fail(".using given twice");
      if (!ParseId(Trim(rest), &lib.usingPanel)) return fail("bad panel id '" + Trim(rest) + "'");
      // Doubles as the mark that .using was seen, since line numbers start at 1.
      usingLine = lineNo;
    } else if (!line.empty() && line[0] == '.') {
      // Panel text therefore can't have a line that starts with a dot.
      return fail("unknown directive '" + line.substr(0, line.find_first_of(" \t")) + "'");
    } else if (current) {
      lib.panels.back().text += line;
      lib.panels.back().text += '\n';
    } else if (!Trim(line).empty()) {
      return fail("text outside a panel");
    }
  }
  if (lib.panels.empty()) return fail("no panels");
  for (auto& p : lib.panels) {
    // Blank lines around a panel's text are layout of the source, not of the panel.
    const auto first = p.text.find_first_not_of('\n');
    p.text = first == std::string::npos ? "" : p.text.substr(first);
    while (p.text.size() > 1 && p.text.back() == '\n' && p.text[p.text.size() - 2] == '\n') p.text.pop_back();
    std::string why;
    if (!CollectLinks(p.text, &p.links, &why)) {
      if (error) *error = "panel " + std::to_string(p.id) + ": " + why;
      return false;
    }
  }
  // Checked only once every panel is known, so a link may point to a later panel.
  for (const auto& p : lib.panels) {
    for (long id : p.links) {
      if (!lib.Find(id)) {
        if (error) *error = "panel " + std::to_string(p.id) + ": link to missing panel " + std::to_string(id);
        return false;
      }
    }
  }
  if (lib.usingPanel != 0 && !lib.Find(lib.usingPanel)) {
    // Set back so that fail names the .using line instead of the last one read.
    lineNo = usingLine;
    return fail(".using names missing panel " + std::to_string(lib.usingPanel));
  }
  *out = std::move(lib);
  return true;
}

// Header, length and checksum are checked before the text is parsed, so ParseSource sees only a
// body that matches its header.
bool ParseLibrary(const std::string& bytes, Library* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  const auto nl = bytes.find('\n');
  if (nl == std::string::npos || nl > 48 || bytes.compare(0, 5, "QHLP ") != 0)
    return fail("not a help library");
  const std::string header = bytes.substr(0, nl + 1);
  unsigned version = 0;
  unsigned long long length = 0;
  unsigned crc = 0;
  char tail = 0;
  // The fourth field must be the newline right after the checksum, so extra characters there are
  // refused.
  if (std::sscanf(header.c_str(), "QHLP %u %llu %8X%c", &version, &length, &crc, &tail) != 4 || tail != '\n')
    return fail("not a help library");
  if (version != 1) return fail("unsupported help library version");
  // Only the header as the compiler writes it is accepted: no signs, blanks or leading zeros.
  if (header != Header(static_cast<std::size_t>(length), crc)) return fail("not a help library");
  const std::size_t bodySize = bytes.size() - nl - 1;
  if (bodySize < length) return fail("truncated help library");
  if (bodySize > length) return fail("help library with trailing bytes");
  const std::string body = bytes.substr(nl + 1);
  if (Crc32(body) != crc) return fail("damaged help library");
  // Can still fail on an intact body, with an error that names a line or panel of the source.
  return ParseSource(body, out, error);
}

}  // namespace pm::help
