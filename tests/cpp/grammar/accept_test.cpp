// What the grammar accepts, and the nodes, spans and texts it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar_test_util.h"

namespace tarvolin::parser {
namespace {

using testing::accepts;
using testing::find;
using testing::show;
using testing::texts_of;

// The range-checked at(0) makes a parse that left no root fail loudly instead of reading nothing.
ParseNode root_of(const ParseTree& tree) { return tree.roots().at(0); }

// ok says whether accepts must succeed on the input.
struct AcceptCase {
  std::string input;
  bool ok;
};

// Runs each case through accepts with its default start rule. The message names the expected
// direction and the input, because one test holds many cases.
void check_acceptance(const std::vector<AcceptCase>& cases) {
  for (const AcceptCase& c : cases) {
    EXPECT_EQ(accepts(c.input), c.ok) << (c.ok ? "should parse: " : "should fail: ") << c.input;
  }
}

// A name is ASCII letters, digits and underscores, and it may not start with a digit. Reserved
// words are refused in any letter case as variables, labels, map keys or yield fields, but a word
// that only begins with one, such as matches or orderId, is an ordinary name. Backticks quote
// anything, even an empty name, and must close. In a dotted call a reserved word fails as a
// namespace segment unless quoted, while the final name may be reserved but not quoted. A
// parameter is $ followed directly by a name or by digits only.
TEST(Accept, NamesAndReservedWords) {
  check_acceptance({
      {"MATCH (Person2) RETURN x_1, _y", true},
      {"MATCH (2x) RETURN 1", false},
      {"MATCH (caf\xC3\xA9) RETURN 1", false},  // a name is ASCII; it stops before the é
      {"MATCH (match) RETURN 1", false},
      {"MATCH (Order) RETURN 1", false},
      {"MATCH (n) RETURN n.end", false},
      {"MATCH (n) RETURN n.asc", false},
      {"RETURN {count: 1}", false},
      {"MATCH (n:Ends) RETURN n", false},
      {"CALL p() YIELD descending", false},
      {"MATCH (matches), (Match1) RETURN orderId, ascii, endsWith, format, ALL_x", true},
      {"MATCH (`match`:`Order` {`count`: 1}) RETURN `match`.`end`", true},
      {"MATCH (`a b\n'\"\xC3\xA9`) RETURN ``", true},
      {"MATCH (`open) RETURN 1", false},
      {"RETURN count(n), exists(n.x), a.match(x), ns.sub.fn(x), `ns x`.fn(1)", true},
      {"RETURN match.a(x)", false},
      {"RETURN ns.`fn`(x)", false},
      {"CALL db.labels()", true},
      {"CALL x.create.y()", false},
      {"CALL x.`create`.y()", true},
      {"RETURN $name, $0, $12, $match", true},
      {"RETURN $1a", false},
      {"RETURN $ x", false},
      {"RETURN $`x`", false},
  });
}

// Integers may have leading zeros. Hex and octal need a lowercase 0x or 0o and a valid digit. A
// float needs digits before the point, and an exponent is allowed only after a point and must have
// digits, so 1e5 fails while 1.e5 parses. Strings take either quote, may span lines and have no
// escapes. true, false and null match in any case, but only as whole words. Word operators end at
// any character that cannot continue a name, so OR( and OR-1 split but ORb does not. IS NOT NULL
// allows whitespace between its words but no comment.
TEST(Accept, LiteralsAndWordOperators) {
  check_acceptance({
      {"RETURN 42, 007, 0x1F, 0o17, 1.5, 1., 1.e5, 1.5E-3, 2.0e+10", true},
      {"RETURN 0X1F", false},
      {"RETURN 0x", false},
      {"RETURN 0xg", false},
      {"RETURN 0o8", false},
      {"RETURN 1e5", false},
      {"RETURN 1.5e", false},
      {"RETURN .5", false},
      {"RETURN 'abc', \"it's\", 'say \"hi\"', 'two\nlines', ''", true},
      {"RETURN 'a\\' + 1", true},  // a backslash escapes nothing
      {"RETURN 'a\\'b'", false},
      {"RETURN \"open", false},
      {"RETURN true, FALSE, Null, trueValue, nullable, false_1", true},
      {"RETURN null(1)", false},
      {"RETURN trueName()", true},
      {"RETURN a OR b, a or b, a OR(b), a OR-1", true},
      {"RETURN a ORb", false},
      {"RETURN NOT(x), NOTx", true},
      {"RETURN x IS NULL, x is not null, x IS  NOT\nNULL", true},
      {"RETURN x ISNULL", false},
      {"RETURN x IS NOTNULL", false},
      {"RETURN x IS NULLx", false},
      {"RETURN x IS /* c */ NULL", false},
  });
}

TEST(Accept, WhitespaceCommentsAndKeywords) {
  check_acceptance({
      {"MATCH (n) RETURN n;", true},
      {"MATCH (n) RETURN n;;", false},
      {"  /* a */ MATCH (n) RETURN n ; // c", true},
      {"RETURN 1 // comment", true},
      {"RETURN 1 /* open", false},
      {"/* a /* b */ RETURN 1", true},
      {"/* a /* b */ c */ RETURN 1", false},
      {"RETURN 1 /*/ x */", true},
      {"RETURN\f1", false},          // form feed is not whitespace
      {"RETURN\xC2\xA0" "1", false},  // nor is a no-break space
      {"match (n) return n", true},
      {"MaTcH (n) ReTuRn n", true},
      {"M\xC3\x80TCH (n) RETURN n", false},
      {"OPTIONALMATCH (n) RETURN n", true},
      {"MATCH (n) detachdelete n", true},
      {"UNWIND xs ASy RETURN y", true},
      {"RETURN distinctName", true},
  });
}

// A query may end in a reading, updating or WITH clause, but no MATCH may follow an updating
// clause. SKIP must come before LIMIT, and * cannot join other return items. MERGE takes a single
// pattern part, YIELD * is refused, a CALL subquery cannot be empty and UNION must be followed by
// a query. WITH may carry WHERE after its ORDER BY and LIMIT.
TEST(Accept, QueryAndClauseStructure) {
  check_acceptance({
      {"MATCH (n)", true},
      {"CREATE (n)", true},
      {"WITH 1 AS x RETURN x", true},
      {"MATCH (n) WITH n", true},
      {"CALL db.labels() YIELD label AS l, x", true},
      {"CALL { MATCH (n) RETURN n UNION RETURN 1 AS n } RETURN n", true},
      {"RETURN 1 UNION ALL RETURN 2 UNION RETURN 3", true},
      {"MATCH (n) SET n:Person:Admin, n.x = 1, n += {a: 1}, n = {b: 2}", true},
      {"MATCH (n) REMOVE n:Person, n.age", true},
      {"MERGE (n:P {id: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2, n.k = 3 SET n.z = 0 "
       "RETURN n",
       true},
      {"UNWIND [1,2] AS x FOREACH (y IN [x] | CREATE (:N {v: y}) SET y.a = 1) RETURN x", true},
      {"FOREACH (a IN [1] | FOREACH (b IN [a] | DELETE b))", true},
      {"MATCH (n) WITH n ORDER BY n.x LIMIT 10 WHERE n.y > 1 RETURN n", true},
      {"MATCH (n) RETURN n ORDER BY n.name DESC, n.age ascending SKIP 1 LIMIT 2", true},
      {"MATCH (n) DETACH DELETE n, m", true},
      {"CREATE (n) MATCH (m) RETURN m", false},
      {"MATCH (n) RETURN n LIMIT 2 SKIP 1", false},
      {"MATCH (n) RETURN *, n", false},
      {"MERGE (a), (b)", false},
      {"CALL p() YIELD *", false},
      {"CALL {} RETURN 1", false},
      {"RETURN 1 UNION", false},
  });
}

// An arrow head may be spaced from its dashes, but the two dashes must touch, no comment may sit
// inside an arrow, and a single dash is not an arrow. A variable length needs a lower bound before
// its one .., with no sign. Relationship types join with a bar and an optional colon, never with a
// second colon or a trailing bar. Inside brackets the order is variable, types, range, properties,
// and a node puts labels before properties. shortestPath matches in any case, while
// shortestPathLength is an ordinary function.
TEST(Accept, Patterns) {
  check_acceptance({
      {"MATCH (a)-->(b), (a)<--(b), (a)<-->(b), (a)--(b)", true},
      {"MATCH (a)< --(b), (a)-- >(b), (a) - [r] - > (b), (a)-[]-(b)", true},
      {"MATCH (a)- -(b)", false},
      {"MATCH (a)->(b)", false},
      {"MATCH (a)<-(b)", false},
      {"MATCH (a)-/*c*/->(b)", false},
      {"MATCH (a)-[*..3]-(b)", false},
      {"MATCH (a)-[*-1]-(b)", false},
      {"MATCH (a)-[*1..3..5]-(b)", false},
      {"MATCH (a)-[:A|B]-(b), (a)-[r:A|:B]-(b), (a)-[r:A | :B ]-(b)", true},
      {"MATCH (a)-[r:A:B]-(b)", false},
      {"MATCH (a)-[r:T|]-(b)", false},
      {"MATCH (a)-[r {since: 1}]->(b), (a)-[r $p]->(b)", true},
      {"MATCH (a)-[{x:1}*1..3]->(b)", false},
      {"MATCH (a)-[:T r]->(b)", false},
      {"MATCH (a:A:B), (a: A : B), (:A), (), (a $p), (a:Person:Employee $props)", true},
      {"MATCH (a {x:1}:A)", false},
      {"MATCH (a)-[:`my type`]->(b)", true},
      {"RETURN SHORTESTPATH((a)-->(b)), shortestPath((a)), shortestPathLength(x)", true},
      {"MATCH (a) WHERE (a)-->(b) RETURN a", false},
  });
}

// A leading minus cannot be stacked on another, spaced or not, except through parentheses. A minus
// after a binary minus is fine, and there is no unary plus. NOT sits below comparison, so it may
// prefix a comparison but not be its operand, and comparisons chain. IN and CONTAINS must end
// before a name character but may touch a bracket. Lists and maps take no trailing comma, and a
// bracketed pattern needs a bar. COUNT and COLLECT need a full query, and EXISTS takes only
// patterns. CASE needs a WHEN whose condition is not parenthesised.
TEST(Accept, Expressions) {
  check_acceptance({
      {"RETURN -(-a), 1 - -1, a--b, -2 ^ 2", true},
      {"RETURN - -a", false},
      {"RETURN --a", false},
      {"RETURN +1", false},
      {"RETURN a = NOT b", false},
      {"RETURN NOT a = b, NOT NOT x, a < b < c", true},
      {"RETURN x IN list, x IN [1, 2], x IN[1], x IN $p, x in list", true},
      {"RETURN s STARTS WITH x, s STARTSWITH 'a', s ends with 'b', s CONTAINS x", true},
      {"RETURN x INlist", false},
      {"RETURN x IN_list", false},
      {"RETURN s CONTAINSx", false},
      {"RETURN a =~ 'x.*', a=~b, a <= b, a >= b, a <> b, a < -1", true},
      {"RETURN [], [ ], {}, f(), [x IN xs], [(a)]", true},
      {"RETURN [1, 2, ]", false},
      {"RETURN {a: 1, }", false},
      {"RETURN [(a)-->(b)]", false},
      {"RETURN count(*), COUNT ( * ), count(n), count(DISTINCT)", true},
      {"RETURN count(*, 1)", false},
      {"RETURN COUNT { MATCH (n) RETURN n }, COLLECT { MATCH (n) RETURN n.x AS x }", true},
      {"RETURN COUNT { (n)-->() }", false},
      {"RETURN COLLECT { (n)-->() }", false},
      {"RETURN CASE WHEN x > 1 THEN 'a' ELSE 'b' END, CASE x WHEN 1 THEN 'a' END", true},
      {"RETURN CASE WHEN (x > 1) THEN 'a' END", false},
      {"RETURN CASE END", false},
      {"RETURN CASE ELSE 1 END", false},
      {"RETURN reduce(s = 0, x IN xs | s + x), all(x IN xs WHERE x > 0), any(x IN xs)", true},
      {"RETURN all(1, 2), exists(n.x), reduce(1)", true},
      {"RETURN EXISTS { (a)-->(b) }, EXISTS { (a)-->(b), (b)-->(c) }", true},
      {"RETURN EXISTS { (a)-->(b) WHERE b.x > 1 }", false},
      {"RETURN EXISTS { MATCH (n) RETURN n }", false},
      {"MATCH (n) RETURN n {.name}", false},
      {"RETURN x[1], x[1..2], x[1 .. 2], x[a..b], x[2..], x[..2], x[..], a.b[0].c, a . b", true},
      {"RETURN x[]", false},
  });
}

// Compares the outline of the first node of rule in the parse of input.
struct ShapeCase {
  std::string input;
  Rule rule;          // the first node of this rule is printed
  std::string shape;  // compact tree, leaves with their text
};

// An outline prints a leaf as its rule name with its quoted text, and an inner node as its rule
// name with its children in parentheses. Expression levels with a single operand leave no node, so
// variable'a' sits directly under or_expr. Arrows leave left_arrow and right_arrow leaves, and an
// undirected arrow leaves none. % binds tighter than * and /. [x IN xs] without WHERE or a bar
// stays a list holding a comparison, and DISTINCT leaves no node of its own.
TEST(Nodes, ChildrenInInputOrder) {
  const std::vector<ShapeCase> cases = {
      {"MATCH (a)-->(b)", Rule::relationship_pattern, "relationship_pattern(right_arrow'>')"},
      {"MATCH (a)<--(b)", Rule::relationship_pattern, "relationship_pattern(left_arrow'<')"},
      {"MATCH (a)<-->(b)", Rule::relationship_pattern,
       "relationship_pattern(left_arrow'<' right_arrow'>')"},
      {"MATCH (a)--(b)", Rule::relationship_pattern, "relationship_pattern'--'"},
      {"MATCH (a)-[r:T*1..3]->(b)", Rule::relationship_pattern,
       "relationship_pattern(variable'r' rel_types(rel_type_name'T') "
       "range_literal(integer_literal'1' integer_literal'3') right_arrow'>')"},
      {"MATCH (a)-[*]-(b)", Rule::relationship_pattern, "relationship_pattern(range_literal'*')"},
      {"MATCH (a)-[*2..]-(b)", Rule::range_literal, "range_literal(integer_literal'2')"},
      {"MATCH (a)-[r:A|:B]-(b)", Rule::rel_types,
       "rel_types(rel_type_name'A' rel_type_name'B')"},
      {"MATCH (a:Person:Employee $props)", Rule::node_pattern,
       "node_pattern(variable'a' node_labels(label_name'Person' label_name'Employee') "
       "properties(parameter'$props'))"},
      {"MATCH p = (a)-->(b)", Rule::pattern_part,
       "pattern_part(variable'p' pattern_element(node_pattern(variable'a') "
       "relationship_pattern(right_arrow'>') node_pattern(variable'b')))"},
      {"MATCH p=shortestPath((a)-[*]-(b))", Rule::pattern_element,
       "pattern_element(shortest_path_call(node_pattern(variable'a') "
       "relationship_pattern(range_literal'*') node_pattern(variable'b')))"},
      {"MATCH (a), (b)", Rule::pattern,
       "pattern(pattern_part(pattern_element(node_pattern(variable'a'))) "
       "pattern_part(pattern_element(node_pattern(variable'b'))))"},
      {"CALL db.labels() YIELD label AS l, x", Rule::in_query_call,
       "in_query_call(explicit_procedure_invocation(procedure_name'db.labels') "
       "yield_items(yield_item(procedure_result_field'label' variable'l') "
       "yield_item(variable'x')))"},
      {"MATCH (n) SET n:Person:Admin", Rule::set_item,
       "set_item(variable'n' node_labels(label_name'Person' label_name'Admin'))"},
      {"MATCH (n) REMOVE n.age", Rule::remove_item,
       "remove_item(property_expression(variable'n' "
       "property_lookup(property_key_name'age')))"},
      {"WITH 1 AS x RETURN x", Rule::single_query,
       "single_query(multi_part_query(with_clause(return_body(return_items(return_item("
       "literal(integer_literal'1') variable'x')))) return_clause(return_body(return_items("
       "return_item(variable'x'))))))"},
      {"MATCH (n) RETURN *", Rule::return_items, "return_items'*'"},
      {"RETURN a OR b XOR c AND d", Rule::or_expr,
       "or_expr(variable'a' or_kw'OR' xor_expr(variable'b' xor_kw'XOR' "
       "and_expr(variable'c' and_kw'AND' variable'd')))"},
      {"RETURN a + b - c", Rule::add_sub_expr,
       "add_sub_expr(variable'a' variable'b' variable'c')"},
      {"RETURN a * b % c", Rule::mul_div_expr,
       "mul_div_expr(variable'a' mod_expr(variable'b' variable'c'))"},
      {"RETURN a % b * c", Rule::mul_div_expr,
       "mul_div_expr(mod_expr(variable'a' variable'b') variable'c')"},
      {"RETURN -2 ^ 2", Rule::power_expr,
       "power_expr(literal(integer_literal'2') literal(integer_literal'2'))"},
      {"RETURN a + b IS NULL", Rule::add_sub_expr,
       "add_sub_expr(variable'a' postfix_expr(atom(variable'b') "
       "postfix_op(null_check_op'IS NULL')))"},
      {"RETURN NOT NOT x", Rule::not_expr, "not_expr(not_kw'NOT' not_kw'NOT' variable'x')"},
      {"RETURN a < b < c", Rule::comparison_expr,
       "comparison_expr(variable'a' comparison_op'<' variable'b' comparison_op'<' "
       "variable'c')"},
      {"RETURN [x IN xs]", Rule::atom,
       "atom(literal(list_literal(comparison_expr(variable'x' comparison_op'IN' "
       "variable'xs'))))"},
      {"RETURN [x IN xs WHERE x > 1 | x.name]", Rule::atom,
       "atom(list_comprehension(filter_expression(id_in_coll(variable'x' variable'xs') "
       "comparison_expr(variable'x' comparison_op'>' literal(integer_literal'1'))) "
       "postfix_expr(atom(variable'x') postfix_op(property_lookup(property_key_name'name')))))"},
      {"RETURN [(a) | a.name]", Rule::atom,
       "atom(pattern_comprehension(pattern_element(node_pattern(variable'a')) "
       "postfix_expr(atom(variable'a') postfix_op(property_lookup(property_key_name'name')))))"},
      {"RETURN [(a)-->(b) WHERE b.x > 1 | b.name]", Rule::pattern_comprehension,
       "pattern_comprehension(pattern_element(node_pattern(variable'a') "
       "relationship_pattern(right_arrow'>') node_pattern(variable'b')) "
       "comparison_expr(postfix_expr(atom(variable'b') "
       "postfix_op(property_lookup(property_key_name'x'))) comparison_op'>' "
       "literal(integer_literal'1')) postfix_expr(atom(variable'b') "
       "postfix_op(property_lookup(property_key_name'name'))))"},
      {"RETURN count(DISTINCT n)", Rule::function_invocation,
       "function_invocation(function_name'count' variable'n')"},
      {"RETURN count(DISTINCT)", Rule::function_invocation,
       "function_invocation(function_name'count')"},
      {"RETURN count(distinctValue)", Rule::function_invocation,
       "function_invocation(function_name'count' variable'Value')"},
      {"RETURN count(*)", Rule::atom, "atom(count_star'count(*)')"},
      {"RETURN CASE x WHEN 1 THEN 'a' END", Rule::case_expression,
       "case_expression(variable'x' literal(integer_literal'1') "
       "literal(string_literal''a''))"},
      {"RETURN reduce(s = 0, x IN xs | s + x)", Rule::reduce_expression,
       "reduce_expression(variable's' literal(integer_literal'0') variable'x' variable'xs' "
       "add_sub_expr(variable's' variable'x'))"},
      {"RETURN any(x IN xs)", Rule::quantifier_expression,
       "quantifier_expression(filter_expression(id_in_coll(variable'x' variable'xs')))"},
      {"RETURN x[..2]", Rule::list_slice_op, "list_slice_op(literal(integer_literal'2'))"},
      {"RETURN x[..]", Rule::list_slice_op, "list_slice_op'[..]'"},
      {"RETURN a.b[0].c", Rule::postfix_expr,
       "postfix_expr(atom(variable'a') postfix_op(property_lookup(property_key_name'b')) "
       "postfix_op(subscript_op(literal(integer_literal'0'))) "
       "postfix_op(property_lookup(property_key_name'c')))"},
      {"RETURN {a: 1, a: 2}", Rule::map_literal,
       "map_literal(property_key_value_pair(property_key_name'a' literal(integer_literal'1')) "
       "property_key_value_pair(property_key_name'a' literal(integer_literal'2')))"},
      // digits before ".." are an integer, a single point makes a float
      {"RETURN x[1..2], 1.5", Rule::return_items,
       "return_items(return_item(postfix_expr(atom(variable'x') postfix_op(list_slice_op("
       "literal(integer_literal'1') literal(integer_literal'2'))))) "
       "return_item(literal(float_literal'1.5')))"},
  };
  // Each input is parsed from the cypher rule. find then returns the first node of the rule below
  // the root, or nothing.
  for (const ShapeCase& c : cases) {
    ParseOutcome outcome = CypherParser::parse(Rule::cypher, c.input);
    ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome)) << c.input;
    const auto node = find(root_of(std::get<ParseTree>(outcome)), c.rule);
    // name(c.rule) supplies the printable rule name for the failure message.
    ASSERT_TRUE(node.has_value()) << c.input << " has no " << name(c.rule);
    EXPECT_EQ(testing::outline(*node), c.shape) << c.input;
  }
}

// Lists the exact texts covered by every node of rule.
struct TextCase {
  std::string input;
  Rule rule;
  std::string texts;  // texts of every node of the rule, in pre-order, joined by '|'
};

TEST(Nodes, TextsKeepSkippedTextWhereTheGrammarSaysSo) {
  const std::vector<TextCase> cases = {
      {"MATCH (n) RETURN n;", Rule::statement, "MATCH (n) RETURN n"},
      {" /* a */ MATCH (n) RETURN n ; // c", Rule::statement, "MATCH (n) RETURN n "},
      {"MATCH (a:Person {age: 3})", Rule::node_labels, ":Person "},
      {"MATCH (n) RETURN n", Rule::pattern, "(n) "},
      {"MATCH (n) RETURN n", Rule::match_clause, "MATCH (n) "},
      {"UNWIND [1] AS x // c", Rule::unwind_clause, "UNWIND [1] AS x"},
      {"UNWIND [1] AS x // c", Rule::single_part_query, "UNWIND [1] AS x // c"},
      {"MATCH (n) DELETE n, m // c", Rule::delete_clause, "DELETE n, m // c"},
      {"RETURN 1 UNION ALL RETURN 2 UNION RETURN 3", Rule::union_clause,
       "UNION ALL RETURN 2 |UNION RETURN 3"},
      {"RETURN 1 AS x UNION RETURN 2 AS x // all", Rule::union_clause,
       "UNION RETURN 2 AS x // all"},
      {"RETURN /* distinct */ n", Rule::return_clause, "RETURN /* distinct */ n"},
      {"RETURN /* distinct */ n", Rule::return_body, "n"},
      {"OPTIONALMATCH (n) RETURN n", Rule::match_clause, "OPTIONALMATCH (n) "},
      {"MATCH (n) RETURN n ORDER BY n.name DESC, n.age ascending SKIP 1 LIMIT 2",
       Rule::sort_item, "n.name DESC|n.age ascending"},
      {"MATCH (n) RETURN n ORDER BY n.x LIMIT 10", Rule::sort_item, "n.x "},
      {"MATCH (n) SET n += {a: 1}, n = {b: 2}", Rule::set_item, "n += {a: 1}|n = {b: 2}"},
      {"MERGE (n:P {id: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2, n.k = 3 SET n.z = 0 "
       "RETURN n",
       Rule::on_match_or_create, "ON CREATE SET n.c = 1 |ON MATCH SET n.m = 2, n.k = 3 "},
      {"UNWIND xs ASy RETURN y", Rule::unwind_clause, "UNWIND xs ASy"},
      {"MATCH (n) detachdelete n", Rule::delete_clause, "detachdelete n"},
      {"MATCH (a)-[r]- (b)", Rule::relationship_pattern, "-[r]- "},
      {"MATCH (a)-[r]-/*c*/(b)", Rule::relationship_pattern, "-[r]-/*c*/"},
      {"MATCH (a)-[*1 ]-(b), (c)-[* ]-(d)", Rule::range_literal, "*1 |* "},
      {"MATCH (a)-[* 1 .. 3 ]-(b)", Rule::range_literal, "* 1 .. 3"},
      {"RETURN n.name AS x", Rule::power_expr, "n.name "},
      {"RETURN n.name AS x", Rule::unary_expr, "n.name"},
      {"RETURN x IN list AS y", Rule::comparison_op, "IN"},
      {"RETURN s STARTS WITH x", Rule::comparison_op, "STARTS WITH"},
      {"RETURN s starts /* c */ with 'a'", Rule::comparison_op, "starts /* c */ with"},
      {"RETURN s STARTSWITH 'a'", Rule::comparison_op, "STARTSWITH"},
      {"RETURN x IS  NOT\nNULL", Rule::null_check_op, "IS  NOT\nNULL"},
      {"RETURN -2 ^ 2", Rule::unary_expr, "-2 |2"},
      {"RETURN 007, 0x1F, 0o17, 'abc', `x y`", Rule::atom, "007|0x1F|0o17|'abc'|`x y`"},
      {"RETURN 007, 0x1F, 0o17, 'abc', `x y`", Rule::postfix_expr,
       "007|0x1F|0o17|'abc'|`x y`"},
      {"RETURN 007 , 'abc' AS s", Rule::mul_div_expr, "007 |'abc' "},
      {"RETURN [1, 2] AS l", Rule::list_literal, "[1, 2]"},
      {"RETURN a . b", Rule::property_lookup, ". b"},
  };
  // Same parse as above, but texts_of collects every node of the rule instead of only the first.
  for (const TextCase& c : cases) {
    ParseOutcome outcome = CypherParser::parse(Rule::cypher, c.input);
    ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome)) << c.input;
    EXPECT_EQ(texts_of(root_of(std::get<ParseTree>(outcome)), c.rule), c.texts) << c.input;
  }
}

TEST(Nodes, CypherSpansTheInputWithStatementAndEoi) {
  const std::string input = " /* a */ MATCH (n) RETURN n ; // c";
  ParseOutcome outcome = CypherParser::parse(Rule::cypher, input);
  ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome));
  const ParseTree& tree = std::get<ParseTree>(outcome);
  ASSERT_EQ(tree.roots().size(), 1u);
  const ParseNode cypher = tree.roots()[0];
  EXPECT_EQ(cypher.rule(), Rule::cypher);
  EXPECT_EQ(cypher.start(), 0u);
  EXPECT_EQ(cypher.end(), input.size());
  EXPECT_EQ(cypher.input(), input);
  // Copying the children through begin and end checks that iteration agrees with size().
  std::vector<ParseNode> kids(cypher.children().begin(), cypher.children().end());
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(cypher.children().size(), 2u);
  EXPECT_EQ(kids[0].rule(), Rule::statement);
  EXPECT_EQ(kids[0].start(), 9u);
  EXPECT_EQ(kids[1].rule(), Rule::EOI);
  EXPECT_EQ(kids[1].start(), input.size());
  EXPECT_EQ(kids[1].end(), input.size());
  EXPECT_TRUE(kids[1].text().empty());
}

// root is taken from tree, which is then moved into moved. root must still read its text
// afterwards, so a node must not depend on the tree object staying in place.
TEST(Nodes, TreeMoveKeepsNodesValid) {
  const std::string input = "MATCH (a:A)-[:R]->(b) RETURN a.x";
  ParseOutcome outcome = CypherParser::parse(Rule::cypher, input);
  ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome));
  ParseTree tree = std::move(std::get<ParseTree>(outcome));
  const ParseNode root = tree.roots().at(0);
  ParseTree moved = std::move(tree);
  EXPECT_EQ(texts_of(root, Rule::label_name), "A");
  EXPECT_EQ(texts_of(moved.roots().at(0), Rule::rel_type_name), "R");
}

