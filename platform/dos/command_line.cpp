// The process's command line: help and version, and a disc handed over by name or URI, which
// becomes a CD-ROM drive of the drive table before the program starts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"
// After our own headers: glib defines TRUE and FALSE as macros.
#include <glib.h>

#ifndef QUILLMAR_VERSION
#error "QUILLMAR_VERSION must give the program's version"
#endif

namespace dos {
namespace {

const char kUsage[] =
    "Usage: quillmar [DISC]\n"
    "Reads audio CDs and disc images: lists the tracks, plays one, extracts them to WAV or RAW.\n"
    "\n"
    "DISC is opened at start as a CD-ROM drive of the drive table (the drive it already has, or\n"
    "the next free letter):\n"
    "  a disc image         album.cue, album.toc, album.nrg\n"
    "  a CD device          /dev/sr0\n"
    "  a URI                cdda://sr0/, cdda:///dev/sr0, file:///home/me/album.cue\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "  --check-log FILE\n"
    "              say whether a proof log (TRACKS.LOG) is as it was written: 0 intact,\n"
    "              1 changed, 2 unreadable\n"
    "  --          the end of the options: a disc named -x.cue follows it\n"
    "\n"
    "Any other argument, or a disc that cannot be opened, is named on standard error and the\n"
    "program starts without it.\n"
    "\n"
    "The drive table comes from QUILLMAR_DRIVES (see quillmar(1)).\n";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A URI scheme: letters, digits, '+', '-', '.' before "://".
bool HasScheme(const std::string& text) {
  const auto colon = text.find("://");
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  return std::all_of(text.begin(), text.begin() + static_cast<long>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The "/" argument makes glib return null for an escaped slash, as it does for a broken escape, so
// "a%2Fb" cannot turn one name into two path components. *ok tells such a failure from text that
// is merely empty.
std::string Unescape(const std::string& text, bool* ok) {
  std::unique_ptr<char, decltype(&g_free)> plain(g_uri_unescape_string(text.c_str(), "/"), g_free);
  *ok = plain != nullptr;
  return plain ? std::string(plain.get()) : std::string();
}

bool IsImageName(const std::string& path) {
  // The dot is part of the extension, and lower-casing lets ALBUM.CUE through. A file named just
  // ".cue" has no extension by the library's rules and is turned down.
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".cue" || ext == ".toc" || ext == ".nrg";
}

// The same file or device as a drive of the table already names.
bool SameTarget(const std::string& a, const std::string& b) {
  std::error_code ec;
  // This follows links and compares the files themselves, but needs them to exist. A table entry
  // may name a missing image, so the comparison falls back to the paths with their existing part
  // resolved.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  std::error_code ecA;
  std::error_code ecB;
  const auto canonicalA = std::filesystem::weakly_canonical(a, ecA);
  const auto canonicalB = std::filesystem::weakly_canonical(b, ecB);
  return !ecA && !ecB && canonicalA == canonicalB;
}

}  // namespace

// The known schemes are tried before HasScheme, which would otherwise refuse them as foreign; what
// has no scheme is a path. *path is written only on success, *why only on failure.
bool DiscPathFromArgument(const std::string& arg, const std::string& cwd, std::string* path,
                          std::string* why) {
  std::string plain = arg;
  if (StartsWith(arg, "file:")) {
    GError* error = nullptr;
    char* host = nullptr;
    char* name = g_filename_from_uri(arg.c_str(), &host, &error);
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (name != nullptr) plain = name;
    g_free(name);
    g_free(host);
    if (name == nullptr || !local) {
      *why = error != nullptr ? std::string(error->message) : std::string("not a file of this machine");
      if (error != nullptr) g_error_free(error);
      return false;
    }
  } else if (StartsWith(arg, "cdda://")) {
    // cdda://sr0/ names the device by its kernel name, cdda:///dev/sr0 by its node.
    std::string rest = arg.substr(7);
    bool ok = false;
    if (!rest.empty() && rest[0] == '/') {
      plain = Unescape(rest, &ok);
    } else {
      const std::string host = Unescape(rest.substr(0, rest.find('/')), &ok);
      if (host.empty() || host == "." || host == "..") ok = false;
      plain = "/dev/" + host;
    }
    if (!ok) {
      *why = "not a CD device URI (cdda://sr0/ or cdda:///dev/sr0)";
      return false;
    }
  } else if (HasScheme(arg)) {
    *why = "not a disc: only file:// and cdda:// URIs name one";
    return false;
  }
  if (plain.empty()) {
    *why = "no disc named";
    return false;
  }
  std::filesystem::path p(plain);
  // The join comes before the normalising, so "../a.cue" from /home/me becomes /home/a.cue. This
  // works on the text alone and does not look at links.
  if (p.is_relative()) p = std::filesystem::path(cwd) / p;
  *path = p.lexically_normal().string();
  return true;
}

// The stat follows links, so a link to a drive is judged by the device it leads to. On failure
// spec->kind may already be set, so the caller must drop the spec.
bool DiscSpecFromPath(const std::string& path, cdromdrv::DriveSpec* spec, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISBLK(st.st_mode)) {
    spec->kind = cdromdrv::DriveSpec::kRealDrive;
  } else if (S_ISREG(st.st_mode) && IsImageName(path)) {
    spec->kind = cdromdrv::DriveSpec::kImage;
  } else {
    *why = "not a disc image (.cue, .toc, .nrg) or a CD device";
    return false;
  }
  // A device the user may not open is still a drive, not loaded, that says why when probed.
  if (spec->kind == cdromdrv::DriveSpec::kImage && ::access(path.c_str(), R_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  spec->path = path;
  // A disc handed over carries no driver options; those come from the drive table's entries.
  spec->options.clear();
  return true;
}

// Changes the table passed in, which must be the caller's own copy. If the disc already has a
// drive, that drive keeps its path and options and the spec is not used.
char AddHandedOverDisc(DriveTable* table, const cdromdrv::DriveSpec& spec) {
  // A and B are never scanned: a drive there cannot be chosen.
  for (int i = 2; i < 26; ++i) {
    const auto& drive = table->drives[i];
    if (drive && drive->kind == Drive::Kind::kCd && SameTarget(drive->cd.path, spec.path))
      return drive->letter;
  }
  // The next letter after the last one in use; a full end of the alphabet leaves a gap below.
  int last = 1;  // B
  // Starting from B makes C the lowest letter given. With C, D and F in use, last is 5 and the
  // disc gets G, not the gap at E.
  for (int i = 0; i < 26; ++i) {
    if (table->drives[i]) last = std::max(last, i);
  }
  int slot = -1;
  for (int i = last + 1; i < 26 && slot < 0; ++i) slot = table->drives[i] ? -1 : i;
  // Reached with slot still -1 when Z is taken: the first gap from C upwards is used instead.
  for (int i = 2; i < 26 && slot < 0; ++i) slot = table->drives[i] ? -1 : i;
  if (slot < 0) return 0;
  auto drive = std::make_shared<Drive>();
  drive->letter = static_cast<char>('A' + slot);
  drive->kind = Drive::Kind::kCd;
  drive->cd = spec;
  table->drives[slot] = drive;
  return drive->letter;
}

// The proof log ends in the line "SHA-256: " and the digest of every byte before that line.
int CheckProofLog(const std::string& name) {
  constexpr std::size_t kLargest = 4 << 20;  // far more than a log of 99 tracks
  std::FILE* file = std::fopen(name.c_str(), "rb");
  struct stat info {};
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kLargest) {
    if (file != nullptr) std::fclose(file);
    std::fprintf(stderr, "quillmar: %s: cannot be read as a proof log\n", name.c_str());
    return 2;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "quillmar: %s: cannot be read as a proof log\n", name.c_str());
    return 2;
  }
  text.resize(got);
  static const char kTag[] = "SHA-256: ";
  bool intact = false;
  if (text.size() > 1 && text.back() == '\n') {
    const std::size_t start = text.rfind('\n', text.size() - 2);
    const std::size_t lineStart = start == std::string::npos ? 0 : start + 1;
    const std::string line = text.substr(lineStart, text.size() - 1 - lineStart);
    if (line.rfind(kTag, 0) == 0) {
      std::uint8_t digest[32];
      DosSha256(text.data(), static_cast<ULONG>(lineStart), digest);
      char hex[65];
      for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      intact = line.substr(sizeof kTag - 1) == hex;
    }
  }
  std::printf("%s: %s\n", name.c_str(), intact ? "intact" : "changed");
  std::fflush(stdout);
  return intact ? 0 : 1;
}

}  // namespace dos

using namespace dos;

const char* DosQueryVersion() { return QUILLMAR_VERSION; }

namespace {

int ShowUsage(const char*) {
  std::fputs(kUsage, stdout);
  std::fflush(stdout);
  return 0;
}

int ShowVersion(const char*) {
  std::printf("quillmar %s\n", QUILLMAR_VERSION);
  std::fflush(stdout);
  return 0;
}

// Options that print their answer and end the process before the program starts, with the exit
// code the answer gives. One that takes a value gets the next argument (nullptr at the end).
struct AnsweringOption {
  const char* name;
  const char* shortName;  // nullptr for none
  bool takesValue;
  int (*answer)(const char* value);
};
int CheckLog(const char* file) {
  if (file == nullptr) {
    std::fprintf(stderr, "quillmar: --check-log needs the proof log's name\n%s", kUsage);
    std::fflush(stderr);
    return 2;
  }
  return CheckProofLog(file);
}

const AnsweringOption kAnsweringOptions[] = {
    {"--help", "-h", false, ShowUsage},
    {"--version", nullptr, false, ShowVersion},
    {"--check-log", nullptr, true, CheckLog},
};

const AnsweringOption* FindAnsweringOption(const std::string& arg) {
  for (const AnsweringOption& option : kAnsweringOptions) {
    if (arg == option.name || (option.shortName != nullptr && arg == option.shortName)) return &option;
  }
  return nullptr;
}

// Why the disc named on the command line is not there or not usable, for the window to show.
std::string& StartDiscProblem() {
  static std::string* problem = new std::string;  // read by the program until the process ends
  return *problem;
}

// An argument the program cannot use changes nothing: one line says so and the start goes on.
void Ignore(const std::string& line) {
  std::fprintf(stderr, "quillmar: %s\n", line.c_str());
  std::fflush(stderr);
}

// Puts the disc into the drive table; the reason it cannot, or why its image cannot be read.
bool TakeDisc(const std::string& disc, std::string* problem) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  std::string path;
  std::string why;
  cdromdrv::DriveSpec spec;
  if (!DiscPathFromArgument(disc, cwd, &path, &why)) {
    *problem = disc + ": " + why;
    return false;
  }
  if (!DiscSpecFromPath(path, &spec, &why)) {
    *problem = disc + (path != disc ? " (" + path + ")" : std::string()) + ": " + why;
    return false;
  }
  DriveTable table = *CurrentTable();
  table.handedOver = AddHandedOverDisc(&table, spec);
  if (table.handedOver == 0) {
    *problem = disc + ": no drive letter is free for it";
    return false;
  }
  ReplaceTable(std::move(table));
  // The drive holds the image as it is; the driver says on standard error why it cannot read it,
  // and the window shows it too.
  if (!cdromdrv::ImageReadable(spec, &why)) *problem = why;
  return true;
}

}  // namespace

