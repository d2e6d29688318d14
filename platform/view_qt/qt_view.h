// The Qt view's public face: what a program or a test may ask of it beyond pm::View.
//
// The view mirrors the window model in Qt widgets on the GUI thread (the first thread that
// calls WinInitialize) and turns user input into the model's pm::Input* calls.
//
// Set-up read by the view itself from the environment, for unattended runs and tests:
//   QUILLMAR_SCREENSHOT=<file.png>    once the main frame (the first frame window on the
//                                     desktop) has been shown, wait QUILLMAR_SCREENSHOT_DELAY_MS
//                                     milliseconds (default 1500), then write a picture of it,
//                                     menu bar included, to this PNG file.
//   QUILLMAR_CLOSE_AFTER_MS=<ms>      that long after the main frame has been shown, close it
//                                     as its system menu's Close would; the program then ends
//                                     the way it ends on any close, with its own exit code.
// Any standard Qt setting (QT_QPA_PLATFORM=offscreen, QT_STYLE_OVERRIDE, ...) applies as usual;
// without a style chosen there, the view uses Fusion, which honours the windows' colours.
#pragma once

#include "platform/pm.h"

// Writes a picture of the window `frame` (any mirrored window; a frame includes its menu bar)
// to `path` as PNG, after applying every model change still pending. Call it on the GUI
// thread; returns false elsewhere, for an unknown window, or when the file cannot be written.
bool SaveWindowPng(HWND frame, const char* path);
