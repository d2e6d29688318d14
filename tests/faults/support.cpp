// Shared checks of the fault suites.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

namespace faults {

namespace fs = std::filesystem;

std::string Drives(const Machine& m, const std::string& options) {
  return "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", options);
}

void ExpectIdle(const Json& d) {
  EXPECT_EQ(e2e::Text(d, 1001), "Extract");
  EXPECT_EQ(e2e::Text(d, 1011), "Play");
  EXPECT_EQ(e2e::Text(d, 1008), "");
  for (int id : {1000, 1001, 1011, 1004, 1012, 1017}) EXPECT_TRUE(e2e::Enabled(d, id)) << "control " << id;
  EXPECT_EQ(d["extractState"].AsInt(), 1);
  EXPECT_EQ(d["audioPlaying"].AsInt(), 0);
  for (const Json& box : d["boxes"].AsArray()) {
    EXPECT_FALSE(box["answer"].AsString().empty()) << "still open: " << box["text"].AsString();
  }
}

std::vector<std::string> LinesFrom(const Json& dump, const std::string& from) {
  std::vector<std::string> lines = e2e::Messages(dump);
  const long at = e2e::IndexOf(lines, from);
  if (at < 0) return {};
  return std::vector<std::string>(lines.begin() + at, lines.end());
}

std::vector<std::string> TrackFiles(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string().rfind("TRACK", 0) == 0) {
      found.push_back(fs::relative(it->path(), dir).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The header of a 16-bit 44100 Hz stereo WAV of `sectors` sectors.
void ExpectHeader(const std::string& bytes, std::uint32_t sectors) {
  ASSERT_GE(bytes.size(), 44u);
  const std::uint32_t dataSize = sectors * discgen::kSectorBytes;
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(bytes, 4), 36u + dataSize);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le32(bytes, 24), 44100u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le32(bytes, 40), dataSize);
}

}  // namespace

void ExpectWav(const fs::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
               std::uint32_t sectors) {
  ASSERT_TRUE(fs::exists(file)) << file;
  const std::string bytes = e2e::ReadFile(file);
  ASSERT_EQ(bytes.size(), 44u + std::size_t{sectors} * discgen::kSectorBytes) << file;
  ExpectHeader(bytes, sectors);
  EXPECT_TRUE(bytes.substr(44) == e2e::DiscBytes(desc, start, sectors)) << file << " differs from the disc";
}

std::uint32_t ExpectKeptPrefix(const fs::path& file, const discgen::DiscDesc& desc, std::uint32_t start,
                               std::uint32_t sectors, std::uint32_t blockSectors) {
  if (!fs::exists(file)) {
    ADD_FAILURE() << file << " was not kept";
    return 0;
  }
  const std::string bytes = e2e::ReadFile(file);
  const std::size_t block = std::size_t{blockSectors} * discgen::kSectorBytes;
  const std::size_t data = bytes.size() < 44 ? 0 : bytes.size() - 44;
  EXPECT_EQ(data % block, 0u) << file << " ends inside a block";
  const auto blocks = static_cast<std::uint32_t>(data / block);
  // The header states the sectors the part holds.
  ExpectHeader(bytes, blocks * blockSectors);
  EXPECT_LT(blocks * blockSectors, sectors) << "a Break keeps less than the whole track";
  EXPECT_TRUE(bytes.substr(44) == e2e::DiscBytes(desc, start, blocks * blockSectors))
      << file << " differs from the disc";
  return blocks;
}

namespace {

// Standard output of a command, or empty when it could not run.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::string Quoted(const fs::path& file) { return "'" + file.string() + "'"; }

}  // namespace

void ExpectReadersAgree(const fs::path& file) {
  ASSERT_TRUE(fs::exists(file)) << file;
  const auto length = static_cast<long>(fs::file_size(file));
  // Frames the header announces, in bytes, and the bytes the reader could read.
  const std::string py = Output(
      "python3 -c 'import sys, wave\n"
      "w = wave.open(sys.argv[1])\n"
      "n = w.getnframes()\n"
      "print(n * w.getsampwidth() * w.getnchannels(), len(w.readframes(n)))' " +
      Quoted(file) + " 2>&1");
  long announced = -1;
  long read = -1;
  EXPECT_EQ(std::sscanf(py.c_str(), "%ld %ld", &announced, &read), 2) << file << ": " << py;
  EXPECT_EQ(announced, length - 44) << file << ": the header announces other data than the file holds";
  EXPECT_EQ(read, length - 44) << file;

  const std::string info = Output("sndfile-info " + Quoted(file) + " 2>&1");
  EXPECT_EQ(info.find("should be"), std::string::npos) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\nLength : (\d+)\n)"))) << info;
  EXPECT_EQ(std::stol(m[1]), length) << info;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\nRIFF : (\d+)\n)"))) << info;
  EXPECT_EQ(std::stol(m[1]), length - 8) << info;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\ndata : (\d+)\n)"))) << info;
  EXPECT_EQ(std::stol(m[1]), length - 44) << info;
}

std::uint32_t TrackStart(const std::vector<std::uint32_t>& lengths, int track) {
  std::uint32_t start = 0;
  for (int t = 1; t < track; ++t) start += lengths[static_cast<std::size_t>(t - 1)];
  return start;
}

long CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

std::string HoldAfterFirstDump() {
  std::string script;
  for (int i = 0; i < 40; ++i) script += "dump\n";
  return script;
}

bool WaitForSize(const fs::path& file, std::uintmax_t bytes, int boundSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(file, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace faults
