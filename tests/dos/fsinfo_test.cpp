// DosQueryFSInfo for partitions, quotas, CD drives with and without a disc, and missing letters;
// DosDevIOCtl reaching the CD-ROM driver through a whole-drive handle.
#include <sys/statvfs.h>

#include "dos_test_support.h"
#include "platform/dos/dos_internal.h"

namespace {

using dostest::ScopedDrives;
using dostest::TempDir;
namespace fs = std::filesystem;

std::uint64_t Product(const FSALLOCATE& fs) {
  return std::uint64_t{fs.cbSector} * fs.cUnitAvail * fs.cSectorUnit;
}

TEST(Allocation, UnitsAreExactAndFitIn32Bits) {
  constexpr std::uint64_t GiB = 1ull << 30;
  const struct {
    std::uint64_t freeBytes;
    std::uint64_t totalBytes;
  } cases[] = {
      {0, 0},
      {0, 10 * GiB},
      {4096, 8192},
      {6957, 10000},  // a quota leaves odd byte counts
      {5 * GiB, 100 * GiB},
      {3 * 1024 * GiB, 16 * 1024 * GiB},
      {4 * GiB - 4096, 4 * GiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    FSALLOCATE fs{};
    dos::FillAllocation(c.freeBytes, c.totalBytes, &fs);
    for (ULONG cd : {0u, ULONG{'C'}, ULONG{'D'}}) EXPECT_NE(fs.idFileSystem & 0xFF, cd);
    EXPECT_EQ(Product(fs), c.freeBytes);
    EXPECT_EQ(std::uint64_t{fs.cbSector} * fs.cUnit * fs.cSectorUnit, c.totalBytes);
    EXPECT_GE(fs.cUnit, fs.cUnitAvail);
    EXPECT_GT(fs.cbSector, 0u);
    EXPECT_LE(fs.cbSector, 512u);
  }
}

class FsInfo : public ::testing::Test {
 protected:
  FsInfo()
      : image_(dostest::MakeImage(dir_.path() / "discs")),
        drives_("C=" + dir_.str() + ";E=image:" + image_.string() + ";F=image:" +
                (dir_.path() / "missing.cue").string() + ";G=" + (dir_.path() / "gone").string()) {}
  TempDir dir_;
  fs::path image_;
  ScopedDrives drives_;
};

TEST_F(FsInfo, PartitionAnswersFromTheHost) {
  FSALLOCATE fs{};
  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fs, 20), NO_ERROR);
  // Not 0, which the probe takes for a CD drive when no space is free, nor a CD drive's 'C' or 'D'.
  for (ULONG cd : {0u, ULONG{'C'}, ULONG{'D'}}) EXPECT_NE(fs.idFileSystem & 0xFF, cd);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir_.str().c_str(), &vfs), 0);
  const std::uint64_t host = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  // Others write to the same disk meanwhile; the figure is the host's within a little.
  const std::uint64_t ours = Product(fs);
  EXPECT_LT(ours > host ? ours - host : host - ours, 256u << 20);
  EXPECT_GT(fs.cUnit, 0u);
}

TEST_F(FsInfo, CdDrivesTellThemselvesByTheIdentifierByte) {
  const struct {
    ULONG disk;
    APIRET rc;
  } cases[] = {{5, NO_ERROR}, {6, ERROR_NOT_READY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    FSALLOCATE fs{};
    fs.cUnitAvail = 77;
    EXPECT_EQ(DosQueryFSInfo(c.disk, FSIL_ALLOC, &fs, sizeof fs), c.rc);
    EXPECT_EQ(fs.idFileSystem & 0xFF, static_cast<ULONG>('C'));
    EXPECT_EQ(fs.cUnitAvail, 0u);
  }
  // The disc taken out: the same drive now reports not ready.
  fs::remove(image_);
  FSALLOCATE fs{};
  EXPECT_EQ(DosQueryFSInfo(5, FSIL_ALLOC, &fs, sizeof fs), ERROR_NOT_READY);
  EXPECT_EQ(fs.idFileSystem & 0xFF, static_cast<ULONG>('C'));
}

TEST_F(FsInfo, BadQueries) {
  const struct {
    const char* what;
    ULONG disk;
    ULONG level;
    ULONG size;
    APIRET rc;
  } cases[] = {
      {"a letter with nothing behind it", 4, FSIL_ALLOC, 20, ERROR_INVALID_DRIVE},
      {"drive Z", 26, FSIL_ALLOC, 20, ERROR_INVALID_DRIVE},
      {"past Z", 27, FSIL_ALLOC, 20, ERROR_INVALID_DRIVE},
      {"a partition whose directory is gone", 7, FSIL_ALLOC, 20, ERROR_INVALID_DRIVE},
      {"record too small", 3, FSIL_ALLOC, 17, ERROR_BUFFER_OVERFLOW},
      {"exactly the record", 3, FSIL_ALLOC, 18, NO_ERROR},
      {"volume level", 3, FSIL_VOLSER, 64, ERROR_INVALID_LEVEL},
      {"unknown level", 3, 9, 64, ERROR_INVALID_LEVEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), 0xAB);
    EXPECT_EQ(DosQueryFSInfo(c.disk, c.level, buffer, c.size), c.rc);
    EXPECT_EQ(buffer[18], 0xAB) << "wrote past the record";
  }
}

