// The help manager on the headless view: finding and refusing libraries, F1 and WM_HELP
// answered from the help tables, the HM_* pages, and the queries the views read panels with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/pm.h"
#include "platform/pm/help_library.h"
#include "platform/pm/view.h"
#include "platform/view_headless/robot.h"
#include "resources.h"
#include "tests/support/params.h"

namespace helptest {
namespace {

using testsupport::PrintTo;

namespace fs = std::filesystem;

// The library behind the manager tests, from the search for a file to the pages shown. Its ids
// must agree with the panel constants and help tables of the resources, since the tests ask by
// constant and compare with what stands here. Panel 60 is the one .using names, and "window" and
// "Window" are spelled differently so that the index has something to join. The fixtures compile
// it, write it to disk and create an instance from it; requests then go to that instance, and the
// headless view tells which page came up.
const char kSource[] =
    ".title Test library\n"
    ".using 60\n"
    ".panel 10 The window\n"
    ".index window\n"
    "About the window; see [[20|the entry]].\n"
    ".panel 20 The entry\n"
    ".index entry; Window\n"
    "Type here.\n"
    ".panel 30 The combo box\n"
    "Pick here.\n"
    ".panel 40 The settings menu\n"
    "Settings.\n"
    ".panel 50 Speed\n"
    "Speed.\n"
    ".panel 60 Using help\n"
    "Press F1.\n";

// Reads the link Linux keeps to the running executable, so the result does not depend on the
// working directory or on how the program was started.
fs::path ProgramDirectory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Some tests write beside the program, a directory that parallel runs share. Process id and random
// number together keep their files apart, and keep the missing-library test from finding a
// leftover.
std::string UniqueName() {
  return "help-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()) + ".hlp";
}

// The stream is a temporary, destroyed at the end of the statement, so the file is closed before
// the caller asks the manager to read it.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Fills a record the manager accepts; tests then spoil one field. It holds the caller's pointers,
// so the library name must outlive the WinCreateHelpInstance call, which is why the tests keep it
// in a local string.
HELPINIT Init(const char* library, const char* title = "Test v1") {
  HELPINIT hi{};
  // The record size the manager checks: 44 is accepted, and the ShortRecord row shows 40 refused.
  hi.cb = 44;
  hi.phtHelpTable = PHELPTABLE_FROM_ID(kHelpTableId);
  hi.pszHelpWindowTitle = title;
  hi.pszHelpLibraryName = library;
  return hi;
}

// Handles nothing itself, so whatever a help request does in the dialog comes from the default
// processing and the help manager.
MRESULT PlainDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Gives each test a message queue and a directory of its own. Files written elsewhere have to be
// listed in cleanup, which TearDown removes along with the directory.
class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    // The queue belongs to the anchor block made just before, so TearDown destroys them in the
    // opposite order.
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    dir = fs::temp_directory_path() / ("help-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    for (const auto& p : cleanup) fs::remove_all(p);
    fs::remove_all(dir);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // Writes the library into the test's directory and returns its full name.
  std::string Library(const std::string& bytes, const std::string& name = "lib.hlp") {
    Write(dir / name, bytes);
    return (dir / name).string();
  }
  HAB hab = 0;
  HMQ hmq = 0;
  fs::path dir;
  std::vector<fs::path> cleanup;
};

// ---------------------------------------------------------------------------------------------
// Finding the library.

TEST_F(HelpTest, LibraryByNameAloneIsFoundBesideTheProgram) {
  const std::string name = UniqueName();
  // Registered before the file is written, so that it is removed even when an assertion ends the
  // test early.
  cleanup.push_back(ProgramDirectory() / name);
  Write(ProgramDirectory() / name, pm::help::CompileLibrary(kSource));
  HELPINIT hi = Init(name.c_str());
  const HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(hi.ulReturnCode, 0u);
  EXPECT_TRUE(WinDestroyHelpInstance(instance));
}

TEST_F(HelpTest, LibraryIsFoundInTheShareDirectoryBesideTheProgram) {
  const std::string name = UniqueName();
  // The second place searched is ../share/quillmar relative to the program's directory. Write
  // creates those directories when they are not there yet.
  const fs::path share = ProgramDirectory().parent_path() / "share" / "quillmar" / name;
  cleanup.push_back(share);
  Write(share, pm::help::CompileLibrary(kSource));
  HELPINIT hi = Init(name.c_str());
  const HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(hi.ulReturnCode, 0u);
  WinDestroyHelpInstance(instance);
}

// Puts a good library in the share directory and a broken one of the same name beside the program.
// The place beside the program is searched first, and a file found there ends the search: the
// damage is reported and the good copy is not used as a fallback.
TEST_F(HelpTest, TheFirstLibraryFoundDecidesEvenWhenItIsDamaged) {
  const std::string name = UniqueName();
  const fs::path share = ProgramDirectory().parent_path() / "share" / "quillmar" / name;
  cleanup.push_back(share);
  cleanup.push_back(ProgramDirectory() / name);
  Write(share, pm::help::CompileLibrary(kSource));
  Write(ProgramDirectory() / name, "help");
  HELPINIT hi = Init(name.c_str());
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, pm::help::kLibraryDamaged);
}

// The name is fresh and nothing is written under it, so the search runs out of places and reports
// "not found", a different code from damaged or unreadable.
TEST_F(HelpTest, MissingLibraryGivesNoInstance) {
  const std::string name = UniqueName();
  HELPINIT hi = Init(name.c_str());
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, pm::help::kLibraryNotFound);
}

