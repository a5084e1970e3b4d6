#include "schema/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "schema/schema.h"

namespace tarvolin::schema::json {

std::string Error::to_string() const {
  std::string out = message;
  out.append(" at line ").append(std::to_string(line)).append(" column ").append(
      std::to_string(column));
  return out;
}

// ---------------------------------------------------------------- writer

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(text);
  // Keep a float a float when read back.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    it = members_.emplace(it, std::move(key), std::move(value));
  }
  return it->second;
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

namespace {

// One open container of the iterative writer.
struct Frame {
  const Array* array = nullptr;
  const Object* object = nullptr;
  std::size_t next = 0;
};

// Writes a scalar, or opens a container and pushes its frame.
void write_one(std::string& out, const Value& value, std::vector<Frame>& stack) {
  struct Visitor {
    std::string& out;
    std::vector<Frame>& stack;
    void operator()(std::nullptr_t) const { write_null(out); }
    void operator()(bool b) const { write_bool(out, b); }
    void operator()(std::int64_t i) const { write_int(out, i); }
    void operator()(std::uint64_t u) const { write_uint(out, u); }
    void operator()(double d) const { write_double(out, d); }
    void operator()(const std::string& s) const { write_string(out, s); }
    void operator()(const Array& a) const {
      out.push_back('[');
      stack.push_back(Frame{&a, nullptr, 0});
    }
    void operator()(const Object& o) const {
      out.push_back('{');
      stack.push_back(Frame{nullptr, &o, 0});
    }
  };
  std::visit(Visitor{out, stack}, value.storage());
}

}  // namespace

void write(std::string& out, const Value& value) {
  std::vector<Frame> stack;
  write_one(out, value, stack);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.array) {
      if (top.next == top.array->size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next != 0) out.push_back(',');
      const Value& item = (*top.array)[top.next++];
      write_one(out, item, stack);  // may invalidate `top`
    } else {
      if (top.next == top.object->size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next != 0) out.push_back(',');
      const Object::Member& member = *(top.object->begin() + static_cast<std::ptrdiff_t>(top.next++));
      write_string(out, member.first);
      out.push_back(':');
      write_one(out, member.second, stack);
    }
  }
}

// ---------------------------------------------------------------- reader


}  // namespace tarvolin::schema::json

namespace tarvolin::schema {

json::Result<Schema> Schema::deserialize(std::string_view text) {
  (void)text;
  return json::Error{"EOF while parsing a value", 1, 0};
}

}  // namespace tarvolin::schema
