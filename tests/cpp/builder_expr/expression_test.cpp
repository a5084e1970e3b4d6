// Expressions from text to tree: each row is an expression and the compact
// print of what the builder makes of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/build_harness.h"
#include "parser/builder/expression_steps.h"

namespace tarvolin::test {
namespace {

// One expression text and the compact print expected from expr, or the ERROR: text for a builder
// failure.
struct Row {
  const char* text;
  const char* tree;
};

// Each mismatch reports the text it came from, and every row is checked even after one fails.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) EXPECT_EQ(expr(row.text), row.tree) << "for: " << row.text;
}

TEST(OperatorLevels, FoldToTheLeftAtEveryLevel) {
  // Operators of one level fold leftward: the first two operands form the innermost node and each
  // later operand wraps it, so a - b + c is Add(Subtract(a, b), c).
  expect_rows({
      {"x", "x"},
      {"a OR b OR c", "Or(Or(a, b), c)"},
      {"a XOR b XOR c", "Xor(Xor(a, b), c)"},
      {"a AND b AND c", "And(And(a, b), c)"},
      {"a < b < c", "Lt(Lt(a, b), c)"},
      {"a < b <= c", "Lte(Lt(a, b), c)"},
      {"a - b + c", "Add(Subtract(a, b), c)"},
      {"a + b - c - d", "Subtract(Subtract(Add(a, b), c), d)"},
      {"a * b / c", "Divide(Multiply(a, b), c)"},
      {"a / b * c", "Multiply(Divide(a, b), c)"},
      {"a % b % c", "Modulo(Modulo(a, b), c)"},
      {"2 ^ 3 ^ 2", "Power(Power(2, 3), 2)"},
  });
}

TEST(OperatorLevels, Precedence) {
  // Tighter levels sit deeper: AND binds tighter than XOR, and XOR tighter than OR. The postfix IS
  // NULL takes only b, and modulo binds tighter than both * and /, so a / b % c divides by
  // Modulo(b, c).
  expect_rows({
      {"a XOR b AND c", "Xor(a, And(b, c))"},
      {"a OR b XOR c AND d", "Or(a, Xor(b, And(c, d)))"},
      {"a AND NOT b", "And(a, Not(b))"},
      {"a = b OR c <> d", "Or(Eq(a, b), Neq(c, d))"},
      {"a + b * c", "Add(a, Multiply(b, c))"},
      {"a * b % c", "Multiply(a, Modulo(b, c))"},
      {"a % b * c", "Multiply(Modulo(a, b), c)"},
      {"a / b % c", "Divide(a, Modulo(b, c))"},
      {"a + b IS NULL", "Add(a, IsNull(b))"},
      {"(a OR b) AND c", "And(Or(a, b), c)"},
      {"((x))", "x"},
  });
}

TEST(OperatorLevels, NotWrapsWholeComparisons) {
  // NOT takes the whole comparison to its right. Words that only begin with not, such as notes, or
  // that sit inside a string are not read as the operator.
  expect_rows({
      {"NOT NOT x", "Not(Not(x))"},
      {"NOT NOT NOT x", "Not(Not(Not(x)))"},
      {"NOT n.notes = 1", "Not(Eq(Property(n, notes), 1))"},
      {"n.note = 'not now'", "Eq(Property(n, note), 'not now')"},
      {"n.x IS NOT NULL", "IsNotNull(Property(n, x))"},
      {"NOT x IS NULL", "Not(IsNull(x))"},
      {"NOT (NOT x)", "Not(Not(x))"},
      {"not a < b", "Not(Lt(a, b))"},
  });
}

TEST(OperatorLevels, UnaryMinusIsANegationOfTheLiteral) {
  // Negation binds tighter than ^, so -2 ^ 2 squares Negate(2). Two minus signs in a row, as in
  // a--b, are a subtraction followed by a negation.
  expect_rows({
      {"-1", "Negate(1)"},
      {"- 1", "Negate(1)"},
      {"-2 ^ 2", "Power(Negate(2), 2)"},
      {"-x.y", "Negate(Property(x, y))"},
      {"1 - -1", "Subtract(1, Negate(1))"},
      {"a--b", "Subtract(a, Negate(b))"},
      {"-(-a)", "Negate(Negate(a))"},
      {"a < -1", "Lt(a, Negate(1))"},
  });
}

TEST(OperatorLevels, OperatorsBetweenOperandsAreReadPastComments) {
  // Block and line comments between operands are skipped even when they hold operator characters,
  // and a line comment runs up to the newline.
  expect_rows({
      {"a /* x */ - b", "Subtract(a, b)"},
      {"a /* - */ + b", "Add(a, b)"},
      {"a /* / */ * b", "Multiply(a, b)"},
      {"a // * \n / b", "Divide(a, b)"},
      {"a\t*\nb/c", "Divide(Multiply(a, b), c)"},
  });
}

TEST(Comparisons, SymbolsExactlyAndWordsByTheirFirstWord) {
  // Word operators match in any letter case, with any whitespace or a comment between their words,
  // or run together as STARTSWITH. IN needs no space before a list or a comment.
  expect_rows({
      {"a = b", "Eq(a, b)"},
      {"a <> b", "Neq(a, b)"},
      {"a < b", "Lt(a, b)"},
      {"a <= b", "Lte(a, b)"},
      {"a > b", "Gt(a, b)"},
      {"a >= b", "Gte(a, b)"},
      {"a =~ 'x.*'", "RegexMatch(a, 'x.*')"},
      {"a=~b", "RegexMatch(a, b)"},
      {"x IN [1, 2]", "In(x, [1, 2])"},
      {"x IN[1, 2]", "In(x, [1, 2])"},
      {"x in $list", "In(x, $list)"},
      {"x IN/*c*/[1]", "In(x, [1])"},
      {"s CONTAINS 'a'", "Contains(s, 'a')"},
      {"s contains x", "Contains(s, x)"},
      {"s starts  with 'a'", "StartsWith(s, 'a')"},
      {"s starts /* with */ with 'a'", "StartsWith(s, 'a')"},
      {"s STARTSWITH 'a'", "StartsWith(s, 'a')"},
      {"s ENDS WITH 'z'", "EndsWith(s, 'z')"},
      {"s Ends\n  With 'z'", "EndsWith(s, 'z')"},
  });
}

TEST(Postfix, OperationsApplyLeftToRight) {
  // Property access, subscripts and IS [NOT] NULL apply in the order written, each wrapping what
  // came before it.
  expect_rows({
      {"n.name IS NOT NULL", "IsNotNull(Property(n, name))"},
      {"n.name is  not null", "IsNotNull(Property(n, name))"},
      {"n.name IS NULL", "IsNull(Property(n, name))"},
      {"n.x IS NULL IS NOT NULL", "IsNotNull(IsNull(Property(n, x)))"},
      {"x[i]", "Subscript(x, i)"},
      {"n.a.b[0]", "Subscript(Property(Property(n, a), b), 0)"},
      {"a.b[0].c", "Property(Subscript(Property(a, b), 0), c)"},
      {"a . b", "Property(a, b)"},
      {"(n).name", "Property(n, name)"},
      {"n.`my key`", "Property(n, `my key`)"},
      {"n.Name", "Property(n, Name)"},
  });
}

TEST(Postfix, SliceBounds) {
  // A missing bound prints as _, and either side can be absent, even both.
  expect_rows({
      {"x[a..b]", "Slice(x, a, b)"},
      {"x[1 .. 2]", "Slice(x, 1, 2)"},
      {"x[a..]", "Slice(x, a, _)"},
      {"x[2 /* c */ ..]", "Slice(x, 2, _)"},
      {"x[..b]", "Slice(x, _, b)"},
      {"x[ .. /* c */ b]", "Slice(x, _, b)"},
      {"x[..]", "Slice(x, _, _)"},
  });
}

TEST(Literals, Integers) {
  // Leading zeros are ignored in decimals, and 0x and 0o read hex and octal; for example 0o17 is
  // 1*8+7 = 15. Each base reaches INT64_MAX exactly.
  expect_rows({
      {"42", "42"},
      {"007", "7"},
      {"0", "0"},
      {"0xFF", "255"},
      {"0xff", "255"},
      {"0o17", "15"},
      {"9223372036854775807", "9223372036854775807"},
      {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
      {"0o777777777777777777777", "9223372036854775807"},
  });
}

TEST(Literals, IntegersBeyondTheSigned64BitRangeFail) {
  // One past INT64_MAX in any base is a builder error that quotes the literal as written.
  expect_rows({
      {"9223372036854775808", "ERROR: Integer literal out of range: 9223372036854775808"},
      {"0x8000000000000000", "ERROR: Integer literal out of range: 0x8000000000000000"},
      {"0o1000000000000000000000", "ERROR: Integer literal out of range: 0o1000000000000000000000"},
      {"123456789012345678901234567890", "ERROR: Integer literal out of range: 123456789012345678901234567890"},
      // The failure of an operand ends the whole expression.
      {"a AND f(1, [2, 99999999999999999999])", "ERROR: Integer literal out of range: 99999999999999999999"},
  });
}

// A minus sign directly before 2^63, in any base and spacing, is the
// smallest integer; anything else around that literal leaves it alone, out
// of range, and every other negation stays a negation.
TEST(Literals, TheSmallestIntegerIsWrittenWithAMinusSign) {
  // -9223372036854775808[0] fails because the subscript attaches to the literal before the minus
  // applies. In 1 -9223372036854775808 the minus is binary, so the literal stands alone and
  // positive.
  expect_rows({
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0x8000000000000000", "-9223372036854775808"},
      {"-0o1000000000000000000000", "-9223372036854775808"},
      {"-09223372036854775808", "-9223372036854775808"},
      {"- 9223372036854775808", "-9223372036854775808"},
      {"-/* c */9223372036854775808", "-9223372036854775808"},
      {"[-9223372036854775808, -0x8000000000000000]", "[-9223372036854775808, -9223372036854775808]"},
      {"-9223372036854775808 ^ 2", "Power(-9223372036854775808, 2)"},
      {"-(-9223372036854775808)", "Negate(-9223372036854775808)"},
      {"x < -9223372036854775808", "Lt(x, -9223372036854775808)"},
      {"-9223372036854775807", "Negate(9223372036854775807)"},
      {"-0x7FFFFFFFFFFFFFFF", "Negate(9223372036854775807)"},
      {"-0o777777777777777777777", "Negate(9223372036854775807)"},
      {"-0", "Negate(0)"},
      {"-9223372036854775809", "ERROR: Integer literal out of range: 9223372036854775809"},
      {"-0x8000000000000001", "ERROR: Integer literal out of range: 0x8000000000000001"},
      {"-0o1000000000000000000001", "ERROR: Integer literal out of range: 0o1000000000000000000001"},
      {"-18446744073709551616", "ERROR: Integer literal out of range: 18446744073709551616"},
      {"-(9223372036854775808)", "ERROR: Integer literal out of range: 9223372036854775808"},
      {"-9223372036854775808[0]", "ERROR: Integer literal out of range: 9223372036854775808"},
      {"1 - 9223372036854775808", "ERROR: Integer literal out of range: 9223372036854775808"},
      {"1 -9223372036854775808", "ERROR: Integer literal out of range: 9223372036854775808"},
  });
  // The same folding holds where a query clause takes an expression, here a projection and SKIP,
  // and the hex form prints in decimal.
  EXPECT_EQ(parse_and_print("RETURN -0x8000000000000000 AS n SKIP -9223372036854775808"),
            "RETURN -9223372036854775808 AS n SKIP -9223372036854775808");
}

// convert_integer reads unsigned text only. A sign, trailing letters, an empty digit run or a
// digit outside its base gives NotANumber, and value is 0 whenever the status is not Ok.
TEST(Literals, IntegerConversion) {
  using parser::builder::convert_integer;
  using parser::builder::IntegerStatus;
  struct Conversion {
    const char* text;
    IntegerStatus status;
    std::int64_t value;
  };
  // 0X1f shows that the prefix is read in any letter case (1*16+15 = 31), and 0x10000000000000000
  // is 2^64.
  const Conversion conversions[] = {
      {"42", IntegerStatus::Ok, 42},
      {"0X1f", IntegerStatus::Ok, 31},
      {"0o777", IntegerStatus::Ok, 511},
      {"9223372036854775807", IntegerStatus::Ok, INT64_MAX},
      {"9223372036854775808", IntegerStatus::OutOfRange, 0},
      {"0x10000000000000000", IntegerStatus::OutOfRange, 0},
      {"", IntegerStatus::NotANumber, 0},
      {"0x", IntegerStatus::NotANumber, 0},
      {"0o8", IntegerStatus::NotANumber, 0},
      {"12a", IntegerStatus::NotANumber, 0},
      {"-1", IntegerStatus::NotANumber, 0},
  };
  for (const Conversion& c : conversions) {
    auto result = convert_integer(c.text);
    EXPECT_EQ(result.status, c.status) << c.text;
    EXPECT_EQ(result.value, c.value) << c.text;
  }
  // integer_literal_value yields 0 for text that does not convert, here an octal digit 8.
  EXPECT_EQ(parser::builder::integer_literal_value("0o8"), 0);
}

TEST(Literals, FloatsStringsBooleansNullsLists) {
  // Floats print with at least one decimal place, overflow to inf and underflow to 0.0.
  // Double-quoted strings print single-quoted, keywords match in any letter case, and [x IN xs] is
  // a list holding an In comparison.
  expect_rows({
      {"1.5e3", "1500.0"},
      {"2.5E-1", "0.25"},
      {"1.", "1.0"},
      {"1.e5", "100000.0"},
      {"2.0e+10", "20000000000.0"},
      {"1.0e400", "inf"},
      {"0.1e-400", "0.0"},
      {"'a\\nb'", "'a\\nb'"},
      {"\"x\"", "'x'"},
      {"''", "''"},
      {"\"it's\"", "'it's'"},
      {"tRuE", "true"},
      {"FALSE", "false"},
      {"null", "null"},
      {"[1, 'a', null]", "[1, 'a', null]"},
      {"[]", "[]"},
      {"[ ]", "[]"},
      {"[x IN xs]", "[In(x, xs)]"},
  });
}

TEST(Literals, MapsKeepWrittenOrderAndTheLastValueOfARepeatedKey) {
  // Keys keep the position of their first appearance and the value of their last. Keys compare by
  // their written text, so `k`, k and K stay three keys.
  expect_rows({
      {"{}", "{}"},
      {"{b: 1, a: 2}", "{b: 1, a: 2}"},
      {"{name: 'x', name: 'y'}", "{name: 'y'}"},
      {"{a: 1, b: 2, a: 3}", "{a: 3, b: 2}"},
      {"{`k`: 1, k: 2, K: 3}", "{`k`: 1, k: 2, K: 3}"},
      {"{m: {x: 1, x: {}}}", "{m: {x: {}}}"},
  });
}

TEST(Literals, LargeMapsDeduplicateLikeSmallOnes) {
  // Enough keys to leave the linear search; every key is written twice, the
  // second time with the value that must win.
  std::string text = "{";
  std::string expected = "{";
  // Round 0 writes k0: 0 up to k39: 39, and round 1 repeats the keys with 100 up to 139, giving 80
  // entries.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      // text.size() > 1 means an entry already follows the opening brace, so every entry but the
      // first gets a separator.
      if (text.size() > 1) text.append(", ");
      text.append("k").append(std::to_string(i)).append(": ");
      text.append(std::to_string(round * 100 + i));
    }
  }
  text.append("}");
  // The expected map has each key once, in first-written order, with its round-1 value of 100 + i.
  for (int i = 0; i < 40; ++i) {
    if (expected.size() > 1) expected.append(", ");
    expected.append("k").append(std::to_string(i)).append(": ").append(std::to_string(100 + i));
  }
  expected.append("}");
  EXPECT_EQ(expr(text), expected);
}

TEST(Atoms, NamesParametersAndCalls) {
  // count(*) with any spacing is its own node. Other calls, including dotted names and all or
  // exists with plain arguments, become FunctionCall with their argument list.
  expect_rows({
      {"n", "n"},
      {"`my var`", "`my var`"},
      {"MyVar", "MyVar"},
      {"$name", "$name"},
      {"$0", "$0"},
      {"count(*)", "CountStar"},
      {"COUNT ( * )", "CountStar"},
      {"toUpper(n.name)", "FunctionCall(toUpper, [Property(n, name)])"},
      {"rand()", "FunctionCall(rand, [])"},
      {"my.lib.fn(1, 'a')", "FunctionCall(my.lib.fn, [1, 'a'])"},
      {"all(1, 2)", "FunctionCall(all, [1, 2])"},
      {"exists(n.x)", "FunctionCall(exists, [Property(n, x)])"},
      {"f(a, b + 1)", "FunctionCall(f, [a, Add(b, 1)])"},
  });
}

TEST(Atoms, DistinctInCalls) {
  // DISTINCT is recognised in any letter case and after a comment, but a DISTINCT inside a comment
  // is ignored.
  expect_rows({
      {"count(DISTINCT n)", "FunctionCall(count, distinct, [n])"},
      {"count(distinct n)", "FunctionCall(count, distinct, [n])"},
      {"count ( /* c */ DiStInCt n)", "FunctionCall(count, distinct, [n])"},
      {"count(n)", "FunctionCall(count, [n])"},
      {"count(/* distinct */ n)", "FunctionCall(count, [n])"},
      {"count(distinctValue)", "FunctionCall(count, distinct, [Value])"},
      {"count(DISTINCT)", "FunctionCall(count, distinct, [])"},
      {"collect(DISTINCT n.name, 1)", "FunctionCall(collect, distinct, [Property(n, name), 1])"},
  });
}

TEST(CompoundAtoms, Case) {
  // The subject is optional, and a missing subject or ELSE prints as _. A name such as whenever,
  // which only starts with WHEN, is taken as the subject.
  expect_rows({
      {"CASE WHEN a THEN b END", "Case(_, [(a, b)], _)"},
      {"CASE WHEN c THEN r ELSE d END", "Case(_, [(c, r)], d)"},
      {"CASE x WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END",
       "Case(x, [(1, 'one'), (2, 'two')], 'many')"},
      {"CASE x WHEN 1 THEN 2 END", "Case(x, [(1, 2)], _)"},
      {"CASE /* no subject */ WHEN a THEN b END", "Case(_, [(a, b)], _)"},
      {"CASE // when\n  WHEN a THEN b END", "Case(_, [(a, b)], _)"},
      {"case when a > 1 then 'x' else 'y' end", "Case(_, [(Gt(a, 1), 'x')], 'y')"},
      {"CASE whenever WHEN true THEN 1 END", "Case(whenever, [(true, 1)], _)"},
      {"CASE n.x + 1 WHEN 2 THEN a ELSE b END", "Case(Add(Property(n, x), 1), [(2, a)], b)"},
  });
}

// Reduce prints the accumulator, initial value, variable, list and body. A comprehension's missing
// WHERE or projection prints as _.
TEST(CompoundAtoms, ReduceAndComprehensions) {
  expect_rows({
      {"reduce(s = 0, x IN [1, 2, 3] | s + x)", "Reduce(s, 0, x, [1, 2, 3], Add(s, x))"},
      {"REDUCE(Acc = '', `X` IN xs | Acc + `X`)", "Reduce(Acc, '', `X`, xs, Add(Acc, `X`))"},
      {"[x IN xs WHERE x > 1 | x * 2]", "ListComprehension(x, xs, Gt(x, 1), Multiply(x, 2))"},
      {"[x IN xs | x * 2]", "ListComprehension(x, xs, _, Multiply(x, 2))"},
      {"[x IN xs WHERE x > 1]", "ListComprehension(x, xs, Gt(x, 1), _)"},
      {"[x IN [y IN ys | y] WHERE x.v > 1 | x.v]",
       "ListComprehension(x, ListComprehension(y, ys, _, y), Gt(Property(x, v), 1), Property(x, v))"},
  });
}

