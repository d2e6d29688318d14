// Controls: list selection and text, combo box, entry field, push buttons and menus, with the
// notifications their owners get.
#include <cstring>

#include "pm_fixture.h"
#include "resources.h"
#include "tests/support/params.h"

namespace pmtest {
namespace {

using testsupport::PrintTo;

// Drives dialog controls and frame menus both as a program does, by sending messages, and as a
// user does, through the pm::Input calls. Results are checked in three places: the message's
// return value, the snapshot from pm::QueryWindow, and the messages kept by the Recorder.
// PmControls and PmMenus make a new window for each test, and the parameterised classes built on
// them run one body over a table of rows. Tests with user input call MakeTarget first and
// PumpUntilIdle after the input, before they look at its effects.
class PmControls : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 0, kDialogId, nullptr);
    ASSERT_NE(dlg, 0u);
  }
  void TearDown() override {
    // The window goes before the base fixture is torn down, the reverse of the order in SetUp.
    WinDestroyWindow(dlg);
    PmTest::TearDown();
  }
  // Appends the lines in order, so in an empty list the first one gets index 0.
  void Fill(USHORT id, std::initializer_list<const char*> lines) {
    for (const char* line : lines)
      WinSendDlgItemMsg(dlg, id, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line));
  }
  std::vector<int> Selection(USHORT id) {
    std::vector<int> out;
    SHORT index = LIT_FIRST;
    // The limit turns a control that keeps answering with an index into a test failure instead of
    // a hang.
    for (int guard = 0; guard < 100; ++guard) {
      index = SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYSELECTION, MPFROMSHORT(index), nullptr));
      if (index == LIT_NONE) return out;
      out.push_back(index);
    }
    ADD_FAILURE() << "LM_QUERYSELECTION never ended";
    return out;
  }
  // WM_CONTROL notifications the dialog got from one control, in order.
  std::vector<USHORT> Notifications(USHORT id) {
    std::vector<USHORT> out;
    for (const Event& e : Recorder::Get().Events(WM_CONTROL)) {
      // WM_CONTROL carries the control's id in the low half of mp1 and the notification code in
      // the high half.
      if (SHORT1FROMMP(e.mp1) == id) out.push_back(SHORT2FROMMP(e.mp1));
    }
    return out;
  }
  HWND dlg = 0;
};

// One LM_SELECTITEM message; index LIT_NONE with select false clears the whole selection.
struct SelectStep {
  int index;
  bool select;
};
struct SelectionCase {
  const char* name;
  USHORT list;
  std::vector<SelectStep> steps;
  std::vector<int> expected;
  // LN_SELECT messages expected, one for each step that changes something, however many lines it
  // changes.
  std::size_t notifications;
};

class ListSelection : public PmControls, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ListSelection, QuerySelectionYieldsTheSelectedLinesAscending) {
  const SelectionCase& c = GetParam();
  Fill(c.list, {"1", "2", "3", "4", "5", "6"});
  for (const SelectStep& s : c.steps) {
    EXPECT_TRUE(WinSendDlgItemMsg(dlg, c.list, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(s.index)),
                                  MPFROMSHORT(s.select)));
  }
  EXPECT_EQ(Selection(c.list), c.expected);
  // Builds the wanted number of LN_SELECT codes, so a wrong count and a foreign notification both
  // fail.
  EXPECT_EQ(Notifications(c.list), std::vector<USHORT>(c.notifications, LN_SELECT));
  // The snapshot the view reads must agree with what the messages report.
  auto state = pm::QueryWindow(WinWindowFromID(dlg, c.list));
  EXPECT_EQ(state->selection, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    PmLists, ListSelection,
    ::testing::Values(
        SelectionCase{"ExtendedKeepsOthers", kList, {{4, true}, {1, true}, {3, true}}, {1, 3, 4}, 3},
        SelectionCase{"ExtendedDeselect", kList, {{1, true}, {3, true}, {1, false}}, {3}, 3},
        SelectionCase{"SameLineTwiceIsOneChange", kList, {{2, true}, {2, true}}, {2}, 1},
        SelectionCase{"SingleDeselectsOthers", kSingleList, {{1, true}, {3, true}}, {3}, 2},
        SelectionCase{"DeselectAll", kList, {{1, true}, {5, true}, {LIT_NONE, false}}, {}, 3},
        SelectionCase{"None", kList, {}, {}, 0}),
    testsupport::RowName());

