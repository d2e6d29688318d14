// The window model behind the Win* calls: window records, queues, sends, and the helpers the
// window-system files share. Private to platform/pm.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/pm.h"
#include "platform/pm/view.h"

namespace pm {

struct Queue;

// A message sent to another thread's window, or work that must run on that thread. The
// receiver fills result and done; a sender without a queue waits on its own condition.
struct SentRecord {
  HWND hwnd = 0;
  ULONG msg = 0;
  MPARAM mp1 = nullptr;
  MPARAM mp2 = nullptr;
  std::function<MRESULT()> task;  // when set, run instead of a window procedure
  MRESULT result = nullptr;
  bool done = false;
  std::shared_ptr<Queue> sender;  // null: the waiter uses cv below
  std::condition_variable cv;
  std::thread::id from;  // the sending thread and the order of its sends and posts
  std::uint64_t seq = 0;
};

// A posted message, or user input that the owner thread handles in its message loop.
struct PostedEntry {
  QMSG qmsg{};
  std::function<void()> input;
  std::thread::id from;
  std::uint64_t seq = 0;
};

struct Queue {
  HMQ hmq = 0;
  std::thread::id thread;
  bool gui = false;
  bool destroyed = false;
  bool privateWait = false;  // a message box's own queue on a thread without one
  std::deque<std::shared_ptr<SentRecord>> sent;
  std::deque<PostedEntry> posted;
  std::condition_variable cv;
  // Activity, for QueuesIdle: inside a window procedure or between WinGetMsg and
  // WinDispatchMsg, and not blocked in one of the platform's waits.
  int depth = 0;
  bool dispatchPending = false;
  bool waiting = false;
  std::vector<std::shared_ptr<SentRecord>> handling;  // taken from sent, not yet answered
  // Senders of the posted entries taken and not yet handled to the end, innermost last: a
  // change a worker makes itself must not overtake what it posted before (ChangeHereAllowedLocked).
  std::vector<std::thread::id> postersHandling;
};

struct ListItem {
  std::string text;
  bool selected = false;
};

// A list box's or combo box's state: its lines with their selection, and the first line shown.
struct ListBoxState {
  std::vector<ListItem> items;
  int topIndex = 0;
};

// An entry field's state beyond its text: how many characters may be typed.
struct EntryFieldState {
  int textLimit = 0;
};

// The state of the window's control class; none for windows of other classes.
using ControlState = std::variant<std::monostate, ListBoxState, EntryFieldState>;

struct MenuItem {
  SHORT position = 0;
  USHORT id = 0;
  std::string text;
  USHORT style = 0;
  USHORT attribute = 0;
  HWND submenu = 0;
};

struct Window {
  HWND hwnd = 0;
  std::string cls;
  PFNWP proc = nullptr;
  PFNWP classProc = nullptr;  // the class's own procedure, which subclassing replaces in proc
  bool plainClass = false;    // a control class whose procedure ignores state changes (PlainControl)
  HWND parent = 0;
  HWND owner = 0;
  USHORT id = 0;
  std::string text;
  ULONG style = 0;
  SWP swp{};
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  bool destroying = false;
  std::uintptr_t user = 0;
  std::shared_ptr<Queue> queue;
  std::vector<HWND> children;  // z-order, top first

  // Class data.
  ControlState control;
  std::vector<MenuItem> menu;
  PresParams presParams;
  std::string accessibleName;  // dialog controls: from the program's RT_ACCNAMES table
  ULONG frameFlags = 0;
  ULONG iconId = 0;
  std::optional<MessageBoxState> box;
  std::size_t boxHistoryIndex = 0;
  int modalBoxes = 0;  // message boxes open with this window as owner
  bool enabledBeforeModal = true;
  HWND helpAssociation = 0;      // frames: the help instance answering WM_HELP
  std::uintptr_t helpTable = 0;  // help instances: the help table reference
};

inline ListBoxState* ListStateOf(Window& w) { return std::get_if<ListBoxState>(&w.control); }
inline const ListBoxState* ListStateOf(const Window& w) { return std::get_if<ListBoxState>(&w.control); }
inline EntryFieldState* EntryStateOf(Window& w) { return std::get_if<EntryFieldState>(&w.control); }
inline const EntryFieldState* EntryStateOf(const Window& w) {
  return std::get_if<EntryFieldState>(&w.control);
}

class Model {
 public:
  std::mutex mu;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> desktopChildren;  // top first
  std::vector<HWND> objectChildren;
  std::map<HMQ, std::shared_ptr<Queue>> queues;
  std::map<HENUM, std::vector<HWND>> enums;
  std::vector<MessageBoxState> boxHistory;
  std::optional<std::thread::id> guiThread;
  bool viewStarted = false;
  HWND focus = 0;
  ULONG nextHandle = 0x100;  // below: the reserved desktop handles
  ULONG nextQueue = 1;
  ULONG nextHab = 1;
  ULONG nextEnum = 1;