TEST_F(HelpTest, ADirectoryInPlaceOfTheLibraryIsUnreadable) {
  // The path exists but cannot be read as a file, which must be told apart from a missing library.
  fs::create_directories(dir / "lib.hlp");
  const std::string name = (dir / "lib.hlp").string();
  HELPINIT hi = Init(name.c_str());
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, pm::help::kLibraryUnreadable);
}

// The library field works as a switch: null means no name is passed, and anything else makes the
// test pass the path of a good library. The text "lib" itself is not used.
struct BadInit {
  const char* name;
  ULONG cb;
  const char* library;
};

class HelpBadInit : public HelpTest, public ::testing::WithParamInterface<BadInit> {};

TEST_P(HelpBadInit, IsRefused) {
  // A valid library is written for both rows, so the refusal can come from nothing but the record.
  const std::string good = Library(pm::help::CompileLibrary(kSource));
  HELPINIT hi = Init(GetParam().library ? good.c_str() : nullptr);
  hi.cb = GetParam().cb;
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, pm::help::kInitInvalid);
}

INSTANTIATE_TEST_SUITE_P(Table, HelpBadInit,
                         ::testing::Values(BadInit{"ShortRecord", 40, "lib"},
                                           BadInit{"NoLibraryName", 44, nullptr}),
                         testsupport::RowName());

struct DamagedFile {
  const char* name;
  std::string bytes;
};

std::string Compiled() { return pm::help::CompileLibrary(kSource); }

class HelpDamagedFile : public HelpTest, public ::testing::WithParamInterface<DamagedFile> {};

