// The CD-ROM device interface: opening the drive, the one request path, the device status and
// the address conversions.
#include <atomic>
#include <cstring>

#include "cdrom/cdrom.h"
#include "mainwin/shared.h"

// Carries requests to the CD-ROM driver and translates its answers and disc addresses. OpenCdDrive
// stores the handle that callers pass to CdIoctl, which sends each packet through a replaceable
// call or DosDevIOCtl. QueryDeviceStatus shows the whole path: sign the packet, send it, then
// decode the returned bytes.
MSF FramesToMsfResult{};

namespace {
std::atomic<DevIOCtlCall> devIOCtlCall{nullptr};
}  // namespace

void SetDevIOCtlCall(DevIOCtlCall call) { devIOCtlCall.store(call); }

APIRET OpenCdDrive() {
  // Whole device, deny readers, read only.
  constexpr ULONG kOpenMode = OPEN_FLAGS_DASD | OPEN_SHARE_DENYREAD | OPEN_ACCESS_READONLY;
  static_assert(kOpenMode == 0x8030);
  HFILE handle = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(DriveName, &handle, &action, 0, FILE_NORMAL,
                      OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW, kOpenMode, nullptr);
  // A failed open leaves no drive open.
  if (rc == NO_ERROR) DriveHandle = handle;
  return rc;
}

APIRET CdIoctl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen, void* data,
               ULONG dataLen) {
  ULONG parmInOut = parmLen;
  ULONG dataInOut = dataLen;
  // Loaded once into a local, so a reset to nullptr from another thread cannot slip in between the
  // test and the call.
  DevIOCtlCall call = devIOCtlCall.load();
  if (call == nullptr) call = DosDevIOCtl;
  return call(handle, category, function, parm, parmLen, &parmInOut, data, dataLen, &dataInOut);
}

LONG QueryDeviceStatus(HFILE handle) {
  PDevStatus parm;
  SetSignature(parm.Signature);
  std::uint8_t status[4] = {};
  APIRET rc =
      CdIoctl(handle, IOCTL_CDROMDISK, CDROMDISK_DEVICESTATUS, &parm, sizeof parm, status, sizeof status);
  if (rc != NO_ERROR) {
    LogFormatIfOpen("DeviceStatusErrorCode= %X", rc);
    return static_cast<LONG>(0u - rc);
  }
  // The low byte comes first: 00 10 00 00 becomes 0x1000, which is STATUS_AUDIO_PLAYING. Each byte
  // is widened to ULONG before its shift, so the top one cannot overflow an int.
  ULONG word = ULONG{status[0]} | ULONG{status[1]} << 8 | ULONG{status[2]} << 16 | ULONG{status[3]} << 24;
  return static_cast<LONG>(word);
}

ULONG MsfToFrames(MSF msf) {
  return (ULONG{msf.Minute} * 60 + ULONG{msf.Second}) * FRAMES_PER_SECOND + ULONG{msf.Frame};
}

// For 10000 frames, 10000 % 75 leaves frame 25, 133 % 60 gives second 13 and 10000 / 4500 gives
// minute 2; MsfToFrames turns that back into 10000.
MSF FramesToMsf(ULONG frames) {
  FramesToMsfResult.Frame = static_cast<std::uint8_t>(frames % FRAMES_PER_SECOND);
  FramesToMsfResult.Second = static_cast<std::uint8_t>(frames / FRAMES_PER_SECOND % 60);
  FramesToMsfResult.Minute = static_cast<std::uint8_t>(frames / FRAMES_PER_MINUTE);
  FramesToMsfResult.Reserved = 0;
  return FramesToMsfResult;
}

void SetSignature(char (&signature)[4]) { std::memcpy(signature, "CD01", 4); }
