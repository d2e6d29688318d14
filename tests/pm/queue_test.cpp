// Queues and messages: cross-thread sends, posting order, the loop's priorities, and senders
// whose receiver goes away.
#include "pm_fixture.h"
#include "tests/support/params.h"

namespace pmtest {
namespace {

using testsupport::PrintTo;

// These tests drive message queues from several threads and then check what the recorder saw:
// which thread ran a handler, in what order messages arrived, and whether each came through the
// queue. A target window lives on the GUI thread or on a worker, while other threads send or post
// to it. Where a loop is pumped, WM_QUIT is posted after the messages under test, so the loop
// cannot end before they are handled. Waits on another thread are bounded by the fixture's helpers
// in most tests, so a deadlock shows as a failed expectation.
constexpr ULONG kAsk = WM_USER + 1;

// `expected` is the reply the sender must see and `handled` how often the handler must have run.
// With a queue, 21 goes in and 21 * 2 = 42 comes back after one call; without one, WinSendMsg
// gives 0 and the window sees nothing.
struct SendCase {
  const char* name;
  bool senderHasQueue;
  LONG expected;
  std::size_t handled;
};

class CrossThreadSend : public PmTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(CrossThreadSend, ReturnsTheHandlersResultAfterItRanOnTheOwnerThread) {
  const SendCase& c = GetParam();
  HWND target = MakeTarget();
  // Handler and sender draw from one counter: the handler takes 0 and the sender takes 1 once its
  // send returns, so 0 < 1 shows that the send waited for the handler.
  std::atomic<int> order{0};
  std::atomic<int> handledAt{-1}, returnedAt{-1};
  Recorder::Get().Answer(kAsk, [&](HWND, MPARAM mp1, MPARAM) {
    handledAt = order++;
    return MRFROMLONG(LONGFROMMP(mp1) * 2);
  });
  std::atomic<LONG> result{-1};
  std::thread sender([&] {
    if (c.senderHasQueue) {
      WorkerPm pm;
      result = LONGFROMMR(WinSendMsg(target, kAsk, MPFROMLONG(21), nullptr));
    } else {
      result = LONGFROMMR(WinSendMsg(target, kAsk, MPFROMLONG(21), nullptr));
    }
    returnedAt = order++;
    // Posted only after the send has returned, because the GUI thread must keep pumping to answer
    // it. The sender's own queue, if it had one, is already gone here; posting does not need it.
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  EXPECT_TRUE(RunLoopBounded(hab, target));
  sender.join();
  EXPECT_EQ(result, c.expected);
  auto events = Recorder::Get().Events(kAsk);
  ASSERT_EQ(events.size(), c.handled);
  // With no handler call there is no event to index and handledAt is still -1, so these checks
  // apply only to the row that expects one.
  if (c.handled) {
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_LT(handledAt, returnedAt);
  }
}

INSTANTIATE_TEST_SUITE_P(PmSenders, CrossThreadSend,
                         ::testing::Values(SendCase{"WithQueue", true, 42, 1},
                                           SendCase{"WithoutQueue", false, 0, 0}),
                         testsupport::RowName());

TEST_F(PmTest, TwoThreadsSendingToEachOtherBothComplete) {
  constexpr ULONG kFirst = WM_USER + 2, kBack = WM_USER + 3;
  std::atomic<HWND> a{0}, b{0};
  std::atomic<LONG> result{0};
  std::thread::id aThread, bThread;
  Recorder::Get().Answer(kFirst, [&](HWND, MPARAM, MPARAM) {
    // Handled on A, which now sends to B while B is still waiting for this reply.
    return MRFROMLONG(LONGFROMMR(WinSendMsg(b, kBack, nullptr, nullptr)) + 1);
  });
  Recorder::Get().Answer(kBack, [](HWND, MPARAM, MPARAM) { return MRFROMLONG(7); });
  const bool finished = RunBounded([&] {
    std::thread ta([&] {
      WorkerPm pm;
      aThread = std::this_thread::get_id();
      a = MakeTarget();
      QMSG q{};
      while (WinGetMsg(pm.hab, &q, 0, 0, 0)) WinDispatchMsg(pm.hab, &q);
    });
    // B runs no loop of its own. It handles kBack while blocked inside its own send to A, which is
    // what lets A's handler finish: B gets 7 for A, A adds 1, and B's send returns 8.
    std::thread tb([&] {
      WorkerPm pm;
      bThread = std::this_thread::get_id();
      // Stored before B sends kFirst, since the handler on A reads `b` to know where to send back.
      b = MakeTarget();
      while (a == 0) std::this_thread::yield();
      result = LONGFROMMR(WinSendMsg(a, kFirst, nullptr, nullptr));
      // A's loop ends only on this message, so without it ta.join() would wait until the bound
      // runs out.
      WinPostMsg(a, WM_QUIT, nullptr, nullptr);
    });
    ta.join();
    tb.join();
  });
  ASSERT_TRUE(finished) << "the two sends deadlocked";
  EXPECT_EQ(result, 8);
  auto first = Recorder::Get().Events(kFirst);
  auto back = Recorder::Get().Events(kBack);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(first[0].thread, aThread);
  EXPECT_EQ(back[0].thread, bThread);
}

enum class Poster { Owner, WorkerWithQueue, ThreadWithoutQueue };
struct PostCase {
  const char* name;
  Poster poster;
  int count;
};

class PostOrder : public PmTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostOrder, PostedMessagesArriveInTheOrderPosted) {
  constexpr ULONG kPosted = WM_USER + 10;
  const PostCase& c = GetParam();
  HWND target = MakeTarget();
  // The same thread posts WM_QUIT last, so the loop stops only after the numbered messages 0 to
  // count - 1 have been taken out.
  auto postAll = [&] {
    for (int i = 0; i < c.count; ++i) EXPECT_TRUE(WinPostMsg(target, kPosted, MPFROMLONG(i), nullptr));
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  };
  std::thread poster;
  switch (c.poster) {
    // The owner posts before its loop starts, so all 40 messages wait in the queue together. The
    // other two cases post while the loop may already be running.
    case Poster::Owner:
      postAll();
      break;
    case Poster::WorkerWithQueue:
      poster = std::thread([&] {
        WorkerPm pm;
        postAll();
      });
      break;
    case Poster::ThreadWithoutQueue:
      poster = std::thread(postAll);
      break;
  }
  EXPECT_TRUE(RunLoopBounded(hab, target));
  if (poster.joinable()) poster.join();
  std::vector<LONG> got;
  for (const Event& e : Recorder::Get().Events(kPosted)) got.push_back(LONGFROMMP(e.mp1));
  std::vector<LONG> expected(c.count);
  for (int i = 0; i < c.count; ++i) expected[i] = i;
  // Comparing whole vectors catches a lost, repeated or swapped message alike.
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(PmPosters, PostOrder,
                         ::testing::Values(PostCase{"Owner", Poster::Owner, 40},
                                           PostCase{"WorkerWithQueue", Poster::WorkerWithQueue, 200},
                                           PostCase{"ThreadWithoutQueue", Poster::ThreadWithoutQueue, 200}),
                         testsupport::RowName());

TEST_F(PmTest, GetMsgDeliversSentBeforePostedAndFalseOnQuit) {
  constexpr ULONG kP1 = WM_USER + 20, kP2 = WM_USER + 21, kSent = WM_USER + 30;
  HWND target = MakeTarget();
  auto& view = headless::TheHeadlessView();
  // The baseline is read before the first post, so the wait below counts only the wakes that
  // follow it.
  const auto wakes = view.Wakes();
  WinPostMsg(target, kP1, nullptr, nullptr);
  WinPostMsg(target, kP2, nullptr, nullptr);
  WinPostMsg(target, WM_QUIT, MPFROMLONG(5), nullptr);
  // The send is made last but must be handled first. It cannot return until the GUI thread enters
  // its loop, so the join comes after the loop.
  std::thread sender([&] {
    WorkerPm pm;
    WinSendMsg(target, kSent, nullptr, nullptr);
  });
  // Each post and the send wake this (GUI) thread once: all four are queued now.
  EXPECT_TRUE(headless::WaitUntil([&] { return view.Wakes() >= wakes + 4; }, kBound));
  QMSG qmsg{};
  std::vector<ULONG> returned;
  while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
    returned.push_back(qmsg.msg);
    Dispatch(hab, qmsg);
  }
  sender.join();
  EXPECT_EQ(qmsg.msg, WM_QUIT);
  EXPECT_EQ(LONGFROMMP(qmsg.mp1), 5);
  // kSent is missing here because WinGetMsg hands a sent message straight to the window procedure
  // and does not return it; the recorder below shows that it ran before both posts.
  EXPECT_EQ(returned, (std::vector<ULONG>{kP1, kP2}));
  testsupport::ExpectSequence(
      Recorder::Get().Received([](const Event&) { return true; }),
      {{kSent, testsupport::kSent}, {kP1, testsupport::kPosted}, {kP2, testsupport::kPosted}});
}

// A worker that posts lines and then sends one must see them arrive in the order it made them.
TEST_F(PmTest, ASendNeverOvertakesWhatTheSameThreadPostedBefore) {
  constexpr ULONG kP1 = WM_USER + 40, kP2 = WM_USER + 41, kSent = WM_USER + 42, kOther = WM_USER + 43;
  HWND target = MakeTarget();
  std::thread worker([&] {
    WorkerPm pm;
    WinPostMsg(target, kP1, nullptr, nullptr);
    WinPostMsg(target, kP2, nullptr, nullptr);
    WinSendMsg(target, kSent, nullptr, nullptr);
  });
  // Another thread's send still goes before posted messages it did not make.
  std::thread other([&] {
    WorkerPm pm;
    WinSendMsg(target, kOther, nullptr, nullptr);
  });
  // The loop ends only once both senders have their replies.
  std::thread closer([&] {
    // Joining happens on a third thread because the GUI thread has to pump for both sends to
    // complete; joining there first would block them.
    worker.join();
    other.join();
    WinPostMsg(target, WM_QUIT, nullptr, nullptr);
  });
  EXPECT_TRUE(RunLoopBounded(hab, target));
  closer.join();
  // kOther is filtered out, as its place among the three depends on thread timing; only its single
  // arrival is checked.
  testsupport::ExpectSequence(
      Recorder::Get().Received(
          [&](const Event& e) { return e.msg == kP1 || e.msg == kP2 || e.msg == kSent; }),
      {{kP1, testsupport::kPosted}, {kP2, testsupport::kPosted}, {kSent, testsupport::kSent}});
  EXPECT_EQ(Recorder::Get().Events(kOther).size(), 1u);
}

struct GoneCase {
  const char* name;
  bool destroyExplicitly;  // else the thread just ends
};

class ReceiverGone : public PmTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(ReceiverGone, AWaitingSenderGetsZero) {
  constexpr ULONG kNeverHandled = WM_USER + 40;
  std::atomic<HWND> window{0};
  // Starts at -1 so that the 0 checked at the end can only come from the send returning.
  std::atomic<LONG> result{-1};
  const bool destroy = GetParam().destroyExplicitly;
  const bool finished = RunBounded([&] {
    std::thread owner([&] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      window = MakeTarget();
      // Never pumps: waits until the sender's message is queued, then goes away.
      headless::WaitUntil([] { return !pm::QueuesIdle(); }, kBound);
      // In the other case the thread returns with its queue and anchor block still in place, so
      // the sender has to be released by the thread's end alone.
      if (destroy) {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
      }
    });
    std::thread sender([&] {
      WorkerPm pm;
      while (window == 0) std::this_thread::yield();
      result = LONGFROMMR(WinSendMsg(window, kNeverHandled, nullptr, nullptr));
    });
    owner.join();
    sender.join();
  });
  ASSERT_TRUE(finished) << "the sender kept waiting";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Recorder::Get().Events(kNeverHandled).empty());
  EXPECT_FALSE(WinIsWindow(0, window));
}

INSTANTIATE_TEST_SUITE_P(PmWays, ReceiverGone,
                         ::testing::Values(GoneCase{"QueueDestroyed", true}, GoneCase{"ThreadEnded", false}),
                         testsupport::RowName());

}  // namespace
}  // namespace pmtest
