// Extras of the Control Program services for other platform parts and for tests.
#pragma once

#include <string>

#include "platform/types.h"

namespace dos {

// The drive table. Without QUILLMAR_DRIVES, C: is the host's / and each CD drive the kernel lists
// gets the next letter. QUILLMAR_DRIVES replaces it with entries separated by ';', each
// LETTER=VALUE:
//   /dir                a partition on a host directory
//   fat:/dir            a partition that takes only 8.3 names
//   cd:/dev/sr0         a real CD drive
//   image:/d.cue        an image drive (a missing file is an empty drive); options after a comma
//                       (readfail=, notready-after=, speed=) go to the CD-ROM driver
// A partition may end in ",quota=BYTES": the partition is full when the bytes under its root
// reach BYTES. The bytes in use are measured once, on the first query or write after the table
// is loaded, and then follow every size change made through these calls; changes by other
// processes are not seen. A malformed table is refused naming the bad entry; from the
// environment that ends the process with exit code 1.
//
// Replaces the table in force. On a malformed table the table in force stays and *error names
// the bad entry. Handles opened before keep working on the drive they were opened on.
bool LoadDriveTable(const std::string& text, std::string* error);

// Threads started with DosCreateThread that have not ended yet.
int RunningThreadCount();
// Called on each such thread as it ends, once it no longer counts there: for a driver of the
// program that waits for it to be idle. One observer; nullptr for none.
void SetThreadEndObserver(void (*observer)());

// The host path an old-system name resolves to (case-insensitive match, current directory),
// for platform parts that read files with host means. Errors as DosOpen gives them.
APIRET HostPath(const char* name, std::string* hostPath);

// How names are kept below a drive's root: the kernel's openat2 (falling back by itself on a
// kernel without it), or our own walk of one component at a time. For tests of the walk.
enum class BeneathResolution { kAuto, kWalk };
void SetBeneathResolution(BeneathResolution resolution);

}  // namespace dos
