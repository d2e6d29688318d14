// A frame's menu as a Qt menu bar built from the model's menu tree: mnemonics, separators,
// submenus, check marks and disabled items as the model says, and the items from a button
// separator on set apart at the right end.
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QVariant>
#include <set>
#include <string>
#include <vector>

#include "platform/view_qt/fonts.h"
#include "platform/view_qt/mirror.h"

namespace view_qt {

namespace {

// What decides the shape of the menu; attributes alone change in place.
void AppendShape(const std::vector<pm::MenuItemState>& items, std::string* out) {
  for (const pm::MenuItemState& item : items) {
    *out += std::to_string(item.id) + ':' + std::to_string(item.style) + ':' +
            std::to_string(item.text.size()) + ':' + item.text + '{';
    AppendShape(item.items, out);
    *out += '}';
  }
}

// F1 on a highlighted item of an open menu asks for that item's help, as on the menu bar's
// own system; the menu closes first so the help window is not hidden behind it.
class MenuHelpKey final : public QObject {
 public:
  MenuHelpKey(HWND frame, QObject* parent) : QObject(parent), frame_(frame) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
      return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    QAction* action = menu ? menu->activeAction() : nullptr;
    if (action == nullptr || action->isSeparator()) return false;
    const auto id = static_cast<USHORT>(action->property("menuId").toUInt());
    for (QWidget* w = menu; w != nullptr; w = qobject_cast<QMenu*>(w->parentWidget())) w->close();
    pm::InputMenuHelp(frame_, id);
    return true;
  }

 private:
  HWND frame_;
};

class MenuBarMirror final : public Mirror {
 public:
  MenuBarMirror(Registry& r, const pm::WindowState& s, QWidget* parent)
      : Mirror(r, s.hwnd), bar_(new QMenuBar(parent)) {
    // The frame draws its own menu bar even where the desktop offers a global one.
    bar_->setNativeMenuBar(false);
    right_ = new QMenuBar(bar_);
    right_->setNativeMenuBar(false);
    bar_->setCornerWidget(right_, Qt::TopRightCorner);
  }
  ~MenuBarMirror() override { delete bar_.data(); }
  QWidget* Widget() const override { return bar_; }

  void Apply(const pm::WindowState& s, unsigned changes) override {
    if (!(changes & (pm::kMenu | pm::kCreated))) return;
    std::string shape;
    AppendShape(s.menu, &shape);
    if (shape != shape_) {
      Rebuild(s);
      shape_ = std::move(shape);
    } else {
      NoteChoices(s.menu);
      std::size_t next = 0;
      UpdateAttributes(s.menu, &next);
    }
  }

 private:
  void Rebuild(const pm::WindowState& s) {
    bar_->clear();
    right_->clear();
    for (QMenu* m : menus_) delete m;
    menus_.clear();
    actions_.clear();
    frame_ = s.parent;
    bool right = false;
    NoteChoices(s.menu);
    for (const pm::MenuItemState& item : s.menu) {
      if (item.style & MIS_BUTTONSEPARATOR) right = true;
      Add(right ? static_cast<QWidget*>(right_) : bar_, item);
    }
    right_->setVisible(!right_->actions().isEmpty());
    bar_->adjustSize();
  }

  void Add(QWidget* target, const pm::MenuItemState& item) {
    // The item's slot comes before its submenu's items, as UpdateAttributes walks them.
    const std::size_t slot = actions_.size();
    actions_.emplace_back();
    QAction* action = nullptr;
    if (item.style & MIS_SEPARATOR) {
      action = new QAction(target);
      action->setSeparator(true);
    } else if (item.style & MIS_SUBMENU) {
      auto* menu = new QMenu(MnemonicText(item.text), bar_);
      menu->installEventFilter(new MenuHelpKey(frame_, menu));
      menus_.push_back(menu);
      for (const pm::MenuItemState& sub : item.items) Add(menu, sub);
      if (item.submenu != 0) registry_.NoteSubmenu(item.submenu, hwnd_);
      action = menu->menuAction();
    } else {
      action = new QAction(MnemonicText(item.text), target);
      const HWND frame = frame_;
      const USHORT id = item.id;
      QObject::connect(action, &QAction::triggered, action, [frame, id, action] {
        // Qt has toggled the mark already; only the program's answer may change it.
        {
          QSignalBlocker block(action);
          action->setChecked(action->data().toBool());
        }
        pm::InputMenu(frame, id);
      });
    }
    target->addAction(action);
    actions_[slot] = action;
    // For the geometry file: which model item an action shows.
    action->setProperty("menuId", QVariant::fromValue(static_cast<uint>(item.id)));
    SetAttributes(action, item);
  }

  void UpdateAttributes(const std::vector<pm::MenuItemState>& items, std::size_t* next) {
    for (const pm::MenuItemState& item : items) {
      if (*next >= actions_.size()) return;
      QAction* action = actions_[(*next)++];
      if (action) SetAttributes(action, item);
      UpdateAttributes(item.items, next);
    }
  }

  static bool IsPlain(const pm::MenuItemState& item) { return !(item.style & (MIS_SEPARATOR | MIS_SUBMENU)); }

  // The items between two separators are choices once one of them has carried a mark: all of
  // them show a box, so that screen readers say "not checked" of the others, and the user sees
  // which items are the choices. Commands that are never marked show none.
  void NoteChoices(const std::vector<pm::MenuItemState>& items) {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= items.size(); ++i) {
      if (i < items.size() && !(items[i].style & MIS_SEPARATOR)) continue;
      bool marked = false;
      for (std::size_t j = from; j < i; ++j)
        marked = marked || (IsPlain(items[j]) && (items[j].attribute & MIA_CHECKED));
      for (std::size_t j = from; j < i && marked; ++j) {
        if (IsPlain(items[j])) choices_.insert(items[j].id);
      }
      from = i + 1;
    }
    for (const pm::MenuItemState& item : items) NoteChoices(item.items);
  }

  void SetAttributes(QAction* action, const pm::MenuItemState& item) const {
    QSignalBlocker block(action);
    if (IsPlain(item)) {
      const bool checked = (item.attribute & MIA_CHECKED) != 0;
      action->setData(checked);
      action->setCheckable(checked || choices_.count(item.id) != 0);
      action->setChecked(checked);
    }
    action->setEnabled(!(item.attribute & MIA_DISABLED) && !(item.style & MIS_STATIC));
  }

  QPointer<QMenuBar> bar_;
  QMenuBar* right_ = nullptr;  // child of bar_
  std::vector<QPointer<QMenu>> menus_;
  std::vector<QPointer<QAction>> actions_;  // in the order of a walk through the tree
  std::string shape_;
  std::set<USHORT> choices_;  // ids of the items shown as choices
  HWND frame_ = 0;
};

}  // namespace

std::unique_ptr<Mirror> CreateMenuBar(Registry& registry, const pm::WindowState& state, QWidget* parent) {
  return std::make_unique<MenuBarMirror>(registry, state, parent);
}

}  // namespace view_qt
