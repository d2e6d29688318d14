// What a worker pays per control change or send to a window of the main thread: a plain control
// (changed on the worker), a subclassed one (changed by the owner thread), and a sent message.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "platform/pm.h"

namespace {

HWND plainStatic = 0;
HWND subclassedStatic = 0;
PFNWP staticProc = nullptr;

MRESULT PassOn(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return staticProc(hwnd, msg, mp1, mp2); }

void SetText(benchmark::State& state, HWND target) {
  char text[40];
  long left = 0;
  for (auto _ : state) {
    std::snprintf(text, sizeof text, "Left %ld KB", left++);
    if (!WinSetWindowText(target, text)) state.SkipWithError("the change failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void Enable(benchmark::State& state, HWND target) {
  BOOL on = FALSE;
  for (auto _ : state) {
    if (!WinEnableWindow(target, on)) state.SkipWithError("the change failed");
    on = !on;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetTextPlain(benchmark::State& state) { SetText(state, plainStatic); }
void BM_SetTextSubclassed(benchmark::State& state) { SetText(state, subclassedStatic); }
void BM_EnablePlain(benchmark::State& state) { Enable(state, plainStatic); }
void BM_EnableSubclassed(benchmark::State& state) { Enable(state, subclassedStatic); }
void BM_SendMsg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WinSendMsg(subclassedStatic, WM_USER + 1, nullptr, nullptr));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SetTextPlain);
BENCHMARK(BM_SetTextSubclassed);
BENCHMARK(BM_EnablePlain);
BENCHMARK(BM_EnableSubclassed);
BENCHMARK(BM_SendMsg);

}  // namespace

// The main thread owns the windows and runs its message loop; the benchmarks run on a worker
// with a queue of its own, as the extraction thread does.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  plainStatic =
      WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 10, 10, 0, HWND_TOP, 1, nullptr, nullptr);
  subclassedStatic =
      WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", 0, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr, nullptr);
  staticProc = WinSubclassWindow(subclassedStatic, PassOn);
  std::thread worker([] {
    const HAB whab = WinInitialize(0);
    const HMQ whmq = WinCreateMsgQueue(whab, 0);
    benchmark::RunSpecifiedBenchmarks();
    WinDestroyMsgQueue(whmq);
    WinTerminate(whab);
    WinPostMsg(plainStatic, WM_QUIT, nullptr, nullptr);
  });
  QMSG qmsg{};
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  worker.join();
  WinDestroyWindow(plainStatic);
  WinDestroyWindow(subclassedStatic);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  benchmark::Shutdown();
  return 0;
}
