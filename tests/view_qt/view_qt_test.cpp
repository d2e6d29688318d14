// The Qt view on the offscreen platform: a small frame with a menu and a dialog made with the
// platform calls, inspected through the real widgets it shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/help_library.h"
#include "platform/pm/view.h"
#include "platform/view_qt/fonts.h"
#include "platform/view_qt/help_window.h"
#include "platform/view_qt/mirror.h"
#include "platform/view_qt/qt_view.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Resources of the probe program.
constexpr USHORT kFrameId = 300;
constexpr USHORT kExit = 11, kFast = 21, kSlow = 22, kLocked = 23, kDeep = 25, kAbout = 31;
constexpr USHORT kButton = 101, kList = 102, kStatus = 103, kEntry = 104, kCombo = 105, kGroup = 106,
                 kHeader = 107;

const MENUITEMDEF kFileItems[] = {{"~Exit", kExit, MIS_TEXT, 0, nullptr}};
const MENUTEMPLATEDEF kFileMenu = {850, kFileItems, 1};
const MENUITEMDEF kNestedItems[] = {{"~Deep", kDeep, MIS_TEXT, MIA_CHECKED, nullptr}};
const MENUTEMPLATEDEF kNestedMenu = {850, kNestedItems, 1};
const MENUITEMDEF kOptionItems[] = {
    {"~Fast", kFast, MIS_TEXT, MIA_CHECKED, nullptr},
    {"~Slow", kSlow, MIS_TEXT, 0, nullptr},
    {nullptr, MID_SEPARATOR, MIS_SEPARATOR, 0, nullptr},
    {"~Locked", kLocked, MIS_TEXT, MIA_DISABLED, nullptr},
    {"~Nested", 24, MIS_TEXT | MIS_SUBMENU, 0, &kNestedMenu},
};
const MENUTEMPLATEDEF kOptionMenu = {850, kOptionItems, 5};
const MENUITEMDEF kHelpItems[] = {{"~About", kAbout, MIS_TEXT, 0, nullptr}};
const MENUTEMPLATEDEF kHelpMenu = {850, kHelpItems, 1};
const MENUITEMDEF kBarItems[] = {
    {"~File", 10, MIS_TEXT | MIS_SUBMENU, 0, &kFileMenu},
    {"~Options & more", 20, MIS_TEXT | MIS_SUBMENU, 0, &kOptionMenu},
    {"F1=~Help", 30, MIS_TEXT | MIS_SUBMENU | MIS_BUTTONSEPARATOR, 0, &kHelpMenu},
};
const MENUTEMPLATEDEF kBar = {850, kBarItems, 3};

// Icon: the upper half transparent (AND 1, XOR 0), the lower half palette colour 9.
const ULONG kPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                            0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
struct IconBits {
  BYTE mask[4 * 64];
  BYTE image[16 * 32];
  IconBits() {
    for (int row = 0; row < 32; ++row) {  // bottom-up
      for (int b = 0; b < 4; ++b) {
        mask[row * 4 + b] = row >= 16 ? 0xFF : 0x00;  // AND
        mask[(32 + row) * 4 + b] = 0x00;              // XOR
      }
    }
    for (BYTE& p : image) p = 0x99;
  }
};
const IconBits& Icon() {
  static const IconBits bits;
  return bits;
}

const PRESPARAMDEF kButtonPP[] = {{PP_BACKGROUNDCOLOR, 0xFF007F, nullptr}, {PP_FONTNAMESIZE, 0, "10.Helv"}};
const PRESPARAMDEF kListPP[] = {{PP_FOREGROUNDCOLOR, 0x7F3F7F, nullptr},
                                {PP_BACKGROUNDCOLOR, 0x2AC3FF, nullptr},
                                {PP_FONTNAMESIZE, 0, "5.System VIO"}};
const PRESPARAMDEF kStatusPP[] = {{PP_FOREGROUNDCOLOR, 0x000000, nullptr}};
const ENTRYFDATA kEntryData = {sizeof(ENTRYFDATA), 12, 0, 0};
constexpr ULONG kCtl = WS_VISIBLE | WS_TABSTOP;
const DLGITEMDEF kItems[] = {
    {WC_BUTTON, "~Press", kButton, 10, 10, 50, 14, kCtl | BS_PUSHBUTTON, nullptr, kButtonPP, 2},
    {WC_LISTBOX, "", kList, 70, 10, 120, 60, kCtl | LS_EXTENDEDSEL, nullptr, kListPP, 3},
    {WC_STATIC, "Status <b>", kStatus, 10, 30, 50, 8, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_BOTTOM, nullptr,
     kStatusPP, 1},
    {WC_ENTRYFIELD, "\\path", kEntry, 10, 90, 100, 8, kCtl | ES_MARGIN, &kEntryData, nullptr, 0},
    {WC_COMBOBOX, "", kCombo, 120, 75, 40, 35, kCtl | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
    {WC_STATIC, "Track data", kGroup, 5, 5, 190, 110, WS_VISIBLE | SS_GROUPBOX, nullptr, nullptr, 0},
    {WC_STATIC, "Header", kHeader, 10, 80, 100, 6, SS_TEXT, nullptr, nullptr, 0},
};
const DLGTEMPLATEDEF kDialog = {400, 437, "Probe", 0, 0, 200, 120, WS_VISIBLE, FCF_NOBYTEALIGN, 0, kItems, 7};

const RESOURCEDEF* Resources() {
  static const POINTERDEF icon = {32, 32, 16, 16, 4, kPalette, Icon().mask, Icon().image};
  static const RESOURCEDEF table[] = {
      {RT_MENU, kFrameId, &kBar},
      {RT_POINTER, kFrameId, &icon},
      {0, 0, nullptr},
  };
  return table;
}

}  // namespace

const RESOURCEDEF* WinProgramResources() { return Resources(); }

namespace {

// ---------------------------------------------------------------------------------------------
// What the dialog procedure heard.
struct Heard {
  ULONG msg;
  USHORT id;
  USHORT code;  // notification code, or the command source
  bool operator==(const Heard&) const = default;
};

std::mutex heardMu;
std::vector<Heard> heard;

void Record(Heard h) {
  std::lock_guard lock(heardMu);
  heard.push_back(h);
}

std::vector<Heard> HeardSoFar() {
  std::lock_guard lock(heardMu);
  return heard;
}

bool HasHeard(const Heard& h) {
  std::lock_guard lock(heardMu);
  return std::find(heard.begin(), heard.end(), h) != heard.end();
}

MRESULT ProbeDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      for (const char* line : {"one", "two", "three"}) {
        WinSendDlgItemMsg(hwnd, kList, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                          MPFROMP(line));
      }
      for (const char* drive : {"C:", "D:"}) {
        WinSendDlgItemMsg(hwnd, kCombo, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                          MPFROMP(drive));
      }
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      Record({WM_COMMAND, SHORT1FROMMP(mp1), SHORT1FROMMP(mp2)});
      return nullptr;
    case WM_CONTROL:
      Record({WM_CONTROL, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)});
      return nullptr;
    case WM_MENUSELECT:
      return MRFROMLONG(TRUE);
    case WM_CLOSE:
      Record({WM_CLOSE, 0, 0});
      return nullptr;  // the probe decides to stay open
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// Tracking limits of a subclassed frame, as the program's frame does it: width fixed, height
// from the start height up to a maximum.
PFNWP previousFrameProc = nullptr;
std::atomic<LONG> minTrackHeight{0};
constexpr LONG kMaxTrackHeight = 560;

MRESULT LimitingFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT r = previousFrameProc(hwnd, msg, mp1, mp2);
  if (msg == WM_QUERYTRACKINFO) {
    auto* ti = static_cast<TRACKINFO*>(PVOIDFROMMP(mp2));
    SWP swp{};
    WinQueryWindowPos(hwnd, &swp);
    ti->ptlMinTrackSize.x = ti->ptlMaxTrackSize.x = swp.cx;
    ti->ptlMinTrackSize.y = minTrackHeight;
    ti->ptlMaxTrackSize.y = kMaxTrackHeight;
    return MRFROMLONG(TRUE);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
template <class T>
std::vector<T*> WidgetsOfType() {
  std::vector<T*> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* t = qobject_cast<T*>(top)) out.push_back(t);
    for (T* child : top->findChildren<T*>()) out.push_back(child);
  }
  return out;
}

