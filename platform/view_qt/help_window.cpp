// The help window: reads the pages of a help instance through the model's queries and shows
// them in a text browser whose links lead from panel to panel.
#include "platform/view_qt/help_window.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "platform/pm/view.h"
#include "platform/view_qt/accessibility.h"

namespace view_qt {

namespace {

// The length is passed explicitly, so a zero byte inside the text does not cut it short. Quotes
// are escaped along with angle brackets and ampersands, so the result also fits inside an
// attribute value.
QString Escaped(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toHtmlEscaped();
}

// Follow takes this form apart again: "panel" is the scheme and the number the path. InlineHtml
// writes the same form itself, so the three must change together.
QString PanelHref(long id) { return QStringLiteral("panel:%1").arg(id); }

// One line of a panel's text, escaped, its [[ID|text]] links made anchors.
QString InlineHtml(const std::string& line) {
  QString out;
  std::size_t pos = 0;
  for (;;) {
    // A mark that is not found passes npos on to the next search, so testing the last one covers
    // all three. For "See [[12|Setup]]." open is 4, bar 8 and close 14, which gives the ID "12",
    // the text "Setup" and the next search from 16.
    const auto open = line.find("[[", pos);
    const auto bar = open == std::string::npos ? open : line.find('|', open);
    const auto close = bar == std::string::npos ? bar : line.find("]]", bar);
    // An unfinished link is no error: the rest of the line, brackets included, comes out as plain
    // text.
    if (close == std::string::npos) break;
    out += Escaped(line.substr(pos, open - pos));
    const std::string id = line.substr(open + 2, bar - open - 2);
    // Both values go into one arg call, so a "%2" within the ID is not mistaken for a placeholder.
    // The ID is not checked here; Follow ignores one that is not a positive number.
    out += QStringLiteral("<a href=\"panel:%1\">%2</a>")
               .arg(Escaped(id), Escaped(line.substr(bar + 1, close - bar - 1)));
    pos = close + 2;
  }
  return out + Escaped(line.substr(pos));
}

// The help window's own title, so that it is not taken for the program's window it helps with.
QString TitleOf(const pm::HelpLibraryState& library) {
  const QString title = QString::fromStdString(library.windowTitle);
  if (title.isEmpty()) return QStringLiteral("Help");
  return title.endsWith(QStringLiteral("Help"), Qt::CaseInsensitive) ? title
                                                                     : title + QStringLiteral(" Help");
}

class HelpWindow final : public QWidget {
 public:
  explicit HelpWindow(HWND instance) : instance_(instance) {
    setWindowFlag(Qt::Window);
    SetAccessibleRole(this, QAccessible::Window);
    // Closing only hides the window, so its page and Back list are still there when ShowHelpWindow
    // shows it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
    auto* index = new QPushButton(QStringLiteral("&Index"), this);
    back_ = new QPushButton(QStringLiteral("&Back"), this);
    contents->setObjectName(QStringLiteral("contents"));
    index->setObjectName(QStringLiteral("index"));
    back_->setObjectName(QStringLiteral("back"));
    // This has to follow the button's text, because setting the text resets the shortcut to the
    // mnemonic.
    back_->setShortcut(QKeySequence::Back);
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("text"));
    // Links are ours to follow: the browser itself would look for files.
    text_->setOpenLinks(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(index);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(text_, 1);
    resize(560, 440);

    // Escape puts the help away, as it leaves any secondary window.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    connect(contents, &QPushButton::clicked, this, [this] { Go(pm::kHelpContentsPage); });
    connect(index, &QPushButton::clicked, this, [this] { Go(pm::kHelpIndexPage); });
    connect(back_, &QPushButton::clicked, this, [this] { Back(); });
    connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Follow(url); });
  }

  // A new page: the one shown before goes on the Back list.
  void Go(long page) {
    // Render overwrites page_ and enables Back by the history, so the old page is stored first.
    // Asking for the page already shown draws it afresh but adds no entry: pages 3, 5, 5 leave
    // only 3 to go back to.
    if (page_ && *page_ != page) history_.push_back(*page_);
    Render(page);
  }

 private:
  void Back() {
    if (history_.empty()) return;
    const long page = history_.back();
    history_.pop_back();
    // Render and not Go: Go would put the page being left on the list, and Back would then swing
    // between two pages.
    Render(page);
  }

  void Follow(const QUrl& url) {
    bool ok = false;
    const long id = url.path().toLong(&ok);
    if (url.scheme() == QStringLiteral("panel") && ok && id > 0) Go(id);
  }

