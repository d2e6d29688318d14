// Extras of the Control Program services for other platform parts and for tests.
#pragma once

#include <string>

#include "platform/types.h"

namespace dos {

// Replaces the drive table with one in QUILLMAR_DRIVES syntax ("C=/dir;D=fat:/dir;E=cd:/dev/sr0;
// F=image:/d.cue,options"). On a malformed table the table in force stays and *error names the
// bad entry. Handles opened before keep working on the drive they were opened on.
bool LoadDriveTable(const std::string& text, std::string* error);

// Threads started with DosCreateThread that have not ended yet.
int RunningThreadCount();

// The host path an old-system name resolves to (case-insensitive match, current directory),
// for platform parts that read files with host means. Errors as DosOpen gives them.
APIRET HostPath(const char* name, std::string* hostPath);

}  // namespace dos
