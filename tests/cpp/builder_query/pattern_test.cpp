// Patterns as built from the `pattern` start rule: directions in every arrow
// spelling, ranges, label and type lists, property maps and path variables.
#include <gtest/gtest.h>

#include <string>

#include "support/build_harness.h"

namespace tarvolin::test {
namespace {

struct Row {
  const char* text;
  const char* expected;
};

std::string build(const char* text) {
  return build_and_print(Rule::pattern, text, [](const ParseNode& n) { return parser::builder::build_pattern(n); });
}

void check(const Row& row) { EXPECT_EQ(build(row.text), row.expected) << "pattern: " << row.text; }

TEST(BuildPattern, DirectionsInEverySpelling) {
  // The printer writes Outgoing -[..]->, Incoming <-[..]- and Undirected -[..]-.
  const Row rows[] = {
      {"(a)-->(b)", "(a)-[]->(b)"},
      {"(a)-[r]->(b)", "(a)-[r]->(b)"},
      {"(a)<--(b)", "(a)<-[]-(b)"},
      {"(a)<-[r]-(b)", "(a)<-[r]-(b)"},
      {"(a)--(b)", "(a)-[]-(b)"},
      {"(a)-[r]-(b)", "(a)-[r]-(b)"},
      {"(a)-[]-(b)", "(a)-[]-(b)"},
      // Arrow heads on both sides mean either direction.
      {"(a)<-->(b)", "(a)-[]-(b)"},
      {"(a)<-[r]->(b)", "(a)-[r]-(b)"},
      {"(a) < - [r] - > (b)", "(a)-[r]-(b)"},
      // Whitespace and comments inside the relationship's text.
      {"(a)-[r]- (b)", "(a)-[r]-(b)"},
      {"(a)-[r]-/* > */(b)", "(a)-[r]-(b)"},
      {"(a)-[r]- // >\n(b)", "(a)-[r]-(b)"},
      {"(a)-[r]- >(b)", "(a)-[r]->(b)"},
      {"(a) - [r] - > (b)", "(a)-[r]->(b)"},
      {"(a)-- >(b)", "(a)-[]->(b)"},
      {"(a)< --(b)", "(a)<-[]-(b)"},
      {"(a)</*x*/-[r]-(b)", "(a)<-[r]-(b)"},
      // Each step keeps its own direction.
      {"(a)-[:T]->(b)<-[:U]-(c)--(d)", "(a)-[:T]->(b)<-[:U]-(c)-[]-(d)"},
  };
  for (const Row& row : rows) check(row);
}

TEST(BuildPattern, DirectionValues) {
  // The printer cannot tell a missing direction from Undirected; check the
  // enumeration itself for the three plain forms.
  parser::ParseOutcome outcome = CypherParser::parse(Rule::pattern, "(a)-->(b)<--(c)--(d)<-->(e)");
  ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome));
  ast::Pattern pattern = parser::builder::build_pattern(std::get<ParseTree>(outcome).roots().front());
  ASSERT_EQ(pattern.parts.size(), 1u);
  const auto& chain = pattern.parts[0].element.chain;
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[0].relationship.direction, ast::Direction::Outgoing);
  EXPECT_EQ(chain[1].relationship.direction, ast::Direction::Incoming);
  EXPECT_EQ(chain[2].relationship.direction, ast::Direction::Undirected);
  EXPECT_EQ(chain[3].relationship.direction, ast::Direction::Undirected);
  EXPECT_EQ(*chain[3].node.variable, "e");
}

