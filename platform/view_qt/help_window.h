// The help window of the Qt view: one top-level window per help instance that shows its
// panels, contents and index, with links between panels and Back.
#pragma once

#include <QString>
#include <string>

#include "platform/pm.h"

class QWidget;

namespace view_qt {

// Shows the help window of the instance at a page (pm::kHelpIndexPage, pm::kHelpContentsPage
// or a panel id), making the window on first use; the page shown before it is kept for Back.
// GUI thread only.
void ShowHelpWindow(HWND helpInstance, long page);

// The instance's help window, or null when none was shown yet. Its children are named
// "text" (the page, a QTextBrowser), "contents", "index" and "back" (push buttons).
QWidget* HelpWindowOf(HWND helpInstance);

// A panel's text as the help window shows it: paragraphs, "- " list items, lines indented by
// two blanks kept as they stand in a fixed-pitch font, and [[ID|text]] as links "panel:ID".
QString PanelTextToHtml(const std::string& text);

}  // namespace view_qt
