// Checks of the messages a window received, in one call against a table of the expected ones:
// each row names the message and, by its flags, what else must match.
#pragma once

#include <string>
#include <vector>

#include "platform/pm.h"

namespace testsupport {

enum MsgFlag : unsigned {
  kSent = 1u << 0,    // came by a send, not through the queue
  kPosted = 1u << 1,  // came through the queue
  kHwnd = 1u << 2,    // to the row's window
  kMp1 = 1u << 3,     // mp1 as in the row
  kMp2 = 1u << 4,     // mp2 as in the row
  kId = 1u << 5,      // low word of mp1 (the control, item or command id)
  kCode = 1u << 6,    // high word of mp1 (a notification code, a flag)
  kSource = 1u << 7,  // low word of mp2 (where a command came from)
};

struct ExpectedMsg {
  ULONG msg;
  unsigned flags = 0;
  MPARAM mp1 = nullptr;
  MPARAM mp2 = nullptr;
  HWND hwnd = 0;
};

struct ReceivedMsg {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  bool posted;  // came through the queue
};

// The same messages in the same order, each as its row's flags ask; every difference fails
// the current test, naming the row and `context`.
void ExpectSequence(const std::vector<ReceivedMsg>& got, const std::vector<ExpectedMsg>& expected,
                    const std::string& context = "");

}  // namespace testsupport
