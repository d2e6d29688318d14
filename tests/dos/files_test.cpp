// Files: DosOpen actions, modes and return codes, sharing, writes, quotas, deletes, stale handles.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include "dos_test_support.h"

namespace {

using dostest::Create;
using dostest::kLogMode;
using dostest::kOutputMode;
using dostest::ReadFile;
using dostest::ScopedDrives;
using dostest::TempDir;
using dostest::WriteFile;
namespace fs = std::filesystem;

// Gives the tests two partitions on a temporary directory: C: is its root and D: is the fat
// subdirectory, which SetUp makes before a test body runs. The tests act through Dos calls on
// drive names and check the result through host paths from at(), so a wrong return code and a
// wrong effect on disk both show. Where other holders matter, a second handle or a forked process
// keeps the file open.
class Files : public ::testing::Test {
 protected:
  Files() : drives_("C=" + dir_.str() + ";D=fat:" + (dir_.path() / "fat").string()) {}
  void SetUp() override { fs::create_directories(dir_.path() / "fat"); }
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }

  // Must stay ahead of drives_, whose initializer reads this path. Members are destroyed in
  // reverse order, so the drive mapping also goes before the directory it points at.
  TempDir dir_;
  ScopedDrives drives_;
};

// What stands at C:\f.dat before the call: nothing, a file holding kOld, or a directory of that
// name.
enum class Setup { kNone, kExisting, kDirectory };

struct OpenCase {
  const char* what;
  Setup setup;
  const char* name;
  ULONG size;
  ULONG flags;
  ULONG mode;
  APIRET rc;
  ULONG action;                        // when rc is 0
  // Checked on failures too, so a refused open that still emptied or created the file is caught.
  std::optional<std::string> content;  // of "C:\f.dat" afterwards; none: it does not exist
};

const char kOld[] = "existing";

TEST_F(Files, OpenReturnCodesAndActions) {
  // Built with an explicit length because a string made from a literal would end at its first zero
  // byte. A new or replaced file holds its requested size in zeros.
  const std::string sized(44, '\0');
  const std::string one(1, '\0');
  // In the flags, the low digit says what to do with a file that exists (0 fail, 1 open, 2
  // replace) and 0x10 allows creating one. So 0x12 on an existing file gives FILE_TRUNCATED and
  // size 1 leaves one zero byte, while 0x11 with size 5 opens it, ignores the size and keeps the 8
  // old bytes.
  const OpenCase cases[] = {
      {"create new", Setup::kNone, "C:\\f.dat", 44, 0x10, kOutputMode, NO_ERROR, FILE_CREATED, sized},
      {"create new, exists", Setup::kExisting, "C:\\f.dat", 44, 0x10, kOutputMode, ERROR_OPEN_FAILED, 0,
       kOld},
      {"replace", Setup::kExisting, "C:\\f.dat", 1, 0x12, kLogMode, NO_ERROR, FILE_TRUNCATED, one},
      {"replace, new", Setup::kNone, "C:\\f.dat", 1, 0x12, kLogMode, NO_ERROR, FILE_CREATED, one},
      {"open existing", Setup::kExisting, "C:\\f.dat", 9, 0x01, 0x0040, NO_ERROR, FILE_EXISTED, kOld},
      {"open existing, new", Setup::kNone, "C:\\f.dat", 0, 0x01, 0x0040, ERROR_FILE_NOT_FOUND, 0,
       std::nullopt},
      {"open or create, exists", Setup::kExisting, "C:\\f.dat", 5, 0x11, 0x0042, NO_ERROR, FILE_EXISTED,
       kOld},
      {"open or create, new", Setup::kNone, "C:\\f.dat", 0, 0x11, 0x0042, NO_ERROR, FILE_CREATED, ""},
      {"missing directory", Setup::kNone, "C:\\nodir\\f.dat", 1, 0x10, kOutputMode, ERROR_PATH_NOT_FOUND, 0,
       std::nullopt},
      {"missing directory, replace", Setup::kNone, "C:\\nodir\\f.dat", 1, 0x12, kLogMode,
       ERROR_PATH_NOT_FOUND, 0, std::nullopt},
      {"missing directory, open", Setup::kNone, "C:\\nodir\\f.dat", 0, 0x01, 0x0040, ERROR_PATH_NOT_FOUND, 0,
       std::nullopt},
      {"a directory", Setup::kDirectory, "C:\\f.dat", 0, 0x01, 0x0040, ERROR_ACCESS_DENIED, 0, std::nullopt},
      {"a directory, create new", Setup::kDirectory, "C:\\f.dat", 44, 0x10, kOutputMode, ERROR_ACCESS_DENIED,
       0, std::nullopt},
      {"bad name", Setup::kNone, "C:\\f?.dat", 1, 0x10, kOutputMode, ERROR_INVALID_NAME, 0, std::nullopt},
      {"long name on fat", Setup::kNone, "D:\\TRACKNUMBER05.WAV", 1, 0x10, kOutputMode,
       ERROR_FILENAME_EXCED_RANGE, 0, std::nullopt},
      {"no such drive", Setup::kNone, "Q:\\f.dat", 1, 0x10, kOutputMode, ERROR_INVALID_DRIVE, 0,
       std::nullopt},
      {"partition opened whole", Setup::kNone, "C:", 0, 0x01, 0x8030, ERROR_ACCESS_DENIED, 0, std::nullopt},
      {"no action", Setup::kExisting, "C:\\f.dat", 0, 0x00, 0x0040, ERROR_INVALID_PARAMETER, 0, kOld},
      {"bad action", Setup::kExisting, "C:\\f.dat", 0, 0x03, 0x0040, ERROR_INVALID_PARAMETER, 0, kOld},
      {"bad access", Setup::kExisting, "C:\\f.dat", 0, 0x01, 0x0043, ERROR_INVALID_ACCESS, 0, kOld},
      {"no share mode", Setup::kExisting, "C:\\f.dat", 0, 0x12, 0x0001, ERROR_INVALID_ACCESS, 0, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a file or a directory and accepts a missing path, so no case sees what the one
    // before it left.
    fs::remove_all(at("f.dat"));
    if (c.setup == Setup::kExisting) WriteFile(at("f.dat"), kOld);
    if (c.setup == Setup::kDirectory) fs::create_directory(at("f.dat"));
    HFILE hf = 0;
    ULONG action = 0;
    const APIRET rc = DosOpen(c.name, &hf, &action, c.size, FILE_ARCHIVED, c.flags, c.mode, nullptr);
    EXPECT_EQ(rc, c.rc);
    if (rc == NO_ERROR) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(DosClose(hf), NO_ERROR);
    }
    // In the directory cases f.dat still exists, as a directory, so an empty content there does
    // not mean that the path is missing.
    if (c.setup != Setup::kDirectory) {
      // The refused cases count most here: "no share mode" asks for a replace with 0x12, and the
      // old text must survive because the mode is rejected before the file is touched.
      if (c.content) {
        EXPECT_EQ(ReadFile(at("f.dat")), *c.content);
      } else {
        EXPECT_FALSE(fs::exists(at("f.dat")));
      }
    }
  }
}

