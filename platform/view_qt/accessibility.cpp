// What screen readers learn of the mirrored windows beyond what Qt's widgets tell of themselves.
#include "platform/view_qt/accessibility.h"

#include <QAccessibleEvent>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

namespace view_qt {

namespace {

constexpr const char* kRoleProperty = "quillmarAccessibleRole";
constexpr const char* kAnnouncerProperty = "quillmarAnnouncer";
constexpr const char* kNamedBoxProperty = "quillmarNamedBox";

// A drop-down list box as Qt tells of it, except its name. On Linux Qt names a combo box by its
// current item, so a screen reader would read the drive box as "C:"; here the name is what the
// box is for, and the item stays its value.
class NamedComboBox final : public QAccessibleWidget {
 public:
  explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && !widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    if (t == QAccessible::Name || t == QAccessible::Value) {
      return Box()->isEditable() && Box()->lineEdit() ? Box()->lineEdit()->text() : Box()->currentText();
    }
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Box()->view() && Box()->view()->isVisible();
    s.editable = Box()->isEditable();
    return s;
  }

  // The list that drops down, as Qt has it.
  int childCount() const override { return Box()->view() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && Box()->view() ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && Box()->view() && child->object() == Box()->view() ? 0 : -1;
  }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& name) override {
    if (name != showMenuAction() && name != pressAction()) return;
    if (Box()->view() && Box()->view()->isVisible()) {
      Box()->hidePopup();
    } else {
      Box()->showPopup();
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* RoleFactory(const QString& cls, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (cls == QLatin1String("QComboBox") && object->property(kNamedBoxProperty).toBool())
    return new NamedComboBox(static_cast<QComboBox*>(object));
  // Otherwise only the plain QWidget level: every other class keeps the interface Qt made for it.
  if (cls != QLatin1String("QWidget")) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

void InstallFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(RoleFactory);
    return true;
  }();
  (void)installed;
}

// The notification that speaks for a window: screen readers read a notification out when it
// shows, wherever the focus is; Qt 6.4 has no announcement event of its own.
QWidget* AnnouncerOf(QWidget* window) {
  if (auto* existing = window->property(kAnnouncerProperty).value<QWidget*>()) return existing;
  auto* announcer = new QWidget(window);
  SetAccessibleRole(announcer, QAccessible::Notification);
  announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
  announcer->setFocusPolicy(Qt::NoFocus);
  announcer->setGeometry(0, 0, 1, 1);
  announcer->lower();  // beneath the window's content: heard, never seen
  window->setProperty(kAnnouncerProperty, QVariant::fromValue(announcer));
  return announcer;
}

}  // namespace

void SetAccessibleRole(QWidget* w, QAccessible::Role role) {
  InstallFactory();
  w->setProperty(kRoleProperty, static_cast<int>(role));
}

void NameByPurpose(QComboBox* box) {
  InstallFactory();
  box->setProperty(kNamedBoxProperty, true);
}

void AnnounceNewLines(QAbstractItemView* list, int first, int last, const QString& text) {
  if (!QAccessible::isActive() || !list || first > last) return;
  for (int row = first; row <= last; ++row) {
    QAccessibleEvent created(list, QAccessible::ObjectCreated);
    created.setChild(row);
    QAccessible::updateAccessibility(&created);
  }
  QWidget* window = list->window();
  if (!window || !window->isVisible()) return;
  QWidget* announcer = AnnouncerOf(window);
  announcer->hide();
  announcer->setAccessibleName(text);
  announcer->show();
  announcer->lower();
}

}  // namespace view_qt
