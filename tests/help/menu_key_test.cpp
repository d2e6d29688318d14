// F1 on a highlighted item of an open menu of the real Qt window shows that item's help panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "platform/pm.h"
#include "platform/pm/help_library.h"
#include "platform/view_qt/help_window.h"
#include "resources.h"

namespace {

namespace fs = std::filesystem;
using namespace helptest;

// Panel numbers here must agree with resources.h, where the subtable sends kMenuSpeed to panel 50
// and kFrameId to panel 40. The frame, the menu and the item each have their own text, so help for
// the wrong one cannot satisfy the check at the end.
const char kSource[] =
    ".title Menu key test\n"
    ".using 60\n"
    ".panel 10 The window\nAbout the window.\n"
    ".panel 40 The settings menu\nAbout the settings.\n"
    ".panel 50 The speed item\nAbout the speed.\n"
    ".panel 60 Using help\nPress F1.\n";

// Handles Qt's events and the window queue's input until the condition holds; false after the
// bound. The empty message posted each turn makes WinGetMsg return after what came before it.
bool PumpUntil(HAB hab, HWND frame, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    WinPostMsg(frame, WM_NULL, nullptr, nullptr);
    QMSG qmsg{};
    if (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  }
  return true;
}

TEST(HelpMenuKey, F1OnAnOpenMenusItemShowsItsPanel) {
  // Qt reads this variable when the application object is constructed, so it is set before
  // anything here can create one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const HAB hab = WinInitialize(0);
  ASSERT_NE(WinCreateMsgQueue(hab, 0), 0u);
  const fs::path library =
      fs::temp_directory_path() / ("menu-key-" + std::to_string(std::random_device{}()) + ".hlp");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the help instance opens it.
  std::ofstream(library, std::ios::binary) << pm::help::CompileLibrary(kSource);
  // HELPINIT holds only a pointer to the characters, so this string has to stay alive during the
  // create call.
  const std::string name = library.string();
  HELPINIT hi{};
  hi.cb = 44;
  hi.phtHelpTable = PHELPTABLE_FROM_ID(kHelpTableId);
  hi.pszHelpWindowTitle = "Menu key test";
  hi.pszHelpLibraryName = name.c_str();
  const HWND instance = WinCreateHelpInstance(hab, &hi);
  // Removed before the assertion so that a failed create leaves no file behind. From here on the
  // library can no longer be opened by name.
  fs::remove(library);
  ASSERT_NE(instance, 0u);

  FRAMECDATA fcd{sizeof(FRAMECDATA), FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER, 0, kFrameId};
  const HWND frame = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "Menu key test", 0, 0, 0, 300, 200, HWND_DESKTOP,
                                     HWND_TOP, kFrameId, &fcd, nullptr);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(WinAssociateHelpInstance(instance, frame));
  WinShowWindow(frame, TRUE);

  QMenu* settings = nullptr;
  // The match is on part of the title because the resource text is "~Settings" and the title may
  // carry a mnemonic mark.
  ASSERT_TRUE(PumpUntil(hab, frame, [&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QMenu* menu : top->findChildren<QMenu*>())
        if (menu->title().contains(QStringLiteral("Settings"))) settings = menu;
    return settings != nullptr;
  }));
  QAction* speed = nullptr;
  for (QAction* a : settings->actions())
    if (a->text().contains(QStringLiteral("Speed"))) speed = a;
  ASSERT_NE(speed, nullptr);
  // popup() returns at once, unlike exec(), so the test can go on to pump events and send the key
  // while the menu is open.
  settings->popup(QPoint(10, 10));
  ASSERT_TRUE(PumpUntil(hab, frame, [&] { return settings->isVisible(); }));
  // The highlight decides which panel is expected: item 301 leads to panel 50, while the menu
  // itself, which shares id 300 with the frame, would lead to 40.
  settings->setActiveAction(speed);
  QTest::keyClick(settings, Qt::Key_F1);

  // The window may not exist during the first turns, so the lookup is repeated and both pointers
  // are tested each time.
  ASSERT_TRUE(PumpUntil(hab, frame, [&] {
    QWidget* w = view_qt::HelpWindowOf(instance);
    auto* text = w ? w->findChild<QTextBrowser*>(QStringLiteral("text")) : nullptr;
    return text && w->isVisible() && text->toPlainText().contains(QStringLiteral("About the speed."));
  }));
  EXPECT_FALSE(settings->isVisible());

  WinDestroyHelpInstance(instance);
  WinDestroyWindow(frame);
}

}  // namespace