QWidget* WidgetOf(HWND hwnd) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->property("hwnd").toUInt() == hwnd) return top;
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (w->property("hwnd").toUInt() == hwnd) return w;
    }
  }
  return nullptr;
}

template <class T>
T* Control(HWND dlg, USHORT id) {
  return qobject_cast<T*>(WidgetOf(WinWindowFromID(dlg, id)));
}

// A worker thread with its own queue running one call. A worker that never finishes is left
// behind rather than joined, so a fault fails the test instead of hanging it.
class Worker {
 public:
  explicit Worker(std::function<ULONG()> fn) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, fn = std::move(fn)] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      state->result = fn();
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
      state->done = true;
    });
  }
  ~Worker() {
    if (state_->done) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  bool done() const { return state_->done; }
  ULONG result() const { return state_->result; }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::atomic<ULONG> result{0};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

class QtViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static HAB hab = WinInitialize(0);
    static HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Outlives every frame, so the loop can be woken while a frame is being destroyed.
    static HWND ticks =
        WinCreateWindow(HWND_OBJECT, WC_STATIC, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    hab_ = hab;
    ticks_ = ticks;
    ASSERT_NE(hab, 0u);
    ASSERT_NE(hmq, 0u);
    ASSERT_NE(ticks, 0u);
  }

  void SetUp() override {
    {
      std::lock_guard lock(heardMu);
      heard.clear();
    }
    FRAMECDATA fcd{
        sizeof(FRAMECDATA),
        FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_TASKLIST | FCF_ICON, 0,
        kFrameId};
    frame_ = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "View Probe", 0, 0, 0, 0, 0, HWND_DESKTOP, HWND_TOP,
                             kFrameId, &fcd, nullptr);
    ASSERT_NE(frame_, 0u);
    dlg_ = WinCreateDlg(frame_, frame_, ProbeDialogProc, &kDialog, nullptr);
    ASSERT_NE(dlg_, 0u);
    // The dialog becomes the frame's client and the frame is sized around it.
    WinSetWindowUShort(dlg_, QWS_ID, FID_CLIENT);
    SWP d{};
    WinQueryWindowPos(dlg_, &d);
    RECTL r{0, 0, d.cx, d.cy};
    WinCalcFrameRect(frame_, &r, FALSE);
    WinSetWindowPos(frame_, HWND_TOP, 40, 40, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_SIZE | SWP_MOVE);
    WinShowWindow(frame_, TRUE);
    ASSERT_TRUE(PumpUntil([&] { return Host() && Host()->isVisible(); }));
  }

  void TearDown() override {
    if (frame_) {
      WinDestroyWindow(frame_);
      EXPECT_TRUE(PumpUntil([&] { return WidgetOf(frame_) == nullptr; }));
    }
  }

 public:
  // Runs the probe's message loop until the condition holds; false after the bound. A ticker
  // posts to the loop's thread so it comes round to test the condition.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::atomic<bool> stop{false};
    std::thread ticker([&stop] {
      while (!stop) {
        WinPostMsg(ticks_, WM_NULL, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ok = false;
    for (;;) {
      if (done()) {
        ok = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      QMSG q{};
      if (!WinGetMsg(hab_, &q, 0, 0, 0)) break;
      WinDispatchMsg(hab_, &q);
    }
    stop = true;
    ticker.join();
    return ok;
  }

 protected:
  // Lets every change the model has reported so far reach the widgets.
  void Settle() {
    int rounds = 0;
    ASSERT_TRUE(PumpUntil([&] { return ++rounds > 4 && pm::QueuesIdle(); }));
  }

  QWidget* Host() const { return WidgetOf(frame_); }

  static HAB hab_;
  static HWND ticks_;
  HWND frame_ = 0;
  HWND dlg_ = 0;
};

HAB QtViewTest::hab_ = 0;
HWND QtViewTest::ticks_ = 0;

// ---------------------------------------------------------------------------------------------
TEST_F(QtViewTest, FrameIsATopLevelWindowWithTitleIconAndNoMaximizeButton) {
  QWidget* host = Host();
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->isWindow());
  EXPECT_EQ(host->windowTitle(), QStringLiteral("View Probe"));
  const Qt::WindowFlags flags = host->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  const QImage icon = host->windowIcon().pixmap(32, 32).toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(qAlpha(icon.pixel(16, 4)), 0);
  EXPECT_EQ(QColor(icon.pixel(16, 28)), QColor(0xFF, 0, 0));
}

TEST_F(QtViewTest, ControlsShowTheModelsTextsAndItems) {
  Settle();
  auto* button = Control<QPushButton>(dlg_, kButton);
  auto* list = Control<QListWidget>(dlg_, kList);
  auto* status = Control<QLabel>(dlg_, kStatus);
  auto* entry = Control<QLineEdit>(dlg_, kEntry);
  auto* combo = Control<QComboBox>(dlg_, kCombo);
  auto* group = Control<QGroupBox>(dlg_, kGroup);
  auto* header = Control<QLabel>(dlg_, kHeader);
  ASSERT_TRUE(button && list && status && entry && combo && group && header);

  EXPECT_EQ(button->text(), QStringLiteral("&Press"));
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("three"));
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(status->text(), QStringLiteral("Status <b>"));
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_EQ(status->alignment(), Qt::AlignLeft | Qt::AlignBottom);
  EXPECT_EQ(entry->text(), QStringLiteral("\\path"));
  EXPECT_EQ(entry->maxLength(), 12);
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QStringLiteral("D:"));
  EXPECT_EQ(group->title(), QStringLiteral("Track data"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_FALSE(header->isVisible());

  // Shown later by the program, as the column header is once a disc was read.
  WinShowWindow(WinWindowFromID(dlg_, kHeader), TRUE);
  EXPECT_TRUE(PumpUntil([&] { return header->isVisible(); }));
}

TEST_F(QtViewTest, ControlsSitAtTheModelsPixelsWithTheOriginTurnedToTheTop) {
  Settle();
  SWP dlg{};
  ASSERT_TRUE(WinQueryWindowPos(dlg_, &dlg));
  QWidget* client = WidgetOf(dlg_);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->size(), QSize(dlg.cx, dlg.cy));
  for (USHORT id : {kButton, kList, kStatus, kGroup}) {
    SCOPED_TRACE(id);
    SWP c{};
    ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(dlg_, id), &c));
    QWidget* w = WidgetOf(WinWindowFromID(dlg_, id));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(c.x, dlg.cy - c.y - c.cy, c.cx, c.cy));
  }
  {
    // An entry field shorter than its text grows about its middle until the text fits.
    SWP e{};
    ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(dlg_, kEntry), &e));
    auto* entry = Control<QLineEdit>(dlg_, kEntry);
    ASSERT_NE(entry, nullptr);
    const QRect model(e.x, dlg.cy - e.y - e.cy, e.cx, e.cy);
    EXPECT_EQ(entry->x(), model.x());
    EXPECT_EQ(entry->width(), model.width());
    EXPECT_GE(entry->height(), std::max(model.height(), entry->sizeHint().height()));
    EXPECT_LE(std::abs(entry->geometry().center().y() - model.center().y()), 1);
  }
  // The closed combo box sits at the top of its rectangle, which holds the list too.
  SWP c{};
  WinQueryWindowPos(WinWindowFromID(dlg_, kCombo), &c);
  QWidget* combo = WidgetOf(WinWindowFromID(dlg_, kCombo));
  EXPECT_EQ(combo->y(), dlg.cy - c.y - c.cy);
  EXPECT_LT(combo->height(), c.cy);

  // The menu bar above the client, the two filling the host window.
  auto* bar = qobject_cast<QMenuBar*>(WidgetOf(WinWindowFromID(frame_, FID_MENU)));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry().bottom() + 1, client->y());
  EXPECT_EQ(Host()->size(), QSize(dlg.cx, client->y() + dlg.cy));

  // A control the program moves follows.
  const HWND button = WinWindowFromID(dlg_, kButton);
  WinSetWindowPos(button, 0, 30, 50, 90, 30, SWP_MOVE | SWP_SIZE);
  QWidget* b = WidgetOf(button);
  EXPECT_TRUE(PumpUntil([&] { return b->geometry() == QRect(30, dlg.cy - 50 - 30, 90, 30); }));
}

