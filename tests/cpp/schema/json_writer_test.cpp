/*
 * Checks the exact text the JSON writer produces for scalars, strings and containers. Integers are
 * written at both 64-bit limits. Doubles keep a decimal point, and NaN and infinity become null.
 * Quotes, backslashes and control bytes are escaped while other bytes pass through. Object keys
 * come out in byte order whatever the insertion order, and setting a key again replaces its value.
 */
#include "schema/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using tarvolin::schema::json::Array;
using tarvolin::schema::json::Object;
using tarvolin::schema::json::Value;

// Writes into a fresh string, so each comparison covers the whole output.
std::string written(const Value& v) {
  std::string out;
  tarvolin::schema::json::write(out, v);
  return out;
}

TEST(JsonWriter, ScalarsAndEscapes) {
  struct Case {
    Value value;
    std::string json;
  };
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {0, "0"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::uint32_t{7}, "7"},
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-0.25, "-0.25"},
      {1e300, "1e+300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {"", R"("")"},
      {"He said \"hi\"\\", R"("He said \"hi\"\\")"},
      {std::string("\b\t\n\f\r\x01\x1f\0", 8), R"("\b\t\n\f\r\u0001\u001f\u0000")"},
      {"caf\xC3\xA9 / \x7F", "\"caf\xC3\xA9 / \x7F\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.value), c.json);
}

TEST(JsonWriter, ObjectKeysComeOutSortedWhateverTheInsertionOrder) {
  Object diag;
  diag.set("severity", "error");
  diag.set("message", "Unknown");
  diag.set("code_name", "ParseError");
  diag.set("position_line", std::uint32_t{1});
  diag.set("code", "E101");
  diag.set("position_col", std::uint32_t{8});

  Object result;
  result.set("warnings", Array{});
  result.set("is_valid", false);
  result.set("fixed_query", nullptr);
  result.set("errors", Array{"a", "b"});
  result.set("diagnostics", Array{diag});
  result.set("syntax_errors", Array{});
  result.set("semantic_errors", Array{});
  result.set("Zebra", 1);   // upper case sorts before lower case
  result.set("errors", Array{"x"});  // setting again replaces

  // Byte order puts "Zebra" before every lower-case key. The nested diagnostic object is sorted
  // too, and "errors" holds only the replacing array.
  EXPECT_EQ(written(result),
            R"({"Zebra":1,"diagnostics":[{"code":"E101","code_name":"ParseError","message":"Unknown",)"
            R"("position_col":8,"position_line":1,"severity":"error"}],"errors":["x"],)"
            R"("fixed_query":null,"is_valid":false,"semantic_errors":[],"syntax_errors":[],"warnings":[]})");
  // find returns a pointer into the object, or null for an absent key.
  ASSERT_NE(result.find("errors"), nullptr);
  EXPECT_EQ(*result.find("errors"), Value(Array{"x"}));
  EXPECT_EQ(result.find("nope"), nullptr);
  EXPECT_EQ(written(Object{}), "{}");
  EXPECT_EQ(written(Array{}), "[]");
  // Empty containers nest without padding, and mixed element kinds keep their order.
  EXPECT_EQ(written(Array{Array{}, Object{}, 1, "s"}), R"([[],{},1,"s"])");
}

}  // namespace
