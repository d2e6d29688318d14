// Files the program does not own: a replacement never writes through the old file, a delete
// removes only the file our handle made, and a drive keeps to the root it first opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "dos_test_support.h"

namespace {

using dostest::Create;
using dostest::kLogMode;
using dostest::kOutputMode;
using dostest::kPrecious;
using dostest::ReadFile;
using dostest::ScopedDrives;
using dostest::ScopedResolution;
using dostest::TempDir;
using dostest::WriteFile;
namespace fs = std::filesystem;

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void WriteAndClose(HFILE hf, const std::string& text) {
  ULONG written = 0;
  EXPECT_EQ(DosWrite(hf, text.data(), static_cast<ULONG>(text.size()), &written), NO_ERROR);
  EXPECT_EQ(DosClose(hf), NO_ERROR);
}

class NotOwned : public ::testing::TestWithParam<dos::BeneathResolution> {
 protected:
  NotOwned() : resolution_(GetParam()), drives_("C=" + root().string()) {}
  void SetUp() override { fs::create_directories(root()); }
  fs::path root() const { return tmp_.path() / "c"; }
  fs::path at(const std::string& rel) const { return root() / rel; }

  TempDir tmp_;
  ScopedResolution resolution_;
  ScopedDrives drives_;
};

// What else leads to the old file's content, and where that content must stay.
enum class Other { kHardLink, kHeldOpen, kLinkInside, kHardLinkOutside };

struct ReplaceCase {
  const char* name;
  Other other;
  ULONG mode;
};
const ReplaceCase kReplaceCases[] = {
    {"HardLinkOverwritten", Other::kHardLink, kOutputMode},
    {"HardLinkAsLog", Other::kHardLink, kLogMode},
    {"FileHeldOpenByAnother", Other::kHeldOpen, kOutputMode},
    {"LinkToAFileInside", Other::kLinkInside, kOutputMode},
    {"HardLinkOutsideTheDrive", Other::kHardLinkOutside, kOutputMode},
};

TEST_P(NotOwned, ReplacingGivesTheNameANewFileAndLeavesTheOldOneWhole) {
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directories(root() / "real");
    fs::remove_all(tmp_.path() / "outside");
    fs::create_directories(tmp_.path() / "outside");
    // `kept` must keep the old content; TRACK01.WAV is the name replaced.
    fs::path kept;
    int held = -1;
    switch (c.other) {
      case Other::kHardLink:
        kept = at("real/copy.wav");
        WriteFile(kept, kPrecious);
        fs::create_hard_link(kept, at("TRACK01.WAV"));
        break;
      case Other::kHeldOpen:
        WriteFile(at("TRACK01.WAV"), kPrecious);
        held = ::open(at("TRACK01.WAV").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        break;
      case Other::kLinkInside:
        kept = at("real/file.wav");
        WriteFile(kept, kPrecious);
        fs::create_symlink("real/file.wav", at("TRACK01.WAV"));
        break;
      case Other::kHardLinkOutside:
        kept = tmp_.path() / "outside" / "keep.wav";
        WriteFile(kept, kPrecious);
        fs::create_hard_link(kept, at("TRACK01.WAV"));
        break;
    }
    // The root is opened anew for each case: the drive keeps the directory it opened first.
    ScopedDrives drives("C=" + root().string());
    HFILE hf = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("C:\\track01.wav", &hf, &action, 44, FILE_ARCHIVED, 0x12, c.mode, nullptr), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    WriteAndClose(hf, "new");
    EXPECT_EQ(ReadFile(at("TRACK01.WAV")), "new" + std::string(41, '\0'));
    EXPECT_FALSE(fs::is_symlink(at("TRACK01.WAV")));
    if (held >= 0) {
      char buffer[16] = {};
      EXPECT_EQ(::pread(held, buffer, sizeof buffer, 0), static_cast<ssize_t>(sizeof kPrecious - 1));
      EXPECT_STREQ(buffer, kPrecious);
      ::close(held);
    } else {
      EXPECT_EQ(ReadFile(kept), kPrecious);
      EXPECT_EQ(fs::hard_link_count(kept), 1u);
    }
    // Nothing beside the name: the replacement was made and put in place whole.
    std::set<std::string> names = Entries(root());
    names.erase("real");
    EXPECT_EQ(names, std::set<std::string>{"TRACK01.WAV"});
  }
}

TEST_P(NotOwned, RefusedReplacementsLeaveTheOldFileAndNoTrace) {
  // A read-only file stays refused, as a truncating open was; so does a file held by a handle
  // that denies writing.
  WriteFile(at("ro.wav"), kPrecious);
  fs::permissions(at("ro.wav"), fs::perms::owner_read);
  WriteFile(at("held.wav"), kPrecious);
  HFILE holder = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\held.wav", &holder, &action, 0, 0, 0x01, 0x0020, nullptr), NO_ERROR);
  const struct {
    const char* name;
    APIRET rc;
  } cases[] = {{"C:\\ro.wav", ERROR_ACCESS_DENIED}, {"C:\\held.wav", ERROR_SHARING_VIOLATION}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HFILE hf = 0;
    // Root may write a read-only file: the check is the host's, so compare with what it says.
    const bool hostLetsWrite = ::access(at("ro.wav").c_str(), W_OK) == 0;
    const APIRET expected = std::string(c.name) == "C:\\ro.wav" && hostLetsWrite ? NO_ERROR : c.rc;
    const APIRET rc = Create(c.name, &hf, 44, 0x12, kOutputMode);
    EXPECT_EQ(rc, expected);
    if (rc == NO_ERROR) {
      DosClose(hf);
      continue;
    }
    EXPECT_EQ(ReadFile(at(c.name + 3)), kPrecious);
  }
  EXPECT_EQ(DosClose(holder), NO_ERROR);
  EXPECT_EQ(ReadFile(at("held.wav")), kPrecious);
  std::set<std::string> names = Entries(root());
  EXPECT_EQ(names, (std::set<std::string>{"held.wav", "ro.wav"}));
}

// How another file takes the name of the one the program made.
enum class Taker { kRenamedOver, kRemovedAndMade, kOtherCase };

struct DeleteCase {
  const char* name;
  Taker taker;
  bool closedFirst;  // the program's handle is closed before the other file comes
};
const DeleteCase kDeleteCases[] = {
    {"RenamedOverWhileOpen", Taker::kRenamedOver, false},
    {"RenamedOverAfterClose", Taker::kRenamedOver, true},
    {"RemovedAndMadeAgain", Taker::kRemovedAndMade, true},
    {"MadeUnderAnotherCase", Taker::kOtherCase, true},
};

TEST_P(NotOwned, DeletesRemoveOnlyTheFileTheProgramMade) {
  for (const auto del : {&DosDelete, &DosForceDelete}) {
    for (const DeleteCase& c : kDeleteCases) {
      SCOPED_TRACE(c.name);
      HFILE hf = 0;
      ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, 0x10, kOutputMode), NO_ERROR);
      if (c.closedFirst) {
        EXPECT_EQ(DosClose(hf), NO_ERROR);
      }
      const std::string mine = c.taker == Taker::kOtherCase ? "track01.wav" : "TRACK01.WAV";
      switch (c.taker) {
        case Taker::kRenamedOver:
          WriteFile(at("user.wav"), kPrecious);
          fs::rename(at("user.wav"), at("TRACK01.WAV"));
          break;
        case Taker::kRemovedAndMade:
        case Taker::kOtherCase:
          fs::remove(at("TRACK01.WAV"));
          WriteFile(at(mine), kPrecious);
          break;
      }
      EXPECT_EQ(del("C:\\TRACK01.WAV"), ERROR_FILE_NOT_FOUND);
      EXPECT_EQ(ReadFile(at(mine)), kPrecious);
      if (!c.closedFirst) {
        EXPECT_EQ(DosClose(hf), NO_ERROR);
      }
      fs::remove(at(mine));
    }
    // The program's own file goes, replaced or not, and so does a file it never made.
    for (const bool replaced : {false, true}) {
      if (replaced) WriteFile(at("TRACK01.WAV"), "old");
      HFILE hf = 0;
      ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, replaced ? 0x12 : 0x10, kOutputMode), NO_ERROR);
      EXPECT_EQ(DosClose(hf), NO_ERROR);
      EXPECT_EQ(del("C:\\track01.wav"), NO_ERROR);
      EXPECT_FALSE(fs::exists(at("TRACK01.WAV")));
    }
    WriteFile(at("TRACK02.WAV"), kPrecious);
    EXPECT_EQ(del("C:\\TRACK02.WAV"), NO_ERROR);
  }
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_P(NotOwned, TheDriveKeepsToTheRootItOpenedFirst) {
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, 0x10, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "one");
  // The root's path now names another directory through a link.
  const fs::path moved = tmp_.path() / "c.moved";
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::rename(root(), moved);
  fs::create_directory_symlink(elsewhere, root());

  ASSERT_EQ(Create("C:\\TRACK02.WAV", &hf, 44, 0x10, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "two");
  ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, 0x12, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "uno");
  EXPECT_EQ(DosCreateDir("C:\\MUSIC", nullptr), NO_ERROR);
  FSALLOCATE info{};
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &info, sizeof info), NO_ERROR);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(Entries(moved), (std::set<std::string>{"MUSIC", "TRACK01.WAV", "TRACK02.WAV"}));
  EXPECT_EQ(ReadFile(moved / "TRACK01.WAV").substr(0, 3), "uno");
  EXPECT_EQ(DosDelete("C:\\TRACK02.WAV"), NO_ERROR);
  EXPECT_FALSE(fs::exists(moved / "TRACK02.WAV"));
  fs::remove(root());
}

