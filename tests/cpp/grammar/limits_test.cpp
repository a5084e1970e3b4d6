// Remembered results, nesting limits, long inputs and arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "grammar_test_util.h"

namespace tarvolin::parser {
namespace {

using testing::repeat;

// "a<sep>a<sep>...a" with n copies of the item.
std::string joined(const std::string& item, const std::string& sep, int n) {
  // Starts from one copy and adds the separator before each further copy, so n = 3 gives "a OR a
  // OR a", and any n below 2 gives the single item.
  std::string out = item;
  for (int i = 1; i < n; ++i) out += sep + item;
  return out;
}

// For depth 2 this gives "RETURN [x IN [x IN xs WHERE x > 1 | x.name] WHERE x > 1 | x.name]"; a
// tail such as " +" leaves a trailing operator with no operand, so the query fails at its very
// end.
std::string nested_comprehensions(int depth, const std::string& tail = "") {
  return "RETURN " + repeat("[x IN ", depth) + "xs" + repeat(" WHERE x > 1 | x.name]", depth) + tail;
}


// Every way of running the parse gives the same tree or the same failure:
// with and without remembered results, with and without the quick pass.
TEST(Memo, RememberedResultsChangeNothing) {
  // Most shapes come in pairs, closed and cut off, so that both trees and failure reports are held
  // against the reference.
  const std::vector<std::string> inputs = {
      nested_comprehensions(5),
      nested_comprehensions(5, " +"),
      "RETURN " + repeat("[x IN ", 6) + "xs" + repeat(" WHERE x > ", 6),
      "RETURN " + repeat("x[", 6) + "1" + repeat("..]", 6),
      "RETURN " + repeat("x[", 6) + "1" + repeat("..", 6),
      "RETURN " + repeat("[({k: ", 5) + "1" + repeat("}) | 1]", 5),
      "RETURN " + repeat("[({k: ", 5) + "1" + repeat("}) |", 5),
      "RETURN " + repeat("all(x IN ", 5) + "xs" + repeat(", 1)", 5),
      "RETURN " + repeat("reduce(s = ", 4) + "0" + repeat(", x IN xs | s)", 4),
      "RETURN " + repeat("reduce(s = ", 4) + "0" + repeat(", x IN xs |", 4),
      repeat("CALL { MATCH (n) ", 5) + "RETURN n" + repeat(" } RETURN n", 5),
      repeat("CALL { MATCH (n) ", 5) + "RETURN n" + repeat(" } WITH n", 5) + " RETURN",
      repeat("FOREACH (x IN [1] | ", 5) + "SET x.a = 1" + repeat(")", 5),
      repeat("FOREACH (x IN [1] | ", 5) + "SET x.a = " + repeat(")", 5),
      "MATCH (a)-[{k: [(b)-[{k: 1}]->(c) | 1]}]->(b) RETURN a",
      "MATCH (a)-[{k: [(b)-[{k: 1}]->(c) | 1]}]->(b) RETURN a.",
      "MATCH (n) WITH n MATCH (m) WITH m MATCH (o) CREATE (p) RETURN o",
      "MATCH (n) WITH n MATCH (m) WITH m MATCH (o) CREATE (p) MATCH (q)",
      "MATCH (a)- -(b)",
      "MATCH (n) WITH n WHERE n.y > 1 ORDER BY n.x RETURN n",
      "CALL db.x(COUNT { MATCH (n) RETURN n }, [x IN xs WHERE x |",
      "RETURN CASE WHEN (x > 1) THEN [x IN xs | x] END",
      "MATCH (n {a: {b: [1, {c: 2}]}}) RETURN [(n {a: 1})-->(m {b: [x IN y | x]}) | m",
      // Results cut off by a failed alternative and re-used where they lie,
      // re-used after later records overwrote them, and re-used again.
      "RETURN x[" + joined("a.b", " OR ", 40) + "..]",
      "RETURN x[" + joined("a.b", " OR ", 40) + "..",
      "RETURN x[" + joined("y[a..]", " + ", 20) + "..][" + joined("{k: [z IN zs]}", ", ", 5) + "]",
      "MATCH (n) WHERE " + joined("n.a > 1", " OR ", 40) + " WITH n WHERE " +
          joined("[x IN n.b WHERE x > 1 | x]", " + ", 10) + " RETURN n",
      "MATCH (n) WHERE " + joined("n.a > 1", " OR ", 40) + " SET n.x = {a: [y IN z | y]} CREATE",
      "RETURN [" + joined("[x IN " + joined("x[1]", " + ", 5) + "]", ", ", 10) + ", [x IN xs |]",
  };
  using detail::ParseOptions;
  // These are the four combinations of the first two fields (memo, quick pass); the third field
  // keeps its default member value.
  const std::vector<ParseOptions> variants = {{true, true}, {false, true}, {true, false},
                                              {false, false}};
  for (const std::string& input : inputs) {
    // The failure tracking kept as the plain list of entries is the yardstick.
    const std::string reference = testing::describe(detail::parse_with_options(
        Rule::cypher, input, ParseOptions{false, false, true}));
    // describe prints either the whole tree or the offset and full report, so any difference in
    // tree shape, failure place or expected rules fails the comparison.
    for (const ParseOptions& v : variants) {
      EXPECT_EQ(testing::describe(detail::parse_with_options(Rule::cypher, input, v)), reference)
          << input << " (memo " << v.memo << ", quick pass " << v.quick_pass << ")";
    }
  }
}

// Each level re-tries the level inside it, which without remembered results
// doubles the work per level; these must finish at once.
TEST(Memo, NestedRetriesStayLinear) {
  // At depth 30 the query has more than 12 brackets, so checked_parse runs only the ordinary parse
  // here; without remembered results this would take on the order of 2^30 retries.
  EXPECT_TRUE(testing::accepts(nested_comprehensions(30)));
  // With the tail the query is the closed query plus " +", i.e. two bytes longer; the failure sits
  // just past the "+", at offset size + 2, which is column size + 3 on the single line.
  EXPECT_EQ(testing::where(nested_comprehensions(30, " +")),
            "1:" + std::to_string(nested_comprehensions(30).size() + 3) + " expected atom");
  EXPECT_TRUE(testing::accepts("RETURN " + repeat("x[", 30) + "1" + repeat("..]", 30)));
  EXPECT_TRUE(testing::accepts("RETURN " + repeat("[({k: ", 30) + "1" + repeat("}) | 1]", 30)));
  EXPECT_TRUE(testing::accepts("RETURN " + repeat("all(x IN ", 30) + "xs" + repeat(", 1)", 30)));
  EXPECT_TRUE(testing::accepts(repeat("CALL { MATCH (n) ", 30) + "RETURN n" +
                               repeat(" } RETURN n", 30)));
  // With one closing " } RETURN n" fewer, one CALL block stays open, so the query must be
  // rejected.
  EXPECT_FALSE(testing::accepts(repeat("CALL { MATCH (n) ", 30) + "RETURN n" +
                                repeat(" } RETURN n", 29)));
}

using testing::on_small_stack;

// A query is built as "RETURN " + open repeated + inner + close repeated the same number of times.
struct DeepCase {
  std::string label;
  std::string open;
  std::string inner;
  std::string close;
};

TEST(Limits, TooDeepNestingFailsOnASmallStack) {
  const std::vector<DeepCase> cases = {
      {"parentheses", "(", "1", ")"},
      {"lists", "[", "1", "]"},
      {"maps", "{a: ", "1", "}"},
      {"case", "CASE WHEN ", "x", " THEN 1 END"},
      {"comprehensions", "[x IN ", "xs", " | x]"},
      {"count subqueries", "COUNT { RETURN ", "1", " }"},
      {"node properties", "[(a {k: ", "1", "}) | a]"},
  };
  for (const DeepCase& c : cases) {
    // All three depths lie beyond the nesting limit; on the batch worker's stack they must end in
    // a depth failure rather than exhaust the stack.
    for (int depth : {100000, 1000, 160}) {
      const std::string query = "RETURN " + repeat(c.open, depth) + c.inner + repeat(c.close, depth);
      ParseFailure failure;
      // The lambda captures by reference; this holds because on_small_stack joins the thread
      // before returning.
      on_small_stack([&] { failure = testing::failure_of(query); });
      EXPECT_EQ(failure.limit, ParseFailure::Limit::depth) << c.label << " " << depth;
      // A depth failure names no expected rules.
      EXPECT_TRUE(failure.expected.empty()) << c.label;
      EXPECT_LT(failure.offset, query.size()) << c.label;
      const std::string report = failure.report();
      // The report always has six lines, hence five line breaks.
      EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5) << c.label;
      EXPECT_NE(report.find("= query nests too deeply"), std::string::npos) << report;
    }
    // Well inside the limit the same shape parses.
    const std::string fine = "RETURN " + repeat(c.open, 60) + c.inner + repeat(c.close, 60);
    bool ok = false;
    on_small_stack([&] { ok = testing::accepts(fine); });
    EXPECT_TRUE(ok) << c.label;
  }
}

// The query and its RETURN item take two of the levels; every parenthesis
// one more. The deepest accepted query must fit a 2 MiB stack with room to
// spare for building and validating its tree.
TEST(Limits, DeepestAcceptedNestingFitsASmallStack) {
  // The query and its RETURN item take two levels, so this many parentheses is the most the limit
  // admits.
  const int deepest = static_cast<int>(kMaxNesting) - 2;
  const auto parens = [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); };
  bool deepest_ok = false;
  ParseFailure one_more;
  on_small_stack([&] {
    deepest_ok = testing::accepts(parens(deepest));
    one_more = testing::failure_of(parens(deepest + 1));
  });
  EXPECT_TRUE(deepest_ok);
  EXPECT_EQ(one_more.limit, ParseFailure::Limit::depth);
  // "RETURN " takes columns 1 to 7, and the deepest + 1 parentheses take the columns from 8 on, so
  // the "1" falls at column 8 + deepest + 1; with deepest = 10, for instance, the parentheses take
  // columns 8 to 18 and the "1" is at column 19.
  EXPECT_EQ(one_more.column, 8u + deepest + 1);  // at the innermost expression, the "1"
}

