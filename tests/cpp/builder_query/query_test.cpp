// Whole queries through parser::parse: every clause and option, and how the
// clauses are split into the steps of a multi-part query.
#include <gtest/gtest.h>

#include <string>

#include "support/build_harness.h"

namespace tarvolin::test {
namespace {

// One table entry: a query as written and the text the parse-then-print round trip must produce
// for it.
struct Row {
  const char* text;
  const char* expected;
};

// Runs every row through parse_and_print. EXPECT_EQ keeps going after a mismatch, so one run
// reports all failing rows, each tagged with its query text.
void check_all(std::initializer_list<Row> rows) {
  for (const Row& row : rows) EXPECT_EQ(parse_and_print(row.text), row.expected) << "query: " << row.text;
}

// UNION and UNION ALL keep their kind through the round trip. Keywords may be in any case, and
// comments between or after them are dropped.
TEST(BuildQuery, Unions) {
  // In the Ball row, the letters "all" inside a label do not make the union UNION ALL. In the row
  // with "// all", ALL sits inside a line comment and is ignored.
  check_all({
      {"MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m", "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m"},
      {"MATCH (n) RETURN n union all MATCH (m) RETURN m", "MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m"},
      {"MATCH (n) RETURN n UNION MATCH (m) RETURN m", "MATCH (n) RETURN n UNION MATCH (m) RETURN m"},
      // ALL counts only right after UNION.
      {"MATCH (a) RETURN a.name UNION MATCH (b:Ball) RETURN b.name",
       "MATCH (a) RETURN Property(a, name) UNION MATCH (b:Ball) RETURN Property(b, name)"},
      {"RETURN 1 AS x UNION RETURN 2 AS x // all", "RETURN 1 AS x UNION RETURN 2 AS x"},
      {"RETURN 1 UNION /* c */ ALL RETURN 2", "RETURN 1 UNION ALL RETURN 2"},
      {"RETURN 1 UNION RETURN 2 UNION ALL RETURN 3", "RETURN 1 UNION RETURN 2 UNION ALL RETURN 3"},
      {"MATCH (n) WITH n RETURN n UNION ALL RETURN 1 AS n", "MATCH (n) WITH n RETURN n UNION ALL RETURN 1 AS n"},
      // A trailing semicolon changes nothing.
      {"MATCH (n) RETURN n;", "MATCH (n) RETURN n"},
      {" /* a */ MATCH (n) RETURN n ; // c", "MATCH (n) RETURN n"},
  });
}

// WITH takes DISTINCT, ORDER BY, SKIP and LIMIT, with its WHERE written after them, and RETURN
// takes the same options. Expressions print in function form, such as Property(n, name) and
// Gt(...).
TEST(BuildQuery, WithAndReturnOptions) {
  // Property names and aliases that begin with "distinct" stay names, and a DISTINCT inside a
  // comment is dropped. Only a keyword in the clause's option position counts.
  check_all({
      {"MATCH (n) WITH DISTINCT n ORDER BY n.name DESC SKIP 1 LIMIT 5 WHERE n.age > 30 RETURN n",
       "MATCH (n) WITH DISTINCT n ORDER BY Property(n, name) DESC SKIP 1 LIMIT 5 WHERE Gt(Property(n, age), 30) "
       "RETURN n"},
      {"MATCH (n) with distinct n return n", "MATCH (n) WITH DISTINCT n RETURN n"},
      {"MATCH (n) WITH * RETURN *", "MATCH (n) WITH * RETURN *"},
      {"MATCH (n) WITH n AS m, 1 AS one RETURN m", "MATCH (n) WITH n AS m, 1 AS one RETURN m"},
      {"MATCH (n) RETURN DISTINCT n.name", "MATCH (n) RETURN DISTINCT Property(n, name)"},
      {"MATCH (n) return distinct n", "MATCH (n) RETURN DISTINCT n"},
      {"MATCH (n) RETURN /* distinct */ n", "MATCH (n) RETURN n"},
      {"MATCH (n) RETURN n.distinct_count", "MATCH (n) RETURN Property(n, distinct_count)"},
      {"MATCH (n) RETURN n AS distinctive", "MATCH (n) RETURN n AS distinctive"},
      // DISTINCT needs no word boundary: the grammar reads DISTINCT, then Name.
      {"RETURN distinctName", "RETURN DISTINCT Name"},
      {"MATCH (n) RETURN n ORDER BY n.name DESC, n.age SKIP 2 LIMIT 3",
       "MATCH (n) RETURN n ORDER BY Property(n, name) DESC, Property(n, age) SKIP 2 LIMIT 3"},
      {"MATCH (n) WITH n ORDER BY n.x LIMIT 10 WHERE n.y > 1 RETURN n",
       "MATCH (n) WITH n ORDER BY Property(n, x) LIMIT 10 WHERE Gt(Property(n, y), 1) RETURN n"},
  });
}

// Covers OPTIONAL MATCH, chained MATCH, UNWIND, CALL subqueries (nested, and with a union inside)
// and procedure calls with YIELD. Keywords run together without a space still parse, as
// OPTIONALMATCH and ASy show.
TEST(BuildQuery, ReadingClauses) {
  // A bare --> arrow prints in its full form -[]->, so the printed text need not equal the input
  // even when nothing is dropped.
  check_all({
      {"OPTIONAL MATCH (n) WHERE n.x = 1 RETURN n", "OPTIONAL MATCH (n) WHERE Eq(Property(n, x), 1) RETURN n"},
      {"optional match (n) return n", "OPTIONAL MATCH (n) RETURN n"},
      {"OPTIONALMATCH (n) RETURN n", "OPTIONAL MATCH (n) RETURN n"},
      // Only the clause's first word counts.
      {"MATCH (n:Optionals {optionally: 'optional'}) WHERE n.optional_x RETURN n",
       "MATCH (n:Optionals {optionally: 'optional'}) WHERE Property(n, optional_x) RETURN n"},
      {"MATCH (a), (b) WHERE a.x = b.x MATCH (a)-->(c) RETURN a",
       "MATCH (a), (b) WHERE Eq(Property(a, x), Property(b, x)) MATCH (a)-[]->(c) RETURN a"},
      {"UNWIND [1, 2] AS x RETURN x", "UNWIND [1, 2] AS x RETURN x"},
      {"UNWIND xs AS `my x` RETURN `my x`", "UNWIND xs AS `my x` RETURN `my x`"},
      {"UNWIND xs ASy RETURN y", "UNWIND xs AS y RETURN y"},
      {"CALL { MATCH (n) RETURN n } RETURN 1", "CALL { MATCH (n) RETURN n } RETURN 1"},
      {"CALL { MATCH (n) RETURN n UNION RETURN 1 AS n } RETURN n",
       "CALL { MATCH (n) RETURN n UNION RETURN 1 AS n } RETURN n"},
      {"CALL { CALL { RETURN 1 AS x } RETURN x } RETURN x", "CALL { CALL { RETURN 1 AS x } RETURN x } RETURN x"},
      // A lone procedure call is a query with one in-query call.
      {"CALL db.labels()", "CALL db.labels()"},
      {"CALL db.labels() YIELD label RETURN label", "CALL db.labels() YIELD label RETURN label"},
      {"CALL p(1, 'a') YIELD a AS b, c MATCH (n {id: b}) RETURN n",
       "CALL p(1, 'a') YIELD a AS b, c MATCH (n {id: b}) RETURN n"},
  });
}

// Updating clauses round-trip. SET and REMOVE items print as n.x rather than Property(n, x),
// unlike expressions in WHERE or RETURN.
TEST(BuildQuery, UpdatingClauses) {
  // "+=" inside a string literal or a comment is not taken as the SET operator. Written without
  // spaces, n+= still reads as the += operator.
  check_all({
      {"CREATE (a:Person), (b:City)", "CREATE (a:Person), (b:City)"},
      {"CREATE p = (a)-[:R {w: 1}]->(b) RETURN p", "CREATE p = (a)-[:R {w: 1}]->(b) RETURN p"},
      // The printer writes the ON MATCH lists before the ON CREATE lists.
      {"MERGE (n:Person {name: 'a'}) ON CREATE SET n.created = 1 ON MATCH SET n.seen = 2, n.visits = 3",
       "MERGE (n:Person {name: 'a'}) ON MATCH SET n.seen = 2, n.visits = 3 ON CREATE SET n.created = 1"},
      {"MERGE (n) ON CREATE SET n.matched = true", "MERGE (n) ON CREATE SET n.matched = true"},
      {"MERGE (n) ON MATCH SET n.a = 1 ON MATCH SET n.b = 2", "MERGE (n) ON MATCH SET n.a = 1 ON MATCH SET n.b = 2"},
      {"MERGE (n) on /* match */ create SET n.a = 'match'", "MERGE (n) ON CREATE SET n.a = 'match'"},
      {"MERGE (n) ONMATCH SET n.a = 1", "MERGE (n) ON MATCH SET n.a = 1"},
      {"MERGE p = (a)-[:R]->(b) SET a.x = 1", "MERGE p = (a)-[:R]->(b) SET a.x = 1"},
      {"MATCH (n) SET n.name = 'a+=b'", "MATCH (n) SET n.name = 'a+=b'"},
      {"MATCH (n) SET n += {a: 1}", "MATCH (n) SET n += {a: 1}"},
      {"MATCH (n) SET n+={a: 1}", "MATCH (n) SET n += {a: 1}"},
      {"MATCH (n) SET n /* += */ = {a: 1}", "MATCH (n) SET n = {a: 1}"},
      {"MATCH (n) SET n = {a: '+='}", "MATCH (n) SET n = {a: '+='}"},
      {"MATCH (n) SET n:Person:Admin, n.x = 1, n.a.b = 2", "MATCH (n) SET n:Person:Admin, n.x = 1, n.a.b = 2"},
      {"MATCH (n) SET n.a = 1 SET n.b = 2", "MATCH (n) SET n.a = 1 SET n.b = 2"},
      {"MATCH (n) REMOVE n:Person:`Old One`, n.age, n.b.c", "MATCH (n) REMOVE n:Person:`Old One`, n.age, n.b.c"},
      {"MATCH (n) DELETE n", "MATCH (n) DELETE n"},
      {"MATCH (n), (m) DETACH DELETE n, m", "MATCH (n), (m) DETACH DELETE n, m"},
      {"MATCH (n), (m) detach delete n, m", "MATCH (n), (m) DETACH DELETE n, m"},
      {"MATCH (n) detachdelete n", "MATCH (n) DETACH DELETE n"},
      {"MATCH (n) DELETE n.detached, 'detach'", "MATCH (n) DELETE Property(n, detached), 'detach'"},
      {"UNWIND [1,2] AS x FOREACH (y IN [x] | CREATE (:N {v: y}) SET y.a = 1) RETURN x",
       "UNWIND [1, 2] AS x FOREACH (y IN [x] | CREATE (:N {v: y}) SET y.a = 1) RETURN x"},
      {"FOREACH (a IN [[1]] | FOREACH (b IN a | MERGE (:B {v: b}) REMOVE b.x) DELETE a)",
       "FOREACH (a IN [[1]] | FOREACH (b IN a | MERGE (:B {v: b}) REMOVE b.x) DELETE a)"},
  });
}

// The step structure, which the Cypher-form print does not show: "single"
// or "multi" with, per WITH step, its reading and updating clause counts,
// then the tail's counts and R when it has a RETURN.
std::string shape(const ast::CypherQuery& query) {
  // Only the first SingleQuery of the union form is examined, so every row in StepStructure is a
  // query without UNION.
  const ast::SingleQuery& single = query.as<ast::CypherQuery::Query>().first;
  // Generic lambda, because it is applied both to a SinglePart and to a MultiPart, which both
  // expose reading, updating and return_clause. For "MATCH (a) MATCH (b) CREATE (c) SET c.x = 1
  // RETURN c" it gives "2,2,R".
  auto tail = [](const auto& q) {
    return std::to_string(q.reading.size()) + "," + std::to_string(q.updating.size()) +
           (q.return_clause ? ",R" : "");
  };
  // get_if yields a pointer only when the query has no WITH step. Otherwise the MultiPart branch
  // below is taken.
  if (const auto* part = single.get_if<ast::SingleQuery::SinglePart>()) return "single " + tail(*part);
  const auto& multi = single.as<ast::SingleQuery::MultiPart>();
  std::string out = "multi";
  // One bracketed pair per step ending in WITH, in query order, each holding that step's reading
  // and updating counts.
  for (const ast::QueryStep& step : multi.parts) {
    out += " [" + std::to_string(step.reading.size()) + "," + std::to_string(step.updating.size()) + "]";
  }
  // The tail holds the clauses after the last WITH. "MATCH (n) WITH n" ends with an empty tail and
  // no R.
  return out + " " + tail(multi);
}

// Checks how clauses are split into steps, which the printed text cannot show.
TEST(BuildQuery, StepStructure) {
  // Rows are reused here, with expected holding a shape string. In "MATCH (a) CREATE (b) WITH a, b
  // MATCH (c) UNWIND [1] AS x SET c.x = x DELETE a RETURN c", MATCH and UNWIND count as reading
  // and SET and DELETE as updating, which gives "multi [1,1] 2,2,R".
  const Row rows[] = {
      {"MATCH (n) RETURN n", "single 1,0,R"},
      {"CREATE (n)", "single 0,1"},
      {"RETURN 1", "single 0,0,R"},
      {"MATCH (a) MATCH (b) CREATE (c) SET c.x = 1 RETURN c", "single 2,2,R"},
      {"MATCH (n) WITH n MATCH (m) RETURN n, m", "multi [1,0] 1,0,R"},
      {"MATCH (n) WITH n WITH n RETURN n", "multi [1,0] [0,0] 0,0,R"},
      {"WITH 1 AS x RETURN x", "multi [0,0] 0,0,R"},
      {"MATCH (n) WITH n", "multi [1,0] 0,0"},
      {"MATCH (a) CREATE (b) WITH a, b MATCH (c) UNWIND [1] AS x SET c.x = x DELETE a RETURN c",
       "multi [1,1] 2,2,R"},
      {"UNWIND [1] AS x WITH x CREATE (n) WITH n MERGE (m) WITH m MATCH (k) RETURN k",
       "multi [1,0] [0,1] [0,1] 1,0,R"},
  };
  for (const Row& row : rows) {
    parser::ParseResult result = parser::parse(row.text);
    // ASSERT ends the test on a parse failure, so std::get below never meets the other alternative
    // of the result.
    ASSERT_TRUE(std::holds_alternative<ast::CypherQuery>(result)) << row.text;
    EXPECT_EQ(shape(std::get<ast::CypherQuery>(result)), row.expected) << row.text;
  }
}

// Backticked names keep their backticks when printed, and unquoted names keep their letter case.
TEST(BuildQuery, NamesKeepCaseAndBackticks) {
  check_all({
      {"MATCH (`The N`:`My Label` {`a key`: 1})-[`r`:`MY TYPE`]->(m) RETURN `The N`.`a key` AS `Out`",
       "MATCH (`The N`:`My Label` {`a key`: 1})-[`r`:`MY TYPE`]->(m) RETURN Property(`The N`, `a key`) AS `Out`"},
      {"MATCH (N:PERSON) RETURN N AS Total", "MATCH (N:PERSON) RETURN N AS Total"},
  });
}

}  // namespace
}  // namespace tarvolin::test
