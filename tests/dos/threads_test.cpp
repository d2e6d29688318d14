// Threads: start with one argument, wait for one, end from any depth with destructors run; and
// the handle table used from many threads at once.
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "dos_test_support.h"

namespace {

using namespace std::chrono_literals;
using dostest::ScopedDrives;
using dostest::TempDir;

// Every wait in these tests ends by itself: a thread that is never released gives up.
constexpr auto kBound = 20s;

// One test and its worker share this through a raw address, so it has to outlive the thread. The
// counters are atomic because one thread writes them while another reads.
struct Shared {
  std::promise<void> release;
  // Members are built in declaration order, so release must stay above this line. A promise gives
  // out its future only once.
  std::shared_future<void> released{release.get_future().share()};
  std::atomic<int> steps{0};
  std::atomic<bool> destroyed{false};
  std::atomic<ULONG> seenTid{0};
  std::atomic<std::size_t> stackSize{0};
};

struct SetsOnDestruction {
  std::atomic<bool>* flag;
  ~SetsOnDestruction() { flag->store(true); }
};

void Worker(std::uintptr_t arg) {
  auto* shared = reinterpret_cast<Shared*>(arg);
  TIB* tib = nullptr;
  DosGetInfoBlocks(&tib, nullptr);
  // Recorded before the wait below, through the block DosGetInfoBlocks points to, so the test can
  // compare it with the id DosCreateThread returned.
  shared->seenTid = tib->tib_ptib2->tib2_ultid;
  shared->stackSize = static_cast<char*>(tib->tib_pstacklimit) - static_cast<char*>(tib->tib_pstack);
  // A timeout returns just as a release does, so the step is counted either way. If the promise
  // was set before the thread started, this returns at once.
  shared->released.wait_for(kBound);
  ++shared->steps;
}

// Called with 3, it has four guards alive, for depths 3 to 0, when DosExit runs. steps then stays
// at 1; had DosExit returned, each of the four frames would add one more and leave 5.
void EndsDeepInside(Shared* shared, int depth) {
  if (depth < 0) return;
  SetsOnDestruction guard{&shared->destroyed};
  if (depth > 0) {
    EndsDeepInside(shared, depth - 1);
  } else {
    ++shared->steps;
    DosExit(EXIT_THREAD, 5);
  }
  ++shared->steps;  // never reached
}

void ExitingWorker(std::uintptr_t arg) { EndsDeepInside(reinterpret_cast<Shared*>(arg), 3); }

// Waits for the thread with a bound: polls without blocking so a hung thread fails the test.
APIRET WaitBounded(TID tid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    // The call takes a pointer to the id, so every round hands it a fresh copy.
    TID wanted = tid;
    const APIRET rc = DosWaitThread(&wanted, DCWW_NOWAIT);
    // Any other result, errors included, ends the polling. Past the deadline the caller gets
    // ERROR_THREAD_NOT_TERMINATED, which fails its check for NO_ERROR.
    if (rc != ERROR_THREAD_NOT_TERMINATED || std::chrono::steady_clock::now() > deadline) return rc;
    DosSleep(1);
  }
}

TEST(Threads, StartWithArgumentAndWaitForOne) {
  // Counts are compared with this baseline, not with a fixed number.
  const int before = dos::RunningThreadCount();
  Shared shared;
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, Worker, reinterpret_cast<std::uintptr_t>(&shared), CREATE_READY, 8192),
            NO_ERROR);
  EXPECT_GT(tid, 1u);
  TID probe = tid;
  // The worker is still held by the unreleased promise, so a wait that doesn't block must find it
  // running.
  EXPECT_EQ(DosWaitThread(&probe, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  EXPECT_EQ(dos::RunningThreadCount(), before + 1);
  // Must come before the blocking wait, which would otherwise last until the worker gives up.
  shared.release.set_value();
  TID wanted = tid;
  EXPECT_EQ(DosWaitThread(&wanted, DCWW_WAIT), NO_ERROR);  // the worker ends within kBound anyway
  EXPECT_EQ(shared.steps, 1);
  EXPECT_EQ(shared.seenTid, tid);
  // Asked for 8 KiB, given what the host needs.
  EXPECT_GE(shared.stackSize, std::size_t{1} << 20);
  EXPECT_EQ(dos::RunningThreadCount(), before);
  // Waited for once; after that the id names nothing.
  wanted = tid;
  EXPECT_EQ(DosWaitThread(&wanted, DCWW_WAIT), ERROR_INVALID_THREADID);
}

TEST(Threads, UnknownIdsAndSelf) {
  for (TID tid : {0u, 999999u}) {
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), ERROR_INVALID_THREADID);
  }
  TID self = 1;  // the main thread waiting for itself would never return
  EXPECT_EQ(DosWaitThread(&self, DCWW_WAIT), ERROR_INVALID_THREADID);
  TID tid = 0;
  EXPECT_EQ(DosCreateThread(&tid, nullptr, 0, 0, 8192), ERROR_INVALID_PARAMETER);
}

