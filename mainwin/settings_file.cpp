// Save Settings and Load Settings: the Config menu's settings and the target kept as key=value
// lines in the user's settings file, and given back through the same commands as their menu
// items, so the check marks follow the menu's own rules.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mainwin/controller.h"
#include "mainwin/shared.h"
#include "platform/dos.h"
#include "platform/pm.h"
#include "resources/resources.h"

namespace {

// Far more than the lines the program writes; a larger file is no settings file of ours.
constexpr ULONG kMaxFileBytes = 4096;
// Wrong lines named one by one; a file of garbage would otherwise flood the message list.
constexpr int kMaxNamedProblems = 8;

// The file's keys, one a setting; its words are those of the program's lines ("WAV", "ON").
constexpr char kFormat[] = "format";
constexpr char kBits[] = "bits";
constexpr char kRate[] = "rate";
constexpr char kSectors[] = "sectors";
constexpr char kCache[] = "cache";
constexpr char kLog[] = "log";
constexpr char kDrive[] = "drive";
constexpr char kDir[] = "dir";
constexpr char kHeading[] = "# Quillmar settings: Config > Load Settings > User gives them back.";

constexpr USHORT kSectorItems[] = {IDM_SEC1, IDM_SEC4, IDM_SEC10, IDM_SEC15, IDM_SEC20, IDM_SEC27};
constexpr int kSectorCounts[] = {1, 4, 10, 15, 20, 27};

struct ReasonLine {
  APIRET rc;
  const char* line;  // a format with the return code's %X
};

constexpr ReasonLine kSaveFailures[] = {
    {ERROR_ACCESS_DENIED, "Settings not saved, no permission to write their folder! rc = %X"},
    {ERROR_OPEN_FAILED, "Settings not saved, their name holds no regular file! rc = %X"},
    {ERROR_PATH_NOT_FOUND, "Settings not saved, their folder cannot be made! rc = %X"},
    {ERROR_DISK_FULL, "Settings not saved, the disk is full! rc = %X"},
};
constexpr char kSaveFailed[] = "Settings not saved, the file cannot be written! rc = %X";

constexpr ReasonLine kLoadFailures[] = {
    {ERROR_ACCESS_DENIED, "Settings not loaded, no permission to read the file! rc = %X"},
    {ERROR_OPEN_FAILED, "Settings not loaded, their name holds no regular file! rc = %X"},
    {ERROR_BUFFER_OVERFLOW, "Settings not loaded, the file is too large! rc = %X"},
};
constexpr char kLoadFailed[] = "Settings not loaded, the file cannot be read! rc = %X";

void SendReason(HWND dialog, const ReasonLine* table, std::size_t count, const char* otherwise, APIRET rc) {
  const char* format = otherwise;
  for (std::size_t k = 0; k < count; ++k) {
    if (table[k].rc == rc) format = table[k].line;
  }
  char line[96];
  std::snprintf(line, sizeof line, format, static_cast<unsigned>(rc));
  SendLine(dialog, line);
}

void Command(HWND dialog, USHORT id) { WinSendMsg(dialog, WM_COMMAND, MPFROMSHORT(id), nullptr); }

bool JobRunning() {
  const std::uint8_t state = ExtractState.load();
  return state == EXTRACT_RUNNING || state == EXTRACT_BREAK || ExtractJobRunning.load() != 0;
}

// What a file asks for; a field left unset keeps what the menu shows.
struct Wanted {
  int raw = -1;  // 1 RAW, 0 WAV
  int bits = 0;
  int rate = 0;
  USHORT sectors = 0;  // the item
  int cache = -1;
  int log = -1;
  char drive = 0;
  std::string dir;
  bool target = false;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A name from the file, fit to be shown: printable, and short.
std::string Shown(const std::string& text) {
  constexpr std::size_t kShown = 24;
  std::string out;
  for (std::size_t k = 0; k < text.size() && k < kShown; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (text.size() > kShown) out += "...";
  return out;
}

const char* OnOffWord(bool on) { return on ? "ON" : "OFF"; }

int OnOff(const std::string& word) { return word == OnOffWord(true) ? 1 : word == OnOffWord(false) ? 0 : -1; }

bool DirAllowed(const std::string& dir) {
  if (dir.size() > sizeof TargetDir - 1) return false;
  for (const char c : dir) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Takes one key and its value into *wanted: a value the menu does not offer is wrong.
enum class Taken { kOk, kUnknownKey, kWrongValue };
Taken Take(const std::string& key, const std::string& value, Wanted* wanted) {
  const std::string word = Upper(value);
  if (key == kFormat) {
    if (word != "WAV" && word != "RAW") return Taken::kWrongValue;
    wanted->raw = word == "RAW" ? 1 : 0;
  } else if (key == kBits) {
    if (word != "8" && word != "16") return Taken::kWrongValue;
    wanted->bits = word == "8" ? 8 : 16;
  } else if (key == kRate) {
    if (word != "22050" && word != "44100") return Taken::kWrongValue;
    wanted->rate = word == "22050" ? 22050 : 44100;
  } else if (key == kSectors) {
    USHORT item = 0;
    for (std::size_t k = 0; k < std::size(kSectorCounts); ++k) {
      if (word == std::to_string(kSectorCounts[k])) item = kSectorItems[k];
    }
    if (item == 0) return Taken::kWrongValue;
    wanted->sectors = item;
  } else if (key == kCache || key == kLog) {
    const int on = OnOff(word);
    if (on < 0) return Taken::kWrongValue;
    (key == kCache ? wanted->cache : wanted->log) = on;
  } else if (key == kDrive) {
    const char letter = word.size() == 2 && word[1] == ':' ? static_cast<char>(std::toupper(word[0])) : 0;
    if (letter < 'C' || letter > 'Z') return Taken::kWrongValue;
    wanted->drive = letter;
  } else if (key == kDir) {
    // The directory is the user's text, as they would type it into Target dir.
    if (!DirAllowed(value)) return Taken::kWrongValue;
    wanted->dir = value;
  } else {
    return Taken::kUnknownKey;
  }
  return Taken::kOk;
}

// Reads the lines of the file into *wanted; each wrong line is named, up to a bound.
void Parse(HWND dialog, const char* text, std::size_t size, Wanted* wanted) {
  int problems = 0;
  int lineNumber = 0;
  bool dirSeen = false;
  bool dirWrong = false;
  std::size_t start = 0;
  while (start < size) {
    std::size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    std::string raw(text + start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;

    char report[96] = "";
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::snprintf(report, sizeof report, "Settings line %d: no key=value", lineNumber);
    } else {
      const std::string written = Trim(line.substr(0, eq));
      const std::string key = Lower(written);
      const std::string value = Trim(line.substr(eq + 1));
      const Taken taken = Take(key, value, wanted);
      if (key == kDir) {
        dirSeen = true;
        dirWrong = taken != Taken::kOk;
      }
      if (taken == Taken::kUnknownKey) {
        std::snprintf(report, sizeof report, "Settings line %d: unknown key %s", lineNumber,
                      Shown(written).c_str());
      } else if (taken == Taken::kWrongValue) {
        std::snprintf(report, sizeof report, "Settings line %d: wrong value for %s", lineNumber, key.c_str());
      }
    }
    if (report[0] == '\0') continue;
    if (++problems <= kMaxNamedProblems) SendLine(dialog, report);
  }
  if (problems > kMaxNamedProblems) {
    char line[64];
    std::snprintf(line, sizeof line, "Settings file: %d more wrong lines", problems - kMaxNamedProblems);
    SendLine(dialog, line);
  }
  // The target is its drive and its directory together: a directory that cannot be taken
  // leaves the whole target as it is.
  wanted->target = wanted->drive != 0 && !(dirSeen && dirWrong);
}

// The format group: a width and a rate, each through its own item, then RAW when the file
// asks for it, which keeps the width and the rate for a later WAV choice as RAW always does.
void ApplyFormat(HWND dialog, const Wanted& wanted) {
  if (wanted.bits != 0) Command(dialog, wanted.bits == 8 ? IDM_8BIT : IDM_16BIT);
  if (wanted.rate != 0) Command(dialog, wanted.rate == 22050 ? IDM_22050 : IDM_44100);
  if (wanted.raw == 1) {
    Command(dialog, IDM_RAW);
  } else if (wanted.raw == 0 && wanted.bits == 0 && wanted.rate == 0) {
    Command(dialog, Settings.BitsPerSample == 8 ? IDM_8BIT : IDM_16BIT);
  }
}

void ApplyTarget(HWND dialog, const Wanted& wanted) {
  if (!wanted.target) return;
  for (int k = 0; k < PartitionList.Count; ++k) {
    if (DriveLetter(PartitionList.Entries[k].DriveNumber) == wanted.drive) {
      RestoreTarget(dialog, k, wanted.dir.c_str());
      return;
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "Settings: drive %c: is not there, target kept", wanted.drive);
  SendLine(dialog, line);
}

bool RefusedDuringJob(HWND dialog) {
  if (!JobRunning()) return false;
  SendLine(dialog, "Settings cannot be saved or loaded during an extraction!");
  return true;
}

}  // namespace

void SaveSettings(HWND dialog) {
  if (RefusedDuringJob(dialog)) return;
  // The text Target dir shows, whether or not the field has been left since it was typed;
  // a control character in it would break the line, and loading would refuse it.
  char field[sizeof TargetDir] = "";
  WinQueryDlgItemText(dialog, IDC_TARGETDIR, sizeof field, field);
  field[sizeof field - 1] = '\0';
  std::string dir;
  for (const char* c = field; *c != '\0'; ++c) {
    if (DirAllowed(std::string(1, *c))) dir += *c;
  }

  std::string text = std::string(kHeading) + "\n";
  const auto add = [&text](const char* key, const std::string& value) { text += key + ("=" + value) + "\n"; };
  add(kFormat, Settings.OutputFormat == 0 ? "RAW" : "WAV");
  add(kBits, std::to_string(Settings.BitsPerSample == 8 ? 8 : 16));
  add(kRate, std::to_string(Settings.SampleRate == 22050 ? 22050 : 44100));
  add(kSectors, std::to_string(Settings.SectorsPerTransfer));
  add(kCache, OnOffWord(Settings.CacheFlags != 0));
  // The log item's check mark, not whether the file could be made: the choice is what is kept.
  add(kLog, OnOffWord(IsMenuChecked(dialog, IDM_LOGON)));
  if (TargetDrive[0] != '\0') {
    add(kDrive, TargetDrive);
    add(kDir, dir);
  }

  const APIRET rc = DosWriteSettings(text.data(), static_cast<ULONG>(text.size()));
  if (rc == NO_ERROR) {
    SendLine(dialog, "Settings saved!");
  } else {
    SendReason(dialog, kSaveFailures, std::size(kSaveFailures), kSaveFailed, rc);
  }
}

void LoadDefaultSettings(HWND dialog) {
  if (RefusedDuringJob(dialog)) return;
  // The settings every start begins with, by the commands start-up sends.
  for (const USHORT id : {IDM_16BIT, IDM_44100, IDM_SEC27, IDM_CACHEON, IDM_LOGON}) Command(dialog, id);
  SendLine(dialog, "Default settings loaded!");
}

void LoadUserSettings(HWND dialog) {
  if (RefusedDuringJob(dialog)) return;
  std::string buffer(kMaxFileBytes, '\0');
  ULONG size = 0;
  const APIRET rc = DosReadSettings(buffer.data(), kMaxFileBytes, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    SendLine(dialog, "No saved settings to load!");
    return;
  }
  if (rc != NO_ERROR) {
    SendReason(dialog, kLoadFailures, std::size(kLoadFailures), kLoadFailed, rc);
    return;
  }
  Wanted wanted;
  Parse(dialog, buffer.data(), size, &wanted);
  ApplyFormat(dialog, wanted);
  if (wanted.sectors != 0) Command(dialog, wanted.sectors);
  if (wanted.cache >= 0) Command(dialog, wanted.cache == 1 ? IDM_CACHEON : IDM_CACHEOFF);
  if (wanted.log >= 0) Command(dialog, wanted.log == 1 ? IDM_LOGON : IDM_LOGOFF);
  ApplyTarget(dialog, wanted);
  SendLine(dialog, "Settings loaded!");
}

void OfferSettingsFile(HWND dialog, bool offer) {
  // Posted, from the main thread and from the job's end alike, so the changes are made in the
  // order they were asked for even when one job ends as the next begins.
  const HWND menu = FrameMenu(dialog);
  for (const USHORT id : {IDM_SAVESETTINGS, IDM_LOADSETTINGS}) {
    WinPostMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
               MPFROM2SHORT(MIA_DISABLED, offer ? 0 : MIA_DISABLED));
  }
}
