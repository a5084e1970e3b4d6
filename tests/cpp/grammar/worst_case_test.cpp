// Failing nested input: exact reports, work that grows linearly with the
// input, and the compact failure tracking held against the plain list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "grammar_test_util.h"

namespace tarvolin::parser {
namespace {

using detail::ParseOptions;
using detail::ParseWork;
using testing::Lcg;
using testing::repeat;

// The quick pass and the tracking runs at the furthest failure together
// stay within a fixed number of rule invocations per input byte, however
// deep the nesting: one byte can open a level of fourteen rules, tried by up
// to three alternatives, and the runs read again at most what the quick pass
// read. Records are copied at most once each, so their copies stay within
// it too.
std::uint64_t work_bound(std::size_t bytes) { return 48 * std::uint64_t{bytes} + 64; }

// "line:column message", or "parsed", or "too deep".
std::string outcome_of(const ParseOutcome& outcome) {
  const auto* f = std::get_if<ParseFailure>(&outcome);
  if (!f) return "parsed";
  if (f->limit == ParseFailure::Limit::depth) return "too deep";
  return std::to_string(f->line) + ":" + std::to_string(f->column) + " " + f->message();
}

struct Measured {
  std::string outcome;
  ParseWork work;
};

Measured measure(const std::string& query) {
  Measured m;
  m.outcome = outcome_of(detail::parse_with_options(Rule::cypher, query, ParseOptions{}, &m.work));
  return m;
}

const std::string kOperators = "expected or_kw, xor_kw, and_kw, comparison_op, or postfix_op";
const std::string kAfterReturn =
    "expected union_clause, order_clause, skip_clause, limit_clause, or_kw, xor_kw, and_kw, "
    "comparison_op, or postfix_op";

// A construct that nests: prefix, then `open` n times, `inner`, `close` n
// times. `wrong` is a closer with a wrong token, put at the middle level.
struct NestCase {
  std::string label;
  std::string prefix;
  std::string open;
  std::string inner;
  std::string close;
  std::string wrong;
  int deepest;            // the deepest cut-off nesting that stays within the limit
  std::string truncated;  // the message for the input cut off after any number of `open`
  std::string misplaced;  // where and what for the wrong closer at depth 30
};

const std::vector<NestCase>& nest_cases() {
  static const std::vector<NestCase> cases = {
      {"parentheses", "RETURN ", "(", "1", ")", "]", 148, "expected not_expr",
       "1:54 " + kOperators},
      {"list literal", "RETURN ", "[", "1", "]", ")", 148,
       "expected pattern_element, not_expr, or variable", "1:54 " + kOperators},
      {"list element", "RETURN ", "[1, ", "1", "]", ")", 148, "expected not_expr",
       "1:144 " + kOperators},
      {"map literal", "RETURN ", "{a: ", "1", "}", ")", 148, "expected not_expr",
       "1:144 " + kOperators},
      {"subscript", "RETURN ", "x[", "1", "]", ")", 148, "expected not_expr",
       "1:84 " + kOperators},
      {"slice lower bound", "RETURN ", "x[", "1", "..]", "..)", 148, "expected not_expr",
       "1:116 expected not_expr"},
      {"slice upper bound", "RETURN ", "x[..", "1", "]", ")", 148, "expected not_expr",
       "1:144 " + kOperators},
      {"parameter subscript", "RETURN ", "$p[", "1", "]", ")", 148, "expected not_expr",
       "1:114 " + kOperators},
      {"spaced subscripts", "WITH ", "[t [", "1", "]]", ")]", 74, "expected not_expr",
       "1:157 " + kOperators},
      {"list comprehension", "RETURN ", "[x IN ", "xs", " WHERE x > 1 | x.name]",
       " WHERE x > 1 | x.name)", 148, "expected not_expr or atom", "1:541 " + kOperators},
      {"comprehension filter", "RETURN ", "[x IN xs WHERE ", "x", "]", ")", 148,
       "expected not_expr", "1:474 " + kOperators},
      {"comprehension projection", "RETURN ", "[x IN xs | ", "x", "]", ")", 148,
       "expected not_expr", "1:354 " + kOperators},
      {"pattern comprehension", "RETURN ", "[(a {k: ", "1", "}) | a]", ") | a]", 147,
       "expected not_expr", "1:354 " + kOperators},
      {"pattern projection", "RETURN ", "[(a)-->(b) | ", "b", "]", ")", 147, "expected not_expr",
       "1:414 " + kOperators},
      {"relationship properties", "RETURN ", "[(a)-[{k: ", "1", "}]->(b) | b]",
       ")]->(b) | b]", 49, "expected not_expr", "1:489 " + kOperators},
      {"all", "RETURN ", "all(x IN ", "xs", " WHERE x)", " WHERE x]", 148,
       "expected not_expr or atom", "1:423 " + kOperators},
      {"any", "RETURN ", "any(x IN ", "xs", ")", "]", 148, "expected not_expr or atom",
       "1:295 " + kOperators},
      {"none with filter", "RETURN ", "none(x IN xs WHERE ", "x", ")", "]", 148,
       "expected not_expr", "1:594 " + kOperators},
      {"reduce initial value", "RETURN ", "reduce(s = ", "0", ", x IN xs | s)",
       ", x IN xs | s]", 148, "expected not_expr or atom", "1:562 " + kOperators},
      {"reduce list", "RETURN ", "reduce(s = 0, x IN ", "xs", " | s)", " | s]", 148,
       "expected not_expr or atom", "1:659 " + kOperators},
      {"reduce step", "RETURN ", "reduce(s = 0, x IN xs | ", "s", ")", "]", 148,
       "expected not_expr", "1:744 " + kOperators},
      {"case condition", "RETURN ", "CASE WHEN ", "x", " THEN 1 END", " THEN 1 ELSE", 148,
       "expected not_expr", "1:487 expected not_expr"},
      {"case result", "RETURN ", "CASE WHEN x THEN ", "1", " END", " WHEN", 148,
       "expected not_expr", "1:585 expected not_expr"},
      {"exists", "RETURN ", "EXISTS { (n {k: ", "1", "}) }", "}) )", 148, "expected not_expr",
       "1:552 expected left_arrow"},
      {"count subquery", "RETURN ", "COUNT { MATCH (n) WHERE ", "x", " RETURN n }",
       " RETURN n )", 74, "expected not_expr", "1:904 " + kAfterReturn},
      {"collect subquery", "RETURN ", "COLLECT { RETURN ", "1", " }", " )", 74,
       "expected not_expr", "1:550 " + kAfterReturn},
      {"function call", "RETURN ", "f(", "1", ")", "]", 148, "expected not_expr",
       "1:84 " + kOperators},
      {"second argument", "RETURN ", "f(1, ", "1", ")", "]", 148, "expected not_expr",
       "1:174 " + kOperators},
      {"distinct argument", "RETURN ", "count(DISTINCT ", "x", ")", "]", 148,
       "expected not_expr", "1:474 " + kOperators},
      {"shortest path", "RETURN ", "shortestPath((a {k: ", "1", "})-->(b))", "})-->(b)]", 147,
       "expected not_expr", "1:752 expected left_arrow"},
      {"call subquery", "", "CALL { ", "RETURN 1 AS x", " } RETURN 1 AS x",
       " ) RETURN 1 AS x", 148, "expected single_query",
       "1:465 expected union_clause, order_clause, skip_clause, or limit_clause"},
      {"foreach", "", "FOREACH (x IN [1] | ", "SET x.a = 1", ")", "]", 147,
       "expected updating_clause", "1:627 expected updating_clause"},
  };
  return cases;
}

std::string truncated(const NestCase& c, int depth) { return c.prefix + repeat(c.open, depth); }

std::string closed(const NestCase& c, int depth) {
  return c.prefix + repeat(c.open, depth) + c.inner + repeat(c.close, depth);
}

std::string misplaced(const NestCase& c, int depth) {
  const int inside = depth / 2;
  return c.prefix + repeat(c.open, depth) + c.inner + repeat(c.close, inside) + c.wrong +
         repeat(c.close, depth - inside - 1);
}

// Cut off at depth 30 and at the deepest nesting the limit allows, and with
// a wrong closer halfway: the report is exact and the work linear, also on
// the 2 MiB stack of a batch worker. The closed form parses, and one level
// more than the deepest hits the limit.
TEST(WorstCase, FailingNestedInputReportsExactlyInLinearWork) {
  for (const NestCase& c : nest_cases()) {
    std::vector<std::string> queries;
    std::vector<std::string> expected;
    for (int depth : {30, c.deepest}) {
      queries.push_back(truncated(c, depth));
      expected.push_back("1:" + std::to_string(queries.back().size() + 1) + " " + c.truncated);
    }
    queries.push_back(misplaced(c, 30));
    expected.push_back(c.misplaced);
    queries.push_back(closed(c, 30));
    expected.push_back("parsed");
    queries.push_back(truncated(c, c.deepest + 1));
    expected.push_back("too deep");

    std::vector<Measured> got(queries.size());
    testing::on_small_stack([&] {
      for (std::size_t i = 0; i < queries.size(); ++i) got[i] = measure(queries[i]);
    });
    for (std::size_t i = 0; i < queries.size(); ++i) {
      EXPECT_EQ(got[i].outcome, expected[i]) << c.label << ": " << queries[i];
      EXPECT_LE(got[i].work.invocations, work_bound(queries[i].size())) << c.label << ": "
                                                                          << queries[i];
      EXPECT_LE(got[i].work.copied, work_bound(queries[i].size())) << c.label << ": "
                                                                     << queries[i];
    }
  }
}

// The inputs of the original report, which took seconds and gigabytes.
TEST(WorstCase, ReportedInputsFinishAtOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RETURN " + repeat("x[", 30), "1:68 expected not_expr"},
      {"RETURN " + repeat("[x IN ", 30) + "?", "1:188 expected not_expr or atom"},
      {"RETURN " + repeat("all(x IN [y IN ", 13) + "1", "1:204 " + kOperators},
      {"RETURN " + repeat("[x IN ", 25) + "xs", "1:160 " + kOperators},
      {repeat("CALL { ", 28) + "RETURN 1 AS x +" + repeat(" } RETURN 1 AS x", 28),
       "1:211 expected union_clause, order_clause, skip_clause, or limit_clause"},
  };
  for (const auto& [query, expected] : cases) {
    const Measured m = measure(query);
    EXPECT_EQ(m.outcome, expected) << query;
    EXPECT_LE(m.work.invocations, work_bound(query.size())) << query;
  }
}

// Nested input from random constructs of the table, closed or cut off at a
// random point.
std::string random_nesting(Lcg& rng, int depth) {
  const std::vector<NestCase>& cases = nest_cases();
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    const NestCase& c = cases[rng.below(static_cast<std::uint32_t>(cases.size()))];
    if (c.prefix.empty()) continue;  // clauses nest only among themselves
    open += c.open;
    close = c.close + close;
  }
  const std::string whole = "RETURN " + open + "x" + close;
  return rng.below(4) == 0 ? whole : whole.substr(0, rng.below(static_cast<std::uint32_t>(whole.size())));
}

TEST(WorstCase, RandomNestingStaysWithinTheWorkBound) {
  Lcg rng{20240917};
  std::vector<std::string> queries;
  for (int round = 0; round < 400; ++round) {
    queries.push_back(random_nesting(rng, 1 + static_cast<int>(rng.below(150))));
  }
  std::vector<ParseWork> work(queries.size());
  testing::on_small_stack([&] {
    for (std::size_t i = 0; i < queries.size(); ++i) {
      detail::parse_with_options(Rule::cypher, queries[i], ParseOptions{}, &work[i]);
    }
  });
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_LE(work[i].invocations, work_bound(queries[i].size())) << queries[i];
    EXPECT_LE(work[i].copied, work_bound(queries[i].size())) << queries[i];
  }
}

