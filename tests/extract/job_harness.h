// Test support for the extraction job: a generated disc on an image drive, target partitions in
// a temporary directory, a dialog on the recording view with the controls the job touches, and a run of
// Extract_Thread that answers its message boxes and fails after a bound instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"
#include "tests/support/worker_dialog.h"
#include "tools/mkdisc/discgen.h"

namespace extract_test {

inline constexpr USHORT kLoadToc = 1000, kExtract = 1001, kTrackList = 1004, kStatus = 1008, kPlay = 1011,
                        kDriveBox = 1012, kTargetDir = 1017, kMessages = 1023;

// Track 1 has three full blocks of 27 sectors and a final block of 19, track 2 is a multiple of
// 27 sectors, track 3 is shorter than one block.
inline constexpr std::uint32_t kTrackSectors[] = {100, 54, 10};

class JobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Replaces the drive table: C: and Q: (with quota, when not 0) are partitions below the temporary
  // directory, D: a FAT partition, E: the disc with the given fault options.
  void UseDrives(const std::string& discOptions, std::uint64_t quota = 0);
  // The partitions of the drive box and PartitionList (drive letters), and the selected entry.
  void UsePartitions(const std::string& letters, int selected);
  void SelectTracks(const std::vector<int>& lines);
  void OpenLog();

  // Runs Extract_Thread as button 1001 does and handles the dialog's messages until the thread
  // has ended; message boxes are answered from `answers` in order. False after the bound.
  bool RunJob();

  // Host path of a drive's directory (c, d, q) and of a file below it.
  std::string HostPath(const std::string& relative) const;
  std::vector<std::uint8_t> ReadHostFile(const std::string& relative) const;
  bool HostFileExists(const std::string& relative) const;
  std::string LogText();
  // Removes everything below a directory of the temporary tree.
  void EmptyDir(const std::string& relative) const;
  // Empties the message list and the record of status texts.
  void ClearLines();

  // The sectors of a track (1-based) as the disc reads them.
  static std::vector<std::uint8_t> TrackBytes(int track);
  static std::uint32_t TrackStart(int track);

  std::vector<std::string> Lines() const;
  std::string Text(USHORT id) const;
  bool Enabled(USHORT id) const;

  HWND dialog = 0;
  std::deque<ULONG> answers;
  std::vector<pm::MessageBoxState> boxes;  // every box the run showed, as answered
  std::vector<std::string> statusTexts;    // every text set on 1008, in order
  // Called on the dialog's thread after each text set on 1008.
  std::function<void(const std::string&)> onStatus;

 private:
  std::unique_ptr<testsupport::WorkerDialog> worker_;
};

}  // namespace extract_test
