// The driver on a cd: drive, the software drive behind it: a drive's read offset corrected so
// that every track reads as the image holds it (but for the zeros at the disc's two ends), with
// careful reads and without; the lead-out read where the drive reads there; the offset taken
// from AccurateRip's drive list; the drive's facts and each track's codes and pregap from the
// drive itself; the read report of what the reads did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "control.h"
#include "run.h"
#include "tests/support/files.h"
#include "tests/support/params.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdisc/discgen.h"

namespace {

using testsupport::PrintTo;

constexpr char kDevice[] = "/dev/sr6";
constexpr std::size_t kSec = 2352;

struct Disc {
  testsupport::TempDir tmp{"cddriver"};
  discgen::DiscDesc desc;
  discgen::WrittenDisc written;
  std::string bin;
  std::vector<std::pair<std::string, std::string>> extraEnv;

  explicit Disc(discgen::DiscDesc d) : desc(std::move(d)) {
    std::string error;
    if (!discgen::WriteDisc(desc, tmp.str(), &written, &error)) ADD_FAILURE() << error;
    if (!written.binPaths.empty()) bin = testsupport::ReadFile(written.binPaths[0]);
  }
  explicit Disc(std::vector<discgen::TrackDesc> tracks) : Disc(Desc(std::move(tracks))) {}
  static discgen::DiscDesc Desc(std::vector<discgen::TrackDesc> tracks) {
    discgen::DiscDesc d;
    d.tracks = std::move(tracks);
    return d;
  }

  cddrive::Ran Rip(const std::string& options, const std::vector<std::string>& commands,
                   const std::string& faults = "") const {
    std::vector<std::string> argv = {CDDRIVE_RIP, "cd", kDevice, options};
    argv.insert(argv.end(), commands.begin(), commands.end());
    auto env =
        cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, tmp.str(), {{kDevice, written.cuePath, faults}});
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return cddrive::RunWith(argv, env);
  }

  // Every track read, one after the other, as an extraction reads them.
  std::vector<std::string> ReadTracks(const std::string& options, const std::string& faults,
                                      cddrive::Ran* ran) const {
    std::vector<std::string> commands = {"read", tmp.File("tracks.raw")};
    for (const discgen::TrackLayout& t : written.layout.tracks) {
      commands.push_back(std::to_string(t.start));
      commands.push_back(std::to_string(t.sectors));
    }
    *ran = Rip(options, commands, faults);
    const std::string all = testsupport::ReadFile(tmp.File("tracks.raw"));
    std::vector<std::string> tracks;
    std::size_t at = 0;
    for (const discgen::TrackLayout& t : written.layout.tracks) {
      tracks.push_back(all.substr(std::min(at, all.size()), std::size_t(t.sectors) * kSec));
      at += std::size_t(t.sectors) * kSec;
    }
    return tracks;
  }

  std::string Track(std::size_t i) const {
    const discgen::TrackLayout& t = written.layout.tracks[i];
    return bin.substr(std::size_t(t.start) * kSec, std::size_t(t.sectors) * kSec);
  }
};

// "key=value" of the facts line that holds key.
std::string Fact(const std::string& out, const std::string& key) {
  const std::regex re("(^|[ \\n])" + key + "=([^ \\n]*)");
  std::smatch m;
  return std::regex_search(out, m, re) ? m[2].str() : "<none>";
}

// The first byte where two strings differ, for the failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "first difference at byte " + std::to_string(i) + " (sector " + std::to_string(i / kSec) + ") of " +
         std::to_string(a.size()) + "/" + std::to_string(b.size());
}

struct OffsetCase {
  const char* name;
  int offset;
};

class OffsetCorrection : public testing::TestWithParam<OffsetCase> {};

// Three tracks of audio that no two sectors share. What the correction takes from before sector 0
// (a negative offset) or from the lead-out (a positive one) is zeros, and nothing else differs.
TEST_P(OffsetCorrection, EveryTrackAsTheImageHoldsIt) {
  const int n = GetParam().offset;
  Disc disc({discgen::Audio(120), discgen::Audio(100), discgen::Audio(90)});
  const std::string faults = "offset=" + std::to_string(n);
  const std::size_t edge = std::size_t(std::abs(n)) * 4;
  for (const char* careful : {"", ",paranoia=off"}) {
    SCOPED_TRACE(*careful ? "one read a sector" : "careful reads");
    cddrive::Ran ran;
    const std::vector<std::string> tracks =
        disc.ReadTracks("offset=" + std::to_string(n) + careful, faults, &ran);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      std::string expected = disc.Track(i);
      if (n < 0 && i == 0) std::fill_n(expected.begin(), edge, '\0');
      if (n > 0 && i + 1 == tracks.size()) std::fill_n(expected.end() - std::ptrdiff_t(edge), edge, '\0');
      EXPECT_TRUE(tracks[i] == expected) << FirstDifference(tracks[i], expected);
    }
    // The zeros are the drive's and not the image's: the image has sound there.
    const std::string& edgeOfImage =
        n < 0 ? disc.Track(0).substr(0, edge) : disc.Track(2).substr(disc.Track(2).size() - edge);
    EXPECT_NE(edgeOfImage, std::string(edge, '\0'));
  }
  // Without the correction the drive's offset shows in every track.
  cddrive::Ran ran;
  const std::vector<std::string> plain = disc.ReadTracks("paranoia=off", faults, &ran);
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_FALSE(plain[i] == disc.Track(i)) << "track " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Offsets, OffsetCorrection,
                         testing::Values(OffsetCase{"Plus6", 6}, OffsetCase{"Plus667", 667},
                                         OffsetCase{"Minus491", -491}, OffsetCase{"Plus1776", 1776},
                                         OffsetCase{"Minus1164", -1164}),
                         testsupport::RowName());

