// The main window as start-up builds it on the headless view: dialog 256 from the resources,
// menu 256 in the frame, the frame's tracking limits through the subclass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"
#include "resources/resources.h"
#include "shell/shell.h"
#include "tests/shell/main_window.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

// Names parameterised cases after their name field.
namespace fs = std::filesystem;

// One program's worth of window system: a queue, and the main frame made by CreateMainWindow
// on a drive table with a single empty partition in a temporary directory.
class MainWindowEnvironment : public testing::Environment {
 public:
  // The directory must exist and QUILLMAR_DRIVES must be set before Create, which builds the
  // window on them. The process id in the name keeps test binaries running at the same time out of
  // each other's directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillmar-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string drives = "C=" + dir_.string();
    ::setenv("QUILLMAR_DRIVES", drives.c_str(), 1);
    fs::current_path(dir_);  // the log file goes to the current directory
    window.Create();
    frame = window.frame;
    dialog = window.dialog;
    // WinSubclassWindow returns the procedure it replaces. It is kept in PrevFrameProc, which the
    // minimised-frame test calls directly to get the limits without the subclass.
    PrevFrameProc = WinSubclassWindow(frame, FrameSubclassProc);
    // Records the start size that the sizing tests measure against and return to, so it has to be
    // taken before any test resizes the frame.
    ASSERT_TRUE(WinQueryWindowPos(frame, &InitialFramePos));
  }
  // The window goes first, while its directory still exists. The process then leaves the directory
  // before it is removed, and the error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    window.Destroy();
    fs::current_path(fs::temp_directory_path());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Static copies of the handles in window, so that Frame() and the tests reach them without the
  // environment object. They are 0 until SetUp has run.
  static inline HWND frame = 0;
  static inline HWND dialog = 0;

 private:
  fs::path dir_;
  shelltest::MainWindow window;
};
// Registers the environment during static initialisation, ahead of the test run. Googletest owns
// the object and deletes it, so nothing here may.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

HWND Frame() { return MainWindowEnvironment::frame; }

// Handles the input queued to this thread so far.
void HandleQueuedInput() { shelltest::HandleQueued(Frame()); }

// Uses EXPECT because ASSERT cannot return from a function with a result. If the query fails the
// test is marked failed and the caller goes on with the zeroed SWP.
SWP PosOf(HWND hwnd) {
  SWP swp{};
  EXPECT_TRUE(WinQueryWindowPos(hwnd, &swp));
  return swp;
}

TEST(MainFrame, IsTheTitledFrameWithMenuIconAndNoMaximizeButton) {
  const auto state = pm::QueryWindow(Frame());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->cls, WC_FRAME);
  EXPECT_EQ(state->text, "Quillmar v7.0704");
  EXPECT_EQ(state->id, 256);
  EXPECT_EQ(state->frameFlags, 0x581Fu);
  EXPECT_EQ(state->frameFlags & FCF_MAXBUTTON, 0u);
  EXPECT_EQ(state->iconId, 256u);
  EXPECT_TRUE(state->visible);
  EXPECT_NE(WinWindowFromID(Frame(), FID_MENU), 0u);
  EXPECT_EQ(pm::QueryWindow(MainWindowEnvironment::dialog)->text, "Quillmar v7.0704");

  // The picture is looked up under the same id, 256, that the frame reports as its iconId. The hot
  // spot of 16,16 is the middle of the 32 x 32 image.
  const POINTERDEF* icon = pm::QueryPointer(0, 256);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->cx, 32);
  EXPECT_EQ(icon->cy, 32);
  EXPECT_EQ(icon->cBitCount, 4);
  EXPECT_EQ(icon->xHotspot, 16);
  EXPECT_EQ(icon->yHotspot, 16);
}

// Equal minimum and maximum in x are what pin the width, while y may run from the start height to
// 1024. The start height comes from InitialFramePos and not from a constant, as it depends on the
// frame built at start-up.
TEST(MainFrame, TrackingLimitsKeepTheWidthAndAllowHeightUpTo1024) {
  const SWP pos = PosOf(Frame());
  const auto track = pm::QueryTrackInfo(Frame());
  ASSERT_TRUE(track);
  EXPECT_EQ(track->ptlMinTrackSize.x, pos.cx);
  EXPECT_EQ(track->ptlMaxTrackSize.x, pos.cx);
  EXPECT_EQ(track->ptlMinTrackSize.y, InitialFramePos.cy);
  EXPECT_EQ(track->ptlMaxTrackSize.y, 1024);
}

