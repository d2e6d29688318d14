// The help library format: what the parser accepts, every error it reports, and the compiled
// form's header that refuses truncated and damaged files.
#include <gtest/gtest.h>

#include <string>

#include "platform/pm/help_library.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

using pm::help::Library;

const char kGood[] =
    ".title Test help\n"
    ".using 30\n"
    "\n"
    ".panel 10 First panel\n"
    ".index Drive; target\n"
    "\n"
    "Text of the first panel, see [[20|the second]].\n"
    "\n"
    "\n"
    ".panel 20 Second panel\n"
    ".index drive\n"
    "# a comment, not text\n"
    "Back to [[10|the first]] or [[30|help]].\n"
    ".panel 30 Using help\n"
    "How to use help.\n";

TEST(HelpLibrary, SourceGivesPanelsInOrderWithTheirParts) {
  Library lib;
  std::string error;
  ASSERT_TRUE(pm::help::ParseSource(kGood, &lib, &error)) << error;
  EXPECT_EQ(lib.title, "Test help");
  EXPECT_EQ(lib.usingPanel, 30);
  ASSERT_EQ(lib.panels.size(), 3u);
  EXPECT_EQ(lib.panels[0].id, 10);
  EXPECT_EQ(lib.panels[0].title, "First panel");
  // Blank lines around the text belong to the source's layout; comments are not text.
  EXPECT_EQ(lib.panels[0].text, "Text of the first panel, see [[20|the second]].\n");
  // The "# a comment" line sits between the .index line and this text in the source and must leave
  // no trace, not even an empty line.
  EXPECT_EQ(lib.panels[1].text, "Back to [[10|the first]] or [[30|help]].\n");
  // Links are collected in the order they stand in the text, without their brackets and labels.
  EXPECT_EQ(lib.panels[1].links, (std::vector<long>{10, 30}));
  EXPECT_EQ(lib.panels[2].title, "Using help");
  // Find gives the address of the element inside lib.panels, not a copy, and null for an id that
  // no panel has.
  EXPECT_EQ(lib.Find(20), &lib.panels[1]);
  EXPECT_EQ(lib.Find(40), nullptr);
}

// Panel 10 lists "Drive; target" and panel 20 lists "drive". The semicolon splits the first into
// two words, and the two spellings of the second share one entry, which keeps the spelling met
// first and gathers panels 10 and 20.
TEST(HelpLibrary, IndexJoinsAWordAcrossCaseAndSortsIt) {
  Library lib;
  ASSERT_TRUE(pm::help::ParseSource(kGood, &lib, nullptr));
  const auto index = lib.Index();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].word, "Drive");
  EXPECT_EQ(index[0].panels, (std::vector<long>{10, 20}));
  EXPECT_EQ(index[1].word, "target");
  EXPECT_EQ(index[1].panels, (std::vector<long>{10}));
}

// Parses the same text directly and by way of the compiled form, then compares panel by panel. The
// size check has to be fatal, because the loop indexes both vectors with one counter.
TEST(HelpLibrary, CompiledLibraryReadsBackAsItsSource) {
  const std::string compiled = pm::help::CompileLibrary(kGood);
  Library fromSource, fromLibrary;
  ASSERT_TRUE(pm::help::ParseSource(kGood, &fromSource, nullptr));
  std::string error;
  ASSERT_TRUE(pm::help::ParseLibrary(compiled, &fromLibrary, &error)) << error;
  ASSERT_EQ(fromLibrary.panels.size(), fromSource.panels.size());
  for (std::size_t i = 0; i < fromSource.panels.size(); ++i) {
    EXPECT_EQ(fromLibrary.panels[i].id, fromSource.panels[i].id);
    EXPECT_EQ(fromLibrary.panels[i].text, fromSource.panels[i].text);
  }
}

// One row of bad source with the exact message it must produce, so rewording a parser message
// means changing its row too.
struct SourceError {
  const char* name;
  const char* source;
  const char* error;
};

class HelpSourceErrors : public ::testing::TestWithParam<SourceError> {};