// The quantifier words match in any letter case, and a missing WHERE prints as _.
TEST(CompoundAtoms, QuantifierWordsInAnyLetterCase) {
  expect_rows({
      {"all(x IN xs WHERE x > 0)", "All(x, xs, Gt(x, 0))"},
      {"ALL(x IN xs WHERE x > 0)", "All(x, xs, Gt(x, 0))"},
      {"ANY(x IN xs WHERE x > 0)", "Any(x, xs, Gt(x, 0))"},
      {"aNy(x IN xs)", "Any(x, xs, _)"},
      {"none(x IN xs WHERE x > 0)", "None(x, xs, Gt(x, 0))"},
      {"NoNe(x IN xs)", "None(x, xs, _)"},
      {"Single(x IN xs WHERE x > 0)", "Single(x, xs, Gt(x, 0))"},
      {"SINGLE(x IN [1] WHERE true)", "Single(x, [1], true)"},
  });
}

// A bare * range prints as *.., and an undirected relationship without brackets prints as -[]-.
// Every form keeps its labels, properties and every step of the chain.
TEST(CompoundAtoms, ShortestPaths) {
  expect_rows({
      {"shortestPath((a)-[*]-(b))", "ShortestPath((a)-[*..]-(b))"},
      {"allShortestPaths((a)-[:KNOWS*1..3]->(b))", "AllShortestPaths((a)-[:KNOWS*1..3]->(b))"},
      {"ALLSHORTESTPATHS((a)--(b))", "AllShortestPaths((a)-[]-(b))"},
      {"shortestPath((a:Person {name: 'x'})-[r]->(b)<-[s]-(c))",
       "ShortestPath((a:Person {name: 'x'})-[r]->(b)<-[s]-(c))"},
  });
}

