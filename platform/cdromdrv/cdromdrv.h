// The CD-ROM device driver behind DosDevIOCtl: one device per CD drive letter, answering the
// category 0x80/0x81 request packets from an image (CUE/BIN, TOC, NRG), a real drive, or a
// one-file BIN/CUE that libcdio opens itself; and its own category 0x82, the facts a rip's proof
// names: the drive (CDROMFACTS_DRIVE), a track's INDEX 00 and ISRC (CDROMFACTS_TRACK), how a
// stretch of sectors was read (CDROMFACTS_READS).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"

namespace cdromdrv {

// Return codes of the driver: the device-error form 0xFF00 | code, as the old driver gave them.
// What each request can answer:
//   every request   kErrNotReady (no disc, the image file is missing, or the fault hook's
//                   notready-after has tripped), kErrUnknownMedia (the image file is there but
//                   cannot be used: a malformed cue sheet, a BIN shorter than the sheet says;
//                   the reason goes to standard error once), kErrUnknownCommand (unknown
//                   category or function, or a parameter packet without the "CD01" signature),
//                   kErrBadLength (parameter packet shorter than the request's, data packet too
//                   short for the answer, or a data length without a data pointer)
//   Seek            kErrInvalidParameter (address mode other than 0), kErrSeek (sector at or
//                   past the lead-out)
//   Read Long       kErrInvalidParameter (address mode), kErrBadLength (data length below
//                   NumOfSec * 2352), kErrSectorNotFound (any sector at or past the lead-out;
//                   nothing is read), kErrReadFault (the image file could not be read), or the
//                   code the fault hook's readfail gives
//   Play Audio      kErrInvalidParameter (address mode, StartSec not below EndSec), kErrSeek
//                   (EndSec past the lead-out), kErrGeneral (a real drive refused)
//   Get Audio Track Info, Track Facts  kErrInvalidParameter (a track number not on the disc)
//   Read Report     kErrInvalidParameter (EndSec before StartSec)
//
// The facts requests (category 0x82), each answered from the medium in the drive:
//   Drive Facts     the INQUIRY vendor, product and revision of a cd: drive (empty for images);
//                   an image's file, its whole path; the read offset in force and where it came
//                   from (the option, AccurateRip's drive list, none), overread (0 once the drive
//                   refused to read its lead-out), verify, careful reads, retries (0 without
//                   careful reads, which alone try a request again); the disc's
//                   catalogue number (the sheet's or TOC's CATALOG, an NRG's, the drive's
//                   sub-channel), empty when there is none or it is not 13 digits
//   Track Facts     where the track's INDEX 00 begins, its start when it has none on the disc
//                   (a sheet's INDEX 00 or PREGAP, a TOC's START or PREGAP, an NRG's stored
//                   pregap; on a cd: drive the Q sub-channel's index 00 before INDEX 01, read
//                   the first time it is asked), and its ISRC (12 letters and digits, else empty)
//   Read Report     what the last Read Long of each of the program's sectors in [StartSec,
//                   EndSec) did, sectors past the lead-out left out:
//                     Reads       sectors delivered
//                     Rereads     delivered sectors the drive read more often than a careful
//                                 read of a disc that reads right needs (twice), that paranoia
//                                 read anew after a read error, or whose request took more than
//                                 one pass
//                     Repaired    delivered sectors paranoia mended (a rift, dropped or
//                                 duplicated bytes, drift, a scratch) from reads that disagreed
//                     Unverified  delivered sectors that came from one read with nothing to
//                                 check it against: every audio sector with careful reads off,
//                                 data sectors, sectors read past the lead-out. An image:
//                                 drive reads its files exactly and counts none
//                     MadeUp      sectors whose last Read Long failed: those the drive could not
//                                 read or paranoia could not verify within its retries, or all of
//                                 the failed request's sectors when it named none. They never
//                                 reach the caller: a request delivers every sector or fails
//                     Positions   the made-up sectors, then the unverified ones, in order, at
//                                 most READ_REPORT_POSITIONS
//                   With a read offset a program's sector takes what either disc sector its
//                   samples come from took; the zeros before the disc and past the lead-out
//                   count as read.
inline constexpr ULONG kOk = 0;
// How late a Read Long may see a change of its medium. A change the kernel tells of is seen at
// once by other requests and, by Read Long, as soon as the drive's watcher has taken it. Every
// change, also one the kernel does not tell of (a write through a shared mapping), is seen by a
// thorough check: after the read that reaches a track's last sector, and at least every
// kChangeCheckEvery-th Read Long or every kChangeCheckMs, whichever comes first. So at most
// kChangeCheckEvery - 1 reads after a change are answered, and none of them ends a track.
inline constexpr unsigned kChangeCheckEvery = 16;
inline constexpr unsigned kChangeCheckMs = 250;
inline constexpr ULONG kErrWriteProtect = 0xFF00;
inline constexpr ULONG kErrUnknownUnit = 0xFF01;
inline constexpr ULONG kErrNotReady = 0xFF02;        // no disc, or the image file is missing
inline constexpr ULONG kErrUnknownCommand = 0xFF03;  // unknown category or function, bad signature
inline constexpr ULONG kErrCrc = 0xFF04;
inline constexpr ULONG kErrBadLength = 0xFF05;       // a packet too short for the request
inline constexpr ULONG kErrSeek = 0xFF06;            // sector outside the disc
inline constexpr ULONG kErrUnknownMedia = 0xFF07;    // an image that cannot be used
inline constexpr ULONG kErrSectorNotFound = 0xFF08;  // read past the lead-out
inline constexpr ULONG kErrWriteFault = 0xFF0A;
inline constexpr ULONG kErrReadFault = 0xFF0B;  // the medium could not be read
inline constexpr ULONG kErrGeneral = 0xFF0C;
inline constexpr ULONG kErrInvalidParameter = 0xFF13;  // bad address mode, bad track number

// Device status bits. A drive with a disc answers kStatusDoorUnlocked | kStatusRaw |
// kStatusAudio | kStatusRedBook, with kStatusPlaying added while audio plays.
inline constexpr ULONG kStatusDoorOpen = 0x0001;
inline constexpr ULONG kStatusDoorUnlocked = 0x0002;
inline constexpr ULONG kStatusRaw = 0x0004;      // raw (Read Long) supported
inline constexpr ULONG kStatusAudio = 0x0010;    // reads data and plays audio
inline constexpr ULONG kStatusRedBook = 0x0200;  // takes Red Book (MSF) as well as sector addresses
inline constexpr ULONG kStatusNoDisc = 0x0800;
inline constexpr ULONG kStatusPlaying = 0x1000;  // audio is playing

// Where a device's samples go while it plays; tests replace it to capture them.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Opened when playback starts; false when there is no output (the Play request then fails).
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
  // kCdioImage: a one-file BIN/CUE that libcdio opens itself, read by the real drive's code.
  enum Kind { kRealDrive, kImage, kCdioImage } kind = kImage;
  std::string path;     // device node (/dev/sr0) or image file (.cue, .toc, .nrg)
  std::string options;  // options after the first comma, as below
};

