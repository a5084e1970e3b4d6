// The atom dispatch and the simple atoms: literals, parameters, variables,
// count(*), function calls and parenthesised expressions.
#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "parser/builder/expression.h"
#include "parser/builder/expression_steps.h"

namespace tarvolin::parser::builder {

using ast::Expr;

namespace steps {

// Upper-cases ASCII text in place, byte by byte. At the first byte of 0x80 or above it stops and
// upper-cases the whole original text through ICU with the root locale, so the locale never
// affects the result. The partly converted copy is then thrown away.
std::string upper_case(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (ascii) return out;
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  out.clear();
  unicode.toUTF8String(out);
  return out;
}

}  // namespace steps

namespace {

// This is the largest int64 value held as unsigned. Adding one to it gives the magnitude of the
// smallest int64, which only a negated literal can reach.
constexpr auto kLargestMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// `value` is 0 unless `status` is Ok.
struct Magnitude {
  IntegerStatus status;
  std::uint64_t value;
};

// The unsigned value of an integer literal text, out of range above `limit`.
Magnitude read_magnitude(std::string_view text, std::uint64_t limit) noexcept {
  // A "0x" or "0X" prefix selects base 16 and a lower-case "0o" prefix selects base 8; any other
  // text is read as decimal.
  unsigned base = 10;
  std::string_view digits = text;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0' && text[1] == 'o') {
    base = 8;
    digits.remove_prefix(2);
  }
  // A bare prefix such as "0x" has no digits, so it is not a number.
  if (digits.empty()) return {IntegerStatus::NotANumber, 0};
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return {IntegerStatus::NotANumber, 0};
    }
    // This rejects digits outside the base, such as '8' in octal or 'a' in decimal.
    if (digit >= base) return {IntegerStatus::NotANumber, 0};
    // The test is value * base + digit > limit, rearranged so it cannot wrap. With limit 255 in
    // base 10, value 25 and digit 6 gives (249)/10 = 24, and 25 > 24 flags overflow. Digit 5 gives
    // 25, which passes and yields 255. Scanning continues after an overflow, so a later bad
    // character still reports NotANumber rather than OutOfRange.
    if (!overflow && value > (limit - digit) / base) overflow = true;
    if (!overflow) value = value * base + digit;
  }
  if (overflow) return {IntegerStatus::OutOfRange, 0};
  return {IntegerStatus::Ok, value};
}

}  // namespace

// The cast cannot change the value, because the limit keeps it at or below the int64 maximum. Both
// failure statuses give 0.
IntegerValue convert_integer(std::string_view text) noexcept {
  const Magnitude magnitude = read_magnitude(text, kLargestMagnitude);
  return {magnitude.status, static_cast<std::int64_t>(magnitude.value)};
}

// True only for text whose value is exactly 2^63, for example "9223372036854775808" or
// "0x8000000000000000". That value is the magnitude of the int64 minimum and is valid only under a
// leading minus.
bool is_smallest_integer_magnitude(std::string_view text) noexcept {
  const Magnitude magnitude = read_magnitude(text, kLargestMagnitude + 1);
  return magnitude.status == IntegerStatus::Ok && magnitude.value == kLargestMagnitude + 1;
}

// Only OutOfRange throws. Text that is not a number returns 0.
std::int64_t integer_literal_value(std::string_view text) {
  IntegerValue converted = convert_integer(text);
  if (converted.status == IntegerStatus::OutOfRange) fail("Integer literal out of range: ", text);
  return converted.value;
}

namespace {

// The decimal order of magnitude of a float text whose conversion fell out
// of range: positive means it overflowed, otherwise it underflowed.
bool overflows(std::string_view text) noexcept {
  // `order` counts the integer digits from the first nonzero one, or goes negative by the number
  // of zeros that follow the point. "123.4e5" gives 3 + 5 = 8, an overflow. "0.001e-400" gives -2
  // - 400, an underflow.
  long long order = 0;
  bool seen_nonzero = false;
  bool in_fraction = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      in_fraction = true;
    } else if (c >= '0' && c <= '9') {
      if (!seen_nonzero) {
        if (c != '0') {
          seen_nonzero = true;
          if (!in_fraction) ++order;
        } else if (in_fraction) {
          --order;
        }
      } else if (!in_fraction) {
        ++order;
      }
    } else {
      break;
    }
  }
  // Text with only zero digits is zero, so it is treated as an underflow.
  if (!seen_nonzero) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long exponent = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The exponent stops growing at about a billion, so a very long exponent cannot overflow
      // `long long` and the sign still decides.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

