// The robot's script parser and JSON writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "script.h"

namespace {

using robot::Op;

// One table row: a script line and every field its command must have. Fields a line doesn't set
// hold the parser's defaults, so id is 0, numbers and text are empty and seconds is 30.
struct GoodCase {
  const char* line;
  Op op;
  int id;
  std::vector<int> numbers;
  std::string text;
  double seconds;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of GoodCase. A
// failing row is then shown as its script line.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.line; }

class GoodCommand : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodCommand, Parses) {
  const GoodCase& c = GetParam();
  // The explicit close makes every row a script of exactly two commands and keeps the parser from
  // appending its own, which is why closeAppended must be false below.
  const robot::Script s = robot::ParseScript(std::string(c.line) + "\nclose\n");
  ASSERT_EQ(s.error, "") << c.line;
  // Fatal, because commands[0] is read next and would be out of range in an empty list.
  ASSERT_EQ(s.commands.size(), 2u);
  const robot::Command& cmd = s.commands[0];
  EXPECT_EQ(cmd.op, c.op);
  EXPECT_EQ(cmd.id, c.id);
  EXPECT_EQ(cmd.numbers, c.numbers);
  EXPECT_EQ(cmd.text, c.text);
  EXPECT_DOUBLE_EQ(cmd.seconds, c.seconds);
  EXPECT_EQ(cmd.line, 1);
  EXPECT_FALSE(s.closeAppended);
}

// Blanks around a line are dropped, as the menu row shows. A trailing "-t 90" leaves the text and
// becomes the seconds, so that row expects "File saved sucessfully!" and 90.
INSTANTIATE_TEST_SUITE_P(
    Commands, GoodCommand,
    testing::Values(
        GoodCase{"click 1000", Op::Click, 1000, {}, "", 30},
        GoodCase{"  menu 284  ", Op::Menu, 284, {}, "", 30},
        GoodCase{"select 1004 2 4", Op::Select, 1004, {2, 4}, "", 30},
        GoodCase{"select 1004", Op::Select, 1004, {}, "", 30},
        GoodCase{"enter 1004", Op::Enter, 1004, {}, "", 30},
        GoodCase{"pick 1012 1", Op::Pick, 1012, {1}, "", 30},
        // Text is taken verbatim: inner runs of blanks survive.
        GoodCase{"type 1017 \\OUT  DIR", Op::Type, 1017, {}, "\\OUT  DIR", 30},
        GoodCase{"type 1017", Op::Type, 1017, {}, "", 30},
        GoodCase{"answer yes", Op::Answer, 0, {}, "yes", 30},
        GoodCase{"answer ok", Op::Answer, 0, {}, "ok", 30},
        GoodCase{"wait-idle", Op::WaitIdle, 0, {}, "", 30},
        GoodCase{"wait-idle 2.5", Op::WaitIdle, 0, {}, "", 2.5},
        GoodCase{"wait-line CDROM E: loaded!", Op::WaitLine, 0, {}, "CDROM E: loaded!", 30},
        GoodCase{
            "wait-line File saved sucessfully! -t 90", Op::WaitLine, 0, {}, "File saved sucessfully!", 90},
        GoodCase{"wait-line a  b   c", Op::WaitLine, 0, {}, "a  b   c", 30},
        // "-t" inside the text is text when no number ends the line.
        GoodCase{"wait-line x -t y", Op::WaitLine, 0, {}, "x -t y", 30},
        GoodCase{"dump", Op::Dump, 0, {}, "", 30}));

// The script may span several lines. The error is matched whole, including its line number.
struct BadCase {
  const char* script;
  const char* error;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.script)); }

class BadScript : public testing::TestWithParam<BadCase> {};

// A fault anywhere leaves no commands at all, so a caller can't run part of a refused script.
TEST_P(BadScript, NamesLineAndFault) {
  const robot::Script s = robot::ParseScript(GetParam().script);
  EXPECT_EQ(s.error, GetParam().error);
  EXPECT_TRUE(s.commands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadScript,
    testing::Values(BadCase{"clack 1000", "line 1: unknown command 'clack'"},
                    BadCase{"# c\n\nclick", "line 3: expected a window id, got ''"},
                    BadCase{"click 10x", "line 1: expected a window id, got '10x'"},
                    BadCase{"click 70000", "line 1: expected a window id, got '70000'"},
                    BadCase{"click 1000 1001", "line 1: unexpected '1001'"},
                    BadCase{"select 1004 -1", "line 1: expected a line index, got '-1'"},
                    BadCase{"pick 1012", "line 1: expected an item index, got ''"},
                    BadCase{"answer maybe", "line 1: expected yes, no or ok, got 'maybe'"},
                    BadCase{"wait-idle 0", "line 1: expected a timeout in seconds"},
                    BadCase{"wait-idle soon", "line 1: expected a timeout in seconds"},
                    BadCase{"wait-line", "line 1: expected the text of a line"},
                    BadCase{"wait-line x -t 0", "line 1: expected a timeout in seconds after -t"},
                    BadCase{"dump now", "line 1: unexpected 'now'"}));

TEST(Script, CommentsAndBlankLinesAreSkippedAndCloseIsAppended) {
  // The last line ends in CR LF. Since dump accepts no further word, the carriage return must be
  // dropped for this to parse.
  const robot::Script s = robot::ParseScript("# start\n\n   # indented\ndump\r\n");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[0].op, Op::Dump);
  EXPECT_EQ(s.commands[0].line, 4);
  EXPECT_EQ(s.commands[1].op, Op::Close);
  EXPECT_TRUE(s.closeAppended);
}

// Empty input is a valid script whose single command is the appended close.
TEST(Script, EmptyScriptStillCloses) {
  const robot::Script s = robot::ParseScript("");
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].op, Op::Close);
}

// Both fields are std::string because an input may contain a NUL byte, where a plain C string
// would end.
struct EscapeCase {
  std::string in;
  std::string out;
};
// By the escaped form: the input may hold control bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.out; }

class JsonEscape : public testing::TestWithParam<EscapeCase> {};

// JsonString returns the complete literal, so each expected value includes the surrounding quotes.
TEST_P(JsonEscape, Quotes) { EXPECT_EQ(robot::JsonString(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Strings, JsonEscape,
                         testing::Values(EscapeCase{"", "\"\""},
                                         EscapeCase{"D:\\MUSIC\\TRACK05.WAV",
                                                    "\"D:\\\\MUSIC\\\\TRACK05.WAV\""},
                                         EscapeCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                                         EscapeCase{"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
                                         EscapeCase{std::string("\x01\x1f", 2), "\"\\u0001\\u001F\""},
                                         EscapeCase{std::string("\0z", 2), "\"\\u0000z\""},
                                         // 8-bit text: Latin-1, so the result stays valid UTF-8.
                                         EscapeCase{"\xE9\xFF", "\"\\u00E9\\u00FF\""}));

// Covers each place where a comma could go wrong: between array elements, after a nested container
// closes, after a key, and in an empty array.
TEST(JsonWriter, NestsWithCommasInTheRightPlaces) {
  robot::JsonWriter w;
  w.BeginObject();
  w.Key("a").BeginArray().Number(1).Number(-2).EndArray();
  w.Key("b").BeginObject().Key("c").Bool(true).Key("d").Null().EndObject();
  w.Key("e").BeginArray().EndArray();
  w.Key("f").String("x");
  w.EndObject();
  EXPECT_EQ(w.str(), R"({"a":[1,-2],"b":{"c":true,"d":null},"e":[],"f":"x"})");
}

}  // namespace
