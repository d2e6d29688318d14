// A small JSON reader for the robot's dumps: objects, arrays, strings, numbers, booleans, null.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  // Parses one JSON text; nullopt (and a message in *error) when it is not valid JSON.
  static std::optional<Json> Parse(const std::string& text, std::string* error = nullptr);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool AsBool() const { return bool_; }
  double AsNumber() const { return number_; }
  long AsInt() const { return static_cast<long>(number_); }
  const std::string& AsString() const { return string_; }
  const std::vector<Json>& AsArray() const { return array_; }
  const std::map<std::string, Json>& AsObject() const { return object_; }

  // Member of an object, or a null value when absent (so lookups chain safely).
  const Json& operator[](const std::string& key) const;
  bool Has(const std::string& key) const { return object_.count(key) != 0; }

  // Shorthands for the dump's common shapes.
  std::vector<std::string> Strings() const;  // an array of strings
  std::vector<long> Ints() const;            // an array of numbers

 private:
  friend class JsonParser;
  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<Json> array_;
  std::map<std::string, Json> object_;
};

}  // namespace e2e
