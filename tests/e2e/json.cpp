// The small JSON reader of the end-to-end tests.
#include "json.h"

#include <cstdlib>

namespace e2e {

// Turns JSON text into a tree of Json values by recursive descent, and gives read access to the
// finished tree. Json::Parse runs ParseDocument, which calls ParseValue; that chooses a branch by
// the first character, and arrays and objects call it again for their contents. The parsing
// methods share one cursor, pos_, which moves forward past what they have consumed. A failing step
// records its message through Fail and returns false, which its callers pass straight up.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  bool ParseDocument(Json* out) {
    if (!ParseValue(out, 0)) return false;
    SkipSpace();
    // The whole text must be one value: in "1 2" the cursor stops at the 2 and the parse fails.
    if (pos_ != text_.size()) return Fail("trailing characters");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& what) {
    // The first message wins, so the reported offset belongs to the original failure and not to a
    // caller that gives up later.
    if (error_.empty()) error_ = what + " at offset " + std::to_string(pos_);
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Literal(const char* word) {
    std::string w(word);
    // compare() limits the length to what is left of the text, so a cut-off "tru" is simply
    // unequal and nothing past the end is read.
    if (text_.compare(pos_, w.size(), w) != 0) return Fail("bad literal");
    pos_ += w.size();
    return true;
  }

  bool ParseValue(Json* out, int depth) {
    // The outermost value has depth 0 and each array or object adds one, so a value at depth 65 is
    // refused. This bounds the recursion, and with it the stack, on deeply nested input.
    if (depth > 64) return Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= text_.size()) return Fail("unexpected end");
    char c = text_[pos_];
    if (c == '{') return ParseObject(out, depth);
    if (c == '[') return ParseArray(out, depth);
    if (c == '"') {
      out->type_ = Json::Type::kString;
      return ParseString(&out->string_);
    }
    if (c == 't') {
      out->type_ = Json::Type::kBool;
      out->bool_ = true;
      return Literal("true");
    }
    if (c == 'f') {
      out->type_ = Json::Type::kBool;
      out->bool_ = false;
      return Literal("false");
    }
    if (c == 'n') {
      out->type_ = Json::Type::kNull;
      return Literal("null");
    }
    // Any other first character is tried as a number, so a stray one such as "]" ends in "bad
    // value".
    return ParseNumber(out);
  }

  bool ParseNumber(Json* out) {
    const char* begin = text_.c_str() + pos_;
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // strtod leaves end at begin when it could convert nothing; otherwise the distance between
    // them is the length to skip.
    if (end == begin) return Fail("bad value");
    pos_ += static_cast<std::size_t>(end - begin);
    out->type_ = Json::Type::kNumber;
    out->number_ = value;
    return true;
  }

  // Splits a code point into a lead byte and six-bit continuation bytes. 0x20AC takes the
  // three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
  static void AppendUtf8(std::string* s, unsigned cp) {
    if (cp < 0x80) {
      s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool ParseHex4(unsigned* out) {
    // Checked once up front, so the four reads in the loop stay inside the text.
    if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0xE9. Both letter cases
      // are accepted.
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f')
        v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F')
        v |= static_cast<unsigned>(h - 'A' + 10);
      else
        return Fail("bad \\u escape");
    }
    *out = v;
    return true;
  }

  bool ParseString(std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
      // and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (pos_ >= text_.size()) break;
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out->push_back('"');
          break;
        case '\\':
          out->push_back('\\');
          break;
        case '/':
          out->push_back('/');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          unsigned cp = 0;
          if (!ParseHex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            unsigned low = 0;
            if (!ParseHex4(&low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }

  bool ParseArray(Json* out, int depth) {
    ++pos_;
    out->type_ = Json::Type::kArray;
    SkipSpace();
    // The empty array is handled here because the loop below demands a value first. For the same
    // reason "[1,]" fails after its comma.
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Json item;
      if (!ParseValue(&item, depth + 1)) return false;
      out->array_.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unterminated array");
      char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return Fail("expected , or ]");
    }
  }

  bool ParseObject(Json* out, int depth) {
    ++pos_;
    out->type_ = Json::Type::kObject;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      // Runs after each comma too, so a key must follow it: {"a":1,} fails with "expected a key".
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a key");
      std::string key;
      if (!ParseString(&key)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != ':') return Fail("expected :");
      ++pos_;
      Json value;
      if (!ParseValue(&value, depth + 1)) return false;
      // Assignment through the map means that a repeated key keeps its last value.
      out->object_[key] = std::move(value);
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unterminated object");
      char c = text_[pos_++];
      if (c == '}') return true;
      if (c != ',') return Fail("expected , or }");
    }
  }

  // A reference, not a copy: the text must outlive the parser. Json::Parse meets this by keeping
  // the parser local to the call.
  const std::string& text_;
  std::size_t pos_ = 0;
  std::string error_;
};

std::optional<Json> Json::Parse(const std::string& text, std::string* error) {
  JsonParser parser(text);
  Json value;
  if (!parser.ParseDocument(&value)) {
    // The caller may pass no error pointer. The partly filled value is dropped here, so a failed
    // parse never hands out half a tree.
    if (error != nullptr) *error = parser.error();
    return std::nullopt;
  }
  return value;
}

const Json& Json::operator[](const std::string& key) const {
  // Static, so the returned reference stays valid after the call. Values that are not objects have
  // an empty object_, so indexing them also ends here.
  static const Json kNull;
  auto it = object_.find(key);
  return it == object_.end() ? kNull : it->second;
}

std::vector<std::string> Json::Strings() const {
  std::vector<std::string> out;
  // The item's type is not checked: one that is not a string adds an empty string, so positions
  // and count still match the array.
  for (const Json& item : array_) out.push_back(item.string_);
  return out;
}

std::vector<long> Json::Ints() const {
  std::vector<long> out;
  // The cast drops the fraction, so 2.9 becomes 2; an item that is not a number adds 0.
  for (const Json& item : array_) out.push_back(static_cast<long>(item.number_));
  return out;
}

}  // namespace e2e
