// Whole files read and written in one call, in binary; the machine's block devices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
// Replaces the file with `data`, making its directory first.
void WriteFile(const std::filesystem::path& path, const std::string& data);
// The first block device of the machine, or empty when it has none.
std::string SomeBlockDevice();

}  // namespace testsupport