// The sector a transfer ends with is kept for the next one, which starts there: a whole disc
// read in transfers of 27 sectors costs the drive hardly more sectors than the disc has.
TEST(OffsetCorrection, EachSectorReadOnce) {
  Disc disc({discgen::Audio(120), discgen::Audio(100), discgen::Audio(90)});
  cddrive::Ran ran;
  const std::vector<std::string> tracks = disc.ReadTracks("offset=667,paranoia=off", "offset=667", &ran);
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  cddrive::Control drive;
  std::string error;
  ASSERT_TRUE(drive.Open(disc.tmp.str(), kDevice, disc.written.cuePath, &error)) << error;
  // The disc has 310 sectors; without the kept sector every transfer would read one twice.
  EXPECT_LE(drive.Snapshot().sectorsRead, 310u + 3u);
}

// A data track is read as it is, never shifted; what an audio track's correction would take from
// it is zeros, as from the lead-out.
TEST(OffsetCorrection, DataTracksStayWhereTheyAre) {
  Disc disc({discgen::Audio(120), discgen::Data(60), discgen::Audio(80)});
  for (int n : {667, -491}) {
    SCOPED_TRACE("offset " + std::to_string(n));
    cddrive::Ran ran;
    const std::vector<std::string> tracks =
        disc.ReadTracks("offset=" + std::to_string(n), "offset=" + std::to_string(n), &ran);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const std::size_t edge = std::size_t(std::abs(n)) * 4;
    std::string first = disc.Track(0), last = disc.Track(2);
    if (n > 0) {
      std::fill_n(first.end() - std::ptrdiff_t(edge), edge, '\0');
      std::fill_n(last.end() - std::ptrdiff_t(edge), edge, '\0');
    } else {
      std::fill_n(first.begin(), edge, '\0');
      std::fill_n(last.begin(), edge, '\0');
    }
    EXPECT_TRUE(tracks[0] == first) << FirstDifference(tracks[0], first);
    EXPECT_TRUE(tracks[1] == disc.Track(1)) << FirstDifference(tracks[1], disc.Track(1));
    EXPECT_TRUE(tracks[2] == last) << FirstDifference(tracks[2], last);
  }
}

// A drive that reads into the lead-out gives the last track's tail from there; one that will not
// leaves zeros, and its facts no longer say it reads there. The last track's transfers end with
// one of 2 sectors, whose samples lie all past the lead-out.
TEST(Overread, TheLastTracksTailFromPastTheLeadOut) {
  Disc disc({discgen::Audio(100), discgen::Audio(56)});
  for (const char* careful : {"", ",paranoia=off"}) {
    SCOPED_TRACE(*careful ? "one read a sector" : "careful reads");
    cddrive::Ran ran;
    std::vector<std::string> tracks =
        disc.ReadTracks(std::string("offset=1776,overread") + careful, "offset=1776,overread", &ran);
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    EXPECT_TRUE(tracks[1] == disc.Track(1)) << FirstDifference(tracks[1], disc.Track(1));
  }
  cddrive::Ran ran = disc.Rip("offset=1776,overread",
                              {"facts", "read", disc.tmp.File("t.raw"), "100", "56", "facts"}, "offset=1776");
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  std::string expected = disc.Track(1);
  std::fill_n(expected.end() - 1776 * 4, 1776 * 4, '\0');
  EXPECT_TRUE(testsupport::ReadFile(disc.tmp.File("t.raw")) == expected);
  // Said before the read, taken back after the drive refused.
  const std::size_t second = ran.out.find("vendor=", 1);
  ASSERT_NE(second, std::string::npos) << ran.out;
  EXPECT_EQ(Fact(ran.out.substr(0, second), "overread"), "1") << ran.out;
  EXPECT_EQ(Fact(ran.out.substr(second), "overread"), "0") << ran.out;
}