// Whatever the kind of damage, the manager reports one code; the parser's detailed messages are
// covered by the library format tests.
TEST_P(HelpDamagedFile, GivesNoInstanceAndAReturnCode) {
  const std::string name = Library(GetParam().bytes);
  HELPINIT hi = Init(name.c_str());
  EXPECT_EQ(WinCreateHelpInstance(0, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, pm::help::kLibraryDamaged);
}

// The rows run from no bytes at all to a file of full length with the wrong content.
// CutInTheHeader keeps seven characters, "QHLP 1 ", and so stops before the length.
// ZerosAfterTheEnd builds its zeros with a count, because a literal would end at the first one. In
// Oversized the stated length matches the 5000000 bytes that follow, so a length mismatch is not
// what gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpDamagedFile,
    ::testing::Values(DamagedFile{"Empty", ""}, DamagedFile{"PlainText", "help"},
                      DamagedFile{"SourceNotCompiled", kSource},
                      DamagedFile{"CutInHalf", Compiled().substr(0, Compiled().size() / 2)},
                      DamagedFile{"CutInTheHeader", Compiled().substr(0, 7)},
                      DamagedFile{"ByteFlipped",
                                  [] {
                                    std::string s = Compiled();
                                    // Exclusive-or turns over one bit, so the byte is certain to
                                    // change whatever it was, while the file keeps its length.
                                    s[s.size() - 5] ^= 0x20;
                                    return s;
                                  }()},
                      DamagedFile{"ZerosAfterTheEnd", Compiled() + std::string(64, '\0')},
                      DamagedFile{"Oversized", "QHLP 1 5000000 00000000\n" + std::string(5000000, 'x')}),
    testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// A frame with its menu and dialog, associated with an instance of the test library.

class HelpFrameTest : public HelpTest {
 protected:
  // Builds the chain a help request travels: a control in the dialog, the dialog, the frame that
  // owns it, and the instance associated with that frame. The index page is shown last, once the
  // instance exists, as the starting point for every test of this fixture.
  void SetUp() override {
    HelpTest::SetUp();
    const std::string name = Library(pm::help::CompileLibrary(kSource));
    HELPINIT hi = Init(name.c_str());
    instance = WinCreateHelpInstance(0, &hi);
    ASSERT_NE(instance, 0u);
    // FCF_MENU makes the frame load its menu from the resource with this id; the same id serves
    // for the dialog template and for the frame window itself.
    const FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU, 0, kFrameId};
    frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Help test", WS_VISIBLE, 0, 0, 400, 300, HWND_DESKTOP,
                            HWND_TOP, kFrameId, &fcd, nullptr);
    ASSERT_NE(frame, 0u);
    dialog = WinLoadDlg(frame, frame, PlainDlgProc, 0, kFrameId, nullptr);
    ASSERT_NE(dialog, 0u);
    // With the client id the dialog takes the place of the frame's client window.
    WinSetWindowUShort(dialog, QWS_ID, FID_CLIENT);
    ASSERT_TRUE(WinAssociateHelpInstance(instance, frame));
    MarkShown();
  }
  // The frame goes first, taking its dialog along, while the instance it may still be associated
  // with exists; the base class removes the queue last. One test has already destroyed the
  // instance, and the second call then just returns false.
  void TearDown() override {
    WinDestroyWindow(frame);
    WinDestroyHelpInstance(instance);
    HelpTest::TearDown();
  }
  // Shows the index, so that a request that shows nothing leaves that page as the last shown.
  void MarkShown() {
    WinSendMsg(instance, HM_HELP_INDEX, nullptr, nullptr);
    ASSERT_EQ(Shown(), pm::kHelpIndexPage);
  }
  // The page this instance showed last.
  long Shown() {
    // The view keeps one record of the last help shown, whichever instance showed it. Comparing
    // the handle keeps a page left by an earlier test from counting; -100 stands for no page of
    // this instance.
    const auto last = headless::LastHelp();
    return last && last->instance == instance ? last->panel : -100;
  }
  // Runs the input that was queued to this thread: the loop ends at the WM_QUIT posted after it.
  void Pump() {
    // WinGetMsg returns false on WM_QUIT. Posting it behind the waiting messages lets those run
    // first and keeps the loop from blocking on an empty queue.
    WinPostMsg(frame, WM_QUIT, nullptr, nullptr);
    QMSG qmsg{};
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  }
  HWND instance = 0, frame = 0, dialog = 0;
};

// The ways a request can enter: F1 on a window, F1 on a menu item, which is known by its id and
// not by a window, and a WM_HELP sent straight to the dialog.
enum class Press { F1OnControl, F1OnDialog, F1OnFrame, F1OnMenuItem, HelpMessageToDialog };

struct HelpRequest {
  const char* name;
  Press press;
  USHORT id;
  long panel;  // kHelpIndexPage: nothing shown
};

class HelpRequests : public HelpFrameTest, public ::testing::WithParamInterface<HelpRequest> {};

// Sends one request, lets the queued input run and looks at the page shown. The id is unused for
// F1 on the dialog or the frame, where the window alone decides.
TEST_P(HelpRequests, ShowTheirPanel) {
  const HelpRequest& r = GetParam();
  switch (r.press) {
    case Press::F1OnControl:
      pm::InputHelp(WinWindowFromID(dialog, r.id));
      break;
    case Press::F1OnDialog:
      pm::InputHelp(dialog);
      break;
    case Press::F1OnFrame:
      pm::InputHelp(frame);
      break;
    case Press::F1OnMenuItem:
      pm::InputMenuHelp(frame, r.id);
      break;
    case Press::HelpMessageToDialog:
      WinSendMsg(dialog, WM_HELP, MPFROMSHORT(r.id), nullptr);
      break;
  }
  // F1 input is queued and not handled inside the call, so without this the page checked would
  // still be the index from SetUp.
  Pump();
  EXPECT_EQ(Shown(), r.panel);
}

