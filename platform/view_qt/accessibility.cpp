// What screen readers learn of the mirrored windows beyond what Qt's widgets tell of themselves.
#include "platform/view_qt/accessibility.h"

#include <QAccessibleEvent>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QVariant>

namespace view_qt {

namespace {

constexpr const char* kRoleProperty = "quillmarAccessibleRole";
constexpr const char* kAnnouncerProperty = "quillmarAnnouncers";
constexpr const char* kNextAnnouncerProperty = "quillmarNextAnnouncer";
constexpr const char* kNameLabelProperty = "quillmarNameLabel";
constexpr const char* kNameProperty = "quillmarName";

QAccessibleInterface* RoleFactory(const QString& cls, QObject* object) {
  // Only the plain QWidget level: every other class keeps the interface Qt made for it.
  if (cls != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
  const QVariant role = object->property(kRoleProperty);
  if (!role.isValid()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
}

// The notifications that speak for a window: screen readers read a notification out when it
// shows, wherever the focus is; Qt 6.4 has no announcement event of its own. A reader asks for
// the notification's name when it comes to the event, which may be after the next batch of
// lines: a single notification renamed for each batch was read twice with the later text and
// the earlier batch never. Each batch takes the next of a few, which keeps its text until its
// turn comes round again.
constexpr int kAnnouncers = 8;

QWidget* NextAnnouncer(QWidget* window) {
  QVariantList ring = window->property(kAnnouncerProperty).toList();
  const int next = window->property(kNextAnnouncerProperty).toInt();
  if (ring.size() < kAnnouncers) {
    auto* announcer = new QWidget(window);
    SetAccessibleRole(announcer, QAccessible::Notification);
    announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
    announcer->setFocusPolicy(Qt::NoFocus);
    announcer->setGeometry(0, 0, 1, 1);
    announcer->hide();
    ring.append(QVariant::fromValue(announcer));
    window->setProperty(kAnnouncerProperty, ring);
  }
  auto* announcer = ring.value(next % ring.size()).value<QWidget*>();
  window->setProperty(kNextAnnouncerProperty, (next + 1) % kAnnouncers);
  return announcer;
}

}  // namespace

void SetAccessibleRole(QWidget* w, QAccessible::Role role) {
  static const bool installed = [] {
    QAccessible::installFactory(RoleFactory);
    return true;
  }();
  (void)installed;
  w->setProperty(kRoleProperty, static_cast<int>(role));
}

void LabelField(QWidget* field, const QString& name) {
  auto* label = field->property(kNameLabelProperty).value<QLabel*>();
  if (name.isEmpty()) {
    delete label;
    field->setProperty(kNameLabelProperty, QVariant());
    return;
  }
  if (!label) {
    label = new QLabel(field->parentWidget());
    label->setObjectName(QStringLiteral("nameLabel"));
    label->setTextFormat(Qt::PlainText);
    label->hide();
    field->setProperty(kNameLabelProperty, QVariant::fromValue(label));
  }
  field->setProperty(kNameProperty, name);
  label->setBuddy(field);
  FieldValueChanged(field);
}

void FieldValueChanged(QWidget* field) {
  auto* label = field->property(kNameLabelProperty).value<QLabel*>();
  if (!label) return;
  QString text = field->property(kNameProperty).toString();
  if (auto* combo = qobject_cast<QComboBox*>(field); combo && !combo->currentText().isEmpty()) {
    text += u' ' + combo->currentText();
  }
  // A label with a buddy takes "&" as its mnemonic mark; the name's own stays a character.
  text.replace(u'&', QStringLiteral("&&"));
  if (label->text() != text) label->setText(text);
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
  QWidget* announcer = NextAnnouncer(window);
  if (!announcer) return;
  announcer->hide();
  announcer->setAccessibleName(text);
  announcer->show();
  announcer->lower();
}

}  // namespace view_qt