// One record of AccurateRip's drive list: the offset, the name in 32 bytes, the submissions, the
// agreement.
std::string OffsetRecord(int offset, const std::string& name) {
  std::string r(69, '\0');
  r[0] = char(offset & 0xFF);
  r[1] = char((offset >> 8) & 0xFF);
  r.replace(2, std::min<std::size_t>(name.size(), 32), name.substr(0, 32));
  r[34] = 12;
  r.replace(38, 4, "100%");
  return r;
}

struct ListCase {
  const char* name;
  std::string list;  // the file's bytes; empty: no file
  const char* options;
  const char* offset;
  const char* source;
};

class OffsetList : public testing::TestWithParam<ListCase> {};

TEST_P(OffsetList, GivesTheDefaultAnOptionWins) {
  const ListCase& c = GetParam();
  Disc disc({discgen::Audio(60), discgen::Audio(50)});
  const std::string cache = disc.tmp.File("cache");
  std::filesystem::create_directories(cache + "/quillmar/accuraterip");
  if (!c.list.empty()) {
    std::ofstream(cache + "/quillmar/accuraterip/DriveOffsets.bin", std::ios::binary) << c.list;
  }
  disc.extraEnv = {{"XDG_CACHE_HOME", cache}};
  cddrive::Ran ran;
  const std::vector<std::string> tracks = disc.ReadTracks(c.options, "offset=-491", &ran);
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  ran = disc.Rip(c.options, {"facts"}, "offset=-491");
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_EQ(Fact(ran.out, "offset"), c.offset);
  EXPECT_EQ(Fact(ran.out, "source"), c.source);
  // The list's offset is the drive's own: track 2 reads as the image holds it.
  EXPECT_EQ(tracks[1] == disc.Track(1), std::string(c.offset) == "-491");
}

const std::string kOthers =
    OffsetRecord(6, "PLEXTOR - DVDR   PX-716A") + OffsetRecord(667, "PIONEER - BD-RW   BDR-XD05");
INSTANTIATE_TEST_SUITE_P(
    Lists, OffsetList,
    testing::Values(
        ListCase{"NamesTheDrive", kOthers + OffsetRecord(-491, "QUILLMAR - SOFTWARE CD"), "", "-491", "2"},
        ListCase{"CaseAndBlanksAside", OffsetRecord(-491, "Quillmar - Software  CD   "), "", "-491", "2"},
        ListCase{"AnotherProduct", OffsetRecord(-491, "QUILLMAR - SOFTWARE CD2"), "", "0", "0"},
        ListCase{"OptionWins", OffsetRecord(-491, "QUILLMAR - SOFTWARE CD"), "offset=6", "6", "1"},
        ListCase{"OtherDrivesOnly", kOthers, "", "0", "0"}, ListCase{"NoList", "", "", "0", "0"},
        // A list cut short is refused whole, even where its records name the drive.
        ListCase{"Truncated", (OffsetRecord(-491, "QUILLMAR - SOFTWARE CD") + kOthers).substr(0, 100), "",
                 "0", "0"},
        ListCase{"NotPrintable",
                 OffsetRecord(-491,
                              "QUILLMAR - SOFTWARE\x01"
                              "CD"),
                 "", "0", "0"},
        ListCase{"OffsetOutOfBounds", OffsetRecord(-20000, "QUILLMAR - SOFTWARE CD"), "", "0", "0"}),
    testsupport::RowName());

// The drive's own facts: its INQUIRY identity, the disc's codes read from its sub-channel and
// where each pregap begins, as the sub-channel tells it.
TEST(DriveFacts, IdentityCodesAndPregapsFromTheDrive) {
  discgen::DiscDesc d;
  d.catalog = "0724384260927";
  d.tracks = {discgen::Audio(100), discgen::Audio(90), discgen::Audio(80), discgen::Audio(70)};
  d.tracks[0].gap = 33;
  d.tracks[0].isrc = "USRC17607839";
  d.tracks[1].gap = 40;
  d.tracks[2].isrc = "GBAYE0000351";
  d.tracks[3].gap = 1;
  Disc disc(d);
  const cddrive::Ran ran = disc.Rip("", {"facts"});
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_EQ(Fact(ran.out, "vendor"), "QUILLMAR");
  EXPECT_EQ(ran.out.substr(ran.out.find("product=")).substr(0, 20), "product=SOFTWARE CD\n");
  EXPECT_EQ(Fact(ran.out, "revision"), "1.00");
  EXPECT_EQ(Fact(ran.out, "image"), "");
  EXPECT_EQ(Fact(ran.out, "catalog"), "0724384260927");
  EXPECT_EQ(Fact(ran.out, "verify"), "1");
  EXPECT_EQ(Fact(ran.out, "careful"), "1");
  const auto& t = disc.written.layout.tracks;
  std::ostringstream expected;
  expected << "track 1 pregap=" << t[0].start - 33 << " isrc=USRC17607839\n"
           << "track 2 pregap=" << t[1].start - 40 << " isrc=\n"
           << "track 3 pregap=" << t[2].start << " isrc=GBAYE0000351\n"
           << "track 4 pregap=" << t[3].start - 1 << " isrc=\n";
  EXPECT_NE(ran.out.find(expected.str()), std::string::npos) << ran.out;
  EXPECT_EQ(Fact(disc.Rip("verify=off", {"facts"}).out, "verify"), "0");
}