TEST(Limits, NestedClausesHitTheSameLimit) {
  const std::vector<std::string> queries = {
      repeat("CALL { ", 5000) + "RETURN 1" + repeat(" }", 5000),
      repeat("FOREACH (x IN [1] | ", 5000) + "SET x.a = 1" + repeat(")", 5000),
      "MATCH (n) WHERE " + repeat("EXISTS { (n {k: ", 3000) + "1" + repeat("}) }", 3000) +
          " RETURN n",
  };
  for (const std::string& query : queries) {
    ParseFailure failure;
    on_small_stack([&] { failure = testing::failure_of(query); });
    EXPECT_EQ(failure.limit, ParseFailure::Limit::depth) << query.substr(0, 40);
  }
  // The limit holds without the remembered results too.
  ParseOutcome outcome = detail::parse_with_options(
      Rule::cypher, "RETURN " + repeat("(", 5000) + "1" + repeat(")", 5000),
      detail::ParseOptions{false, false});
  ASSERT_TRUE(std::holds_alternative<ParseFailure>(outcome));
  EXPECT_EQ(std::get<ParseFailure>(outcome).limit, ParseFailure::Limit::depth);
}

// Each query repeats an element thousands of times without nesting it; all must parse on the small
// stack, so the depth limit must not count the length of a chain.
TEST(Limits, LongFlatChainsAreNotNesting) {
  const std::vector<std::string> queries = {
      "MATCH (a) WHERE " + joined("a", " OR ", 10000) + " RETURN a",
      "RETURN [" + joined("1", ", ", 100000) + "]",
      "RETURN " + joined("a", " + ", 20000) + ", " + joined("x", " < ", 5000),
      "RETURN NOT " + repeat("NOT ", 5000) + "x, x" + repeat(".y", 5000) + repeat("[0]", 5000),
      "MATCH " + joined("(a)", "-[:R]->", 10000),
      joined("MATCH (n)", " ", 5000) + " WITH n " + joined("CREATE (m)", " ", 5000),
      joined("RETURN 1", " UNION ", 5000),
  };
  for (const std::string& query : queries) {
    bool ok = false;
    on_small_stack([&] { ok = testing::accepts(query); });
    EXPECT_TRUE(ok) << query.substr(0, 60);
  }
}

