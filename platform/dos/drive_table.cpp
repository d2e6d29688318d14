// The drive table: drive letters mapped to host directories, CD drives and disc images.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"

namespace dos {
namespace {

// Guards the pointer in TableSlot, not the tables, which do not change once they are put there.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to the slot itself, so the caller must hold TableMutex for as long as it
// uses it. The slot is null until a table is first loaded.
std::shared_ptr<const DriveTable>& TableSlot() {
  // Never destroyed: worker threads may still use drives while the process exits.
  static auto* table = new std::shared_ptr<const DriveTable>;
  return *table;
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Normalising keeps a trailing slash, so "/srv/dos/" still needs the loop to become "/srv/dos".
// The size test leaves the host's "/" whole.
std::string NormalRoot(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Partition options: "quota=BYTES", nothing else.
bool ParsePartitionOptions(const std::string& options, Drive* drive, std::string* why) {
  std::stringstream stream(options);
  std::string option;
  while (std::getline(stream, option, ',')) {
    if (!StartsWith(option, "quota=")) {
      *why = "unknown option \"" + option + "\" (a partition takes quota=BYTES)";
      return false;
    }
    // A quota object already present means the option was seen before in this entry.
    if (drive->quota) {
      *why = "quota given twice";
      return false;
    }
    const std::string digits = option.substr(6);
    std::uint64_t bytes = 0;
    // The parse stops at the first character that is not a digit, so "10M" ends early and is
    // refused by the end check. A sign, a blank or a number too big for 64 bits fails as well.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      *why = "quota \"" + digits + "\" is not a byte count";
      return false;
    }
    drive->quota = std::make_shared<QuotaState>();
    drive->quota->limit = bytes;
  }
  // getline yields no empty piece after a final comma, so "quota=5," would pass the loop
  // unnoticed. An empty option between two commas is caught there as unknown.
  if (!options.empty() && options.back() == ',') {
    *why = "empty option";
    return false;
  }
  return true;
}

bool ParseEntry(const std::string& entry, Drive* drive, std::string* why) {
  // The first '=' splits the entry, so the one in "E=/srv,quota=100" stays in the value.
  const auto eq = entry.find('=');
  if (eq == std::string::npos) {
    *why = "expected LETTER=VALUE";
    return false;
  }
  const std::string letter = entry.substr(0, eq);
  // isalpha depends on the locale and may accept bytes above ASCII. Together with the upper-casing
  // below, this keeps the letter in A to Z, which the callers rely on when they use it as an
  // index.
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
      static_cast<unsigned char>(letter[0]) > 0x7F) {
    *why = "bad drive letter \"" + letter + "\"";
    return false;
  }
  drive->letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));

  std::string value = entry.substr(eq + 1);
  enum { kDir, kFat, kCdReal, kImage, kCdio } kind;
  if (StartsWith(value, "fat:")) {
    kind = kFat;
    value.erase(0, 4);
  } else if (StartsWith(value, "cd:")) {
    kind = kCdReal;
    value.erase(0, 3);
  } else if (StartsWith(value, "image:")) {
    kind = kImage;
    value.erase(0, 6);
  } else if (StartsWith(value, "cdio:")) {
    kind = kCdio;
    value.erase(0, 5);
  } else if (StartsWith(value, "/")) {
    kind = kDir;
  } else if (const auto colon = value.find(':'); colon != std::string::npos && value.find('/') > colon) {
    *why = "unknown drive kind \"" + value.substr(0, colon) + "\"";
    return false;
  } else if (value.empty()) {
    *why = "missing path";
    return false;
  } else {
    *why = "path \"" + value + "\" is not absolute";
    return false;
  }

  std::string options;
  // The first comma ends the path, so a path with a comma in it cannot be named.
  // "image:/d.cue,speed=4" gives "/d.cue" and "speed=4".
  if (const auto comma = value.find(','); comma != std::string::npos) {
    options = value.substr(comma + 1);
    value.erase(comma);
  }
  // Checked again because removing the kind or the options may leave nothing, as in "cd:" or
  // "fat:,quota=1". The slash test below likewise covers what followed a kind.
  if (value.empty()) {
    *why = "missing path";
    return false;
  }
  if (value[0] != '/') {
    *why = "path \"" + value + "\" is not absolute";
    return false;
  }

  if (kind == kDir || kind == kFat) {
    drive->kind = kind == kFat ? Drive::Kind::kFat : Drive::Kind::kPartition;
    drive->root = NormalRoot(value);
    return ParsePartitionOptions(options, drive, why);
  }
  drive->kind = Drive::Kind::kCd;
  drive->cd.kind = kind == kImage  ? cdromdrv::DriveSpec::kImage
                   : kind == kCdio ? cdromdrv::DriveSpec::kCdioImage
                                   : cdromdrv::DriveSpec::kRealDrive;
  // Kept as written, neither normalised nor checked for existence, which is why SameTarget
  // compares files and resolved paths rather than text.
  drive->cd.path = value;
  drive->cd.options = options;
  if (!options.empty()) {
    std::string message;
    // The driver checks its options now, so that a bad one is refused with its entry when the
    // table is parsed.
    if (!cdromdrv::ValidateOptions(options, &message)) {
      *why = message.empty() ? "bad options \"" + options + "\"" : message;
      return false;
    }
  }
  return true;
}

