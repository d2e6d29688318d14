// The widgets that mirror model windows, and the registry that keeps them in step with the
// model on the GUI thread. Private to the Qt view.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/pm/view.h"

namespace view_qt {

// Input the user gave that the model has not answered yet. A model value equal to one of these
// is only the echo of that input: applying it would undo what the user did since (typing ahead,
// ctrl-clicking on, dragging further), so it is dropped. Any other value is the program's own
// and wins.
template <class T>
class PendingInput {
 public:
  void Sent(T value) {
    pending_.push_back(std::move(value));
    if (pending_.size() > kLimit) pending_.pop_front();
  }
  // True when the model value should be shown.
  bool ShouldApply(const T& model) {
    auto it = std::find(pending_.begin(), pending_.end(), model);
    if (it == pending_.end()) {
      pending_.clear();
      return true;
    }
    pending_.erase(pending_.begin(), it + 1);
    return false;
  }
  void Clear() { pending_.clear(); }

 private:
  static constexpr std::size_t kLimit = 64;
  std::deque<T> pending_;
};

class Registry;

// One model window shown as a widget.
class Mirror {
 public:
  Mirror(Registry& registry, HWND hwnd) : registry_(registry), hwnd_(hwnd) {}
  virtual ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  HWND hwnd() const { return hwnd_; }
  virtual QWidget* Widget() const = 0;
  // Where the widgets of child windows go.
  virtual QWidget* Container() const { return Widget(); }
  // Class state from the snapshot; `changes` holds pm::Change bits, every bit on creation.
  virtual void Apply(const pm::WindowState& state, unsigned changes) {}
  // The Qt rectangle of a child window, from its model rectangle (origin lower left).
  virtual QRect ChildRect(const SWP& child) const;
  // The rectangle the widget takes for its model rectangle already turned into Qt's origin.
  virtual QRect AdjustGeometry(const QRect& rect) const { return rect; }
  // Windows on the desktop place themselves; the registry places the rest.
  virtual bool IsTopLevel() const { return false; }
  // Whether the registry applies colours and fonts, the enabled state and visibility.
  virtual bool TakesCommonState() const { return true; }
  // Top-level windows size and place themselves and their children once a batch is applied.
  virtual void Layout() {}
  // Windows beside this one were created, all of them placed.
  virtual void SiblingsChanged() {}

  pm::WindowState state;  // the last snapshot applied

 protected:
  Registry& registry_;
  HWND hwnd_;
};

// Every mirrored window by handle, updated from the model's change notifications.
class Registry {
 public:
  explicit Registry(const pm::Metrics& metrics) : metrics_(metrics) {}
  ~Registry();

  // Applies a batch of change notifications (handle -> pm::Change bits).
  void Apply(const std::map<HWND, unsigned>& dirty);

  Mirror* Find(HWND hwnd) const;
  std::vector<Mirror*> ChildrenOf(HWND parent) const;
  // The top-level widget a window of `owner` belongs to, else the main frame's; may be null.
  QWidget* WindowFor(HWND owner) const;
  HWND MainFrame() const { return mainFrame_; }
  const pm::Metrics& metrics() const { return metrics_; }

  // Places a non-top-level mirror at its model rectangle inside its parent.
  void Place(Mirror& mirror);
  // Menus report changes on their own windows; this finds the menu bar a submenu belongs to.
  void NoteSubmenu(HWND submenu, HWND menuBar) { submenuOwner_[submenu] = menuBar; }

 private:
  void Sync(HWND hwnd, unsigned changes);
  Mirror* Create(const pm::WindowState& state);
  void ApplyCommon(Mirror& mirror, const pm::WindowState& state, unsigned changes);
  void Destroy(HWND hwnd);
  void Sweep();
  void Restack(HWND parent);
  // Gives the list, combo and entry fields among `parent`'s children their labels' names.
  void NameFields(HWND parent);
  void OrderUnlistedLists(HWND parent);

  const pm::Metrics& metrics_;
  std::map<HWND, std::unique_ptr<Mirror>> mirrors_;
  std::map<HWND, HWND> submenuOwner_;
  std::set<HWND> layout_;   // top-level windows to lay out once the batch is applied
  std::set<HWND> restack_;  // parents that got new children in this batch
  HWND mainFrame_ = 0;
  int depth_ = 0;
};

// Factories (controls.cpp, frame_window.cpp, menubar.cpp, message_box.cpp).
std::unique_ptr<Mirror> CreateControl(Registry& registry, const pm::WindowState& state, QWidget* parent);
std::unique_ptr<Mirror> CreateTopLevel(Registry& registry, const pm::WindowState& state);
std::unique_ptr<Mirror> CreateMenuBar(Registry& registry, const pm::WindowState& state, QWidget* parent);
std::unique_ptr<Mirror> CreateMessageBox(Registry& registry, const pm::WindowState& state, QWidget* parent);

// A frame's icon: the colour image where the AND mask is 0, transparent where the AND mask is
// 1 and the XOR mask 0. A null image for a format the view does not draw (frame_window.cpp).
QImage ImageFromPointer(const POINTERDEF& pointer);

// Called when the main frame is first shown (qt_view.cpp): arms the test hooks.
void MainFrameShown(HWND frame);

}  // namespace view_qt