// Shallow inputs, whole, cut off, or with a token changed, and the same
// inputs with the quick pass and the remembered results switched off: the
// tree or the report is the one the plain list of failures gives.
TEST(WorstCase, CompactTrackingMatchesThePlainList) {
  const std::vector<std::string> tokens = {"(", ")", "[", "]", "{", "}", ",", "|", "..", "IN ",
                                           "WHERE ", "x", "1", ":", " ", "-", "->", "."};
  const std::vector<ParseOptions> variants = {
      {true, true, false}, {false, true, false}, {true, false, false}, {false, false, false}};
  Lcg rng{7};
  for (int round = 0; round < 1500; ++round) {
    std::string query = random_nesting(rng, 1 + static_cast<int>(rng.below(4)));
    if (rng.below(2) == 0 && !query.empty()) {
      const std::uint32_t at = rng.below(static_cast<std::uint32_t>(query.size()));
      query.replace(at, rng.below(3), tokens[rng.below(static_cast<std::uint32_t>(tokens.size()))]);
    }
    const std::string reference = testing::describe(
        detail::parse_with_options(Rule::cypher, query, ParseOptions{false, false, true}));
    for (const ParseOptions& v : variants) {
      ASSERT_EQ(testing::describe(detail::parse_with_options(Rule::cypher, query, v)), reference)
          << query << " (memo " << v.memo << ", quick pass " << v.quick_pass << ")";
    }
  }
}

}  // namespace
}  // namespace tarvolin::parser
