// The CD-ROM device driver behind DosDevIOCtl: one device per CD drive letter, answering the
// category 0x80/0x81 request packets from a CUE/BIN image, a libcdio image or a real drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

namespace cdromdrv {

// Return codes of the driver: the device-error form 0xFF00 | code, as the old driver gave them.
inline constexpr ULONG kOk = 0;
inline constexpr ULONG kErrWriteProtect = 0xFF00;
inline constexpr ULONG kErrUnknownUnit = 0xFF01;
inline constexpr ULONG kErrNotReady = 0xFF02;      // no disc, or the image file is missing
inline constexpr ULONG kErrUnknownCommand = 0xFF03;  // unknown category or function
inline constexpr ULONG kErrCrc = 0xFF04;
inline constexpr ULONG kErrBadLength = 0xFF05;     // packet too short, bad signature
inline constexpr ULONG kErrSeek = 0xFF06;          // sector outside the disc
inline constexpr ULONG kErrUnknownMedia = 0xFF07;
inline constexpr ULONG kErrSectorNotFound = 0xFF08;  // read past the lead-out
inline constexpr ULONG kErrWriteFault = 0xFF0A;
inline constexpr ULONG kErrReadFault = 0xFF0B;     // the medium could not be read
inline constexpr ULONG kErrGeneral = 0xFF0C;
inline constexpr ULONG kErrInvalidParameter = 0xFF13;  // bad address mode, bad track number

// Device status bits.
inline constexpr ULONG kStatusDoorOpen = 0x0001;
inline constexpr ULONG kStatusRaw = 0x0004;           // raw (Read Long) supported
inline constexpr ULONG kStatusAudio = 0x0010;         // audio channel manipulation
inline constexpr ULONG kStatusPlaying = 0x1000;       // audio is playing
inline constexpr ULONG kStatusNoDisc = 0x0800;

// Where a device's samples go while it plays; tests replace it to capture them.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Opened when playback starts; false when there is no output (play silently, in real time).
  virtual bool Open(unsigned rate, unsigned channels) = 0;
  // Blocks for about the time the samples take to play when a device is open.
  virtual void Write(const std::int16_t* frames, std::size_t frameCount) = 0;
  virtual void Stop() = 0;  // drop what is queued, at once
  virtual void Close() = 0;
};
// The ALSA default device, its library messages kept off the terminal.
std::unique_ptr<AudioSink> MakeAlsaSink();
// Replaces how image devices make their sink (nullptr restores ALSA). For tests.
void SetAudioSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory);

// One CD drive as seen through an open handle.
class Device {
 public:
  virtual ~Device() = default;
  // Handles one request. parm/data may be null with length 0. *dataLen receives the bytes
  // filled. Never reads or writes beyond the given lengths.
  virtual ULONG IOCtl(ULONG category, ULONG function, const void* parm, ULONG parmLen, void* data,
                      ULONG dataLen, ULONG* dataLenOut) = 0;
};

// The drive table's description of one CD drive letter.
struct DriveSpec {
  enum Kind { kRealDrive, kImage } kind = kImage;
  std::string path;     // device node (/dev/sr0) or image file (.cue, .toc, .nrg)
  std::string options;  // image options after the first comma: readfail=N:RC, notready-after=N, speed=X
};

// Checks an options text; false and a message naming the bad option when it is malformed.
bool ValidateOptions(const std::string& options, std::string* error);

// Whether a disc is in the drive now (an image drive: its file exists and can be opened).
bool MediaPresent(const DriveSpec& spec);

// Opens a device for a drive letter. An empty drive still opens; its requests answer 0xFF02
// until a disc appears. Returns null only when the spec itself is unusable.
std::unique_ptr<Device> OpenDevice(const DriveSpec& spec);

}  // namespace cdromdrv
