// A headless dialog for tests of the workers: it runs worker threads, appends the UM_ADDLINE
// lines they post or send to a list box, and handles its messages until the threads have ended
// or a bound has passed, so that a hanging worker fails the test instead of stopping the suite.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dos.h"
#include "platform/pm.h"

namespace testsupport {

// The anchor block and queue of the test's own thread, made once.
HAB TestHab();

class WorkerDialog {
 public:
  // Extra handling of a message on the dialog's thread, before the default; true when it has
  // handled it.
  using Hook = std::function<bool(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)>;

  // Creates the dialog from `dialogTemplate`; UM_ADDLINE texts go to the list box `linesId`.
  WorkerDialog(const DLGTEMPLATEDEF& dialogTemplate, USHORT linesId);
  ~WorkerDialog();
  WorkerDialog(const WorkerDialog&) = delete;
  WorkerDialog& operator=(const WorkerDialog&) = delete;

  HWND hwnd() const { return hwnd_; }
  void SetHook(Hook hook) { hook_ = std::move(hook); }

  // Starts entry(arg) on a thread of its own; the dialog counts it ended however it ends, also
  // when the worker unwinds its stack.
  void Start(PFNTHREAD entry, std::uintptr_t arg);
  // Handles the dialog's messages until every started thread has ended, then waits for them.
  // While it waits, `poll` (when set) is called on another thread about every millisecond. False
  // if the threads have not ended within `bound`.
  bool Run(std::chrono::seconds bound, const std::function<void()>& poll = {});

 private:
  static MRESULT Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

  HWND hwnd_ = 0;
  USHORT linesId_;
  Hook hook_;
  int running_ = 0;
  bool timedOut_ = false;
  std::vector<TID> threads_;
};

}  // namespace testsupport
