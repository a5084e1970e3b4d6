/*
 * Exercises the schema-aware query validator end to end. Each test builds a `Tarvolin` over a
 * small schema, validates query text, and compares the results with expectations: the diagnostics
 * rendered as "CODE message [original -> replacement]" strings, the error and warning lists
 * derived from them, and the corrected query. Table cases go through one runner that also checks
 * that the summary fields agree with the diagnostics, and can record which codes appeared so that
 * one test can require every diagnostic code to be produced. Other tests cover parse failures,
 * suggestion descriptions, very deep and very wide inputs run on a thread with the batch worker
 * stack size, and one validator shared by several threads.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings/work_stack.h"
#include "parser/grammar.h"
#include "parser/parser.h"
#include "schema/schema.h"
#include "validator/validator.h"

namespace {

using tarvolin::diagnostics::code_severity;
using tarvolin::diagnostics::code_text;
using tarvolin::diagnostics::DiagnosticCode;
using tarvolin::diagnostics::Severity;
using tarvolin::diagnostics::ValidationDiagnostic;
using tarvolin::schema::PropertySet;
using tarvolin::schema::RelType;
using tarvolin::schema::Schema;
using tarvolin::validator::Tarvolin;
using tarvolin::validator::ValidationResult;

// Person (name, age), Movie (title), ACTED_IN from Person to Movie (role).
Schema fixture_schema() {
  Schema schema;
  schema.set_node("Person", PropertySet{"name", "age"});
  schema.set_node("Movie", PropertySet{"title"});
  // ACTED_IN is directed from Person to Movie, so writing the arrow the other way puts each
  // endpoint on the wrong side. That is how the E401 cases below get two errors from one
  // relationship.
  schema.set_rel("ACTED_IN", RelType{"Person", "Movie", PropertySet{"role"}});
  return schema;
}

// "CODE message", with " [original -> replacement]" for a suggestion.
std::string render(const ValidationDiagnostic& d) {
  // `code_text` supplies the leading code such as "E201". The bracketed part is added only when a
  // suggestion exists, so an expected string without brackets also asserts that no suggestion was
  // offered.
  std::string out(code_text(d.code));
  out.append(" ").append(d.message);
  if (d.suggestion) {
    out.append(" [").append(d.suggestion->original).append(" -> ");
    out.append(d.suggestion->replacement).append("]");
  }
  return out;
}

// Keeps the validator's emission order, so table comparisons check the order of diagnostics as
// well as their content.
std::vector<std::string> rendered(const ValidationResult& result) {
  std::vector<std::string> out;
  for (const ValidationDiagnostic& d : result.diagnostics) out.push_back(render(d));
  return out;
}

// Warning texts shared by many cases. Comparisons are whole-string, so these must match the
// validator's wording exactly.
const std::string kW101 =
    "W101 MATCH pattern contains disconnected parts that will produce a Cartesian product; add a "
    "relationship or shared variable to connect them";
const std::string kW201 =
    "W201 MATCH contains an unlabeled node with no WHERE clause; this will scan all nodes in the "
    "graph";
const std::string kW202 =
    "W202 Variable-length relationship without an upper bound ([*] or [*n..]) may cause unbounded "
    "traversal";

// Expected E501 text for a name that is not bound, e.g. unbound("m") gives "E501 Variable 'm' is
// not bound in this scope".
std::string unbound(const std::string& name) {
  return "E501 Variable '" + name + "' is not bound in this scope";
}

// One table row: the query and every rendered diagnostic in emission order. An empty `expected`
// asserts that no diagnostics are produced at all.
struct Case {
  std::string query;
  std::vector<std::string> expected;
};

// Checks the parts of a result that must agree with its diagnostics.
void expect_consistent(const ValidationResult& r, const std::string& query) {
  // Messages are split by severity in diagnostic order. `r.errors` and `r.warnings` must equal
  // these lists exactly, so they can hold nothing beyond, or in a different order from, the
  // diagnostics.
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  for (const ValidationDiagnostic& d : r.diagnostics) {
    // A diagnostic's severity is fixed by its code and never chosen per occurrence.
    EXPECT_EQ(d.severity, code_severity(d.code)) << query;
    (d.severity == Severity::Error ? errors : warnings).push_back(d.message);
    // Only parse errors may carry a position; every semantic diagnostic must have none.
    if (d.code != DiagnosticCode::ParseError) {
      EXPECT_FALSE(d.position) << query;
    }
  }
  EXPECT_EQ(r.errors, errors) << query;
  EXPECT_EQ(r.warnings, warnings) << query;
  // Validity depends on errors alone. "MATCH (n) RETURN n" yields W201 and is still valid.
  EXPECT_EQ(r.is_valid, errors.empty()) << query;
}

// For each case this checks the rendered diagnostics, summary consistency, the absence of syntax
// errors (every table query must parse), and that all errors are semantic. When `seen` is given,
// each emitted code sets the bit at its enum value; `bitset::set` throws `std::out_of_range` if
// that value is at or beyond `kDiagnosticCodeCount`.
void run_table(const Tarvolin& validator, const std::vector<Case>& cases,
               std::bitset<tarvolin::diagnostics::kDiagnosticCodeCount>* seen = nullptr) {
  for (const Case& c : cases) {
    ValidationResult r = validator.validate(c.query);
    EXPECT_EQ(rendered(r), c.expected) << c.query;
    expect_consistent(r, c.query);
    EXPECT_TRUE(r.syntax_errors.empty()) << c.query;
    EXPECT_EQ(r.semantic_errors, r.errors) << c.query;
    if (seen != nullptr) {
      for (const ValidationDiagnostic& d : r.diagnostics) seen->set(static_cast<std::size_t>(d.code));
    }
  }
}

// Queries against the fixture schema, each with every diagnostic expected in
// order.
const std::vector<Case>& diagnostic_cases() {
  // A function-local static, built once on first call; C++ guarantees that initialisation is
  // thread-safe, which the batch test relies on when four threads call this at once. Within a
  // case, the expected order is the order the validator walks the query: for example, all E301
  // findings for key x come before those for key y.
  static const std::vector<Case> cases = {
      // Labels, types and properties in patterns.
      {"MATCH (p:Persn) RETURN p",
       {"E201 Unknown node label: :Persn, did you mean :Person? [:Persn -> :Person]"}},
      {"MATCH (p:`Person`) RETURN p",
       {"E201 Unknown node label: :`Person`, did you mean :Person? [:`Person` -> :Person]"}},
      {"MATCH (x:Alien)-[:ACTED_IN]->(m:Movie) RETURN m", {"E201 Unknown node label: :Alien"}},
      {"MATCH (p:Person {nmae: 'x'}) RETURN p",
       {"E301 Unknown property 'nmae' for node label :Person, did you mean .name? [nmae -> name]"}},
      {"MATCH (p:Personnel {nmae: 'x'}) RETURN p",
       {"E201 Unknown node label: :Personnel, did you mean :Person? [:Personnel -> :Person]"}},
      // Grouped by key in written order, labels in written order per key.
      {"MATCH (n:Person:Movie {x: 1, y: 2}) RETURN n",
       {"E301 Unknown property 'x' for node label :Person, did you mean .age? [x -> age]",
        "E301 Unknown property 'x' for node label :Movie",
        "E301 Unknown property 'y' for node label :Person, did you mean .age? [y -> age]",
        "E301 Unknown property 'y' for node label :Movie"}},
      {"MATCH (n:Person $props) RETURN n", {}},
      {"MATCH (p:Person)-[:ACTED_IM]->(m:Movie) RETURN p",
       {"E211 Unknown relationship type: :ACTED_IM, did you mean :ACTED_IN? [:ACTED_IM -> "
        ":ACTED_IN]"}},
      {"MATCH (p:Person)-[:ACTED_IN {rol: 'x'}]->(m:Movie) RETURN p",
       {"E302 Unknown property 'rol' for relationship type :ACTED_IN, did you mean .role? [rol -> "
        "role]"}},
      // Endpoints follow the written direction.
      {"MATCH (m:Movie)-[:ACTED_IN]->(p:Person) RETURN p",
       {"E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): :Movie",
        "E401 Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"}},
      {"MATCH (m:Movie)<-[:ACTED_IN]-(p:Person) RETURN p", {}},
      {"MATCH (p:Person)-[:ACTED_IN]-(m:Movie) RETURN p", {}},
      {"MATCH (x)-[:ACTED_IN]->(m:Movie:Person) RETURN m", {kW201}},
      {"MATCH (p:Person)<-[:ACTED_IN]-(q:Person:Movie) RETURN p",
       {"E401 Relationship :ACTED_IN expects target label :Movie, but node has label(s): :Person"}},
      // Property access on variables.
      {"MATCH (p:Person) RETURN p.nmae",
       {"E303 Unknown property 'nmae' on variable 'p' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (:Person)-[r:ACTED_IN]->(:Movie) RETURN r.rol",
       {"E304 Unknown property 'rol' on variable 'r' with relationship type :ACTED_IN, did you "
        "mean .role? [rol -> role]"}},
      {"MATCH (p:Person) SET p.address.city = 1",
       {"E303 Unknown property 'address' on variable 'p' with label :Person",
        "E303 Unknown property 'city' on variable 'p' with label :Person"}},
      {"MATCH (p:Person) REMOVE p.nmae",
       {"E303 Unknown property 'nmae' on variable 'p' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (p:Persn) RETURN p.nmae",
       {"E201 Unknown node label: :Persn, did you mean :Person? [:Persn -> :Person]"}},
      // Labels in SET and REMOVE.
      {"MATCH (n:Person) SET n:Persn",
       {"E202 Unknown node label in SET: :Persn, did you mean :Person? [:Persn -> :Person]"}},
      {"MATCH (n:Person) REMOVE n:Xyzzy", {"E203 Unknown node label in REMOVE: :Xyzzy"}},
      // Unbound variables, in walk order.
      {"MATCH (n:Person) RETURN m", {unbound("m")}},
      {"RETURN a + b * c - d", {unbound("a"), unbound("b"), unbound("c"), unbound("d")}},
      {"RETURN {b: x, a: y}", {unbound("x"), unbound("y")}},
      {"RETURN CASE WHEN x THEN 1 END", {unbound("x")}},
      {"RETURN foo(x, y)",
       {"W103 Unknown function foo(); if this is a user-defined function, ignore this warning",
        unbound("x"), unbound("y")}},
      // Repeated projection names.
      {"RETURN 1 AS x, 2 AS x, 3 AS x",
       {"E502 Duplicate projection name 'x' in RETURN/WITH",
        "E502 Duplicate projection name 'x' in RETURN/WITH"}},
      {"MATCH (a:Person) RETURN a, a.name AS a", {"E502 Duplicate projection name 'a' in RETURN/WITH"}},
      {"MATCH (n:Person) RETURN n.name, n.name", {}},
      {"MATCH (n:Person) WITH n, n.age AS n RETURN n",
       {"E502 Duplicate projection name 'n' in RETURN/WITH"}},
      // Functions.
      {"RETURN tolower('A'), TOLOWER('A')", {}},
      {"RETURN toLower()", {"E603 Function toLower() expects 1 argument(s), got 0"}},
      {"RETURN substring('abc')", {"E603 Function substring() expects 2-3 argument(s), got 1"}},
      {"RETURN coalesce()", {"E603 Function coalesce() expects at least 1 argument(s), got 0"}},
      {"RETURN rand(1), date(1, 2)",
       {"E603 Function rand() expects 0 argument(s), got 1",
        "E603 Function date() expects 0-1 argument(s), got 2"}},
      {"RETURN my.text.join(['a'], ',')",
       {"W103 Unknown function my.text.join(); if this is a user-defined function, ignore this "
        "warning"}},
      {"MATCH (n:Person) RETURN toUpper(DISTINCT n.name), count(DISTINCT n)",
       {"W104 DISTINCT is used with non-aggregate function toUpper(); DISTINCT only has meaning "
        "with aggregate functions"}},
      {"MATCH (n:Person) RETURN sum('5'), avg(n.age), percentileCont('a', 0.5)",
       {"E601 Aggregate function sum() received a string literal; expected a numeric expression",
        "E601 Aggregate function percentileCont() received a string literal; expected a numeric "
        "expression"}},
      {"RETURN min('a'), sum(toString(1))", {}},
      {"RETURN percentileDisc('a')",
       {"E603 Function percentileDisc() expects 2 argument(s), got 1",
        "E601 Aggregate function percentileDisc() received a string literal; expected a numeric "
        "expression"}},
      // Aggregates where they are not allowed.
      {"MATCH (n:Person) WHERE count(n) > 1 RETURN n",
       {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in "
        "RETURN, WITH, or ORDER BY"}},
      {"MATCH (n:Person) WHERE size(collect(n)) > count(*) RETURN n",
       {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in "
        "RETURN, WITH, or ORDER BY"}},
      {"MATCH (n:Person) SET n.age = sum(n.age)",
       {"E602 Aggregate function not allowed in SET context; aggregates are only valid in RETURN, "
        "WITH, or ORDER BY"}},
      {"MATCH (n:Person) DELETE collect(n)",
       {"E602 Aggregate function not allowed in DELETE context; aggregates are only valid in "
        "RETURN, WITH, or ORDER BY"}},
      {"MATCH (n:Person) WHERE any(x IN collect(n) WHERE x = 1) RETURN n", {}},
      {"MATCH (n:Person) WITH n, count(*) AS c WHERE c > 1 RETURN n", {}},
      // SKIP and LIMIT.
      {"RETURN 1 SKIP 'a' LIMIT 1.5",
       {"E611 SKIP expression must be an integer, got a string literal",
        "E614 LIMIT expression must be an integer, got a float literal"}},
      {"RETURN 1 LIMIT true", {"E612 LIMIT expression must be an integer, got a boolean literal"}},
      {"MATCH (n:Person) WITH n SKIP null RETURN n",
       {"E613 SKIP expression must be an integer, got NULL"}},
      {"RETURN 1 SKIP $s LIMIT -1", {}},
      {"RETURN 1 LIMIT 1 + 'a'", {}},
      {"RETURN 1 LIMIT x", {unbound("x")}},
      // WITH: items, names, then ORDER BY, SKIP, LIMIT and WHERE in the new
      // scope; RETURN: items, names, ORDER BY, SKIP, LIMIT.
      {"MATCH (n:Person) WITH n AS m ORDER BY x SKIP 'a' LIMIT null WHERE y RETURN m",
       {unbound("x"), "E611 SKIP expression must be an integer, got a string literal",
        "E613 LIMIT expression must be an integer, got NULL", unbound("y")}},
      {"RETURN 1 AS a, 2 AS a ORDER BY z SKIP true LIMIT 1.5",
       {"E502 Duplicate projection name 'a' in RETURN/WITH", unbound("z"),
        "E612 SKIP expression must be an integer, got a boolean literal",
        "E614 LIMIT expression must be an integer, got a float literal"}},
      // MATCH warnings, after the pattern and WHERE findings.
      {"MATCH (n) RETURN n", {kW201}},
      {"MATCH (n) WHERE n.name = 'a' RETURN n", {}},
      {"MATCH (p:Person)-[*]->(m:Movie) RETURN p", {kW202}},
      {"MATCH (p:Person)-[*2..]->(m:Movie)-[*1..3]->(q:Person)-[*2..5]->(r:Movie) RETURN p", {kW202}},
      {"MATCH (a:Person), (b:Movie) RETURN a, b", {kW101}},
      {"MATCH (a:Person), (a)-[:ACTED_IN]->(b:Movie) WHERE b.title = 'x' RETURN b", {}},
      {"MATCH (a:Person), (b:Movie), (a)-[:ACTED_IN]->(b) RETURN a", {kW101, kW201}},
      {"MATCH (a)-[*]->(b:Movie {titel: 1}), (c:Movie) RETURN a",
       {"E301 Unknown property 'titel' for node label :Movie, did you mean .title? [titel -> title]",
        kW101, kW201, kW202}},
      {"CREATE (a:Person), (b:Movie), (n)", {}},
      // All bindings of a part are collected before its checks.
      {"MATCH (n:Person) WHERE m.name = 'x' MATCH (m:Person) RETURN n", {}},
      // A variable met twice gathers the labels of both places.
      {"MATCH (n:Person) MATCH (n:Movie) RETURN n.title, n.age",
       {"E303 Unknown property 'title' on variable 'n' with label :Person",
        "E303 Unknown property 'age' on variable 'n' with label :Movie"}},
      // WITH keeps only what it projects; WITH * keeps everything.
      {"MATCH p = (a:Person)-[:ACTED_IN]->(b:Movie) WITH p RETURN a", {unbound("a")}},
      {"MATCH (n:Person) WITH n AS m RETURN m.nmae",
       {"E303 Unknown property 'nmae' on variable 'm' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (n:Person) WITH n.name AS name ORDER BY n.age RETURN name", {unbound("n")}},
      {"MATCH (n:Person) WITH n.name AS name WHERE n.age > 1 RETURN name", {unbound("n")}},
      {"MATCH (n:Person) WITH * RETURN n", {}},
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name", {}},
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY n.age", {}},
      // UNION branches do not see each other's bindings.
      {"MATCH (a:Person) RETURN a UNION MATCH (b:Person) RETURN a", {unbound("a")}},
      // UNWIND, YIELD and FOREACH.
      {"UNWIND [1, 2] AS x RETURN x", {}},
      {"UNWIND xs AS x RETURN x", {unbound("xs")}},
      {"CALL db.labels() YIELD label RETURN label", {}},
      {"CALL db.labels() YIELD label AS l RETURN l, label", {unbound("label")}},
      {"MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = x)", {}},
      {"MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) RETURN x", {unbound("x")}},
      {"MATCH (n:Person) FOREACH (x IN xs | SET n.age = x)", {unbound("xs")}},
      // A FOREACH over a name already bound uses that binding and keeps it.
      {"MATCH (n:Person) FOREACH (n IN [1] | SET n.nme = 1) RETURN n.nme",
       {"E303 Unknown property 'nme' on variable 'n' with label :Person, did you mean .name? "
        "[nme -> name]",
        "E303 Unknown property 'nme' on variable 'n' with label :Person, did you mean .name? "
        "[nme -> name]"}},
      // Comprehensions, quantifiers and REDUCE bind for their insides only.
      {"MATCH (n:Person) RETURN [x IN n.name WHERE x > 1 | x * 2]", {}},
      {"MATCH (n:Person) RETURN [x IN [1] | x], x", {unbound("x")}},
      {"MATCH (x:Person) RETURN [x IN [1] | x.nmae]",
       {"E303 Unknown property 'nmae' on variable 'x' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (n:Person) WHERE all(x IN [1] WHERE x > 0) RETURN x", {unbound("x")}},
      // An outer binding reused inside survives every kind of inner scope.
      {"MATCH (x:Person) RETURN [x IN [1] | x], all(x IN [1] WHERE x > 0), "
       "reduce(x = 0, y IN [1] | x), x.nmae",
       {"E303 Unknown property 'nmae' on variable 'x' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"RETURN reduce(s = 0, v IN [1, 2, 3] | s + v)", {}},
      {"RETURN reduce(s = t, v IN [1] | s), s, v", {unbound("t"), unbound("s"), unbound("v")}},
      // Patterns inside expressions are checked; their bindings stay inside.
      {"MATCH (p:Person) RETURN [(p)-[:ACTED_IN]->(m:Movie) WHERE m.title = 'x' | m.titel], m",
       {"E303 Unknown property 'titel' on variable 'm' with label :Movie, did you mean .title? "
        "[titel -> title]",
        unbound("m")}},
      {"MATCH (n:Person) WHERE EXISTS { (n)-[:ACTED_IM]->(m:Movie) } RETURN m",
       {"E211 Unknown relationship type: :ACTED_IM, did you mean :ACTED_IN? [:ACTED_IM -> "
        ":ACTED_IN]",
        unbound("m")}},
      {"MATCH (a:Person), (b:Person) RETURN shortestPath((a)-[:ACTED_IM*]-(b))",
       {kW101,
        "E211 Unknown relationship type: :ACTED_IM, did you mean :ACTED_IN? [:ACTED_IM -> "
        ":ACTED_IN]"}},
      {"MATCH (n:Person) RETURN COUNT { MATCH (n)-[:ACTED_IN]->(m:Movie) RETURN m }, m",
       {kW201, unbound("m")}},
      {"MATCH (n:Person) RETURN COLLECT { MATCH (m:Movie) WHERE m.title = n.name RETURN m.titel }",
       {"E303 Unknown property 'titel' on variable 'm' with label :Movie, did you mean .title? "
        "[titel -> title]"}},
      // CALL { } works on a copy of the enclosing scope and adds what it
      // returns, with the labels bound at its RETURN.
      {"MATCH (a:Person), (c:Person) CALL { WITH a MATCH (a)-[:ACTED_IN]->(b:Movie) RETURN b } "
       "RETURN c",
       {kW101, kW201}},
      {"MATCH (a:Person) CALL { WITH a RETURN a.name AS v UNION WITH a RETURN a.age AS v } "
       "RETURN v",
       {}},
      {"CALL { MATCH (n:Person) RETURN n.name AS name } RETURN name", {}},
      {"MATCH (a:Person) CALL { MATCH (b:Movie) RETURN b } RETURN a, b.titel",
       {"E303 Unknown property 'titel' on variable 'b' with label :Movie, did you mean .title? "
        "[titel -> title]"}},
      {"MATCH (a:Person) CALL { MATCH (b:Movie) RETURN * } RETURN a, b", {}},
      {"CALL { MATCH (x:Person) RETURN 1 AS one } RETURN x", {unbound("x")}},
      {"CALL { MATCH (x:Person) WITH x AS y RETURN y } RETURN x, y", {unbound("x")}},
      // Every UNION branch of a nested query starts from the scope it was
      // entered with.
      {"MATCH (a:Person) RETURN COUNT { MATCH (a)-[:ACTED_IN]->(m:Movie) RETURN m UNION MATCH "
       "(m:Movie) WHERE m.title = a.name RETURN m }",
       {kW201}},
      {"MATCH (a:Person) RETURN a UNION RETURN a", {unbound("a")}},
  };
  // Returns a reference to the static table, which stays valid for the whole program.
  return cases;
}

// Checks both the table's expected output and coverage: after the run, a clear bit means no query
// in the table produced that code.
TEST(Validate, DiagnosticsInOrder) {
  Tarvolin validator(fixture_schema());
  std::bitset<tarvolin::diagnostics::kDiagnosticCodeCount> seen;
  run_table(validator, diagnostic_cases(), &seen);
  // The parse error is the one code that needs no query of this table.
  seen.set(static_cast<std::size_t>(DiagnosticCode::ParseError));
  // Walks every code index below `kDiagnosticCodeCount` and names each one that is missing by its
  // text.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen.test(i)) << "no query produces "
                              << code_text(static_cast<DiagnosticCode>(i));
  }
}

TEST(Validate, EmptySchemaReportsEveryNameWithoutHints) {
  Tarvolin validator{Schema{}};
  run_table(validator,
            {{"MATCH (n:Person {name: 1})-[:KNOWS {since: 1}]->(m:Person) SET n:X REMOVE n:Y "
              "RETURN n.name",
              {"E201 Unknown node label: :Person", "E211 Unknown relationship type: :KNOWS",
               "E201 Unknown node label: :Person", "E202 Unknown node label in SET: :X",
               "E203 Unknown node label in REMOVE: :Y"}}});
}

// The description wording differs by kind: labels keep their colon, while properties are named and
// quoted. The first query also has the misspelt key nmae, yet only one diagnostic appears, because
// keys are not checked under an unknown label.
TEST(Validate, SuggestionCarriesDescription) {
  Tarvolin validator(fixture_schema());
  ValidationResult r = validator.validate("MATCH (p:Persn {nmae: 1}) RETURN p");
  // ASSERT stops here if the count is wrong, so `diagnostics[0]` below is never read out of range.
  ASSERT_EQ(r.diagnostics.size(), 1u);
  ASSERT_TRUE(r.diagnostics[0].suggestion);
  EXPECT_EQ(r.diagnostics[0].suggestion->description, "Replace :Persn with :Person");
  r = validator.validate("MATCH (p:Person) RETURN p.nmae");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  ASSERT_TRUE(r.diagnostics[0].suggestion);
  EXPECT_EQ(r.diagnostics[0].suggestion->description, "Replace property 'nmae' with 'name'");
}

// The query ends in a dangling "+" on its second line. The expected message and position come from
// `parse_with_detail` rather than being written out, so the test checks agreement with the parser
// and not its wording.
TEST(Validate, GrammarFailureIsOneParseError) {
  Tarvolin validator(fixture_schema());
  const std::string query = "MATCH (n:Persn)\nRETURN n +";
  ValidationResult r = validator.validate(query);
  auto detail = tarvolin::parser::parse_with_detail(query);
  ASSERT_TRUE(std::holds_alternative<tarvolin::parser::ParseErrorDetail>(detail));
  const auto& failure = std::get<tarvolin::parser::ParseErrorDetail>(detail);

  // The unknown label :Persn is not reported: once parsing fails, no semantic check runs and only
  // the single parse error remains.
  EXPECT_FALSE(r.is_valid);
  EXPECT_EQ(r.errors, std::vector<std::string>{failure.message});
  EXPECT_EQ(r.syntax_errors, r.errors);
  EXPECT_TRUE(r.semantic_errors.empty());
  EXPECT_TRUE(r.warnings.empty());
  // A failed parse never yields a corrected query, even though :Persn has an obvious replacement.
  EXPECT_FALSE(r.fixed_query);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const ValidationDiagnostic& d = r.diagnostics[0];
  EXPECT_EQ(d.code, DiagnosticCode::ParseError);
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(d.message, failure.message);
  EXPECT_FALSE(d.suggestion);
  ASSERT_TRUE(d.position);
  // The error lies on the second line of the text, so line numbers count from 1. The position pair
  // holds the line first and the column second.
  EXPECT_EQ(d.position->line, 2u);
  EXPECT_EQ(d.position->line, failure.position->first);
  EXPECT_EQ(d.position->column, failure.position->second);
}

// Here the grammar accepts the text but a later stage fails. The only unusual token is a 20-digit
// integer literal, above the signed 64-bit maximum, which has 19 digits. Unlike a grammar failure,
// this parse error carries no position.
TEST(Validate, BuilderFailureIsParseErrorWithoutPosition) {
  Tarvolin validator(fixture_schema());
  ValidationResult r = validator.validate("MATCH (n:Persn) RETURN 99999999999999999999");
  EXPECT_FALSE(r.is_valid);
  ASSERT_EQ(r.errors.size(), 1u);
  // `rfind` with start 0 can only match at index 0, so this is a prefix test for "Parse error: ".
  EXPECT_EQ(r.errors[0].rfind("Parse error: ", 0), 0u) << r.errors[0];
  EXPECT_EQ(r.syntax_errors, r.errors);
  EXPECT_TRUE(r.semantic_errors.empty());
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_FALSE(r.fixed_query);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].code, DiagnosticCode::ParseError);
  EXPECT_EQ(r.diagnostics[0].message, r.errors[0]);
  EXPECT_FALSE(r.diagnostics[0].position);
  EXPECT_FALSE(r.diagnostics[0].suggestion);
}

// A bare procedure call with no YIELD is valid and silent. A warning alone keeps the query valid
// and does not produce a correction.
TEST(Validate, ValidityAndWarnings) {
  Tarvolin validator(fixture_schema());
  ValidationResult r = validator.validate("CALL db.labels()");
  EXPECT_TRUE(r.is_valid);
  EXPECT_TRUE(r.diagnostics.empty());

  r = validator.validate("MATCH (n) RETURN n");
  EXPECT_TRUE(r.is_valid);
  EXPECT_EQ(r.warnings.size(), 1u);
  EXPECT_FALSE(r.fixed_query);

  r = validator.validate("MATCH (p:Person)-[:ACTED_IN]->(m:Movie) WHERE p.age > 30 RETURN m.title");
  EXPECT_TRUE(r.is_valid);
  EXPECT_TRUE(r.diagnostics.empty());
}

// The corrected query renames each diagnosed name where it stands as a name,
// once, and nothing else.
TEST(Validate, CorrectedQuery) {
  Tarvolin validator(fixture_schema());
  // Each pair holds a query and its expected `fixed_query`, where nullopt means no correction is
  // offered. For example, `{e: 1}` becomes `{age: 1}` while the letters e inside "Person" stay
  // untouched, and a backticked `Persn` is replaced by a bare Person.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      // Two suggestions ending in the same name do not rewrite each other.
      {"MATCH (a:Movies), (b:Movi) RETURN a, b", "MATCH (a:Movie), (b:Movie) RETURN a, b"},
      // A short key is not replaced inside longer names.
      {"MATCH (p:Person {e: 1}) RETURN p", "MATCH (p:Person {age: 1}) RETURN p"},
      {"MATCH (n: Persn) RETURN n", "MATCH (n: Person) RETURN n"},
      {"MATCH (n:/* c */Persn) RETURN n", "MATCH (n:/* c */Person) RETURN n"},
      {"MATCH (p:`Persn`) RETURN p", "MATCH (p:Person) RETURN p"},
      // Strings, comments, parameters and variables keep the text.
      {"MATCH (p:Persn) WHERE p.name = ':Persn' /* :Persn */ RETURN p // :Persn",
       "MATCH (p:Person) WHERE p.name = ':Persn' /* :Persn */ RETURN p // :Persn"},
      {"MATCH (Persn:Persn) RETURN Persn", "MATCH (Persn:Person) RETURN Persn"},
      {"MATCH (p:Person {nme: $nme}) RETURN p", "MATCH (p:Person {name: $nme}) RETURN p"},
      {"MATCH (p:Person) WHERE p.nme = 'nme' RETURN p.nme",
       "MATCH (p:Person) WHERE p.name = 'nme' RETURN p.name"},
      // Every place a diagnosed name stands: types after "|", SET labels,
      // SET targets, map keys of relationships.
      {"MATCH (p:Person)-[:ACTED_IN|ACTD_IN {rol: 1}]->(m:Movie) SET p.nme = 1, p:Persn",
       "MATCH (p:Person)-[:ACTED_IN|ACTED_IN {role: 1}]->(m:Movie) SET p.name = 1, p:Person"},
      // A label suggestion does not rename a relationship type of that name.
      {"MATCH (a:Movi)-[:Movi]->(b:Movie) RETURN a", std::nullopt},
      // One error without a suggestion withholds the correction.
      {"MATCH (p:Persn) RETURN q", std::nullopt},
      // No errors, no correction, even with warnings.
      {"MATCH (n) RETURN n", std::nullopt},
      {"MATCH (p:Person) RETURN p", std::nullopt},
  };
  // Only the corrected query is compared here; the diagnostics themselves are covered by the
  // table.
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(validator.validate(query).fixed_query, expected) << query;
  }
}

