// Control Program services for the program: files on drive letters, drives, device control,
// time, threads and the module name, with the old system's return codes.
#pragma once

#include <cstdint>

#include "platform/types.h"

using HFILE = ULONG;
using TID = ULONG;
using PID = ULONG;
using HMODULE_DOS = ULONG;

// Return codes.
inline constexpr APIRET NO_ERROR = 0;
inline constexpr APIRET ERROR_INVALID_FUNCTION = 1;
inline constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
inline constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
inline constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr APIRET ERROR_ACCESS_DENIED = 5;
inline constexpr APIRET ERROR_INVALID_HANDLE = 6;
inline constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr APIRET ERROR_INVALID_ACCESS = 12;
inline constexpr APIRET ERROR_INVALID_DRIVE = 15;
inline constexpr APIRET ERROR_CURRENT_DIRECTORY = 16;
inline constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
inline constexpr APIRET ERROR_NOT_READY = 21;
inline constexpr APIRET ERROR_BAD_COMMAND = 22;
inline constexpr APIRET ERROR_SECTOR_NOT_FOUND = 27;
inline constexpr APIRET ERROR_WRITE_FAULT = 29;
inline constexpr APIRET ERROR_READ_FAULT = 30;
inline constexpr APIRET ERROR_GEN_FAILURE = 31;
inline constexpr APIRET ERROR_SHARING_VIOLATION = 32;
inline constexpr APIRET ERROR_HANDLE_DISK_FULL = 39;
inline constexpr APIRET ERROR_NOT_SUPPORTED = 50;
inline constexpr APIRET ERROR_FILE_EXISTS = 80;
inline constexpr APIRET ERROR_INVALID_PARAMETER = 87;
inline constexpr APIRET ERROR_OPEN_FAILED = 110;
inline constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
inline constexpr APIRET ERROR_DISK_FULL = 112;
inline constexpr APIRET ERROR_INVALID_CATEGORY = 117;
inline constexpr APIRET ERROR_INVALID_NAME = 123;
inline constexpr APIRET ERROR_INVALID_LEVEL = 124;
inline constexpr APIRET ERROR_NEGATIVE_SEEK = 131;
inline constexpr APIRET ERROR_BAD_LENGTH = 24;
inline constexpr APIRET ERROR_INVALID_THREADID = 309;
inline constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr APIRET ERROR_MAX_THRDS_REACHED = 164;
inline constexpr APIRET ERROR_THREAD_NOT_TERMINATED = 294;

// DosOpen: open flags (action).
inline constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
inline constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

// DosOpen: open mode.
inline constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
inline constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
inline constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
inline constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
inline constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr ULONG OPEN_FLAGS_NOINHERIT = 0x0080;
inline constexpr ULONG OPEN_FLAGS_NO_LOCALITY = 0x0000;
inline constexpr ULONG OPEN_FLAGS_NO_CACHE = 0x1000;
inline constexpr ULONG OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;
inline constexpr ULONG OPEN_FLAGS_WRITE_THROUGH = 0x4000;
inline constexpr ULONG OPEN_FLAGS_DASD = 0x8000;

// DosOpen: action taken.
inline constexpr ULONG FILE_EXISTED = 1;
inline constexpr ULONG FILE_CREATED = 2;
inline constexpr ULONG FILE_TRUNCATED = 3;

// File attributes.
inline constexpr ULONG FILE_NORMAL = 0x0000;
inline constexpr ULONG FILE_READONLY = 0x0001;
inline constexpr ULONG FILE_ARCHIVED = 0x0020;

// DosSetFilePtr.
inline constexpr ULONG FILE_BEGIN = 0;
inline constexpr ULONG FILE_CURRENT = 1;
inline constexpr ULONG FILE_END = 2;

// DosError.
inline constexpr ULONG FERR_DISABLEHARDERR = 0x0000;
inline constexpr ULONG FERR_ENABLEHARDERR = 0x0001;
inline constexpr ULONG FERR_ENABLEEXCEPTION = 0x0000;
inline constexpr ULONG FERR_DISABLEEXCEPTION = 0x0002;

// DosQueryPathInfo.
inline constexpr ULONG FIL_STANDARD = 1;
inline constexpr ULONG FILE_DIRECTORY = 0x0010;

// Dates and times in the packed form of the file system: date = (year - 1980) << 9 | month << 5
// | day, time = hours << 11 | minutes << 5 | seconds / 2.
struct FILESTATUS3 {
  USHORT fdateCreation;
  USHORT ftimeCreation;
  USHORT fdateLastAccess;
  USHORT ftimeLastAccess;
  USHORT fdateLastWrite;
  USHORT ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
};
static_assert(sizeof(FILESTATUS3) == 24);

// DosQueryFSInfo.
inline constexpr ULONG FSIL_ALLOC = 1;
inline constexpr ULONG FSIL_VOLSER = 2;

