/*
 * Turns a JSON value tree into text, and reads a schema from its JSON text. On the writing side,
 * small writers emit each scalar, and an explicit stack of frames walks arrays and objects, so
 * deep nesting uses heap memory rather than recursion. On the reading side, SchemaReader makes one
 * forward pass over either the object form {"nodes": …, "relationships": …} or the two-element
 * array form, and fills a Schema through set_node and set_rel. Each reader step returns false as
 * soon as it records an error message and byte offset. run turns that offset into a line and
 * column only at the end.
 */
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
  // Bytes at or above 0x20, other than the quote and the backslash, are copied in runs. Bytes of
  // 0x80 and up pass through unchanged, so multi-byte UTF-8 is not escaped here.
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flush the pending unescaped run before writing this byte's escape.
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
  // The tail after the last escaped byte, or the whole text when nothing needed escaping.
  out.append(text.substr(run));
  out.push_back('"');
}

void write_uint(std::string& out, std::uint64_t value) {
  // 24 bytes hold the 20 digits of the largest uint64 value, and also the sign plus 19 digits of
  // the smallest int64.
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
  // JSON has no NaN or infinity, so those values are written as null.
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  char buf[40];
  // Without a format argument, to_chars gives the shortest text that reads back as the same
  // double. For example, 1.0 gives "1", which becomes "1.0" below, while 1e300 gives "1e+300" and
  // is left as it is.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(text);
  // Keep a float a float when read back.
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void write_null(std::string& out) { out.append("null"); }

// lower_bound finds the first member whose key is not less than `key`. An equal key has its value
// replaced; otherwise the new member is inserted at that spot, so members stay ordered by key. For
// example, setting "b" into a, c yields a, b, c. The reference returned is to the stored value.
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

// The same binary search as set, comparing against a string_view; returns nullptr when no member
// has the key.
const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

// Compares the member lists pair by pair in their stored order.
bool Object::operator==(const Object& other) const { return members_ == other.members_; }

namespace {

// One open container of the iterative writer.
struct Frame {
  // Exactly one of array and object is set. write checks array first to choose which one to
  // continue.
  const Array* array = nullptr;
  const Object* object = nullptr;
  // Index of the next item or member to write; when it equals the size, the container is closed.
  std::size_t next = 0;
};

// Writes a scalar, or opens a container and pushes its frame.
void write_one(std::string& out, const Value& value, std::vector<Frame>& stack) {
  // Scalars are written at once. A container only gets its opening bracket and a frame here;
  // write's loop then emits its items.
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

// Each pass either closes the top container or writes its next item, with a comma before every
// item but the first. For example, [1,[2]] gives "[", "1", ",", "[" (a new frame), "2", "]", "]".
void write(std::string& out, const Value& value) {
  std::vector<Frame> stack;
  write_one(out, value, stack);
  while (!stack.empty()) {
    // Taken afresh on every pass, because write_one may push a frame and reallocate the stack.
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
      // Each member is written as its key through write_string, then a colon, then its value.
      const Object::Member& member = *(top.object->begin() + static_cast<std::ptrdiff_t>(top.next++));
      write_string(out, member.first);
      out.push_back(':');
      write_one(out, member.second, stack);
    }
  }
}

// ---------------------------------------------------------------- reader

namespace {

// Syntax error texts.
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";

// Expectations of the schema's parts.
constexpr std::string_view kExpectSchema = "struct Schema";
// Descriptions of the wanted kind, used as the "expected …" part of invalid-type messages.
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectTuple = "a tuple of size 3";
constexpr std::string_view kExpectString = "a string";

// Only these four bytes count as JSON whitespace; form feed or vertical tab stop skip_ws.
bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// Takes an int so it accepts skip_ws and peek_or_null results, where -1 and 0 never count as
// digits.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit, upper or lower case.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks 1 to 4 bytes by range. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Callers in this file never pass a lone surrogate, and never a value
// above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is
// malformed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t i, std::uint32_t& cp) {
  // The caller must ensure `i` is inside `s`, since the lead byte is read without a check.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n;
  std::uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (0x80–0xBF) or 0xF8 and above cannot start a sequence.
    return 0;
  }
  // Checked before reading continuation bytes, so a sequence cut off by the end of the text reads
  // as malformed.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // For example, E2 82 AC gives 0x2 → 0x82 → 0x20AC, with n = 3.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (such as C0 80, which gives 0 below min 0x80), UTF-16 surrogate values,
  // and lead bytes F5–F7, whose values pass U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes are stepped over one at a time without decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t cp;
    std::size_t n = utf8_length(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A found string as error messages show it: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted_for_message(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp;
    std::size_t n = utf8_length(text, i, cp);
    if (n == 0) {  // cannot happen for a string the reader accepted
      cp = 0xFFFD;
      n = 1;
    }
    switch (cp) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case 0: out.append("\\0"); break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out.append("\\u{");
          if (cp >= 0x10) out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 0xF]);
          out.push_back('}');
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

// A float as error messages show it: the shortest digits that read back as
// the same double, written positionally while the decimal point stays within
// 16 digits ("1.5", "100.0", "0.0001"), else in exponent form ("1e30",
// "1.2345678901234568e29", "1e-7").
std::string float_for_message(double value) {
  std::string out;
  // Checked with signbit so -0.0 keeps its sign and prints as "-0.0".
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0) {
    out.append("0.0");
    return out;
  }
  char buf[40];
  // Scientific form gives the shortest round-trip digits plus an exponent. For example, 1.5 gives
  // "1.5e+00", and 0.0001 gives "1e-04".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // from_chars for integers does not accept a leading '+', so it is skipped; leading zeros such as
  // "04" parse as 4.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // The number of zeros that must follow the digits to reach the decimal point. When it is
  // negative, the point falls inside the digits.
  const int k = kk - length;
  // Traces: 100 gives digits "1" and kk 3, so k 2 and "100.0". 1.5 gives digits "15" and kk 1, so
  // k -1 and "1.5". 0.0001 gives kk -3, so "0.0001". 1e-7 gives kk -6, past -5, so "1e-7". 1e30
  // gives kk 31, so "1e30".
  if (k >= 0 && kk <= 16) {
    out.append(digits).append(static_cast<std::size_t>(k), '0').append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk)).push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-kk), '0').append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
  return out;
}

