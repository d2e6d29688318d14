// Old-system names (drive letter, colon, backslashes) resolved below the drives' roots.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"

namespace dos {

std::vector<std::string> SplitHost(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

namespace {

// The old system's limit on a whole path, terminator included.
constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxComponent = 255;

// Whether root holds hostPath; *rel receives the part below it.
bool RootHolds(const std::string& root, const std::string& hostPath, std::string* rel) {
  if (root == "/") {
    *rel = hostPath;
    return !hostPath.empty() && hostPath[0] == '/';
  }
  if (hostPath == root) {
    rel->clear();
    return true;
  }
  if (hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
      hostPath[root.size()] == '/') {
    *rel = hostPath.substr(root.size() + 1);
    return true;
  }
  return false;
}

// Characters no old file system takes in a name.
bool HasRefusedCharacter(const std::string& component) {
  for (const char ch : component) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return true;
  }
  return false;
}

// A FAT name: up to eight characters, optionally a dot and up to three more, none of the
// characters FAT refuses.
bool IsFatName(const std::string& component) {
  if (component.empty()) return false;
  const auto dot = component.find('.');
  const std::string base = component.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (const char ch : component.substr(base.size() + (dot == std::string::npos ? 0 : 1))) {
    if (ch == '.') return false;
  }
  for (const char ch : component) {
    if (std::strchr("+,;=[] ", ch) != nullptr) return false;
  }
  return true;
}

// The entry of the directory that the name means: the exact one when it exists, otherwise the
// first (in byte order) that equals it without regard to case.
bool MatchEntry(int dirFd, const std::string& name, std::string* found) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *found = name;
    return true;
  }
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return false;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return false;
  }
  const std::string key = FoldCase(name);
  std::vector<std::string> matches;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (FoldCase(entryName) == key) matches.push_back(entryName);
  }
  ::closedir(dir);
  if (matches.empty()) return false;
  *found = *std::min_element(matches.begin(), matches.end());
  return true;
}

std::string JoinRel(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

}  // namespace

std::shared_ptr<DriveRoot> HeldRoot(const Drive& drive) {
  std::lock_guard lock(drive.rootMutex);
  if (drive.heldRoot) return drive.heldRoot;
  auto root = std::make_shared<DriveRoot>();
  const char* path = drive.processDirectory ? "." : drive.root.c_str();
  root->fd = UniqueFd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  root->hostRoot = drive.root == "/";
  if (!root->fd) return nullptr;
  drive.heldRoot = root;
  return root;
}

void ForgetStaleRoot(const Drive& drive) {
  // The process's directory is known only as ".", which keeps naming the one it was.
  if (drive.processDirectory) return;
  std::lock_guard lock(drive.rootMutex);
  if (!drive.heldRoot) return;
  struct stat held;
  struct stat named;
  if (::fstat(drive.heldRoot->fd.get(), &held) == 0 && ::stat(drive.root.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return;
  }
  drive.heldRoot.reset();
}

std::string JoinHost(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& part : components) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

bool HostToDrive(const DriveTable& table, const std::string& hostPath, std::shared_ptr<Drive>* drive,
                 std::vector<std::string>* components) {
  std::shared_ptr<Drive> best;
  std::size_t bestLength = 0;
  std::string bestRel;
  for (const auto& candidate : table.drives) {
    if (!candidate || !candidate->IsPartition()) continue;
    // The host reports physical paths; a root given through a symbolic link still holds them.
    std::vector<std::string> roots{candidate->root};
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(candidate->root, ec).string();
    if (!ec && canonical != candidate->root) roots.push_back(canonical);
    for (const std::string& root : roots) {
      std::string rel;
      const std::size_t length = root == "/" ? 1 : root.size() + 1;
      if (RootHolds(root, hostPath, &rel) && (!best || length > bestLength)) {
        best = candidate;
        bestLength = length;
        bestRel = rel;
      }
    }
  }
  if (!best) return false;
  *drive = best;
  *components = SplitHost(bestRel);
  return true;
}

bool CurrentLocation(const DriveTable& table, std::shared_ptr<Drive>* drive,
                     std::vector<std::string>* components) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (!ec && HostToDrive(table, cwd, drive, components)) return true;
  // Started from a directory no drive holds: the process still has a current directory, as it
  // always had on the old system, so it is the root of the first partition.
  for (const auto& candidate : table.drives) {
    if (candidate && candidate->IsPartition()) {
      *drive = candidate;
      components->clear();
      return true;
    }
  }
  return false;
}

