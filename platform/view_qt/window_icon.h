// The icon the program's windows offer the window manager. Private to the Qt view.
#pragma once

#include <QIcon>
#include <QImage>

namespace view_qt {

// The program's own icon resource `own` at its own size, and every other size of the program's
// icon installed in the desktop's icon theme layout (hicolor/NxN/apps/<executable name>.png):
// beside the program, as the build lays it out, or in ../share/icons, as installed.
QIcon WindowIcon(const QImage& own);

}  // namespace view_qt