// A pattern comprehension keeps its pattern, an optional WHERE and the projection, and a single
// node counts as a pattern too.
TEST(CompoundAtoms, PatternComprehensions) {
  expect_rows({
      {"[(a)-->(b) | b.name]", "PatternComprehension((a)-[]->(b), _, Property(b, name))"},
      {"[(a)-->(b) WHERE b.age > 30 | b.name]",
       "PatternComprehension((a)-[]->(b), Gt(Property(b, age), 30), Property(b, name))"},
      {"[(a) | a.name]", "PatternComprehension((a), _, Property(a, name))"},
  });
}

// EXISTS keeps a comma-separated pattern list, while COUNT and COLLECT hold a full query. A
// failing literal deep inside a subquery fails the whole expression.
TEST(CompoundAtoms, Subqueries) {
  expect_rows({
      {"EXISTS { (n)-->(m) }", "Exists{(n)-[]->(m)}"},
      {"exists { (a)-->(b), (b)-->(c) }", "Exists{(a)-[]->(b), (b)-[]->(c)}"},
      {"COUNT { MATCH (n) RETURN n }", "CountSubquery{MATCH (n) RETURN n}"},
      {"COLLECT { MATCH (n) RETURN n.name }", "CollectSubquery{MATCH (n) RETURN Property(n, name)}"},
      {"COUNT { MATCH (n {k: 99999999999999999999}) RETURN n } > 1",
       "ERROR: Integer literal out of range: 99999999999999999999"},
  });
}