// The names the program gives controls for screen readers reach the view with the dialog's
// controls; the others have none.
TEST_F(PmControls, ControlsTakeTheNamesOfTheirDialogsTable) {
  // An empty name marks a control that must report none.
  const struct {
    USHORT id;
    const char* name;
  } kNamed[] = {
      {kCombo, "Target drive"}, {kSingleList, "Messages"}, {kEntry, ""}, {kButton, ""}, {kList, ""}};
  for (const auto& n : kNamed) {
    SCOPED_TRACE(n.id);
    const std::optional<pm::WindowState> s = pm::QueryWindow(WinWindowFromID(dlg, n.id));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->accessibleName, n.name);
  }
}

// The list has one line, so index 5 names nothing: the message returns false and the selection
// stays empty.
TEST_F(PmControls, OutOfRangeSelectionIsRefused) {
  Fill(kList, {"a"});
  EXPECT_FALSE(WinSendDlgItemMsg(dlg, kList, LM_SELECTITEM, MPFROMSHORT(5), MPFROMSHORT(TRUE)));
  EXPECT_TRUE(Selection(kList).empty());
}

TEST_F(PmControls, InsertItemKeepsACopyAndReturnsTheIndex) {
  char line[16] = "C:";
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, kList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line))), 0);
  // Overwrites the caller's buffer after the insert; a list that kept the pointer would now show
  // XX twice.
  std::strcpy(line, "XX");
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, kList, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(line))), 1);
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, kList, LM_QUERYITEMCOUNT, nullptr, nullptr)), 2);
  EXPECT_EQ(pm::QueryWindow(WinWindowFromID(dlg, kList))->items, (std::vector<std::string>{"C:", "XX"}));
  WinSendDlgItemMsg(dlg, kList, LM_DELETEALL, nullptr, nullptr);
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(dlg, kList, LM_QUERYITEMCOUNT, nullptr, nullptr)), 0);
}

// `size` is the buffer size with room for the terminator, while `length` is the returned count
// without it.
struct TextCase {
  const char* name;
  SHORT index;
  USHORT size;
  const char* expected;
  LONG length;
};

class ItemText : public PmControls, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ItemText, CopiesAtMostSizeLessOneAndATerminator) {
  const TextCase& c = GetParam();
  Fill(kCombo, {"C:", "D:"});
  char buf[8];
  // The filler shows whether the control wrote to the buffer at all.
  std::memset(buf, '#', sizeof buf);
  const LONG n = LONGFROMMR(WinSendDlgItemMsg(
      dlg, kCombo, LM_QUERYITEMTEXT, MPFROM2SHORT(static_cast<USHORT>(c.index), c.size), MPFROMP(buf)));
  EXPECT_EQ(n, c.length);
  // With size 0 there is no room even for a terminator, so the first byte must still be the filler
  // and `expected` is not used.
  if (c.size > 0) {
    EXPECT_STREQ(buf, c.expected);
  } else {
    EXPECT_EQ(buf[0], '#') << "a zero-size buffer is left alone";
  }
}

// "D:" needs 3 bytes with its terminator and returns 2; a size of 2 leaves room for "C" alone and
// returns 1. NoSuchLine asks for index 5 of two lines and gets an empty string and 0.
INSTANTIATE_TEST_SUITE_P(PmSizes, ItemText,
                         ::testing::Values(TextCase{"Fits", 1, 3, "D:", 2},
                                           TextCase{"Truncated", 0, 2, "C", 1},
                                           TextCase{"OnlyTerminator", 0, 1, "", 0},
                                           TextCase{"ZeroSize", 0, 0, "", 0},
                                           TextCase{"NoSuchLine", 5, 8, "", 0}),
                         testsupport::RowName());

TEST_F(PmControls, ComboShowsItsListThenPicks) {
  Fill(kCombo, {"C:", "D:", "E:"});
  HWND combo = WinWindowFromID(dlg, kCombo);
  HWND target = MakeTarget();
  pm::InputShowList(combo);
  pm::InputPick(combo, 1);
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  // Opening the list is announced before the pick, and the picked line also becomes the combo
  // box's text.
  EXPECT_EQ(Notifications(kCombo), (std::vector<USHORT>{CBN_SHOWLIST, CBN_LBSELECT}));
  EXPECT_EQ(Selection(kCombo), std::vector<int>{1});
  EXPECT_EQ(pm::QueryWindow(combo)->text, "D:");
}

