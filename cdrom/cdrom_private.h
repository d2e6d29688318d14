// Helpers the CD-ROM workers share: reporting a line and their window-system set-up.
#pragma once

#include "platform/pm.h"

namespace cdrom_detail {

// Posts the line to the dialog, then writes it to the log file when the log is open.
void ReportLine(HWND dialog, const char* text);

// The anchor block and message queue a worker needs to send to the main window's controls.
struct WorkerPm {
  HAB hab = 0;
  HMQ hmq = 0;
};
// False (and nothing held) when either cannot be created.
bool StartWorkerPm(WorkerPm* pm);
void EndWorkerPm(WorkerPm* pm);

}  // namespace cdrom_detail
