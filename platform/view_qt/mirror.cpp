// The registry of mirrored windows: creates, updates, stacks and removes the widgets as the
// model's change notifications arrive.
#include "platform/view_qt/mirror.h"

#include <QGroupBox>
#include <QLabel>
#include <QVariant>
#include <climits>

#include "platform/view_qt/accessibility.h"
#include "platform/view_qt/fonts.h"
#include "platform/view_qt/qt_view.h"

namespace view_qt {

namespace {

bool IsFrameDecoration(const pm::WindowState& s) {
  // The host window manager draws title bar, system menu and min/max buttons.
  return s.cls == WC_TITLEBAR || s.id == FID_SYSMENU || s.id == FID_TITLEBAR || s.id == FID_MINMAX;
}

bool IsField(const pm::WindowState& s) {
  return s.cls == WC_LISTBOX || s.cls == WC_COMBOBOX || s.cls == WC_ENTRYFIELD;
}

bool IsLabel(const pm::WindowState& s) {
  return s.cls == WC_STATIC && (s.style & 0x7F) == SS_TEXT && s.visible && !s.text.empty();
}

bool IsGroup(const pm::WindowState& s) { return s.cls == WC_STATIC && (s.style & 0x7F) == SS_GROUPBOX; }

// What a screen reader calls a field: the nearest text to its left on its line, else the title
// of the group box around it. A list the user cannot reach with the keyboard and that has
// neither only ever shows the program's messages. `label` is the text that named it, if any.
QString AccessibleNameOf(const Mirror& field, const std::vector<Mirror*>& siblings, Mirror** label) {
  const QRect f = field.Widget()->geometry();
  QString name;
  int nearest = INT_MAX;
  *label = nullptr;
  for (Mirror* l : siblings) {
    if (!IsLabel(l->state)) continue;
    const QRect r = l->Widget()->geometry();
    const int gap = f.left() - (r.right() + 1);
    if (gap < -2 || r.center().y() < f.top() || r.center().y() > f.bottom() || gap >= nearest) continue;
    nearest = gap;
    name = FromModel(l->state.text);
    *label = l;
  }
  if (!name.isEmpty()) return name;
  long long smallest = LLONG_MAX;
  for (const Mirror* g : siblings) {
    const QRect r = g->Widget()->geometry();
    const long long area = static_cast<long long>(r.width()) * r.height();
    if (!IsGroup(g->state) || g->state.text.empty() || !r.contains(f) || area >= smallest) continue;
    smallest = area;
    name = FromModel(g->state.text);
  }
  if (name.isEmpty() && field.state.cls == WC_LISTBOX && !(field.state.style & WS_TABSTOP)) {
    name = QStringLiteral("Messages");
  }
  return name;
}

}  // namespace

Mirror::~Mirror() = default;

QRect Mirror::ChildRect(const SWP& child) const {
  return QRect(child.x, state.pos.cy - child.y - child.cy, child.cx, child.cy);
}

Registry::~Registry() = default;

Mirror* Registry::Find(HWND hwnd) const {
  auto it = mirrors_.find(hwnd);
  return it == mirrors_.end() ? nullptr : it->second.get();
}

std::vector<Mirror*> Registry::ChildrenOf(HWND parent) const {
  std::vector<Mirror*> out;
  for (const auto& [hwnd, mirror] : mirrors_) {
    if (mirror->state.parent == parent && mirror->Widget()) out.push_back(mirror.get());
  }
  return out;
}

QWidget* Registry::WindowFor(HWND owner) const {
  for (HWND h = owner; h != 0 && h != HWND_DESKTOP && h != HWND_OBJECT;) {
    if (Mirror* m = Find(h); m && m->Widget()) return m->Widget()->window();
    auto s = pm::QueryWindow(h);
    if (!s) break;
    h = s->parent;
  }
  Mirror* main = Find(mainFrame_);
  return main ? main->Widget() : nullptr;
}

void Registry::Apply(const std::map<HWND, unsigned>& dirty) {
  ++depth_;
  for (const auto& [hwnd, changes] : dirty) Sync(hwnd, changes);
  // A box whose notification went elsewhere is still shown once it is open.
  HWND box = 0;
  if (pm::QueryOpenMessageBox(&box) && box != 0 && !Find(box)) Sync(box, ~0u);
  --depth_;
  if (depth_ > 0) return;

  const std::set<HWND> restacked(std::move(restack_));
  restack_.clear();
  for (HWND parent : restacked) Restack(parent);
  for (HWND top : std::set<HWND>(std::move(layout_))) {
    if (Mirror* m = Find(top)) m->Layout();
  }
  layout_.clear();
  // Labels and fields are placed by now.
  for (HWND parent : restacked) NameFields(parent);
  TestHooksViewChanged();
}

void Registry::Sync(HWND hwnd, unsigned changes) {
  std::optional<pm::WindowState> snapshot = pm::QueryWindow(hwnd);
  if (!snapshot) {
    Destroy(hwnd);
    return;
  }
  if (auto it = submenuOwner_.find(hwnd); it != submenuOwner_.end() && !Find(hwnd)) {
    Sync(it->second, pm::kMenu);
    return;
  }
  Mirror* mirror = Find(hwnd);
  if (!mirror) {
    mirror = Create(*snapshot);
    if (!mirror) {
      // A submenu not seen yet: its change belongs to the menu bar above it.
      if (snapshot->cls == WC_MENU) {
        for (HWND p = snapshot->parent; p != 0 && p != HWND_DESKTOP && p != HWND_OBJECT;) {
          if (Find(p)) {
            Sync(p, pm::kMenu);
            break;
          }
          auto ps = pm::QueryWindow(p);
          if (!ps) break;
          p = ps->parent;
        }
      }
      return;
    }
    changes = ~0u;
  }
  mirror->state = std::move(*snapshot);
  mirror->Apply(mirror->state, changes);
  ApplyCommon(*mirror, mirror->state, changes);
}

Mirror* Registry::Create(const pm::WindowState& s) {
  std::unique_ptr<Mirror> mirror;
  if (s.messageBox) {
    mirror = CreateMessageBox(*this, s, WindowFor(s.owner ? s.owner : s.messageBox->owner));
  } else if (s.parent == HWND_DESKTOP) {
    if (s.cls == WC_MENU) return nullptr;
    mirror = CreateTopLevel(*this, s);
    if (mirror && s.cls == WC_FRAME && mainFrame_ == 0) mainFrame_ = s.hwnd;
  } else {
    if (s.parent == 0 || s.parent == HWND_OBJECT) return nullptr;
    Mirror* parent = Find(s.parent);
    if (!parent) {
      Sync(s.parent, ~0u);
      parent = Find(s.parent);
    }
    if (!parent || !parent->Container()) return nullptr;
    if (parent->IsTopLevel()) {
      if (IsFrameDecoration(s)) return nullptr;
      if (s.cls == WC_MENU) mirror = CreateMenuBar(*this, s, parent->Container());
    }
    if (!mirror) {
      if (s.cls == WC_MENU) return nullptr;  // submenus live in their menu bar
      mirror = CreateControl(*this, s, parent->Container());
    }
    restack_.insert(s.parent);
  }
  if (!mirror || !mirror->Widget()) return nullptr;
  QWidget* w = mirror->Widget();
  // For tests and accessibility tools: which model window a widget shows.
  w->setProperty("hwnd", QVariant::fromValue(static_cast<uint>(s.hwnd)));
  w->setObjectName(QString::number(s.id));
  Mirror* raw = mirror.get();
  mirrors_[s.hwnd] = std::move(mirror);
  return raw;
}

void Registry::ApplyCommon(Mirror& m, const pm::WindowState& s, unsigned changes) {
  if (!m.TakesCommonState()) return;
  QWidget* w = m.IsTopLevel() ? m.Container() : m.Widget();
  if (!w) return;
  if (changes & pm::kPresParams) ApplyPresParams(w, s.presParams);
  if (changes & pm::kEnabled) w->setEnabled(s.enabled);

  if (m.IsTopLevel()) {
    if (changes & (pm::kCreated | pm::kPosition | pm::kVisible)) {
      layout_.insert(m.hwnd());
    }
    return;
  }
  Mirror* parent = Find(s.parent);
  if (changes & (pm::kCreated | pm::kPosition)) {
    restack_.insert(s.parent);  // a position change may be a change of z-order
    if (parent && parent->IsTopLevel()) {
      layout_.insert(parent->hwnd());
    } else {
      Place(m);
    }
    // The children's Qt positions hang on this window's height.
    for (Mirror* child : ChildrenOf(m.hwnd())) Place(*child);
  }
  if (changes & (pm::kCreated | pm::kVisible)) {
    m.Widget()->setVisible(s.visible);
    if (parent && parent->IsTopLevel()) layout_.insert(parent->hwnd());
  }
}

void Registry::Place(Mirror& m) {
  if (m.IsTopLevel() || !m.TakesCommonState()) return;
  Mirror* parent = Find(m.state.parent);
  QWidget* w = m.Widget();
  if (!parent || !w) return;
  w->setGeometry(m.AdjustGeometry(parent->ChildRect(m.state.pos)));
}

void Registry::Restack(HWND parent) {
  // Raise bottom first so the model's top window ends on top.
  std::vector<HWND> order = pm::QueryChildren(parent);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Mirror* m = Find(*it);
    if (m && m->Widget() && !m->Widget()->isWindow()) m->Widget()->raise();
  }
  // A group box is drawn behind the controls it frames whatever its place in the template.
  for (Mirror* child : ChildrenOf(parent)) {
    if (qobject_cast<QGroupBox*>(child->Widget())) child->Widget()->lower();
  }
}