// A control or menu item without an entry in the subtable falls back to the general panel of the
// window, as kBareButton and kMenuOther do. An entry whose panel the library lacks shows nothing
// instead, so kButton leaves the index in place. A menu id that does not exist, such as 999, is
// ignored too, whereas the unknown id 4242 in a WM_HELP to the dialog still brings up the general
// panel.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpRequests,
    ::testing::Values(
        HelpRequest{"EntryField", Press::F1OnControl, kEntry, kPanelEntry},
        HelpRequest{"ComboBox", Press::F1OnControl, kCombo, kPanelCombo},
        HelpRequest{"ControlNotInTheSubtable", Press::F1OnControl, kBareButton, kPanelWindow},
        HelpRequest{"PanelMissingFromTheLibrary", Press::F1OnControl, kButton, pm::kHelpIndexPage},
        HelpRequest{"TheDialogItself", Press::F1OnDialog, 0, kPanelWindow},
        // The frame's id is also a menu item's: from the window it means the window.
        HelpRequest{"TheFrameItself", Press::F1OnFrame, 0, kPanelWindow},
        HelpRequest{"MenuItemWithTheFramesId", Press::F1OnMenuItem, kFrameId, kPanelSettings},
        HelpRequest{"MenuItemInASubmenu", Press::F1OnMenuItem, kMenuSpeed, kPanelSpeed},
        HelpRequest{"MenuItemNotInTheSubtable", Press::F1OnMenuItem, kMenuOther, kPanelWindow},
        HelpRequest{"NoSuchMenuItem", Press::F1OnMenuItem, 999, pm::kHelpIndexPage},
        HelpRequest{"SeparatorTakesNoHelp", Press::F1OnMenuItem, MID_SEPARATOR, pm::kHelpIndexPage},
        HelpRequest{"GeneralHelpWithoutAnId", Press::HelpMessageToDialog, 0, kPanelWindow},
        HelpRequest{"UnknownId", Press::HelpMessageToDialog, 4242, kPanelWindow}),
    testsupport::RowName());

TEST_F(HelpFrameTest, AfterDissociationF1ShowsNothing) {
  // A zero instance undoes the association. The instance itself lives on, so its last page can
  // still be checked and TearDown can destroy it.
  ASSERT_TRUE(WinAssociateHelpInstance(0, frame));
  pm::InputHelp(WinWindowFromID(dialog, kEntry));
  pm::InputMenuHelp(frame, kMenuSpeed);
  Pump();
  EXPECT_EQ(Shown(), pm::kHelpIndexPage);
}

// Destroys the instance while the frame is still associated with it. F1 must then find no instance
// to ask, the query comes back empty, and a second destroy is refused. Shown still works because
// it compares the old handle with the view's record.
TEST_F(HelpFrameTest, ADestroyedInstanceLetsGoOfItsFrame) {
  ASSERT_TRUE(WinDestroyHelpInstance(instance));
  EXPECT_FALSE(pm::QueryHelpLibrary(instance));
  pm::InputHelp(WinWindowFromID(dialog, kEntry));
  Pump();
  EXPECT_EQ(Shown(), pm::kHelpIndexPage);
  EXPECT_FALSE(WinDestroyHelpInstance(instance));
}

struct PageMessage {
  const char* name;
  ULONG msg;
  USHORT mp1;
  long page;  // kHelpIndexPage from MarkShown when nothing is shown
  std::intptr_t result;
};

class HelpPages : public HelpFrameTest, public ::testing::WithParamInterface<PageMessage> {};