TEST_F(QtViewTest, PresentationParametersBecomePalettesAndFonts) {
  Settle();
  auto* button = Control<QPushButton>(dlg_, kButton);
  auto* list = Control<QListWidget>(dlg_, kList);
  auto* status = Control<QLabel>(dlg_, kStatus);
  ASSERT_TRUE(button && list && status);

  EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), QColor(255, 0, 127));
  {
    // Disabled, the face turns grey, as light as its colour: no colour of its own left.
    const QColor grey = button->palette().color(QPalette::Disabled, QPalette::Button);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    EXPECT_NEAR(grey.red(), 131, 3);  // the luminance of 255, 0, 127
  }
  EXPECT_EQ(button->font().family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(button->font().pointSize(), 10);
  EXPECT_FALSE(QFontInfo(button->font()).fixedPitch());

  EXPECT_EQ(list->palette().color(QPalette::Active, QPalette::Text), QColor(127, 63, 127));
  EXPECT_EQ(list->palette().color(QPalette::Active, QPalette::Base), QColor(42, 195, 255));
  EXPECT_TRUE(QFontInfo(list->font()).fixedPitch());
  EXPECT_EQ(list->font().pointSize(), view_qt::kMinimumPointSize);
  // A list keeps its colours while it is disabled: during a job it shows what is being read.
  EXPECT_EQ(list->palette().color(QPalette::Disabled, QPalette::Text), QColor(127, 63, 127));
  EXPECT_EQ(list->palette().color(QPalette::Disabled, QPalette::Base), QColor(42, 195, 255));

  EXPECT_EQ(status->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 0));
  EXPECT_FALSE(status->autoFillBackground());
}

TEST_F(QtViewTest, MenuBarMirrorsTheMenuModelAndTheModelDecidesTheMarks) {
  Settle();
  auto* bar = qobject_cast<QMenuBar*>(WidgetOf(WinWindowFromID(frame_, FID_MENU)));
  ASSERT_NE(bar, nullptr);
  const QList<QAction*> top = bar->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
  EXPECT_EQ(top[1]->text(), QStringLiteral("&Options && more"));
  // The item from the button separator on stands apart at the right.
  auto* right = qobject_cast<QMenuBar*>(bar->cornerWidget(Qt::TopRightCorner));
  ASSERT_NE(right, nullptr);
  ASSERT_EQ(right->actions().size(), 1);
  EXPECT_EQ(right->actions()[0]->text(), QStringLiteral("F1=&Help"));

  QMenu* options = top[1]->menu();
  ASSERT_NE(options, nullptr);
  const QList<QAction*> items = options->actions();
  ASSERT_EQ(items.size(), 5);
  struct Expected {
    const char* text;
    bool separator, checked, enabled;
  };
  const Expected expected[] = {{"&Fast", false, true, true},
                               {"&Slow", false, false, true},
                               {"", true, false, true},
                               {"&Locked", false, false, false},
                               {"&Nested", false, false, true}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i]->text(), QString::fromLatin1(expected[i].text));
    EXPECT_EQ(items[i]->isSeparator(), expected[i].separator);
    EXPECT_EQ(items[i]->isChecked(), expected[i].checked);
    EXPECT_EQ(items[i]->isEnabled(), expected[i].enabled);
  }
  ASSERT_NE(items[4]->menu(), nullptr);
  EXPECT_TRUE(items[4]->menu()->actions()[0]->isChecked());
  // Fast and Slow are choices of one group, one of them marked: both show a box, so the
  // unmarked one is a choice to screen readers too. Locked, in a group never marked, shows none.
  EXPECT_TRUE(items[0]->isCheckable());
  EXPECT_TRUE(items[1]->isCheckable());
  EXPECT_FALSE(items[3]->isCheckable());

  // The program moves the mark, in a submenu too: the widgets follow.
  const HWND menu = WinWindowFromID(frame_, FID_MENU);
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(kFast, TRUE), MPFROM2SHORT(MIA_CHECKED, 0));
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(kSlow, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED));
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(kDeep, TRUE), MPFROM2SHORT(MIA_CHECKED, 0));
  ASSERT_TRUE(PumpUntil([&] {
    return !items[0]->isChecked() && items[1]->isChecked() && !items[4]->menu()->actions()[0]->isChecked();
  }));

  // Choosing an item tells the program; its mark stays what the model says.
  items[1]->trigger();
  items[0]->trigger();
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
  ASSERT_TRUE(PumpUntil([] {
    return HasHeard({WM_COMMAND, kSlow, CMDSRC_MENU}) && HasHeard({WM_COMMAND, kFast, CMDSRC_MENU});
  }));
  Settle();
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
}

TEST_F(QtViewTest, PushButtonClickReachesTheDialogAsCommand) {
  auto* button = Control<QPushButton>(dlg_, kButton);
  ASSERT_NE(button, nullptr);
  button->click();
  EXPECT_TRUE(PumpUntil([] { return HasHeard({WM_COMMAND, kButton, CMDSRC_PUSHBUTTON}); }));

  // Disabled by the program: the widget takes no click.
  WinEnableWindow(WinWindowFromID(dlg_, kButton), FALSE);
  ASSERT_TRUE(PumpUntil([&] { return !button->isEnabled(); }));
}

TEST_F(QtViewTest, UserSelectionReachesTheModelAndTheProgramsOwnDoesNotEcho) {
  Settle();
  auto* list = Control<QListWidget>(dlg_, kList);
  ASSERT_NE(list, nullptr);
  const HWND hlist = WinWindowFromID(dlg_, kList);
  auto selectNotes = [] {
    int n = 0;
    for (const Heard& h : HeardSoFar()) n += (h.msg == WM_CONTROL && h.id == kList && h.code == LN_SELECT);
    return n;
  };

  // The user selects lines 0 and 2.
  list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
  list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
  ASSERT_TRUE(PumpUntil([&] {
    auto s = pm::QueryWindow(hlist);
    return s && s->selection == std::vector<int>{0, 2};
  }));
  Settle();
  EXPECT_GT(selectNotes(), 0);
  EXPECT_TRUE(list->item(0)->isSelected());
  EXPECT_FALSE(list->item(1)->isSelected());
  EXPECT_TRUE(list->item(2)->isSelected());

  // The program adds line 1: the widget shows it, and only the list's own announcement reaches
  // the dialog; had the view passed the change back as a user's click, the clicks would have
  // redone the selection and announced every step.
  const int before = selectNotes();
  WinSendMsg(hlist, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return list->item(1)->isSelected(); }));
  Settle();
  EXPECT_EQ(selectNotes(), before + 1);
  auto s = pm::QueryWindow(hlist);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->selection, (std::vector<int>{0, 1, 2}));

  // Enter on the list.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(list, &enter);
  EXPECT_TRUE(PumpUntil([] { return HasHeard({WM_CONTROL, kList, LN_ENTER}); }));
}

TEST_F(QtViewTest, NewestLineStaysVisibleWhenTheTopIndexPointsAtTheEnd) {
  Settle();
  auto* list = Control<QListWidget>(dlg_, kList);
  ASSERT_NE(list, nullptr);
  const HWND hlist = WinWindowFromID(dlg_, kList);
  for (int i = 0; i < 60; ++i) {
    const std::string line = "line " + std::to_string(i);
    WinSendMsg(hlist, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP(line.c_str()));
    const LONG count = LONGFROMMR(WinSendMsg(hlist, LM_QUERYITEMCOUNT, nullptr, nullptr));
    WinSendMsg(hlist, LM_SETTOPINDEX, MPFROMSHORT(static_cast<USHORT>(count)), nullptr);
  }
  ASSERT_TRUE(PumpUntil([&] { return list->count() == 63; }));
  Settle();
  const QRect last = list->visualItemRect(list->item(62));
  EXPECT_TRUE(list->viewport()->rect().contains(last)) << "last line not in view";
}

