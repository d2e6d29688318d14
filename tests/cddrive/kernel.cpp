// The kernel side of the software drive, preloaded into the program under test: it owns the
// configured device paths and answers the system calls made on them as Linux's cdrom and sr
// layers would, handing MMC commands to the drive layer. Everything else passes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "drive.h"

namespace cddrive {
namespace {

// The block major number Linux gives SCSI CD-ROM drives. Both FakeNode and statx report it, so a
// program that tells a CD drive by its device number gets the same answer either way.
constexpr int kSrMajor = 11;
constexpr const char* kInfoPath = "/proc/sys/dev/cdrom/info";

template <typename F>
F Next(const char* name) {
  // RTLD_NEXT looks past this library to the next definition of the name. Calling the name
  // directly would land in the override below and never reach the host. The result is null where
  // no later library has the name.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The host's own functions, found once.
struct Real {
  int (*open)(const char*, int, ...) = Next<int (*)(const char*, int, ...)>("open");
  int (*close)(int) = Next<int (*)(int)>("close");
  int (*ioctl)(int, unsigned long, ...) = Next<int (*)(int, unsigned long, ...)>("ioctl");
  ssize_t (*read)(int, void*, size_t) = Next<ssize_t (*)(int, void*, size_t)>("read");
  ssize_t (*pread)(int, void*, size_t, off_t) = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  off_t (*lseek)(int, off_t, int) = Next<off_t (*)(int, off_t, int)>("lseek");
  int (*dup)(int) = Next<int (*)(int)>("dup");
  int (*dup2)(int, int) = Next<int (*)(int, int)>("dup2");
  int (*dup3)(int, int, int) = Next<int (*)(int, int, int)>("dup3");
  int (*fcntl)(int, int, ...) = Next<int (*)(int, int, ...)>("fcntl");
  FILE* (*fopen)(const char*, const char*) = Next<FILE* (*)(const char*, const char*)>("fopen");
  FILE* (*fopen64)(const char*, const char*) = Next<FILE* (*)(const char*, const char*)>("fopen64");
  char* (*realpath)(const char*, char*) = Next<char* (*)(const char*, char*)>("realpath");
};

const Real& R() {
  // Made on the first call and never deleted, so an override called while the process exits still
  // finds its pointers.
  static const Real* real = new Real;
  return *real;
}

// One drive as the environment describes it. The name is the last part of the device path; it
// names the drive in the kernel's list and is handed to StateFile::Map with the state directory.
struct DriveConfig {
  std::string device, name, image, faults;
  int minor = 0;
};

// One drive as this process has it: the shared state mapped, the drive layer over it.
struct DriveRt {
  // Declared before the drive, which is built over its memory: members go in reverse order, so the
  // drive is destroyed while the mapping still stands.
  StateFile file;
  std::unique_ptr<Drive> drive;
  std::int64_t pollMs = 2000;  // the kernel's disk event poll, as a desktop sets it; 0: none
};

// An open file description of a device node.
struct Handle {
  // Index into both Fixture::drives and Fixture::rt, which are filled in step.
  std::size_t drive = 0;
  // The flags of the open. Ioctl::Filter takes the access mode from them to decide which commands
  // a packet may carry.
  int flags = 0;
  // Position in bytes for read and lseek. Descriptors made by dup point to the same Handle and so
  // move together, as they do for one open file description.
  std::uint64_t offset = 0;
  bool inherited = false;  // came with fork: its close is not the kernel's last close
  bool exclusive = false;  // opened with O_EXCL: it holds the drive against other O_EXCL opens
  ~Handle();
};

// What this process knows of its drives. The mutex guards fds and rt; it is recursive because code
// that runs under it may call close or read, whose overrides take it again on the same thread.
struct Fixture {
  std::vector<DriveConfig> drives;
  std::string stateDir;
  bool log = false;
  std::recursive_mutex mutex;
  // Our descriptors by number. Several may share one Handle, and dropping the last of them runs
  // its destructor, which is the device's release.
  std::map<int, std::shared_ptr<Handle>> fds;
  // Null until Runtime first needs the drive.
  std::vector<std::unique_ptr<DriveRt>> rt;
};

// Configuration from the environment: CDDRIVE_DEVICE, CDDRIVE_IMAGE, CDDRIVE_FAULTS, and for
// more drives the same names with 1, 2, 3 after them; CDDRIVE_STATE the directory of the
// shared state; CDDRIVE_LOG=1 names on standard error what the drive does not know.
Fixture& F() {
  // The environment is read once, at the first call, and the result is never freed. Since the list
  // of drives doesn't change afterwards, DriveOf can search it without the lock.
  static Fixture* f = [] {
    auto* x = new Fixture;
    for (int i = 0; i < 4; ++i) {
      const std::string suffix = i ? std::to_string(i) : "";
      const char* device = getenv(("CDDRIVE_DEVICE" + suffix).c_str());
      // An unset slot is skipped, so a drive's index need not match its suffix: with only
      // CDDRIVE_DEVICE2 set, that drive has index 0.
      if (!device || !*device) continue;
      DriveConfig d;
      d.device = device;
      // "/dev/sr6" gives "sr6". Without a slash rfind gives npos, which wraps to 0 when one is
      // added, and the whole string is the name.
      d.name = d.device.substr(d.device.rfind('/') + 1);
      if (const char* v = getenv(("CDDRIVE_IMAGE" + suffix).c_str())) d.image = v;
      if (const char* v = getenv(("CDDRIVE_FAULTS" + suffix).c_str())) d.faults = v;
      // "sr6" gives minor 6; a name that doesn't start with "sr" or has nothing after it takes the
      // number of its slot.
      d.minor = d.name.size() > 2 && d.name.compare(0, 2, "sr") == 0 ? atoi(d.name.c_str() + 2) : i;
      x->drives.push_back(d);
      x->rt.push_back(nullptr);
    }
    const char* dir = getenv("CDDRIVE_STATE");
    x->stateDir = dir && *dir ? dir : P_tmpdir;
    const char* log = getenv("CDDRIVE_LOG");
    x->log = log && *log && *log != '0';
    // The child's only thread is not the owner of the lock the parent's thread took, so it
    // cannot unlock it: it gets a lock of its own, free.
    pthread_atfork([] { F().mutex.lock(); }, [] { F().mutex.unlock(); },
                   [] {
                     // The shared state counted each of these opens once, for the parent. Marked
                     // this way, the child's closes leave that count alone.
                     for (auto& [fd, h] : F().fds) h->inherited = true;
                     new (&F().mutex) std::recursive_mutex;
                   });
    return x;
  }();
  return *f;
}

// The format must hold exactly one conversion, and that for an unsigned long.
void Log(const char* format, unsigned long value) {
  if (!F().log) return;
  fprintf(stderr, "cddrive: ");
  fprintf(stderr, format, value);
  fputc('\n', stderr);
}

int DriveOf(const char* path) {
  if (!path) return -1;
  const Fixture& f = F();
  for (std::size_t i = 0; i < f.drives.size(); ++i) {
    // Paths are compared as text, so a link to the node or another spelling of its path is not
    // taken for the drive and goes to the host.
    if (f.drives[i].device == path) return int(i);
  }
  return -1;
}

// The drive layer of a drive, created with its state on first use. Call with the lock held.
DriveRt* Runtime(std::size_t i) {
  Fixture& f = F();
  if (!f.rt[i]) {
    auto rt = std::make_unique<DriveRt>();
    std::string error;
    Faults faults;
    // poll=MS belongs to the kernel, not to the drive: the interval of its disk event poll.
    std::string drive;
    // Splits the list at the commas, keeping poll for the kernel side and joining the rest again:
    // "poll=500,offset=6" sets pollMs to 500 and leaves "offset=6" for ParseFaults, which would
    // refuse the key poll. Empty items are dropped on the way.
    for (std::size_t at = 0; at <= f.drives[i].faults.size();) {
      std::size_t end = f.drives[i].faults.find(',', at);
      if (end == std::string::npos) end = f.drives[i].faults.size();
      const std::string item = f.drives[i].faults.substr(at, end - at);
      if (item.rfind("poll=", 0) == 0) {
        rt->pollMs = atoll(item.c_str() + 5);
      } else if (!item.empty()) {
        drive += (drive.empty() ? "" : ",") + item;
      }
      at = end + 1;
    }
    if (!ParseFaults(drive, &faults, &error) ||
        !rt->file.Map(f.stateDir, f.drives[i].name, f.drives[i].image, &error)) {
      // Nothing is stored on failure, so the next call for this drive tries again and prints the
      // message again.
      fprintf(stderr, "cddrive: %s: %s\n", f.drives[i].device.c_str(), error.c_str());
      return nullptr;
    }
    rt->drive = std::make_unique<Drive>(rt->file.get(), faults);
    f.rt[i] = std::move(rt);
  }
  return f.rt[i].get();
}

Handle::~Handle() {
  // The parent still holds this open, and its own last close will take it off the count.
  if (inherited) return;
  // Runs with the fixture's lock held when Forget erases the last descriptor of this Handle, as
  // Runtime requires.
  if (DriveRt* rt = Runtime(drive)) {
    SharedState* s = rt->drive->state();
    Locked lock(s);
    DropOpen(s, exclusive);
    // The kernel's last release unlocks the door, unless CDROM_LOCKDOOR keeps it locked.
    if (Opens(s) == 0 && !s->keepLocked) s->doorLocked = 0;
  }
}

// The kernel's periodic disk event poll, when one is due. Call with the fixture's lock held.
void PollIfDue(const DriveRt& rt) {
  // Zero or less turns the poll off.
  if (rt.pollMs <= 0) return;
  SharedState* s = rt.drive->state();
  Locked lock(s);
  // The time of the last poll lies in the shared state, so programs using the same drive share one
  // schedule. At 2000 ms, a poll at 10000 makes a call at 11500 do nothing and one at 12000 poll
  // again.
  if (NowMs() - s->lastPollMs >= rt.pollMs) KernelPoll(s);
}

std::shared_ptr<Handle> HandleOf(int fd) {
  // Call with the lock held. The returned pointer shares ownership, so the Handle outlives an
  // erase of its descriptor for as long as the caller keeps it.
  Fixture& f = F();
  auto it = f.fds.find(fd);
  return it == f.fds.end() ? nullptr : it->second;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The kernel's list of CD drives, with the fixture's in it.
int InfoFd() {
  std::string text = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t";
  for (const DriveConfig& d : F().drives) text += "\t" + d.name;
  text += "\ndrive speed:";
  for (std::size_t i = 0; i < F().drives.size(); ++i) text += "\t48";
  text += "\n\n";
  // An anonymous file gives a true descriptor, so the host's own read, lseek and fstat serve it.
  // It gets no entry in fds, and the overrides pass it on.
  const int fd = memfd_create("cdrom-info", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != ssize_t(text.size())) {
    R().close(fd);
    return -1;
  }
  // Writing left the position at the end; without this the reader would see an empty file.
  R().lseek(fd, 0, SEEK_SET);
  return fd;
}

// Opens a drive in the order the kernel does: exclusive holders, a look at the medium, then,
// unless O_NONBLOCK is set, the tray and the disc. The descriptor and the Handle come last, so a
// refusal leaves no open counted.
int OpenNode(std::size_t i, int flags) {
  Fixture& f = F();
  std::lock_guard lock(f.mutex);
  DriveRt* rt = Runtime(i);
  if (!rt) return Fail(EIO);
  SharedState* s = rt->drive->state();
  const bool exclusive = flags & O_EXCL;
  {
    // The state's lock is taken for short blocks only and is free again before Ready is called.
    // The fixture's lock is held throughout.
    Locked l(s);
    // Only another exclusive holder refuses an exclusive open of a block device.
    if (exclusive && Opens(s, true) > 0) return Fail(EBUSY);
    // Every open looks for a change of medium first, and on one reads the disc's size afresh:
    // the drive's event and unit attention go.
    KernelPoll(s);
    s->unitAttention = 0;
  }
  if (!(flags & O_NONBLOCK)) {
    // An open for data closes the tray and needs a disc.
    {
      Locked l(s);
      CloseTray(s);
    }
    Sense why;
    // Whatever keeps the disc from being ready, the caller gets ENOMEDIUM; the sense in why is not
    // looked at.
    if (!rt->drive->Ready(&why)) return Fail(ENOMEDIUM);
  }
  // The kernel hands out a real descriptor number, so the number can't be given to another file
  // while this one is open, and dup or fcntl work on it. Ioctls, reads and seeks are caught by
  // number before they reach /dev/null.
  const int fd = R().open("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
  if (fd < 0) return -1;
  {
    Locked l(s);
    // The shared state has no room for another open. There is no Handle yet, so closing the
    // descriptor is all there is to undo.
    if (!AddOpen(s, exclusive)) {
      R().close(fd);
      return Fail(ENFILE);
    }
    // An open for data locks the door until the last close, as the cdrom layer's default is.
    if (!(flags & O_NONBLOCK)) s->doorLocked = 1;
  }
  // Made in place: a temporary Handle's end would count as a close.
  auto h = std::make_shared<Handle>();
  h->drive = i;
  h->flags = flags;
  h->exclusive = exclusive;
  f.fds[fd] = h;
  return fd;
}

// Opens of the node and of the kernel's drive list; null when the path is not ours.
bool OwnOpen(const char* path, int flags, int* fd) {
  // True means that the path was ours, not that the open worked: *fd may then be -1 with errno
  // set, and the caller must not try the host's open.
  if (!path) return false;
  // With no drive configured, the host's own list is opened.
  if (strcmp(path, kInfoPath) == 0 && !F().drives.empty()) {
    *fd = InfoFd();
    return true;
  }
  const int i = DriveOf(path);
  if (i < 0) return false;
  *fd = OpenNode(std::size_t(i), flags);
  return true;
}

template <typename St>
void FakeNode(St* st, std::size_t drive) {
  // Serves both stat and stat64, whose fields have the same names. What isn't set below stays
  // zero, the size among them, as for any block device node.
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  st->st_rdev = makedev(kSrMajor, F().drives[drive].minor);
  // This device number and the inode below are repeated in statx; the two must agree, or a program
  // comparing nodes would see two different files.
  st->st_dev = makedev(0, 5);
  st->st_ino = 4000 + drive;
  st->st_nlink = 1;
  st->st_gid = 24;  // cdrom
  st->st_blksize = kDataBytes;
}

int DriveOfFd(int fd) {
  Fixture& f = F();
  std::lock_guard lock(f.mutex);
  auto h = HandleOf(fd);
  return h ? int(h->drive) : -1;
}

// -- The cdrom layer's ioctls: each becomes a command to the drive, or a look at its state.

struct Ioctl {
  // One ioctl on one open drive. DeviceIoctl makes it for a single call and holds the fixture's
  // lock and the Handle meanwhile, so both references stay valid.
  Handle& h;
  Drive& d;
  Answer last;

  // Runs one CDB; false (and errno EIO) when the drive refused it. The kernel's own commands
  // take a unit attention and try again, as the sr driver does.
  bool Run(std::vector<std::uint8_t> cdb, std::uint8_t* buf, std::size_t len) {
    // Callers give only the bytes that matter; the rest of the 12-byte packet is zero.
    cdb.resize(12);
    for (int tries = 0; tries < 10; ++tries) {
      last = d.Execute(cdb.data(), cdb.size(), buf, len);
      // Sense key 6 is a unit attention, which is tried again up to ten runs in all. Another error
      // ends the loop at once.
      if (last.ok || last.sense.key != 0x06) break;
    }
    // Sense key 2 means not ready, which the caller sees as a missing medium.
    if (!last.ok) errno = last.sense.key == 2 ? ENOMEDIUM : EIO;
    return last.ok;
  }

  // The kernel asks the drive for the table of contents afresh.
  bool Toc(std::vector<std::uint8_t>* toc) {
    // Room for a 4-byte header and 100 descriptors of 8 bytes: 99 tracks and the lead-out. That is
    // 804 bytes, passed in the command as 3 and 36, high byte first.
    toc->assign(4 + 8 * 100, 0);
    return Run({0x43, 0, 0, 0, 0, 0, 0, std::uint8_t(toc->size() >> 8), std::uint8_t(toc->size())},
               toc->data(), toc->size());
  }

  // The kernel's filter for packets from ordinary users: the first set passes on any descriptor,
  // the second only on one open for writing, and an opcode in neither is refused.
  static bool Allowed(std::uint8_t op, bool writable) {
    static const std::set<std::uint8_t> readOk = {0x00, 0x03, 0x08, 0x12, 0x1A, 0x1B, 0x1C, 0x23, 0x25, 0x28,
                                                  0x2B, 0x2F, 0x37, 0x3C, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
                                                  0x48, 0x4A, 0x4B, 0x4D, 0x4E, 0x51, 0x52, 0x5A, 0x5C, 0x9E,
                                                  0xA0, 0xA4, 0xA5, 0xA8, 0xAC, 0xAD, 0xB9, 0xBA, 0xBE};
    static const std::set<std::uint8_t> writeOk = {0x0A, 0x15, 0x1E, 0x2A, 0x35, 0x55,
                                                   0x5B, 0xA6, 0xAA, 0xB6, 0xBB};
    return readOk.count(op) || (writable && writeOk.count(op));
  }

  bool Filter(std::uint8_t op) const {
    // O_RDONLY is zero, so the access bits are masked out and compared; O_WRONLY and O_RDWR both
    // count as writable. Root skips the table.
    return d.faults().root || Allowed(op, (h.flags & O_ACCMODE) != O_RDONLY);
  }

  int SendPacket(cdrom_generic_command* cgc) {
    // Checked before the drive sees the command, so a refused packet changes nothing there.
    if (!Filter(cgc->cmd[0])) return Fail(EPERM);
    // Run once, unlike in Run: a unit attention goes back to the caller, as sense data if it gave
    // a buffer and as EIO in any case.
    last = d.Execute(cgc->cmd, CDROM_PACKET_SIZE, cgc->buffer, cgc->buflen);
    cgc->stat = last.ok ? 0 : 0x02;
    if (!last.ok && cgc->sense) d.FixedSense(reinterpret_cast<std::uint8_t*>(cgc->sense), 18);
    return last.ok ? 0 : Fail(EIO);
  }

  int SgIo(sg_io_hdr* io) {
    // Scatter lists are not supported; the data must be one buffer at dxferp.
    if (io->interface_id != 'S' || io->iovec_count) return Fail(EINVAL);
    if (!io->cmdp || io->cmd_len < 6 || io->cmd_len > 16) return Fail(EINVAL);
    if (!Filter(io->cmdp[0])) return Fail(EPERM);
    last = d.Execute(io->cmdp, io->cmd_len, static_cast<std::uint8_t*>(io->dxferp), io->dxfer_len);
    // A command the drive refuses still makes the ioctl return 0. The failure is in the status
    // fields, the sense bytes and SG_INFO_CHECK, so a caller that looks only at the return value
    // misses it.
    io->status = last.ok ? 0 : 0x02;
    io->masked_status = last.ok ? 0 : 0x01;
    io->host_status = 0;
    io->driver_status = last.ok ? 0 : 0x08;
    // The bytes asked for but not delivered: 96 asked and 36 delivered leave 60, and a failed
    // command leaves all 96.
    io->resid = int(io->dxfer_len - (last.ok ? last.length : 0));
    io->sb_len_wr = 0;
    io->info = last.ok ? 0 : SG_INFO_CHECK;
    if (!last.ok && io->sbp && io->mx_sb_len)
      io->sb_len_wr = std::uint8_t(d.FixedSense(io->sbp, io->mx_sb_len));
    io->duration = 0;
    return 0;
  }

  int MediaChanged() {
    SharedState* s = d.state();
    Locked lock(s);
    KernelPoll(s);  // the kernel asks the drive on the way
    const int changed = s->mediaChanged;
    // Reading the flag clears it, and it lies in the shared state: of several programs asking,
    // only the first hears of a change.
    s->mediaChanged = 0;
    return changed;
  }

  int TimedMediaChange(cdrom_timed_media_change_info* info) {
    if (d.faults().noTimedChange) return Fail(ENOTTY);
    // Comes before the lock below because MediaChanged takes the state's lock itself.
    MediaChanged();  // the kernel looks at the drive's flag on the way, for every caller
    SharedState* s = d.state();
    Locked lock(s);
    // The caller passes the time of the last change it knows of and gets the current one back, so
    // each caller keeps its own account. With a change at 5000, passing 1000 sets the flag and
    // returns 5000; passing 5000 next time leaves it clear.
    info->media_flags = info->last_media_change < s->lastChangeMs ? MEDIA_CHANGED_FLAG : 0;
    info->last_media_change = s->lastChangeMs;
    return 0;
  }

  // arg is whatever the request defines: a structure to read or fill, a plain number, or nothing.
  int Call(unsigned req, void* arg) {
    SharedState* s = d.state();
    switch (req) {
      case CDROM_SEND_PACKET:
        return SendPacket(static_cast<cdrom_generic_command*>(arg));
      case SG_IO:
        return SgIo(static_cast<sg_io_hdr*>(arg));
      case CDROM_MEDIA_CHANGED:
        return MediaChanged();
      case CDROM_TIMED_MEDIA_CHANGE:
        return TimedMediaChange(static_cast<cdrom_timed_media_change_info*>(arg));
      case CDROM_DRIVE_STATUS: {
        Locked lock(s);
        s->unitAttention = 0;  // its TEST UNIT READY meets it
        // The order matters: an open tray is reported before a missing disc, and a disc still
        // becoming ready only when there is one.
        return s->trayOpen        ? CDS_TRAY_OPEN
               : !s->loaded       ? CDS_NO_DISC
               : s->becomingReady ? CDS_DRIVE_NOT_READY
                                  : CDS_DISC_OK;
      }
      case CDROM_DISC_STATUS: {
        Sense why;
        std::shared_ptr<Disc> disc = d.Ready(&why);
        // Additional sense code 0x3A is "medium not present"; other reasons give no information
        // about the disc.
        if (!disc) return why.asc == 0x3A ? CDS_NO_DISC : CDS_NO_INFO;
        return disc->HasData() ? (disc->HasAudio() ? CDS_MIXED : CDS_DATA_1) : CDS_AUDIO;
      }
      case CDROM_GET_CAPABILITY:
        return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION | CDC_MCN |
               CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
      case CDROMREADTOCHDR: {
        std::vector<std::uint8_t> toc;
        if (!Toc(&toc)) return -1;
        auto* hdr = static_cast<cdrom_tochdr*>(arg);
        hdr->cdth_trk0 = toc[2];
        hdr->cdth_trk1 = toc[3];
        return 0;
      }
      case CDROMREADTOCENTRY: {
        auto* e = static_cast<cdrom_tocentry*>(arg);
        std::vector<std::uint8_t> toc;
        if (!Toc(&toc)) return -1;
        // The first two bytes count what follows them, including the first and last track numbers,
        // so 2 less is the length of the descriptors. Three tracks and the lead-out give 34, hence
        // 32 bytes, and the loop visits offsets 4, 12, 20 and 28.
        const std::size_t n = (std::size_t(toc[0]) << 8 | toc[1]) - 2;
        for (std::size_t at = 4; at + 8 <= 4 + n; at += 8) {
          if (toc[at + 2] != e->cdte_track) continue;
          e->cdte_adr = toc[at + 1] >> 4;
          e->cdte_ctrl = toc[at + 1] & 0x0F;
          const std::uint32_t lba = std::uint32_t(toc[at + 4]) << 24 | std::uint32_t(toc[at + 5]) << 16 |
                                    std::uint32_t(toc[at + 6]) << 8 | toc[at + 7];
          if (e->cdte_format == CDROM_MSF) {
            ToMsf(lba, &e->cdte_addr.msf.minute, &e->cdte_addr.msf.second, &e->cdte_addr.msf.frame);
          } else {
            e->cdte_addr.lba = int(lba);
          }
          // Bit 2 of the control field marks a data track.
          e->cdte_datamode = (e->cdte_ctrl & 0x4) ? 1 : 0;
          return 0;
        }
        return Fail(EINVAL);
      }
      case CDROMSUBCHNL: {
        auto* sc = static_cast<cdrom_subchnl*>(arg);
        std::uint8_t b[16] = {};
        // Asked for in sector addresses whatever format the caller wants; the conversion to
        // minutes, seconds and frames is done below.
        if (!Run({0x42, 0, 0x40, 1, 0, 0, 0, 0, sizeof b}, b, sizeof b)) return -1;
        sc->cdsc_audiostatus = b[1];
        sc->cdsc_adr = b[5] >> 4;
        sc->cdsc_ctrl = b[5] & 0x0F;
        sc->cdsc_trk = b[6];
        sc->cdsc_ind = b[7];
        const std::uint32_t abs =
            std::uint32_t(b[8]) << 24 | std::uint32_t(b[9]) << 16 | std::uint32_t(b[10]) << 8 | b[11];
        const std::uint32_t rel =
            std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15];
        if (sc->cdsc_format == CDROM_MSF) {
          ToMsf(abs, &sc->cdsc_absaddr.msf.minute, &sc->cdsc_absaddr.msf.second, &sc->cdsc_absaddr.msf.frame);
          // The time within the track is split by plain division, with 75 frames a second and 4500
          // a minute: 4650 frames are 1 minute, 2 seconds, 0 frames.
          sc->cdsc_reladdr.msf.minute = std::uint8_t(rel / 4500);
          sc->cdsc_reladdr.msf.second = std::uint8_t(rel / 75 % 60);
          sc->cdsc_reladdr.msf.frame = std::uint8_t(rel % 75);
        } else {
          sc->cdsc_absaddr.lba = int(abs);
          sc->cdsc_reladdr.lba = int(rel);
        }
        return 0;
      }
      case CDROMPLAYMSF: {
        auto* m = static_cast<cdrom_msf*>(arg);
        return Run({0x47, 0, 0, m->cdmsf_min0, m->cdmsf_sec0, m->cdmsf_frame0, m->cdmsf_min1, m->cdmsf_sec1,
                    m->cdmsf_frame1},
                   nullptr, 0)
                   ? 0
                   : -1;
      }
      case CDROMPAUSE:
      case CDROMRESUME:
        // One command serves both; the resume bit in its last given byte tells them apart.
        return Run({0x4B, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(req == CDROMRESUME)}, nullptr, 0) ? 0 : -1;
      case CDROMSTOP:
        return Run({0x1B, 0, 0, 0, 0}, nullptr, 0) ? 0 : -1;
      case CDROMSTART:
        return Run({0x1B, 0, 0, 0, 1}, nullptr, 0) ? 0 : -1;
      case CDROMEJECT:
      case CDROMCLOSETRAY:
        // The SCSI layer answers these itself with START STOP UNIT, whoever else has the drive
        // open, and reports success whatever the drive said (a locked door stays shut).
        Run({0x1B, 0, 0, 0, std::uint8_t(req == CDROMEJECT ? 2 : 3)}, nullptr, 0);
        return 0;
      case CDROM_LOCKDOOR: {
        // Here arg is the number itself and not a pointer to it.
        const int lockIt = int(reinterpret_cast<std::uintptr_t>(arg) & 0xFFFFFFFF);
        Locked lock(s);
        s->keepLocked = lockIt != 0;
        // Unlocking while the drive doesn't have exactly one open is left to root; locking is open
        // to all callers.
        if (Opens(s) != 1 && !lockIt && !d.faults().root) return Fail(EBUSY);
        s->doorLocked = lockIt != 0;
        return 0;
      }
      case CDROMMULTISESSION: {
        auto* ms = static_cast<cdrom_multisession*>(arg);
        Sense why;
        if (!d.Ready(&why)) return Fail(ENOMEDIUM);
        // Each disc is reported as having one session that starts at sector 0.
        ms->xa_flag = 0;
        if (ms->addr_format == CDROM_MSF) {
          ToMsf(0, &ms->addr.msf.minute, &ms->addr.msf.second, &ms->addr.msf.frame);
        } else {
          ms->addr.lba = 0;
        }
        return 0;
      }
      case CDROM_GET_MCN: {
        std::uint8_t b[24] = {};
        if (!Run({0x42, 0, 0x40, 2, 0, 0, 0, 0, sizeof b}, b, sizeof b)) return -1;
        // The 13 digits follow the 8-byte header and the byte with the valid bit. The reply
        // doesn't end them with a zero, so the next line does.
        memcpy(static_cast<cdrom_mcn*>(arg)->medium_catalog_number, b + 9, 13);
        static_cast<cdrom_mcn*>(arg)->medium_catalog_number[13] = 0;
        return 0;
      }
      case CDROM_SELECT_SPEED:
        return 0;
      case CDROMVOLREAD: {
        auto* v = static_cast<cdrom_volctrl*>(arg);
        v->channel0 = v->channel1 = 255;
        v->channel2 = v->channel3 = 0;
        return 0;
      }
      case CDROMVOLCTRL:
        return 0;
      case CDROMREADAUDIO: {
        auto* ra = static_cast<cdrom_read_audio*>(arg);
        const std::uint32_t lba = ra->addr_format == CDROM_MSF
                                      ? FromMsf(ra->addr.msf.minute, ra->addr.msf.second, ra->addr.msf.frame)
                                      : std::uint32_t(ra->addr.lba);
        // At most 75 sectors, one second of sound, in a call.
        if (ra->nframes <= 0 || ra->nframes > CD_FRAMES) return Fail(EINVAL);
        const auto n = std::uint32_t(ra->nframes);
        // READ CD for sectors of type CD-DA with only the user data, which for audio is the whole
        // sector.
        return Run({0xBE, 0x04, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8),
                    std::uint8_t(lba), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 0x10},
                   ra->buf, std::size_t(n) * kRawBytes)
                   ? 0
                   : -1;
      }
      case CDROMREADMODE1:
      case CDROMREADRAW: {
        auto* m = static_cast<cdrom_msf*>(arg);
        // The caller's buffer holds the address on the way in and receives the sector on the way
        // out, so the address must be taken before the command runs.
        const std::uint32_t lba = FromMsf(m->cdmsf_min0, m->cdmsf_sec0, m->cdmsf_frame0);
        const bool raw = req == CDROMREADRAW;
        // Raw asks for any sector type with all its fields; the other request asks for mode 1 and
        // the user data alone.
        return Run({0xBE, std::uint8_t(raw ? 0 : 0x08), std::uint8_t(lba >> 24), std::uint8_t(lba >> 16),
                    std::uint8_t(lba >> 8), std::uint8_t(lba), 0, 0, 1, std::uint8_t(raw ? 0xF8 : 0x10)},
                   static_cast<std::uint8_t*>(arg), raw ? kRawBytes : kDataBytes)
                   ? 0
                   : -1;
      }
      case 0x5382: {  // SCSI_IOCTL_GET_IDLUN: host 0, channel 0, target minor, lun 0
        auto* id = static_cast<int*>(arg);
        id[0] = F().drives[h.drive].minor & 0xFF;
        id[1] = 0;
        return 0;
      }
      case 0x5386:  // SCSI_IOCTL_GET_BUS_NUMBER
        *static_cast<int*>(arg) = 0;
        return 0;
      case SG_GET_VERSION_NUM:
        *static_cast<int*>(arg) = 30527;
        return 0;
      case SG_EMULATED_HOST:
        *static_cast<int*>(arg) = 0;
        return 0;
      case SG_GET_TIMEOUT:
        // Handed back as the return value and not through arg: 60 seconds in hundredths.
        return 60 * 100;
      case SG_SET_TIMEOUT:
      case SG_SET_RESERVED_SIZE:
        return 0;
      case SG_GET_RESERVED_SIZE:
        *static_cast<int*>(arg) = 32768;
        return 0;
      case BLKSSZGET:
        *static_cast<int*>(arg) = int(kDataBytes);
        return 0;
      case BLKGETSIZE64:
      case BLKGETSIZE: {
        Sense why;
        std::shared_ptr<Disc> disc = d.Ready(&why);
        if (!disc) return Fail(ENOMEDIUM);
        // The whole disc up to the lead-out, counted in data sectors even for audio: 310 sectors
        // are 634880 bytes, or 1240 blocks of 512 for BLKGETSIZE.
        const std::uint64_t bytes = std::uint64_t(disc->LeadOut()) * kDataBytes;
        if (req == BLKGETSIZE64) {
          *static_cast<std::uint64_t*>(arg) = bytes;
        } else {
          *static_cast<unsigned long*>(arg) = bytes / 512;
        }
        return 0;
      }
      default:
        Log("unknown ioctl 0x%lx", req);
        return Fail(ENOTTY);
    }
  }
};

int DeviceIoctl(int fd, unsigned long request, void* arg, bool* ours) {
  Fixture& f = F();
  // Held until the command is done, so a process's threads reach its drives one at a time.
  std::lock_guard lock(f.mutex);
  auto h = HandleOf(fd);
  *ours = h != nullptr;
  // The value returned means nothing here; *ours is false and the caller asks the host.
  if (!h) return 0;
  DriveRt* rt = Runtime(h->drive);
  if (!rt) return Fail(EIO);
  PollIfDue(*rt);
  Ioctl call{*h, *rt->drive, {}};
  // The request is compared on its low 32 bits, as the kernel does.
  return call.Call(unsigned(request & 0xFFFFFFFF), arg);
}

// Block reads of 2048-byte sectors at a byte position.
ssize_t DeviceRead(Handle& h, void* buf, std::size_t n, std::uint64_t pos) {
  DriveRt* rt = Runtime(h.drive);
  if (!rt) return Fail(EIO);
  PollIfDue(*rt);
  {
    // A block read that meets the drive's unit attention fails, as the sr driver fails it.
    Locked lock(rt->drive->state());
    if (rt->drive->state()->unitAttention) {
      // Cleared as it is reported, so the error comes once and the next read goes through.
      rt->drive->state()->unitAttention = 0;
      return Fail(EIO);
    }
  }
  Sense why;
  std::shared_ptr<Disc> disc = rt->drive->Ready(&why);
  if (!disc) return Fail(ENOMEDIUM);
  const std::uint64_t size = std::uint64_t(disc->LeadOut()) * kDataBytes;
  // At or past the end a read gives 0, the end of the file; one that crosses the end is cut short
  // below.
  if (pos >= size || n == 0) return 0;
  n = std::size_t(std::min<std::uint64_t>(n, size - pos));
  // Whole sectors are read and the wanted part copied out. For 2000 bytes at 3000, first is 1 and
  // last is 4999 / 2048 = 2, and the copy starts 952 bytes into the two sectors.
  const auto first = std::uint32_t(pos / kDataBytes);
  const auto last = std::uint32_t((pos + n - 1) / kDataBytes);
  std::vector<std::uint8_t> blocks(std::size_t(last - first + 1) * kDataBytes);
  if (!rt->drive->ReadBlocks(first, last - first + 1, blocks.data(), &why)) return Fail(EIO);
  memcpy(buf, blocks.data() + pos % kDataBytes, n);
  return ssize_t(n);
}

ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t pos, bool advance, bool* ours) {
  Fixture& f = F();
  std::lock_guard lock(f.mutex);
  auto h = HandleOf(fd);
  *ours = h != nullptr;
  if (!h) return 0;
  if (pos < 0) return Fail(EINVAL);
  // With advance set, the position is the Handle's own and pos is ignored; read passes 0 there
  // only to get past the check above. Without it, as for pread, the Handle's position is neither
  // used nor moved.
  const ssize_t got = DeviceRead(*h, buf, n, std::uint64_t(advance ? h->offset : std::uint64_t(pos)));
  if (got > 0 && advance) h->offset += std::uint64_t(got);
  return got;
}

void Forget(int fd) {
  Fixture& f = F();
  std::lock_guard lock(f.mutex);
  // A number that isn't ours is no error. Erasing the last descriptor of a Handle runs its
  // destructor under this lock.
  f.fds.erase(fd);
}

void Share(int from, int to) {
  // The host's call failed, so there is no new descriptor to mark.
  if (to < 0) return;
  Fixture& f = F();
  std::lock_guard lock(f.mutex);
  auto h = HandleOf(from);
  // Both numbers now share one Handle, so the drive counts a single open until both are closed.
  if (h) f.fds[to] = h;
}

template <typename St>
int StatPath(const char* path, St* st, bool* ours) {
  // The 0 returned is the answer only when *ours is true; otherwise st is untouched and the caller
  // goes on to the host.
  const int i = DriveOf(path);
  *ours = i >= 0;
  if (i >= 0) FakeNode(st, std::size_t(i));
  return 0;
}

template <typename St>
int StatFd(int fd, St* st, bool* ours) {
  const int i = DriveOfFd(fd);
  *ours = i >= 0;
  if (i >= 0) FakeNode(st, std::size_t(i));
  return 0;
}

int OpenVa(const char* path, int flags, va_list ap, int dirfd, bool at) {
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
  int fd = -1;
  // An absolute path ignores dirfd, so openat can compare it as open does. A relative one is left
  // to the host.
  if ((!at || (path && path[0] == '/')) && OwnOpen(path, flags, &fd)) return fd;
  if (at) {
    static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(dirfd, path, flags, mode);
  }
  return R().open(path, flags, mode);
}

}  // namespace
}  // namespace cddrive

