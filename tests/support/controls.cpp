/*
 * Answers questions about a dialog's control by finding its window from the id and querying the
 * view's state afresh on every call.
 */
#include "tests/support/controls.h"

#include <optional>

#include "platform/pm/view.h"

namespace testsupport {

namespace {

std::optional<pm::WindowState> StateOf(HWND dialog, USHORT id) {
  return pm::QueryWindow(WinWindowFromID(dialog, id));
}

}  // namespace

std::vector<std::string> ItemsOf(HWND dialog, USHORT id) {
  auto state = StateOf(dialog, id);
  return state ? state->items : std::vector<std::string>{};
}

std::string TextOf(HWND dialog, USHORT id) {
  auto state = StateOf(dialog, id);
  return state ? state->text : std::string{};
}

bool EnabledOf(HWND dialog, USHORT id) {
  auto state = StateOf(dialog, id);
  // Testing the optional first matters, since reading through an empty one is undefined behaviour.
  return state && state->enabled;
}

bool VisibleOf(HWND dialog, USHORT id) {
  auto state = StateOf(dialog, id);
  return state && state->visible;
}

}  // namespace testsupport