// Two opens of the same file, in order. The check runs both ways: the second open fails if it asks
// for access the first denies, or denies access the first already has. For 0x0021 then 0x0020, the
// second wants only to read, but denies writers while one is open. The table serves both the
// one-process and the two-process test.
struct ShareCase {
  ULONG firstMode;
  ULONG secondMode;
  bool conflict;
};

// access: 0 read, 1 write, 2 read/write; share: 0x10 deny all, 0x20 deny write, 0x30 deny read,
// 0x40 deny none.
const ShareCase kShareCases[] = {
    {0x0021, 0x0021, true},   // two writers, each denying writers
    {0x0021, 0x0040, false},  // a reader that allows everything beside a writer that denies writers
    {0x0021, 0x0020, true},   // a reader denying writers while a writer is open
    {0x0020, 0x0020, false},  // two readers denying writers
    {0x0010, 0x0040, true},   // deny all
    {0x0030, 0x0041, false},  // deny read lets a writer in
    {0x0030, 0x0040, true},   // but no reader
    {0x0042, 0x0042, false},  // deny none both ways
    {0x0042, 0x0012, true},   // a new deny-all beside an open reader/writer
};

TEST_F(Files, SharingModesAreEnforcedAmongOpenHandles) {
  const auto& cases = kShareCases;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.firstMode << " then " << c.secondMode);
    WriteFile(at("shared.dat"), kOld);
    HFILE first = 0, second = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("C:\\shared.dat", &first, &action, 0, 0, 0x01, c.firstMode, nullptr), NO_ERROR);
    // Spelled in other case on purpose: the conflict must be found by the file reached, not by the
    // text of the name.
    const APIRET rc = DosOpen("C:\\SHARED.DAT", &second, &action, 0, 0, 0x01, c.secondMode, nullptr);
    EXPECT_EQ(rc, c.conflict ? ERROR_SHARING_VIOLATION : NO_ERROR);
    if (rc == NO_ERROR) {
      EXPECT_EQ(DosClose(second), NO_ERROR);
    }
    // Without this close the first handle would still hold its share mode when the next case opens
    // the same file.
    EXPECT_EQ(DosClose(first), NO_ERROR);
  }
}