int DosTakeCommandLine(int argc, char* argv[]) {
  std::string disc;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (options && arg == "--") {
      options = false;
    } else if (const AnsweringOption* option = options ? FindAnsweringOption(arg) : nullptr) {
      const char* value = nullptr;
      if (option->takesValue && i + 1 < argc) value = argv[++i];
      return option->answer(value);
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      Ignore("unknown option " + arg);
    } else if (!disc.empty()) {
      Ignore("one disc at a time: " + arg);
    } else if (arg.empty()) {
      Ignore("an empty argument names no disc");
    } else {
      disc = arg;
    }
  }
  if (disc.empty()) return -1;
  std::string problem;
  if (!TakeDisc(disc, &problem)) Ignore(problem);
  StartDiscProblem() = problem;
  return -1;
}

APIRET DosQueryStartDiscProblem(char* pch, ULONG cb) {
  if (pch == nullptr || cb == 0) return ERROR_INVALID_PARAMETER;
  const std::string& problem = StartDiscProblem();
  const std::size_t len = std::min<std::size_t>(problem.size(), cb - 1);
  std::memcpy(pch, problem.data(), len);
  pch[len] = '\0';
  return problem.empty() ? ERROR_FILE_NOT_FOUND : NO_ERROR;
}

// Disk numbers count from 1 for A, so a disc on D gives 4. Without one the number is 0 and the
// call returns an error. A table loaded later by LoadDriveTable starts with no disc handed over.
APIRET DosQueryStartDisc(ULONG* pdisknum) {
  if (pdisknum == nullptr) return ERROR_INVALID_PARAMETER;
  const char letter = CurrentTable()->handedOver;
  *pdisknum = letter != 0 ? static_cast<ULONG>(letter - 'A' + 1) : 0;
  return letter != 0 ? NO_ERROR : ERROR_INVALID_DRIVE;
}
