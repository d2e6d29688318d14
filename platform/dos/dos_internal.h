// Internals shared by the Control Program files: drives, name resolution, handles, errno mapping.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cdromdrv/cdromdrv.h"
#include "platform/dos.h"

namespace dos {

// Bytes in use on a quota-limited partition: the tree's size when first asked, then kept up to
// date by every size change made through our own calls (writes, initial sizes, truncation,
// deletion). Changes made by other processes are not seen until the table is loaded again.
struct QuotaState {
  std::mutex mutex;
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
  bool measured = false;
};

struct DriveRoot;

struct Drive {
  enum class Kind { kPartition, kFat, kCd };
  char letter = 0;
  Kind kind = Kind::kPartition;
  std::string root;                   // host directory of a partition, lexically normal, no trailing '/'
  cdromdrv::DriveSpec cd;             // for kCd
  std::shared_ptr<QuotaState> quota;  // null when the partition has no quota
  // The process's own directory, standing in for a drive when no drive holds it: names
  // without a drive letter go there, and stay below it.
  bool processDirectory = false;
  // The root, opened on first use and then kept: what later becomes of the root's path (renamed,
  // replaced by a link) changes nothing for the names resolved below it.
  mutable std::mutex rootMutex;
  mutable std::shared_ptr<DriveRoot> heldRoot;

  bool IsPartition() const { return kind != Kind::kCd; }
};

struct DriveTable {
  std::array<std::shared_ptr<Drive>, 26> drives{};  // index 0 = A:
  char handedOver = 0;  // the drive of the disc named on the command line, 0 for none
  std::shared_ptr<Drive> Find(char letter) const;
};

// The table in force, read on first use from QUILLMAR_DRIVES or built from the kernel's CD list.
std::shared_ptr<const DriveTable> CurrentTable();
bool ParseDriveTable(const std::string& text, DriveTable* table, std::string* error);
// Puts this table in force.
void ReplaceTable(DriveTable table);

// A disc named on the command line: a path (relative to cwd), a file:// URI or a cdda:// URI
// (cdda://sr0/ or cdda:///dev/sr0) to the host path it names; false with the reason otherwise.
bool DiscPathFromArgument(const std::string& arg, const std::string& cwd, std::string* path,
                          std::string* why);
// The CD drive for that path: a block device is a real drive, a .cue, .toc or .nrg file an
// image; false with the reason for anything else or a file that cannot be read.
bool DiscSpecFromPath(const std::string& path, cdromdrv::DriveSpec* spec, std::string* why);
// The table's drive for that disc, or a new one at the next free letter; 0 when none is free.
char AddHandedOverDisc(DriveTable* table, const cdromdrv::DriveSpec& spec);

// Where the host path lies on the drives: the partition with the longest root holding it and
// the components below that root. False when no partition holds it.
bool HostToDrive(const DriveTable& table, const std::string& hostPath, std::shared_ptr<Drive>* drive,
                 std::vector<std::string>* components);

// The current drive and directory: the host's current directory expressed on the drives, or
// the root of the first partition when no drive holds it. False only without any partition.
bool CurrentLocation(const DriveTable& table, std::shared_ptr<Drive>* drive,
                     std::vector<std::string>* components);

// A host descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A partition's root directory, open: every name on the drive is opened below it.
struct DriveRoot {
  UniqueFd fd;
  bool hostRoot = false;  // the host's "/": nothing lies outside it
};

// The partition's root, open; null when its directory cannot be opened (tried again next time).
std::shared_ptr<DriveRoot> HeldRoot(const Drive& drive);
// Gives up the held root when the drive's path no longer names it (removed and made again,
// renamed, replaced): the next use opens what the path names now.
void ForgetStaleRoot(const Drive& drive);

// Opens rel (components joined by '/', empty for the root itself) below the root, following
// symbolic links only while they stay below it. Returns the descriptor or -errno: -EXDEV when
// the name or a link would lead out of the root (an absolute link does, except on the host's
// "/"), -ELOOP after too many links.
int OpenBeneath(const DriveRoot& root, const std::string& rel, int flags, mode_t mode = 0);

// An old-system name resolved to the host.
struct ResolvedPath {
  std::shared_ptr<Drive> drive;
  bool driveOnly = false;           // the name was just "X:"
  std::shared_ptr<DriveRoot> root;  // the partition's root, open (partitions only)
  std::string rel;                  // below the root: the matched names joined by '/'
  std::string host;                 // root and rel joined, for messages and host means
  bool parentExists = false;        // every directory above the last component exists
  bool exists = false;              // the last component exists (matched case-insensitively)