// The outcome is checked only for consistency, not for a particular tree or message.
void check_outcome(const std::string& input, const ParseOutcome& outcome) {
  if (const auto* f = std::get_if<ParseFailure>(&outcome)) {
    // The failure offset may equal the input size when the failure is at the end of the input.
    ASSERT_LE(f->offset, input.size());
    ASSERT_GE(f->line, 1u);
    ASSERT_GE(f->column, 1u);
    const std::string report = f->report();
    ASSERT_EQ(std::count(report.begin(), report.end(), '\n'), 5);
    return;
  }
  for (const ParseNode& root : std::get<ParseTree>(outcome).roots()) {
    // walk is held in a std::function so that the lambda can call itself through its by-reference
    // capture.
    std::function<void(const ParseNode&)> walk = [&](const ParseNode& node) {
      ASSERT_LE(node.start(), node.end());
      ASSERT_LE(node.end(), input.size());
      // Starting at the parent's start keeps the first child from beginning before its parent;
      // each later child must begin at or after the end of the one before it, so children never
      // overlap and stay in order.
      std::size_t last = node.start();
      for (ParseNode child : node.children()) {
        ASSERT_GE(child.start(), last);
        ASSERT_LE(child.end(), node.end());
        last = child.end();
        walk(child);
      }
    };
    walk(root);
  }
}

