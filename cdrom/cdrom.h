// CD-ROM access: opening the drive, the request packets, address conversions, the table of
// contents, playback and the drive probe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mainwin/shared.h"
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

// The drive reads these packets byte for byte: no padding, fields at fixed offsets.
static_assert(sizeof(MSF) == 4 && offsetof(MSF, Frame) == 0 && offsetof(MSF, Second) == 1 &&
              offsetof(MSF, Minute) == 2 && offsetof(MSF, Reserved) == 3);
static_assert(sizeof(PDevStatus) == 4 && offsetof(PDevStatus, Signature) == 0);
static_assert(sizeof(PStopAudio) == 5 && offsetof(PStopAudio, Unused) == 4);
static_assert(sizeof(PDiskInfo) == 5 && offsetof(PDiskInfo, TrackNumber) == 4);
static_assert(sizeof(PSeek) == 9 && offsetof(PSeek, AddrMode) == 4 && offsetof(PSeek, SectorNumber) == 5);
static_assert(sizeof(PPlayAudio) == 13 && offsetof(PPlayAudio, AddrMode) == 4 &&
              offsetof(PPlayAudio, StartSec) == 5 && offsetof(PPlayAudio, EndSec) == 9);
static_assert(sizeof(PReadL) == 14 && offsetof(PReadL, AddrMode) == 4 && offsetof(PReadL, NumOfSec) == 5 &&
              offsetof(PReadL, StartSec) == 7 && offsetof(PReadL, Reserved) == 11 &&
              offsetof(PReadL, InterleaveSize) == 12 && offsetof(PReadL, InterleaveSkip) == 13);
static_assert(sizeof(AudioData) == 6 && offsetof(AudioData, FirstTrack) == 0 &&
              offsetof(AudioData, LastTrack) == 1 && offsetof(AudioData, LeadOut) == 2);
static_assert(sizeof(TrackInfo) == 5 && offsetof(TrackInfo, Address) == 0 &&
              offsetof(TrackInfo, Control) == 4);

struct TrackRecord {
  std::uint32_t BegSec;
  std::uint32_t EndSec;
  double Seconds;
  std::uint32_t SizeBytes;
  MSF Address;
  std::uint8_t Control;
};
// One record per line of the track list, in list order. The list begins with the disc's first
// track, which is track 1 on nearly every disc, and leaves out tracks whose extent the drive did
// not tell; TrackNumberOfLine gives the number a line shows.
extern TrackRecord TrackTable[kMaxTracks];
ULONG TrackNumberOfLine(LONG line);

// Opens DriveName whole for reading into DriveHandle; returns the DosOpen return code.
APIRET OpenCdDrive();
// The one path of every request; the lengths written back are not used.
// The call it makes; tests put a fault in front of the driver (nullptr restores DosDevIOCtl).
using DevIOCtlCall = APIRET (*)(HFILE hDevice, ULONG category, ULONG function, void* pParams,
                                ULONG cbParmLenMax, ULONG* pcbParmLen, void* pData, ULONG cbDataLenMax,
                                ULONG* pcbDataLen);
void SetDevIOCtlCall(DevIOCtlCall call);
APIRET CdIoctl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen, void* data,
               ULONG dataLen);
// The status word, or the negated return code (logged as "DeviceStatusErrorCode= %X").
LONG QueryDeviceStatus(HFILE handle);
ULONG MsfToFrames(MSF msf);
// Writes the result into FramesToMsfResult, which each call overwrites, and returns a copy.
MSF FramesToMsf(ULONG frames);
extern MSF FramesToMsfResult;
// Fills the "CD01" signature of any parameter packet.
void SetSignature(char (&signature)[4]);

// Workers; the argument is the address of ThreadArg.
void GetToC_Thread(std::uintptr_t arg);
void AudioPlay_Thread(std::uintptr_t arg);
void AudioStop_Thread(std::uintptr_t arg);
// Whole seconds left of a track of trackSeconds that started at the time of day startOfDay (in
// seconds) when it is now nowOfDay: never negative, also when the play spans midnight.
SHORT CountdownLeft(double trackSeconds, double startOfDay, double nowOfDay);

