// The help manager: help instances with their loaded library, their association with a frame,
// WM_HELP answered from the help tables, the HM_* messages, and the queries the views read
// panels with.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/pm/help_library.h"
#include "platform/pm/model.h"

namespace pm {

namespace {

constexpr std::size_t kOldHelpInitSize = 44;
// Far above any real library; a bigger file is not one of ours.
constexpr std::uintmax_t kMaxLibraryBytes = 4u << 20;

struct Instance {
  std::string windowTitle;
  std::shared_ptr<const help::Library> library;
};

// The loaded libraries by instance handle. Never destroyed: a view may still read at exit.
struct Registry {
  std::mutex mu;
  std::map<HWND, std::shared_ptr<const Instance>> instances;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::shared_ptr<const Instance> FindInstance(HWND hwnd) {
  Registry& r = TheRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.instances.find(hwnd);
  return it == r.instances.end() ? nullptr : it->second;
}

std::filesystem::path ProgramDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Where a library is looked for, in this order: beside the program, where an installation
// beside it keeps its data, then the system's install places. A name with a directory is
// taken as it stands.
std::vector<std::filesystem::path> Candidates(const std::string& name) {
  const std::filesystem::path file(name);
  if (file.has_parent_path()) return {file};
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = ProgramDirectory();
  if (!dir.empty()) {
    out.push_back(dir / file);
    out.push_back(dir.parent_path() / "share" / "quillmar" / file);
  }
  out.push_back(std::filesystem::path("/usr/local/share/quillmar") / file);
  out.push_back(std::filesystem::path("/usr/share/quillmar") / file);
  return out;
}

// Loads the first library found; the first one that exists decides, good or bad.
ULONG LoadLibrary(const std::string& name, help::Library* lib) {
  for (const auto& path : Candidates(name)) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) continue;
    if (!std::filesystem::is_regular_file(status)) return help::kLibraryUnreadable;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return help::kLibraryUnreadable;
    if (size > kMaxLibraryBytes) return help::kLibraryDamaged;
    std::ifstream in(path, std::ios::binary);
    if (!in) return help::kLibraryUnreadable;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return help::kLibraryUnreadable;
    std::string error;
    return help::ParseLibrary(bytes.str(), lib, &error) ? 0 : help::kLibraryDamaged;
  }
  return help::kLibraryNotFound;
}

// Shows a panel of the instance's library; false when it has no such panel.
bool ShowPanel(HWND instance, long panel) {
  auto inst = FindInstance(instance);
  if (!inst || panel <= 0 || !inst->library->Find(panel)) return false;
  TheView().HelpShown(instance, panel);
  return true;
}

// The panel for a help request on item id (0: the window itself) in the window appId: the
// item's entry in the window's help subtable, else the window's extended help panel; 0 when
// the help table has no entry for the window.
long PanelFor(std::uintptr_t helpTable, USHORT appId, USHORT id) {
  if ((helpTable & 0xFFFF0000u) != 0xFFFF0000u) return 0;
  const RESOURCEDEF* table = FindResource(RT_HELPTABLE, helpTable & 0xFFFF);
  if (!table || !table->pData) return 0;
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
  return 0;
}

HelpPanelState StateOf(const help::Panel& p) { return HelpPanelState{p.id, p.title, p.text, p.links}; }

}  // namespace