// cd-info, which asks the drive as libcdio does, reads the same codes from the software drive.
TEST(DriveFacts, CdInfoReadsTheSameCodes) {
  discgen::DiscDesc d;
  d.catalog = "4006381333931";
  d.tracks = {discgen::Audio(100), discgen::Audio(90)};
  d.tracks[1].isrc = "FRZ039800212";
  Disc disc(d);
  std::vector<std::string> argv = {CD_INFO, "--no-cddb", "--no-device-info", "--no-disc-mode", kDevice};
  const cddrive::Ran ran = cddrive::RunWith(
      argv,
      cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, disc.tmp.str(), {{kDevice, disc.written.cuePath, ""}}));
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_NE(ran.out.find("4006381333931"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("FRZ039800212"), std::string::npos) << ran.out;
}

// What the read report says of each stretch: every sector read, how many the careful reads read
// again or mended, which could not be read, and which came from one read alone.
struct ReportCase {
  const char* name;
  const char* options;
  const char* faults;
  int exitCode;
  const char* reads;
  const char* rereads;
  const char* repaired;
  const char* unverified;
  const char* madeUp;
  const char* positions;  // "*": not checked
};

class ReadReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ReadReport, OfTheSecondTrack) {
  const ReportCase& c = GetParam();
  Disc disc({discgen::Audio(100), discgen::Audio(60), discgen::Audio(50)});
  const cddrive::Ran ran =
      disc.Rip(c.options, {"read", disc.tmp.File("t.raw"), "0", "100", "100", "60"}, c.faults);
  ASSERT_EQ(ran.exitCode, c.exitCode) << ran.out << ran.err;
  const std::size_t second = ran.out.find("report", ran.out.find("report") + 1);
  ASSERT_NE(second, std::string::npos) << ran.out;
  const std::string report = ran.out.substr(second, ran.out.find('\n', second) - second);
  // "+": at least one; "*": not looked at.
  const auto check = [&](const char* key, const std::string& expected) {
    if (expected == "*") return;
    if (expected == "+") {
      EXPECT_NE(Fact(report, key), "0") << key << ": " << report;
    } else {
      EXPECT_EQ(Fact(report, key), expected) << key << ": " << report;
    }
  };
  check("reads", c.reads);
  check("rereads", c.rereads);
  check("repaired", c.repaired);
  check("unverified", c.unverified);
  check("madeup", c.madeUp);
  if (std::string(c.positions) != "*") {
    EXPECT_EQ(Fact(report, "positions"), c.positions) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadReport,
    testing::Values(
        ReportCase{"CleanCareful", "", "", 0, "60", "0", "0", "0", "0", ""},
        ReportCase{"CleanOneRead", "paranoia=off", "", 0, "60", "0", "0", "60", "0", "*"},
        ReportCase{
            "OneReadPositionsFromTheFirst", "paranoia=off", "", 0, "60", "0", "0", "60", "0",
            "100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120,121,122,123,"
            "124,125,126,127,128,129,130,131,132,133,134,135,136,137,138,139,140,141,142,143,144,145,146,147,"
            "148,149,150,151,152,153,154,155,156,157,158,159"},
        ReportCase{"DroppedSample", "", "drop=130", 0, "60", "+", "+", "0", "0", ""},
        ReportCase{"SometimesRight", "retries=3", "flaky=120-121:2", 0, "60", "+", "*", "0", "0", ""},
        // A read that fails delivers nothing from its failing transfer (127 to 153) on.
        ReportCase{"NeverReads", "retries=1", "fail=140-141", 1, "27", "*", "0", "0", "2", "140,141"},
        ReportCase{"NeverReadsOnce", "paranoia=off", "fail=140-141", 1, "27", "0", "0", "27", "+", "*"},
        // paranoia reads ahead into sector 150 and cannot verify it: the first transfer fails, and
        // its sectors, which the drive named none of, are all made up.
        ReportCase{"Garbage", "retries=0", "garbage=150", 1, "0", "0", "0", "0", "27", "*"}),
    testsupport::RowName());

}  // namespace