#pragma pack(push, 2)
struct FSALLOCATE {
  ULONG idFileSystem;
  ULONG cSectorUnit;
  ULONG cUnit;
  ULONG cUnitAvail;
  USHORT cbSector;
};
#pragma pack(pop)
static_assert(sizeof(FSALLOCATE) == 18);

struct DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;
  UCHAR weekday;
};

// Process and thread information blocks (only what the program reads).
struct PIB {
  PID pib_ulpid;
  PID pib_ulppid;
  HMODULE_DOS pib_hmte;  // module handle of the executable
  char* pib_pchcmd;
  char* pib_pchenv;
  ULONG pib_flstatus;
  ULONG pib_ultype;
};
struct TIB2 {
  TID tib2_ultid;
  ULONG tib2_ulpri;
};
struct TIB {
  void* tib_pexchain;
  void* tib_pstack;
  void* tib_pstacklimit;
  TIB2* tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;
};

// Threads. The argument holds a host pointer.
using PFNTHREAD = void (*)(std::uintptr_t ulThreadArg);
inline constexpr ULONG CREATE_READY = 0;
inline constexpr ULONG STACK_SPARSE = 2;
inline constexpr ULONG DCWW_WAIT = 0;
inline constexpr ULONG DCWW_NOWAIT = 1;
inline constexpr ULONG EXIT_THREAD = 0;
inline constexpr ULONG EXIT_PROCESS = 1;

// Files.
APIRET DosOpen(const char* pszFileName, HFILE* phf, ULONG* pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, void* peaop2);
APIRET DosRead(HFILE hFile, void* pBuffer, ULONG cbRead, ULONG* pcbActual);
// A write to a file whose last name is gone fails with ERROR_FILE_NOT_FOUND. Whether the name
// is gone is looked at on every kNameCheckEvery-th write of a handle and on every write of
// nothing: at most kNameCheckEvery - 1 writes after the name went succeed, and a writer that
// must know writes nothing.
inline constexpr unsigned kNameCheckEvery = 16;
APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, ULONG* pcbActual);
APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, ULONG* ibActual);
APIRET DosSetFileSize(HFILE hFile, ULONG cbSize);
APIRET DosClose(HFILE hFile);
APIRET DosDelete(const char* pszFile);
APIRET DosForceDelete(const char* pszFile);
// Gives the file named pszOld the name pszNew on the same drive in one step; a file under the
// new name is replaced (its other links, and programs that hold it open, keep it). A name under
// which our handles made a file moves only while it still holds that file (2 otherwise); a
// directory under the new name is refused (5), another drive gives ERROR_NOT_SAME_DEVICE.
APIRET DosMoveReplace(const char* pszOld, const char* pszNew);
APIRET DosCreateDir(const char* pszDirName, void* peaop2);
// FILE_READONLY in attrFile: this user may not write the file, or create files in the directory.
APIRET DosQueryPathInfo(const char* pszPathName, ULONG ulInfoLevel, void* pInfoBuf, ULONG cbInfoBuf);

// Drives and devices.
APIRET DosError(ULONG error);
APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, void* pBuf, ULONG cbBuf);
APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax,
                   ULONG* pcbParmLen, void* pData, ULONG cbDataLenMax, ULONG* pcbDataLen);
// A partition's root is held open from its first use, so work under way keeps to the directory it
// started in whatever becomes of the root's path. Where new work starts: a held root that the
// path no longer names (removed and made again, renamed, replaced) is given up, and the next name
// on the drive opens what the path names now. ERROR_INVALID_DRIVE for a drive that is no partition.
APIRET DosRefreshDrive(ULONG disknum);
APIRET DosQueryCurrentDisk(ULONG* pdisknum, ULONG* plogical);
APIRET DosQueryCurrentDir(ULONG disknum, char* pBuf, ULONG* pcbBuf);

// Time.
APIRET DosGetDateTime(DATETIME* pdt);
APIRET DosSleep(ULONG msec);