TEST_P(HelpSourceErrors, AreRefusedWithTheirLineOrPanel) {
  Library lib;
  // A marker set before the call: a parser that cleared or filled the result before finding the
  // error would overwrite it.
  lib.title = "untouched";
  std::string error;
  EXPECT_FALSE(pm::help::ParseSource(GetParam().source, &lib, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(lib.title, "untouched");  // nothing half parsed is handed out
}

INSTANTIATE_TEST_SUITE_P(
    Table, HelpSourceErrors,
    ::testing::Values(
        SourceError{"DuplicatePanel", ".panel 1 A\nx\n.panel 1 B\n", "line 3: panel 1 defined twice"},
        SourceError{"LinkToMissingPanel", ".panel 1 A\nsee [[2|two]]\n", "panel 1: link to missing panel 2"},
        SourceError{"TextOutsideAPanel", ".title T\nstray text\n.panel 1 A\n",
                    "line 2: text outside a panel"},
        SourceError{"IndexOutsideAPanel", ".index word\n.panel 1 A\n", "line 1: .index outside a panel"},
        SourceError{"NoPanels", ".title T\n# only a comment\n", "line 2: no panels"},
        SourceError{"PanelWithoutTitle", ".panel 7\n", "line 1: panel 7 has no title"},
        SourceError{"PanelIdZero", ".panel 0 Zero\n", "line 1: bad panel id '0'"},
        SourceError{"PanelIdBeyondSixteenBits", ".panel 65536 Big\n", "line 1: bad panel id '65536'"},
        SourceError{"PanelIdNotANumber", ".panel 1x Odd\n", "line 1: bad panel id '1x'"},
        SourceError{"UnknownDirective", ".panel 1 A\n.pannel 2 B\n", "line 2: unknown directive '.pannel'"},
        SourceError{"DirectiveRunOn", ".panel1 A\n", "line 1: unknown directive '.panel1'"},
        SourceError{"UnclosedLink", ".panel 1 A\n[[1|self\n]]\n", "panel 1: unclosed link"},
        SourceError{"LinkWithoutBar", ".panel 1 A\n[[1]]\n", "panel 1: link without '|'"},
        SourceError{"LinkWithoutText", ".panel 1 A\n[[1| ]]\n", "panel 1: link without text"},
        SourceError{"LinkIdNotANumber", ".panel 1 A\n[[one|x]]\n", "panel 1: bad link id 'one'"},
        SourceError{"UsingMissingPanel", ".using 9\n.panel 1 A\n", "line 1: .using names missing panel 9"},
        SourceError{"UsingTwice", ".using 1\n.using 1\n.panel 1 A\n", "line 2: .using given twice"}),
    testsupport::RowName());

// The bytes are an owned string, since many rows build them from temporaries that a plain pointer
// would outlive.
struct Damage {
  const char* name;
  std::string bytes;
  const char* error;
};

std::string Compiled() { return pm::help::CompileLibrary(kGood); }

// Takes the string by value, so the edit stays in a copy. The index is not checked and must lie
// inside the string.
std::string WithByte(std::string s, std::size_t at, char c) {
  s[at] = c;
  return s;
}

class HelpLibraryDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(HelpLibraryDamage, IsRefused) {
  Library lib;
  std::string error;
  EXPECT_FALSE(pm::help::ParseLibrary(GetParam().bytes, &lib, &error));
  EXPECT_EQ(error, GetParam().error);
  // A refused library leaves no panels behind, even where the header was good and the source
  // inside it was not.
  EXPECT_TRUE(lib.panels.empty());
}

// A header line gives magic, version, length and checksum, and the rows break one part at a time.
// Cutting at the newline leaves no complete header, while keeping it (the + 1) leaves a good
// header whose body is missing, so the two messages differ. OneByteChanged keeps the length right,
// which leaves the content check to notice. substr(6) drops "QHLP 1" so that another version can
// take its place. The last row shows that CompileLibrary does not validate: the duplicate surfaces
// when the library is parsed, with lines counted from the source and not from the header.
INSTANTIATE_TEST_SUITE_P(
    Table, HelpLibraryDamage,
    ::testing::Values(
        Damage{"Empty", "", "not a help library"}, Damage{"SourceWithoutHeader", kGood, "not a help library"},
        Damage{"HeaderOnlyNoNewline", Compiled().substr(0, Compiled().find('\n')), "not a help library"},
        Damage{"TruncatedByOneByte", Compiled().substr(0, Compiled().size() - 1), "truncated help library"},
        Damage{"TruncatedToTheHeader", Compiled().substr(0, Compiled().find('\n') + 1),
               "truncated help library"},
        Damage{"TrailingBytes", Compiled() + "x", "help library with trailing bytes"},
        Damage{"OneByteChanged", WithByte(Compiled(), Compiled().size() - 3, 'Q'), "damaged help library"},
        Damage{"OtherVersion", "QHLP 2" + Compiled().substr(6), "unsupported help library version"},
        Damage{"NegativeLength", "QHLP 1 -5 00000000\nabcde", "not a help library"},
        Damage{"ShortChecksum", "QHLP 1 5 0\nabcde", "not a help library"},
        Damage{"LowerCaseMagic", "qhlp" + Compiled().substr(4), "not a help library"},
        Damage{"GoodHeaderBadSource", pm::help::CompileLibrary(".panel 1 A\n.panel 1 B\n"),
               "line 2: panel 1 defined twice"}),
    testsupport::RowName());

}  // namespace
