// The Qt view's public face: what a program or a test may ask of it beyond pm::View.
//
// The view mirrors the window model in Qt widgets on the GUI thread (the first thread that
// calls WinInitialize) and turns user input into the model's pm::Input* calls. The widgets take
// the model's changes at most once a frame (16 ms), and always its latest state; the model
// itself, which the program and the headless view see, changes at once.
//
// Set-up read by the view itself from the environment, for unattended runs and tests:
//   QUILLMAR_SCREENSHOT=<file.png>    once the main frame (the first frame window on the
//                                     desktop) has been shown, wait QUILLMAR_SCREENSHOT_DELAY_MS
//                                     milliseconds (default 1500), then write a picture of it,
//                                     menu bar included, to this PNG file.
//   QUILLMAR_CLOSE_AFTER_MS=<ms>      that long after the main frame has been shown, close it
//                                     as its system menu's Close would; the program then ends
//                                     the way it ends on any close, with its own exit code.
//   QUILLMAR_GEOMETRY=<file>          from the first show of the main frame on, keep this file
//                                     describing where everything is on the screen, rewritten
//                                     whole (renamed over, never half written) after every
//                                     change that may move, show, hide, enable or fill a widget,
//                                     so that a tool can click what a person would. One record
//                                     a line, fields separated by blanks, rectangles as global
//                                     screen pixels X Y WIDTH HEIGHT, texts as shown (no
//                                     mnemonic marks), last on their line:
//                                       serial N                    counts the rewrites
//                                       window HWND X Y W H TITLE   a window on the desktop,
//                                                                   the main frame first
//                                       control ID X Y W H ENABLED TEXT   a shown control of it
//                                                                   (no TEXT for list boxes)
//                                       row ID N SELECTED INVIEW X Y W H TEXT   line N (from 0)
//                                                                   of list box ID, or of combo
//                                                                   box ID's list while open
//                                       menu ID X Y W H ENABLED TEXT   a menu bar item
//                                       item ID X Y W H ENABLED TEXT   an item of an open menu
//                                       box X Y W H TITLE           an open message box,
//                                       boxtext TEXT                its text,
//                                       button yes|no|ok|cancel X Y W H   one of its buttons
//   QUILLMAR_REPORT_SHOWN=1           when the window system first exposes the main frame,
//                                     print to standard error "quillmar: main window shown N ms
//                                     after process start (wall clock S.U)", the wall clock in
//                                     seconds and microseconds since 1970.
// The session bus (DBUS_SESSION_BUS_ADDRESS, or the desktop's default) carries a job's progress
// (WinSetTaskProgress) to the task bar as the launcher-entry signal of the desktop file named
// after the executable ("application://quillmar.desktop"), and, when the job ends while no
// window of the program is active, a notification whose summary is the window's title and
// whose body is the line that says how it ended; it is looked for when the first job starts.
// The icon theme files of the executable's name beside it (icons/hicolor/NxN/apps, as the
// build lays them out) or in ../share/icons/hicolor (installed) join the frame's own icon.
// Any standard Qt setting of the environment (QT_QPA_PLATFORM=offscreen, QT_STYLE_OVERRIDE, ...)
// applies as usual; Qt's command-line options (-reverse, -style, -platform, ...) do not, as the
// program's arguments have no effect. Without a style chosen, the view uses Fusion, which
// honours the windows' colours.
#pragma once

#include "platform/pm.h"

// Writes a picture of the window `frame` (any mirrored window; a frame includes its menu bar)
// to `path` as PNG, after applying every model change still pending. Call it on the GUI
// thread; returns false elsewhere, for an unknown window, or when the file cannot be written.
bool SaveWindowPng(HWND frame, const char* path);

namespace view_qt {
// Arms QUILLMAR_GEOMETRY and QUILLMAR_REPORT_SHOWN; called once, when the main frame is first
// shown, on the GUI thread.
void ArmTestHooks(HWND frame);
// Tells the geometry file that model changes were applied; called on the GUI thread.
void TestHooksViewChanged();
}  // namespace view_qt

// Writes the icon `pointer` as a `size` x `size` PNG file to `path`: whole multiples of the
// icon's size pixel for pixel, other sizes smoothed. Needs no display and no GUI thread.
// Returns false for a format the view does not draw, an icon that is not square, a size out of
// 1..4096, or a file that cannot be written.
bool ExportPointerPng(const POINTERDEF* pointer, int size, const char* path);
