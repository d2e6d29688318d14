/*
 * Runs worker entries on their own threads while the caller pumps the dialog's messages. Start
 * wraps each entry in a job that posts kWorkerDone as it ends; Proc counts these down, and Run's
 * loop stops at zero or once the watchdog's kTimeout arrives. Proc finds its object through one
 * shared pointer, so the newest dialog takes over the messages of an older one.
 */
#include "tests/support/worker_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "mainwin/shared.h"

namespace testsupport {

namespace {

constexpr ULONG kWorkerDone = WM_USER + 500;
constexpr ULONG kTimeout = WM_USER + 501;

// Set while a dialog is being made, so that the messages of its creation find it too.
WorkerDialog* active = nullptr;

struct Job {
  PFNTHREAD entry;
  std::uintptr_t arg;
  HWND dialog;
};

// Posts the end of the job however the thread ends: a worker may unwind its stack to leave.
struct JobDone {
  Job* job;
  ~JobDone() {
    // Comes before the delete, as the window handle is read from the job. The thread is still
    // running here, which is why Run waits for it afterwards.
    WinPostMsg(job->dialog, kWorkerDone, MPVOID, MPVOID);
    delete job;
  }
};

void JobEntry(std::uintptr_t arg) {
  JobDone done{reinterpret_cast<Job*>(arg)};
  done.job->entry(done.job->arg);
}

}  // namespace

HAB TestHab() {
  // The queue belongs to the thread that calls first, so that must be the one that later calls
  // Run.
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

WorkerDialog::WorkerDialog(const DLGTEMPLATEDEF& dialogTemplate, USHORT linesId) : linesId_(linesId) {
  TestHab();
  active = this;
  hwnd_ = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, Proc, &dialogTemplate, nullptr);
}

WorkerDialog::~WorkerDialog() {
  // A thread that outlived the bound may never end: waiting for it would hang the suite.
  if (!timedOut_)
    for (TID& tid : threads_) DosWaitThread(&tid, DCWW_WAIT);
  if (hwnd_ != 0) WinDestroyWindow(hwnd_);
  if (active == this) active = nullptr;
}

void WorkerDialog::Start(PFNTHREAD entry, std::uintptr_t arg) {
  TID tid = 0;
  auto* job = new Job{entry, arg, hwnd_};
  ASSERT_EQ(DosCreateThread(&tid, JobEntry, reinterpret_cast<std::uintptr_t>(job), CREATE_READY, 8192),
            NO_ERROR);
  threads_.push_back(tid);
  // The job may already have ended, but its message stays queued until Run dispatches it.
  ++running_;
}

bool WorkerDialog::Run(std::chrono::seconds bound, const std::function<void()>& poll) {
  timedOut_ = false;
  std::mutex lock;
  std::condition_variable wake;
  bool finished = false;
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> guard(lock);
    while (!finished) {
      if (poll) {
        guard.unlock();
        poll();
        guard.lock();
        // Without this check, a poll that returns after the deadline would post a timeout for a
        // finished run.
        if (finished) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // Posted rather than set directly, because the loop may be blocked in WinGetMsg and needs
        // a message to wake it.
        WinPostMsg(hwnd_, kTimeout, MPVOID, MPVOID);
        break;
      }
      const auto until = poll ? std::chrono::steady_clock::now() + std::chrono::milliseconds(1) : deadline;
      wake.wait_until(guard, std::min(until, deadline), [&] { return finished; });
    }
  });
  QMSG qmsg{};
  while (running_ > 0 && !timedOut_ && WinGetMsg(TestHab(), &qmsg, 0, 0, 0)) WinDispatchMsg(TestHab(), &qmsg);
  {
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
  }
  wake.notify_all();
  // The watchdog uses this call's locals by reference, so it must end before they do.
  watchdog.join();
  if (timedOut_) return false;
  for (TID& tid : threads_) DosWaitThread(&tid, DCWW_WAIT);
  threads_.clear();
  return true;
}

MRESULT WorkerDialog::Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  WorkerDialog* self = active;
  // A hook that claims kWorkerDone keeps the count up, and Run then ends only at its bound.
  if (self != nullptr && self->hook_ && self->hook_(hwnd, msg, mp1, mp2)) return nullptr;
  switch (msg) {
    case UM_ADDLINE: {
      const char* text = static_cast<const char*>(PVOIDFROMMP(mp1));
      WinSendDlgItemMsg(hwnd, self != nullptr ? self->linesId_ : 0, LM_INSERTITEM,
                        MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP(text));
      ReleasePostedLine(text);
      return nullptr;
    }
    case kWorkerDone:
      if (self != nullptr) --self->running_;
      return nullptr;
    case kTimeout:
      if (self != nullptr) self->timedOut_ = true;
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

}  // namespace testsupport