using namespace cddrive;

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = OpenVa(path, flags, ap, AT_FDCWD, false);
  va_end(ap);
  return fd;
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = OpenVa(path, flags, ap, AT_FDCWD, false);
  va_end(ap);
  return fd;
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = OpenVa(path, flags, ap, dirfd, true);
  va_end(ap);
  return fd;
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int fd = OpenVa(path, flags, ap, dirfd, true);
  va_end(ap);
  return fd;
}
// The names that the C library's fortified headers call when no mode is given. Without them a
// program built that way would open the drive past the overrides.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

FILE* fopen(const char* path, const char* mode) {
  // The C library's fopen opens files from inside the library, past the open override, so the list
  // needs an answer here too. The stream owns the descriptor and closes it.
  if (path && strcmp(path, kInfoPath) == 0 && !F().drives.empty()) return fdopen(InfoFd(), "r");
  return R().fopen(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  if (path && strcmp(path, kInfoPath) == 0 && !F().drives.empty()) return fdopen(InfoFd(), "r");
  return R().fopen64(path, mode);
}

int close(int fd) {
  // The mark goes first: once the descriptor is closed its number may be given out again.
  Forget(fd);
  return R().close(fd);
}

int dup(int fd) noexcept {
  const int to = R().dup(fd);
  Share(fd, to);
  return to;
}
int dup2(int fd, int to) noexcept {
  // dup2 closes the target silently, without a call to close, so its Handle is let go here. With
  // equal numbers nothing is closed and the Handle must stay.
  if (fd != to) Forget(to);
  const int got = R().dup2(fd, to);
  if (fd != to) Share(fd, got);
  return got;
}
int dup3(int fd, int to, int flags) noexcept {
  if (fd != to) Forget(to);
  const int got = R().dup3(fd, to, flags);
  // Needs no test for equal numbers: dup3 refuses those, and Share ignores the -1.
  Share(fd, got);
  return got;
}
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  // Taken at pointer width whatever the command is, which carries an integer argument through to
  // the host as well.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  const int got = R().fcntl(fd, cmd, arg);
  // These two commands return a new descriptor, which must lead to the same Handle. Other commands
  // act on the descriptor beneath.
  if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) Share(fd, got);
  return got;
}
int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl(fd, cmd, arg);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  bool ours = false;
  const int rc = DeviceIoctl(fd, request, arg, &ours);
  // A descriptor that isn't in the table goes to the host with its request unchanged.
  return ours ? rc : R().ioctl(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
  bool ours = false;
  const ssize_t got = ReadAt(fd, buf, n, 0, true, &ours);
  return ours ? got : R().read(fd, buf, n);
}
// Fortified programs call read and pread by these names, so they must lead to the same overrides.
ssize_t __read_chk(int fd, void* buf, size_t n, size_t) { return read(fd, buf, n); }
ssize_t pread(int fd, void* buf, size_t n, off_t pos) {
  bool ours = false;
  const ssize_t got = ReadAt(fd, buf, n, pos, false, &ours);
  return ours ? got : R().pread(fd, buf, n, pos);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t pos) { return pread(fd, buf, n, off_t(pos)); }
