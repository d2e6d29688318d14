// CD-ROM access: opening the drive, the request packets, address conversions, the table of
// contents, playback and the drive probe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

// Categories and functions of the requests.
inline constexpr ULONG IOCTL_CDROMDISK = 0x80;
inline constexpr ULONG IOCTL_CDROMAUDIO = 0x81;
inline constexpr ULONG CDROMDISK_DEVICESTATUS = 0x60;
inline constexpr ULONG CDROMDISK_SEEK = 0x50;
inline constexpr ULONG CDROMDISK_READLONG = 0x72;
inline constexpr ULONG CDROMAUDIO_PLAYAUDIO = 0x50;
inline constexpr ULONG CDROMAUDIO_STOPAUDIO = 0x51;
inline constexpr ULONG CDROMAUDIO_GETAUDIODISK = 0x61;
inline constexpr ULONG CDROMAUDIO_GETAUDIOTRACK = 0x62;

inline constexpr ULONG CD_NOT_READY = 0xFF02;
inline constexpr ULONG STATUS_AUDIO_PLAYING = 0x1000;
inline constexpr ULONG FRAMES_PER_SECOND = 75;
inline constexpr ULONG FRAMES_PER_MINUTE = 4500;
inline constexpr ULONG LBA_OFFSET = 150;
inline constexpr ULONG RAW_SECTOR_SIZE = 2352;

#pragma pack(push, 1)
struct MSF {
  std::uint8_t Frame;
  std::uint8_t Second;
  std::uint8_t Minute;
  std::uint8_t Reserved;
};
struct PDevStatus {
  char Signature[4];
};
struct PStopAudio {
  char Signature[4];
  std::uint8_t Unused;
};
struct PDiskInfo {
  char Signature[4];
  std::uint8_t TrackNumber;
};
struct PSeek {
  char Signature[4];
  std::uint8_t AddrMode;
  std::uint32_t SectorNumber;
};
struct PPlayAudio {
  char Signature[4];
  std::uint8_t AddrMode;
  std::uint32_t StartSec;
  std::uint32_t EndSec;
};
struct PReadL {
  char Signature[4];
  std::uint8_t AddrMode;
  std::uint16_t NumOfSec;
  std::uint32_t StartSec;
  std::uint8_t Reserved;
  std::uint8_t InterleaveSize;
  std::uint8_t InterleaveSkip;
};
struct AudioData {
  std::uint8_t FirstTrack;
  std::uint8_t LastTrack;
  MSF LeadOut;
};
struct TrackInfo {
  MSF Address;
  std::uint8_t Control;
};
#pragma pack(pop)

struct TrackRecord {
  std::uint32_t BegSec;
  std::uint32_t EndSec;
  double Seconds;
  std::uint32_t SizeBytes;
  MSF Address;
  std::uint8_t Control;
};
extern TrackRecord TrackTable[99];

// Opens DriveName whole for reading into DriveHandle; returns the DosOpen return code.
APIRET OpenCdDrive();
// The one path of every request; the lengths written back are not used.
APIRET CdIoctl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen, void* data,
               ULONG dataLen);
// The status word, or the negated return code (logged as "DeviceStatusErrorCode= %X").
LONG QueryDeviceStatus(HFILE handle);
ULONG MsfToFrames(MSF msf);
MSF FramesToMsf(ULONG frames);
// Fills the "CD01" signature of any parameter packet.
void SetSignature(char (&signature)[4]);

// Workers; the argument is the address of ThreadArg.
void GetToC_Thread(std::uintptr_t arg);
void AudioPlay_Thread(std::uintptr_t arg);
void AudioStop_Thread(std::uintptr_t arg);

// Drive probe: -1 no usable drive, 0 a CD-ROM drive (CdNotReady updated), else free bytes.
std::int64_t ProbeDrive(std::uint16_t driveNumber);
// The query ProbeDrive uses; tests replace it (nullptr restores DosQueryFSInfo).
using FsInfoQuery = APIRET (*)(ULONG disknum, ULONG infolevel, void* pBuf, ULONG cbBuf);
void SetFsInfoQuery(FsInfoQuery query);