// Zero stands for the start height because the cases are built during static initialisation,
// before SetUp has a frame to measure. The test replaces it with InitialFramePos.cy at run time.
struct TrackCase {
  const char* name;
  LONG dcx;       // asked width change
  LONG cy;        // asked height; 0: the start height
  LONG expectCy;  // 0: the start height
};

class UserSizing : public testing::TestWithParam<TrackCase> {};

// Asks for a size as the user's sizing would and checks what the frame settles on. "AboveMaximum"
// asks for 5000 and gets 1024; "BelowStart" asks for 100 and stays at the start height; "Wider"
// asks for 120 more pixels of width and gets none.
TEST_P(UserSizing, StaysWithinTheLimits) {
  const LONG cx0 = InitialFramePos.cx;
  const LONG start = InitialFramePos.cy;
  const TrackCase& c = GetParam();
  pm::InputTrack(Frame(), cx0 + c.dcx, c.cy == 0 ? start : c.cy);
  HandleQueuedInput();
  const SWP pos = PosOf(Frame());
  EXPECT_EQ(pos.cx, cx0);
  EXPECT_EQ(pos.cy, c.expectCy == 0 ? start : c.expectCy);
  // Every test here shares the one main frame, so the start size is put back and checked before
  // the next case runs.
  pm::InputTrack(Frame(), cx0, start);
  HandleQueuedInput();
  EXPECT_EQ(PosOf(Frame()).cy, start);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UserSizing,
                         testing::Values(TrackCase{"Taller", 0, 700, 700}, TrackCase{"Wider", 120, 0, 0},
                                         TrackCase{"Narrower", -120, 0, 0},
                                         TrackCase{"BelowStart", 0, 100, 0},
                                         TrackCase{"AboveMaximum", 0, 5000, 1024},
                                         TrackCase{"WiderAndTaller", 60, 1024, 1024}),
                         testsupport::RowName());

// Drives the proportional layout through the real frame: sizing the frame resizes the dialog,
// which moves and stretches its controls. Only y and height may change, and going back to the
// start height must restore both exactly, with no rounding left over.
TEST(MainFrame, GrowingStretchesTheControlsVertically) {
  const HWND list = WinWindowFromID(MainWindowEnvironment::dialog, IDC_TRACKLIST);
  const SWP before = PosOf(list);
  pm::InputTrack(Frame(), InitialFramePos.cx, 1024);
  HandleQueuedInput();
  const SWP grown = PosOf(list);
  EXPECT_EQ(grown.x, before.x);
  EXPECT_EQ(grown.cx, before.cx);
  // Presentation Manager measures y upwards from the bottom edge, so a control in a taller dialog
  // gets a larger y as well as a larger height.
  EXPECT_GT(grown.y, before.y);
  EXPECT_GT(grown.cy, before.cy);
  pm::InputTrack(Frame(), InitialFramePos.cx, InitialFramePos.cy);
  HandleQueuedInput();
  const SWP back = PosOf(list);
  EXPECT_EQ(back.y, before.y);
  EXPECT_EQ(back.cy, before.cy);
}

// Checks that the subclass leaves the limits alone while the frame is minimised. The answer that
// comes through the subclass must equal the one the frame's own procedure gives.
TEST(MainFrame, MinimisedFrameKeepsItsOwnLimits) {
  pm::InputMinimize(Frame(), true);
  HandleQueuedInput();
  ASSERT_TRUE(PosOf(Frame()).fl & SWP_MINIMIZE);
  const auto track = pm::QueryTrackInfo(Frame());
  ASSERT_TRUE(track);
  TRACKINFO own{};
  // Calls the replaced procedure directly, bypassing FrameSubclassProc, so own holds the limits
  // before any narrowing.
  PrevFrameProc(Frame(), WM_QUERYTRACKINFO, MPFROMSHORT(0), MPFROMP(&own));
  EXPECT_EQ(track->ptlMinTrackSize.x, own.ptlMinTrackSize.x);
  EXPECT_EQ(track->ptlMinTrackSize.y, own.ptlMinTrackSize.y);
  EXPECT_EQ(track->ptlMaxTrackSize.x, own.ptlMaxTrackSize.x);
  EXPECT_EQ(track->ptlMaxTrackSize.y, own.ptlMaxTrackSize.y);
  // The narrowed limits would pin the width; the frame's own do not.
  EXPECT_NE(own.ptlMaxTrackSize.y, 1024);
  // Restores the shared frame, since the other tests expect it at its normal size.
  pm::InputMinimize(Frame(), false);
  HandleQueuedInput();
  EXPECT_FALSE(PosOf(Frame()).fl & SWP_MINIMIZE);
}

