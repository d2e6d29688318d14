// What screen readers learn of the mirrored windows beyond what Qt's widgets tell of themselves:
// the role of plain widgets, and new lines of a list that only the program writes.
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QString>
#include <QWidget>

namespace view_qt {

// Gives the plain widget `w` the role screen readers see; Qt calls a bare QWidget a filler. Set
// it before anything asks for the widget's accessible interface.
void SetAccessibleRole(QWidget* w, QAccessible::Role role);

// Screen readers find a field's label through the labelled-by relation, which Qt gives a widget
// only from a label whose buddy it is. A field that no text of the window names alone gets a
// label of its own, never shown, holding `name` (none when it is empty). A combo box's own name
// is its value on this desktop and its value is heard nowhere else: its label holds both.
void LabelField(QWidget* field, const QString& name);
// The value of a field labelled so has changed.
void FieldValueChanged(QWidget* field);

// Lines `first` to `last` were added at the end of `list`: screen readers hear of the new rows,
// and `text` is announced as a notification of the list's window.
void AnnounceNewLines(QAbstractItemView* list, int first, int last, const QString& text);

}  // namespace view_qt