  Window* Find(HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::vector<HWND>* ChildList(HWND parent);
};

// The one model of the process; never destroyed, so threads still running at exit are safe.
Model& TheModel();

// Per-thread anchor block and queue.
struct ThreadState {
  HAB hab = 0;
  std::shared_ptr<Queue> queue;
  ~ThreadState();
};
ThreadState& Current();
std::shared_ptr<Queue> CurrentQueue();

// Queue operations (queue.cpp). The lock must be held where the name says so.
void EnqueueSentLocked(const std::shared_ptr<Queue>& q, std::shared_ptr<SentRecord> rec);
void EnqueuePostedLocked(const std::shared_ptr<Queue>& q, PostedEntry entry);
void WakeQueue(const Queue& q);  // outside the lock: the view's Wake for the GUI thread
void CompleteLocked(SentRecord& rec, MRESULT result);
void HandleSent(const std::shared_ptr<SentRecord>& rec);  // on the receiving thread, no lock
// Blocks until rec is answered, handling messages sent to the waiting thread meanwhile.
MRESULT WaitReply(const std::shared_ptr<Queue>& me, const std::shared_ptr<SentRecord>& rec);
void DestroyQueue(const std::shared_ptr<Queue>& q);
// One step of a modal loop on the calling thread: handles a sent record or a posted entry, or
// waits a little when there is none. Returns false when the queue is gone.
bool PumpOnce(const std::shared_ptr<Queue>& q, std::optional<QMSG>* quit);

// True while q holds, or is handling, a posted entry from the thread `from`; the lock is held.
bool HoldsPostedFromLocked(const Queue& q, std::thread::id from);

// Calls a window's procedure on the calling thread (which must own the window), no lock held.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Runs fn on the thread that owns hwnd and returns its result: directly on that thread, else as
// a sent record the caller waits for (handling its own sent messages meanwhile). A caller
// without a queue waits privately up to the timeout. Returns nullopt when the window or its
// queue is gone, or the caller may not wait.
std::optional<MRESULT> RunOnOwner(HWND hwnd, std::function<MRESULT()> fn, bool allowPrivateWait,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Queues user input to the owner thread's message loop; from any thread, never waits.
void PostInput(HWND hwnd, std::function<void()> fn);

// View notifications, outside the lock.
void Notify(HWND hwnd, unsigned changes);
Metrics ViewMetrics();

// Window helpers (window.cpp).
struct CreateArgs {
  HWND parent = HWND_DESKTOP;
  std::string cls;
  std::string text;
  ULONG style = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  HWND owner = 0;
  HWND insertBehind = HWND_TOP;
  USHORT id = 0;
  const void* ctlData = nullptr;
  const PRESPARAMDEF* presParams = nullptr;
  std::size_t presParamCount = 0;
  PFNWP proc = nullptr;          // null: the class procedure
  std::shared_ptr<Queue> queue;  // null: the calling thread's queue
  bool sendCreate = true;
  std::function<void(Window&)> init;  // class data set before the window becomes visible
};
HWND CreateWindowRecord(const CreateArgs& args);
PFNWP ClassProc(const std::string& cls);
// The controls whose own procedure takes no notice of WM_ENABLE, WM_SHOW or a new text.
bool IsPlainClass(const std::string& cls);
bool IsKnownClass(const std::string& cls);
bool InputAllowed(HWND hwnd);  // the window and every ancestor enabled and existing
HWND ClientOf(HWND frame);
void CopyText(const std::string& text, LONG cch, char* buffer, LONG* copied);
const RESOURCEDEF* FindResource(ULONG type, ULONG id);
void ApplyPresParams(PresParams& pp, const PRESPARAMDEF* defs, std::size_t count);

// Frames (frame.cpp).
MRESULT FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void FormatFrame(HWND frame);
bool InitFrame(HWND frame, const FRAMECDATA* data);
struct FrameInsets {
  LONG left = 0, right = 0, bottom = 0, top = 0;
};
FrameInsets InsetsOf(ULONG frameFlags, bool hasMenu, const Metrics& m);

// Controls (controls.cpp, the list box and combo box in listbox.cpp).
MRESULT ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT ListBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);  // also the combo box's
// The class data a new control starts with, from its control data; the lock is held.
void InitControlStateLocked(Window& w, const void* ctlData);
// How a control tells its owner something: WM_CONTROL with its id and the notification code.
void NotifyOwner(HWND control, USHORT code);
MRESULT MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT DialogClassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT HelpInstanceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// What every control does with messages it does not handle: WM_HELP goes to its owner.
MRESULT ControlDefault(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Sets the selection of one line of a list box or combo box as a user or LM_SELECTITEM does;
// returns whether it changed.
bool SelectLine(HWND hwnd, int index, bool select, bool keepOthers);

// Menus (menu.cpp).
HWND CreateMenuFromTemplate(HWND parent, HWND owner, USHORT id, const MENUTEMPLATEDEF* tmpl,
                            const std::shared_ptr<Queue>& queue);
void FillMenu(HWND menu, const MENUTEMPLATEDEF* tmpl);
// Finds an item by id, in submenus too when asked; the lock must be held.
MenuItem* FindMenuItemLocked(Model& m, HWND menu, USHORT id, bool submenus, HWND* holder);
std::vector<MenuItemState> MenuTreeLocked(Model& m, HWND menu);
HWND MenuRootLocked(Model& m, HWND menu);

// Help (help.cpp).
MRESULT HelpForWindow(HWND hwnd, MPARAM mp1, MPARAM mp2);

// Message catalogue (catalogue.cpp).
struct MessageInfo {
  ULONG msg;
  const char* name;
};
const MessageInfo* FindMessageInfo(ULONG msg);

}  // namespace pm