TEST_F(QtViewTest, TypingAndLeavingTheEntryFieldReachTheProgram) {
  Settle();
  auto* entry = Control<QLineEdit>(dlg_, kEntry);
  ASSERT_NE(entry, nullptr);
  entry->setFocus();
  entry->end(false);
  for (char c : std::string("\\music\\rips")) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar::fromLatin1(c)));
    QApplication::sendEvent(entry, &key);
  }
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(entry, &out);
  ASSERT_TRUE(PumpUntil([] { return HasHeard({WM_CONTROL, kEntry, EN_KILLFOCUS}); }));
  char text[64] = {};
  WinQueryDlgItemText(dlg_, kEntry, sizeof text, text);
  // Limited to the field's 12 characters, as typed.
  EXPECT_STREQ(text, "\\path\\music\\");
  Settle();
  EXPECT_EQ(entry->text(), QStringLiteral("\\path\\music\\"));

  // The program's own text replaces it.
  WinSetDlgItemText(dlg_, kEntry, "D:\\out");
  EXPECT_TRUE(PumpUntil([&] { return entry->text() == QStringLiteral("D:\\out"); }));
}

TEST_F(QtViewTest, ComboBoxOpeningAndPickingReachTheProgram) {
  Settle();
  auto* combo = Control<QComboBox>(dlg_, kCombo);
  ASSERT_NE(combo, nullptr);
  combo->showPopup();
  ASSERT_TRUE(PumpUntil([] { return HasHeard({WM_CONTROL, kCombo, CBN_SHOWLIST}); }));
  combo->hidePopup();
  // Arrow keys pick the first line, then the second.
  combo->setFocus();
  for (int i = 0; i < 2; ++i) {
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &down);
  }
  ASSERT_TRUE(PumpUntil([] { return HasHeard({WM_CONTROL, kCombo, CBN_LBSELECT}); }));
  const HWND hcombo = WinWindowFromID(dlg_, kCombo);
  EXPECT_EQ(SHORT1FROMMR(
                WinSendMsg(hcombo, LM_QUERYSELECTION, MPFROMSHORT(static_cast<USHORT>(LIT_FIRST)), nullptr)),
            1);
}

TEST_F(QtViewTest, ChangeFromAWorkerThreadReachesTheWidget) {
  auto* status = Control<QLabel>(dlg_, kStatus);
  ASSERT_NE(status, nullptr);
  const HWND dlg = dlg_;
  Worker worker([dlg] { return WinSetDlgItemText(dlg, kStatus, "Reading disc..."); });
  EXPECT_TRUE(
      PumpUntil([&] { return worker.done() && status->text() == QStringLiteral("Reading disc..."); }));
  EXPECT_EQ(worker.result(), TRUE);
}

// A worker changes controls as fast as it can, as the extraction changes its status line once a
// block; the widgets may skip states in between but always end on the model's last one.
TEST_F(QtViewTest, BurstOfWorkerChangesEndsWithTheLastStateShown) {
  struct Case {
    const char* name;
    std::function<void(HWND dlg)> burst;  // runs on the worker
    std::function<bool(HWND dlg)> shown;  // the last state, read from the widgets
  };
  constexpr int kChanges = 20000;
  const Case cases[] = {
      {"status text",
       [](HWND dlg) {
         for (int left = kChanges; left >= 0; --left) {
           const std::string text = "Left " + std::to_string(left) + " KB";
           WinSetDlgItemText(dlg, kStatus, text.c_str());
         }
       },
       [](HWND dlg) {
         auto* status = Control<QLabel>(dlg, kStatus);
         return status && status->text() == QStringLiteral("Left 0 KB");
       }},
      {"enabled state, ending disabled",
       [](HWND dlg) {
         const HWND button = WinWindowFromID(dlg, kButton);
         for (int i = 0; i < kChanges; ++i) WinEnableWindow(button, i % 2 == 0);
       },
       [](HWND dlg) {
         auto* button = Control<QPushButton>(dlg, kButton);
         return button && !button->isEnabled();
       }},
      {"visibility, ending shown",
       [](HWND dlg) {
         const HWND header = WinWindowFromID(dlg, kHeader);
         for (int i = 0; i <= kChanges; ++i) WinShowWindow(header, i % 2 == 0);
       },
       [](HWND dlg) {
         auto* header = Control<QLabel>(dlg, kHeader);
         return header && header->isVisible();
       }},
      {"text and enabled state of one button together",
       [](HWND dlg) {
         const HWND button = WinWindowFromID(dlg, kButton);
         for (int i = 0; i < kChanges; ++i) {
           WinEnableWindow(button, i % 2 != 0);
           WinSetWindowText(button, i % 3 == 0 ? "~Break" : "~Extract");
         }
       },
       [](HWND dlg) {
         // The last pass (i = 19999) enables it and names it Extract.
         auto* button = Control<QPushButton>(dlg, kButton);
         return button && button->isEnabled() && button->text() == QStringLiteral("&Extract");
       }},
      {"lines added to a list",
       [](HWND dlg) {
         for (int i = 0; i < 300; ++i) {
           const std::string line = "line " + std::to_string(i);
           WinSendDlgItemMsg(dlg, kList, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                             MPFROMP(line.c_str()));
         }
       },
       [](HWND dlg) {
         auto* list = Control<QListWidget>(dlg, kList);
         return list && list->count() == 303 && list->item(302)->text() == QStringLiteral("line 299");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settle();
    const HWND dlg = dlg_;
    Worker worker([dlg, burst = c.burst] {
      burst(dlg);
      return ULONG{TRUE};
    });
    EXPECT_TRUE(PumpUntil([&] { return worker.done() && c.shown(dlg); }, std::chrono::seconds(60)))
        << "the widgets never showed the last state of the burst";
  }
}

TEST_F(QtViewTest, WorkersMessageBoxIsShownModalAndAnsweredByItsButton) {
  const HWND dlg = dlg_;
  Worker worker([dlg] {
    return WinMessageBox(HWND_DESKTOP, dlg, "Overwrite file?", "File name probably just exists!", 4012,
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_MOVEABLE);
  });
  // Whatever fails below, the worker's box is answered so the worker can end.
  struct AnswerOnExit {
    QtViewTest* test;
    Worker* worker;
    ~AnswerOnExit() {
      HWND open = 0;
      if (!worker->done() && pm::QueryOpenMessageBox(&open) && open) pm::InputAnswer(open, MBID_NO);
      test->PumpUntil([this] { return worker->done(); });
    }
  } answerOnExit{this, &worker};

  QMessageBox* box = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QMessageBox* b : WidgetsOfType<QMessageBox>()) {
      if (b->isVisible()) box = b;
    }
    return box != nullptr && !WidgetOf(dlg_)->isEnabled();
  })) << "no message box shown, or its owner not disabled";
  EXPECT_EQ(box->windowTitle(), QStringLiteral("File name probably just exists!"));
  EXPECT_EQ(box->text(), QStringLiteral("Overwrite file?"));
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), Host());
  ASSERT_NE(box->button(QMessageBox::Yes), nullptr);
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(PumpUntil([&] { return worker.done() && WidgetOf(dlg_)->isEnabled(); }));
  EXPECT_EQ(worker.result(), MBID_YES);
  EXPECT_TRUE(PumpUntil([] {
    for (QMessageBox* b : WidgetsOfType<QMessageBox>()) {
      if (b->isVisible()) return false;
    }
    return true;
  }));
}

