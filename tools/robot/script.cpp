// Parsing of the robot's script language.
#include "script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace robot {
namespace {

// Also drops the carriage return that std::getline leaves on lines ending in CR LF, since the
// script is read in binary mode.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string TrimLeft(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Splits off the first word of s; s keeps the rest with leading blanks removed.
std::string NextWord(std::string& s) {
  s = TrimLeft(s);
  std::size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  // Empty when s holds only blanks; the number parsers reject an empty word, so a missing argument
  // is reported.
  std::string word = s.substr(0, end);
  s = TrimLeft(s.substr(end));
  return word;
}

// Takes the whole word as a decimal number from lo to hi, both included; out is untouched on
// failure. The empty word needs its own test, since strtol would give 0 with nothing left over.
bool ParseInt(const std::string& word, long lo, long hi, int& out) {
  if (word.empty()) return false;
  // strtol sets errno on overflow but does not clear it, so an old error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseSeconds(const std::string& word, double& out) {
  if (word.empty()) return false;
  char* end = nullptr;
  // strtod also accepts "inf" and "nan". NaN passes both range comparisons, so the isfinite test
  // has to catch it.
  const double v = std::strtod(word.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || v <= 0 || v > 3600) return false;
  out = v;
  return true;
}

// Parses the arguments of one command into cmd; returns an error text or "".
std::string ParseArguments(const std::string& name, std::string rest, Command& cmd) {
  auto needId = [&]() -> std::string {
    const std::string word = NextWord(rest);
    // The upper bound keeps the id within the USHORT that the player casts it to.
    if (!ParseInt(word, 0, 65535, cmd.id)) return "expected a window id, got '" + word + "'";
    return "";
  };
  auto noMore = [&]() -> std::string { return rest.empty() ? "" : "unexpected '" + rest + "'"; };
  cmd.seconds = kDefaultTimeout;

  if (name == "click" || name == "menu" || name == "enter") {
    cmd.op = name == "click" ? Op::Click : name == "menu" ? Op::Menu : Op::Enter;
    if (auto e = needId(); !e.empty()) return e;
    return noMore();
  }
  if (name == "select") {
    cmd.op = Op::Select;
    if (auto e = needId(); !e.empty()) return e;
    // No index at all is accepted and leaves numbers empty. Whether the list has such a line is
    // checked only when the command is played.
    while (!rest.empty()) {
      const std::string word = NextWord(rest);
      int line = 0;
      if (!ParseInt(word, 0, 32767, line)) return "expected a line index, got '" + word + "'";
      cmd.numbers.push_back(line);
    }
    return "";
  }
  if (name == "pick") {
    cmd.op = Op::Pick;
    if (auto e = needId(); !e.empty()) return e;
    const std::string word = NextWord(rest);
    int item = 0;
    if (!ParseInt(word, 0, 32767, item)) return "expected an item index, got '" + word + "'";
    // The player reads numbers[0] unchecked, so a pick must not get through without its item.
    cmd.numbers.push_back(item);
    return noMore();
  }
  if (name == "type") {
    cmd.op = Op::Type;
    if (auto e = needId(); !e.empty()) return e;
    // May be empty. Blanks at the end of the line are already gone, trimmed before the command was
    // split.
    cmd.text = rest;  // verbatim, inner blanks kept
    return "";
  }
  if (name == "answer") {
    cmd.op = Op::Answer;
    cmd.text = NextWord(rest);
    if (cmd.text != "yes" && cmd.text != "no" && cmd.text != "ok")
      return "expected yes, no or ok, got '" + cmd.text + "'";
    return noMore();
  }
  if (name == "wait-idle") {
    cmd.op = Op::WaitIdle;
    // NextWord shortens rest as it reads, so noMore below sees only what follows the timeout.
    if (!rest.empty() && !ParseSeconds(NextWord(rest), cmd.seconds)) return "expected a timeout in seconds";
    return noMore();
  }
  if (name == "wait-line") {
    cmd.op = Op::WaitLine;
    // A trailing "-t S" is the timeout; everything before it is the line, blanks and all.
    const std::size_t opt = rest.rfind(" -t ");
    if (opt != std::string::npos) {
      // For "Done -t 5" opt is 4, and the tail from 8 is "5". The search runs from the right, so
      // "a -t 3 -t 5" waits 5 seconds for "a -t 3".
      std::string tail = rest.substr(opt + 4);
      const std::string word = NextWord(tail);
      // A number there is the option; any other word is part of the text.
      const bool numeric = !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) ||
                                             word[0] == '.' || word[0] == '-');
      // With words after the number, as in "copy -t 5 files", the whole stays text. A lone number
      // that is out of range, such as 0 or -1, is an error rather than text.
      if (tail.empty() && numeric) {
        if (!ParseSeconds(word, cmd.seconds)) return "expected a timeout in seconds after -t";
        rest = TrimRight(rest.substr(0, opt));
      }
    }
    if (rest.empty()) return "expected the text of a line";
    cmd.text = rest;
    return "";
  }
  if (name == "help") {
    // F1: on a control or menu item, or with no id on the window itself.
    cmd.op = Op::Help;
    // needId accepts nothing below 0, so -1 cannot clash with a given id.
    cmd.id = -1;
    if (rest.empty()) return "";
    if (auto e = needId(); !e.empty()) return e;
    return noMore();
  }
  if (name == "dump" || name == "close") {
    cmd.op = name == "dump" ? Op::Dump : Op::Close;
    return noMore();
  }
  return "unknown command '" + name + "'";
}

}  // namespace

// Stops at the first bad line and returns its error with no commands, so a script is played whole
// or not at all.
Script ParseScript(const std::string& text) {
  Script script;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so reported numbers match the file.
    ++number;
    std::string rest = TrimRight(raw);
    // A # starts a comment only as the first character after blanks; later in a line it belongs to
    // the arguments.
    if (TrimLeft(rest).empty() || TrimLeft(rest)[0] == '#') continue;
    Command cmd;
    cmd.line = number;
    cmd.source = TrimLeft(rest);
    const std::string name = NextWord(rest);
    if (const std::string e = ParseArguments(name, rest, cmd); !e.empty()) {
      script.error = "line " + std::to_string(number) + ": " + e;
      script.commands.clear();
      return script;
    }
    script.commands.push_back(std::move(cmd));
  }
  // Only the last command counts: a close followed by a dump still gets another close, which the
  // player passes at once if the program has ended. An empty script becomes a single close.
  if (script.commands.empty() || script.commands.back().op != Op::Close) {
    Command close;
    close.op = Op::Close;
    close.line = number + 1;
    close.source = "close (appended)";
    close.seconds = kDefaultTimeout;
    script.commands.push_back(close);
    script.closeAppended = true;
  }
  return script;
}

}  // namespace robot