// In the fixture alone, :Movi as a type has no near miss, so the same query gets an error without
// a suggestion and no correction (see CorrectedQuery). Adding the type Mova gives that error a
// suggestion, and the correction then appears.
TEST(Validate, CorrectedQueryKeepsKindsApart) {
  // :Movi as a label is a near miss of Movie; as a type it is a near miss of
  // Mova. Each rename applies to names of its own kind only.
  Schema schema = fixture_schema();
  // A Movie-to-Movie type with no properties, added only so that :Movi has a near-miss
  // relationship type.
  schema.set_rel("Mova", RelType{"Movie", "Movie", PropertySet{}});
  Tarvolin validator(std::move(schema));
  ValidationResult r = validator.validate("MATCH (a:Movi)-[:Movi]->(b:Movie) RETURN a");
  ASSERT_EQ(rendered(r),
            (std::vector<std::string>{
                "E201 Unknown node label: :Movi, did you mean :Movie? [:Movi -> :Movie]",
                "E211 Unknown relationship type: :Movi, did you mean :Mova? [:Movi -> :Mova]"}));
  // Each kind is renamed separately: the label becomes Movie and the type becomes Mova, even
  // though both were written :Movi.
  EXPECT_EQ(r.fixed_query, "MATCH (a:Movie)-[:Mova]->(b:Movie) RETURN a");
}

