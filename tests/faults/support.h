// Shared checks of the fault suites: the drive table of a test machine, the idle window, the
// files a job leaves and the bytes they must hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/wav.h"

namespace faults {

using e2e::Json;
using e2e::Machine;
using e2e::RobotResult;
using testsupport::ExpectKeptPrefix;
using testsupport::ExpectWav;
using testsupport::TrackStart;

// C: is the machine's c directory, E: the disc "disc" with the given fault options.
std::string Drives(const Machine& m, const std::string& options = "");

// The window after any end of a job or of playback: the buttons read "Extract" and "Play", the
// status field is empty, every control that a job or playback disables is enabled again and
// ExtractState is 1.
void ExpectIdle(const Json& dump);

// The lines of the message list from the first line equal to `from` on (empty when absent).
std::vector<std::string> LinesFrom(const Json& dump, const std::string& from);

// Every TRACKnn.* file below `dir`, as paths relative to it, sorted.
std::vector<std::string> TrackFiles(const std::filesystem::path& dir);

// Two independent readers take the WAV file as it is: python's wave module finds as many frames
// as the file holds, and sndfile-info finds RIFF and data sizes that match the file's length.
void ExpectReadersAgree(const std::filesystem::path& file);

// Count of lines equal to `line`.
long CountOf(const std::vector<std::string>& lines, const std::string& line);

// A script that holds the robot at its first dump until the gate of RunRobotGated has returned:
// enough further dumps to fill the small output pipe.
std::string HoldAfterFirstDump();

// Waits until `file` holds at least `bytes` bytes; false when it does not within `boundSeconds`.
bool WaitForSize(const std::filesystem::path& file, std::uintmax_t bytes, int boundSeconds);

}  // namespace faults
