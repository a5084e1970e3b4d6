// The syntax-error report: position, expected rules and the six-line text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar_test_util.h"

namespace tarvolin::parser {
namespace {

using testing::failure_of;
using testing::where;

std::string lines(const std::vector<std::string>& six) {
  std::string out;
  for (std::size_t i = 0; i < six.size(); ++i) out += (i ? "\n" : "") + six[i];
  return out;
}

struct ReportCase {
  std::string input;
  std::string report;
};

TEST(Report, WorkedExamplesByteForByte) {
  std::string ten_lines;
  for (int i = 0; i < 9; ++i) ten_lines += "MATCH (a)\n";
  ten_lines += "MATCH (a)-->";
  const std::vector<ReportCase> cases = {
      {"MATCH (n RETURN n",
       lines({" --> 1:10", "  |", "1 | MATCH (n RETURN n", "  |          ^---", "  |",
              "  = expected node_labels or properties"})},
      {"MATCH (a)\n-[r:]->(b) RETURN a",
       lines({" --> 2:5", "  |", "2 | -[r:]->(b) RETURN a", "  |     ^---", "  |",
              "  = expected rel_type_name"})},
      {"MATCH (a)-[r",
       lines({" --> 1:13", "  |", "1 | MATCH (a)-[r", "  |             ^---", "  |",
              "  = expected rel_types, range_literal, or properties"})},
      {"MATCH (a)-[",
       lines({" --> 1:12", "  |", "1 | MATCH (a)-[", "  |            ^---", "  |",
              "  = expected rel_types, range_literal, properties, or variable"})},
      {"MATCH (a)-->\n",
       lines({" --> 2:1", "  |", "2 | ", "  | ^---", "  |", "  = expected node_pattern"})},
      {ten_lines, lines({"  --> 10:13", "   |", "10 | MATCH (a)-->", "   |             ^---",
                         "   |", "   = expected node_pattern"})},
      {"MATCH (n {name: 'Zo\xC3\xAB'})\t-[r:",
       lines({" --> 1:29", "  |", "1 | MATCH (n {name: 'Zo\xC3\xAB'})\t-[r:",
              "  | " + std::string(23, ' ') + "\t    ^---", "  |",
              "  = expected rel_type_name"})},
      {"MATCH (n) RETURN n;;",
       lines({" --> 1:20", "  |", "1 | MATCH (n) RETURN n;;", "  |                    ^---",
              "  |", "  = expected EOI"})},
      {"", lines({" --> 1:1", "  |", "1 | ", "  | ^---", "  |", "  = expected statement"})},
      {"MATCH (n)\r\nRETURN n.",
       lines({" --> 2:10", "  |", "2 | RETURN n.", "  |          ^---", "  |",
              "  = expected property_key_name"})},
  };
  for (const ReportCase& c : cases) {
    EXPECT_EQ(failure_of(c.input).report(), c.report) << c.input;
  }
}

TEST(Report, ByteOffsetAndCharacterColumnDiffer) {
  const ParseFailure f = failure_of("MATCH (n {name: 'Zo\xC3\xAB'})\t-[r:");
  EXPECT_EQ(f.offset, 29u);
  EXPECT_EQ(f.column, 29u);
  EXPECT_EQ(f.expected, std::vector<Rule>{Rule::rel_type_name});
}

struct WhereCase {
  std::string input;
  std::string expected;  // "line:column message"
};

// Failures whose place and expected rules follow from the clause, pattern
// and expression rules.
TEST(Report, FailurePositionsAndExpectedRules) {
  const std::vector<WhereCase> cases = {
      // clauses
      {"MATCH (n) SET n::Person", "1:17 expected label_name"},
      {"MATCH (n) SET n.x += 1", "1:19 expected property_lookup"},
      {"CALL p() YIELD *", "1:16 expected yield_item"},
      {"CALL foo", "1:6 expected explicit_procedure_invocation"},
      {"CALL {} RETURN 1", "1:7 expected single_query"},
      {"FOREACH (x IN [1] | MATCH (n))", "1:21 expected updating_clause"},
      {"RETURN 1 UNION", "1:15 expected single_query"},
      {"   ", "1:4 expected statement"},
      {"// only a comment", "1:18 expected statement"},
      // patterns
      {"MATCH (n:Person", "1:16 expected properties"},
      {"MATCH (a)-[r:T", "1:15 expected range_literal or properties"},
      {"MATCH (a)-[*", "1:13 expected properties or integer_literal"},
      {"MATCH (a)-[*1..", "1:16 expected properties or integer_literal"},
      {"MATCH (a)-[*1..3", "1:17 expected properties"},
      {"MATCH (a)-[r:KNOWS*2", "1:21 expected properties"},
      {"MATCH p =", "1:10 expected pattern_element"},
      {"MATCH (a),", "1:11 expected pattern_part"},
      {"MATCH (a:", "1:10 expected label_name"},
      {"MATCH (a)-[:A|", "1:15 expected rel_type_name"},
      {"MATCH (a)-[r]=(b)", "1:13 expected rel_types, range_literal, or properties"},
      {"MATCH (n:match) RETURN n", "1:10 expected label_name"},
      // expressions
      {"RETURN a = NOT b", "1:12 expected atom"},
      // not_kw* and comparison_expr both fail where an operand is missing, so
      // not_expr stands for the whole expression
      {"RETURN [1, 2, ]", "1:15 expected not_expr"},
      {"RETURN 'open", "1:8 expected not_expr"},
      {"RETURN {a: 1, }", "1:15 expected property_key_name"},
      // a NOT matched, so the next one fails where the operand does, and
      // both are named
      {"RETURN NOT", "1:11 expected not_kw or atom"},
      // properties matched by its second alternative; the first one's
      // failure where both start stays in the list
      {"MATCH (n $p{", "1:10 expected node_labels or map_literal"},
  };
  for (const WhereCase& c : cases) EXPECT_EQ(where(c.input), c.expected) << c.input;
}

struct PlaceCase {
  std::string input;
  std::string place;  // "line:column"
  std::vector<Rule> present;
  std::vector<Rule> absent;
};

// Failures whose report names many rules: the place, and the rules that
// must or must not be among them.
TEST(Report, ExpectedListKeepsOrReplacesInnerRules) {
  const std::vector<PlaceCase> cases = {
      // left_arrow alone failed inside relationship_pattern, so it stands for it
      {"MATCH (a)- -(b)", "1:10", {Rule::left_arrow, Rule::where_clause, Rule::EOI},
       {Rule::relationship_pattern}},
      // nothing inside relationship_pattern failed at its start: it is named
      {"MATCH (a)<-(b)", "1:10", {Rule::relationship_pattern}, {Rule::left_arrow}},
      {"MATCH (n {x: 1", "1:15", {Rule::comparison_op, Rule::postfix_op}, {}},
      {"CREATE (n) MATCH (m) RETURN m", "1:12", {Rule::updating_clause, Rule::with_clause},
       {Rule::reading_clause}},
      {"MATCH (n) RETURN n LIMIT 2 SKIP 1", "1:28", {Rule::EOI}, {Rule::skip_clause}},
      {"MATCH (n) WITH n WHERE n.y > 1 ORDER BY n.x RETURN n", "1:32", {Rule::return_clause},
       {Rule::order_clause}},
      {"MATCH (n) RETURN *, n", "1:19", {Rule::order_clause}, {Rule::return_item}},
      {"MERGE (a), (b)", "1:10", {Rule::on_match_or_create}, {Rule::pattern_part}},
      {"CALL p() YIELD a WHERE a > 1 RETURN a", "1:18", {Rule::return_clause},
       {Rule::where_clause}},
      {"RETURN x INlist", "1:10", {Rule::comparison_op}, {}},
      // a literal is never named, nor are the rules inside an atomic rule
      {"MATCH (a:", "1:10", {Rule::label_name}, {Rule::identifier, Rule::keyword}},
      {"MATCH (a)-[r:KNOWS*2", "1:21", {Rule::properties},
       {Rule::map_literal, Rule::parameter, Rule::integer_literal}},
      // standalone_call is shadowed by regular_query and never reported
      {"CALL db.x(", "1:11", {Rule::not_expr}, {Rule::standalone_call}},
  };
  for (const PlaceCase& c : cases) {
    const ParseFailure f = failure_of(c.input);
    EXPECT_EQ(std::to_string(f.line) + ":" + std::to_string(f.column), c.place) << c.input;
    for (Rule r : c.present) {
      EXPECT_NE(std::find(f.expected.begin(), f.expected.end(), r), f.expected.end())
          << c.input << " lacks " << name(r) << ": " << f.message();
    }
    for (Rule r : c.absent) {
      EXPECT_EQ(std::find(f.expected.begin(), f.expected.end(), r), f.expected.end())
          << c.input << " names " << name(r) << ": " << f.message();
    }
    EXPECT_TRUE(std::is_sorted(f.expected.begin(), f.expected.end())) << c.input;
    EXPECT_EQ(std::adjacent_find(f.expected.begin(), f.expected.end()), f.expected.end())
        << c.input;
  }
}

TEST(Report, MessageJoinsNamesLikeASentence) {
  ParseFailure f;
  EXPECT_EQ(f.message(), "unknown parsing error");
  f.expected = {Rule::namespace_};
  EXPECT_EQ(f.message(), "expected namespace");
  f.expected = {Rule::EOI, Rule::keyword};
  EXPECT_EQ(f.message(), "expected EOI or keyword");
  f.expected = {Rule::EOI, Rule::cypher, Rule::keyword};
  EXPECT_EQ(f.message(), "expected EOI, cypher, or keyword");
}

struct LineCase {
  std::string input;
  Rule start;
  std::uint32_t line;
  std::uint32_t column;
  std::string line_text;
};

TEST(Report, LinesColumnsAndShownLineText) {
  const std::vector<LineCase> cases = {
      // a lone carriage return counts as a column and is not shown
      {"RETURN\r x.", Rule::cypher, 1, 11, "RETURN x."},
      // "\r\n" is one line break
      {"MATCH (n)\r\n\r\nRETURN n.", Rule::cypher, 3, 10, "RETURN n."},
      // a failure at a line break shows the breaks of its line as symbols
      {"\nx", Rule::variable, 1, 1, "\xE2\x90\x8A"},
      {"\r\nx", Rule::variable, 1, 1, "\xE2\x90\x8D\xE2\x90\x8A"},
      {"a\rb\n", Rule::EOI, 1, 1, "ab"},
      {"x\ny", Rule::WHITESPACE, 1, 1, "x"},
      // characters, not bytes: the four-byte emoji counts once
      {"RETURN '\xF0\x9F\x98\x80' +", Rule::cypher, 1, 13, "RETURN '\xF0\x9F\x98\x80' +"},
  };
  for (const LineCase& c : cases) {
    const ParseFailure f = failure_of(c.input, c.start);
    EXPECT_EQ(f.line, c.line) << c.input;
    EXPECT_EQ(f.column, c.column) << c.input;
    EXPECT_EQ(f.line_text, c.line_text) << c.input;
  }
}

TEST(Report, SilentStartRuleFailsWithoutExpectedRules) {
  const ParseFailure f = failure_of("x", Rule::COMMENT);
  EXPECT_TRUE(f.expected.empty());
  EXPECT_EQ(f.report(),
            lines({" --> 1:1", "  |", "1 | x", "  | ^---", "  |", "  = unknown parsing error"}));
}

TEST(Report, MarkerCopiesTabsAndStopsAtShortLines) {
  ParseFailure f;
  f.line = 1;
  f.column = 5;
  f.line_text = "\ta";  // shorter than the column: the marker stops with the text
  f.expected = {Rule::EOI};
  EXPECT_EQ(f.report(), lines({" --> 1:5", "  |", "1 | \ta", "  | \t ^---", "  |",
                               "  = expected EOI"}));
}

}  // namespace
}  // namespace tarvolin::parser