// Options of a libcdio drive (cd:, cdio:), how it reads and plays:
//   paranoia=off       one read of each audio sector; by default (paranoia=on) reads are
//                      verified and repaired with libcdio-paranoia
//   retries=N          how often a request is tried again after a sector did not read, before
//                      it answers a read error (0 to 100, default 5)
//   analog             Play Audio uses the drive's own audio output instead of reading the
//                      sectors and playing them through ALSA
//   verbose            the drive's diagnostics (read errors, repairs) on standard error
//   offset=N           the drive's read offset in samples (-9999 to +9999, a sign allowed): every
//                      Read Long delivers the disc's samples from N samples later (earlier when
//                      negative), as the field's offset lists give it; by default the offset
//                      that AccurateRip's drive list names for the drive, else 0
//   overread           the drive reads into the lead-out: what a correction takes from past the
//                      last sector is read there, not zeros
// Options of every CD drive:
//   verify, verify=off whether a rip from the drive is checked and proven: by default on for a
//                      cd: drive, off for an image (image: and cdio:)
// Options of every CD drive, comma-separated after its path; the fault hook for tests:
//   readfail=S:RC      a Read Long whose sectors include S fails with the hexadecimal return code
//   readfail=S-E:RC    ... whose sectors meet S to E (inclusive); the option may repeat
//   notready-after=N   exactly N sectors can be read with Read Long; the request that would read
//                      more, and every request after it, answers kErrNotReady until the drive
//                      is opened again (a new Device)
//   speed=X            Read Long takes as long as X times the audio rate would (X * 75 sectors a
//                      second); X may have a fraction
// Checks an options text; false and a message naming the bad option when it is malformed.
bool ValidateOptions(const std::string& options, std::string* error);

// Whether a disc is in the drive now (an image drive: its file exists and can be opened).
bool MediaPresent(const DriveSpec& spec);

// Opens a device for a drive letter. An empty drive still opens; its requests answer 0xFF02
// until a disc appears. Returns null only when the spec itself is unusable.
std::unique_ptr<Device> OpenDevice(const DriveSpec& spec);

}  // namespace cdromdrv