TEST_F(FsInfo, WholeDriveHandleReachesTheDriver) {
  HFILE drive = 0, empty = 0, file = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("E:", &drive, &action, 0, FILE_NORMAL, 0x0001, 0x8030, nullptr), NO_ERROR);
  ASSERT_EQ(DosOpen("f:", &empty, &action, 0, FILE_NORMAL, 0x0001, 0x8030, nullptr), NO_ERROR);
  EXPECT_EQ(DosOpen("Q:", &file, &action, 0, FILE_NORMAL, 0x0001, 0x8030, nullptr), ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosOpen("E:", &file, &action, 0, FILE_NORMAL, 0x0001, 0x0030, nullptr), ERROR_ACCESS_DENIED);

  // Device Status: "CD01" and a 4-byte status.
  unsigned char parm[4] = {'C', 'D', '0', '1'};
  unsigned char data[4] = {};
  ULONG parmLen = sizeof parm, dataLen = sizeof data;
  EXPECT_EQ(DosDevIOCtl(drive, 0x80, 0x60, parm, sizeof parm, &parmLen, data, sizeof data, &dataLen),
            NO_ERROR);
  EXPECT_EQ(dataLen, 4u);
  dataLen = sizeof data;
  EXPECT_EQ(DosDevIOCtl(empty, 0x80, 0x60, parm, sizeof parm, &parmLen, data, sizeof data, &dataLen),
            cdromdrv::kErrNotReady);
  // Length pointers may be null.
  EXPECT_EQ(DosDevIOCtl(drive, 0x80, 0x60, parm, sizeof parm, nullptr, data, sizeof data, nullptr), NO_ERROR);

  // A device handle is no file, and a file handle no device.
  char byte;
  ULONG count = 0;
  EXPECT_EQ(DosRead(drive, &byte, 1, &count), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosWrite(drive, &byte, 1, &count), ERROR_INVALID_FUNCTION);
  ASSERT_EQ(dostest::Create("C:\\plain.dat", &file), NO_ERROR);
  EXPECT_EQ(DosDevIOCtl(file, 0x80, 0x60, parm, sizeof parm, nullptr, data, sizeof data, nullptr),
            ERROR_INVALID_FUNCTION);
  EXPECT_EQ(DosClose(file), NO_ERROR);

  // A closed drive handle answers nothing, even with a drive opened after it.
  EXPECT_EQ(DosClose(drive), NO_ERROR);
  HFILE next = 0;
  ASSERT_EQ(DosOpen("E:", &next, &action, 0, FILE_NORMAL, 0x0001, 0x8030, nullptr), NO_ERROR);
  EXPECT_EQ(DosDevIOCtl(drive, 0x80, 0x60, parm, sizeof parm, nullptr, data, sizeof data, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosClose(next), NO_ERROR);
  EXPECT_EQ(DosClose(empty), NO_ERROR);
}

TEST_F(FsInfo, DriveZeroIsTheCurrentDrive) {
  dostest::ScopedCwd cwd(dir_.path());
  FSALLOCATE fs{};
  FSALLOCATE c{};
  EXPECT_EQ(DosQueryFSInfo(0, FSIL_ALLOC, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &c, sizeof c), NO_ERROR);
  EXPECT_EQ(fs.idFileSystem, c.idFileSystem);
}

}  // namespace