TEST_F(PmControls, UserSelectionAnnouncesEveryChange) {
  Fill(kList, {"1", "2", "3", "4"});
  Fill(kSingleList, {"1", "2", "3", "4"});
  HWND target = MakeTarget();
  pm::InputSelect(WinWindowFromID(dlg, kList), {1, 3});
  pm::InputSelect(WinWindowFromID(dlg, kSingleList), {1, 3});
  pm::InputEnter(WinWindowFromID(dlg, kList));
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  EXPECT_EQ(Selection(kList), (std::vector<int>{1, 3}));
  EXPECT_EQ(Selection(kSingleList), std::vector<int>{3});
  EXPECT_EQ(Notifications(kList), (std::vector<USHORT>{LN_SELECT, LN_SELECT, LN_ENTER}));
  EXPECT_EQ(Notifications(kSingleList), (std::vector<USHORT>{LN_SELECT, LN_SELECT}));
}

TEST_F(PmControls, EntryFieldHoldsToItsTextLimit) {
  HWND entry = WinWindowFromID(dlg, kEntry);
  HWND target = MakeTarget();
  pm::InputType(entry, "abcdefghijklmnopq");
  pm::InputKillFocus(entry);
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  char buf[64];
  // Seventeen letters were typed and twelve stay: that limit is in force before this test sets one
  // of its own.
  EXPECT_EQ(WinQueryDlgItemText(dlg, kEntry, sizeof buf, buf), 12u);
  EXPECT_STREQ(buf, "abcdefghijkl");
  // A buffer of 5 takes four characters and the terminator; the field's own text is not shortened
  // by the query.
  EXPECT_EQ(WinQueryDlgItemText(dlg, kEntry, 5, buf), 4u);
  EXPECT_STREQ(buf, "abcd");
  // The whole typed string counts as one change. This is checked before the second round of
  // typing, which would add to the record.
  EXPECT_EQ(Notifications(kEntry), (std::vector<USHORT>{EN_CHANGE, EN_KILLFOCUS}));

  EXPECT_TRUE(WinSendMsg(entry, EM_SETTEXTLIMIT, MPFROMSHORT(3), nullptr));
  // Typing replaces the earlier text instead of adding to it, and the new limit cuts four letters
  // to three.
  pm::InputType(entry, "wxyz");
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  EXPECT_EQ(pm::QueryWindow(entry)->text, "wxy");
  // The limit also holds for text set by the program.
  WinSetDlgItemText(dlg, kEntry, "longer than three");
  EXPECT_EQ(pm::QueryWindow(entry)->text, "lon");
}

// Which of the two windows is enabled, and whether the click must reach the dialog as WM_COMMAND.
struct ClickCase {
  const char* name;
  bool buttonEnabled;
  bool dialogEnabled;
  bool expectCommand;
};

class ButtonClick : public PmControls, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ButtonClick, PostsACommandOnlyWhenEverythingIsEnabled) {
  const ClickCase& c = GetParam();
  HWND button = WinWindowFromID(dlg, kButton);
  WinEnableWindow(button, c.buttonEnabled);
  // Disabling the dialog must stop the click even though the button's own state is enabled.
  WinEnableWindow(dlg, c.dialogEnabled);
  HWND target = MakeTarget();
  pm::InputClick(button);
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  auto commands = Recorder::Get().Events(WM_COMMAND);
  if (!c.expectCommand) {
    EXPECT_TRUE(commands.empty());
    return;
  }
  // Fatal, because the lines below read the first element.
  ASSERT_EQ(commands.size(), 1u);
  // The command goes to the dialog, with the button's id in mp1 and the kind of source in mp2.
  EXPECT_EQ(commands[0].hwnd, dlg);
  EXPECT_EQ(SHORT1FROMMP(commands[0].mp1), kButton);
  EXPECT_EQ(SHORT1FROMMP(commands[0].mp2), CMDSRC_PUSHBUTTON);
}

INSTANTIATE_TEST_SUITE_P(PmStates, ButtonClick,
                         ::testing::Values(ClickCase{"Enabled", true, true, true},
                                           ClickCase{"ButtonDisabled", false, true, false},
                                           ClickCase{"DialogDisabled", true, false, false}),
                         testsupport::RowName());