  std::string ParentRel() const;  // rel without its last component
  std::string Leaf() const;       // the last component of rel
};
APIRET ResolvePath(const char* name, ResolvedPath* out);

// The host's failure of a resolution below the root, as the old system's code: a way out of
// the root is refused (5), a loop of links is a path that cannot be followed (3).
APIRET MapBeneathErrno(int err, bool missingIsFile = true);

// The form two names share when they are equal without regard to case, as on the old file
// systems (every letter, not only ASCII).
std::string FoldCase(const std::string& name);

// Joins a partition root and components into a host path.
std::string JoinHost(const std::string& root, const std::vector<std::string>& components);

// errno of a failed host call to the old system's code. missingIsFile tells whether ENOENT means
// the named file itself (2) rather than a directory on the way (3).
APIRET MapErrno(int err, bool missingIsFile = true);

// Quota bookkeeping; the caller holds state.mutex.
void EnsureQuotaMeasured(QuotaState& state, const std::string& root);
std::uint64_t QuotaAvailable(const QuotaState& state);

// The identifier byte a partition reports: neither 0 nor the CD drives' 'C' or 'D'.
inline constexpr ULONG kHostFileSystemId = 'H';
// Fills a level-1 record for a partition from its free and total bytes (exact where it can be).
void FillAllocation(std::uint64_t freeBytes, std::uint64_t totalBytes, FSALLOCATE* fs);

// Open handles of files and devices. Numbers are never reused while the process runs.
struct Handle {
  enum class Kind { kFile, kDevice };
  Kind kind = Kind::kFile;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  ULONG access = 0;  // OPEN_ACCESS_*
  ULONG share = 0;   // OPEN_SHARE_*
  bool writeThrough = false;
  bool noCache = false;
  int lockFd = -1;  // holds the sharing locks other processes see (may be -1)
  // For DosWrite's look at whether the file still has a name.
  std::atomic<unsigned> writesSinceCheck{0};
  std::shared_ptr<Drive> drive;
  std::shared_ptr<cdromdrv::Device> device;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
};

// Serialises opens and deletes so the sharing check and what follows it are one step.
std::mutex& OpenMutex();
HFILE RegisterHandle(std::shared_ptr<Handle> handle);
std::shared_ptr<Handle> LookupHandle(HFILE hf);
std::shared_ptr<Handle> RemoveHandle(HFILE hf);
// Whether an open of the file (dev, ino) with this access and sharing clashes with an open
// handle; the caller holds OpenMutex().
bool SharingConflict(dev_t dev, ino_t ino, ULONG access, ULONG share);
bool FileIsOpen(dev_t dev, ino_t ino);

// A file's identity: its device and inode, and what tells it from a file made later under the
// same inode number: its birth time where the file system keeps one, otherwise the change time
// and size our last change left and the inode's generation where the file system has one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool born = false;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;
  std::int64_t changeSec = 0;
  std::uint32_t changeNsec = 0;
  std::uint64_t size = 0;
  bool hasGeneration = false;
  std::uint32_t generation = 0;
};
// Whether `now` is the file `made` described; false where that cannot be told.
bool SameFile(const FileId& made, const FileId& now);

// The files our handles made (created or replaced), by the directory that holds them and their
// name without regard to case, so that a delete of the name removes that file and never one
// that took the name since. The caller holds OpenMutex().
void RememberMadeFile(const struct stat& dir, const std::string& name, int fd);
// False when the name (in the directory dirFd, described by dir) was one of ours and now holds
// another file.
bool NameHoldsMadeFile(const struct stat& dir, int dirFd, const std::string& name);
void ForgetMadeFile(const struct stat& dir, const std::string& name);
// A handle of ours is about to close its file: what its last change left becomes the file's
// identity. The caller holds OpenMutex().
void NoteLastChange(int fd);
// The file made under fromName now has toName (in the directory toDirFd).
void MoveMadeFile(const struct stat& fromDir, const std::string& fromName, const struct stat& toDir,
                  int toDirFd, const std::string& toName);

// Sharing between processes: advisory locks on the host file that say which access a handle has
// and which it denies. Checks the locks of every other open of the file (in any process) and
// takes ours. Returns 0 with *lockFd the descriptor holding them (or -1 where the host cannot
// lock this file: then only this process's handles are checked), or ERROR_SHARING_VIOLATION.
APIRET LockSharing(int fd, ULONG access, ULONG share, int* lockFd);

// The calling thread's id: 1 for the main thread, the DosCreateThread id for ours, a fresh id
// for any other host thread.
TID CurrentTid();

// Opens a whole CD drive (OPEN_FLAGS_DASD).
APIRET OpenDevice(const ResolvedPath& path, HFILE* phf, ULONG* pulAction);

// The components of a host path below a root, empty ones (doubled or trailing slashes) dropped.
std::vector<std::string> SplitHost(const std::string& rel);

// Reads until size bytes or the end of the file; writes all of it unless the host refuses (a
// write of nothing counts as ENOSPC). Both return the bytes done; *err is the errno that stopped
// them, 0 otherwise.
std::size_t ReadAll(int fd, unsigned char* data, std::size_t size, int* err);
std::size_t WriteAll(int fd, const unsigned char* data, std::size_t size, int* err);

}  // namespace dos