// Another process that holds the file open in the given mode until told to end.
class HolderProcess {
 public:
  // Forks a child that opens the file, optionally writes to it, reports over one pipe and then
  // waits on the other. The constructor returns once the child has reported, has died or 10
  // seconds have passed, so callers must check opened() before they rely on the file being held.
  HolderProcess(const char* name, ULONG flags, ULONG mode, const std::string& write = "") {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child drops its copy of the release pipe's write end. If it kept that copy, its own read
    // below would not see end of file when the parent closes the other one.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      ::alarm(20);  // never outlives a test that lost track of it
      HFILE hf = 0;
      ULONG action = 0;
      const APIRET rc = DosOpen(name, &hf, &action, 1, FILE_ARCHIVED, flags, mode, nullptr);
      if (rc == NO_ERROR && !write.empty()) {
        ULONG written = 0;
        DosWrite(hf, write.data(), static_cast<ULONG>(write.size()), &written);
      }
      // Sent after the write above, so once opened() is true the text is already in the file.
      const char status = rc == NO_ERROR ? 'y' : 'n';
      (void)!::write(ready[1], &status, 1);
      // Blocks until the parent closes its end, with the file still open. The child then leaves
      // through _exit, which runs no destructors, so the fixture objects it inherited from the
      // fork are not torn down a second time.
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    pollfd p{ready[0], POLLIN, 0};
    char status = 0;
    // The parent has closed its own write end of this pipe, so a child that dies without reporting
    // gives end of file: poll returns 1, read returns 0 and opened_ stays false without the full
    // wait.
    opened_ = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &status, 1) == 1 && status == 'y';
    ::close(ready[0]);
  }
  ~HolderProcess() { End(); }
  // A copy would close the same descriptor and wait for the same child again.
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;
  bool opened() const { return opened_; }
  // Closing the pipe wakes the child, and waitpid returns after it has exited, so its open file is
  // gone when End returns. Resetting pid_ makes the destructor's later call do nothing.
  void End() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

TEST_F(Files, SharingModesHoldBetweenProcesses) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.firstMode << " then " << c.secondMode);
    WriteFile(at("shared.dat"), kOld);
    // Lives for one pass of the loop. Its destructor waits for the child, so the next case starts
    // with the file free, even though this pass may have ended in a conflict.
    HolderProcess other("C:\\shared.dat", 0x01, c.firstMode);
    ASSERT_TRUE(other.opened());
    HFILE second = 0;
    ULONG action = 0;
    const APIRET rc = DosOpen("C:\\SHARED.DAT", &second, &action, 0, 0, 0x01, c.secondMode, nullptr);
    EXPECT_EQ(rc, c.conflict ? ERROR_SHARING_VIOLATION : NO_ERROR);
    if (rc == NO_ERROR) {
      EXPECT_EQ(DosClose(second), NO_ERROR);
    }
  }
}

TEST_F(Files, SecondProgramsLogLeavesTheFirstOnesIntact) {
  // The child replaces or creates the log and writes ten bytes before it reports, so the refused
  // open below has real content it could destroy.
  HolderProcess first("C:\\Quillmar.LOG", 0x12, kLogMode, "first run\n");
  ASSERT_TRUE(first.opened());
  HFILE log = 0;
  ULONG action = 0;
  EXPECT_EQ(DosOpen("C:\\Quillmar.LOG", &log, &action, 1, FILE_ARCHIVED, 0x12, kLogMode, nullptr),
            ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(at("Quillmar.LOG")), "first run\n");
  // Once the first program has ended, the next start replaces its log.
  first.End();
  ASSERT_EQ(DosOpen("C:\\Quillmar.LOG", &log, &action, 1, FILE_ARCHIVED, 0x12, kLogMode, nullptr), NO_ERROR);
  EXPECT_EQ(action, FILE_TRUNCATED);
  EXPECT_EQ(DosClose(log), NO_ERROR);
  // The requested size of 1 leaves a single zero byte, which shows that nothing of the first run's
  // text remains.
  EXPECT_EQ(ReadFile(at("Quillmar.LOG")), std::string(1, '\0'));
}

TEST_F(Files, WriteOnlyFilesShareBetweenProcessesToo) {
  // The lock needs a readable descriptor; a write-only handle gets one of its own.
  WriteFile(at("out.wav"), kOld);
  HolderProcess first("C:\\out.wav", 0x01, kOutputMode);
  ASSERT_TRUE(first.opened());
  HFILE hf = 0;
  // Had this replace gone through, the file would hold 44 zero bytes instead of the old text.
  EXPECT_EQ(Create("C:\\out.wav", &hf, 44, 0x12, kOutputMode), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFile(at("out.wav")), kOld);
}

