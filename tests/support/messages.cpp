/*
 * Compares received messages with the expected rows pair by pair, using non-fatal checks so that
 * one call can report several differences. When the lengths differ, the whole received list is
 * printed and the common leading part is still compared. Fields without a flag in the row are
 * ignored.
 */
#include "tests/support/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace testsupport {

namespace {

std::string Listed(const std::vector<ReceivedMsg>& got) {
  std::ostringstream out;
  for (const ReceivedMsg& m : got) {
    out << "\n  0x" << std::hex << m.msg << (m.posted ? " posted" : " sent") << " mp1=" << m.mp1
        << " mp2=" << m.mp2;
  }
  return out.str();
}

}  // namespace

void ExpectSequence(const std::vector<ReceivedMsg>& got, const std::vector<ExpectedMsg>& expected,
                    const std::string& context) {
  EXPECT_EQ(got.size(), expected.size()) << context << ": received" << Listed(got);
  const std::size_t n = std::min(got.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ReceivedMsg& g = got[i];
    const ExpectedMsg& e = expected[i];
    const std::string where = context + ": row " + std::to_string(i);
    EXPECT_EQ(g.msg, e.msg) << where;
    // The parameters of a different message have another meaning, so comparing them would only add
    // noise.
    if (g.msg != e.msg) continue;
    if (e.flags & kSent) {
      EXPECT_FALSE(g.posted) << where << " should have been sent";
    }
    if (e.flags & kPosted) {
      EXPECT_TRUE(g.posted) << where << " should have been posted";
    }
    if (e.flags & kHwnd) {
      EXPECT_EQ(g.hwnd, e.hwnd) << where;
    }
    if (e.flags & kMp1) {
      EXPECT_EQ(g.mp1, e.mp1) << where;
    }
    if (e.flags & kMp2) {
      EXPECT_EQ(g.mp2, e.mp2) << where;
    }
    if (e.flags & kId) {
      // The word flags split mp1: for 0x000203E8, kId compares 0x03E8 (1000) and kCode compares
      // 0x0002.
      EXPECT_EQ(SHORT1FROMMP(g.mp1), SHORT1FROMMP(e.mp1)) << where << " id";
    }
    if (e.flags & kCode) {
      EXPECT_EQ(SHORT2FROMMP(g.mp1), SHORT2FROMMP(e.mp1)) << where << " code";
    }
    if (e.flags & kSource) {
      EXPECT_EQ(SHORT1FROMMP(g.mp2), SHORT1FROMMP(e.mp2)) << where << " source";
    }
  }
}

}  // namespace testsupport