TEST(BuildPattern, Ranges) {
  // The printer writes a range as *min..max with absent bounds left out.
  const Row rows[] = {
      {"(a)-[r]-(b)", "(a)-[r]-(b)"},  // no "*": no range at all
      {"(a)-[r*]-(b)", "(a)-[r*..]-(b)"},
      {"(a)-[* ]-(b)", "(a)-[*..]-(b)"},
      {"(a)-[r*3]-(b)", "(a)-[r*3..3]-(b)"},
      {"(a)-[r*2..]-(b)", "(a)-[r*2..]-(b)"},
      {"(a)-[r*2..5]-(b)", "(a)-[r*2..5]-(b)"},
      {"(a)-[r* 2 .. 5 ]-(b)", "(a)-[r*2..5]-(b)"},
      {"(a)-[r*0..1]-(b)", "(a)-[r*0..1]-(b)"},
      {"(a)-[*007]-(b)", "(a)-[*7..7]-(b)"},
      {"(a)-[:T*1..3 {w: 1}]->(b)", "(a)-[:T*1..3 {w: 1}]->(b)"},
      // Bounds are integer literals: other bases and comments read right.
      {"(a)-[*0x2]-(b)", "(a)-[*2..2]-(b)"},
      {"(a)-[*0o7..0x10]-(b)", "(a)-[*7..16]-(b)"},
      {"(a)-[r*2 /*c*/ ]-(b)", "(a)-[r*2..2]-(b)"},
      {"(a)-[r*2/*c*/..]-(b)", "(a)-[r*2..]-(b)"},
      {"(a)-[r*1 // c\n ..3]-(b)", "(a)-[r*1..3]-(b)"},
      {"(a)-[*9223372036854775807]-(b)", "(a)-[*9223372036854775807..9223372036854775807]-(b)"},
      {"(a)-[*1..99999999999999999999]-(b)", "ERROR: Integer literal out of range: 99999999999999999999"},
  };
  for (const Row& row : rows) check(row);
}

TEST(BuildPattern, NamesAndLists) {
  const Row rows[] = {
      {"()", "()"},
      {"(n:A:B:A)", "(n:A:B:A)"},
      {"(a: A : B)", "(a:A:B)"},
      {"(:Person)", "(:Person)"},
      {"(a)-[:T1|:T2|T1]->(b)", "(a)-[:T1|T2|T1]->(b)"},
      {"(a)-[r:KNOWS|LIKES]->(b)", "(a)-[r:KNOWS|LIKES]->(b)"},
      {"(`my node`:`My Label`)-[`the rel`:`my type`]->(B:Person)",
       "(`my node`:`My Label`)-[`the rel`:`my type`]->(B:Person)"},
      {"(a), (b)-[:R]->(c)", "(a), (b)-[:R]->(c)"},
      {"p = (a)-->(b), q=(c)", "p = (a)-[]->(b), q = (c)"},
      // A shortest-path part is the same path as the plain one.
      {"p = shortestPath((a)-[*]-(b))", "p = (a)-[*..]-(b)"},
      {"ALLSHORTESTPATHS((a:A)-[:T*1..3]->(b))", "(a:A)-[:T*1..3]->(b)"},
  };
  for (const Row& row : rows) check(row);
}

TEST(BuildPattern, PropertyMaps) {
  // Maps print in their iteration order: written order, a repeated key in its
  // first place with the value written last.
  const Row rows[] = {
      {"(n {name: 'x', name: 'y'})", "(n {name: 'y'})"},
      {"(n {b: 1, a: 2, b: 3})", "(n {b: 3, a: 2})"},
      {"(n {`Key`: 1, key: 2, KEY: 3})", "(n {`Key`: 1, key: 2, KEY: 3})"},
      {"(n {})", "(n {})"},
      {"(n)", "(n)"},
      {"(n $props)", "(n $props)"},
      {"(n:P $p)-[r $q]->(m {a: [1, 2], b: {c: null}})", "(n:P $p)-[r $q]->(m {a: [1, 2], b: {c: null}})"},
      {"(a)-[r {since: 1}]->(b)", "(a)-[r {since: 1}]->(b)"},
      // A value that fails to build ends the whole pattern.
      {"(a)-->(b {k: 1, v: 0x8000000000000000})", "ERROR: Integer literal out of range: 0x8000000000000000"},
  };
  for (const Row& row : rows) check(row);
}

}  // namespace
}  // namespace tarvolin::test
