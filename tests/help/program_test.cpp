// The program's help tables against the help library the build makes: every panel the program
// can ask for is in quillmar.hlp, and the library is what the help manager loads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/pm.h"
#include "platform/pm/help_library.h"
#include "platform/pm/view.h"
#include "resources/resources.h"

namespace {

const RESOURCEDEF* Find(ULONG type, ULONG id) {
  for (const RESOURCEDEF* r = WinProgramResources(); r && r->type != 0; ++r)
    if (r->type == type && r->id == id) return r;
  return nullptr;
}

void MenuIds(const MENUTEMPLATEDEF* menu, std::set<USHORT>* ids) {
  for (USHORT i = 0; menu && i < menu->cItems; ++i) {
    ids->insert(menu->pItems[i].id);
    MenuIds(menu->pItems[i].pSubmenu, ids);
  }
}

class ProgramHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(QUILLMAR_BINARY_DIR "/quillmar.hlp", std::ios::binary);
    ASSERT_TRUE(in) << "the build makes quillmar.hlp beside the program";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string error;
    ASSERT_TRUE(pm::help::ParseLibrary(bytes.str(), &library, &error)) << error;
  }
  pm::help::Library library;
};

TEST_F(ProgramHelp, EveryPanelOfTheHelpTablesIsInTheLibrary) {
  const RESOURCEDEF* table = Find(RT_HELPTABLE, ID_HELPTABLE);
  ASSERT_TRUE(table);
  const auto* entry = static_cast<const HELPTABLEENTRY*>(table->pData);
  ASSERT_EQ(entry->idAppWindow, ID_MAINWINDOW);
  EXPECT_TRUE(library.Find(entry->idExtPanel)) << "extended help panel " << entry->idExtPanel;

  const RESOURCEDEF* sub = Find(RT_HELPSUBTABLE, entry->phstHelpSubTable & 0xFFFF);
  ASSERT_TRUE(sub);
  const auto* dialog = static_cast<const DLGTEMPLATEDEF*>(Find(RT_DIALOG, ID_MAINWINDOW)->pData);
  std::set<USHORT> windows;
  for (USHORT i = 0; i < dialog->cItems; ++i) windows.insert(dialog->pItems[i].id);
  MenuIds(static_cast<const MENUTEMPLATEDEF*>(Find(RT_MENU, ID_MAINWINDOW)->pData), &windows);

  const auto* words = static_cast<const USHORT*>(sub->pData);
  std::set<USHORT> named;
  for (const USHORT* p = words + 1; p[0] != 0; p += words[0]) {
    // Entries for ids of no window are reached through links and the contents only; they
    // must be there all the same.
    EXPECT_TRUE(library.Find(p[1])) << "panel " << p[1] << " of id " << p[0];
    if (windows.count(p[0])) named.insert(p[0]);
  }
  // The entries F1 can reach: the drive box, the target field and two menu items.
  EXPECT_EQ(named, (std::set<USHORT>{IDM_CONFIG, IDM_SECTORS, IDC_DRIVEBOX, IDC_TARGETDIR}));
}

TEST_F(ProgramHelp, LibraryHasHelpOnUsingHelpAndItsTitle) {
  ASSERT_NE(library.usingPanel, 0);
  EXPECT_TRUE(library.Find(library.usingPanel));
  EXPECT_EQ(library.title, "Quillmar v7.0704");
}

TEST_F(ProgramHelp, TheHelpManagerLoadsTheBuiltLibrary) {
  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  HELPINIT hi{};
  hi.cb = 44;
  hi.phtHelpTable = PHELPTABLE_FROM_ID(ID_HELPTABLE);
  hi.pszHelpWindowTitle = "Quillmar v7.0704";
  hi.pszHelpLibraryName = QUILLMAR_BINARY_DIR "/quillmar.hlp";
  const HWND instance = WinCreateHelpInstance(0, &hi);
  ASSERT_NE(instance, 0u);
  EXPECT_EQ(hi.ulReturnCode, 0u);
  const auto state = pm::QueryHelpLibrary(instance);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->panels.size(), library.panels.size());
  EXPECT_FALSE(state->index.empty());
  WinDestroyHelpInstance(instance);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace
