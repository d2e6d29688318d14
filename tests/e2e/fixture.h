// Shared pieces of the end-to-end tests: a temporary machine (partitions and CD images), the
// generated discs, and readers for the robot's dump.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "json.h"
#include "robot_run.h"
#include "tests/support/wav.h"
#include "tools/mkdisc/discgen.h"

namespace e2e {

// A machine in a temporary directory: partition C is <tmp>/c (the current directory of the
// program, where its log lies), images live in <tmp>/img.
class Machine {
 public:
  // kind: how the CD images are put in their drives, "image" (the image reader), "cdio"
  // (libcdio's own driver under the real drive's code) or "cd" (a real drive's path end to end:
  // each image in a software drive /dev/srN that the robot's process sees).
  explicit Machine(std::string kind = "image");
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path c() const { return tmp_ / "c"; }
  std::filesystem::path img() const { return tmp_ / "img"; }
  // Another partition directory <tmp>/<name>, created.
  std::filesystem::path Partition(const std::string& name) const;

  // Writes a disc of audio tracks with these lengths (sectors) as <img>/<name>.cue.
  discgen::WrittenDisc WriteDisc(const std::vector<std::uint32_t>& sectors, const std::string& name = "disc");
  // Writes any described disc as <img>/<desc.name>.cue.
  discgen::WrittenDisc WriteDisc(const discgen::DiscDesc& desc);
  const discgen::DiscDesc& desc(const std::string& name = "disc") const;

  // The drive table entry of a drive holding disc `name`; `faults`, for a software drive, how it
  // misbehaves (see tests/cddrive/faults.h).
  std::string ImageEntry(char letter, const std::string& name = "disc", const std::string& options = "",
                         const std::string& faults = "") const;
  // The software drive that ImageEntry gave disc `name`, and where its shared state lies.
  std::string Device(const std::string& name = "disc") const;
  std::filesystem::path StateDir() const { return tmp_ / "cddrive"; }

  RobotResult Run(const std::string& script, const std::string& drives) const;
  // From now on the program's sound goes to this file (16-bit stereo samples) instead of nowhere.
  std::filesystem::path CaptureSound() const;

 private:
  TempDir tmp_;
  std::string kind_;
  std::vector<std::pair<std::string, discgen::DiscDesc>> discs_;
  // Software drives by disc name, in the order of their device numbers.
  mutable std::vector<std::pair<std::string, std::string>> cdDrives_;  // name, faults
  void WriteDriveEnvironment() const;
};

using testsupport::DiscBytes;

// Readers for one dump.
std::vector<std::string> Messages(const Json& dump);
std::string Text(const Json& dump, int id);
bool Enabled(const Json& dump, int id);
bool Visible(const Json& dump, int id);
std::set<long> Checked(const Json& dump);
// The menu items that cannot be chosen now (submenus included).
std::set<long> DisabledItems(const Json& dump);
// The checked items among the option items 258 to 290.
std::set<long> OptionChecks(const Json& dump);
// Lines of the message list added after the first `from` lines.
std::vector<std::string> MessagesFrom(const Json& dump, std::size_t from);

// The drive kinds the tests of one-file BIN/CUE discs run on.
inline const char* const kDriveKinds[] = {"image", "cdio", "cd"};
inline std::string KindName(const testing::TestParamInfo<const char*>& info) { return info.param; }

// Menu item ids of the CD-ROM drives.
constexpr int CdItem(char letter) { return 0x3710 + (letter - 'A' + 1); }

}  // namespace e2e
