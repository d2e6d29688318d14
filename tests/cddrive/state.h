// The drive's device-wide state, shared by every process that opens the drive: the tray and the
// medium in it, the kernel's media-change flag, the door lock and the open count. It lives in a
// small file mapped by each process, so a test can change the disc while the program runs.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

namespace cddrive {

// GET EVENT STATUS NOTIFICATION media event codes, as a drive queues them.
enum MediaEvent : std::uint32_t { kNoEvent = 0, kEjectRequest = 1, kNewMedia = 2, kMediaRemoval = 3 };

struct SharedState {
  std::uint32_t magic;
  pthread_mutex_t mutex;     // process-shared and robust: a process may die holding it
  std::uint64_t generation;  // counts every change of medium; a process reopens its disc on a new one
  std::int32_t trayOpen;
  std::int32_t loaded;         // a disc lies in the tray
  char image[1024];            // the disc's image while loaded
  std::int32_t mediaChanged;   // the kernel's CDROM_MEDIA_CHANGED flag, cleared only by that ioctl
  std::int64_t lastChangeMs;   // when the kernel last saw a change, for CDROM_TIMED_MEDIA_CHANGE
  std::uint32_t mediaEvent;    // the drive's pending media event, cleared by a polled GESN
  std::int32_t doorLocked;     // PREVENT MEDIUM REMOVAL / CDROM_LOCKDOOR
  std::int32_t openCount;      // open file descriptions of the node, for EJECT's EBUSY
  std::int32_t becomingReady;  // commands that still answer "becoming ready" after a load
  std::int32_t awaitingImage;  // the tray holds an image file that does not exist (yet)
  // Audio play through the drive's own output.
  std::int32_t playing, paused;
  std::uint32_t playFrom, playTo;  // sectors
  std::int64_t playStartMs;        // when play (or the resume) began at playFrom
  // Counters a test waits on.
  std::uint64_t sectorsRead;         // audio or data sectors delivered by reads
  std::uint64_t readsWithoutMedium;  // reads refused because no medium was there
  std::uint64_t commands;            // packets the drive answered
  std::uint64_t damagedReads;        // reads that met a failing or garbled sector
  std::uint64_t playsStarted;        // PLAY AUDIO commands that started the drive's output
  // The drive's unit attention (06/28), pending from a new medium until one command has met it.
  std::int32_t unitAttention;
  // The kernel's own: CDROM_LOCKDOOR's keep-locked, its disk event poll, and who has the node
  // open, by process, so that a process that exits without close() closes it as the kernel does.
  std::int32_t keepLocked;
  std::int64_t lastPollMs;
  std::uint64_t polls;  // times the kernel took the drive's event and unit attention
  struct Opener {
    std::int32_t pid, opens, exclusive;
    std::uint64_t started;  // the process's start time, against a reused pid
  } openers[64];
};

// Monotonic milliseconds, comparable between processes.
std::int64_t NowMs();

// One drive's shared state, mapped from <dir>/<name>.state; created on first use with the tray
// closed on `image` (empty: no disc).
class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  bool Map(const std::string& dir, const std::string& name, const std::string& image, std::string* error);
  SharedState* get() const { return state_; }

 private:
  SharedState* state_ = nullptr;
};

// Holds the shared state's lock for one scope.
class Locked {
 public:
  explicit Locked(SharedState* s);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SharedState* s_;
};

// Changes of medium, as the drive's tray and the kernel's poll see them. Call with the lock held.
void Eject(SharedState* s);
void LoadDisc(SharedState* s, const std::string& image);  // closes the tray on this disc
void CloseTray(SharedState* s);
void SwapDisc(SharedState* s, const std::string& image);  // another disc at once, tray never seen open
// An image file that is missing is an empty tray; its appearance is the disc's insertion.
void WatchImage(SharedState* s, bool exists);

// The kernel's look at the drive for events (its periodic poll, CDROM_MEDIA_CHANGED): it takes
// the drive's media event, or, when there is none, its unit attention. Call with the lock held.
void KernelPoll(SharedState* s);
// The open file descriptions of the node, of live processes only (exclusive ones alone if
// asked); the last close of a process that died unlocks the door as the kernel's release does.
int Opens(SharedState* s, bool exclusiveOnly = false);
// One more (or one fewer) open of this process; false when the table of openers is full.
bool AddOpen(SharedState* s, bool exclusive);
void DropOpen(SharedState* s, bool exclusive);

}  // namespace cddrive