// Dialog 256 as the template makes it, loaded with a procedure that changes nothing.
MRESULT PlainDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// An empty foreground or background means that the control must have no such colour set, which
// differs from 0x000000, a black that is set explicitly. An empty font likewise expects no font of
// its own.
struct ControlCase {
  USHORT id;
  const char* cls;
  const char* text;
  LONG x, y, cx, cy;  // pixels: 2 per dialog unit
  bool visible;
  bool enabled;
  std::optional<ULONG> foreground;
  std::optional<ULONG> background;
  const char* font;
};

// Rows are looked up by id, so their order is free. Their number is compared with the dialog's
// child count, so a control added to the template needs a row here too.
const ControlCase kControls[] = {
    {1012, WC_COMBOBOX, "", 110, 120, 48, 70, true, true, {}, 0x50FFFF, ""},
    {1017, WC_ENTRYFIELD, "\\path", 166, 174, 416, 14, true, true, {}, 0xFFFFFF, ""},
    {1001, WC_BUTTON, "Extract", 18, 42, 70, 28, true, false, {}, 0xFF007F, "10.Helv"},
    {1011, WC_BUTTON, "Play", 126, 42, 56, 28, true, false, 0xC8C8C8, 0x0000FF, ""},
    {1000, WC_BUTTON, "Load Table of Content", 18, 14, 164, 26, true, false, {}, 0xFF00FF, "8.Helv"},
    {1004, WC_LISTBOX, "", 24, 216, 554, 214, true, true, 0x7F3F7F, 0x2AC3FF, "5.System VIO"},
    {1023, WC_LISTBOX, "", 188, 14, 396, 154, true, true, 0x464628, 0xFFFFE6, "8.Helv"},
    {1020, WC_STATIC, "Track data", 18, 196, 568, 268, true, true, {}, {}, ""},
    {1008, WC_STATIC, "", 18, 76, 164, 18, true, true, 0x000000, {}, ""},
    {1018, WC_STATIC, "Target dir:", 18, 172, 92, 16, true, true, {}, {}, ""},
    {1019,
     WC_STATIC,
     "Tr BegSec hh:mm:ss   seconds  sectors   SizeBytes AC TT CB AT TA",
     32,
     432,
     530,
     12,
     false,
     true,
     0x000000,
     {},
     "5.System VIO"},
    {1021, WC_STATIC, "Total:", 32, 200, 530, 12, false, true, 0x000000, {}, "5.System VIO"},
};

class Dialog256 : public testing::Test {
 protected:
  // Loads the dialog once for the suite, on the desktop and outside the main frame. The main
  // dialog procedure never sees it, so texts, colours and enabled states are still those of the
  // template.
  static void SetUpTestSuite() {
    dialog_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, PlainDialogProc, 0, 256, nullptr);
    ASSERT_NE(dialog_, 0u);
  }
  static void TearDownTestSuite() { WinDestroyWindow(dialog_); }
  static inline HWND dialog_ = 0;
};

TEST_F(Dialog256, IsTheTitledDialogOf302By234Units) {
  const auto state = pm::QueryWindow(dialog_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->text, "Quillmar v7.0704");
  // 302 x 234 dialog units at 2 pixels each give 604 x 468.
  EXPECT_EQ(state->pos.cx, 604);
  EXPECT_EQ(state->pos.cy, 468);
  EXPECT_EQ(pm::QueryChildren(dialog_).size(), std::size(kControls));
}

