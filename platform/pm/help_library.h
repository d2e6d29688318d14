// The help library format: panels with ids, titles, index words and links, as plain text behind
// a header that carries the text's length and checksum, so a truncated or damaged file is refused.
#pragma once

#include <string>
#include <vector>

namespace pm::help {

struct Panel {
  long id = 0;
  std::string title;
  std::vector<std::string> index;  // index words
  std::string text;                // with links written [[ID|text]]
  std::vector<long> links;         // panel ids this panel links to, in order
};

struct Library {
  std::string title;
  std::vector<Panel> panels;  // in source order: the contents
  const Panel* Find(long id) const;
};

// The compiled form: "QHLP 1 <length> <crc32 hex>\n" followed by the source text.
std::string CompileLibrary(const std::string& source);
bool ParseSource(const std::string& source, Library* out, std::string* error);
bool ParseLibrary(const std::string& bytes, Library* out, std::string* error);

}  // namespace pm::help