TEST_F(Files, RefusedReplaceLeavesTheOpenLogIntact) {
  HFILE log = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\Quillmar.LOG", &log, &action, 1, FILE_ARCHIVED, 0x12, kLogMode, nullptr), NO_ERROR);
  ULONG written = 0;
  ASSERT_EQ(DosWrite(log, "line one\n", 9, &written), NO_ERROR);
  // Choosing the log again must not empty the file that is being written.
  HFILE again = 0;
  EXPECT_EQ(DosOpen("C:\\Quillmar.LOG", &again, &action, 1, FILE_ARCHIVED, 0x12, kLogMode, nullptr),
            ERROR_SHARING_VIOLATION);
  // A delete is refused like an open while a handle denies it.
  EXPECT_EQ(DosDelete("C:\\Quillmar.LOG"), ERROR_SHARING_VIOLATION);
  ASSERT_EQ(DosWrite(log, "line two\n", 9, &written), NO_ERROR);
  EXPECT_EQ(DosClose(log), NO_ERROR);
  // The first write starts at offset 0 and covers the one zero byte the file was created with; the
  // second follows directly, so the refused calls moved neither the pointer nor the end of the
  // file.
  EXPECT_EQ(ReadFile(at("Quillmar.LOG")), "line one\nline two\n");
}

TEST_F(Files, WriteThroughFilesSurviveAsWritten) {
  // Each mode after the first replaces the file left by the previous pass, which is why the action
  // is 0x12 and not 0x10.
  for (const ULONG mode : {kLogMode, kOutputMode, 0x40A1u, 0x10A1u}) {
    SCOPED_TRACE(mode);
    HFILE hf = 0;
    ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, 0x12, mode), NO_ERROR);
    std::string data;
    for (int block = 0; block < 8; ++block) {
      // Eight blocks of 7056 bytes, each with its own letter and its number in the first byte, so
      // a lost, repeated or swapped block changes the comparison. As 7056 is not a multiple of
      // 512, later writes begin at uneven offsets and padding or rounding would show as well.
      std::string chunk(2352 * 3, static_cast<char>('a' + block));
      chunk[0] = static_cast<char>(block);
      ULONG written = 0;
      ASSERT_EQ(DosWrite(hf, chunk.data(), static_cast<ULONG>(chunk.size()), &written), NO_ERROR);
      EXPECT_EQ(written, chunk.size());
      data += chunk;
    }
    ASSERT_EQ(DosClose(hf), NO_ERROR);
    ULONG action = 0;
    ASSERT_EQ(DosOpen("C:\\track01.wav", &hf, &action, 0, 0, 0x01, 0x20, nullptr), NO_ERROR);
    // Ten bytes more than the 56448 written: a file that came out too long would fill them, and a
    // read that meets the end must still return NO_ERROR with the shorter count.
    std::string back(data.size() + 10, '\0');
    ULONG got = 0;
    EXPECT_EQ(DosRead(hf, back.data(), static_cast<ULONG>(back.size()), &got), NO_ERROR);
    EXPECT_EQ(got, data.size());
    back.resize(got);
    EXPECT_EQ(back, data);
    EXPECT_EQ(DosClose(hf), NO_ERROR);
  }
}

TEST_F(Files, InitialSizeIsKeptUnlessWrittenOver) {
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\h.wav", &hf, 44, 0x10, kOutputMode), NO_ERROR);
  ULONG written = 0;
  ASSERT_EQ(DosWrite(hf, "RIFF", 4, &written), NO_ERROR);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  // The four bytes overwrite the start of the 44 reserved ones; closing does not cut the file to
  // what was written.
  EXPECT_EQ(fs::file_size(at("h.wav")), 44u);
  EXPECT_EQ(ReadFile(at("h.wav")).substr(0, 4), "RIFF");
}

// What becomes of an output's name while it is written, after some writes already made: once
// the name is gone, a write of nothing fails at once and no more than kNameCheckEvery - 1 further
// writes succeed; a file that keeps a name stays writable.
struct NameLossCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture and get the directory as
  // an argument.
  void (*apply)(const fs::path& dir);
  // True when the open file has no name left at all. A path that still exists proves nothing,
  // since another file may have been renamed onto it, and a missing path proves nothing either,
  // since a hard link or a rename may keep the file reachable.
  bool nameGone;
};

const NameLossCase kNameLosses[] = {
    {"FileRemoved", [](const fs::path& dir) { fs::remove(dir / "OUT" / "t.wav"); }, true},
    {"DirectoryRemoved", [](const fs::path& dir) { fs::remove_all(dir / "OUT"); }, true},
    {"AnotherFileRenamedOverIt",
     [](const fs::path& dir) {
       WriteFile(dir / "other.wav", "other");
       fs::rename(dir / "other.wav", dir / "OUT" / "t.wav");
     },
     true},
    {"Renamed", [](const fs::path& dir) { fs::rename(dir / "OUT" / "t.wav", dir / "OUT" / "u.wav"); }, false},
    {"SecondLinkKept",
     [](const fs::path& dir) {
       fs::create_hard_link(dir / "OUT" / "t.wav", dir / "kept.wav");
       fs::remove(dir / "OUT" / "t.wav");
     },
     false},
};