TEST_F(Dialog256, HasEveryControlWhereTheTemplatePutsIt) {
  for (const ControlCase& c : kControls) {
    // Adds the control's id to each failure message, as the checks below are the same for every
    // row.
    SCOPED_TRACE(c.id);
    const HWND hwnd = WinWindowFromID(dialog_, c.id);
    ASSERT_NE(hwnd, 0u);
    const auto s = pm::QueryWindow(hwnd);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cls, c.cls);
    EXPECT_EQ(s->text, c.text);
    EXPECT_EQ(s->pos.x, c.x);
    EXPECT_EQ(s->pos.y, c.y);
    EXPECT_EQ(s->pos.cx, c.cx);
    EXPECT_EQ(s->pos.cy, c.cy);
    EXPECT_EQ(s->visible, c.visible);
    EXPECT_EQ(s->enabled, c.enabled);
    EXPECT_EQ(s->presParams.foreground, c.foreground);
    EXPECT_EQ(s->presParams.background, c.background);
    EXPECT_EQ(s->presParams.font, c.font);
  }
}

TEST_F(Dialog256, ListStylesAndEntryLimit) {
  const auto tracks = pm::QueryWindow(WinWindowFromID(dialog_, IDC_TRACKLIST));
  const auto messages = pm::QueryWindow(WinWindowFromID(dialog_, IDC_MESSAGES));
  const auto entry = pm::QueryWindow(WinWindowFromID(dialog_, IDC_TARGETDIR));
  ASSERT_TRUE(tracks && messages && entry);
  EXPECT_TRUE(tracks->style & LS_EXTENDEDSEL);
  EXPECT_TRUE(tracks->style & WS_TABSTOP);
  EXPECT_FALSE(messages->style & (LS_EXTENDEDSEL | LS_MULTIPLESEL));
  EXPECT_FALSE(messages->style & WS_TABSTOP);
  // Without LS_NOADJUSTPOS a list box may adjust its height to whole rows, and it would then miss
  // the exact sizes the template and the layout give it.
  EXPECT_TRUE(tracks->style & LS_NOADJUSTPOS);
  EXPECT_TRUE(messages->style & LS_NOADJUSTPOS);
  EXPECT_EQ(entry->textLimit, 200);
  // A longer text is cut at the limit.
  const std::string longText(250, 'x');
  WinSetWindowText(WinWindowFromID(dialog_, IDC_TARGETDIR), longText.c_str());
  // The buffer is larger than the 250 characters set above, so a result of 200 can only come from
  // the entry field's limit and not from the query cutting the text.
  char buffer[300] = {};
  WinQueryWindowText(WinWindowFromID(dialog_, IDC_TARGETDIR), sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer).size(), 200u);
}

// Menu 256 in the main frame: every item, its id, text, style and the initial check marks.
struct MenuCase {
  // Ids are not unique, as every separator has MID_SEPARATOR, so items are matched by position and
  // not looked up by id.
  USHORT id;
  USHORT parent;  // 0: the menu bar
  const char* text;
  USHORT style;
};

constexpr USHORT kSub = MIS_TEXT | MIS_SUBMENU;
// Depth first: a submenu's items follow it directly, before its next sibling. "~WAV" (284) is
// followed by its five entries with parent 284, and only then comes 257, back under parent 256.
// Flatten yields the same order, so a new item must go in at its exact place.
const MenuCase kMenu[] = {
    {268, 0, "~File", kSub},
    {277, 268, "~Exit", MIS_TEXT},
    {282, 0, "~CDrom", kSub},
    {256, 0, "Confi~g", kSub},
    {283, 256, "~Format", kSub},
    {285, 283, "~RAW", MIS_TEXT},
    {284, 283, "~WAV", kSub},
    {286, 284, "~8 bit", MIS_TEXT},
    {287, 284, "~16 bit", MIS_TEXT},
    {MID_SEPARATOR, 284, nullptr, MIS_SEPARATOR},
    {289, 284, "~22050", MIS_TEXT},
    {290, 284, "~44100", MIS_TEXT},
    {257, 256, "~Number of sec/transfer", kSub},
    {258, 257, "~1", MIS_TEXT},
    {259, 257, "~4", MIS_TEXT},
    {260, 257, "1~0", MIS_TEXT},
    {261, 257, "1~5", MIS_TEXT},
    {262, 257, "~20", MIS_TEXT},
    {263, 257, "2~7", MIS_TEXT},
    {265, 256, "~Cache", kSub},
    {266, 265, "O~n", MIS_TEXT},
    {267, 265, "~Off", MIS_TEXT},
    {MID_SEPARATOR, 256, nullptr, MIS_SEPARATOR},
    {269, 256, "~Log file", kSub},
    {270, 269, "O~n", MIS_TEXT},
    {271, 269, "~Off", MIS_TEXT},
    {279, 256, "Loa~d Settings", kSub},
    {280, 279, "~Defaults", MIS_TEXT},
    {281, 279, "~User", MIS_TEXT},
    {278, 256, "~Save Settings", MIS_TEXT},
    {264, 0, "F1=~Help", kSub | MIS_BUTTONSEPARATOR},
    {272, 264, "Help ~Index", MIS_TEXT},
    {274, 264, "Help ~Contents", MIS_TEXT},
    {273, 264, "~General Help", MIS_TEXT},
    {275, 264, "~Using Help", MIS_TEXT},
    {MID_SEPARATOR, 264, nullptr, MIS_SEPARATOR},
    {276, 264, "~Product Information", MIS_TEXT},
};

