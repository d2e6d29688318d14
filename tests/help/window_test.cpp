// The Qt view's help window on the offscreen platform: shown for a help request, titled from
// the help instance, links followed by a click, Back, Contents and Index.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "platform/pm.h"
#include "platform/pm/help_library.h"
#include "platform/view_qt/help_window.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace fs = std::filesystem;

// The index word "window" belongs to panels 1 and 2, "target" only to panel 2, and panel 3 has
// none. Each body has a sentence found in no other panel, which is how the tests tell the pages
// apart.
const char kSource[] =
    ".title Window test\n"
    ".using 3\n"
    ".panel 1 The window\n"
    ".index window\n"
    "About the window; see [[2|the target field]].\n"
    ".panel 2 The target field\n"
    ".index target; window\n"
    "Type a directory.\n"
    ".panel 3 Using help\n"
    "Press F1.\n";

// Each test gets its own library file and help instance, while the anchor block and message queue
// serve the whole suite. The helpers look the window up again on each call instead of keeping a
// pointer, and all but Window() need one to exist, so a test calls Open() first.
class HelpWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Being static, the handles are created once even if the suite is set up again in the same
    // process, as with repeated runs.
    static HAB hab = WinInitialize(0);
    static HMQ hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hab, 0u);
    ASSERT_NE(hmq, 0u);
  }
  void SetUp() override {
    library = fs::temp_directory_path() / ("help-window-" + std::to_string(std::random_device{}()) + ".hlp");
    std::ofstream(library, std::ios::binary) << pm::help::CompileLibrary(kSource);
    const std::string name = library.string();
    HELPINIT hi{};
    hi.cb = 44;
    hi.pszHelpWindowTitle = "Quillmar v7.0704";
    hi.pszHelpLibraryName = name.c_str();
    instance = WinCreateHelpInstance(0, &hi);
    ASSERT_NE(instance, 0u);
  }
  void TearDown() override {
    // The window is found through its instance, so it is closed before the instance is destroyed.
    // A test that opened no help gets null here.
    if (QWidget* w = view_qt::HelpWindowOf(instance)) w->close();
    WinDestroyHelpInstance(instance);
    fs::remove(library);
  }
  // Handles the GUI thread's events until the condition holds; false after the bound.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }
  QWidget* Window() { return view_qt::HelpWindowOf(instance); }
  QTextBrowser* Text() { return Window()->findChild<QTextBrowser*>(QStringLiteral("text")); }
  QPushButton* Button(const char* name) {
    return Window()->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  bool Showing(const char* words) {
    return Text() && Text()->toPlainText().contains(QString::fromUtf8(words));
  }
  // Opens the panel the way the program asks for it and waits for the window to show it.
  void Open(long panel) {
    // The null second parameter marks the first as a panel id. MPFROMSHORT carries 16 bits, so
    // larger panel numbers do not fit.
    WinSendMsg(instance, HM_DISPLAY_HELP, MPFROMSHORT(panel), nullptr);
    // This waits for visibility only, not for the page: with the window already open it returns at
    // once, and the caller must wait for the new text itself. A failed assertion leaves only this
    // helper, not the calling test.
    ASSERT_TRUE(PumpUntil([&] { return Window() && Window()->isVisible(); }));
  }
  // A click in the middle of the first occurrence of these words in the page.
  void ClickOn(const char* words) {
    // The search ignores case by default and starts at the top of the page, so a heading with the
    // same words would be found before a link below it.
    QTextCursor found = Text()->document()->find(QString::fromUtf8(words));
    ASSERT_FALSE(found.isNull()) << words;
    QTextCursor middle(Text()->document());
    // For "target field", 12 characters long, this is 6 past the start, between the two words and
    // well inside the link.
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    const QPoint at = Text()->cursorRect(middle).center();
    // cursorRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // browser widget. Nothing scrolls here, so the words must already be in view.
    QTest::mouseClick(Text()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  fs::path library;
  HWND instance = 0;
};

TEST_F(HelpWindowTest, ShowsThePanelInAWindowTitledFromTheInstance) {
  Open(1);
  // The title is the instance's pszHelpWindowTitle with " Help" added.
  EXPECT_EQ(Window()->windowTitle(), QStringLiteral("Quillmar v7.0704 Help"));
  EXPECT_TRUE(Window()->isWindow());
  EXPECT_TRUE(Showing("The window"));
  EXPECT_TRUE(Showing("About the window; see the target field."));  // the link's text, not its id
  // The first page shown has nothing before it to return to.
  EXPECT_FALSE(Button("back")->isEnabled());
}

TEST_F(HelpWindowTest, AClickedLinkLeadsToItsPanelAndBackReturns) {
  Open(1);
  ClickOn("target field");
  ASSERT_TRUE(PumpUntil([&] { return Showing("Type a directory."); }));
  EXPECT_FALSE(Showing("About the window"));
  ASSERT_TRUE(Button("back")->isEnabled());
  QTest::mouseClick(Button("back"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Showing("About the window"); }));
  // Going back must not count as a new page. If it did, panel 2 would now be behind panel 1 and
  // the button would stay enabled.
  EXPECT_FALSE(Button("back")->isEnabled());
}

TEST_F(HelpWindowTest, ContentsAndIndexListThePanelsAsLinks) {
  Open(3);
  QTest::mouseClick(Button("contents"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Showing("Contents"); }));
  for (const char* title : {"The window", "The target field", "Using help"})
    EXPECT_TRUE(Showing(title)) << title;
  ClickOn("The target field");
  ASSERT_TRUE(PumpUntil([&] { return Showing("Type a directory."); }));

  QTest::mouseClick(Button("index"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Showing("Index"); }));
  const QString page = Text()->toPlainText();
  // In the source "window" comes first, in panel 1, so an index in source order would fail this
  // comparison.
  EXPECT_LT(page.indexOf(QStringLiteral("target")), page.indexOf(QStringLiteral("window")));
  // Back walks the pages in the order they were shown.
  QTest::mouseClick(Button("back"), Qt::LeftButton);
  // The pages so far were panel 3, Contents, panel 2 and Index, so the first Back gives panel 2
  // and the second gives Contents.
  ASSERT_TRUE(PumpUntil([&] { return Showing("Type a directory."); }));
  QTest::mouseClick(Button("back"), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return Showing("Contents"); }));
}