struct StartCase {
  Rule start;
  std::string input;
  std::string shape;  // "" for a silent rule, which leaves no node
};

// Parsing may begin at any rule and stop before the end of the input, leaving one root for that
// rule. expression stops after 1, namespace keeps its trailing dot, and keyword matches before a
// bracket. Silent rules leave no root at all.
TEST(Nodes, AnyRuleCanStartAndNeedNotReachTheEnd) {
  const std::vector<StartCase> cases = {
      {Rule::expression, "1 2", "expression(literal(integer_literal'1'))"},
      {Rule::variable, "abc def", "variable'abc'"},
      {Rule::keyword, "match(", "keyword'match'"},
      {Rule::namespace_, "a.b.c", "namespace'a.b.'"},
      {Rule::WHITESPACE, " x", ""},
      {Rule::COMMENT, "/* c */ x", ""},
      // Only a start rule can begin at whitespace: the clause after an
      // optional word that did not match may still follow it.
      {Rule::statement, " MATCH (n) RETURN n",
       "statement(regular_query(single_query(single_part_query(reading_clause(match_clause("
       "pattern(pattern_part(pattern_element(node_pattern(variable'n')))))) "
       "return_clause(return_body(return_items(return_item(variable'n'))))))))"},
      {Rule::single_query, "/* c */ DELETE n",
       "single_query(single_part_query(updating_clause(delete_clause(variable'n'))))"},
  };
  for (const StartCase& c : cases) {
    ParseOutcome outcome = testing::checked_parse(c.start, c.input);
    ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome)) << c.input;
    const std::vector<ParseNode> roots = std::get<ParseTree>(outcome).roots();
    // An empty shape means that no root is expected.
    if (c.shape.empty()) {
      EXPECT_TRUE(roots.empty()) << c.input;
    } else {
      ASSERT_EQ(roots.size(), 1u) << c.input;
      EXPECT_EQ(testing::outline(roots[0]), c.shape) << c.input;
    }
  }
  // variable refuses a reserved word, and matches is not accepted as a keyword.
  EXPECT_FALSE(accepts("match", Rule::variable));
  EXPECT_FALSE(accepts("matches", Rule::keyword));
}

TEST(Skip, SharedSkipperStopsAtText) {
  struct SkipCase {
    std::string input;
    std::size_t from;
    std::size_t to;
  };
  const std::vector<SkipCase> cases = {
      {"  \t\r\n x", 0, 6},
      {"// c\n  /* d */ x", 0, 15},
      {"x // to the end", 1, 15},
      {"  /* open", 0, 2},
      {"/*/ x", 0, 0},
      {"x", 1, 1},
      {"x", 5, 5},
  };
  for (const SkipCase& c : cases) EXPECT_EQ(skip(c.input, c.from), c.to) << c.input;
}

}  // namespace
}  // namespace tarvolin::parser
