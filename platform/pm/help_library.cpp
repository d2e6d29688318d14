// Reads and writes the help library format.
#include "platform/pm/help_library.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace pm::help {
namespace {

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

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool ParseId(const std::string& s, long* id) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *id = std::strtol(s.c_str(), nullptr, 10);
  return true;
}

// Collects the [[ID|text]] links of a panel's text; false on a malformed one.
bool CollectLinks(const std::string& text, std::vector<long>* links) {
  std::size_t pos = 0;
  while ((pos = text.find("[[", pos)) != std::string::npos) {
    const auto bar = text.find('|', pos);
    const auto end = text.find("]]", pos);
    if (bar == std::string::npos || end == std::string::npos || bar > end) return false;
    long id = 0;
    if (!ParseId(text.substr(pos + 2, bar - pos - 2), &id)) return false;
    links->push_back(id);
    pos = end + 2;
  }
  return true;
}

}  // namespace

const Panel* Library::Find(long id) const {
  for (const auto& p : panels)
    if (p.id == id) return &p;
  return nullptr;
}

std::string CompileLibrary(const std::string& source) {
  char header[64];
  std::snprintf(header, sizeof header, "QHLP 1 %zu %08X\n", source.size(),
                static_cast<unsigned>(Crc32(source)));
  return header + source;
}

bool ParseSource(const std::string& source, Library* out, std::string* error) {
  Library lib;
  std::istringstream in(source);
  std::string line;
  int lineNo = 0;
  Panel* current = nullptr;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') continue;
    if (line.rfind(".title", 0) == 0) {
      lib.title = Trim(line.substr(6));
    } else if (line.rfind(".panel", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::string idText;
      fields >> idText;
      long id = 0;
      if (!ParseId(idText, &id)) return fail("bad panel id");
      if (lib.Find(id)) return fail("panel " + idText + " defined twice");
      std::string title;
      std::getline(fields, title);
      lib.panels.push_back(Panel{id, Trim(title), {}, {}, {}});
      current = &lib.panels.back();
      if (current->title.empty()) return fail("panel " + idText + " has no title");
    } else if (line.rfind(".index", 0) == 0) {
      if (!current) return fail(".index outside a panel");
      std::istringstream words(line.substr(6));
      std::string word;
      while (std::getline(words, word, ';'))
        if (!Trim(word).empty()) current->index.push_back(Trim(word));
    } else if (!line.empty() && line[0] == '.') {
      return fail("unknown directive");
    } else if (current) {
      current->text += line;
      current->text += '\n';
    } else if (!Trim(line).empty()) {
      return fail("text outside a panel");
    }
  }
  if (lib.panels.empty()) return fail("no panels");
  for (auto& p : lib.panels) {
    while (!p.text.empty() && (p.text.front() == '\n')) p.text.erase(0, 1);
    while (p.text.size() > 1 && p.text.back() == '\n' && p.text[p.text.size() - 2] == '\n') p.text.pop_back();
    if (!CollectLinks(p.text, &p.links)) {
      if (error) *error = "panel " + std::to_string(p.id) + ": malformed link";
      return false;
    }
  }
  std::set<long> missing;
  for (const auto& p : lib.panels)
    for (long id : p.links)
      if (!lib.Find(id)) missing.insert(id);
  if (!missing.empty()) {
    if (error) *error = "link to missing panel " + std::to_string(*missing.begin());
    return false;
  }
  *out = std::move(lib);
  return true;
}

bool ParseLibrary(const std::string& bytes, Library* out, std::string* error) {
  const auto nl = bytes.find('\n');
  if (nl == std::string::npos || nl > 48) {
    if (error) *error = "not a help library";
    return false;
  }
  unsigned version = 0;
  std::size_t length = 0;
  unsigned crc = 0;
  if (std::sscanf(bytes.substr(0, nl).c_str(), "QHLP %u %zu %8X", &version, &length, &crc) != 3 ||
      version != 1) {
    if (error) *error = "not a help library";
    return false;
  }
  const std::string body = bytes.substr(nl + 1);
  if (body.size() != length) {
    if (error) *error = "truncated help library";
    return false;
  }
  if (Crc32(body) != crc) {
    if (error) *error = "damaged help library";
    return false;
  }
  return ParseSource(body, out, error);
}

}  // namespace pm::help
