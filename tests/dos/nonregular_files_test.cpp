// Names that hold no regular file (FIFOs, sockets, devices, directories, links to nothing) are
// refused at once by every kind of open, and nothing waits on them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "dos_test_support.h"
#include "tests/support/nonregular.h"
#include "tests/support/params.h"

namespace {

using dostest::kLogMode;
using dostest::kOutputMode;
using dostest::ScopedDrives;
using dostest::TempDir;
using dostest::WriteFile;
using testsupport::MakeNonRegular;
using testsupport::NonRegular;
namespace fs = std::filesystem;

enum class Kind { kFifo, kFifoWithReader, kDirectory, kSocket, kCharDevice, kDevNullLink, kDanglingLink };

struct SpecialCase {
  const char* name;
  Kind kind;
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

// The opens the program makes: the log (replace), an output file (create only, then replace
// after "Overwrite file?"), and a reader's open of an existing file.
struct OpenKind {
  const char* what;
  ULONG flags;
  ULONG mode;
};
const OpenKind kOpens[] = {
    {"log", 0x12, kLogMode},
    {"output", 0x10, kOutputMode},
    {"output overwritten", 0x12, kOutputMode},
    {"read existing", 0x01, 0x0040},
    {"open or create", 0x11, 0x0042},
};

class SpecialFileTest : public ::testing::TestWithParam<SpecialCase> {
 protected:
  void SetUp() override {
    const fs::path name = dir_.path() / "TRACK01.WAV";
    switch (GetParam().kind) {
      case Kind::kFifo:
        ASSERT_TRUE(MakeNonRegular(NonRegular::kFifo, name));
        break;
      case Kind::kFifoWithReader:
        // A reader waiting at the other end: an open for writing would meet it and succeed.
        ASSERT_TRUE(MakeNonRegular(NonRegular::kFifo, name));
        reader_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        break;
      case Kind::kDirectory:
        ASSERT_TRUE(MakeNonRegular(NonRegular::kDirectory, name));
        break;
      case Kind::kSocket: {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(socket_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(name.string().size(), sizeof address.sun_path);
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        ASSERT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(socket_, 1), 0);
        break;
      }
      case Kind::kCharDevice:
        ASSERT_TRUE(MakeNonRegular(NonRegular::kCharDevice, name));
        break;
      case Kind::kDevNullLink:
        ASSERT_TRUE(MakeNonRegular(NonRegular::kDevNullLink, name));
        break;
      case Kind::kDanglingLink:
        ASSERT_TRUE(MakeNonRegular(NonRegular::kDanglingLink, name));
        break;
    }
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
    if (socket_ >= 0) ::close(socket_);
  }

  // A drive on which "C:\TRACK01.WAV" is the special file. A link to /dev/null leads out of any
  // drive but the host's "/", so that case runs on one.
  std::string Drive() const { return GetParam().kind == Kind::kDevNullLink ? "C=/" : "C=" + dir_.str(); }
  std::string Name() const {
    return GetParam().kind == Kind::kDevNullLink ? "C:" + (dir_.path() / "TRACK01.WAV").string()
                                                 : "C:\\TRACK01.WAV";
  }

  TempDir dir_;
  int reader_ = -1;
  int socket_ = -1;
};

// DosOpen on a thread of its own, so that an open that blocks fails the test instead of hanging it.
APIRET OpenWithinBound(const std::string& name, ULONG flags, ULONG mode, HFILE* hf, bool* returned) {
  auto done = std::make_shared<std::promise<std::pair<APIRET, HFILE>>>();
  auto result = done->get_future();
  std::thread([name, flags, mode, done] {
    HFILE handle = 0;
    ULONG action = 0;
    const APIRET rc = DosOpen(name.c_str(), &handle, &action, 44, FILE_ARCHIVED, flags, mode, nullptr);
    done->set_value({rc, handle});
  }).detach();  // a thread stuck in open goes with the process
  *returned = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!*returned) return ERROR_GEN_FAILURE;
  const auto [rc, handle] = result.get();
  *hf = handle;
  return rc;
}

TEST_P(SpecialFileTest, EveryOpenIsRefusedAtOnce) {
  ScopedDrives drives(Drive());
  const fs::path name = dir_.path() / "TRACK01.WAV";
  struct stat before;
  ASSERT_EQ(::lstat(name.c_str(), &before), 0);
  for (const OpenKind& open : kOpens) {
    SCOPED_TRACE(open.what);
    HFILE hf = 0;
    bool returned = false;
    const APIRET rc = OpenWithinBound(Name(), open.flags, open.mode, &hf, &returned);
    ASSERT_TRUE(returned) << "DosOpen still waiting after 20 s";
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    if (rc == NO_ERROR) DosClose(hf);
    // The entry is left as it was: not replaced, not made a file, nothing made through a link.
    struct stat after;
    ASSERT_EQ(::lstat(name.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "nothing.wav"));
  // Nothing else was left in the directory (no half-made replacement).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileTest,
                         ::testing::Values(SpecialCase{"Fifo", Kind::kFifo},
                                           SpecialCase{"FifoWithReader", Kind::kFifoWithReader},
                                           SpecialCase{"Directory", Kind::kDirectory},
                                           SpecialCase{"Socket", Kind::kSocket},
                                           SpecialCase{"CharDevice", Kind::kCharDevice},
                                           SpecialCase{"DevNullByLink", Kind::kDevNullLink},
                                           SpecialCase{"DanglingLink", Kind::kDanglingLink}),
                         testsupport::RowName());

TEST(SpecialFiles, DeviceNamedAsTheFileOfADriveOnDevIsRefused) {
  // A partition whose directory is full of devices: none of them is a file.
  ScopedDrives drives("C=/dev");
  for (const char* name : {"C:\\null", "C:\\zero", "C:\\tty"}) {
    SCOPED_TRACE(name);
    for (const OpenKind& open : kOpens) {
      SCOPED_TRACE(open.what);
      HFILE hf = 0;
      bool returned = false;
      const APIRET rc = OpenWithinBound(name, open.flags, open.mode, &hf, &returned);
      ASSERT_TRUE(returned) << "DosOpen still waiting after 20 s";
      EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    }
  }
}

}  // namespace
