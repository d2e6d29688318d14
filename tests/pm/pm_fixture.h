// Shared pieces of the window-model tests: a message recorder, bounded loops and scenarios.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"
#include "platform/view_headless/robot.h"
#include "tests/support/messages.h"

namespace pmtest {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kBound = 5s;

struct Event {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  std::thread::id thread;
  bool posted;  // came through the queue (dispatched by one of the loops below)
};

// The queued message the calling thread is dispatching, until its window procedure has it.
inline thread_local const QMSG* dispatching = nullptr;

// WinDispatchMsg, noting that the message came through the queue.
inline void Dispatch(HAB hab, QMSG& qmsg) {
  dispatching = &qmsg;
  WinDispatchMsg(hab, &qmsg);
  dispatching = nullptr;
}

// Every window procedure installed by the tests logs here, then answers from `answers` or
// passes the message on to the procedure it replaced.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder* r = new Recorder;
    return *r;
  }
  void Reset() {
    std::lock_guard lk(mu_);
    events_.clear();
    answers_.clear();
  }
  void Log(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const QMSG* q = dispatching;
    const bool posted = q != nullptr && q->hwnd == hwnd && q->msg == msg && q->mp1 == mp1 && q->mp2 == mp2;
    if (posted) dispatching = nullptr;
    std::lock_guard lk(mu_);
    events_.push_back({hwnd, msg, mp1, mp2, std::this_thread::get_id(), posted});
  }
  std::vector<Event> Events(ULONG msg = 0xFFFFFFFF) {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (msg == 0xFFFFFFFF || e.msg == msg) out.push_back(e);
    }
    return out;
  }
  // The recorded messages that `keep` selects, for testsupport::ExpectSequence.
  std::vector<testsupport::ReceivedMsg> Received(const std::function<bool(const Event&)>& keep) {
    std::vector<testsupport::ReceivedMsg> out;
    for (const Event& e : Events()) {
      if (keep(e)) out.push_back({e.hwnd, e.msg, e.mp1, e.mp2, e.posted});
    }
    return out;
  }
  void Answer(ULONG msg, std::function<MRESULT(HWND, MPARAM, MPARAM)> fn) {
    std::lock_guard lk(mu_);
    answers_[msg] = std::move(fn);
  }
  std::function<MRESULT(HWND, MPARAM, MPARAM)> AnswerFor(ULONG msg) {
    std::lock_guard lk(mu_);
    auto it = answers_.find(msg);
    return it == answers_.end() ? nullptr : it->second;
  }
  void SetPrevious(HWND hwnd, PFNWP prev) {
    std::lock_guard lk(mu_);
    previous_[hwnd] = prev;
  }
  PFNWP Previous(HWND hwnd) {
    std::lock_guard lk(mu_);
    auto it = previous_.find(hwnd);
    return it == previous_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::map<ULONG, std::function<MRESULT(HWND, MPARAM, MPARAM)>> answers_;
  std::map<HWND, PFNWP> previous_;
};

inline MRESULT RecordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Recorder& r = Recorder::Get();
  r.Log(hwnd, msg, mp1, mp2);
  if (auto answer = r.AnswerFor(msg)) return answer(hwnd, mp1, mp2);
  if (PFNWP prev = r.Previous(hwnd)) return prev(hwnd, msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A dialog procedure that records, answers like RecordingProc, else takes the default.
inline MRESULT RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Recorder& r = Recorder::Get();
  r.Log(hwnd, msg, mp1, mp2);
  if (auto answer = r.AnswerFor(msg)) return answer(hwnd, mp1, mp2);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Puts the recorder in front of a window's own procedure.
inline void Record(HWND hwnd) { Recorder::Get().SetPrevious(hwnd, WinSubclassWindow(hwnd, RecordingProc)); }

// A hidden top-level window of the calling thread whose messages are recorded.
inline HWND MakeTarget() {
  HWND h = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  Record(h);
  return h;
}

// Runs the calling thread's message loop until WM_QUIT. A helper posts WM_QUIT to `target`
// once every queue is idle (or after the bound); returns false when the bound was reached.
inline bool PumpUntilIdle(HAB hab, HWND target) {
  std::atomic<bool> idle{false};
  std::thread helper([&] {
    idle = headless::WaitIdle(kBound);
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) Dispatch(hab, qmsg);
  helper.join();
  return idle;
}

// Runs the calling thread's message loop until WM_QUIT; after the bound a watchdog posts
// WM_QUIT to `target` and the result is false.
inline bool RunLoopBounded(HAB hab, HWND target, std::chrono::milliseconds bound = kBound) {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::atomic<bool> fired{false};
  std::thread watchdog([&] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, bound, [&] { return finished; })) {
      fired = true;
      WinPostMsg(target, WM_QUIT, nullptr, nullptr);
    }
  });
  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) Dispatch(hab, qmsg);
  {
    std::lock_guard lk(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  return !fired;
}

// Runs fn on a new thread and waits for it up to the bound; a thread that hangs is left
// behind and the test fails instead of hanging.
inline bool RunBounded(std::function<void()> fn, std::chrono::milliseconds bound = kBound) {
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
  auto done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return done.wait_for(bound) == std::future_status::ready;
}

// The gtest thread is the GUI thread of the test program: it initialises first.
class PmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Reset();
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

// A worker thread with its own anchor block and queue for the length of a scope.
struct WorkerPm {
  WorkerPm() {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  ~WorkerPm() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

}  // namespace pmtest