TEST(Limits, AnyBytesGiveATreeOrAFailure) {
  const std::vector<std::string> tokens = {
      "MATCH", " ", "(", ")", "[", "]", "{", "}", "-", ">", "<", ":", "n", "x1", "'", "\"", "`",
      "/*", "*/", "//", "\n", "\r", "\t", ",", ".", "..", "|", "*", "$", "0x", "1", "2.5e",
      "RETURN", "WITH", "WHERE", "IN", "IS NOT NULL", "CASE", "WHEN", "END", "OR", "=", "+",
      "\xC3", "\xA9", "\xE2\x82", "\xF0\x9F\x98\x80", "\xFF", std::string(1, '\0'), "CALL",
      "COUNT", "EXISTS", "reduce", "all", "shortestPath", "UNION", "SET", "+=", "FOREACH",
  };
  // The fixed seed makes the same 3000 inputs every run, so a failing input can be reproduced.
  testing::Lcg rng{12345};
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Each input is 0 to 39 pieces long, so the empty input is covered too.
    const int length = static_cast<int>(rng.next() % 40);
    for (int i = 0; i < length; ++i) {
      // About one piece in eight is a random byte of any of the 256 values, NUL and invalid UTF-8
      // included; the rest are tokens.
      if (rng.next() % 8 == 0) {
        input += static_cast<char>(rng.next() & 0xFF);
      } else {
        input += tokens[rng.next() % tokens.size()];
      }
    }
    check_outcome(input, CypherParser::parse(Rule::cypher, input));
    // The same bytes are also parsed from the expression rule, a second start rule.
    check_outcome(input, CypherParser::parse(Rule::expression, input));
    // An ASSERT inside check_outcome returns only from that function, so the fatal failure is
    // checked here to name the input and stop.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "input: " << input;
      return;
    }
  }
}

TEST(Limits, InvalidUtf8IsOrdinaryText) {
  // Inside quotes, backticks and comments any byte is allowed.
  EXPECT_TRUE(testing::accepts("RETURN '\xFF\xC3', `\xE2\x82` /* \x80 */ // \xF0"));
  // The explicit length of 10 keeps the NUL byte and the closing quote, which a plain C string
  // would cut off at the NUL.
  EXPECT_TRUE(testing::accepts(std::string("RETURN '\0'", 10)));
  // Elsewhere it fails where it stands; a stray byte counts as one column.
  EXPECT_EQ(testing::where("RETURN \xFF"), "1:8 expected not_expr");
  EXPECT_EQ(testing::where("RETURN '\xE2\x82' \xFF"), "1:13 expected EOI, union_clause, "
                                                        "order_clause, skip_clause, "
                                                        "limit_clause, or_kw, xor_kw, and_kw, "
                                                        "comparison_op, or postfix_op");
  // The stray byte lies at offset 12 and, per the line above, at column 13: each of the two bytes
  // of the cut-off sequence inside the quotes counted as one column.
  EXPECT_EQ(testing::failure_of("RETURN '\xE2\x82' \xFF").offset, 12u);
}

}  // namespace
}  // namespace tarvolin::parser
