// The project's own small JSON reader and writer.
//
// Writer: appends compact JSON (no whitespace) to a byte buffer and never
// fails. Strings escape only '"', '\\' and bytes below 0x20; everything else,
// '/', 0x7F and non-ASCII included, is copied unchanged. `Value` is a generic
// JSON value whose objects keep their members sorted ascending by key bytes.
//
// Reader: `Schema::deserialize` (schema.h) reads strict RFC 8259 JSON and
// reports the first error in text order as an `Error`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvolin::schema::json {

// ---------------------------------------------------------------- errors

struct Error {
  std::string message;     // e.g. "missing field `nodes`"
  std::uint32_t line = 1;  // counted from 1
  std::uint32_t column = 0;  // bytes of that line before the point of detection

  // The message followed by " at line {} column {}".
  std::string to_string() const;

  bool operator==(const Error&) const = default;
};

// A value or the first error met while producing it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// ---------------------------------------------------------------- writer

void write_string(std::string& out, std::string_view text);
void write_uint(std::string& out, std::uint64_t value);
void write_int(std::string& out, std::int64_t value);
// Shortest text that reads back as the same double; NaN and infinities,
// which JSON cannot hold, are written as null.
void write_double(std::string& out, double value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);

class Value;

using Array = std::vector<Value>;

// Members sorted ascending by key bytes; setting a key that exists replaces
// its value.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;

  Value& set(std::string key, Value value);
  const Value* find(std::string_view key) const;
  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  bool operator==(const Object&) const;

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}                          // NOLINT
  Value(bool b) : v_(b) {}                                        // NOLINT
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}              // NOLINT
  Value(std::int64_t i) : v_(i) {}                                // NOLINT
  Value(std::uint64_t u) : v_(u) {}                               // NOLINT
  Value(std::uint32_t u) : v_(static_cast<std::uint64_t>(u)) {}   // NOLINT
  Value(double d) : v_(d) {}                                      // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                      // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}               // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                    // NOLINT
  Value(Array a) : v_(std::move(a)) {}                            // NOLINT
  Value(Object o) : v_(std::move(o)) {}                           // NOLINT

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }

// Appends the compact JSON text of `value`.
void write(std::string& out, const Value& value);

}  // namespace tarvolin::schema::json
