// A Break that reaches the job before the job's thread has run at all: Extract is pressed, the
// button makes ExtractState 2 and starts the thread, and a second press is handled before the
// thread's first instruction. The request must not be lost.
#include <gtest/gtest.h>

#include "extract/extract.h"
#include "job_harness.h"
#include "mainwin/shared.h"

namespace extract_test {
namespace {

class BreakRaceTest : public JobTest {};

TEST_F(BreakRaceTest, BreakBeforeTheThreadRunsIsSeenBeforeTheFirstBlock) {
  struct Case {
    ULONG answer;
    const char* line;
    std::size_t kept;  // bytes of TRACK01.WAV afterwards, 0 for none
  };
  const Case cases[] = {{MBID_YES, "File deleted from target dir", 0},
                        {MBID_NO, "File NOT deleted from target dir", 44}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearLines();
    EmptyDir("c/out");
    SelectTracks({0, 1});
    answers = {c.answer};
    ExtractState = EXTRACT_BREAK;
    ASSERT_TRUE(RunJob()) << "the job did not end";

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Delete file?");
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Extraction interrupted!");
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_EQ(HostFileExists("c/out/TRACK01.WAV"), c.kept != 0);
    if (c.kept != 0) {
      const auto kept = ReadHostFile("c/out/TRACK01.WAV");
      ASSERT_EQ(kept.size(), c.kept);
      // No block was read: the header states no data (RIFF size 36, data size 0).
      EXPECT_EQ(kept[4], 36);
      EXPECT_EQ(kept[40] | kept[41] | kept[42] | kept[43], 0);
    }
    EXPECT_FALSE(HostFileExists("c/out/TRACK02.WAV"));
    EXPECT_EQ(ExtractState.load(), EXTRACT_READY);
  }
}

}  // namespace
}  // namespace extract_test
