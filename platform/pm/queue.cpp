// Anchor blocks, message queues, posting and the message loop, with the waits they share.
#include <algorithm>
#include <chrono>

#include "platform/pm/model.h"

namespace pm {

namespace {

// The GUI thread returns to the view this often even without a wake, so a lost wake only
// delays, never stalls.
constexpr std::chrono::milliseconds kGuiWaitSlice{50};

ULONG MessageTime() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return static_cast<ULONG>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Blocks the calling thread until its queue has work; the lock is held on entry and exit.
void WaitForWork(Queue& q, std::unique_lock<std::mutex>& lk) {
  q.waiting = true;
  if (q.gui) {
    lk.unlock();
    TheView().WaitForEvents(kGuiWaitSlice);
    lk.lock();
  } else {
    q.cv.wait_for(lk, std::chrono::seconds(1));
  }
}

std::shared_ptr<SentRecord> TakeSentLocked(Queue& q) {
  auto rec = q.sent.front();
  q.sent.pop_front();
  q.handling.push_back(rec);
  q.waiting = false;
  ++q.depth;
  return rec;
}

bool Matches(const QMSG& qmsg, HWND filter, ULONG first, ULONG last) {
  if (filter != 0 && qmsg.hwnd != filter) return false;
  if (first == 0 && last == 0) return true;
  if (qmsg.msg == WM_QUIT) return true;  // the loop must always be able to end
  return qmsg.msg >= first && qmsg.msg <= last;
}

}  // namespace

Model& TheModel() {
  static Model* const model = new Model;
  return *model;
}

std::vector<HWND>* Model::ChildList(HWND parent) {
  if (parent == HWND_DESKTOP || parent == 0) return &desktopChildren;
  if (parent == HWND_OBJECT) return &objectChildren;
  Window* w = Find(parent);
  return w ? &w->children : nullptr;
}

ThreadState& Current() {
  thread_local ThreadState state;
  return state;
}

ThreadState::~ThreadState() {
  // A thread that ends without tearing down still answers every sender waiting on it.
  if (queue) DestroyQueue(queue);
}

std::shared_ptr<Queue> CurrentQueue() { return Current().queue; }

namespace {

// One order for every send and post, so a receiver can tell what a sender did first.
std::uint64_t NextSequenceLocked() {
  static std::uint64_t sequence = 0;
  return ++sequence;
}

// Sent messages go before posted ones, but never before what the same thread posted earlier
// to this queue: a worker that posts a line and then sends one sees them arrive in that order.
template <typename Eligible>
bool SentMustWaitLocked(const Queue& q, Eligible eligible) {
  if (q.sent.empty()) return false;
  const SentRecord& rec = *q.sent.front();
  return std::any_of(q.posted.begin(), q.posted.end(), [&](const PostedEntry& e) {
    return e.from == rec.from && e.seq < rec.seq && eligible(e);
  });
}

bool AnyEntry(const PostedEntry&) { return true; }

void PopPosterLocked(Queue& q) {
  if (!q.postersHandling.empty()) q.postersHandling.pop_back();
}

PostedEntry TakePostedLocked(Queue& q, std::deque<PostedEntry>::iterator it) {
  PostedEntry entry = std::move(*it);
  q.posted.erase(it);
  q.waiting = false;
  return entry;
}

// Runs what a posted entry asks for with the lock released, counted as the queue's activity
// and with its sender marked as being handled until it returns.
template <typename Run>
void HandlePostedLocked(Queue& q, std::unique_lock<std::mutex>& lk, const PostedEntry& entry, Run run) {
  ++q.depth;
  q.postersHandling.push_back(entry.from);
  lk.unlock();
  run();
  lk.lock();
  --q.depth;
  PopPosterLocked(q);
}

}  // namespace

void EnqueueSentLocked(const std::shared_ptr<Queue>& q, std::shared_ptr<SentRecord> rec) {
  rec->from = std::this_thread::get_id();
  rec->seq = NextSequenceLocked();
  q->sent.push_back(std::move(rec));
  q->cv.notify_all();
}

void EnqueuePostedLocked(const std::shared_ptr<Queue>& q, PostedEntry entry) {
  entry.from = std::this_thread::get_id();
  entry.seq = NextSequenceLocked();
  q->posted.push_back(std::move(entry));
  q->cv.notify_all();
}

void WakeQueue(const Queue& q) {
  if (q.gui) TheView().Wake();
}

void CompleteLocked(SentRecord& rec, MRESULT result) {
  if (rec.done) return;
  rec.result = result;
  rec.done = true;
  if (rec.sender) {
    rec.sender->waiting = false;
    rec.sender->cv.notify_all();
  } else {
    rec.cv.notify_all();
  }
}

void HandleSent(const std::shared_ptr<SentRecord>& rec) {
  MRESULT result = rec->task ? rec->task() : CallProc(rec->hwnd, rec->msg, rec->mp1, rec->mp2);
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  CompleteLocked(*rec, result);
  // The receiving queue is the calling thread's own (or a message box's private one).
  for (auto& [h, q] : m.queues) {
    auto it = std::find(q->handling.begin(), q->handling.end(), rec);
    if (it != q->handling.end()) {
      q->handling.erase(it);
      --q->depth;
      break;
    }
  }
}

MRESULT WaitReply(const std::shared_ptr<Queue>& me, const std::shared_ptr<SentRecord>& rec) {
  Model& m = TheModel();
  std::unique_lock lk(m.mu);
  while (!rec->done) {
    if (!me->sent.empty()) {
      // Messages sent to the waiting thread are handled meanwhile: two threads that send to
      // each other both complete.
      auto other = TakeSentLocked(*me);
      lk.unlock();
      HandleSent(other);
      lk.lock();
      continue;
    }
    me->waiting = true;
    me->cv.wait_for(lk, std::chrono::seconds(1));
  }
  me->waiting = false;
  return rec->result;
}

void DestroyQueue(const std::shared_ptr<Queue>& q) {
  Model& m = TheModel();
  // Windows of the queue go first, so no record outlives its thread.
  std::vector<HWND> tops;
  {
    std::lock_guard lk(m.mu);
    if (q->destroyed) return;
    for (auto& [h, w] : m.windows) {
      if (w->queue != q) continue;
      Window* parent = m.Find(w->parent);
      if (!parent || parent->queue != q) tops.push_back(h);
    }
  }
  if (q->thread == std::this_thread::get_id()) {
    for (HWND h : tops) WinDestroyWindow(h);
  }
  std::lock_guard lk(m.mu);
  q->destroyed = true;
  for (auto& rec : q->sent) CompleteLocked(*rec, nullptr);
  for (auto& rec : q->handling) CompleteLocked(*rec, nullptr);
  q->sent.clear();
  q->handling.clear();
  q->posted.clear();
  q->depth = 0;
  for (auto& [h, w] : m.windows) {
    if (w->queue == q) w->queue.reset();
  }
  m.queues.erase(q->hmq);
}

bool PumpOnce(const std::shared_ptr<Queue>& q, std::optional<QMSG>* quit) {
  Model& m = TheModel();
  std::unique_lock lk(m.mu);
  if (q->destroyed) return false;
  if (!q->sent.empty() && !SentMustWaitLocked(*q, AnyEntry)) {
    auto rec = TakeSentLocked(*q);
    lk.unlock();
    HandleSent(rec);
    return true;
  }
  if (!q->posted.empty()) {
    const PostedEntry entry = TakePostedLocked(*q, q->posted.begin());
    HandlePostedLocked(*q, lk, entry, [&] {
      if (entry.input) {
        entry.input();
      } else if (entry.qmsg.msg == WM_QUIT) {
        if (quit) *quit = entry.qmsg;
      } else if (entry.qmsg.hwnd != 0) {
        CallProc(entry.qmsg.hwnd, entry.qmsg.msg, entry.qmsg.mp1, entry.qmsg.mp2);
      }
    });
    return true;
  }
  WaitForWork(*q, lk);
  return !q->destroyed;
}

bool HoldsPostedFromLocked(const Queue& q, std::thread::id from) {
  if (std::find(q.postersHandling.begin(), q.postersHandling.end(), from) != q.postersHandling.end()) {
    return true;
  }
  return std::any_of(q.posted.begin(), q.posted.end(), [&](const PostedEntry& e) { return e.from == from; });
}

std::optional<MRESULT> RunOnOwner(HWND hwnd, std::function<MRESULT()> fn, bool allowPrivateWait,
                                  std::chrono::milliseconds timeout) {
  Model& m = TheModel();
  std::unique_lock lk(m.mu);
  Window* w = m.Find(hwnd);
  if (!w || !w->queue || w->queue->destroyed) return std::nullopt;
  auto target = w->queue;
  if (target->thread == std::this_thread::get_id()) {
    lk.unlock();
    return fn();
  }
  auto me = Current().queue;
  if (!me && !allowPrivateWait) return std::nullopt;
  auto rec = std::make_shared<SentRecord>();
  rec->hwnd = hwnd;
  rec->task = std::move(fn);
  rec->sender = me;
  EnqueueSentLocked(target, rec);
  lk.unlock();
  WakeQueue(*target);
  if (me) return WaitReply(me, rec);
  lk.lock();
  if (!rec->cv.wait_for(lk, timeout, [&] { return rec->done; })) {
    // Not yet taken: withdraw it so it never runs. Taken: its task holds only shared state.
    auto it = std::find(target->sent.begin(), target->sent.end(), rec);
    if (it != target->sent.end()) target->sent.erase(it);
    return std::nullopt;
  }
  return rec->result;
}

void PostInput(HWND hwnd, std::function<void()> fn) {
  Model& m = TheModel();
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwnd);
    if (!w || !w->queue || w->queue->destroyed) return;
    q = w->queue;
    PostedEntry entry;
    entry.input = std::move(fn);
    EnqueuePostedLocked(q, std::move(entry));
  }
  WakeQueue(*q);
}