// A box put away by the window manager (its close button, Alt+F4: a close event) answers as
// Escape does, so the thread that asked goes on and the owner is enabled again.
TEST_F(QtViewTest, MessageBoxClosedByTheWindowManagerAnswersAsEscape) {
  const struct {
    const char* name;
    ULONG style;
    ULONG answer;
  } kBoxes[] = {{"YesNoDefaultNo", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_MOVEABLE, MBID_NO},
                {"YesNoDefaultYes", MB_YESNO, MBID_NO},
                {"OkCancel", MB_OKCANCEL, MBID_CANCEL},
                {"Ok", MB_OK | MB_MOVEABLE, MBID_OK}};
  const std::function<void(QMessageBox*)> kWays[] = {
      [](QMessageBox* box) { box->close(); }, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }};
  for (const auto& c : kBoxes) {
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(std::string(c.name) + (way == 0 ? " closed" : " escaped"));
      const HWND dlg = dlg_;
      const ULONG style = c.style;
      Worker worker([dlg, style] {
        return WinMessageBox(HWND_DESKTOP, dlg, "Quillmar ", "Product Information", 0, style);
      });
      QMessageBox* box = nullptr;
      ASSERT_TRUE(PumpUntil([&] {
        for (QMessageBox* b : WidgetsOfType<QMessageBox>()) {
          if (b->isVisible()) box = b;
        }
        return box != nullptr && !WidgetOf(dlg_)->isEnabled();
      }));
      kWays[way](box);
      const bool ended = PumpUntil([&] { return worker.done() && WidgetOf(dlg_)->isEnabled(); });
      if (!ended) {
        HWND open = 0;
        if (pm::QueryOpenMessageBox(&open) && open) pm::InputAnswer(open, c.answer);
        PumpUntil([&] { return worker.done(); });
      }
      ASSERT_TRUE(ended) << "the asking thread still waits";
      EXPECT_EQ(worker.result(), c.answer);
    }
  }
}

// The window manager cuts a title that is wider than its window; the box is made wide enough.
TEST_F(QtViewTest, MessageBoxIsWideEnoughForItsTitle) {
  const HWND dlg = dlg_;
  Worker worker([dlg] {
    return WinMessageBox(HWND_DESKTOP, dlg, "Quillmar ", "Product Information", 0, MB_OK | MB_MOVEABLE);
  });
  QMessageBox* box = nullptr;
  const bool shown = PumpUntil([&] {
    for (QMessageBox* b : WidgetsOfType<QMessageBox>()) {
      if (b->isVisible()) box = b;
    }
    return box != nullptr && box->width() > 0;
  });
  if (shown) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The title, the window manager's icon and three buttons beside it.
    EXPECT_GE(box->width(), fm.horizontalAdvance(box->windowTitle()) + 6 * fm.height());
    box->button(QMessageBox::Ok)->click();
  }
  ASSERT_TRUE(shown);
  EXPECT_TRUE(PumpUntil([&] { return worker.done(); }));
}

// Pixels of a widget drawn as it stands.
QImage Picture(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

int DifferingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

// The play button's light grey on blue: its text must not look the same when it is disabled,
// nor may the focus be lost on a coloured face.
TEST_F(QtViewTest, ColouredButtonsShowDisabledAndFocus) {
  const struct {
    const char* name;
    pm::PresParams pp;
  } kButtons[] = {{"LightOnBlue", {0xC8C8C8, 0x0000FF, ""}},
                  {"DefaultOnPink", {std::nullopt, 0xFF007F, "10.Helv"}},
                  {"DefaultOnMagenta", {std::nullopt, 0xFF00FF, "8.Helv"}}};
  for (const auto& c : kButtons) {
    SCOPED_TRACE(c.name);
    auto* button = Control<QPushButton>(dlg_, kButton);
    ASSERT_NE(button, nullptr);
    view_qt::ApplyPresParams(button, c.pp);
    button->setText(QStringLiteral("Play"));
    button->setEnabled(true);
    button->clearFocus();
    const QImage enabled = Picture(button);
    button->setEnabled(false);
    const QImage disabled = Picture(button);
    // A whole word's worth of pixels changes, not a stray one.
    EXPECT_GT(DifferingPixels(enabled, disabled), 40);
    const QColor face = button->palette().color(QPalette::Disabled, QPalette::Button);
    const QColor text = button->palette().color(QPalette::Disabled, QPalette::ButtonText);
    const QColor shown = button->palette().color(QPalette::Active, QPalette::ButtonText);
    // Faded well towards the face: the style's grey is as far from blue as light grey is.
    const auto distance = [](const QColor& a, const QColor& b) {
      return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
    };
    EXPECT_LT(distance(text, face), 0.7 * distance(shown, face));

    button->setEnabled(true);
    Host()->activateWindow();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return button->hasFocus(); }));
    const QImage focused = Picture(button);
    // A ring round the face, in a colour far from the face's.
    const QColor buttonFace = button->palette().color(QPalette::Active, QPalette::Button);
    const auto standingOut = [&](const QImage& image) {
      int n = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          n += std::abs(QColor(image.pixel(x, y)).lightness() - buttonFace.lightness()) > 100;
        }
      }
      return n;
    };
    EXPECT_GT(standingOut(focused) - standingOut(enabled), button->width());
    button->clearFocus();
  }
}

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of `image` (inside `r`) have, and the one standing out most from it:
// for a control's face and text, the face and the core of the glyphs; and the contrast that
// most of the text's pixels (those at 1.1:1 or more from the face) reach, which smoothing
// lowers where strokes are thin.
struct FaceAndInk {
  QColor face, ink;
  double most = 0;
};
FaceAndInk FaceAndInkOf(const QImage& image, QRect r = QRect()) {
  if (r.isNull()) r = image.rect();
  std::map<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) & 0xFFFFFF];
  }
  FaceAndInk out;
  int most = 0;
  for (const auto& [rgb, n] : counts) {
    if (n > most) most = n, out.face = QColor(rgb);
  }
  double best = 0;
  std::vector<std::pair<double, int>> text;
  int textPixels = 0;
  for (const auto& [rgb, n] : counts) {
    const double c = Contrast(QColor(rgb), out.face);
    if (c > best) best = c, out.ink = QColor(rgb);
    if (c >= 1.1) text.emplace_back(c, n), textPixels += n;
  }
  std::sort(text.begin(), text.end());
  for (int half = textPixels / 2; const auto& [c, n] : text) {
    out.most = c;
    if ((half -= n) < 0) break;
  }
  return out;
}

// The program's buttons in their colours, flat: enabled, the face is the colour given and the
// text reads on it as the given pair does; disabled, the face is another colour and the text
// fades, so that the two states are never taken for each other.
TEST_F(QtViewTest, ColouredButtonsAreDrawnFlatAndDisabledLooksDisabled) {
  const struct {
    const char* name;
    pm::PresParams pp;
    QColor face, text;
  } kButtons[] = {{"Play", {0xC8C8C8, 0x0000FF, ""}, QColor(0, 0, 255), QColor(200, 200, 200)},
                  {"Extract", {std::nullopt, 0xFF007F, "10.Helv"}, QColor(255, 0, 127), QColor()},
                  {"Load", {std::nullopt, 0xFF00FF, "8.Helv"}, QColor(255, 0, 255), QColor()}};
  Settle();
  auto* button = Control<QPushButton>(dlg_, kButton);
  ASSERT_NE(button, nullptr);
  for (const auto& c : kButtons) {
    SCOPED_TRACE(c.name);
    view_qt::ApplyPresParams(button, c.pp);
    button->setText(QString::fromLatin1(c.name));
    button->clearFocus();
    button->setEnabled(true);
    const FaceAndInk enabled = FaceAndInkOf(Picture(button));
    EXPECT_EQ(enabled.face, c.face) << "a gradient, not the flat colour";
    const QColor text = c.text.isValid() ? c.text : QApplication::palette().color(QPalette::ButtonText);
    const double given = Contrast(text, c.face);
    EXPECT_GE(Contrast(enabled.ink, enabled.face), std::min(given, 4.5) - 0.2)
        << "text " << enabled.ink.name().toStdString() << " on " << enabled.face.name().toStdString();
    // Most of the glyphs, not their cores alone: at one pixel a point, thin strokes of light text
    // on blue blended into the face at 2.5:1. Inside the frame, which is no text.
    const QImage face = Picture(button);
    const double most = FaceAndInkOf(face, face.rect().adjusted(3, 3, -3, -3)).most;
    EXPECT_GE(most, 0.8 * std::min(given, 4.5)) << "most of the text reads at " << most;

    button->setEnabled(false);
    const FaceAndInk disabled = FaceAndInkOf(Picture(button));
    const auto distance = [](const QColor& a, const QColor& b) {
      return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
    };
    EXPECT_GT(distance(disabled.face, enabled.face), 100)
        << disabled.face.name().toStdString() << " beside " << enabled.face.name().toStdString();
    // Faint, yet there to be read.
    const double faint = Contrast(disabled.ink, disabled.face);
    EXPECT_LT(faint, 3.5) << "text " << disabled.ink.name().toStdString() << " on "
                          << disabled.face.name().toStdString();
    EXPECT_GE(faint, 2.0) << "text " << disabled.ink.name().toStdString() << " on "
                          << disabled.face.name().toStdString();
  }
  button->setEnabled(true);
}