// A finished part takes the old file's name in one step; the old file's other names keep it, and
// a part somebody else's file has taken the place of does not move.
TEST_P(NotOwned, AMovedPartReplacesTheNameAndOnlyTheProgramsOwnPartMoves) {
  WriteFile(at("TRACK01.WAV"), "old");
  fs::create_hard_link(at("TRACK01.WAV"), at("kept.wav"));
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\TRACK01.$00", &hf, 0, 0x10, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "new");
  EXPECT_EQ(ReadFile(at("TRACK01.WAV")), "old");
  EXPECT_EQ(DosMoveReplace("C:\\TRACK01.$00", "C:\\track01.wav"), NO_ERROR);
  EXPECT_EQ(ReadFile(at("TRACK01.WAV")), "new");
  EXPECT_EQ(ReadFile(at("kept.wav")), "old");
  EXPECT_EQ(Entries(root()), (std::set<std::string>{"TRACK01.WAV", "kept.wav"}));
  // The moved file is still the program's own under its new name: a delete of it removes it.
  EXPECT_EQ(DosDelete("C:\\TRACK01.WAV"), NO_ERROR);

  ASSERT_EQ(Create("C:\\TRACK02.$00", &hf, 0, 0x10, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "part");
  WriteFile(at("user.wav"), kPrecious);
  fs::rename(at("user.wav"), at("TRACK02.$00"));
  WriteFile(at("TRACK02.WAV"), "old");
  EXPECT_EQ(DosMoveReplace("C:\\TRACK02.$00", "C:\\TRACK02.WAV"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadFile(at("TRACK02.$00")), kPrecious);
  EXPECT_EQ(ReadFile(at("TRACK02.WAV")), "old");

  fs::create_directory(at("TRACK03.WAV"));
  ASSERT_EQ(Create("C:\\TRACK03.$00", &hf, 0, 0x10, kOutputMode), NO_ERROR);
  WriteAndClose(hf, "part");
  EXPECT_EQ(DosMoveReplace("C:\\TRACK03.$00", "C:\\TRACK03.WAV"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosMoveReplace("C:\\NONE.$00", "C:\\NONE.WAV"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosMoveReplace("C:\\TRACK03.$00", "C:\\GONE\\TRACK03.WAV"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadFile(at("TRACK03.$00")), "part");
}

INSTANTIATE_TEST_SUITE_P(Resolutions, NotOwned, ::testing::ValuesIn(dostest::kResolutions),
                         dostest::ResolutionName);

}  // namespace
