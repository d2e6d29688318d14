// The main dialog: its procedure, menu commands, buttons, message log and worker start.
#pragma once

#include <cstdint>

#include "platform/pm.h"

MRESULT MainDialogProc(HWND dialog, ULONG msg, MPARAM mp1, MPARAM mp2);
// Starts a worker with an 8192-byte stack and ThreadArg; the thread id or -1.
inline constexpr unsigned long kWorkerStack = 8192;
long StartWorker(void (*entry)(std::uintptr_t), unsigned long stackSize, HWND* arg);
// For the program's end, once the main window and its queue are gone: ends the workers that
// must not outlive it (a running extraction job), each within its own bound.
void EndWorkersAtExit();
