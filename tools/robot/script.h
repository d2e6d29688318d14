// The robot's script: one command a line, parsed and checked before the program starts.
#pragma once

#include <string>
#include <vector>

namespace robot {

enum class Op { Click, Menu, Select, Enter, Pick, Type, Answer, WaitIdle, WaitLine, Dump, Close, Help };

struct Command {
  Op op = Op::Dump;
  int line = 0;              // line number in the script, from 1
  std::string source;        // the line as written, for reports
  int id = 0;                // control or menu item id (help: -1 for the window itself)
  std::vector<int> numbers;  // select: lines; pick: the item
  std::string text;          // type, wait-line: the text; answer: yes, no or ok
  double seconds = 0;        // wait-idle, wait-line, answer, close: the timeout
};

inline constexpr double kDefaultTimeout = 30.0;

struct Script {
  std::vector<Command> commands;
  std::string error;  // empty when the script is good: "line N: ..."
  bool closeAppended = false;
};

// Parses a whole script. A script that does not end with close gets one appended, so the
// program always ends.
Script ParseScript(const std::string& text);

}  // namespace robot