// The one-pass reader of the schema's JSON form. Every operation returns
// false once an error is recorded; the first error is kept.
class SchemaReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit SchemaReader(std::string_view text) : s_(text) {}

  // The schema must be followed by nothing but whitespace. On any error, the partly filled schema
  // is dropped and only the error comes back.
  Result<Schema> run() {
    Schema schema;
    if (read_schema(schema) && end_of_text()) return schema;
    return make_error();
  }

 private:
  std::string_view s_;
  // Byte offset of the next unread byte; it only moves forward.
  std::size_t i_ = 0;
  std::string message_;
  // Byte offset that make_error turns into a line and column.
  std::size_t error_at_ = 0;

  // --- errors and positions

  bool fail_at(std::string_view message, std::size_t index) {
    message_.assign(message);
    error_at_ = index;
    return false;
  }
  // At the point the reader has reached.
  bool fail(std::string_view message) { return fail_at(message, i_); }
  // Including the byte the reader is looking at.
  bool fail_peek(std::string_view message) { return fail_at(message, std::min(s_.size(), i_ + 1)); }

  // The line counts newlines before the error's line start, plus one. The column is a count of
  // bytes from that line start, not of characters.
  Error make_error() const {
    std::string_view before = s_.substr(0, error_at_);
    std::size_t line_start = before.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line = 1 + static_cast<std::size_t>(
                               std::count(before.begin(), before.begin() + line_start, '\n'));
    std::size_t column = error_at_ - line_start;
    auto clamp = [](std::size_t v) {
      // Very large inputs have their line and column capped at UINT32_MAX instead of wrapping.
      return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
    };
    return Error{message_, clamp(line), clamp(column)};
  }

  // --- bytes

  int skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
    // Returns the next non-whitespace byte as 0–255, or -1 at the end of the text, leaving the
    // cursor on that byte.
    return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
  }
  // Returns 0 at the end of the text, which matches no digit, sign, dot or exponent letter, so the
  // number scanners stop there.
  int peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }

  // --- containers

  // Before an object member: the separator and the opening quote of the key.
  // Sets `more` to false at the closing brace (left in place).
  bool has_next_key(bool first, bool& more) {
    // Leaves the cursor on the key's opening quote, or on '}', for the caller to consume. Only
    // after a comma does '}' become "trailing comma".
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofObject);
    if (c == '}') {
      more = false;
      return true;
    }
    more = true;
    // Right after '{', only a quoted key or '}' may follow; `{,` reports "key must be a string".
    if (first) return c == '"' ? true : fail_peek(kKeyMustBeString);
    if (c != ',') return fail_peek(kExpectedObjectCommaOrEnd);
    ++i_;
    c = skip_ws();
    if (c == '"') return true;
    if (c == '}') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofValue);
    return fail_peek(kKeyMustBeString);
  }

  // At the end of the text this reports "EOF while parsing an object", not a missing colon.
  bool colon() {
    int c = skip_ws();
    if (c == ':') {
      ++i_;
      return true;
    }
    return fail_peek(c < 0 ? kEofObject : kExpectedColon);
  }

  // Only ']' and a comma are checked here. Any other byte counts as the start of an element, and
  // the element reader reports its own error.
  bool has_next_element(bool first, bool& more) {
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofList);
    if (c == ']') {
      more = false;
      return true;
    }
    more = true;
    if (first) return true;
    if (c != ',') return fail_peek(kExpectedListCommaOrEnd);
    ++i_;
    c = skip_ws();
    if (c == ']') return fail_peek(kTrailingComma);
    if (c < 0) return fail_peek(kEofValue);
    return true;
  }

  // After the last element of a fixed-length array: only "]" may follow.
  bool end_fixed_array() {
    int c = skip_ws();
    if (c == ']') {
      ++i_;
      return true;
    }
    if (c == ',') {
      ++i_;
      return fail_peek(skip_ws() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return fail_peek(c < 0 ? kEofList : kTrailingCharacters);
  }

  // An error of meaning (wrong length, missing or repeated field) found
  // inside a container takes the position after the reader has moved past
  // what closes that container.
  bool fail_after_close(std::string message, char close) {
    // The error lands just past the closer when the reader stands on it. For arrays it also lands
    // past a comma and the whitespace after it. When anything else follows, the position stays
    // where the reader is.
    int c = skip_ws();
    if (c == close) {
      ++i_;
    } else if (c == ',' && close == ']') {
      ++i_;
      skip_ws();
    }
    return fail(message);
  }

  bool end_of_text() { return skip_ws() < 0 ? true : fail_peek(kTrailingCharacters); }

  // --- the schema

  bool read_schema(Schema& schema) {
    // Either '{' (named fields) or '[' (the two maps in order) starts a schema. Any other value
    // gives "invalid type: …, expected struct Schema".
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c == '{') {
      ++i_;
      return read_schema_object(schema);
    }
    if (c == '[') {
      ++i_;
      return read_schema_array(schema);
    }
    return invalid_type(kExpectSchema);
  }

  bool read_schema_object(Schema& schema) {
    bool have_nodes = false;
    bool have_rels = false;
    std::string key;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!has_next_key(first, more)) return false;
      if (!more) break;
      ++i_;  // the key's opening quote
      if (!parse_str(key)) return false;
      // Other keys are allowed, and their values are checked for syntax and then skipped.
      if (key == "nodes" || key == "relationships") {
        bool& have = key == "nodes" ? have_nodes : have_rels;
        // At this point the reader stands just after the repeated key, before its colon, so the
        // position is there rather than after the object.
        if (have) return fail_after_close("duplicate field `" + key + "`", '}');
        if (!colon()) return false;
        if (key == "nodes" ? !read_node_map(schema) : !read_rel_map(schema)) return false;
        have = true;
      } else {
        if (!colon() || !skip_value()) return false;
      }
    }
    // has_next_key left the reader on '}', so the missing-field error is placed just past it.
    if (!have_nodes) return fail_after_close("missing field `nodes`", '}');
    if (!have_rels) return fail_after_close("missing field `relationships`", '}');
    // Consumes the '}' that has_next_key stopped on.
    ++i_;  // "}"
    return true;
  }

  bool read_schema_array(Schema& schema) {
    bool more = false;
    if (!has_next_element(true, more)) return false;
    // For example, "[]" reports "invalid length 0, …" at the position after ']'.
    if (!more) return fail_after_close("invalid length 0, expected struct Schema with 2 elements", ']');
    if (!read_node_map(schema)) return false;
    if (!has_next_element(false, more)) return false;
    if (!more) return fail_after_close("invalid length 1, expected struct Schema with 2 elements", ']');
    if (!read_rel_map(schema)) return false;
    return end_fixed_array();
  }

  // Any value other than the wanted bracket, or a malformed one, is reported through invalid_type.
  bool open(char bracket, std::string_view expected) {
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != bracket) return invalid_type(expected);
    ++i_;
    return true;
  }

  // Each key is a label, and its value is an array of property-name strings.
  bool read_node_map(Schema& schema) {
    if (!open('{', kExpectMap)) return false;
    std::string label;
    std::vector<std::string> names;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!has_next_key(first, more)) return false;
      if (!more) break;
      ++i_;
      if (!parse_str(label) || !colon() || !read_names(names)) return false;
      schema.set_node(label, PropertySet(std::move(names)));
      // The vector was moved from, so clear leaves it empty before the next label's names.
      names.clear();
    }
    ++i_;  // "}"
    return true;
  }

  // Each key is a relationship type, and its value is a [source, target, [property names]] triple.
  bool read_rel_map(Schema& schema) {
    if (!open('{', kExpectMap)) return false;
    std::string type;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!has_next_key(first, more)) return false;
      if (!more) break;
      ++i_;
      if (!parse_str(type) || !colon()) return false;
      RelType rel;
      if (!read_triple(rel)) return false;
      schema.set_rel(type, std::move(rel));
    }
    ++i_;  // "}"
    return true;
  }

  bool read_triple(RelType& rel) {
    if (!open('[', kExpectTuple)) return false;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < 3; ++k) {
      bool more = false;
      if (!has_next_element(k == 0, more)) return false;
      if (!more) {
        // For example, ["A","B"] reaches this point with k = 2 and reports "invalid length 2,
        // expected a tuple of size 3".
        return fail_after_close(
            "invalid length " + std::to_string(k) + ", expected a tuple of size 3", ']');
      }
      bool ok = k == 0   ? read_string(rel.source)
                : k == 1 ? read_string(rel.target)
                         : read_names(names);
      if (!ok) return false;
    }
    rel.properties = PropertySet(std::move(names));
    return end_fixed_array();
  }

  // A JSON array of strings.
  bool read_names(std::vector<std::string>& names) {
    // An empty array is accepted and gives no names.
    if (!open('[', kExpectSequence)) return false;
    for (bool first = true;; first = false) {
      bool more = false;
      if (!has_next_element(first, more)) return false;
      if (!more) break;
      names.emplace_back();
      if (!read_string(names.back())) return false;
    }
    ++i_;  // "]"
    return true;
  }

  // Unlike parse_str, this expects to find the opening quote itself.
  bool read_string(std::string& out) {
    int c = skip_ws();
    if (c < 0) return fail_peek(kEofValue);
    if (c != '"') return invalid_type(kExpectString);
    ++i_;
    return parse_str(out);
  }

  // --- a value of the wrong kind

  // Reads the scalar that stands where `expected` was wanted and records
  // "invalid type: {found}, expected {expected}" after it; a container is
  // named by its opening bracket alone. A malformed value gives its own
  // syntax error instead.
  bool invalid_type(std::string_view expected) {
    // For example, "nodes": 5 gives "invalid type: integer `5`, expected a map". For a bracket,
    // the cursor does not move, so the error position stands before it.
    std::string found;
    int c = peek_or_null();
    switch (c) {
      case 'n':
        ++i_;
        if (!parse_ident("ull")) return false;
        found = "null";
        break;
      case 't':
        ++i_;
        if (!parse_ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        ++i_;
        if (!parse_ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '"': {
        ++i_;
        std::string text;
        if (!parse_str(text)) return false;
        found = "string " + quoted_for_message(text);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!parse_number(found)) return false;
          break;
        }
        return fail_peek(kExpectedValue);
    }
    std::string message = "invalid type: ";
    message.append(found).append(", expected ").append(expected);
    return fail(message);
  }

  // Checks only the remaining letters of null, true or false. A letter directly after them, as in
  // "nullx", is left for the next step to reject.
  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return fail(kEofValue);
      if (s_[i_++] != expected) return fail(kExpectedIdent);
    }
    return true;
  }

  // A number, described as error messages show it ("integer `5`",
  // "floating point `1.5`").
  bool parse_number(std::string& found) {
    // Follows the JSON number grammar. Non-negative integers that fit uint64 are reported as
    // integers, as are negative ones down to -2^63. Anything else becomes a float. For example,
    // "18446744073709551616" exceeds uint64, so it is shown as floating point
    // `1.8446744073709552e19`.
    const std::size_t start = i_;
    bool negative = false;
    // Callers only come here when the byte is '-' or a digit, so reading it needs no bounds check.
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return fail(kEofValue);
    char first = s_[i_++];
    if (first == '0') {
      // A leading zero may not be followed by another digit, so "01" is an invalid number.
      if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek_or_null())) ++i_;
    } else {
      return fail(kInvalidNumber);
    }
    bool is_float = false;
    if (peek_or_null() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits_from = i_;
      while (is_digit(peek_or_null())) ++i_;
      // "1." at the end of the text reports EOF, while "1.x" reports an invalid number.
      if (i_ == digits_from) return fail_peek(i_ < s_.size() ? kInvalidNumber : kEofValue);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      ++i_;
      if (peek_or_null() == '+' || peek_or_null() == '-') ++i_;
      if (i_ >= s_.size()) return fail(kEofValue);
      if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
    std::string_view token = s_.substr(start, i_ - start);
    if (!is_float) {
      std::string_view magnitude = negative ? token.substr(1) : token;
      std::uint64_t u = 0;
      auto res = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
      if (res.ec == std::errc()) {
        if (!negative) {
          found = "integer `" + std::to_string(u) + "`";
          return true;
        }
        // -0 and magnitudes beyond the signed range are read as floats.
        if (u != 0 && u <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          found = "integer `" + std::string(token) + "`";
          return true;
        }
      }
    }
    double d = 0;
    auto res = std::from_chars(token.data(), token.data() + token.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      // A positive exponent means the value was too large, as with "1e400". "1e-400" instead reads
      // as zero, keeping its sign.
      if (decimal_exponent(token) > 0) return fail(kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;  // too small to hold: it reads as zero
    } else if (!std::isfinite(d)) {
      return fail(kNumberOutOfRange);
    }
    found = "floating point `" + float_for_message(d) + "`";
    return true;
  }

  // Roughly where the leading digit of a valid number token stands (its
  // power of ten plus one); only its sign matters, to tell a number too large
  // to hold from one too small.
  static long long decimal_exponent(std::string_view token) {
    // Examples: "123.4e5" gives 3 + 5 = 8 (1.234×10^7). "0.001e-400" gives -2 - 400 = -402.
    std::size_t k = token[0] == '-' ? 1 : 0;
    long long int_digits = 0;
    long long leading_frac_zeros = 0;
    bool nonzero = false;
    for (; k < token.size() && is_digit(token[k]); ++k) {
      if (token[k] != '0') nonzero = true;
      if (nonzero) ++int_digits;
    }
    if (k < token.size() && token[k] == '.') {
      for (++k; k < token.size() && is_digit(token[k]); ++k) {
        if (!nonzero && token[k] == '0') ++leading_frac_zeros;
        if (token[k] != '0') nonzero = true;
      }
    }
    long long exp = 0;
    if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
      ++k;
      bool neg = false;
      // parse_number already required a digit after the optional sign, so token[k] exists here.
      if (token[k] == '+' || token[k] == '-') neg = token[k++] == '-';
      for (; k < token.size(); ++k) {
        // Capped at 2^40 so that a very long exponent cannot overflow; only the sign of the result
        // is used.
        exp = std::min<long long>(exp * 10 + (token[k] - '0'), 1LL << 40);
      }
      if (neg) exp = -exp;
    }
    return (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
  }

  // --- strings

  // After the opening quote: the decoded text up to the closing quote.
  bool parse_str(std::string& out) {
    // Text between escapes is copied in runs. UTF-8 is checked once for the whole decoded string,
    // so a bad byte anywhere is reported just after the closing quote.
    out.clear();
    std::size_t run = i_;
    for (;;) {
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return fail(kEofString);
      char c = s_[i_];
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        return valid_utf8(out) ? true : fail(kInvalidCodePoint);
      }
      if (c == '\\') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        if (!parse_escape(out)) return false;
        run = i_;
        continue;
      }
      // The position is placed just after the control byte.
      ++i_;
      return fail(kControlCharacter);
    }
  }

  bool parse_escape(std::string& out) {
    if (i_ >= s_.size()) return fail(kEofString);
    switch (s_[i_++]) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return parse_unicode_escape(out);
      default: return fail(kInvalidEscape);
    }
  }

  // With fewer than four bytes left, the cursor moves to the end and the error is EOF in a string.
  // A non-hex digit moves the cursor past all four bytes before the error.
  bool hex4(std::uint32_t& value) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail(kEofString);
    }
    value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int h = hex_val(s_[i_ + k]);
      if (h < 0) {
        i_ += 4;
        return fail(kInvalidEscape);
      }
      value = (value << 4) | static_cast<std::uint32_t>(h);
    }
    i_ += 4;
    return true;
  }

  // After "\u": a code point, a surrogate pair written as two escapes, or an
  // error for a surrogate that is not part of a pair.
  bool parse_unicode_escape(std::string& out) {
    std::uint32_t n1;
    if (!hex4(n1)) return false;
    // A trailing surrogate cannot come first.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(kLoneSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_utf8(out, n1);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fail(kEofString);
      if (s_[i_++] != expected) return fail(kUnexpectedEndOfHexEscape);
    }
    std::uint32_t n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(kLoneSurrogate);
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // --- skipping a value of any kind and depth

  // The open containers are kept on a heap stack of brackets, so nesting
  // depth costs memory, not call stack.
  bool skip_value() {
    // Each pass reads one value, then handles closers and one separator. Inside an object it also
    // reads the next key and colon. A trailing comma here reports "expected value", or "key must
    // be a string" inside an object.
    std::string open;  // '[' or '{' for each open container
    for (;;) {
      // A value.
      int c = skip_ws();
      if (c < 0) return fail_peek(kEofValue);
      bool opened = false;
      switch (c) {
        case 'n': ++i_; if (!parse_ident("ull")) return false; break;
        case 't': ++i_; if (!parse_ident("rue")) return false; break;
        case 'f': ++i_; if (!parse_ident("alse")) return false; break;
        case '"': ++i_; if (!skip_str()) return false; break;
        case '[':
        case '{':
          open.push_back(static_cast<char>(c));
          ++i_;
          opened = true;
          break;
        default:
          if (c == '-' || is_digit(c)) {
            if (!skip_number()) return false;
            break;
          }
          return fail_peek(kExpectedValue);
      }
      // What follows it: closers and separators, until the next value.
      bool after_value = !opened;
      for (;;) {
        // The outermost value is complete, and the reader stops right after it.
        if (open.empty()) return true;
        char frame = open.back();
        c = skip_ws();
        if (c < 0) return fail_peek(frame == '[' ? kEofList : kEofObject);
        if ((frame == '[' && c == ']') || (frame == '{' && c == '}')) {
          ++i_;
          open.pop_back();
          after_value = true;
          continue;
        }
        if (after_value) {
          if (c != ',') {
            return fail_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
          }
          ++i_;
        }
        break;
      }
      // Reached after an opening '{' or a comma inside an object; a key string and colon come
      // before the next value.
      if (open.back() == '{') {
        int k = skip_ws();
        if (k < 0) return fail_peek(kEofObject);
        if (k != '"') return fail_peek(kKeyMustBeString);
        ++i_;
        if (!skip_str()) return false;
        k = skip_ws();
        if (k < 0) return fail_peek(kEofObject);
        if (k != ':') return fail_peek(kExpectedColon);
        ++i_;
      }
    }
  }

  // Applies the same rules as parse_str without building the text, and does not check UTF-8, so
  // skipped strings may hold invalid bytes.
  bool skip_str() {
    for (;;) {
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ >= s_.size()) return fail(kEofString);
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') return fail(kControlCharacter);
      ++i_;
      if (i_ >= s_.size()) return fail(kEofString);
      switch (s_[i_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          // Only the form of the escape matters here, not its code point.
          std::uint32_t ignored;
          if (!hex4(ignored)) return false;
          break;
        }
        default: return fail(kInvalidEscape);
      }
    }
  }

  // Uses parse_number's grammar without converting the token, so range is never checked for
  // skipped numbers.
  bool skip_number() {
    if (s_[i_] == '-') ++i_;
    int first = peek_or_null();
    // Advances only within the text, so an input ending after '-' fails as an invalid number.
    if (i_ < s_.size()) ++i_;
    if (first == '0') {
      if (is_digit(peek_or_null())) return fail_peek(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      while (is_digit(peek_or_null())) ++i_;
    } else {
      return fail(kInvalidNumber);
    }
    if (peek_or_null() == '.') {
      ++i_;
      std::size_t from = i_;
      while (is_digit(peek_or_null())) ++i_;
      if (i_ == from) return fail_peek(kInvalidNumber);
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      ++i_;
      if (peek_or_null() == '+' || peek_or_null() == '-') ++i_;
      int d = peek_or_null();
      if (i_ < s_.size()) ++i_;
      if (!is_digit(d)) return fail(kInvalidNumber);
      while (is_digit(peek_or_null())) ++i_;
    }
    return true;
  }
};

}  // namespace

}  // namespace tarvolin::schema::json

namespace tarvolin::schema {

// Each call uses a fresh reader over `text`, which lives until run returns.
json::Result<Schema> Schema::deserialize(std::string_view text) {
  return json::SchemaReader(text).run();
}

}  // namespace tarvolin::schema