bool QueuesIdle() {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  for (auto& [h, q] : m.queues) {
    if (q->destroyed) continue;
    if (!q->sent.empty() || !q->posted.empty()) return false;
    if ((q->depth > 0 || q->dispatchPending) && !q->waiting) return false;
  }
  return true;
}

}  // namespace pm

using namespace pm;

HAB WinInitialize(ULONG) {
  ThreadState& ts = Current();
  if (ts.hab != 0) return ts.hab;
  Model& m = TheModel();
  bool start = false;
  {
    std::lock_guard lk(m.mu);
    ts.hab = m.nextHab++;
    if (!m.guiThread) m.guiThread = std::this_thread::get_id();
    if (*m.guiThread == std::this_thread::get_id() && !m.viewStarted) {
      m.viewStarted = true;
      start = true;
    }
  }
  if (start) TheView().Start();
  return ts.hab;
}

BOOL WinTerminate(HAB hab) {
  ThreadState& ts = Current();
  if (hab == 0 || ts.hab != hab) return FALSE;
  if (ts.queue) {
    DestroyQueue(ts.queue);
    ts.queue.reset();
  }
  ts.hab = 0;
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
  ThreadState& ts = Current();
  if (hab == 0 || ts.hab != hab || ts.queue) return 0;
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  auto q = std::make_shared<Queue>();
  q->hmq = m.nextQueue++;
  q->thread = std::this_thread::get_id();
  q->gui = m.guiThread && *m.guiThread == q->thread;
  m.queues[q->hmq] = q;
  ts.queue = q;
  return q->hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  ThreadState& ts = Current();
  if (!ts.queue || ts.queue->hmq != hmq) return FALSE;
  DestroyQueue(ts.queue);
  ts.queue.reset();
  return TRUE;
}