TEST(Validate, CorrectedQueryTakesFirstOfRivalReplacements) {
  // The key nme is a near miss of name on Person and of nm on Company; the
  // replacement found first applies to every place the key stands.
  Schema schema = fixture_schema();
  schema.set_node("Company", PropertySet{"nm"});
  Tarvolin validator(std::move(schema));
  ValidationResult r =
      validator.validate("MATCH (p:Person), (c:Company) WHERE p.nme = c.nme RETURN c.nme");
  // The three errors are p.nme (suggesting name) and c.nme twice (suggesting nm).
  ASSERT_EQ(r.errors.size(), 3u);
  // The first-found replacement, name from p.nme, is applied to both c.nme keys as well, rather
  // than nm.
  EXPECT_EQ(r.fixed_query, "MATCH (p:Person), (c:Company) WHERE p.name = c.name RETURN c.name");
}

// Runs `body` on a thread with the stack batch workers have.
void on_small_stack(const std::function<void()>& body) {
  // The body runs on a raw pthread so that its stack size can be set to the batch worker size; a
  // deep recursion here overflows just as it would in a worker. Each ASSERT returns from this
  // helper only, not from the calling test.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, tarvolin::bindings::kWorkStackSize), 0);
  pthread_t thread;
  // `pthread_create` takes a non-const `void*`, so const is cast away. The function is only called
  // through this pointer, never changed.
  auto* arg = const_cast<std::function<void()>*>(&body);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                arg),
            0);
  // Joining before returning keeps `body`, and everything it captures by reference, alive for as
  // long as the thread uses it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Appends `link` to `head` `count` times, e.g. chain("1", " + 1", 3) is "1 + 1 + 1 + 1". The