// Drive probe: -1 no usable drive, 0 a CD-ROM drive (CdNotReady updated), else free bytes.
std::int64_t ProbeDrive(std::uint16_t driveNumber);
// The query ProbeDrive uses; tests replace it (nullptr restores DosQueryFSInfo).
using FsInfoQuery = APIRET (*)(ULONG disknum, ULONG infolevel, void* pBuf, ULONG cbBuf);
void SetFsInfoQuery(FsInfoQuery query);

// Requests of this driver's own, beyond the old driver's set: what the proof of a rip needs to
// know of the drive, the disc and how each stretch was read. A driver that does not know them
// answers 0xFF03, and the proof says the facts are unknown.
inline constexpr ULONG IOCTL_CDROMFACTS = 0x82;
inline constexpr ULONG CDROMFACTS_DRIVE = 0x60;  // parameter PDevStatus, data DriveFacts
inline constexpr ULONG CDROMFACTS_TRACK = 0x61;  // parameter PDiskInfo, data TrackFacts
inline constexpr ULONG CDROMFACTS_READS = 0x62;  // parameter PReadReport, data ReadReport

inline constexpr std::uint8_t OFFSET_SOURCE_NONE = 0;    // no correction known: 0 samples
inline constexpr std::uint8_t OFFSET_SOURCE_OPTION = 1;  // the drive option offset=N
inline constexpr std::uint8_t OFFSET_SOURCE_LIST = 2;    // AccurateRip's drive offset list
inline constexpr ULONG READ_REPORT_POSITIONS = 64;

#pragma pack(push, 1)
struct DriveFacts {
  // INQUIRY vendor, product and revision, blanks at the end cut; all empty for an image.
  char Vendor[9];
  char Product[17];
  char Revision[5];
  char ImagePath[256];      // the image file; empty for a real drive
  std::int32_t ReadOffset;  // samples by which the driver corrects every Read Long
  std::uint8_t OffsetSource;
  std::uint8_t Overread;      // 1: the drive reads into the lead-out, so no zeros there
  std::uint8_t Verify;        // 1: a rip from this drive is checked and proven
  std::uint8_t CarefulReads;  // 1: verified and repaired reads (paranoia)
  std::uint8_t Retries;
  char Catalog[14];  // the disc's media catalogue number (13 digits), empty when none
};
struct TrackFacts {
  std::uint32_t PregapSec;  // where index 00 begins; equal to the track's start when none
  char Isrc[13];            // 12 characters, empty when none
};
struct PReadReport {
  char Signature[4];
  std::uint32_t StartSec;  // the stretch [StartSec, EndSec) read by the Read Longs before
  std::uint32_t EndSec;
};
struct ReadReport {
  std::uint32_t Reads;          // sectors delivered in the stretch
  std::uint32_t Rereads;        // sectors read more than once to be verified or repaired
  std::uint32_t Repaired;       // sectors put together from reads that disagreed
  std::uint32_t Unverified;     // sectors delivered without a second read agreeing
  std::uint32_t MadeUp;         // sectors that could not be read and were filled in
  std::uint32_t PositionCount;  // of Positions used: the first made-up, then unverified sectors
  std::uint32_t Positions[READ_REPORT_POSITIONS];
};
#pragma pack(pop)
static_assert(sizeof(DriveFacts) == 9 + 17 + 5 + 256 + 4 + 5 + 14);
static_assert(sizeof(TrackFacts) == 17 && sizeof(PReadReport) == 12);
static_assert(sizeof(ReadReport) == 24 + 4 * READ_REPORT_POSITIONS);

// Each returns the request's return code; on failure the packet is zeroed.
APIRET QueryDriveFacts(HFILE handle, DriveFacts* facts);
APIRET QueryTrackFacts(HFILE handle, std::uint8_t track, TrackFacts* facts);
APIRET QueryReadReport(HFILE handle, std::uint32_t startSec, std::uint32_t endSec, ReadReport* report);
