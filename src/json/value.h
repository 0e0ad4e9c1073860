#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace json {

struct Value;

using Array = std::vector<Value>;

// Keys are compared as unsigned bytes (std::string's ordering), which is the
// order the writer needs, so members come out sorted without extra work.
// std::less<> allows lookups by std::string_view.
using Object = std::map<std::string, Value, std::less<>>;

// A generic JSON value: null, a boolean, a 64-bit floating-point number, a
// string of UTF-8 bytes (not checked: raw invalid bytes are kept as they are),
// an array or an object. Moving one is cheap; copying is deep.
struct Value {
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data;

  Value() noexcept : data(nullptr) {}
  Value(std::nullptr_t) noexcept : data(nullptr) {}
  Value(bool b) noexcept : data(b) {}
  Value(double d) noexcept : data(d) {}
  Value(int i) noexcept : data(static_cast<double>(i)) {}
  // Without these a string literal would silently become a bool.
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(std::string s) noexcept : data(std::move(s)) {}
  Value(Array a) noexcept : data(std::move(a)) {}
  Value(Object o) noexcept : data(std::move(o)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested containers apart with a work list instead of recursing, so a
  // deeply nested value cannot exhaust the stack when it goes. Copies and ==
  // still recurse.
  ~Value();

  // Each returns nullptr when the value holds another type.
  const bool* AsBool() const { return std::get_if<bool>(&data); }
  const double* AsNumber() const { return std::get_if<double>(&data); }
  const std::string* AsString() const { return std::get_if<std::string>(&data); }
  const Array* AsArray() const { return std::get_if<Array>(&data); }
  Array* AsArray() { return std::get_if<Array>(&data); }
  const Object* AsObject() const { return std::get_if<Object>(&data); }
  Object* AsObject() { return std::get_if<Object>(&data); }

  // The member `key` of an object, or nullptr when this is not an object or
  // has no such member.
  const Value* Find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace json
