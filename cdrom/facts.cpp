// The driver's own requests for the facts a rip's proof names: the drive, the disc's codes and
// pregaps, and how a stretch of sectors was read.
#include <cstring>

#include "cdrom/cdrom.h"

APIRET QueryDriveFacts(HFILE handle, DriveFacts* facts) {
  PDevStatus parm{};
  SetSignature(parm.Signature);
  std::memset(facts, 0, sizeof *facts);
  APIRET rc = CdIoctl(handle, IOCTL_CDROMFACTS, CDROMFACTS_DRIVE, &parm, sizeof parm, facts, sizeof *facts);
  if (rc != 0) std::memset(facts, 0, sizeof *facts);
  return rc;
}

APIRET QueryTrackFacts(HFILE handle, std::uint8_t track, TrackFacts* facts) {
  PDiskInfo parm{};
  SetSignature(parm.Signature);
  parm.TrackNumber = track;
  std::memset(facts, 0, sizeof *facts);
  APIRET rc = CdIoctl(handle, IOCTL_CDROMFACTS, CDROMFACTS_TRACK, &parm, sizeof parm, facts, sizeof *facts);
  if (rc != 0) std::memset(facts, 0, sizeof *facts);
  return rc;
}

APIRET QueryReadReport(HFILE handle, std::uint32_t startSec, std::uint32_t endSec, ReadReport* report) {
  PReadReport parm{};
  SetSignature(parm.Signature);
  parm.StartSec = startSec;
  parm.EndSec = endSec;
  std::memset(report, 0, sizeof *report);
  APIRET rc = CdIoctl(handle, IOCTL_CDROMFACTS, CDROMFACTS_READS, &parm, sizeof parm, report, sizeof *report);
  if (rc != 0) std::memset(report, 0, sizeof *report);
  return rc;
}