// Return on a focused push button presses it, as Space does.
TEST_F(QtViewTest, ReturnAndSpacePressTheFocusedButton) {
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } kKeys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
               {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
               {"Space", Qt::Key_Space, Qt::NoModifier}};
  Settle();
  auto* button = Control<QPushButton>(dlg_, kButton);
  ASSERT_NE(button, nullptr);
  Host()->activateWindow();
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.name);
    {
      std::lock_guard lock(heardMu);
      heard.clear();
    }
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return button->hasFocus(); }));
    QTest::keyClick(button, k.key, k.modifiers);
    EXPECT_TRUE(PumpUntil([] { return HasHeard({WM_COMMAND, kButton, CMDSRC_PUSHBUTTON}); }));
  }
  // Return with a modifier is not a press.
  {
    std::lock_guard lock(heardMu);
    heard.clear();
  }
  QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
  Settle();
  EXPECT_FALSE(HasHeard({WM_COMMAND, kButton, CMDSRC_PUSHBUTTON}));
}

// Whichever control has the focus, a ring round it stands out from the window: the drop-down
// list, the entry field and the list box alike.
TEST_F(QtViewTest, EveryFocusableControlShowsAFocusRing) {
  const struct {
    const char* name;
    USHORT id;
  } kControls[] = {{"DropDownList", kCombo}, {"EntryField", kEntry}, {"ListBox", kList}};
  Settle();
  QWidget* client = WidgetOf(dlg_);
  ASSERT_NE(client, nullptr);
  Host()->activateWindow();
  const QColor window = client->palette().color(QPalette::Window);
  for (const auto& c : kControls) {
    SCOPED_TRACE(c.name);
    QWidget* control = WidgetOf(WinWindowFromID(dlg_, c.id));
    ASSERT_NE(control, nullptr);
    // The band just outside the control: two pixels wide all round.
    const QRect inner = control->geometry();
    const QRect outer = inner.adjusted(-2, -2, 2, 2);
    const auto standingOut = [&](const QImage& image) {
      int n = 0, all = 0;
      for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
          if (inner.contains(x, y) || !image.rect().contains(x, y)) continue;
          ++all;
          n += Contrast(QColor(image.pixel(x, y)), window) >= 4.5;
        }
      }
      return std::pair<int, int>(n, all);
    };
    client->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return !control->hasFocus(); }));
    const auto before = standingOut(Picture(client));
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return control->hasFocus(); }));
    const auto after = standingOut(Picture(client));
    EXPECT_GT(after.first, before.first + after.second / 2)
        << after.first << " of " << after.second << " pixels round it stand out, " << before.first
        << " before";
  }
}

// A selected line of a coloured list reads at 4.5:1 at least, with the focus and without.
TEST_F(QtViewTest, SelectedLinesOfAColouredListStayReadable) {
  Settle();
  auto* list = Control<QListWidget>(dlg_, kList);
  auto* entry = Control<QLineEdit>(dlg_, kEntry);
  ASSERT_TRUE(list && entry);
  WinSendMsg(WinWindowFromID(dlg_, kList), LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return list->item(1)->isSelected(); }));
  Host()->activateWindow();
  const struct {
    const char* name;
    QWidget* focus;
  } kFocus[] = {{"ListFocused", list}, {"FocusElsewhere", entry}};
  for (const auto& f : kFocus) {
    SCOPED_TRACE(f.name);
    f.focus->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return f.focus->hasFocus(); }));
    const QImage picture = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect row = list->visualItemRect(list->item(1)).intersected(picture.rect());
    const FaceAndInk line = FaceAndInkOf(picture, row);
    EXPECT_NE(line.face, QColor(42, 195, 255)) << "the line does not show as selected";
    EXPECT_GE(Contrast(line.ink, line.face), 4.5)
        << "text " << line.ink.name().toStdString() << " on " << line.face.name().toStdString();
  }
}

// A disabled list, as the track list is while a job runs, draws its lines as it does enabled,
// selected ones too: it is the one view of what is being read. It still takes no input.
TEST_F(QtViewTest, DisabledListDrawsItsLinesInTheirOwnColours) {
  Settle();
  auto* list = Control<QListWidget>(dlg_, kList);
  ASSERT_NE(list, nullptr);
  const HWND hlist = WinWindowFromID(dlg_, kList);
  WinSendMsg(hlist, LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  ASSERT_TRUE(PumpUntil([&] { return list->item(1)->isSelected(); }));
  const auto lines = [&] {
    const QImage picture = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return std::pair{FaceAndInkOf(picture, list->visualItemRect(list->item(0)).intersected(picture.rect())),
                     FaceAndInkOf(picture, list->visualItemRect(list->item(1)).intersected(picture.rect()))};
  };
  const auto [plain, selected] = lines();
  WinEnableWindow(hlist, FALSE);
  ASSERT_TRUE(PumpUntil([&] { return !list->isEnabled(); }));
  const auto [plainOff, selectedOff] = lines();
  EXPECT_EQ(plainOff.face, plain.face);
  EXPECT_EQ(plainOff.ink, plain.ink);
  EXPECT_GE(Contrast(plainOff.ink, plainOff.face), 3.0) << "the given pair reads at 3.4:1";
  EXPECT_EQ(selectedOff.face, selected.face);
  EXPECT_GE(Contrast(selectedOff.ink, selectedOff.face), 4.5);

  // Still no input: a click selects nothing.
  const QRect first = list->visualItemRect(list->item(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
  Settle();
  auto state = pm::QueryWindow(hlist);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->selection, std::vector<int>{1});
  WinEnableWindow(hlist, TRUE);
}

// Space marks the line under the cursor and marks it off again, with Ctrl too, and the program
// hears it as it hears a click. Every line starts with a blank, as the track lines do: Qt's
// keyboard search took the blank and moved to the next line.
TEST_F(QtViewTest, SpaceTogglesTheLineUnderTheCursor) {
  const HWND hlist = WinWindowFromID(dlg_, kList);
  WinSendMsg(hlist, LM_DELETEALL, nullptr, nullptr);
  for (const char* line : {" 01   0", " 02 150", " 03 375"}) {
    WinSendMsg(hlist, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP(line));
  }
  auto* list = Control<QListWidget>(dlg_, kList);
  ASSERT_NE(list, nullptr);
  // The probe's list also has three lines ("one", "two", "three"): wait for the new ones.
  ASSERT_TRUE(
      PumpUntil([&] { return list->count() == 3 && list->item(0)->text() == QLatin1String(" 01   0"); }));
  Settle();
  Host()->activateWindow();
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  const struct {
    const char* step;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::vector<int> selection;
    int current;
  } kSteps[] = {
      {"Space marks the line", Qt::Key_Space, Qt::NoModifier, {0}, 0},
      {"Ctrl+Down moves the cursor alone", Qt::Key_Down, Qt::ControlModifier, {0}, 1},
      {"Ctrl+Space marks the next too", Qt::Key_Space, Qt::ControlModifier, {0, 1}, 1},
      {"Space marks it off", Qt::Key_Space, Qt::NoModifier, {0}, 1},
      {"Ctrl+Up moves back", Qt::Key_Up, Qt::ControlModifier, {0}, 0},
      {"Ctrl+Space marks the first off", Qt::Key_Space, Qt::ControlModifier, {}, 0},
  };
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.step);
    const std::size_t heardBefore = HeardSoFar().size();
    QTest::keyClick(list, c.key, c.modifiers);
    ASSERT_TRUE(PumpUntil([&] {
      auto state = pm::QueryWindow(hlist);
      return state && state->selection == c.selection && list->currentRow() == c.current;
    })) << "current line "
        << list->currentRow();
    if (c.key == Qt::Key_Space) {
      ASSERT_TRUE(PumpUntil([&] {
        const std::vector<Heard> now = HeardSoFar();
        return std::count(now.begin() + static_cast<long>(heardBefore), now.end(),
                          Heard{WM_CONTROL, kList, LN_SELECT}) > 0;
      })) << "no LN_SELECT";
    }
  }
}