// Out-of-range text becomes infinity or 0.0 as its order of magnitude decides. Any other parse
// error, or trailing characters, gives 0.0.
double float_value(std::string_view text) noexcept {
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc() || end != text.data() + text.size()) return 0.0;
  return value;
}

// A variable as written, or a parameter without its leading "$".
[[gnu::noinline]] Expr build_name(const ParseNode& node) {
  std::string_view text = node.text();
  if (node.rule() == Rule::variable) return Expr::Variable{std::string(text)};
  while (text.starts_with('$')) text.remove_prefix(1);
  return Expr::Parameter{std::string(text)};
}

[[gnu::noinline]] Expr build_scalar(const ParseNode& child) {
  switch (child.rule()) {
    case Rule::integer_literal:
      return Expr::Integer{integer_literal_value(child.text())};
    case Rule::float_literal:
      return Expr::Float{float_value(child.text())};
    case Rule::string_literal: {
      std::string_view text = child.text();
      // The first and last characters are dropped as quotes, and escapes are kept as written. Text
      // shorter than two characters gives an empty string.
      if (text.size() < 2) return Expr::String{};
      return Expr::String{std::string(text.substr(1, text.size() - 2))};
    }
    case Rule::boolean_literal:
      // Any spelling that is not some case of TRUE becomes false.
      return Expr::Boolean{steps::upper_case(child.text()) == "TRUE"};
    default:
      // null_literal lands here together with any other rule.
      return Expr::Null{};
  }
}

[[gnu::noinline]] Expr build_literal(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty literal");
  ParseNode child = *children.begin();
  switch (child.rule()) {
    case Rule::integer_literal:
    case Rule::float_literal:
    case Rule::string_literal:
    case Rule::boolean_literal:
    case Rule::null_literal:
      return build_scalar(child);
    case Rule::list_literal: {
      ChildRange items = child.children();
      // Each child of the list literal is built as one element.
      return Expr::List{build_expression_list(items.begin(), items.end())};
    }
    case Rule::map_literal:
      return build_map_literal(child);
    default:
      fail("Unknown literal: ", child.rule());
  }
}

[[gnu::noinline]] Expr build_function_call(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Function missing name");
  auto it = children.begin();
  ParseNode function_name = *it;
  ++it;

  // DISTINCT leaves no node: it is the word right after "(" in the stretch
  // between the name and the first argument (or the end of the call).
  std::string_view input = node.input();
  // DISTINCT can only be found before the first argument, or before the end of the call when there
  // are no arguments.
  std::size_t stop = it != children.end() ? (*it).start() : node.end();
  bool distinct = false;
  std::size_t pos = skip(input, function_name.end());
  if (pos < stop && input[pos] == '(') {
    pos = skip(input, pos + 1);
    // The eight bytes of DISTINCT must fit before `stop` and match without regard to ASCII case.
    // "count( distinct x)" sets the flag.
    distinct = pos + 8 <= stop && starts_with_word(input.substr(pos), "DISTINCT");
  }

  return Expr::FunctionCall{std::string(function_name.text()),
                            build_expression_list(it, children.end()), distinct};
}

}  // namespace

Expr build_atom(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty atom");
  ParseNode child = *children.begin();
  switch (child.rule()) {
    case Rule::parenthesized_expr: {
      ChildRange inner = child.children();
      if (inner.empty()) fail("Empty paren expr");
      // The inner expression is returned without a wrapper, so the parentheses leave no trace in
      // the tree.
      return build_expression(*inner.begin());
    }
    case Rule::count_star:
      return Expr::CountStar{};
    case Rule::function_invocation:
      return build_function_call(child);
    case Rule::reduce_expression:
      return steps::build_reduce(child);
    case Rule::shortest_path_call:
      return steps::build_shortest_path(child);
    case Rule::case_expression:
      return steps::build_case(child);
    case Rule::list_comprehension:
      return steps::build_list_comprehension(child);
    case Rule::quantifier_expression:
      return steps::build_quantifier(child);
    case Rule::exists_subquery:
      return steps::build_exists(child);
    case Rule::pattern_comprehension:
      return steps::build_pattern_comprehension(child);
    case Rule::count_subquery:
      return steps::build_count_subquery(child);
    case Rule::collect_subquery:
      return steps::build_collect_subquery(child);
    case Rule::literal:
      return build_literal(child);
    case Rule::parameter:
    case Rule::variable:
      return build_name(child);
    default:
      fail("Unknown atom: ", child.rule());
  }
}

}  // namespace tarvolin::parser::builder