void Registry::NameFields(HWND parent) {
  const std::vector<Mirror*> children = ChildrenOf(parent);
  // A text beside a field labels the nearest field it names; any other it names too, and every
  // field named otherwise, is labelled by a label of its own.
  std::map<Mirror*, std::pair<Mirror*, int>> nearestField;  // label -> field, gap
  std::map<Mirror*, std::pair<QString, Mirror*>> names;     // field -> name, label
  for (Mirror* child : children) {
    child->SiblingsChanged();
    QString name;
    Mirror* label = nullptr;
    // The program's own name for a control wins over what the view reads from the layout.
    if (!child->state.accessibleName.empty()) {
      name = FromModel(child->state.accessibleName);
    } else if (IsField(child->state)) {
      name = AccessibleNameOf(*child, children, &label);
    } else {
      continue;
    }
    child->Widget()->setAccessibleName(name);
    if (!IsField(child->state)) continue;
    names[child] = {name, label};
    if (label) {
      const int gap = child->Widget()->geometry().left() - label->Widget()->geometry().right();
      auto it = nearestField.find(label);
      if (it == nearestField.end() || gap < it->second.second) nearestField[label] = {child, gap};
    }
  }
  for (const auto& [field, named] : names) {
    auto* text = named.second ? qobject_cast<QLabel*>(named.second->Widget()) : nullptr;
    // A shown text with "&" in it would turn it into a mnemonic mark once it has a buddy.
    if (text && nearestField[named.second].first == field && !text->text().contains(u'&')) {
      text->setBuddy(field->Widget());
      LabelField(field->Widget(), QString());
    } else {
      LabelField(field->Widget(), named.first);
    }
  }
  OrderUnlistedLists(parent);
}

