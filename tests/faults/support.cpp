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

// options goes into the image entry of E:, as with the "speed=2" that slows a job enough to act
// during it.
std::string Drives(const Machine& m, const std::string& options) {
  return "C=" + m.c().string() + ";" + m.ImageEntry('E', "disc", options);
}

// Takes a dump made once the job has ended. The checks are all EXPECTs, so one run reports each
// control or state that is off.
void ExpectIdle(const Json& d) {
  EXPECT_EQ(e2e::Text(d, 1001), "Extract");
  EXPECT_EQ(e2e::Text(d, 1011), "Play");
  EXPECT_EQ(e2e::Text(d, 1008), "");
  for (int id : {1000, 1001, 1011, 1004, 1012, 1017}) EXPECT_TRUE(e2e::Enabled(d, id)) << "control " << id;
  EXPECT_EQ(d["extractState"].AsInt(), 1);
  EXPECT_EQ(d["audioPlaying"].AsInt(), 0);
  // A box whose answer is empty counts as still open.
  for (const Json& box : d["boxes"].AsArray()) {
    EXPECT_FALSE(box["answer"].AsString().empty()) << "still open: " << box["text"].AsString();
  }
}

// The result includes the line from itself and is empty when that line is absent, so callers check
// for empty before they erase the first element.
std::vector<std::string> LinesFrom(const Json& dump, const std::string& from) {
  std::vector<std::string> lines = e2e::Messages(dump);
  const long at = e2e::IndexOf(lines, from);
  if (at < 0) return {};
  return std::vector<std::string>(lines.begin() + at, lines.end());
}

std::vector<std::string> TrackFiles(const fs::path& dir) {
  std::vector<std::string> found;
  // With an error code in place of exceptions, a directory that cannot be opened yields an empty
  // list, and an error during the walk ends it.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (it->is_regular_file() && it->path().filename().string().rfind("TRACK", 0) == 0) {
      found.push_back(fs::relative(it->path(), dir).string());
    }
  }
  // Directory order is unspecified; sorting lets callers compare with a fixed list.
  std::sort(found.begin(), found.end());
  return found;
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

// Checks a WAV's header sizes against its real length through two separate readers, Python's wave
// module and sndfile-info. A failed ASSERT leaves only this function; the calling test goes on.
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
  // Starting at -1 makes output that cannot be parsed, such as a Python traceback, fail the
  // comparisons below too.
  long announced = -1;
  long read = -1;
  EXPECT_EQ(std::sscanf(py.c_str(), "%ld %ld", &announced, &read), 2) << file << ": " << py;
  EXPECT_EQ(announced, length - 44) << file << ": the header announces other data than the file holds";
  EXPECT_EQ(read, length - 44) << file;

  const std::string info = Output("sndfile-info " + Quoted(file) + " 2>&1");
  // sndfile-info adds "should be" to a size that disagrees with the file.
  EXPECT_EQ(info.find("should be"), std::string::npos) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\nLength : (\d+)\n)"))) << info;
  EXPECT_EQ(std::stol(m[1]), length) << info;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\nRIFF : (\d+)\n)"))) << info;
  // The RIFF size leaves out its own eight bytes of name and length: a file of 2396 bytes
  // announces 2388 here and 2352 for data.
  EXPECT_EQ(std::stol(m[1]), length - 8) << info;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\ndata : (\d+)\n)"))) << info;
  EXPECT_EQ(std::stol(m[1]), length - 44) << info;
}

long CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// Goes right after a script's first dump, giving the robot 40 more to work through before its next
// step while the test's action runs. Scripts end with a dump of their own, so LastDump() still
// shows the final state.
std::string HoldAfterFirstDump() {
  std::string script;
  for (int i = 0; i < 40; ++i) script += "dump\n";
  return script;
}

bool WaitForSize(const fs::path& file, std::uintmax_t bytes, int boundSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    // For a missing file file_size returns the largest value and sets ec, so the size test alone
    // would pass; !ec keeps the loop waiting until the file exists.
    if (fs::file_size(file, ec) >= bytes && !ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace faults