APIRET ResolvePath(const char* name, ResolvedPath* out) {
  *out = ResolvedPath{};
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  const std::string text(name);
  if (text.empty()) return ERROR_FILE_NOT_FOUND;
  if (text.size() >= kMaxPath) return ERROR_FILENAME_EXCED_RANGE;

  const auto table = CurrentTable();
  std::string rest = text;
  std::shared_ptr<Drive> drive;
  bool letterGiven = false;
  if (text.size() >= 2 && text[1] == ':') {
    const unsigned char letter = static_cast<unsigned char>(text[0]);
    if (letter > 0x7F || !std::isalpha(letter)) return ERROR_INVALID_NAME;
    drive = table->Find(static_cast<char>(letter));
    if (!drive) return ERROR_INVALID_DRIVE;
    letterGiven = true;
    rest = text.substr(2);
  }

  const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::vector<std::string> given;
  {
    std::size_t start = 0;
    while (start < rest.size()) {
      std::size_t end = rest.find_first_of("\\/", start);
      if (end == std::string::npos) end = rest.size();
      if (end > start) given.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& part : given) {
    if (HasRefusedCharacter(part)) return ERROR_INVALID_NAME;
  }

  std::shared_ptr<Drive> currentDrive;
  std::vector<std::string> cwd;
  bool haveCurrent = false;
  if (!letterGiven && !absolute) {
    std::error_code ec;
    const std::string here = std::filesystem::current_path(ec).string();
    haveCurrent = !ec && HostToDrive(*table, here, &currentDrive, &cwd);
    if (!haveCurrent) {
      // No drive holds the directory the program was started in; a relative name still means
      // a file there (the log file above all), kept below that directory.
      currentDrive = std::make_shared<Drive>();
      currentDrive->root = ec ? std::string(".") : here;
      currentDrive->processDirectory = true;
      cwd.clear();
      haveCurrent = true;
    }
  } else if (!letterGiven || !absolute) {
    haveCurrent = CurrentLocation(*table, &currentDrive, &cwd);
  }
  if (!letterGiven) {
    if (!haveCurrent) return ERROR_PATH_NOT_FOUND;  // the table has no partition
    drive = currentDrive;
  }
  out->drive = drive;

  if (!drive->IsPartition()) {
    // An audio disc has no files; only the drive itself can be opened.
    if (given.empty() && !absolute) {
      out->driveOnly = true;
      return NO_ERROR;
    }
    return ERROR_ACCESS_DENIED;
  }

  for (const std::string& part : given) {
    if (part == "." || part == "..") continue;
    if (part.size() > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
    if (drive->kind == Drive::Kind::kFat && !IsFatName(part)) return ERROR_FILENAME_EXCED_RANGE;
  }
  out->driveOnly = letterGiven && given.empty() && !absolute;

  // Lexically first, so ".." never climbs above the root, whatever the host has there.
  std::vector<std::string> parts;
  if (!absolute && haveCurrent && currentDrive == drive) parts = cwd;
  for (const std::string& part : given) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }

  // Every look at the host goes through the open root, so no link leads out of the drive.
  out->root = HeldRoot(*drive);
  if (!out->root) return ERROR_PATH_NOT_FOUND;
  UniqueFd dir(OpenBeneath(*out->root, "", O_PATH | O_DIRECTORY));
  if (!dir) return ERROR_PATH_NOT_FOUND;
  std::string rel;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string found;
    if (!MatchEntry(dir.get(), parts[i], &found)) {
      if (!last) return NO_ERROR;  // parentExists stays false
      out->rel = JoinRel(rel, parts[i]);
      out->host = JoinHost(drive->root, SplitHost(out->rel));
      out->parentExists = true;
      return NO_ERROR;
    }
    rel = JoinRel(rel, found);
    if (!last) {
      const int fd = OpenBeneath(*out->root, rel, O_PATH | O_DIRECTORY);
      if (fd == -EXDEV || fd == -ELOOP) return MapBeneathErrno(-fd, false);
      if (fd < 0) return NO_ERROR;  // not a directory: parentExists stays false
      dir = UniqueFd(fd);
    }
  }
  out->rel = rel;
  out->host = JoinHost(drive->root, SplitHost(rel));
  out->parentExists = true;
  out->exists = true;
  return NO_ERROR;
}

std::string ResolvedPath::ParentRel() const {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string ResolvedPath::Leaf() const {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

APIRET MapBeneathErrno(int err, bool missingIsFile) {
  if (err == EXDEV) return ERROR_ACCESS_DENIED;
  if (err == ELOOP) return ERROR_PATH_NOT_FOUND;
  return MapErrno(err, missingIsFile);
}

APIRET MapErrno(int err, bool missingIsFile) {
  switch (err) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return missingIsFile ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
      return ERROR_OPEN_FAILED;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return ERROR_NOT_READY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

APIRET HostPath(const char* name, std::string* hostPath) {
  ResolvedPath path;
  if (const APIRET rc = ResolvePath(name, &path); rc != NO_ERROR) return rc;
  if (!path.drive->IsPartition() || path.driveOnly) return ERROR_ACCESS_DENIED;
  if (!path.parentExists) return ERROR_PATH_NOT_FOUND;
  // The caller opens the name by host means: it must lead nowhere outside the drive.
  const int fd = OpenBeneath(*path.root, path.exists ? path.rel : path.ParentRel(), O_PATH);
  if (fd < 0) return MapBeneathErrno(-fd);
  ::close(fd);
  *hostPath = path.host;
  return NO_ERROR;
}

}  // namespace dos
