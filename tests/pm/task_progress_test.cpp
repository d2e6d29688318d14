// A job's progress for the desktop: thinned out to a few reports a second, every end passed on
// at once with its text, nothing for a window that is not there.
#include <chrono>

#include "pm_fixture.h"
#include "resources.h"

namespace pmtest {
namespace {

TEST_F(PmTest, TaskProgressIsThinnedOutAndEveryEndGoesThrough) {
  const FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_TITLEBAR, 0, 0};
  const HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Test v1", 0, 0, 0, 0, 0, HWND_DESKTOP, HWND_TOP,
                                     kFrameId, &fcd, nullptr);
  ASSERT_NE(frame, 0u);
  const std::size_t before = headless::TaskProgressHistory().size();

  // A job that reports every sector, far faster than any desktop wants to redraw.
  constexpr ULONG kTotal = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (ULONG done = 0; done < kTotal; ++done) {
    ASSERT_TRUE(WinSetTaskProgress(frame, done, kTotal, TPS_RUNNING, "no text while it runs"));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WinSetTaskProgress(frame, kTotal, kTotal, TPS_DONE, "File saved sucessfully!"));

  std::vector<pm::TaskProgress> reports = headless::TaskProgressHistory();
  reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().done, 0u) << "the first report of a job shows at once";
  const std::size_t running = reports.size() - 1;
  EXPECT_LE(running, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(250)) + 1);
  for (std::size_t i = 0; i < running; ++i) {
    EXPECT_EQ(reports[i].state, ULONG{TPS_RUNNING});
    EXPECT_EQ(reports[i].total, kTotal);
    EXPECT_EQ(reports[i].text, "");
  }
  EXPECT_EQ(reports.back().state, ULONG{TPS_DONE});
  EXPECT_EQ(reports.back().done, kTotal);
  EXPECT_EQ(reports.back().text, "File saved sucessfully!");

  // The next job shows at once too, and its end never claims more than it had to do.
  ASSERT_TRUE(WinSetTaskProgress(frame, 0, 5, TPS_RUNNING, nullptr));
  ASSERT_TRUE(WinSetTaskProgress(frame, 9, 5, TPS_FAILED, "READLONG1_ERROR: FF0B"));
  // Not a window, not a state: refused and not passed on.
  EXPECT_FALSE(WinSetTaskProgress(frame + 1000, 1, 5, TPS_RUNNING, nullptr));
  EXPECT_FALSE(WinSetTaskProgress(frame, 1, 5, TPS_FAILED + 1, nullptr));
  const std::vector<pm::TaskProgress> after = headless::TaskProgressHistory();
  ASSERT_EQ(after.size(), before + reports.size() + 2);
  EXPECT_EQ(after[after.size() - 2].done, 0u);
  EXPECT_EQ(after.back().state, ULONG{TPS_FAILED});
  EXPECT_EQ(after.back().done, 5u);
  EXPECT_EQ(after.back().text, "READLONG1_ERROR: FF0B");
  WinDestroyWindow(frame);
}

}  // namespace
}  // namespace pmtest
