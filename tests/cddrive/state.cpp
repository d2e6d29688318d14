// The shared state file: created and initialised once under an exclusive file lock, then mapped.
#include "state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cddrive {
namespace {

// Keeps one drive's state in a mapped file that several processes share. The first to map it
// initialises the mutex and the fields under a file lock and writes the magic; later ones find the
// magic and leave the contents alone. From then on the mutex, taken through Locked, guards the
// fields, and the tray functions edit them in place, going through Changed whenever a medium comes
// or goes.
constexpr std::uint32_t kMagic = 0x43444456;  // "CDDV"

void SetImage(SharedState* s, const std::string& image) {
  std::memset(s->image, 0, sizeof s->image);
  // The last byte stays zero from the memset, so a path longer than 1023 bytes is cut but still
  // terminated.
  std::strncpy(s->image, image.c_str(), sizeof s->image - 1);
}

// When a process started (field 22 of its stat), 0 when it is gone.
std::uint64_t StartTime(std::int32_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  // Straight to the kernel: in the preloaded library these calls are its own, under its locks.
  const int fd = int(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = ::syscall(SYS_read, fd, text, sizeof text - 1);
  ::syscall(SYS_close, fd);
  if (n <= 0) return 0;
  text[n] = 0;
  // The command name may hold spaces and parentheses: the fields count from its last ')'.
  const char* p = std::strrchr(text, ')');
  for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
  return p ? std::strtoull(p + 1, nullptr, 10) : 0;
}

bool Alive(const SharedState::Opener& o) {
  if (o.pid <= 0) return false;
  if (::kill(o.pid, 0) != 0 && errno == ESRCH) return false;
  return StartTime(o.pid) == o.started;
}

// The kernel sees a change of medium: its flag and timestamp, the drive's event.
void Changed(SharedState* s, MediaEvent event) {
  ++s->generation;
  s->mediaChanged = 1;
  s->lastChangeMs = NowMs();
  s->mediaEvent = event;
  // A drive reports its new medium once, to the next command, as unit attention.
  if (event == kNewMedia) s->unitAttention = 1;
  s->playing = 0;
  s->paused = 0;
}

}  // namespace

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // 5 s and 250,000,000 ns give 5250.
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

StateFile::~StateFile() {
  if (state_) munmap(state_, sizeof(SharedState));
}

bool StateFile::Map(const std::string& dir, const std::string& name, const std::string& image,
                    std::string* error) {
  const std::string path = dir + "/" + name + ".state";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Whoever comes first lays the state out; the others wait on the lock and find it ready.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && (st.st_size == sizeof(SharedState) ||
                                    (st.st_size == 0 && ftruncate(fd, sizeof(SharedState)) == 0));
  void* p = ok ? mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    *error = path + ": cannot be mapped";
    flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  auto* s = static_cast<SharedState*>(p);
  if (s->magic != kMagic) {
    std::memset(s, 0, sizeof *s);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    s->loaded = !image.empty() && ::access(image.c_str(), F_OK) == 0;
    s->awaitingImage = !image.empty() && !s->loaded;
    SetImage(s, image);
    // A disc that was put in before anyone looked: the kernel's flag is still pending.
    if (s->loaded) {
      s->mediaChanged = 1;
      s->lastChangeMs = NowMs();
      s->mediaEvent = kNewMedia;
      s->unitAttention = 1;
    }
    s->generation = 1;
    s->magic = kMagic;
  }
  flock(fd, LOCK_UN);
  ::close(fd);
  state_ = s;
  return true;
}

Locked::Locked(SharedState* s) : s_(s) {
  // EOWNERDEAD still grants the lock. Without marking the mutex consistent, the next unlock would
  // make it unusable for everyone.
  if (pthread_mutex_lock(&s_->mutex) == EOWNERDEAD) pthread_mutex_consistent(&s_->mutex);
}

Locked::~Locked() { pthread_mutex_unlock(&s_->mutex); }

void Eject(SharedState* s) {
  if (s->trayOpen) return;
  s->trayOpen = 1;
  if (s->loaded) {
    // The image name stays, so CloseTray can load the same disc again.
    s->loaded = 0;
    Changed(s, kMediaRemoval);
  }
}

void CloseTray(SharedState* s) {
  if (!s->trayOpen) return;
  s->trayOpen = 0;
  if (s->image[0]) {
    s->loaded = 1;
    Changed(s, kNewMedia);
  }
}

void LoadDisc(SharedState* s, const std::string& image) {
  // Replacing a loaded disc counts as two changes, a removal and an insertion. An empty image ends
  // with the tray closed and nothing loaded.
  Eject(s);
  SetImage(s, image);
  CloseTray(s);
}

void WatchImage(SharedState* s, bool exists) {
  if (s->trayOpen || !s->image[0]) return;
  if (s->loaded && !exists) {
    s->loaded = 0;
    s->awaitingImage = 1;
    Changed(s, kMediaRemoval);
  } else if (!s->loaded && s->awaitingImage && exists) {
    s->loaded = 1;
    s->awaitingImage = 0;
    Changed(s, kNewMedia);
  }
}

void KernelPoll(SharedState* s) {
  // GET EVENT STATUS NOTIFICATION first; TEST UNIT READY (which meets the unit attention) only
  // when the drive had no event to tell.
  if (s->mediaEvent != kNoEvent) {
    s->mediaEvent = kNoEvent;
  } else {
    s->unitAttention = 0;
  }
  s->lastPollMs = NowMs();
  ++s->polls;
}

int Opens(SharedState* s, bool exclusiveOnly) {
  int total = 0, exclusive = 0;
  bool pruned = false;
  for (SharedState::Opener& o : s->openers) {
    if (!o.opens) continue;
    if (!Alive(o)) {
      o = {};
      pruned = true;
      continue;
    }
    total += o.opens;
    exclusive += o.exclusive;
  }
  s->openCount = total;
  if (pruned && total == 0 && !s->keepLocked) s->doorLocked = 0;
  return exclusiveOnly ? exclusive : total;
}

bool AddOpen(SharedState* s, bool exclusive) {
  const std::int32_t pid = ::getpid();
  SharedState::Opener* mine = nullptr;
  for (SharedState::Opener& o : s->openers) {
    if (o.opens && o.pid == pid) mine = &o;
  }
  if (!mine) {
    Opens(s);  // frees the places of the dead
    for (SharedState::Opener& o : s->openers) {
      if (!o.opens) {
        mine = &o;
        *mine = {pid, 0, 0, StartTime(pid)};
        break;
      }
    }
  }
  if (!mine) return false;
  ++mine->opens;
  mine->exclusive += exclusive ? 1 : 0;
  ++s->openCount;
  return true;
}

void DropOpen(SharedState* s, bool exclusive) {
  const std::int32_t pid = ::getpid();
  for (SharedState::Opener& o : s->openers) {
    if (!o.opens || o.pid != pid) continue;
    --o.opens;
    if (exclusive && o.exclusive) --o.exclusive;
    if (!o.opens) o = {};
    break;
  }
  Opens(s);
}

void SwapDisc(SharedState* s, const std::string& image) {
  SetImage(s, image);
  s->trayOpen = 0;
  s->loaded = !image.empty();
  // One change only, so a process sees the generation rise by one and no removal event before the
  // new disc.
  Changed(s, s->loaded ? kNewMedia : kMediaRemoval);
}

}  // namespace cddrive
