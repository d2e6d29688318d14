// Tracks of a generated disc and the WAV files made of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mkdisc/discgen.h"

namespace testsupport {

// First sector of track `track` (1-based) of a disc of audio tracks with these lengths.
std::uint32_t TrackStart(const std::vector<std::uint32_t>& lengths, int track);
// First sector of track `track` (1-based) of a laid-out disc.
std::uint32_t TrackStart(const discgen::DiscLayout& layout, int track);

// The sectors [start, start + count) as the disc reads them.
std::string DiscBytes(const discgen::DiscDesc& desc, std::uint32_t start, std::uint32_t count);

// The header of a 16-bit 44100 Hz stereo WAV of `sectors` sectors.
void ExpectWavHeader(const std::string& bytes, std::uint32_t sectors);

// A 16-bit 44100 Hz WAV holding exactly the sectors [start, start + sectors) of the disc.
void ExpectWav(const std::filesystem::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
               std::uint32_t sectors);

// A WAV kept after a Break: whole blocks of `blockSectors` sectors from the track's start, as
// many as were read, behind a header that states them. Returns their number.
std::uint32_t ExpectKeptPrefix(const std::filesystem::path& file, const discgen::DiscDesc& desc,
                               std::uint32_t start, std::uint32_t sectors, std::uint32_t blockSectors);

// Appends v as four bytes, low byte first, as WAV and AccurateRip files hold their numbers.
void PutLe32(std::string* out, std::uint32_t v);
// A 16-bit 44100 Hz stereo WAV file of these sample bytes.
std::string Wav(const std::vector<std::uint8_t>& data);

}  // namespace testsupport