ssize_t __pread_chk(int fd, void* buf, size_t n, off_t pos, size_t) { return pread(fd, buf, n, pos); }
ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t pos, size_t) {
  return pread(fd, buf, n, off_t(pos));
}

off_t lseek(int fd, off_t pos, int whence) noexcept {
  Fixture& f = F();
  {
    std::lock_guard lock(f.mutex);
    // Only the Handle's position moves; the descriptor beneath is never sought. A position past
    // the end is accepted, and a read there gives 0.
    if (auto h = HandleOf(fd)) {
      std::int64_t base = 0;
      if (whence == SEEK_CUR) base = std::int64_t(h->offset);
      if (whence == SEEK_END) {
        Sense why;
        DriveRt* rt = Runtime(h->drive);
        std::shared_ptr<Disc> disc = rt ? rt->drive->Ready(&why) : nullptr;
        // The end is the lead-out in data sectors: with 310 sectors, -2048 from the end is 632832.
        // Without a ready disc the end is 0.
        base = disc ? std::int64_t(disc->LeadOut()) * kDataBytes : 0;
      }
      if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return Fail(EINVAL);
      if (base + pos < 0) return Fail(EINVAL);
      h->offset = std::uint64_t(base + pos);
      return off_t(h->offset);
    }
  }
  return R().lseek(fd, pos, whence);
}
off64_t lseek64(int fd, off64_t pos, int whence) noexcept { return lseek(fd, off_t(pos), whence); }