void Registry::OrderUnlistedLists(HWND parent) {
  // A list that is no tab stop still takes the focus from Tab, after every control that is one,
  // in the order of the dialog: the message list is the only record of what happened.
  QWidget* last = nullptr;
  std::vector<QWidget*> lists;
  for (HWND h : pm::QueryChildren(parent)) {
    Mirror* m = Find(h);
    if (!m || !m->Widget()) continue;
    if (m->state.style & WS_TABSTOP) {
      last = m->Widget();
    } else if (m->state.cls == WC_LISTBOX) {
      lists.push_back(m->Widget());
    }
  }
  for (QWidget* list : lists) {
    if (last) QWidget::setTabOrder(last, list);
    last = list;
  }
}

void Registry::Destroy(HWND hwnd) {
  auto it = mirrors_.find(hwnd);
  if (it == mirrors_.end()) return;
  mirrors_.erase(it);
  if (hwnd == mainFrame_) mainFrame_ = 0;
  for (auto s = submenuOwner_.begin(); s != submenuOwner_.end();) {
    s = (s->second == hwnd) ? submenuOwner_.erase(s) : std::next(s);
  }
  Sweep();
}

void Registry::Sweep() {
  // Widgets deleted with their parent leave their mirrors behind.
  for (auto it = mirrors_.begin(); it != mirrors_.end();) {
    it = it->second->Widget() ? std::next(it) : mirrors_.erase(it);
  }
}

}  // namespace view_qt
