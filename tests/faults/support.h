// Shared checks of the fault suites: the drive table of a test machine, the idle window, the
// files a job leaves and the bytes they must hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace faults {

using e2e::Json;
using e2e::Machine;
using e2e::RobotResult;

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

// A 16-bit 44100 Hz WAV holding exactly the sectors [start, start + sectors) of the disc.
void ExpectWav(const std::filesystem::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
               std::uint32_t sectors);

// A WAV kept after a Break: whole blocks of `blockSectors` sectors from the track's start, as
// many as were read, behind a header that states them. Returns their number.
std::uint32_t ExpectKeptPrefix(const std::filesystem::path& file, const discgen::DiscDesc& desc,
                               std::uint32_t start, std::uint32_t sectors, std::uint32_t blockSectors);

// Two independent readers take the WAV file as it is: python's wave module finds as many frames
// as the file holds, and sndfile-info finds RIFF and data sizes that match the file's length.
void ExpectReadersAgree(const std::filesystem::path& file);

// First sector of track `track` (1-based) of a disc of audio tracks with these lengths.
std::uint32_t TrackStart(const std::vector<std::uint32_t>& lengths, int track);

// Count of lines equal to `line`.
long CountOf(const std::vector<std::string>& lines, const std::string& line);

// A script that holds the robot at its first dump until the gate of RunRobotGated has returned:
// enough further dumps to fill the small output pipe.
std::string HoldAfterFirstDump();

// Waits until `file` holds at least `bytes` bytes; false when it does not within `boundSeconds`.
bool WaitForSize(const std::filesystem::path& file, std::uintmax_t bytes, int boundSeconds);

}  // namespace faults