// Process, module and threads.
APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib);
APIRET DosQueryModuleName(HMODULE_DOS hmod, ULONG cbName, char* pch);
APIRET DosCreateThread(TID* ptid, PFNTHREAD pfn, std::uintptr_t param, ULONG flag, ULONG cbStack);
APIRET DosWaitThread(TID* ptid, ULONG option);
[[noreturn]] void DosExit(ULONG action, ULONG result);
// The user's settings, a file outside every drive: $XDG_CONFIG_HOME/quillmar/settings, or
// ~/.config/quillmar/settings when XDG_CONFIG_HOME is unset or not an absolute path.
// DosReadSettings reads all of it: ERROR_FILE_NOT_FOUND when there is none, ERROR_ACCESS_DENIED
// when it may not be read, ERROR_OPEN_FAILED when its name holds no regular file (a directory, a
// FIFO, a device; never opened, never waited on), ERROR_BUFFER_OVERFLOW when it holds more than
// cbBuf bytes.
APIRET DosReadSettings(void* pBuffer, ULONG cbBuf, ULONG* pcbActual);
// Replaces the file with these bytes in one step (written whole under a temporary name beside
// it, flushed, renamed over it), making its folder when it is missing: ERROR_OPEN_FAILED when its
// name holds no regular file (left as it is), ERROR_ACCESS_DENIED when the folder may not be
// written, ERROR_PATH_NOT_FOUND when the folder cannot be made, ERROR_DISK_FULL.
APIRET DosWriteSettings(const void* pBuffer, ULONG cbBuf);
// The command line, before the program starts (whose own arguments change nothing): --help and
// --version print and give 0, --check-log FILE says whether a proof log is intact (0), changed
// (1) or unreadable (2). Otherwise -1: a disc named there (an image, a CD device, a cdda:// or
// file:// URI) is a CD-ROM drive of the drive table from now on, and any other argument, or a
// disc that cannot be opened, prints one line naming it on standard error and changes nothing.
int DosTakeCommandLine(int argc, char* argv[]);
// The drive number (3 = C) of the disc handed over on the command line; ERROR_INVALID_DRIVE
// and 0 when there was none.
APIRET DosQueryStartDisc(ULONG* pdisknum);
// Why the disc handed over on the command line could not be opened, or why its image cannot be
// read (the file, the line and what is wrong), cut to cb - 1 characters; ERROR_FILE_NOT_FOUND
// and an empty text when there is nothing to tell.
APIRET DosQueryStartDiscProblem(char* pch, ULONG cb);
// Makes a write beyond the host's file-size limit fail with a return code instead of ending
// the process. The process keeps the setting; children started later inherit it.
APIRET DosIgnoreFileSizeLimitSignal();
// The host asking the program to end (SIGTERM, SIGINT, SIGHUP): from this call on, the first such
// request calls handler with the signal's number, on a thread of the platform's, never inside the
// signal; the program ends as it is asked and then calls DosEndBySignal. A second request ends the
// process at once. SIGPIPE is ignored: a write to a pipe nobody reads fails with its code.
APIRET DosSetEndSignalHandler(void (*handler)(ULONG signal));
// Once the program has ended as a request to end asked: ends the process by that signal, so its
// parent sees why it ended. Returns at once when no request came.
void DosEndBySignal();

// The program's version, as --version prints it.
const char* DosQueryVersion();

// Digests, from ISA-L and nettle. DosCrc32 is zlib's crc32: it continues crc (0 to begin)
// over the bytes.
std::uint32_t DosCrc32(std::uint32_t crc, const void* data, ULONG length);
void DosSha1(const void* data, ULONG length, std::uint8_t (&digest)[20]);
void DosSha256(const void* data, ULONG length, std::uint8_t (&digest)[32]);

// Return codes of the network and the cache.
inline constexpr APIRET ERROR_NET_TIMEOUT = 640;    // no complete answer within the time
inline constexpr APIRET ERROR_NET_REFUSED = 641;    // no server at the address
inline constexpr APIRET ERROR_NET_REDIRECTS = 642;  // sent on more often than allowed
inline constexpr APIRET ERROR_NET_FAILED = 643;     // any other failure of the transfer
inline constexpr APIRET ERROR_NET_TOO_LARGE = 644;  // more than the buffer holds
inline constexpr APIRET ERROR_NET_OFF = 645;        // the network is not to be asked
inline constexpr APIRET ERROR_NET_PARTIAL = 646;    // the answer ended before its stated length

// An environment variable's value, or ERROR_FILE_NOT_FOUND and nullptr when it is not set.
APIRET DosScanEnv(const char* name, const char** value);

// An HTTP GET of url (http:// or https:// only), done within timeoutMs whatever the server does,
// following at most 3 redirects; the body (at most cbBuffer bytes, more is ERROR_NET_TOO_LARGE)
// in pBuffer and its length in *pcbActual, the server's status in *pulStatus. NO_ERROR for any
// status the server gave.
APIRET DosHttpGet(const char* url, ULONG timeoutMs, void* pBuffer, ULONG cbBuffer, ULONG* pcbActual,
                  ULONG* pulStatus);

// Files of the user's cache folder ($XDG_CACHE_HOME/quillmar, ~/.cache/quillmar when unset),
// named relative to it ("accuraterip/a/b/c/name.bin"; no "..", no leading "/"). A write makes
// the folders, writes a temporary file and renames it over the name, so a reader never sees a
// part. A read of a file larger than cbBuffer fails with ERROR_BUFFER_OVERFLOW.
APIRET DosReadCacheFile(const char* name, void* pBuffer, ULONG cbBuffer, ULONG* pcbActual);
APIRET DosWriteCacheFile(const char* name, const void* pBuffer, ULONG cbBuffer);
