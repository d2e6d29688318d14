// Process-wide state shared by the main window and the worker threads, the private window
// messages, the log-line writer and the small helpers every worker uses.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/dos.h"
#include "platform/pm.h"

// Private messages of the main dialog.
inline constexpr ULONG UM_PLAYSTATE = WM_USER + 1000;  // 0x13E8
inline constexpr ULONG UM_ADDLINE = WM_USER + 1001;    // 0x13E9
inline constexpr ULONG UM_OPENDRIVE = WM_USER + 1002;  // 0x13EA
static_assert(UM_PLAYSTATE == 0x13E8 && UM_ADDLINE == 0x13E9 && UM_OPENDRIVE == 0x13EA);

// ExtractState values.
inline constexpr std::uint8_t EXTRACT_NO_TOC = 0;
inline constexpr std::uint8_t EXTRACT_READY = 1;
inline constexpr std::uint8_t EXTRACT_RUNNING = 2;
inline constexpr std::uint8_t EXTRACT_BREAK = 3;

// Bytes shared between threads without a lock: atomic so the sharing is defined behaviour.
// Every access uses the default, sequentially consistent order: a byte such as ExtractState
// or CurrentTrack also tells the other thread that plain data (TrackTable, the target) is
// ready, which a relaxed access would not promise, and they change far too rarely for the
// stronger order to cost anything.
using SharedByte = std::atomic<std::uint8_t>;

// The drive slots of PartitionList and CdDriveList, and the tracks a disc can hold.
inline constexpr int kMaxDriveSlots = 24;
inline constexpr int kMaxTracks = 99;

// DriveNumber 1 is A:, 26 is Z:.
inline constexpr char DriveLetter(std::uint16_t driveNumber) { return static_cast<char>(driveNumber + 64); }
inline constexpr std::uint16_t DriveNumberOf(char letter) { return static_cast<std::uint16_t>(letter - 64); }

struct SettingsRecord {
  std::uint8_t OutputFormat = 1;         // 0 RAW, 1 WAV
  std::uint8_t SectorsPerTransfer = 27;  // 1, 4, 10, 15, 20, 27
  std::uint8_t Channels = 2;
  std::uint32_t CacheFlags = 0x5000;  // OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE, or 0
  std::uint8_t BitsPerSample = 0;     // 8, 16 (16 after start-up)
  std::uint32_t SampleRate = 0;       // 22050, 44100 (44100 after start-up)
  char FileExt[4] = "";               // "RAW", "WAV"
};

#pragma pack(push, 1)
struct PartitionEntry {
  std::uint16_t DriveNumber;
  std::int64_t FreeBytes;  // 64-bit: free space beyond 4 GiB is common
};
struct CdDriveEntry {
  std::uint16_t DriveNumber;
  std::uint8_t NotReady;
};
#pragma pack(pop)

struct PartitionListT {
  PartitionEntry Entries[kMaxDriveSlots];
  std::uint8_t Count;
};
struct CdDriveListT {
  CdDriveEntry Entries[kMaxDriveSlots];
  std::uint8_t Count;
};

extern HWND* ThreadArg;  // heap cell holding the main dialog's handle
extern SharedByte ExtractState;
extern SharedByte CurrentTrack;
extern SharedByte AudioPlaying;
extern SharedByte CdNotReady;
extern PartitionListT PartitionList;
extern CdDriveListT CdDriveList;
extern char DriveName[4];
extern HFILE DriveHandle;
extern char TargetDrive[3];
extern char TargetDir[201];
extern char TrackBaseName[16];
extern char OutputPath[256];
extern HFILE LogFile;
extern SettingsRecord Settings;

// Appends text and a line feed to the log file in one write; texts over 254 characters are cut.
// The caller has checked that LogFile is not 0.
void WriteLogLine(const char* text);

// Writes text to the log file when one is open; LogFormatIfOpen formats it first (the line is
// cut as WriteLogLine cuts it).
void LogIfOpen(const char* text);
[[gnu::format(printf, 1, 2)]] void LogFormatIfOpen(const char* format, ...);

// Hands a line to the message list with UM_ADDLINE (mp2 0). PostLine posts a heap copy that
// stays alive until the handler calls ReleasePostedLine; SendLine waits until the line is in.
void PostLine(HWND dialog, const char* text);
void SendLine(HWND dialog, const char* text);
// Frees text if PostLine made it; does nothing for any other text. Called by the handler.
void ReleasePostedLine(const char* text);
// Posts the line to the dialog, then writes it to the log file when the log is open.
void PostAndLog(HWND dialog, const char* text);

// Enables or disables the dialog's control id.
void EnableControl(HWND dialog, USHORT id, bool enable);

// The anchor block and message queue a worker needs to send to the main window's controls.
struct WorkerQueue {
  HAB hab = 0;
  HMQ hmq = 0;
};
// False (and nothing held) when either cannot be created.
bool StartWorkerQueue(WorkerQueue* queue);
void EndWorkerQueue(WorkerQueue* queue);