BOOL WinGetMsg(HAB, QMSG* pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
  auto q = CurrentQueue();
  if (!q || !pqmsg) return FALSE;
  Model& m = TheModel();
  std::unique_lock lk(m.mu);
  if (q->dispatchPending) PopPosterLocked(*q);  // the last message was never dispatched
  q->dispatchPending = false;
  for (;;) {
    if (q->destroyed) return FALSE;
    auto eligible = [&](const PostedEntry& e) {
      return e.input || Matches(e.qmsg, hwndFilter, msgFilterFirst, msgFilterLast);
    };
    if (!q->sent.empty() && !SentMustWaitLocked(*q, eligible)) {
      auto rec = TakeSentLocked(*q);
      lk.unlock();
      HandleSent(rec);
      lk.lock();
      continue;
    }
    auto it = std::find_if(q->posted.begin(), q->posted.end(), eligible);
    if (it != q->posted.end()) {
      const PostedEntry entry = TakePostedLocked(*q, it);
      if (entry.input) {
        HandlePostedLocked(*q, lk, entry, entry.input);
        continue;
      }
      *pqmsg = entry.qmsg;
      if (pqmsg->msg == WM_QUIT) return FALSE;
      q->dispatchPending = true;
      q->postersHandling.push_back(entry.from);
      return TRUE;
    }
    WaitForWork(*q, lk);
  }
}

MRESULT WinDispatchMsg(HAB, QMSG* pqmsg) {
  if (!pqmsg) return nullptr;
  MRESULT result = pqmsg->hwnd ? CallProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2) : nullptr;
  if (auto q = CurrentQueue()) {
    std::lock_guard lk(TheModel().mu);
    if (q->dispatchPending) PopPosterLocked(*q);
    q->dispatchPending = false;
  }
  return result;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Model& m = TheModel();
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lk(m.mu);
    if (hwnd == 0) {
      q = Current().queue;
    } else if (Window* w = m.Find(hwnd)) {
      q = w->queue;
    }
    if (!q || q->destroyed) return FALSE;
    PostedEntry entry;
    entry.qmsg = QMSG{hwnd, msg, mp1, mp2, MessageTime(), POINTL{0, 0}, 0};
    EnqueuePostedLocked(q, std::move(entry));
  }
  WakeQueue(*q);
  return TRUE;
}