// Starts from the entry panel, so the Index row proves that the page really changed from it. A
// message that shows nothing leaves the entry panel up, which is what NoSuchPanel expects. The
// messages are sent and not posted, so the result and the page are there without Pump.
TEST_P(HelpPages, OpenTheirPage) {
  const PageMessage& p = GetParam();
  WinSendMsg(instance, HM_DISPLAY_HELP, MPFROMSHORT(kPanelEntry), nullptr);  // away from the index
  const MRESULT result = WinSendMsg(instance, p.msg, MPFROMSHORT(p.mp1), nullptr);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(result), p.result);
  EXPECT_EQ(Shown(), p.page);
}

// HM_DISPLAY_HELP with id 0 asks for the panel named by .using, here 60. No panel has id 77, so
// that row gets an error code back instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpPages,
    ::testing::Values(PageMessage{"Index", HM_HELP_INDEX, 0, pm::kHelpIndexPage, 0},
                      PageMessage{"Contents", HM_HELP_CONTENTS, 0, pm::kHelpContentsPage, 0},
                      PageMessage{"UsingHelp", HM_DISPLAY_HELP, 0, kPanelUsing, 0},
                      PageMessage{"APanel", HM_DISPLAY_HELP, kPanelSpeed, kPanelSpeed, 0},
                      PageMessage{"NoSuchPanel", HM_DISPLAY_HELP, 77, kPanelEntry, pm::help::kPanelNotFound}),
    testsupport::RowName());

TEST_F(HelpTest, UsingHelpOfALibraryWithoutItShowsNothing) {
  // A valid library with neither .title nor .using, so a request for help on using help has no
  // panel to lead to.
  const std::string name = Library(pm::help::CompileLibrary(".panel 5 Only\nText.\n"));
  HELPINIT hi = Init(name.c_str());
  const HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  // Puts a known page up first; after the refused request it must still be the last one shown.
  WinSendMsg(instance, HM_HELP_CONTENTS, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(WinSendMsg(instance, HM_DISPLAY_HELP, nullptr, nullptr)),
            static_cast<std::intptr_t>(pm::help::kPanelNotFound));
  EXPECT_EQ(headless::LastHelp()->panel, pm::kHelpContentsPage);
  WinDestroyHelpInstance(instance);
}

// ---------------------------------------------------------------------------------------------
// What the views read.

TEST_F(HelpFrameTest, LibraryQueryGivesTitlesContentsAndIndex) {
  const auto lib = pm::QueryHelpLibrary(instance);
  ASSERT_TRUE(lib);
  // The window title comes from the HELPINIT record and the library title from the .title line.
  EXPECT_EQ(lib->windowTitle, "Test v1");
  EXPECT_EQ(lib->libraryTitle, "Test library");
  EXPECT_EQ(lib->usingPanel, kPanelUsing);
  std::vector<long> ids;
  for (const auto& p : lib->panels) ids.push_back(p.id);
  // Panels are listed in source order, whereas the index is sorted by word.
  EXPECT_EQ(ids, (std::vector<long>{10, 20, 30, 40, 50, 60}));
  ASSERT_EQ(lib->index.size(), 2u);
  EXPECT_EQ(lib->index[0].word, "entry");
  EXPECT_EQ(lib->index[1].word, "window");
  // Panel 10 has "window" and panel 20 "Window": one entry, in the spelling of the first.
  EXPECT_EQ(lib->index[1].panels, (std::vector<long>{10, 20}));

  const auto panel = pm::QueryHelpPanel(instance, kPanelWindow);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->title, "The window");
  EXPECT_EQ(panel->text, "About the window; see [[20|the entry]].\n");
  EXPECT_EQ(panel->links, (std::vector<long>{20}));
  // An id the library lacks and a window that is no help instance both give an empty result.
  EXPECT_FALSE(pm::QueryHelpPanel(instance, kPanelNotInLibrary));
  EXPECT_FALSE(pm::QueryHelpPanel(frame, kPanelWindow));  // not an instance
}

// A null title in the record makes the manager fall back to the .title line of the library.
TEST_F(HelpTest, WithoutAWindowTitleTheLibrarysTitleIsShown) {
  const std::string name = Library(pm::help::CompileLibrary(kSource));
  HELPINIT hi = Init(name.c_str(), nullptr);
  const HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(pm::QueryHelpLibrary(instance)->windowTitle, "Test library");
  WinDestroyHelpInstance(instance);
}

}  // namespace
}  // namespace helptest