// reserve sizes the string once for the 10000-link chains.
std::string chain(const std::string& head, const std::string& link, int count) {
  std::string out = head;
  out.reserve(head.size() + link.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += link;
  return out;
}

// Each query is a 10000-long chain of OR, +, NOT, property access or subscript. The detectable
// problem sits at the far end of the chain (z, nmae) or beside it (count), so the expected single
// diagnostic shows that the whole chain was walked without exhausting the small stack.
TEST(Validate, LongChainsOnSmallStack) {
  Tarvolin validator(fixture_schema());
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"MATCH (n:Person) WHERE " + chain("n.age = 1", " OR n.age = 1", 10000) + " OR z RETURN n",
       {unbound("z")}},
      {"RETURN " + chain("1", " + 1", 10000) + " - z", {unbound("z")}},
      {"MATCH (n:Person) WHERE " + chain("NOT ", "NOT ", 10000) + "n.nmae RETURN n",
       {"E303 Unknown property 'nmae' on variable 'n' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (n:Person) RETURN " + chain("n.nmae", ".x", 10000),
       {"E303 Unknown property 'nmae' on variable 'n' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {"MATCH (n:Person) WHERE count(n) > 1 AND " + chain("n.age", "[0]", 10000) + " = 1 RETURN n",
       {"E602 Aggregate function not allowed in MATCH WHERE context; aggregates are only valid in "
        "RETURN, WITH, or ORDER BY"}},
  };
  for (const auto& [query, expected] : cases) {
    std::vector<std::string> got;
    // Structured bindings cannot be captured by a lambda in C++17, so `query` is captured through
    // the init-capture alias `text`.
    on_small_stack([&, &text = query] { got = rendered(validator.validate(text)); });
    // Only the first 60 characters are printed on failure, keeping the message readable.
    EXPECT_EQ(got, expected) << query.substr(0, 60);
  }
}

// Wide queries: many parts, bindings, projections and branches.
TEST(Validate, WideQueries) {
  Tarvolin validator(fixture_schema());
  std::string parts = "MATCH (v0:Person)";
  std::string items = "RETURN v0";
  std::string unions = "RETURN 1 AS x";
  // Indices start at 1 because v0 and the first union branch are already in the seeds, giving v0
  // through v4999 and 5000 branches.
  for (int i = 1; i < 5000; ++i) {
    parts += ", (v" + std::to_string(i) + ":Person)";
    items += ", v" + std::to_string(i);
    unions += " UNION RETURN " + std::to_string(i) + " AS x";
  }
  // items.substr(7) drops "RETURN " (seven characters) so the same list serves as WITH items. The
  // third case puts the unbound y in the 5001st branch.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {parts + " " + items + ", v17 AS v4999, w",
       {kW101, unbound("w"), "E502 Duplicate projection name 'v4999' in RETURN/WITH"}},
      {parts + " WITH " + items.substr(7) + " " + items + ", v0.nmae",
       {kW101,
        "E303 Unknown property 'nmae' on variable 'v0' with label :Person, did you mean .name? "
        "[nmae -> name]"}},
      {unions + " UNION RETURN y AS x", {unbound("y")}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(rendered(validator.validate(query)), expected) << query.substr(0, 60);
  }

  // Thousands of distinct misspelt keys, each a near miss of name: every one
  // is renamed where it stands.
  std::string misspelt = "MATCH (n:Person) RETURN n.namaaa";
  std::string fixed = "MATCH (n:Person) RETURN n.name";
  for (int i = 1; i < 26 * 26 * 8; ++i) {
    std::string key = "nam";
    // The three trailing letters are the base-26 digits of i, lowest first. For example i = 27
    // gives "nambba", and the last letter only reaches h because i / 676 is at most 7.
    key += static_cast<char>('a' + i % 26);
    key += static_cast<char>('a' + i / 26 % 26);
    key += static_cast<char>('a' + i / (26 * 26));
    misspelt += ", n." + key;
    fixed += ", n.name";
  }
  ValidationResult r = validator.validate(misspelt);
  EXPECT_EQ(r.errors.size(), static_cast<std::size_t>(26 * 26 * 8));
  // Every key is a distinct name with its own rename, and all become name.
  EXPECT_EQ(r.fixed_query, fixed);
}

