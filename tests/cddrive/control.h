// The control channel of the software drive: what a test (or a person, through cddrive-control)
// does to the drive while a program uses it, through the drive's shared state.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "state.h"

namespace cddrive {

class Control {
 public:
  // Maps the state of `device` (its name, e.g. sr0) in `stateDir`; a new state starts with the
  // tray closed on `image` (empty: no disc).
  bool Open(const std::string& stateDir, const std::string& device, const std::string& image,
            std::string* error);

  void Eject();
  void CloseTray();
  void Load(const std::string& image);
  void Swap(const std::string& image);
  // Another program asks CDROM_MEDIA_CHANGED and so takes the flag from everyone else (and, as
  // the kernel asks the drive then, the drive's media event and unit attention).
  void ConsumeFlag();
  // The kernel's disk event poll runs once now, whenever its timer would run it next.
  void KernelPollNow();
  // The next `commands` commands that need the disc answer "becoming ready".
  void BecomingReady(int commands);

  SharedState Snapshot() const;
  // Waits until `state` holds; false when it did not within the bound.
  bool WaitFor(const std::function<bool(const SharedState&)>& state,
               std::chrono::seconds bound = std::chrono::seconds(60)) const;

 private:
  StateFile file_;
};

// The environment that puts the software drive under a program: the preload, the state directory
// and each drive's device, image and faults.
struct DriveSetting {
  std::string device, image, faults;
};
std::vector<std::pair<std::string, std::string>> Environment(const std::string& preload,
                                                             const std::string& stateDir,
                                                             const std::vector<DriveSetting>& drives);

}  // namespace cddrive