TEST_F(Files, AWriteAfterTheNameWentFailsWithinTheBound) {
  for (const NameLossCase& tc : kNameLosses) {
    // The removal at every place of the platform's count of writes.
    for (unsigned before = 0; before <= 2 * kNameCheckEvery; ++before) {
      SCOPED_TRACE(std::string(tc.what) + " after " + std::to_string(before) + " writes");
      fs::create_directories(at("OUT"));
      HFILE hf = 0;
      ASSERT_EQ(Create("C:\\OUT\\t.wav", &hf, 0, 0x10, kOutputMode), NO_ERROR);
      const std::string block(2352, 'b');
      ULONG written = 0;
      for (unsigned i = 0; i < before; ++i)
        ASSERT_EQ(DosWrite(hf, block.data(), ULONG(block.size()), &written), NO_ERROR);
      tc.apply(dir_.path());
      unsigned answered = 0;
      APIRET rc = NO_ERROR;
      // The limit is tested first and stops the loop for files that keep a name, leaving rc at
      // NO_ERROR. For the others the loop ends at the first refused write, and rc holds its code.
      while (answered < 4 * kNameCheckEvery &&
             (rc = DosWrite(hf, block.data(), ULONG(block.size()), &written)) == NO_ERROR) {
        ++answered;
      }
      if (tc.nameGone) {
        EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
        // An earlier successful write leaves 2352 here, so zero shows that the failing call resets
        // the count.
        EXPECT_EQ(written, 0u) << "the failing write wrote";
        EXPECT_LE(answered, kNameCheckEvery - 1) << "writes succeeded after the name went";
        EXPECT_EQ(DosWrite(hf, nullptr, 0, &written), ERROR_FILE_NOT_FOUND);
      } else {
        EXPECT_EQ(rc, NO_ERROR) << "a file that has a name refused a write";
        EXPECT_EQ(DosWrite(hf, nullptr, 0, &written), NO_ERROR);
      }
      EXPECT_EQ(DosClose(hf), NO_ERROR);
      std::error_code ec;
      // The next pass creates with 0x10, which fails on a file that exists, and makes the same
      // hard link again. The error code argument keeps names that this case did not use from
      // throwing.
      for (const char* name : {"OUT", "kept.wav", "other.wav"}) fs::remove_all(at(name), ec);
    }
  }
}

TEST_F(Files, AWriteOfNothingLooksAtOnce) {
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\t.wav", &hf, 0, 0x10, kOutputMode), NO_ERROR);
  ULONG written = 0;
  EXPECT_EQ(DosWrite(hf, nullptr, 0, &written), NO_ERROR) << "a file with its name";
  // Removed through the host because DosDelete refuses a file that is open. No data was written
  // before, so the failure below does not depend on how many writes have gone by.
  fs::remove(at("t.wav"));
  EXPECT_EQ(DosWrite(hf, nullptr, 0, &written), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosClose(hf), NO_ERROR);
}

TEST_F(Files, ReadOnlyAttributeTakesAwayWritePermission) {
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\ro.dat", &hf, &action, 0, FILE_READONLY, 0x10, kOutputMode, nullptr), NO_ERROR);
  ULONG written = 0;
  EXPECT_EQ(DosWrite(hf, "abc", 3, &written), NO_ERROR);  // the creating handle may still write
  EXPECT_EQ(DosClose(hf), NO_ERROR);
  // Looks at the permission bits themselves, because root may write to a file even when they are
  // clear.
  const auto perms = fs::status(at("ro.dat")).permissions();
  EXPECT_EQ(perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
}

TEST_F(Files, AccessModesLimitReadsAndWrites) {
  HFILE writer = 0, reader = 0;
  // Both handles deny nothing (0x40), so they can be open together and the refusals below come
  // from the access digit alone: 1 may not read, 0 may not write.
  ASSERT_EQ(Create("C:\\a.dat", &writer, 0, 0x12, 0x0041), NO_ERROR);
  ULONG count = 0;
  char buffer[4];
  EXPECT_EQ(DosRead(writer, buffer, sizeof buffer, &count), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosWrite(writer, "abcd", 4, &count), NO_ERROR);
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\a.dat", &reader, &action, 0, 0, 0x01, 0x0040, nullptr), NO_ERROR);
  EXPECT_EQ(DosWrite(reader, "x", 1, &count), ERROR_ACCESS_DENIED);
  // The count held 4 after the write before it; a refused call must set it back to zero.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosRead(reader, buffer, sizeof buffer, &count), NO_ERROR);
  // The reader sees the data while the writer is still open, and from its own pointer, which
  // starts at 0.
  EXPECT_EQ(std::string(buffer, count), "abcd");
  EXPECT_EQ(DosRead(reader, buffer, sizeof buffer, &count), NO_ERROR);  // end of file
  EXPECT_EQ(count, 0u);
  DosClose(reader);
  DosClose(writer);
}

TEST_F(Files, FilePointerMoves) {
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\p.dat", &hf, 0, 0x12, 0x0042), NO_ERROR);
  ULONG count = 0, position = 0;
  ASSERT_EQ(DosWrite(hf, "0123456789", 10, &count), NO_ERROR);
  // The moves build on each other: 2, then 2 + 3 = 5, then 10 - 1 = 9. From there -20 would give
  // -11, so it is refused and the pointer stays at 9, as it does for the other two bad calls.
  const struct {
    LONG offset;
    ULONG method;
    APIRET rc;
    ULONG position;
  } moves[] = {
      {2, FILE_BEGIN, NO_ERROR, 2},
      {3, FILE_CURRENT, NO_ERROR, 5},
      {-1, FILE_END, NO_ERROR, 9},
      {-20, FILE_CURRENT, ERROR_NEGATIVE_SEEK, 9},
      {-1, FILE_BEGIN, ERROR_NEGATIVE_SEEK, 9},
      {0, 7, ERROR_INVALID_FUNCTION, 9},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.offset);
    EXPECT_EQ(DosSetFilePtr(hf, m.offset, m.method, &position), m.rc);
    ULONG now = 0;
    // A move by zero from the current place reports the position without changing it.
    EXPECT_EQ(DosSetFilePtr(hf, 0, FILE_CURRENT, &now), NO_ERROR);
    EXPECT_EQ(now, m.position);
  }
  char c = 0;
  EXPECT_EQ(DosRead(hf, &c, 1, &count), NO_ERROR);
  EXPECT_EQ(c, '9');
  DosClose(hf);
}

