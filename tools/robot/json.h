// A small JSON writer for the robot's dumps: one object on one line, strings always valid.
#pragma once

#include <string>
#include <string_view>

namespace robot {

// Quotes text as a JSON string. The program's texts are 8-bit; bytes from 0x80 up are taken
// as Latin-1 and written as \u00XX, so any input gives valid JSON.
std::string JsonString(std::string_view text);

// Builds an object or array: separators and nesting are tracked, values appended in order.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Number(long long value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  const std::string& str() const { return out_; }

 private:
  void Separate();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace robot
