// What screen readers learn of the mirrored windows beyond what Qt's widgets tell of themselves:
// the role of plain widgets, and new lines of a list that only the program writes.
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QString>
#include <QWidget>

namespace view_qt {

// Gives the plain widget `w` the role screen readers see; Qt calls a bare QWidget a filler. Set
// it before anything asks for the widget's accessible interface.
void SetAccessibleRole(QWidget* w, QAccessible::Role role);

// Screen readers hear `box` by its accessible name, what it is for, and its item as its value;
// Qt on Linux names a combo box by its item. Set it before anything asks for the interface.
void NameByPurpose(QComboBox* box);

// Lines `first` to `last` were added at the end of `list`: screen readers hear of the new rows,
// and `text` is announced as a notification of the list's window.
void AnnounceNewLines(QAbstractItemView* list, int first, int last, const QString& text);

}  // namespace view_qt