// Long label lists on endpoints of relationships with several types, on
// nodes with property maps and on variables whose properties are read: each
// type, key and read reports what a walk over the whole list would, in the
// same order.
TEST(Validate, LongLabelListsAndManyTypes) {
  // Nine unknown labels X0 to X8. `listed` is the same run in the ":X0, :X1, ... " form that E401
  // uses to list a node's labels before its schema label.
  Tarvolin validator(fixture_schema());
  std::string unknown;
  std::string listed;
  std::vector<std::string> unknown_errors;
  for (int i = 0; i < 9; ++i) {
    const std::string label = std::string("X").append(std::to_string(i));
    unknown.append(":").append(label);
    listed.append(":").append(label).append(", ");
    unknown_errors.push_back(std::string("E201 Unknown node label: :").append(label));
  }
  // Takes the first list by value and returns it with `more` appended, so the shared vectors are
  // never modified.
  auto with = [](std::vector<std::string> out, const std::vector<std::string>& more) {
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  const std::string source_movie =
      "E401 Relationship :ACTED_IN expects source label :Person, but node has label(s): " + listed + ":Movie";
  const std::string target_person =
      "E401 Relationship :ACTED_IN expects target label :Movie, but node has label(s): " + listed + ":Person";
  const std::string person_title = "E303 Unknown property 'title' on variable 'n' with label :Person";
  const std::string movie_age = "E303 Unknown property 'age' on variable 'n' with label :Movie";
  const std::string rol =
      "E304 Unknown property 'rol' on variable 'r' with relationship type :ACTED_IN, did you mean "
      ".role? [rol -> role]";
  // Case 1: a's nine E201, then a pair of E401 for each of the two ACTED_IN entries, then b's nine
  // E201. Case 2: the source has Person and the target has no schema label, so there are no E401.
  // Case 3: the reversed arrow makes b the source; Movie is wrong there, once per type, and the
  // unlabelled target is skipped.
  const std::vector<Case> cases = {
      {"MATCH (a" + unknown + ":Movie)-[:ACTED_IN|ACTED_IN]->(b" + unknown + ":Person) RETURN a",
       with(with(unknown_errors, {source_movie, target_person, source_movie, target_person}),
            unknown_errors)},
      // The expected label last; no schema label at all.
      {"MATCH (a" + unknown + ":Person)-[:ACTED_IN|ACTED_IN]->(b" + unknown + ") RETURN a",
       with(unknown_errors, unknown_errors)},
      {"MATCH (a" + unknown + ")<-[:ACTED_IN|ACTED_IN]-(b" + unknown + ":Movie) RETURN a",
       with(with(unknown_errors, {source_movie, source_movie}), unknown_errors)},
      // By position, and by key within a position; repeats of a first
      // binding count at each place.
      {"MATCH (n:Person:Movie:Person:Person:Person:Person:Person:Person:Person:Movie) "
       "SET n.age.title = 1",
       {person_title, movie_age, person_title, person_title, person_title, person_title, person_title,
        person_title, person_title, movie_age}},
      // By key, and by place within a key, in a node's property map.
      {"MATCH (n:Person" + unknown + ":Movie:Person {title: 1, nmae: 2}) RETURN n",
       with(unknown_errors,
            {"E301 Unknown property 'title' for node label :Person",
             "E301 Unknown property 'title' for node label :Person",
             "E301 Unknown property 'nmae' for node label :Person, did you mean .name? [nmae -> name]",
             "E301 Unknown property 'nmae' for node label :Movie",
             "E301 Unknown property 'nmae' for node label :Person, did you mean .name? [nmae -> name]"})},
      {"MATCH ()-[r:ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN|ACTED_IN]->"
       "() WHERE r.role = 'x' RETURN r.rol",
       std::vector<std::string>(9, rol)},
  };
  // No `seen` set is passed, so these cases do not count toward code coverage.
  run_table(validator, cases);
}

// Nesting as deep as the grammar admits, in each shape the walk recurses on.
TEST(Validate, DeepNestingOnSmallStack) {
  // Every query here is valid; only surviving the walk on a small stack is tested.
  Tarvolin validator(fixture_schema());
  // Just inside the grammar's limit; a COUNT or CASE level nests twice.
  const int deep = static_cast<int>(tarvolin::parser::kMaxNesting) - 10;
  const int half = deep / 2;
  // Builds a list nested `deep` times, e.g. with deep = 2 it is "RETURN [[1]]".
  std::string lists = "RETURN " + chain("", "[", deep) + "1" + chain("", "]", deep);
  std::string calls = "RETURN 1 AS x";
  // Wrapped from the inside out; each level's RETURN x reads the x returned by the CALL it
  // contains, so no name is unbound.
  for (int i = 0; i < deep; ++i) calls = "CALL { " + calls + " } RETURN x";
  std::string counts = "MATCH (n:Person) RETURN n";
  // Each level's COUNT subquery rebinds n with its own MATCH, so every inner n is bound.
  for (int i = 0; i < half; ++i) counts = "MATCH (n:Person) WHERE COUNT { " + counts + " } > 0 RETURN n";
  // The innermost SET uses the x of the innermost FOREACH, and n comes from the outer MATCH.
  std::string foreach = "MATCH (n:Person) " + chain("", "FOREACH (x IN [1] | ", deep) + "SET n.age = x" +
                        chain("", ")", deep);
  // Each CASE WHEN level is closed by one END, so the text stays balanced at `half` levels.
  std::string cases = "RETURN " + chain("", "CASE WHEN true THEN ", half) + "1" + chain("", " END", half);
  for (const std::string& query : {lists, calls, counts, foreach, cases}) {
    std::vector<std::string> got;
    on_small_stack([&] { got = rendered(validator.validate(query)); });
    // An empty expected list means the deep walk produced no diagnostics at all.
    EXPECT_EQ(got, std::vector<std::string>{}) << query.substr(0, 60);
  }
}

// The expected output is computed on this thread first. Then four threads validate every table
// query at once through the same const validator, and each result must equal its single-threaded
// one.
TEST(Validate, BatchOfThreadsAgreesWithSingleCalls) {
  Tarvolin validator(fixture_schema());
  std::vector<std::vector<std::string>> expected;
  for (const Case& c : diagnostic_cases()) expected.push_back(rendered(validator.validate(c.query)));
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes only its own element, so the threads never write
  // the same location.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < diagnostic_cases().size(); ++i) {
        // Any difference from the sequential result counts as a mismatch for that thread.
        if (rendered(validator.validate(diagnostic_cases()[i].query)) != expected[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // All four counters must be zero; the vector form shows which thread differed.
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
