// The help library format: panels with ids, titles, index words and links, as plain text behind
// a header that carries the text's length and checksum, so a truncated or damaged file is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pm::help {

// What the help manager answers: ulReturnCode of WinCreateHelpInstance (0 when the library was
// loaded), and the result of HM_DISPLAY_HELP (0 when the panel was shown).
inline constexpr std::uint32_t kLibraryNotFound = 1;    // in none of the places searched
inline constexpr std::uint32_t kLibraryUnreadable = 2;  // found, but it cannot be read
inline constexpr std::uint32_t kLibraryDamaged = 3;     // truncated, corrupt or not a library
inline constexpr std::uint32_t kInitInvalid = 4;        // HELPINIT too short, or no library name
inline constexpr std::uint32_t kPanelNotFound = 5;      // HM_DISPLAY_HELP: no such panel

// Panel ids are 16-bit, as the help tables and HM_DISPLAY_HELP carry them; 0 is no panel.
inline constexpr long kMaxPanelId = 65535;

struct Panel {
  long id = 0;
  std::string title;
  std::vector<std::string> index;  // index words
  std::string text;                // with links written [[ID|text]]
  std::vector<long> links;         // panel ids this panel links to, in order
};

// One word of the index and the panels that list it, in contents order.
struct IndexEntry {
  std::string word;
  std::vector<long> panels;
};

struct Library {
  std::string title;
  std::vector<Panel> panels;  // in source order: the contents
  long usingPanel = 0;        // the panel of help on using help (.using), 0 when none
  const Panel* Find(long id) const;
  // Every index word once (case-insensitively the same word is one entry), sorted without
  // regard to case.
  std::vector<IndexEntry> Index() const;
};

// The compiled form: "QHLP 1 <length> <crc32 hex>\n" followed by the source text.
std::string CompileLibrary(const std::string& source);
// Errors name the line of the source ("line 12: ...") or the panel.
bool ParseSource(const std::string& source, Library* out, std::string* error);
bool ParseLibrary(const std::string& bytes, Library* out, std::string* error);

}  // namespace pm::help