// Screen readers name each field by its label: the text left of it on its line, the group box
// around it, and the message list as what it is; each field is labelled by a label (the text
// beside it where it names that field alone), the message list comes after every tab stop in
// the Tab order, and a line of a list under a column header is told with its columns' names.
TEST_F(QtViewTest, FieldsAreNamedAndLabelledByTheirLabels) {
  constexpr USHORT kDrive = 201, kDir = 202, kLabel = 203, kTracks = 204, kFrameBox = 205, kMessages = 206,
                   kColumns = 207, kGo = 208;
  static const DLGITEMDEF items[] = {
      {WC_COMBOBOX, "", kDrive, 55, 60, 24, 35, kCtl | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
      {WC_ENTRYFIELD, "\\path", kDir, 83, 87, 150, 7, kCtl | ES_MARGIN, nullptr, nullptr, 0},
      {WC_BUTTON, "Go", kGo, 9, 20, 30, 14, kCtl | BS_PUSHBUTTON, nullptr, nullptr, 0},
      {WC_LISTBOX, "", kTracks, 12, 108, 200, 60, kCtl | LS_EXTENDEDSEL, nullptr, nullptr, 0},
      {WC_LISTBOX, "", kMessages, 94, 7, 140, 70, WS_VISIBLE, nullptr, nullptr, 0},
      {WC_STATIC, "Track & data", kFrameBox, 9, 98, 220, 80, WS_VISIBLE | SS_GROUPBOX, nullptr, nullptr, 0},
      {WC_STATIC, "Target dir:", kLabel, 9, 86, 46, 8, WS_VISIBLE | SS_TEXT | DT_LEFT | DT_BOTTOM, nullptr,
       nullptr, 0},
      {WC_STATIC, "Tr BegSec  seconds", kColumns, 16, 169, 190, 6, SS_TEXT | DT_LEFT | DT_BOTTOM, nullptr,
       nullptr, 0},
  };
  static const DLGTEMPLATEDEF dialog = {401, 437, "Labels", 0, 0, 240, 180, WS_VISIBLE, 0, 0, items, 8};
  const HWND dlg = WinCreateDlg(HWND_DESKTOP, frame_, WinDefDlgProc, &dialog, nullptr);
  ASSERT_NE(dlg, 0u);
  for (const char* line : {" 01      0   2.00", " 02    150   3.00"}) {
    WinSendDlgItemMsg(dlg, kTracks, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP(line));
  }
  Settle();
  const auto labelOf = [](QAccessibleInterface* a) {
    QStringList labels;
    for (const auto& [label, relation] : a->relations(QAccessible::Label))
      labels << label->text(QAccessible::Name);
    return labels.join(u'|');
  };
  const struct {
    USHORT id;
    const char* name;
    bool shownLabel;  // labelled by the text beside it rather than a label of its own
  } kNames[] = {{kDrive, "Target dir:", true},
                {kDir, "Target dir:", false},
                {kTracks, "Track & data", false},
                {kMessages, "Messages", false}};
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.id);
    // The view makes the widgets on its own thread's turn: wait for each, and for its name.
    QWidget* w = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (w = WidgetOf(WinWindowFromID(dlg, n.id))) != nullptr; }));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    PumpUntil([&] { return a->text(QAccessible::Name) == QString::fromLatin1(n.name); });
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromLatin1(n.name));
    // The label tied to it: the text beside it, or one of its own, never shown.
    QLabel* tied = nullptr;
    for (QLabel* l : w->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (l->buddy() == w) tied = l;
    }
    ASSERT_NE(tied, nullptr);
    EXPECT_EQ(tied == WidgetOf(WinWindowFromID(dlg, kLabel)), n.shownLabel);
    EXPECT_EQ(tied->isVisible(), n.shownLabel);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(tied);
    ASSERT_NE(label, nullptr);
    // An "&" of the name is a character, not a mnemonic mark.
    EXPECT_EQ(label->text(QAccessible::Name), QString::fromLatin1(n.name));
    const auto labelled = label->relations(QAccessible::Labelled);
    EXPECT_TRUE(
        std::any_of(labelled.begin(), labelled.end(), [&](const auto& r) { return r.first->object() == w; }));
    // Qt's lists tell no labels of their own; the other fields name the label that names them.
    if (!qobject_cast<QAbstractItemView*>(w)) {
      EXPECT_EQ(labelOf(a), QString::fromLatin1(n.name));
    }
  }

  // Tab: the fields and the button in the dialog's order, then the message list.
  QWidget* go = WidgetOf(WinWindowFromID(dlg, kGo));
  QWidget* tracks = WidgetOf(WinWindowFromID(dlg, kTracks));
  QWidget* messages = WidgetOf(WinWindowFromID(dlg, kMessages));
  ASSERT_TRUE(go && tracks && messages);
  const auto nextTabStop = [](QWidget* w) {
    for (QWidget* n = w->nextInFocusChain(); n != w; n = n->nextInFocusChain()) {
      if ((n->focusPolicy() & Qt::TabFocus) && n->property("hwnd").isValid()) return n;
    }
    return w;
  };
  EXPECT_TRUE(messages->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(nextTabStop(go), tracks);
  EXPECT_EQ(nextTabStop(tracks), messages);

  // The lines of the list under the column header, with the columns' names.
  auto* list = qobject_cast<QListWidget*>(tracks);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->data(Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("Tr 01, BegSec 0, seconds 2.00"));
  EXPECT_EQ(list->item(1)->data(Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("Tr 02, BegSec 150, seconds 3.00"));
  QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(rows, nullptr);
  ASSERT_GE(rows->childCount(), 2);
  EXPECT_EQ(rows->child(1)->text(QAccessible::Description),
            QStringLiteral("Tr 02, BegSec 150, seconds 3.00"));
  WinDestroyWindow(dlg);
  EXPECT_TRUE(PumpUntil([&] { return WidgetOf(dlg) == nullptr; }));
}

// The help window is titled as the help, not as the program's window, and Escape puts it away.
TEST_F(QtViewTest, HelpWindowHasItsOwnTitleAndEscapeClosesIt) {
  const std::filesystem::path library =
      std::filesystem::temp_directory_path() / ("quillmar-view-help-" + std::to_string(getpid()) + ".hlp");
  std::ofstream(library, std::ios::binary)
      << pm::help::CompileLibrary(".title Probe library\n.panel 1 The window\nAbout it.\n");
  const std::string name = library.string();
  HELPINIT hi{};
  hi.cb = 44;
  hi.pszHelpWindowTitle = "View Probe";
  hi.pszHelpLibraryName = name.c_str();
  const HWND instance = WinCreateHelpInstance(0, &hi);
  std::filesystem::remove(library);
  ASSERT_NE(instance, 0u);
  view_qt::ShowHelpWindow(instance, 1);
  QWidget* help = view_qt::HelpWindowOf(instance);
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return help->isVisible(); }));
  EXPECT_EQ(help->windowTitle(), QStringLiteral("View Probe Help"));
  EXPECT_NE(help->windowTitle(), Host()->windowTitle());
  help->activateWindow();
  EXPECT_TRUE(PumpUntil([&] { return help->isActiveWindow(); }));
  QTest::keyClick(help->focusWidget() ? help->focusWidget() : help, Qt::Key_Escape);
  EXPECT_TRUE(PumpUntil([&] { return !help->isVisible(); }));
  WinDestroyHelpInstance(instance);
}