int stat(const char* path, struct stat* st) noexcept {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  // Looked up on the first call that needs the host and kept after that. The other overrides of
  // this family work the same way, each with its own name and structure.
  static auto next = Next<int (*)(const char*, struct stat*)>("stat");
  return next(path, st);
}
int stat64(const char* path, struct stat64* st) noexcept {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(const char*, struct stat64*)>("stat64");
  return next(path, st);
}
int lstat(const char* path, struct stat* st) noexcept {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(const char*, struct stat*)>("lstat");
  return next(path, st);
}
int lstat64(const char* path, struct stat64* st) noexcept {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(const char*, struct stat64*)>("lstat64");
  return next(path, st);
}
int fstat(int fd, struct stat* st) noexcept {
  bool ours = false;
  const int rc = StatFd(fd, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, st);
}
int fstat64(int fd, struct stat64* st) noexcept {
  bool ours = false;
  const int rc = StatFd(fd, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  return next(fd, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  bool ours = false;
  // An empty path with AT_EMPTY_PATH asks about dirfd itself, so the descriptor decides; in other
  // cases the path does.
  const int rc = (flags & AT_EMPTY_PATH) && !*path ? StatFd(dirfd, st, &ours) : StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return next(dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
  bool ours = false;
  const int rc = (flags & AT_EMPTY_PATH) && !*path ? StatFd(dirfd, st, &ours) : StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return next(dirfd, path, st, flags);
}
// The names older C libraries call the stat family by.
int __xstat(int ver, const char* path, struct stat* st) {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat*)>("__xstat");
  // A C library without this name leaves the pointer null, and calling it would crash, so the
  // caller gets ENOSYS.
  return next ? next(ver, path, st) : Fail(ENOSYS);
}
int __xstat64(int ver, const char* path, struct stat64* st) {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat64*)>("__xstat64");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}
int __lxstat(int ver, const char* path, struct stat* st) {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat*)>("__lxstat");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}
int __lxstat64(int ver, const char* path, struct stat64* st) {
  bool ours = false;
  const int rc = StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, const char*, struct stat64*)>("__lxstat64");
  return next ? next(ver, path, st) : Fail(ENOSYS);
}
int __fxstat(int ver, int fd, struct stat* st) {
  bool ours = false;
  const int rc = StatFd(fd, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, int, struct stat*)>("__fxstat");
  return next ? next(ver, fd, st) : Fail(ENOSYS);
}
int __fxstat64(int ver, int fd, struct stat64* st) {
  bool ours = false;
  const int rc = StatFd(fd, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, int, struct stat64*)>("__fxstat64");
  return next ? next(ver, fd, st) : Fail(ENOSYS);
}
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  bool ours = false;
  const int rc = (flags & AT_EMPTY_PATH) && !*path ? StatFd(dirfd, st, &ours) : StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, int, const char*, struct stat*, int)>("__fxstatat");
  return next ? next(ver, dirfd, path, st, flags) : Fail(ENOSYS);
}
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
  bool ours = false;
  const int rc = (flags & AT_EMPTY_PATH) && !*path ? StatFd(dirfd, st, &ours) : StatPath(path, st, &ours);
  if (ours) return rc;
  static auto next = Next<int (*)(int, int, const char*, struct stat64*, int)>("__fxstatat64");
  return next ? next(ver, dirfd, path, st, flags) : Fail(ENOSYS);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* sx) noexcept {
  // Both ways of naming a file are tried as in fstatat, by descriptor for an empty path and
  // otherwise by path.
  const int i = (flags & AT_EMPTY_PATH) && !*path ? DriveOfFd(dirfd) : DriveOf(path);
  if (i >= 0) {
    memset(sx, 0, sizeof *sx);
    // Tells the caller that the basic fields are filled in. They must match what FakeNode gives
    // for the same drive.
    sx->stx_mask = STATX_BASIC_STATS;
    sx->stx_mode = S_IFBLK | 0660;
    sx->stx_nlink = 1;
    sx->stx_gid = 24;
    sx->stx_blksize = kDataBytes;
    sx->stx_ino = 4000 + unsigned(i);
    sx->stx_rdev_major = kSrMajor;
    sx->stx_rdev_minor = unsigned(F().drives[std::size_t(i)].minor);
    sx->stx_dev_minor = 5;
    return 0;
  }
  static auto next = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
  return next(dirfd, path, flags, mask, sx);
}

int access(const char* path, int mode) noexcept {
  // Granted for any mode without asking the host, where the node need not exist.
  if (DriveOf(path) >= 0) return 0;
  static auto next = Next<int (*)(const char*, int)>("access");
  return next(path, mode);
}
int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  if (DriveOf(path) >= 0) return 0;
  static auto next = Next<int (*)(int, const char*, int, int)>("faccessat");
  return next(dirfd, path, mode, flags);
}

// The C library's own realpath walks the path with calls a preload cannot see.
char* realpath(const char* path, char* resolved) noexcept {
  if (DriveOf(path) >= 0) {
    // Without a buffer the caller gets an allocated copy to free, as from the C library. A drive's
    // path is its own resolved form.
    if (!resolved) return strdup(path);
    strncpy(resolved, path, PATH_MAX - 1);
    // strncpy leaves no terminator when the path fills the space, so the last byte is set here.
    resolved[PATH_MAX - 1] = 0;
    return resolved;
  }
  return R().realpath(path, resolved);
}
char* __realpath_chk(const char* path, char* resolved, size_t) noexcept { return realpath(path, resolved); }
char* canonicalize_file_name(const char* path) noexcept { return realpath(path, nullptr); }

}  // extern "C"