TEST(Text, UpperCasingUsesTheFullUnicodeMappingWithoutLocale) {
  using parser::builder::steps::upper_case;
  EXPECT_EQ(upper_case("starts /* x */ with"), "STARTS /* X */ WITH");
  // The full mapping can change length: ß becomes SS and the fi ligature becomes FI, so the result
  // may be longer than the input.
  EXPECT_EQ(upper_case("stra\u00dfe"), "STRASSE");     // sharp s becomes two letters
  EXPECT_EQ(upper_case("\ufb01n"), "FIN");             // the fi ligature
  EXPECT_EQ(upper_case("in \u00e9t\u00e9"), "IN \u00c9T\u00c9");
  EXPECT_EQ(upper_case("i"), "I");                      // no Turkish dotted capital
  // Each invalid byte becomes U+FFFD, and the rest of the text is still converted.
  EXPECT_EQ(upper_case("\xff\xfe in"), "\ufffd\ufffd IN");  // broken UTF-8 does not stop it
}

// Nodes of shapes the grammar never hands these builders, obtained by
// parsing from another start rule.
TEST(Guards, NodesOfOtherRules) {
  using parser::builder::build_atom;
  using parser::builder::build_comparison_expr;
  using parser::builder::build_expression;
  using parser::builder::build_postfix_expr;
  struct Guard {
    Rule start;
    const char* text;
    std::string (*build)(const ParseNode&);
    const char* expected;
  };
  // Each start rule yields a root that the builder under test does not expect. Instead of a tree,
  // each builder then gives the error shown.
  const Guard guards[] = {
      {Rule::or_kw, "OR", [](const ParseNode& n) { return print(build_expression(n)); },
       "ERROR: Unexpected rule in expression: or_kw"},
      {Rule::node_labels, ":A:B", [](const ParseNode& n) { return print(build_expression(n)); },
       "ERROR: Unexpected rule in expression: node_labels"},
      {Rule::count_star, "count(*)", [](const ParseNode& n) { return print(build_atom(n)); },
       "ERROR: Empty atom"},
      {Rule::map_literal, "{a: 1}", [](const ParseNode& n) { return print(build_atom(n)); },
       "ERROR: Unknown atom: property_key_value_pair"},
      {Rule::count_star, "count(*)",
       [](const ParseNode& n) { return print(build_comparison_expr(n)); },
       "ERROR: Empty comparison_expr"},
      {Rule::count_star, "count(*)", [](const ParseNode& n) { return print(build_postfix_expr(n)); },
       "ERROR: Postfix missing atom"},
  };
  for (const Guard& g : guards) {
    EXPECT_EQ(build_and_show(g.start, g.text, g.build, [](std::string s) { return s; }), g.expected) << g.text;
  }
}

}  // namespace
}  // namespace tarvolin::test
