// Sending messages: direct calls on the owner thread, reply records across threads.
#include <cstdio>
#include <cstdlib>

#include "platform/pm/model.h"

namespace pm {

namespace {

// QUILLMAR_PM_TRACE=1 writes every window-procedure call to stderr, by message name.
bool Tracing() {
  // The environment is read once, on the first call, so a later change to the variable has no
  // effect. Unset, empty or anything beginning with 0 leaves tracing off.
  static const bool on = [] {
    const char* v = std::getenv("QUILLMAR_PM_TRACE");
    return v && *v && *v != '0';
  }();
  return on;
}

}  // namespace

MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Model& m = TheModel();
  PFNWP proc = nullptr;
  std::shared_ptr<Queue> q;
  {
    // The lock covers only the lookup, because a window procedure may call functions that take
    // this non-recursive mutex again.
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w) return nullptr;
    proc = w->proc;
    q = w->queue;
    // A raised depth makes QueuesIdle report work while the procedure runs, unless the queue is
    // marked waiting. The shared pointer keeps the queue reachable for the decrement even if the
    // procedure destroys its window.
    if (q) ++q->depth;
  }
  if (Tracing()) {
    std::fprintf(stderr, "pm: %#x %s %p %p\n", static_cast<unsigned>(hwnd), MessageName(msg).c_str(), mp1,
                 mp2);
  }
  MRESULT result = proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
  if (q) {
    std::lock_guard lk(m.mu);
    --q->depth;
  }
  return result;
}

void Notify(HWND hwnd, unsigned changes) {
  if (hwnd != 0 && changes != 0) TheView().WindowChanged(hwnd, changes);
}

Metrics ViewMetrics() { return TheView().QueryMetrics(); }

}  // namespace pm

using namespace pm;

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Model& m = TheModel();
  std::unique_lock lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !w->queue || w->queue->destroyed) return nullptr;
  auto target = w->queue;
  if (target->thread == std::this_thread::get_id()) {
    // CallProc takes the lock itself, so holding it here would deadlock.
    lk.unlock();
    return CallProc(hwnd, msg, mp1, mp2);
  }
  // Only a thread with a queue can wait for another thread's reply.
  auto me = Current().queue;
  if (!me) return nullptr;
  auto rec = std::make_shared<SentRecord>();
  rec->hwnd = hwnd;
  rec->msg = msg;
  rec->mp1 = mp1;
  rec->mp2 = mp2;
  // With a sender set, CompleteLocked signals this queue's condition variable, the one WaitReply
  // sleeps on.
  rec->sender = me;
  EnqueueSentLocked(target, rec);
  lk.unlock();
  WakeQueue(*target);
  // While waiting, this thread handles messages sent to it, so its own window procedures can run
  // before this returns.
  return WaitReply(me, rec);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}