TEST(Threads, WaitingForAThreadThatEndedLongAgo) {
  Shared shared;
  // Released before the thread exists, so the worker runs straight through and may be over before
  // the first poll.
  shared.release.set_value();
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, Worker, reinterpret_cast<std::uintptr_t>(&shared), 0, 8192), NO_ERROR);
  EXPECT_EQ(WaitBounded(tid), NO_ERROR);
  EXPECT_EQ(shared.steps, 1);
}

TEST(Threads, EndingItselfFromDeepInsideRunsDestructors) {
  const int before = dos::RunningThreadCount();
  Shared shared;
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, ExitingWorker, reinterpret_cast<std::uintptr_t>(&shared), 0, 8192),
            NO_ERROR);
  EXPECT_EQ(WaitBounded(tid), NO_ERROR);
  EXPECT_TRUE(shared.destroyed);
  EXPECT_EQ(shared.steps, 1);
  EXPECT_EQ(dos::RunningThreadCount(), before);
}

TEST(ThreadsDeath, ExitProcessEndsWithTheResult) {
  // This style starts the test binary anew for the child, instead of going on from a fork of a
  // process that has run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DosExit(EXIT_PROCESS, 3), ::testing::ExitedWithCode(3), "");
  // Thread 1 ending itself ends the process, as it did on the old system.
  EXPECT_EXIT(DosExit(EXIT_THREAD, 4), ::testing::ExitedWithCode(4), "");
}

// The vector's address is part of each file name, so threads never meet on a name. A failed open
// leaves its slot at 0, which the test reports.
void OpensAndWrites(std::uintptr_t arg) {
  auto* handles = reinterpret_cast<std::vector<HFILE>*>(arg);
  for (std::size_t i = 0; i < handles->size(); ++i) {
    const std::string name =
        "C:\\T" + std::to_string(reinterpret_cast<std::uintptr_t>(handles)) + "_" + std::to_string(i);
    HFILE hf = 0;
    if (dostest::Create(name, &hf, 0, 0x10, 0x00A1) != NO_ERROR) continue;
    ULONG written = 0;
    DosWrite(hf, name.data(), static_cast<ULONG>(name.size()), &written);
    (*handles)[i] = hf;
    // Closed before the next open, yet the test wants all 240 handles distinct: a closed handle's
    // number must not come back within the run.
    DosClose(hf);
    DosDelete(name.c_str());
  }
}

TEST(Threads, HandlesFromManyThreadsAreDistinct) {
  TempDir dir;
  ScopedDrives drives("C=" + dir.str());
  // Sized in full before any thread starts: the threads keep pointers to the inner vectors and
  // write their slots without a lock.
  std::vector<std::vector<HFILE>> perThread(6, std::vector<HFILE>(40, 0));
  std::vector<TID> tids;
  for (auto& handles : perThread) {
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, OpensAndWrites, reinterpret_cast<std::uintptr_t>(&handles), 0, 8192),
              NO_ERROR);
    tids.push_back(tid);
  }
  // All threads must have ended before their slots are read below.
  for (const TID tid : tids) EXPECT_EQ(WaitBounded(tid), NO_ERROR);
  std::set<HFILE> seen;
  for (const auto& handles : perThread) {
    for (const HFILE hf : handles) {
      EXPECT_NE(hf, 0u);
      EXPECT_TRUE(seen.insert(hf).second) << "handle " << hf << " given twice";
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Time, DateAndTimeAreTheLocalClock) {
  DATETIME dt{};
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(DosGetDateTime(&dt), NO_ERROR);
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  // The clock may tick during the call. With before 100 and after 101, both seconds are tried and
  // one match is enough.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    matched =
        matched || (dt.hours == local.tm_hour && dt.minutes == local.tm_min && dt.seconds == local.tm_sec &&
                    dt.day == local.tm_mday && dt.month == local.tm_mon + 1 &&
                    dt.year == local.tm_year + 1900 && dt.weekday == local.tm_wday);
  }
  EXPECT_TRUE(matched);
  EXPECT_LT(dt.hundredths, 100);
  EXPECT_EQ(DosSleep(0), NO_ERROR);
  EXPECT_EQ(DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