TEST_F(Files, ClosedHandlesStayInvalidAndNumbersAreNotReused) {
  WriteFile(at("one.dat"), "one");
  WriteFile(at("two.dat"), "two");
  ULONG action = 0, count = 0;
  HFILE first = 0;
  ASSERT_EQ(DosOpen("C:\\one.dat", &first, &action, 0, 0, 0x01, 0x0040, nullptr), NO_ERROR);
  EXPECT_GE(first, 0x100u);
  ASSERT_EQ(DosClose(first), NO_ERROR);
  HFILE second = 0;
  ASSERT_EQ(DosOpen("C:\\two.dat", &second, &action, 0, 0, 0x01, 0x0040, nullptr), NO_ERROR);
  EXPECT_NE(second, first);
  char buffer[8];
  // The second file is open at this point, so if its handle had taken over the old number, this
  // read would return "two" instead of failing.
  EXPECT_EQ(DosRead(first, buffer, sizeof buffer, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosWrite(first, "x", 1, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosSetFilePtr(first, 0, FILE_BEGIN, &count), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosDevIOCtl(first, 0x80, 0x60, nullptr, 0, nullptr, nullptr, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(first), ERROR_INVALID_HANDLE);
  // Numbers below the 0x100 where handles start, and the highest 32-bit value, must be refused by
  // the lookup like a closed handle.
  for (const HFILE never : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(DosClose(never), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosRead(second, buffer, sizeof buffer, &count), NO_ERROR);
  EXPECT_EQ(std::string(buffer, count), "two");
  EXPECT_EQ(DosClose(second), NO_ERROR);
}

TEST_F(Files, DeletesByName) {
  fs::create_directories(at("Music"));
  // Both functions must give the same codes. The file is written anew in each pass because the
  // previous function has deleted it.
  for (const auto del : {&DosDelete, &DosForceDelete}) {
    WriteFile(at("Music/Track01.wav"), "x");
    const struct {
      const char* name;
      APIRET rc;
    } cases[] = {
        {"C:\\MUSIC\\nothere.wav", ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\x.wav", ERROR_PATH_NOT_FOUND},
        {"C:\\Music", ERROR_ACCESS_DENIED},
        {"C:\\mu?ic", ERROR_INVALID_NAME},
        {"C:\\MUSIC\\TRACK01.WAV", NO_ERROR},
        {"C:\\MUSIC\\TRACK01.WAV", ERROR_FILE_NOT_FOUND},
    };
    // Order matters: the last two rows name the same file, which the first of them deletes, so the
    // repeat finds nothing. The wildcard name is refused although it would match Music.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(del(c.name), c.rc);
    }
    EXPECT_FALSE(fs::exists(at("Music/Track01.wav")));
    EXPECT_TRUE(fs::is_directory(at("Music")));
  }
}

TEST_F(Files, CreateDir) {
  EXPECT_EQ(DosCreateDir("C:\\Music", nullptr), NO_ERROR);
  EXPECT_TRUE(fs::is_directory(at("Music")));
  // The name matches Music despite its case, so the call fails instead of making a second
  // directory beside it.
  EXPECT_EQ(DosCreateDir("C:\\MUSIC", nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCreateDir("C:\\MUSIC\\Rock", nullptr), NO_ERROR);
  EXPECT_TRUE(fs::is_directory(at("Music/Rock")));
  // Makes one level at a time: with no a, there is no parent for b.
  EXPECT_EQ(DosCreateDir("C:\\a\\b", nullptr), ERROR_PATH_NOT_FOUND);
}

// In a child process: a file-size limit makes the host take part of a write and refuse the rest,
// as a full disk does.
[[noreturn]] void WriteUnderAFileSizeLimit(const fs::path& dir) {
  // The signal's default action would kill the process at the limit. Ignored, it lets the write
  // return an error that can be turned into a code.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  // Lowers the hard limit as well, which an ordinary process cannot raise again, so this must run
  // in a process that ends afterwards.
  limit.rlim_cur = limit.rlim_max = 3000;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  HFILE hf = 0;
  const std::string block(4000, 'd');
  ULONG first = 0, second = 0;
  // The first write asks for 4000 bytes, gets 3000 in and reports the disk full; the second starts
  // at the limit and gets none. The chain stops at the first mismatch, which becomes exit code 2.
  const bool ok = Create("C:\\full.dat", &hf, 0, 0x10, kOutputMode) == NO_ERROR &&
                  DosWrite(hf, block.data(), 4000, &first) == ERROR_DISK_FULL && first == 3000 &&
                  DosWrite(hf, block.data(), 10, &second) == ERROR_DISK_FULL && second == 0;
  std::error_code ec;
  fs::remove_all(dir, ec);  // the child's own directory
  std::_Exit(ok ? 0 : 2);
}

TEST_F(Files, HostRefusingAWriteGivesDiskFullAndTheShortCount) {
  // In this style the child starts the test program again and runs this test from its beginning,
  // so it has a fixture and directory of its own. A plain fork would share the parent's directory,
  // and the child's clean-up would delete it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WriteUnderAFileSizeLimit(dir_.path()), ::testing::ExitedWithCode(0), "");
}

// Pages of the file that stay in the host's page cache.
std::size_t CachedPages(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return SIZE_MAX;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One entry per page, rounded up: with 4096-byte pages, a file of 4097 bytes needs two.
  std::vector<unsigned char> resident((size + page - 1) / page);
  std::size_t cached = SIZE_MAX;
  if (::mincore(map, size, resident.data()) == 0) {
    // Only the lowest bit of an entry says that the page is resident; the others are reserved.
    cached = static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
  }
  ::munmap(map, size);
  return cached;
}

TEST_F(Files, NoCacheWritesDoNotStayInThePageCache) {
  struct statfs info;
  ASSERT_EQ(::statfs(dir_.str().c_str(), &info), 0);
  if (info.f_type == 0x01021994) GTEST_SKIP() << "on tmpfs the page cache is the storage";
  const std::string block(64 * 1024, 'n');
  // The last row is the control: it shows that CachedPages finds pages when they stay, so the
  // zeros of the other modes mean something.
  const struct {
    ULONG mode;
    bool cached;
  } cases[] = {{kLogMode, false}, {0x10A1, false}, {kOutputMode, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    HFILE hf = 0;
    ASSERT_EQ(Create("C:\\nocache.dat", &hf, 0, 0x12, c.mode), NO_ERROR);
    for (int i = 0; i < 16; ++i) {
      ULONG written = 0;
      ASSERT_EQ(DosWrite(hf, block.data(), static_cast<ULONG>(block.size()), &written), NO_ERROR);
    }
    ASSERT_EQ(DosClose(hf), NO_ERROR);
    const std::size_t cached = CachedPages(at("nocache.dat"));
    if (c.cached) {
      EXPECT_GT(cached, 0u);
    } else {
      EXPECT_EQ(cached, 0u);
    }
  }
}

// Puts a 10000-byte quota on C: with 3000 bytes already stored, so tests start with 7000 free. The
// drive mapping is held by pointer because it must be made after the file is written, for the
// quota to meet existing content.
class QuotaFiles : public ::testing::Test {
 protected:
  static constexpr ULONG kQuota = 10000;
  QuotaFiles() {
    WriteFile(dir_.path() / "old" / "existing.bin", std::string(3000, 'e'));
    drives_ = std::make_unique<ScopedDrives>("C=" + dir_.str() + ",quota=" + std::to_string(kQuota));
  }
  // Multiplies the three allocation figures back into bytes, widening the first to 64 bits so that
  // the product cannot wrap at 32. A failed query is recorded as a test failure, but the value is
  // still returned.
  std::uint64_t FreeBytes() {
    FSALLOCATE fs{};
    EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fs, sizeof fs), NO_ERROR);
    return std::uint64_t{fs.cbSector} * fs.cUnitAvail * fs.cSectorUnit;
  }
  TempDir dir_;
  std::unique_ptr<ScopedDrives> drives_;
};

TEST_F(QuotaFiles, WritesPastTheQuotaFailAsAFullDisk) {
  EXPECT_EQ(FreeBytes(), kQuota - 3000);
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\TRACK01.WAV", &hf, 44, 0x10, kOutputMode), NO_ERROR);
  EXPECT_EQ(FreeBytes(), kQuota - 3000 - 44);
  const std::string block(4000, 'd');
  ULONG written = 0;
  ASSERT_EQ(DosWrite(hf, block.data(), 4000, &written), NO_ERROR);
  EXPECT_EQ(written, 4000u);
  // The block covers the 44 bytes reserved at creation, so they are not counted twice: 10000 -
  // 3000 - 4000 leaves 3000, not 2956.
  EXPECT_EQ(FreeBytes(), kQuota - 3000 - 4000);
  // 3000 bytes left: the next block goes in part, and says so.
  EXPECT_EQ(DosWrite(hf, block.data(), 4000, &written), ERROR_DISK_FULL);
  EXPECT_EQ(written, 3000u);
  EXPECT_EQ(FreeBytes(), 0u);
  EXPECT_EQ(DosWrite(hf, block.data(), 1, &written), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  // Writing over bytes already there needs no room.
  ULONG position = 0;
  ASSERT_EQ(DosSetFilePtr(hf, 0, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(DosWrite(hf, "RIFF", 4, &written), NO_ERROR);
  EXPECT_EQ(written, 4u);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  // 4000 from the first block and 3000 from the second; the four bytes written at the start added
  // nothing.
  EXPECT_EQ(fs::file_size(dir_.path() / "TRACK01.WAV"), 7000u);

  EXPECT_EQ(DosDelete("C:\\TRACK01.WAV"), NO_ERROR);
  EXPECT_EQ(FreeBytes(), kQuota - 3000);
  // A replacing open gives back the old size before it takes the new one.
  ASSERT_EQ(Create("C:\\OLD\\EXISTING.BIN", &hf, 1, 0x12, kOutputMode), NO_ERROR);
  // 3000 bytes come back and 1 is taken, with the other file already deleted: 9999 free.
  EXPECT_EQ(FreeBytes(), kQuota - 1);
  DosClose(hf);
}

// Setting a file's size cuts it or grows it with zeros, and the quota counts what it holds then.
TEST_F(QuotaFiles, SetFileSizeCutsAndGrowsWithinTheQuota) {
  HFILE hf = 0;
  ASSERT_EQ(Create("C:\\TRACK01.RAW", &hf, 1, 0x10, kOutputMode), NO_ERROR);
  // Each step starts from the size the last one left. With 3000 bytes held by the other file, 7001
  // is one too many and must leave the size at 2000, while 7000 fits exactly.
  const struct {
    ULONG size;
    APIRET rc;
    std::uint64_t onDisk;
  } steps[] = {{0, NO_ERROR, 0},
               {5000, NO_ERROR, 5000},
               {2000, NO_ERROR, 2000},
               {kQuota - 3000 + 1, ERROR_DISK_FULL, 2000},
               {kQuota - 3000, NO_ERROR, kQuota - 3000},
               {0, NO_ERROR, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.size);
    EXPECT_EQ(DosSetFileSize(hf, step.size), step.rc);
    EXPECT_EQ(fs::file_size(dir_.path() / "TRACK01.RAW"), step.onDisk);
    EXPECT_EQ(FreeBytes(), kQuota - 3000 - step.onDisk);
  }
  ASSERT_EQ(DosSetFileSize(hf, 3), NO_ERROR);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  EXPECT_EQ(ReadFile(dir_.path() / "TRACK01.RAW"), std::string(3, '\0'));
  EXPECT_EQ(DosSetFileSize(hf, 0), ERROR_INVALID_HANDLE);
}

TEST_F(QuotaFiles, InitialSizeBeyondTheQuotaIsRefused) {
  HFILE hf = 0;
  // Asks for 10000 bytes with 7000 free. The refusal must come without leaving an empty or partly
  // sized file behind.
  EXPECT_EQ(Create("C:\\big.dat", &hf, kQuota, 0x10, kOutputMode), ERROR_DISK_FULL);
  EXPECT_FALSE(fs::exists(dir_.path() / "big.dat"));
  EXPECT_EQ(FreeBytes(), kQuota - 3000);
}

TEST_F(QuotaFiles, ReplacementBeyondTheQuotaLeavesTheOldFileAndNoTrace) {
  // The new file is made beside the old one: refused, it leaves neither a change nor itself.
  HFILE hf = 0;
  // 10001 bytes exceed the whole quota, so this fails even if the old file's 3000 are counted as
  // given back.
  EXPECT_EQ(Create("C:\\OLD\\EXISTING.BIN", &hf, kQuota + 1, 0x12, kOutputMode), ERROR_DISK_FULL);
  EXPECT_EQ(ReadFile(dir_.path() / "old" / "existing.bin"), std::string(3000, 'e'));
  std::size_t entries = 0;
  // A leftover of the refused replacement would sit in this directory under another name, so
  // counting the entries finds it whatever it is called.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path() / "old")) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(FreeBytes(), kQuota - 3000);
}

}  // namespace