// Walks the menu tree depth first and appends to three vectors that share one index. Texts are
// copied into a vector of their own because MenuCase holds only a bare pointer; its text stays
// null in out. The parent of top-level items is whatever the first caller passes, here 0.
void Flatten(const std::vector<pm::MenuItemState>& items, USHORT parent, std::vector<MenuCase>& out,
             std::vector<std::string>& texts, std::vector<USHORT>& attributes) {
  for (const auto& item : items) {
    texts.push_back(item.text);
    out.push_back({item.id, parent, nullptr, item.style});
    attributes.push_back(item.attribute);
    Flatten(item.items, item.id, out, texts, attributes);
  }
}

TEST(Menu256, HoldsEveryItemInOrder) {
  const auto menu = pm::QueryWindow(WinWindowFromID(Frame(), FID_MENU));
  ASSERT_TRUE(menu);
  std::vector<MenuCase> items;
  std::vector<std::string> texts;
  std::vector<USHORT> attributes;
  Flatten(menu->menu, 0, items, texts, attributes);
  // The start-up scan of an empty drive table adds nothing to "~CDrom".
  ASSERT_EQ(items.size(), std::size(kMenu));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].id, kMenu[i].id);
    EXPECT_EQ(items[i].parent, kMenu[i].parent);
    // Separators have a null text in the table and are expected to report an empty string.
    EXPECT_EQ(texts[i], kMenu[i].text ? kMenu[i].text : "");
    EXPECT_EQ(items[i].style, kMenu[i].style);
  }
}

TEST(Menu256, StartsWithThreeCheckMarks) {
  // A frame of its own: the main window's start-up sets the marks from the settings.
  static const FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_MENU, 0, 256};
  // FCF_MENU makes the frame load the menu whose id is in the last field of fcd, 256, giving a
  // fresh copy that no settings have touched.
  const HWND frame =
      WinCreateWindow(HWND_DESKTOP, WC_FRAME, "menu", 0, 0, 0, 0, 0, 0, HWND_TOP, 256, &fcd, nullptr);
  ASSERT_NE(frame, 0u);
  const auto menu = pm::QueryWindow(WinWindowFromID(frame, FID_MENU));
  ASSERT_TRUE(menu);
  std::vector<MenuCase> items;
  std::vector<std::string> texts;
  std::vector<USHORT> attributes;
  Flatten(menu->menu, 0, items, texts, attributes);
  std::vector<USHORT> checked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (attributes[i] & MIA_CHECKED) checked.push_back(items[i].id);
    // Masks out the check mark and expects nothing else, so an item that starts disabled, for
    // example, fails here.
    EXPECT_EQ(attributes[i] & ~MIA_CHECKED, 0) << items[i].id;
  }
  std::sort(checked.begin(), checked.end());
  // By the table above these are "2~7" sectors per transfer, cache on and log file off. No item
  // under "~Format" is marked in the resource itself.
  EXPECT_EQ(checked, (std::vector<USHORT>{263, 266, 271}));
  WinDestroyWindow(frame);
}

}  // namespace