class PmMenus : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // Names the menu resource from which the frame makes its menu; the menu is then found as the
    // child with id FID_MENU.
    const FRAMECDATA fcd{sizeof(FRAMECDATA), kFrameFlags, 0, kMenuId};
    frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Test v1", 0, 0, 0, 0, 0, 0, HWND_TOP, kFrameId, &fcd,
                            nullptr);
    ASSERT_NE(frame, 0u);
    menu = WinWindowFromID(frame, FID_MENU);
    ASSERT_NE(menu, 0u);
  }
  void TearDown() override {
    WinDestroyWindow(frame);
    PmTest::TearDown();
  }
  HWND frame = 0, menu = 0;
};

// `submenus` tells the set message whether to search below the bar, and `found` is whether it must
// reach the item.
struct AttrCase {
  const char* name;
  USHORT id;
  bool submenus;
  bool found;
};

class MenuAttributes : public PmMenus, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(MenuAttributes, SetItemAttrFindsItemsInSubmenusWhenAsked) {
  const AttrCase& c = GetParam();
  // The second parameter is a mask followed by the new value: MIA_CHECKED twice sets the mark,
  // MIA_CHECKED and 0 clears it.
  const BOOL set = static_cast<BOOL>(LONGFROMMR(WinSendMsg(
      menu, MM_SETITEMATTR, MPFROM2SHORT(c.id, c.submenus), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED))));
  EXPECT_EQ(set != FALSE, c.found);
  // This query searches submenus whatever the row says, so SubmenuNotSearched proves that the
  // nested item was left unchecked and not merely out of reach.
  const LONG attr =
      LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(c.id, TRUE), MPFROMSHORT(MIA_CHECKED)));
  EXPECT_EQ(attr, c.found ? MIA_CHECKED : 0);
  // Clearing leaves the other attribute bits alone.
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(c.id, TRUE), MPFROM2SHORT(MIA_CHECKED, 0));
  EXPECT_EQ(
      LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(c.id, TRUE), MPFROMSHORT(MIA_CHECKED))), 0);
}

// kItem16Bit appears twice: it is found when submenus are searched and refused when they are not.
INSTANTIATE_TEST_SUITE_P(PmItems, MenuAttributes,
                         ::testing::Values(AttrCase{"TopLevel", kItemConfig, false, true},
                                           AttrCase{"OneLevelDown", kItemExit, true, true},
                                           AttrCase{"ThreeLevelsDown", kItem16Bit, true, true},
                                           AttrCase{"SubmenuNotSearched", kItem16Bit, false, false},
                                           AttrCase{"NoSuchItem", 999, true, false}),
                         testsupport::RowName());

TEST_F(PmMenus, CheckMarksShowInTheSnapshotTree) {
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(kItem16Bit, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED));
  auto state = pm::QueryWindow(frame);
  ASSERT_TRUE(state);
  // Follows the tree by position: first menu of the bar, its first item, then that item's second
  // entry. at() throws if a level is shorter than expected, which fails the test instead of
  // reading past the end.
  const pm::MenuItemState& wav = state->menu.at(0).items.at(0).items.at(1);
  EXPECT_EQ(wav.text, "~WAV");
  EXPECT_EQ(wav.items.at(1).id, kItem16Bit);
  EXPECT_EQ(wav.items.at(1).attribute, MIA_CHECKED);
  EXPECT_EQ(wav.items.at(2).style, MIS_SEPARATOR);
}