// CD drives the kernel lists, sr0 before sr1 before sr10.
std::vector<std::string> KernelCdDrives() {
  std::vector<std::string> names;
  // If the file cannot be opened, the loop does not run and the list is empty. One "drive name:"
  // line, 11 characters of label, holds the names separated by blanks.
  std::ifstream info("/proc/sys/dev/cdrom/info");
  std::string line;
  while (std::getline(info, line)) {
    if (!StartsWith(line, "drive name:")) continue;
    std::istringstream fields(line.substr(11));
    std::string name;
    while (fields >> name) names.push_back(name);
  }
  // Shorter names go first, so sr2 precedes sr10; plain text order would reverse them.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

DriveTable DefaultTable() {
  DriveTable table;
  auto c = std::make_shared<Drive>();
  c->letter = 'C';
  c->root.assign(1, '/');  // not = "/": GCC 12 warns falsely about that form at -O3
  table.drives[2] = c;
  char letter = 'D';
  for (const std::string& name : KernelCdDrives()) {
    // D to Z hold 23 drives; further ones are left out.
    if (letter > 'Z') break;
    auto cd = std::make_shared<Drive>();
    cd->letter = letter;
    cd->kind = Drive::Kind::kCd;
    cd->cd.kind = cdromdrv::DriveSpec::kRealDrive;
    cd->cd.path = "/dev/" + name;
    table.drives[letter - 'A'] = cd;
    ++letter;
  }
  return table;
}

}  // namespace

// Null stands both for a letter without a drive and for a character that is not a letter. Case
// does not matter.
std::shared_ptr<Drive> DriveTable::Find(char letter) const {
  const int upper = std::toupper(static_cast<unsigned char>(letter));
  if (upper < 'A' || upper > 'Z') return nullptr;
  return drives[upper - 'A'];
}

// Entries go into a local table that is copied out at the end, so a failure leaves *table
// untouched and sets *error.
bool ParseDriveTable(const std::string& text, DriveTable* table, std::string* error) {
  DriveTable parsed;
  std::size_t start = 0;
  // The last entry ends at the text's end, which puts start one past the size and stops the loop.
  // Empty text runs once, adds nothing and is refused below for naming no drive.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;  // a trailing ';' or ";;" names nothing
    auto drive = std::make_shared<Drive>();
    std::string why;
    if (!ParseEntry(entry, drive.get(), &why)) {
      *error = "bad entry \"" + entry + "\": " + why;
      return false;
    }
    auto& slot = parsed.drives[drive->letter - 'A'];
    if (slot) {
      *error = "bad entry \"" + entry + "\": drive " + std::string(1, drive->letter) + ": is given twice";
      return false;
    }
    slot = drive;
  }
  if (std::none_of(parsed.drives.begin(), parsed.drives.end(), [](const auto& d) { return d != nullptr; })) {
    *error = "the table names no drive";
    return false;
  }
  *table = parsed;
  return true;
}

// The lock is held through the first load, so two threads cannot both build a table. The returned
// pointer keeps its table alive after a replacement, so a caller should take it once and use that
// one throughout.
std::shared_ptr<const DriveTable> CurrentTable() {
  std::lock_guard lock(TableMutex());
  auto& slot = TableSlot();
  if (!slot) {
    DriveTable table;
    // A variable that is set but empty counts as given: it names no drive and ends the process,
    // rather than falling back to the default table.
    if (const char* text = std::getenv("QUILLMAR_DRIVES")) {
      std::string error;
      if (!ParseDriveTable(text, &table, &error)) {
        // A wrong table would put files in places nobody meant: refuse to run.
        std::fprintf(stderr, "quillmar: QUILLMAR_DRIVES: %s\n", error.c_str());
        // _exit does not flush the C streams, so this does it for them.
        std::fflush(nullptr);
        _exit(1);
      }
    } else {
      table = DefaultTable();
    }
    slot = std::make_shared<const DriveTable>(std::move(table));
  }
  return slot;
}

// Callers still holding the old table go on with it; the drives in both tables are the same
// objects if the new one was made from a copy.
void ReplaceTable(DriveTable table) {
  std::lock_guard lock(TableMutex());
  TableSlot() = std::make_shared<const DriveTable>(std::move(table));
}

bool LoadDriveTable(const std::string& text, std::string* error) {
  DriveTable table;
  std::string message;
  // Parsing is done before the lock is taken, so CurrentTable does not wait for it. The error
  // pointer may be null here, unlike in ParseDriveTable.
  if (!ParseDriveTable(text, &table, &message)) {
    if (error) *error = message;
    return false;
  }
  std::lock_guard lock(TableMutex());
  TableSlot() = std::make_shared<const DriveTable>(std::move(table));
  return true;
}

}  // namespace dos
