// The control channel: changes of medium and counters, on the shared state.
#include "control.h"

#include <sched.h>

#include <thread>

namespace cddrive {

// Changes a software drive from outside, through the shared state that Open maps, so Open has to
// succeed before the other methods are called. Each method that changes the state holds its lock
// throughout and either calls the drive's own functions or sets a field. Snapshot copies the state
// under that lock, and WaitFor tests such copies until one satisfies the caller. Environment
// stands apart: it builds the variables for the program that is to use the drives.
bool Control::Open(const std::string& stateDir, const std::string& device, const std::string& image,
                   std::string* error) {
  return file_.Map(stateDir, device.substr(device.rfind('/') + 1), image, error);
}

void Control::Eject() {
  Locked lock(file_.get());
  // The qualifier is needed: a bare Eject here would find this member, not the function that works
  // on the state.
  cddrive::Eject(file_.get());
}

void Control::CloseTray() {
  Locked lock(file_.get());
  cddrive::CloseTray(file_.get());
}

void Control::Load(const std::string& image) {
  Locked lock(file_.get());
  LoadDisc(file_.get(), image);
}

void Control::Swap(const std::string& image) {
  Locked lock(file_.get());
  SwapDisc(file_.get(), image);
}

void Control::ConsumeFlag() {
  Locked lock(file_.get());
  // Its ioctl asks the drive on the way, as the kernel does: the drive's event and unit
  // attention go too.
  KernelPoll(file_.get());
  file_.get()->mediaChanged = 0;
}

void Control::KernelPollNow() {
  Locked lock(file_.get());
  KernelPoll(file_.get());
}

void Control::BecomingReady(int commands) {
  Locked lock(file_.get());
  file_.get()->becomingReady = commands;
}

SharedState Control::Snapshot() const {
  Locked lock(file_.get());
  return *file_.get();
}

bool Control::WaitFor(const std::function<bool(const SharedState&)>& state,
                      std::chrono::seconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition sees a copy with the lock released, so it may take its time, but a state shorter
  // than the 2 ms pause can be missed.
  while (!state(Snapshot())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> Environment(const std::string& preload,
                                                             const std::string& stateDir,
                                                             const std::vector<DriveSetting>& drives) {
  std::vector<std::pair<std::string, std::string>> env = {{"LD_PRELOAD", preload},
                                                          {"CDDRIVE_STATE", stateDir}};
  for (std::size_t i = 0; i < drives.size(); ++i) {
    // The first drive has no number: three drives give CDDRIVE_DEVICE, CDDRIVE_DEVICE1 and
    // CDDRIVE_DEVICE2.
    const std::string suffix = i ? std::to_string(i) : "";
    env.emplace_back("CDDRIVE_DEVICE" + suffix, drives[i].device);
    env.emplace_back("CDDRIVE_IMAGE" + suffix, drives[i].image);
    env.emplace_back("CDDRIVE_FAULTS" + suffix, drives[i].faults);
  }
  return env;
}

}  // namespace cddrive