  void Render(long page) {
    page_ = page;
    back_->setEnabled(!history_.empty());
    // The model is asked anew for each page and nothing is cached, so the instance may have gone
    // since the last one; the window then stays open with a notice.
    const auto library = pm::QueryHelpLibrary(instance_);
    if (!library) {
      setWindowTitle(QString());
      text_->setHtml(QStringLiteral("<p>This help is no longer available.</p>"));
      return;
    }
    setWindowTitle(TitleOf(*library));
    QString html;
    if (page == pm::kHelpContentsPage) {
      html = QStringLiteral("<h2>Contents</h2><ul>");
      for (const auto& p : library->panels)
        html += QStringLiteral("<li><a href=\"%1\">%2</a></li>").arg(PanelHref(p.id), Escaped(p.title));
      html += QStringLiteral("</ul>");
    } else if (page == pm::kHelpIndexPage) {
      html = QStringLiteral("<h2>Index</h2>");
      for (const auto& entry : library->index) {
        html += QStringLiteral("<p><b>%1</b>").arg(Escaped(entry.word));
        for (long id : entry.panels) {
          // The index holds only panel ids, so titles are looked up here. An id without a panel
          // adds no link, but its word stays listed.
          for (const auto& p : library->panels)
            if (p.id == id)
              html += QStringLiteral("<br>&nbsp;&nbsp;<a href=\"%1\">%2</a>")
                          .arg(PanelHref(id), Escaped(p.title));
        }
        html += QStringLiteral("</p>");
      }
    } else {
      const pm::HelpPanelState* panel = nullptr;
      for (const auto& p : library->panels)
        if (p.id == page) panel = &p;
      if (!panel) {
        html = QStringLiteral("<p>There is no help page %1.</p>").arg(page);
      } else {
        // The panel's text is appended after arg has run, so percent signs in it stay as they are.
        html = QStringLiteral("<h2>%1</h2>").arg(Escaped(panel->title)) + PanelTextToHtml(panel->text);
      }
    }
    text_->setHtml(html);
  }

  HWND instance_;
  QTextBrowser* text_ = nullptr;
  QPushButton* back_ = nullptr;
  std::optional<long> page_;
  std::vector<long> history_;
};

// The map is never destroyed, so no window pointers are torn down at program exit. A QPointer
// turns null by itself when its window is deleted.
std::map<HWND, QPointer<HelpWindow>>& Windows() {
  static auto* windows = new std::map<HWND, QPointer<HelpWindow>>;
  return *windows;
}

}  // namespace

// Works line by line with at most one block open. "Intro", "more", "- one", "  two" become
// "<p>Intro more</p><ul><li>one two</li></ul>".
QString PanelTextToHtml(const std::string& text) {
  enum class Block { None, Paragraph, List, Pre };
  Block block = Block::None;
  QString html;
  auto close = [&] {
    switch (block) {
      case Block::Paragraph:
        html += QStringLiteral("</p>");
        break;
      case Block::List:
        // The last item is left open until here so that continuation lines can still join it.
        html += QStringLiteral("</li></ul>");
        break;
      case Block::Pre:
        html += QStringLiteral("</pre>");
        break;
      case Block::None:
        break;
    }
    block = Block::None;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // For a last line without a newline this steps past the end of the text, which ends the loop.
    start = end + 1;
    // This test comes first, so the continuation branch below can rely on finding a character that
    // is not a blank.
    if (line.find_first_not_of(' ') == std::string::npos) {
      close();
    } else if (line.rfind("- ", 0) == 0) {
      if (block == Block::List) {
        html += QStringLiteral("</li><li>");
      } else {
        close();
        html += QStringLiteral("<ul><li>");
        block = Block::List;
      }
      html += InlineHtml(line.substr(2));
    } else if (line.rfind("  ", 0) == 0 && block == Block::List) {
      // The continuation of a list item.
      html += QLatin1Char(' ') + InlineHtml(line.substr(line.find_first_not_of(' ')));
    } else if (line.rfind("  ", 0) == 0) {
      // The newline goes between lines, not after each, so the block gets no empty last line. Only
      // two blanks are cut off; deeper indentation survives.
      if (block == Block::Pre) {
        html += QLatin1Char('\n');
      } else {
        close();
        html += QStringLiteral("<pre>");
        block = Block::Pre;
      }
      html += InlineHtml(line.substr(2));
    } else if (block == Block::Paragraph) {
      html += QLatin1Char(' ') + InlineHtml(line);
    } else {
      close();
      html += QStringLiteral("<p>") + InlineHtml(line);
      block = Block::Paragraph;
    }
  }
  close();
  return html;
}

void ShowHelpWindow(HWND helpInstance, long page) {
  QPointer<HelpWindow>& window = Windows()[helpInstance];
  // The reference is to the map's own slot, so this fills it on first use and refills it if the
  // window has been deleted.
  if (!window) window = new HelpWindow(helpInstance);
  window->Go(page);
  window->show();
  window->raise();
  window->activateWindow();
}

QWidget* HelpWindowOf(HWND helpInstance) {
  // Looked up with find, since indexing would add an empty entry for an instance merely asked
  // about.
  auto it = Windows().find(helpInstance);
  return it == Windows().end() ? nullptr : it->second.data();
}

}  // namespace view_qt