TEST_F(PmMenus, ItemsInsertedIntoAnEmptySubmenuAreFoundThroughTheBar) {
  MENUITEM mi{};
  ASSERT_TRUE(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(kItemCdrom, FALSE), MPFROMP(&mi)));
  ASSERT_NE(mi.hwndSubMenu, 0u);
  HWND cdrom = mi.hwndSubMenu;
  // The structure filled by the query is reused for the inserts, so its old values must be reset.
  // Without that the new items would carry the handle of the very submenu they go into.
  mi.iPosition = MIT_END;
  mi.afStyle = MIS_TEXT;
  mi.afAttribute = 0;
  mi.hwndSubMenu = 0;
  mi.hItem = 0;
  const USHORT ids[] = {0x3715, 0x3716};
  const char* texts[] = {"~E:", "~F:"};
  for (int i = 0; i < 2; ++i) {
    mi.id = ids[i];
    // Each insert returns the position it got, 0 and then 1.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(cdrom, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(texts[i]))), i);
  }
  EXPECT_EQ(LONGFROMMR(WinSendMsg(cdrom, MM_QUERYITEMCOUNT, nullptr, nullptr)), 2);
  char buf[8];
  // Sent to the bar, not to the submenu that holds the item. The result 3 is the length of "~F:"
  // without its terminator.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(0x3716, sizeof buf), MPFROMP(buf))),
            3);
  EXPECT_STREQ(buf, "~F:");
  EXPECT_TRUE(
      WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(0x3716, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
  // A fresh structure, so the position and attribute checked below can come only from this query.
  MENUITEM found{};
  ASSERT_TRUE(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(0x3716, TRUE), MPFROMP(&found)));
  EXPECT_EQ(found.iPosition, 1);
  EXPECT_EQ(found.afAttribute, MIA_CHECKED);
}

// A menu choice, how the client reacts to it, and the messages it must get, in order.
struct ChoiceCase {
  const char* name;
  USHORT id;
  bool answer;         // what the client returns for WM_MENUSELECT
  bool clientEnabled;  // false: as while a message box holds it
  std::vector<ULONG> expected;
};

class MenuChoice : public PmMenus, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MenuChoice, MenuSelectThenCommandWhenTheClientAgrees) {
  const ChoiceCase& c = GetParam();
  HWND client = WinLoadDlg(frame, frame, RecordingDlgProc, 0, kDialogId, nullptr);
  // With the id FID_CLIENT the loaded dialog takes the place of the frame's client window, which
  // is where the messages are expected.
  WinSetWindowUShort(client, QWS_ID, FID_CLIENT);
  WinEnableWindow(client, c.clientEnabled);
  // The client's answer decides whether the choice goes on to WM_COMMAND.
  Recorder::Get().Answer(WM_MENUSELECT, [&](HWND, MPARAM, MPARAM) { return MRFROMLONG(c.answer); });
  Recorder::Get().Answer(WM_COMMAND, [](HWND, MPARAM, MPARAM) { return MRESULT{}; });
  HWND target = MakeTarget();
  pm::InputMenu(frame, c.id);
  EXPECT_TRUE(PumpUntilIdle(hab, target));
  using namespace testsupport;
  // Turns the row's message numbers into full expectations: the flags name the fields to compare,
  // and each message must arrive at the client with the chosen id.
  std::vector<ExpectedMsg> expected;
  for (ULONG msg : c.expected) {
    if (msg == WM_MENUSELECT) {
      expected.push_back({msg, kHwnd | kId | kCode, MPFROM2SHORT(c.id, TRUE), nullptr, client});
    } else {
      expected.push_back(
          {msg, kHwnd | kId | kSource, MPFROM2SHORT(c.id, 0), MPFROM2SHORT(CMDSRC_MENU, 0), client});
    }
  }
  // Other messages are filtered out, so the row fixes the order and number of these two kinds
  // alone.
  ExpectSequence(
      Recorder::Get().Received([](const Event& e) { return e.msg == WM_MENUSELECT || e.msg == WM_COMMAND; }),
      expected);
}

// Refused stops after WM_MENUSELECT because the client answers false. The rows with an empty list
// must not even ask the client: the item or a menu above it is disabled, the id is a submenu's, or
// the client itself is disabled.
INSTANTIATE_TEST_SUITE_P(
    PmChoices, MenuChoice,
    ::testing::Values(ChoiceCase{"Accepted", kItem16Bit, true, true, {WM_MENUSELECT, WM_COMMAND}},
                      ChoiceCase{"Refused", kItem16Bit, false, true, {WM_MENUSELECT}},
                      ChoiceCase{"TopLevelItem", kItemExit, true, true, {WM_MENUSELECT, WM_COMMAND}},
                      ChoiceCase{"DisabledItem", kItem44100, true, true, {}},
                      ChoiceCase{"InsideDisabledSubmenu", kItemUnderDisabled, true, true, {}},
                      ChoiceCase{"SubmenuItself", kItemFormat, true, true, {}},
                      ChoiceCase{"ClientDisabled", kItemExit, true, false, {}}),
    testsupport::RowName());

}  // namespace
}  // namespace pmtest