TEST_F(HelpWindowTest, TheProgramsRequestsComeToTheSameWindow) {
  Open(1);
  QWidget* first = Window();
  WinSendMsg(instance, HM_HELP_INDEX, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Showing("Index"); }));
  WinSendMsg(instance, HM_DISPLAY_HELP, nullptr, nullptr);  // help on using help
  // With no panel id in the request, the page comes from ".using 3" in the library.
  ASSERT_TRUE(PumpUntil([&] { return Showing("Press F1."); }));
  // The same pointer shows that the later requests reused the window instead of opening another.
  EXPECT_EQ(Window(), first);
}

struct Markup {
  const char* name;
  const char* text;
  const char* html;
};

class HelpMarkup : public ::testing::TestWithParam<Markup> {};

TEST_P(HelpMarkup, BecomesHtml) {
  // The whole string is compared, so a stray space or line break in the output fails the row.
  EXPECT_EQ(view_qt::PanelTextToHtml(GetParam().text).toStdString(), GetParam().html);
}

// The rows fix how lines are grouped. A blank line ends a paragraph, and a single line break
// becomes a space. Two leading blanks continue a list item when one is open, as in "- a" and "
// more" giving "a more"; otherwise they start a preformatted block, which loses that indent but
// keeps its inner spacing. An unindented line ends either one. Escaping also covers link text, so
// "x<y" becomes "x&lt;y" inside the anchor.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpMarkup,
    ::testing::Values(Markup{"LinesOfAParagraphJoin", "one\ntwo\n\nthree\n", "<p>one two</p><p>three</p>"},
                      Markup{"ListItemsWithContinuations", "Intro:\n- a\n  more\n- b\nafter\n",
                             "<p>Intro:</p><ul><li>a more</li><li>b</li></ul><p>after</p>"},
                      Markup{"IndentedLinesStandAsTheyAre", "Columns:\n  Tr   track\n  AC   audio\nend\n",
                             "<p>Columns:</p><pre>Tr   track\nAC   audio</pre><p>end</p>"},
                      Markup{"LinkBecomesAnAnchor", "see [[12|the drive box]].\n",
                             "<p>see <a href=\"panel:12\">the drive box</a>.</p>"},
                      Markup{"MarkupCharactersAreText", "a <b> & \"c\" [[3|x<y]]\n",
                             "<p>a &lt;b&gt; &amp; &quot;c&quot; <a href=\"panel:3\">x&lt;y</a></p>"}),
    testsupport::RowName());

}  // namespace