TEST_F(QtViewTest, TrackingLimitsBecomeTheHostsMinimumAndMaximumSize) {
  previousFrameProc = WinSubclassWindow(frame_, LimitingFrameProc);
  ASSERT_NE(previousFrameProc, nullptr);
  SWP f{};
  WinQueryWindowPos(frame_, &f);
  minTrackHeight = f.cy;
  // Any change of the frame's size has the view ask for the limits again.
  WinSetWindowPos(frame_, 0, f.x, f.y - 10, f.cx, f.cy + 10, SWP_SIZE | SWP_MOVE);
  QWidget* host = Host();
  ASSERT_NE(host, nullptr);
  Settle();
  SWP now{};
  WinQueryWindowPos(frame_, &now);
  int dx = 0, dy = 0;
  // The view asks for the limits after it has applied the new size; a slow run needs more turns.
  PumpUntil([&] {
    WinQueryWindowPos(frame_, &now);
    dx = now.cx - host->width();
    dy = now.cy - host->height();
    return host->minimumSize() == QSize(now.cx - dx, f.cy - dy) &&
           host->maximumSize() == QSize(now.cx - dx, kMaxTrackHeight - dy);
  });
  EXPECT_EQ(host->minimumSize(), QSize(now.cx - dx, f.cy - dy));
  EXPECT_EQ(host->maximumSize(), QSize(now.cx - dx, kMaxTrackHeight - dy));

  // The user drags the border: the model's frame and client take the new size.
  host->resize(host->width(), host->height() + 40);
  ASSERT_TRUE(PumpUntil([&] {
    SWP s{};
    WinQueryWindowPos(frame_, &s);
    return s.cy == now.cy + 40;
  }));
  SWP client{};
  WinQueryWindowPos(dlg_, &client);
  Settle();
  EXPECT_EQ(WidgetOf(dlg_)->height(), client.cy);
  EXPECT_EQ(host->height(), now.cy + 40 - dy);
  WinSubclassWindow(frame_, previousFrameProc);
}

TEST_F(QtViewTest, MinimizingFollowsTheModelAndTheUsersRestoreReachesIt) {
  QWidget* host = Host();
  ASSERT_NE(host, nullptr);
  WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_MINIMIZE);
  ASSERT_TRUE(PumpUntil([&] { return host->isMinimized(); }));
  host->showNormal();
  EXPECT_TRUE(PumpUntil([&] {
    SWP s{};
    return WinQueryWindowPos(frame_, &s) && !(s.fl & SWP_MINIMIZE);
  }));
}

TEST_F(QtViewTest, TitleBarCloseAsksTheProgramAndTheWindowStays) {
  QWidget* host = Host();
  ASSERT_NE(host, nullptr);
  host->close();
  ASSERT_TRUE(PumpUntil([] { return HasHeard({WM_CLOSE, 0, 0}); }));
  EXPECT_TRUE(host->isVisible());
}

TEST_F(QtViewTest, WindowRendersToANonBlankPng) {
  Settle();
  const std::filesystem::path png =
      std::filesystem::temp_directory_path() / ("quillmar-view-" + std::to_string(getpid()) + ".png");
  ASSERT_TRUE(SaveWindowPng(frame_, png.c_str()));
  QImage image(QString::fromStdString(png.string()));
  std::filesystem::remove(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), Host()->size() * Host()->devicePixelRatio());
  // The list's background colour shows, so the controls were drawn, not just a background.
  std::set<QRgb> colours;
  bool listColour = false;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb c = image.pixel(x, y) & 0xFFFFFF;
      colours.insert(c);
      listColour = listColour || c == 0x2AC3FF;
    }
  }
  EXPECT_GT(colours.size(), 8u);
  EXPECT_TRUE(listColour);
  EXPECT_FALSE(SaveWindowPng(0x7FFFFFF, png.c_str()));
}

// ---------------------------------------------------------------------------------------------
// Conversions.
TEST(QtViewConversions, MnemonicsBecomeAmpersands) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"~File", "&File"},          {"Confi~g", "Confi&g"}, {"F1=~Help", "F1=&Help"},
               {"Save & go", "Save && go"}, {"plain", "plain"},     {"", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(view_qt::MnemonicText(c.in), QString::fromLatin1(c.out)) << c.in;
  }
}

TEST(QtViewConversions, FontDescriptions) {
  const struct {
    const char* spec;
    bool ok;
    const char* family;
    int points;
    bool fixed;
  } cases[] = {
      {"10.Helv", true, "DejaVu Sans", 10, false},
      {"8.Helv", true, "DejaVu Sans", 8, false},
      {"5.System VIO", true, "DejaVu Sans Mono", view_qt::kMinimumPointSize, true},
      {"12.System VIO", true, "DejaVu Sans Mono", 12, true},
      {"Helv", false, "", 0, false},
      {"x.Helv", false, "", 0, false},
      {"10.", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    QFont f;
    ASSERT_EQ(view_qt::FontFromSpec(c.spec, &f), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(f.family(), QString::fromLatin1(c.family));
    EXPECT_EQ(f.pointSize(), c.points);
    EXPECT_EQ(f.fixedPitch(), c.fixed);
  }
}

TEST(QtViewConversions, IconMasksGiveColourOrTransparency) {
  // 8 x 2 icon; row 0 of the stored data is the bottom row.
  const ULONG palette[16] = {0x000000, 0x112233, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF};
  const BYTE mask[] = {
      0b11000000, 0b00000000,  // AND rows (bottom, top)
      0b10100000, 0b00000000,  // XOR rows
  };
  const BYTE image[] = {0x1F, 0x11, 0x11, 0x11,   // bottom row: 1, 15, 1, 1, ...
                        0xF1, 0x11, 0x11, 0x11};  // top row: 15, 1, ...
  const POINTERDEF p = {8, 2, 0, 0, 4, palette, mask, image};
  const QImage img = view_qt::ImageFromPointer(p);
  ASSERT_EQ(img.size(), QSize(8, 2));
  const struct {
    int x, y;
    int alpha;
    QRgb rgb;
  } cases[] = {
      {0, 1, 255, 0x112233},  // AND 1, XOR 1: not transparent
      {1, 1, 0, 0},           // AND 1, XOR 0: transparent
      {2, 1, 255, 0x112233},  // AND 0: the image colour
      {0, 0, 255, 0xFFFFFF},  // top row, first pixel: the high nibble
      {1, 0, 255, 0x112233},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const QRgb px = img.pixel(c.x, c.y);
    EXPECT_EQ(qAlpha(px), c.alpha);
    if (c.alpha) {
      EXPECT_EQ(px & 0xFFFFFF, c.rgb);
    }
  }
  POINTERDEF mono = p;
  mono.cBitCount = 1;
  EXPECT_TRUE(view_qt::ImageFromPointer(mono).isNull());
}

TEST(QtViewConversions, PendingInputDropsOnlyEchoesOfTheUsersOwnInput) {
  view_qt::PendingInput<std::string> p;
  p.Sent("a");
  p.Sent("ab");
  EXPECT_FALSE(p.ShouldApply("a"));   // an older echo: the widget already shows more
  EXPECT_FALSE(p.ShouldApply("ab"));  // the latest echo
  EXPECT_TRUE(p.ShouldApply("ab"));   // nothing pending: the program's value
  p.Sent("x");
  EXPECT_TRUE(p.ShouldApply("program"));
  EXPECT_TRUE(p.ShouldApply("x"));  // the pending input was superseded by the program's value
}

}  // namespace
