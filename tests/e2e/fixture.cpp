// The temporary machine and the dump readers of the end-to-end tests.
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "control.h"

namespace e2e {

namespace fs = std::filesystem;

// Builds the machine a test runs on: it writes generated discs into the img directory, turns them
// into drive table entries and hands script and entries to the robot, whose dump the free
// functions at the end read. For kind "cd", ImageEntry also registers a software drive, whose
// place in cdDrives_ gives its device number, and rewrites the environment file. So ImageEntry
// must come before Device and before the run that uses the drive.
Machine::Machine(std::string kind) : kind_(std::move(kind)) {
  fs::create_directories(c());
  fs::create_directories(img());
}

fs::path Machine::Partition(const std::string& name) const {
  fs::path p = tmp_ / name;
  fs::create_directories(p);
  return p;
}

discgen::WrittenDisc Machine::WriteDisc(const std::vector<std::uint32_t>& sectors, const std::string& name) {
  discgen::DiscDesc desc;
  desc.name = name;
  for (std::uint32_t n : sectors) desc.tracks.push_back(discgen::Audio(n));
  return WriteDisc(desc);
}

discgen::WrittenDisc Machine::WriteDisc(const discgen::DiscDesc& desc) {
  discgen::WrittenDisc written;
  std::string error;
  if (!discgen::WriteDisc(desc, img().string(), &written, &error)) throw std::runtime_error(error);
  // Recorded only after the write succeeded, so desc() finds no disc whose files failed.
  discs_.emplace_back(desc.name, desc);
  return written;
}

// The reference points into discs_, which may move when it grows, so take it after the last
// WriteDisc.
const discgen::DiscDesc& Machine::desc(const std::string& name) const {
  for (const auto& [n, d] : discs_) {
    if (n == name) return d;
  }
  throw std::runtime_error("no disc " + name);
}

// Gives, for example, "E=cd:/dev/sr0,offset=6" for the first software drive; the other kinds name
// the cue file in place of the device.
std::string Machine::ImageEntry(char letter, const std::string& name, const std::string& options,
                                const std::string& faults) const {
  std::string entry = std::string(1, letter) + "=" + kind_ + ":";
  if (kind_ == "cd") {
    auto it =
        std::find_if(cdDrives_.begin(), cdDrives_.end(), [&](const auto& d) { return d.first == name; });
    if (it == cdDrives_.end()) {
      cdDrives_.emplace_back(name, faults);
    } else if (!faults.empty()) {
      // A known disc keeps its device number and only its faults are replaced; empty faults leave
      // the earlier ones in force.
      it->second = faults;
    }
    WriteDriveEnvironment();
    entry += Device(name);
  } else {
    entry += (img() / (name + ".cue")).string();
  }
  if (!options.empty()) entry += "," + options;
  return entry;
}

std::string Machine::Device(const std::string& name) const {
  for (std::size_t i = 0; i < cdDrives_.size(); ++i) {
    if (cdDrives_[i].first == name) return "/dev/sr" + std::to_string(i);
  }
  throw std::runtime_error("no software drive holds " + name);
}

// The robot's process reads this beside its work directory and puts the drives under it.
void Machine::WriteDriveEnvironment() const {
  std::vector<cddrive::DriveSetting> drives;
  for (const auto& [name, faults] : cdDrives_) {
    drives.push_back({Device(name), (img() / (name + ".cue")).string(), faults});
  }
  fs::create_directories(StateDir());
  std::string text;
  for (const auto& [key, value] :
       cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, StateDir().string(), drives)) {
    text += key + "=" + value + "\n";
  }
  WriteFile(tmp_ / "cddrive.env", text);
}

fs::path Machine::CaptureSound() const {
  const fs::path sound = tmp_ / "sound.raw";
  // ALSA's file plugin writes the raw samples, without a header, and passes them on to a null
  // device, so no sound card is needed.
  WriteFile(tmp_ / "alsa.conf", "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                                    sound.string() + "\"\n  format \"raw\"\n}\n");
  return sound;
}

RobotResult Machine::Run(const std::string& script, const std::string& drives) const {
  return RunRobot(c(), script, drives);
}

std::vector<std::string> Messages(const Json& dump) { return dump["messages"].Strings(); }

std::vector<std::string> MessagesFrom(const Json& dump, std::size_t from) {
  std::vector<std::string> all = Messages(dump);
  // Without this check a `from` past the end would form an iterator outside the vector.
  if (from >= all.size()) return {};
  return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
}

// The dump keys its controls by decimal id; an absent id gives a null value and so reads as empty
// text.
std::string Text(const Json& dump, int id) { return dump["texts"][std::to_string(id)].AsString(); }

bool Enabled(const Json& dump, int id) { return dump["enabled"][std::to_string(id)].AsBool(); }

bool Visible(const Json& dump, int id) { return dump["visible"][std::to_string(id)].AsBool(); }

std::set<long> Checked(const Json& dump) {
  std::vector<long> ids = dump["checked"].Ints();
  return std::set<long>(ids.begin(), ids.end());
}

std::set<long> DisabledItems(const Json& dump) {
  std::vector<long> ids = dump["disabledItems"].Ints();
  return std::set<long>(ids.begin(), ids.end());
}

std::set<long> OptionChecks(const Json& dump) {
  std::set<long> out;
  for (long id : Checked(dump)) {
    if (id >= 258 && id <= 290) out.insert(id);
  }
  return out;
}

}  // namespace e2e
