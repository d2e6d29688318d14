// Threads: started with an entry and one argument on pthreads, ended from any depth, waited for
// one by one; and the process's answer to a file-size limit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "platform/dos/dos_internal.h"
#include "platform/dos/dos_platform.h"

namespace dos {
namespace {

// The old programs ask for stacks of a few kilobytes; the host's libraries need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kMinStack = 8u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kMinStack = 8u << 20;
#else
constexpr std::size_t kMinStack = 1u << 20;
#endif
#else
constexpr std::size_t kMinStack = 1u << 20;
#endif

constexpr TID kMainTid = 1;

struct ThreadRecord {
  bool ended = false;
  ULONG result = 0;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  // Ended threads stay until waited for, so a late DosWaitThread still succeeds.
  std::unordered_map<TID, ThreadRecord> threads;
  int running = 0;
  TID next = kMainTid + 1;
};

Registry& Threads() {
  // Never destroyed: threads that outlive main still report their end to it.
  static auto* registry = new Registry;
  return *registry;
}

thread_local TID t_tid = 0;

std::atomic<void (*)()> g_endObserver{nullptr};

// Marks the thread ended when the thread's storage goes, which is after the entry returned or
// DosExit unwound it, and after every thread-local object made later in the thread.
struct EndMark {
  TID tid = 0;
  ULONG result = 0;
  ~EndMark() {
    if (tid == 0) return;
    auto& registry = Threads();
    {
      std::lock_guard lock(registry.mutex);
      if (auto it = registry.threads.find(tid); it != registry.threads.end()) {
        it->second.ended = true;
        it->second.result = result;
      }
      --registry.running;
      registry.ended.notify_all();
    }
    if (auto* observer = g_endObserver.load()) observer();
  }
};

EndMark& ThreadEndMark() {
  thread_local EndMark mark;
  return mark;
}

struct StartBlock {
  PFNTHREAD entry;
  std::uintptr_t arg;
  TID tid;
};

void* Start(void* raw) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
  t_tid = start->tid;
  ThreadEndMark().tid = start->tid;
  const PFNTHREAD entry = start->entry;
  const std::uintptr_t arg = start->arg;
  start.reset();
  entry(arg);
  return nullptr;
}

bool OnMainThread() { return ::gettid() == ::getpid(); }

}  // namespace

TID CurrentTid() {
  if (t_tid != 0) return t_tid;
  if (OnMainThread()) {
    t_tid = kMainTid;
  } else {
    auto& registry = Threads();
    std::lock_guard lock(registry.mutex);
    t_tid = registry.next++;
  }
  return t_tid;
}

void SetThreadEndObserver(void (*observer)()) { g_endObserver.store(observer); }

int RunningThreadCount() {
  auto& registry = Threads();
  std::lock_guard lock(registry.mutex);
  return registry.running;
}

}  // namespace dos

using namespace dos;

APIRET DosCreateThread(TID* ptid, PFNTHREAD pfn, std::uintptr_t param, ULONG flag, ULONG cbStack) {
  if (ptid == nullptr || pfn == nullptr) return ERROR_INVALID_PARAMETER;
  if (flag & 1) return ERROR_INVALID_PARAMETER;  // suspended start: nothing here resumes a thread

  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t stack = std::max<std::size_t>(cbStack, kMinStack);
  stack = (stack + page - 1) / page * page;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  // Detached: nobody has to join, so no thread lingers; DosWaitThread waits on the registry.
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, stack);

  auto& registry = Threads();
  TID tid;
  {
    std::lock_guard lock(registry.mutex);
    tid = registry.next++;
    registry.threads.emplace(tid, ThreadRecord{});
    ++registry.running;
  }
  auto* start = new (std::nothrow) StartBlock{pfn, param, tid};
  int rc = start ? 0 : ENOMEM;
  if (start) {
    pthread_t thread;
    rc = ::pthread_create(&thread, &attr, Start, start);
  }
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    std::lock_guard lock(registry.mutex);
    registry.threads.erase(tid);
    --registry.running;
    return rc == EAGAIN ? ERROR_MAX_THRDS_REACHED : ERROR_NOT_ENOUGH_MEMORY;
  }
  *ptid = tid;
  return NO_ERROR;
}

APIRET DosWaitThread(TID* ptid, ULONG option) {
  if (ptid == nullptr || option > DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
  const TID tid = *ptid;
  if (tid == 0 || tid == CurrentTid()) return ERROR_INVALID_THREADID;
  auto& registry = Threads();
  std::unique_lock lock(registry.mutex);
  auto it = registry.threads.find(tid);
  if (it == registry.threads.end()) return ERROR_INVALID_THREADID;
  if (option == DCWW_NOWAIT && !it->second.ended) return ERROR_THREAD_NOT_TERMINATED;
  registry.ended.wait(lock, [&] {
    const auto found = registry.threads.find(tid);
    return found == registry.threads.end() || found->second.ended;
  });
  it = registry.threads.find(tid);
  if (it == registry.threads.end()) return ERROR_INVALID_THREADID;  // another waiter had it
  registry.threads.erase(it);
  return NO_ERROR;
}

[[noreturn]] void DosExit(ULONG action, ULONG result) {
  // Ending the main thread ends the process, as it did on the old system.
  if (action == EXIT_THREAD && !OnMainThread()) {
    ThreadEndMark().result = result;
    // glibc unwinds the thread's C++ frames, so their destructors run.
    ::pthread_exit(nullptr);
  }
  std::fflush(nullptr);
  ::_exit(static_cast<int>(result));
}

APIRET DosIgnoreFileSizeLimitSignal() {
  // Past a file-size limit the host ends the process by a signal; ignored, the write fails
  // with EFBIG instead and its caller sees a return code as for a full disk.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0) return ERROR_INVALID_FUNCTION;
  return NO_ERROR;
}
