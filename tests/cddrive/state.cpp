// The shared state file: created and initialised once under an exclusive file lock, then mapped.
#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The kernel sees a change of medium: its flag and timestamp, the drive's event.
void Changed(SharedState* s, MediaEvent event) {
  ++s->generation;
  s->mediaChanged = 1;
  s->lastChangeMs = NowMs();
  s->mediaEvent = event;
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
  // A new file has size 0 and is grown with zero bytes, so its magic cannot match and the setup
  // below runs. A file of another size is refused.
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
    // A named image that is absent is remembered, so that WatchImage can insert it once it
    // appears.
    s->awaitingImage = !image.empty() && !s->loaded;
    SetImage(s, image);
    // A disc that was put in before anyone looked: the kernel's flag is still pending.
    if (s->loaded) {
      s->mediaChanged = 1;
      s->lastChangeMs = NowMs();
      s->mediaEvent = kNewMedia;
    }
    s->generation = 1;
    // Written last: if a process dies during the setup, the next one finds no magic and starts
    // over.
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

void SwapDisc(SharedState* s, const std::string& image) {
  SetImage(s, image);
  s->trayOpen = 0;
  s->loaded = !image.empty();
  // One change only, so a process sees the generation rise by one and no removal event before the
  // new disc.
  Changed(s, s->loaded ? kNewMedia : kMediaRemoval);
}

}  // namespace cddrive
