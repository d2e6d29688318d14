// DosGetInfoBlocks and DosQueryModuleName: the executable on the drive whose root holds it.
#include <algorithm>
#include <thread>

#include "dos_test_support.h"

namespace {

using dostest::ScopedDrives;
using dostest::TempDir;
namespace fs = std::filesystem;

// The executable's host path and its old-system spelling below a given root.
fs::path Exe() { return fs::read_symlink("/proc/self/exe"); }

// Takes the executable's path relative to root, turns the slashes and puts the drive in front: for
// /b/t/mod, root /b and letter D the result is D:\t\mod. The root must hold the executable, or the
// relative part would begin with "..".
std::string Below(const fs::path& root, char letter) {
  std::string rel = fs::relative(Exe(), root).string();
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return std::string{letter, ':', '\\'} + rel;
}

// Asks for the name by the module handle from the process block and cuts the result at the first
// zero byte. The code is returned and the name is set on failure as well, so tests can check what
// a failed call left in the buffer.
APIRET ModuleName(std::string* name, ULONG size = 512) {
  PIB* pib = nullptr;
  TIB* tib = nullptr;
  EXPECT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  // The filler is not zero, so an empty name afterwards proves that the call itself wrote a
  // terminator at the front.
  std::string buffer(size, '\x7F');
  const APIRET rc = DosQueryModuleName(pib->pib_hmte, size, buffer.data());
  *name = buffer.substr(0, buffer.find('\0'));
  return rc;
}

// For an executable /b/t/mod the nested roots "/", /b and /b/t would give C:\b\t\mod, D:\t\mod and
// E:\mod. The later rows reverse the table order, swap the letters and add a trailing slash, so
// neither position nor letter can decide the winner.
TEST(ModuleName, LongestRootHoldingTheExecutableWins) {
  const fs::path dir = Exe().parent_path();
  const fs::path parent = dir.parent_path();
  const struct {
    std::string table;
    std::string expected;
  } cases[] = {
      {"C=/", Below("/", 'C')},
      {"C=/;D=" + parent.string(), Below(parent, 'D')},
      {"C=/;D=" + parent.string() + ";E=" + dir.string(), Below(dir, 'E')},
      {"E=" + dir.string() + ";D=" + parent.string() + ";C=/", Below(dir, 'E')},
      {"D=" + dir.string() + "/;C=" + parent.string(), Below(dir, 'D')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ScopedDrives drives(c.table);
    std::string name;
    EXPECT_EQ(ModuleName(&name), NO_ERROR);
    EXPECT_EQ(name, c.expected);
  }
}

TEST(ModuleName, NoDriveHoldsTheExecutable) {
  TempDir dir;
  // E: names the executable's own file, but as a disc image, which is no directory root and must
  // not count as holding it.
  ScopedDrives drives("C=" + dir.str() + ";E=image:" + Exe().string());
  std::string name;
  EXPECT_EQ(ModuleName(&name), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(name, "");
}

TEST(ModuleName, BufferTooSmallAndUnknownModule) {
  ScopedDrives drives("C=/");
  const std::string full = Below("/", 'C');
  std::string name;
  // A buffer of exactly the name's length has no room for the terminator: a name of 20 characters
  // needs 21 bytes. One byte more, below, is enough.
  EXPECT_EQ(ModuleName(&name, static_cast<ULONG>(full.size())), ERROR_BAD_LENGTH);
  EXPECT_EQ(name, "");
  EXPECT_EQ(ModuleName(&name, static_cast<ULONG>(full.size() + 1)), NO_ERROR);
  EXPECT_EQ(name, full);
  char buffer[512];
  PIB* pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  // The handle next to the real one stands for a module the call does not know.
  EXPECT_EQ(DosQueryModuleName(pib->pib_hmte + 1, sizeof buffer, buffer), ERROR_INVALID_HANDLE);
}

// Either output pointer may be null when the caller wants just the other block. Two calls must
// return the same process block address, not two equal copies.
TEST(InfoBlocks, ProcessBlockIsOneAndMainThreadIsOne) {
  PIB* first = nullptr;
  PIB* second = nullptr;
  TIB* tib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &first), NO_ERROR);
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &second), NO_ERROR);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->pib_ulpid, static_cast<PID>(::getpid()));
  EXPECT_NE(first->pib_hmte, 0u);
  ASSERT_NE(tib->tib_ptib2, nullptr);
  EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u);
}

// Each thread's block names a stack that holds the thread's own frames, the main thread's as
// much as a started one's.
TEST(InfoBlocks, ThreadBlockHoldsTheThreadsOwnStack) {
  // Shared by both threads, so each measures its own frame against its own block. A failed ASSERT
  // leaves only this lambda.
  const auto check = [](const char* which) {
    SCOPED_TRACE(which);
    TIB* tib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&tib, nullptr), NO_ERROR);
    // The frame's own address: AddressSanitizer may keep locals on a stack of its own.
    const auto* here = static_cast<const char*>(__builtin_frame_address(0));
    const auto* base = static_cast<const char*>(tib->tib_pstack);
    const auto* limit = static_cast<const char*>(tib->tib_pstacklimit);
    ASSERT_NE(base, nullptr);
    // The base is the lower address and the limit the upper one, with the current frame strictly
    // between them.
    EXPECT_LT(base, here);
    EXPECT_LT(here, limit);
    EXPECT_GE(limit - base, 64 * 1024);
  };
  check("main thread");
  std::thread other([&] { check("a started thread"); });
  other.join();
}

}  // namespace
