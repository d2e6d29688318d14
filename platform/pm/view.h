// The window model as the views see it: the View interface a view implements, the read-only
// snapshots of windows it mirrors, and the user-input calls it turns host events into.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pm.h"

namespace pm {

// Sizes in pixels the model needs from the host.
struct Metrics {
  int charWidth = 8;    // average character width of the system font
  int charHeight = 16;  // character height of the system font (dialog units: /4 and /8)
  int screenWidth = 1024;
  int screenHeight = 768;
  int sizeBorderX = 4;  // sizing border of a frame
  int sizeBorderY = 4;
  int titleBarHeight = 20;
  int menuBarHeight = 20;
};

// What changed in a window (bit set passed to View::WindowChanged).
enum Change : unsigned {
  kCreated = 1u << 0,
  kDestroyed = 1u << 1,
  kText = 1u << 2,
  kPosition = 1u << 3,
  kVisible = 1u << 4,
  kEnabled = 1u << 5,
  kItems = 1u << 6,      // list items, top index
  kSelection = 1u << 7,  // list selection
  kMenu = 1u << 8,       // menu items or attributes, anywhere in the menu tree
  kPresParams = 1u << 9,
  kOwnerDisabled = 1u << 10,
};

// A job's progress as WinSetTaskProgress reported it.
struct TaskProgress {
  ULONG done = 0;
  ULONG total = 0;
  ULONG state = TPS_RUNNING;  // TPS_*
  std::string text;           // how the job ended; empty while it runs
};

class View {
 public:
  virtual ~View() = default;
  // Called once, on the first thread that calls WinInitialize (the GUI thread).
  virtual void Start() = 0;
  virtual Metrics QueryMetrics() = 0;
  // The GUI thread calls this while its queue is empty; it returns after host events were
  // handled, after Wake(), or after the timeout.
  virtual void WaitForEvents(std::chrono::milliseconds timeout) = 0;
  // Any thread: makes a pending WaitForEvents return soon.
  virtual void Wake() = 0;
  // Any thread, never with a model lock held: the view reads the new state with QueryWindow on
  // its own thread later. It must not block.
  virtual void WindowChanged(HWND hwnd, unsigned changes) = 0;
  virtual void Alarm(ULONG type) = 0;
  // A help page was shown: kHelpIndexPage, kHelpContentsPage or a panel id of the instance's
  // library (help on using help is one of its panels). The view reads the page with the
  // QueryHelp* calls below. Any thread; it must not block.
  virtual void HelpShown(HWND helpInstance, long panel) = 0;
  // A job's progress, a few times a second at most, and its end. Any thread; it must not block.
  virtual void TaskProgressChanged(HWND window, const TaskProgress& progress) {}
};

// Provided by the linked view library (headless or Qt); never by the platform.
View& TheView();

// ---------------------------------------------------------------------------------------------
// Snapshots, safe to take from any thread.
struct MenuItemState {
  USHORT id = 0;
  std::string text;  // with the '~' mnemonic marks
  USHORT style = 0;
  USHORT attribute = 0;
  HWND submenu = 0;
  std::vector<MenuItemState> items;  // the submenu's items, when there is one
};

struct PresParams {
  std::optional<ULONG> foreground;  // 0x00RRGGBB
  std::optional<ULONG> background;
  std::string font;  // "10.Helv", empty when none
};

struct MessageBoxState {
  std::string text;
  std::string caption;
  ULONG id = 0;
  ULONG style = 0;
  HWND owner = 0;
  ULONG answer = 0;  // 0 while open
};

struct WindowState {
  HWND hwnd = 0;
  std::string cls;  // WC_* string
  HWND parent = 0;
  HWND owner = 0;
  USHORT id = 0;
  ULONG style = 0;
  std::string text;
  SWP pos{};  // pixels, lower-left origin, relative to the parent
  bool visible = false;
  bool enabled = false;
  bool minimized = false;
  std::vector<std::string> items;  // list box and combo box items
  std::vector<int> selection;      // ascending
  int topIndex = 0;
  int textLimit = 0;                // entry field
  std::vector<MenuItemState> menu;  // menu windows: the whole tree
  PresParams presParams;
  std::string accessibleName;  // what screen readers call it, when the program says
  std::optional<MessageBoxState> messageBox;
  ULONG iconId = 0;           // frames: the icon resource, 0 when none
  ULONG frameFlags = 0;       // frames: FCF_*
  std::uintptr_t thread = 0;  // owning thread (opaque)
};

std::optional<WindowState> QueryWindow(HWND hwnd);
std::vector<HWND> QueryChildren(HWND hwnd);  // z-order, top first
std::vector<HWND> QueryTopLevelWindows();    // frames, dialogs and message boxes on the desktop
std::optional<MessageBoxState> QueryOpenMessageBox(HWND* box = nullptr);  // the newest open one
std::vector<MessageBoxState> QueryMessageBoxHistory();                    // every box shown so far, in order
const POINTERDEF* QueryPointer(HMODULE hmod, ULONG id);
HWND QueryWindowFromId(HWND parent, USHORT id);

// ---------------------------------------------------------------------------------------------
// Help pages and panels of a help instance, safe to read from any thread.
inline constexpr long kHelpIndexPage = 0;      // every index word with its panels
inline constexpr long kHelpContentsPage = -1;  // every panel in order

struct HelpPanelState {
  long id = 0;
  std::string title;
  std::string text;         // lines ended by '\n'; links written [[ID|text]]
  std::vector<long> links;  // the ids its links lead to, in order
};

struct HelpIndexState {
  std::string word;
  std::vector<long> panels;  // in contents order
};

struct HelpLibraryState {
  std::string windowTitle;  // the help window's title (pszHelpWindowTitle, else the library's)
  std::string libraryTitle;
  std::vector<HelpPanelState> panels;  // the contents, in order
  std::vector<HelpIndexState> index;   // sorted without regard to case
  long usingPanel = 0;                 // help on using help, 0 when the library has none
};

// Nothing when the instance is gone or has no such panel.
std::optional<HelpPanelState> QueryHelpPanel(HWND helpInstance, long panel);
std::optional<HelpLibraryState> QueryHelpLibrary(HWND helpInstance);

// ---------------------------------------------------------------------------------------------
// User input, callable from any thread. Each call is queued to the thread that owns the window
// and handled there as the old system handled the event; a disabled window takes no input.
void InputClick(HWND button);                         // push button: WM_COMMAND to its owner
void InputSelect(HWND list, std::vector<int> lines);  // as ctrl-clicks: LN_SELECT per change
void InputEnter(HWND list);                           // LN_ENTER
void InputShowList(HWND combo);                       // CBN_SHOWLIST, sent
void InputPick(HWND combo, int index);                // selection, then CBN_LBSELECT
void InputType(HWND entry, const std::string& text);  // new text, limited to the text limit
void InputKillFocus(HWND entry);                      // EN_KILLFOCUS
void InputMenu(HWND frame, USHORT id);                // WM_MENUSELECT; WM_COMMAND if it says so
void InputClose(HWND frame);                          // system menu Close: WM_CLOSE to the client
void InputAnswer(HWND messageBox, ULONG mbid);        // ends the box's modal loop with mbid
void InputHelp(HWND focus);                           // F1 with this window focused
void InputTrack(HWND frame, LONG cx, LONG cy);        // user sizing, within the tracking limits
void InputMinimize(HWND frame, bool minimize);

// Help: F1 on an item of the frame's menu (while the menu is open): WM_HELP with the item's
// id and CMDSRC_MENU to the client, as a help request for that item.
void InputMenuHelp(HWND frame, USHORT id);

// Tracking limits as the frame's procedure (with any subclass) reports them.
std::optional<TRACKINFO> QueryTrackInfo(HWND frame);

// True when every message queue is empty and no thread is inside a window procedure.
bool QueuesIdle();

// Classes of the platform's own windows, as WindowState::cls shows them.
inline constexpr const char* kMessageBoxClass = "#messagebox";
inline constexpr const char* kHelpInstanceClass = "#helpinstance";

// A message's name for dumps and traces: "WM_COMMAND", "WM_USER+1001" or "0x0099".
std::string MessageName(ULONG msg);

}  // namespace pm