MRESULT HelpInstanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case HM_HELP_INDEX:
      if (FindInstance(hwnd)) TheView().HelpShown(hwnd, kHelpIndexPage);
      return nullptr;
    case HM_HELP_CONTENTS:
      if (FindInstance(hwnd)) TheView().HelpShown(hwnd, kHelpContentsPage);
      return nullptr;
    case HM_DISPLAY_HELP: {
      // No panel given: help on using help, the library's own panel for it.
      long panel = SHORT1FROMMP(mp1);
      if (panel == 0) {
        auto inst = FindInstance(hwnd);
        panel = inst ? inst->library->usingPanel : 0;
      }
      return ShowPanel(hwnd, panel) ? nullptr : MRFROMLONG(help::kPanelNotFound);
    }
    case WM_DESTROY: {
      Registry& r = TheRegistry();
      std::lock_guard lk(r.mu);
      r.instances.erase(hwnd);
      return nullptr;
    }
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// WM_HELP that reached default processing: the help instance associated with the window or
// one of its parents answers it from its help table. mp1 names the item help is asked for,
// mp2's low word where the request came from. The frame's own id, and the client's, name the
// window itself, except from a menu, where the id is a menu item's (an item may share its id
// with the frame).
MRESULT HelpForWindow(HWND hwnd, MPARAM mp1, MPARAM mp2) {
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
  USHORT id = SHORT1FROMMP(mp1);
  if (SHORT1FROMMP(mp2) != CMDSRC_MENU && (id == appId || id == FID_CLIENT)) id = 0;
  ShowPanel(instance, PanelFor(table, appId, id));
  return nullptr;
}

void InputMenuHelp(HWND frame, USHORT id) {
  PostInput(frame, [frame, id] {
    if (!InputAllowed(frame)) return;
    const HWND menu = WinWindowFromID(frame, FID_MENU);
    {
      Model& m = TheModel();
      std::lock_guard lk(m.mu);
      Window* f = m.Find(frame);
      if (!f || f->cls != WC_FRAME || menu == 0) return;
      HWND holder = 0;
      const MenuItem* item = FindMenuItemLocked(m, menu, id, true, &holder);
      if (!item || (item->style & MIS_SEPARATOR)) return;
    }
    const HWND client = ClientOf(frame);
    WinSendMsg(client ? client : frame, WM_HELP, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  });
}

std::optional<HelpPanelState> QueryHelpPanel(HWND helpInstance, long panel) {
  auto inst = FindInstance(helpInstance);
  const help::Panel* p = inst ? inst->library->Find(panel) : nullptr;
  if (!p) return std::nullopt;
  return StateOf(*p);
}

std::optional<HelpLibraryState> QueryHelpLibrary(HWND helpInstance) {
  auto inst = FindInstance(helpInstance);
  if (!inst) return std::nullopt;
  HelpLibraryState s;
  s.windowTitle = inst->windowTitle;
  s.libraryTitle = inst->library->title;
  for (const auto& p : inst->library->panels) s.panels.push_back(StateOf(p));
  for (auto& e : inst->library->Index())
    s.index.push_back(HelpIndexState{std::move(e.word), std::move(e.panels)});
  s.usingPanel = inst->library->usingPanel;
  return s;
}

}  // namespace pm

using namespace pm;

HWND WinCreateHelpInstance(HAB, HELPINIT* phinit) {
  if (!phinit) return 0;
  if (phinit->cb < kOldHelpInitSize || !phinit->pszHelpLibraryName || !*phinit->pszHelpLibraryName) {
    phinit->ulReturnCode = help::kInitInvalid;
    return 0;
  }
  auto library = std::make_shared<help::Library>();
  if (const ULONG rc = LoadLibrary(phinit->pszHelpLibraryName, library.get()); rc != 0) {
    phinit->ulReturnCode = rc;
    return 0;
  }
  auto inst = std::make_shared<Instance>();
  inst->windowTitle =
      phinit->pszHelpWindowTitle && *phinit->pszHelpWindowTitle ? phinit->pszHelpWindowTitle : library->title;
  inst->library = std::move(library);

  CreateArgs args;
  args.parent = HWND_OBJECT;
  args.cls = kHelpInstanceClass;
  args.text = inst->windowTitle;
  args.sendCreate = false;
  // Only the program's own help tables are at hand; a table in another module finds nothing.
  const std::uintptr_t table = phinit->hmodHelpTableModule == 0 ? phinit->phtHelpTable : 0;
  args.init = [table](Window& w) { w.helpTable = table; };
  const HWND instance = CreateWindowRecord(args);
  if (!instance) {
    phinit->ulReturnCode = help::kInitInvalid;
    return 0;
  }
  {
    Registry& r = TheRegistry();
    std::lock_guard lk(r.mu);
    r.instances[instance] = std::move(inst);
  }
  phinit->ulReturnCode = 0;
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
