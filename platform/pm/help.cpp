// The help manager calls: help instances, their association with a frame, the help table
// lookup for WM_HELP, and the HM_* messages, which show panels through the view.
#include <filesystem>
#include <system_error>

#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr ULONG kHelpLibraryMissing = 0x1003;  // ulReturnCode when the library is not found
constexpr ULONG kHelpInitInvalid = 0x1001;
constexpr std::size_t kOldHelpInitSize = 44;

constexpr long kPanelIndex = 0;
constexpr long kPanelContents = -1;
constexpr long kPanelUsingHelp = -2;

std::filesystem::path ProgramDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

bool LibraryExists(const char* name) {
  if (!name || !*name) return false;
  std::filesystem::path path(name);
  if (!path.has_parent_path()) path = ProgramDirectory() / path;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The panel of a control or menu id in the help subtable of the application window appId,
// else the window's extended help panel; -3 when the table has no entry for the window.
long PanelFor(std::uintptr_t helpTable, USHORT appId, USHORT id) {
  if ((helpTable & 0xFFFF0000u) != 0xFFFF0000u) return -3;
  const RESOURCEDEF* table = FindResource(RT_HELPTABLE, helpTable & 0xFFFF);
  if (!table || !table->pData) return -3;
  for (auto* e = static_cast<const HELPTABLEENTRY*>(table->pData); e->idAppWindow != 0; ++e) {
    if (e->idAppWindow != appId) continue;
    const RESOURCEDEF* sub = FindResource(RT_HELPSUBTABLE, e->phstHelpSubTable & 0xFFFF);
    if (id != 0 && sub && sub->pData) {
      auto* words = static_cast<const USHORT*>(sub->pData);
      const USHORT step = words[0] < 2 ? 2 : words[0];
      for (const USHORT* p = words + 1; p[0] != 0; p += step) {
        if (p[0] == id) return p[1];
      }
    }
    return e->idExtPanel;
  }
  return -3;
}

}  // namespace

MRESULT HelpInstanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case HM_HELP_INDEX: TheView().HelpShown(hwnd, kPanelIndex); return nullptr;
    case HM_HELP_CONTENTS: TheView().HelpShown(hwnd, kPanelContents); return nullptr;
    case HM_DISPLAY_HELP: {
      const USHORT panel = SHORT1FROMMP(mp1);
      TheView().HelpShown(hwnd, panel == 0 ? kPanelUsingHelp : static_cast<long>(panel));
      return nullptr;
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// WM_HELP that reached default processing: the help instance associated with the window or
// one of its parents answers it from its help table.
MRESULT HelpForWindow(HWND hwnd, MPARAM mp1, MPARAM) {
  Model& m = TheModel();
  HWND instance = 0;
  USHORT appId = 0;
  std::uintptr_t table = 0;
  {
    std::lock_guard lk(m.mu);
    for (Window* w = m.Find(hwnd); w; w = m.Find(w->parent)) {
      if (w->helpAssociation) {
        instance = w->helpAssociation;
        appId = w->id;
        break;
      }
    }
    Window* inst = m.Find(instance);
    if (!inst) return nullptr;
    table = inst->helpTable;
  }
  const long panel = PanelFor(table, appId, SHORT1FROMMP(mp1));
  if (panel >= 0) TheView().HelpShown(instance, panel);
  return nullptr;
}

}  // namespace pm

using namespace pm;

HWND WinCreateHelpInstance(HAB, HELPINIT* phinit) {
  if (!phinit) return 0;
  if (phinit->cb < kOldHelpInitSize) {
    phinit->ulReturnCode = kHelpInitInvalid;
    return 0;
  }
  if (!LibraryExists(phinit->pszHelpLibraryName)) {
    phinit->ulReturnCode = kHelpLibraryMissing;
    return 0;
  }
  CreateArgs args;
  args.parent = HWND_OBJECT;
  args.cls = kHelpInstanceClass;
  args.text = phinit->pszHelpWindowTitle ? phinit->pszHelpWindowTitle : "";
  args.sendCreate = false;
  const std::uintptr_t table = phinit->hmodHelpTableModule == 0 ? phinit->phtHelpTable : 0;
  args.init = [table](Window& w) { w.helpTable = table; };
  HWND instance = CreateWindowRecord(args);
  phinit->ulReturnCode = instance ? 0 : kHelpInitInvalid;
  return instance;
}

BOOL WinDestroyHelpInstance(HWND hwndHelpInstance) {
  {
    Model& m = TheModel();
    std::lock_guard lk(m.mu);
    Window* w = m.Find(hwndHelpInstance);
    if (!w || w->cls != kHelpInstanceClass) return FALSE;
  }
  return WinDestroyWindow(hwndHelpInstance);
}

BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  Model& m = TheModel();
  std::lock_guard lk(m.mu);
  Window* app = m.Find(hwndApp);
  if (!app) return FALSE;
  if (hwndHelpInstance != 0) {
    Window* inst = m.Find(hwndHelpInstance);
    if (!inst || inst->cls != kHelpInstanceClass) return FALSE;
  }
  app->helpAssociation = hwndHelpInstance;
  return TRUE;
}
