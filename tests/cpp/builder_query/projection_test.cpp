// Return bodies from the `return_body` start rule and procedure calls from
// `in_query_call`.
#include <gtest/gtest.h>

#include <string>

#include "support/build_harness.h"

namespace tarvolin::test {
namespace {

namespace builder = parser::builder;

// An input and its expected printout, or "ERROR: " followed by the builder's message.
struct Row {
  const char* text;
  const char* expected;
};

// Items as RETURN prints them ("*" for none), then the present parts only.
std::string show_body(const builder::ReturnBody& body) {
  std::string out;
  // An empty item list stands for RETURN *, so it prints as "*" with nothing after it.
  if (body.items.empty()) out += '*';
  for (std::size_t i = 0; i < body.items.size(); ++i) {
    if (i > 0) out += ", ";
    out += print(body.items[i]);
  }
  // ORDER BY is printed only when present, and its keys go in brackets so they can be told apart
  // from the return items before them.
  if (body.order_by) {
    out += " ORDER BY [";
    for (std::size_t i = 0; i < body.order_by->size(); ++i) {
      if (i > 0) out += ", ";
      out += print((*body.order_by)[i]);
    }
    out += ']';
  }
  if (body.skip) out += " SKIP " + print(*body.skip);
  if (body.limit) out += " LIMIT " + print(*body.limit);
  return out;
}

std::string build_body(const char* text) {
  return build_and_show(Rule::return_body, text,
                        [](const ParseNode& n) { return builder::build_return_body(n); }, show_body);
}

// The output is the procedure name with its printed arguments, then one entry per YIELD item.
// "field=" appears only when the item was written with AS, even as "a AS a"; a bare name gives
// just "var=".
std::string show_call(const builder::ProcedureCall& call) {
  std::string out = call.procedure + "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) out += (i > 0 ? ", " : "") + print(call.args[i]);
  out += ")";
  for (std::size_t i = 0; i < call.yield_items.size(); ++i) {
    const ast::YieldItem& item = call.yield_items[i];
    out += i == 0 ? " YIELD " : ", ";
    out += item.field ? "field=" + *item.field + " " : "";
    out += "var=" + item.variable;
  }
  return out;
}

// A failing item aborts the whole body, so an error reported for the second item shows that the
// later ORDER BY literal was never reached.
TEST(BuildReturnBody, ItemsAliasesAndParts) {
  const Row rows[] = {
      {"*", "*"},
      {"* ORDER BY n.age SKIP 1 LIMIT 2", "* ORDER BY [Property(n, age)] SKIP 1 LIMIT 2"},
      {"n.name AS name, count(*)", "Property(n, name) AS name, CountStar"},
      {"n AS Total", "n AS Total"},
      {"n AS `Grand Total`", "n AS `Grand Total`"},
      {"n SKIP $s", "n SKIP $s"},
      {"n LIMIT 10", "n LIMIT 10"},
      {"a, b, c", "a, b, c"},
      // An empty ORDER BY list never arises; its absence is not an empty list.
      {"n", "n"},
      // The second item fails; the ORDER BY after it is never built.
      {"a, 99999999999999999999 ORDER BY 0x8000000000000000",
       "ERROR: Integer literal out of range: 99999999999999999999"},
  };
  for (const Row& row : rows) EXPECT_EQ(build_body(row.text), row.expected) << row.text;
}

// Any spelling of DESC or DESCENDING, in any case, marks a key descending. ASC and no word both
// print nothing, so the printer cannot tell ascending from absent.
TEST(BuildReturnBody, SortDirections) {
  const Row rows[] = {
      {"n ORDER BY n.x DESC", "n ORDER BY [Property(n, x) DESC]"},
      {"n ORDER BY n.x descending", "n ORDER BY [Property(n, x) DESC]"},
      {"n ORDER BY n.x /* c */ Desc", "n ORDER BY [Property(n, x) DESC]"},
      {"n ORDER BY n.x", "n ORDER BY [Property(n, x)]"},
      {"n ORDER BY n.x ASC", "n ORDER BY [Property(n, x)]"},
      {"n ORDER BY n.x Ascending", "n ORDER BY [Property(n, x)]"},
      // Only the word after the key counts, never text inside it or a comment.
      {"n ORDER BY n.description", "n ORDER BY [Property(n, description)]"},
      {"n ORDER BY n.x /* DESC */", "n ORDER BY [Property(n, x)]"},
      {"n ORDER BY 'desc'", "n ORDER BY ['desc']"},
      {"n ORDER BY $desc LIMIT 1", "n ORDER BY [$desc] LIMIT 1"},
      {"n ORDER BY a DESC, b", "n ORDER BY [a DESC, b]"},
      {"n ORDER BY a, b DESC SKIP 1", "n ORDER BY [a, b DESC] SKIP 1"},
  };
  for (const Row& row : rows) EXPECT_EQ(build_body(row.text), row.expected) << row.text;
}

// The procedure name keeps its case and backticks as written, and one argument that fails to build
// fails the whole call.
TEST(BuildCallClause, NamesArgumentsAndYieldItems) {
  const Row rows[] = {
      {"CALL db.labels()", "db.labels()"},
      {"CALL db.labels ( )", "db.labels()"},
      {"CALL DB.Labels()", "DB.Labels()"},
      {"CALL db.`my proc`()", "db.`my proc`()"},
      {"CALL db.index.query('x', 10) YIELD node AS n, score",
       "db.index.query('x', 10) YIELD field=node var=n, var=score"},
      {"CALL p() YIELD a AS a", "p() YIELD field=a var=a"},
      {"call p(1, 'a') yield `x y` as b", "p(1, 'a') YIELD field=`x y` var=b"},
      {"CALL p(a + 1, [x IN l | x])", "p(Add(a, 1), ListComprehension(x, l, _, x))"},
      {"CALL p(1, 99999999999999999999, 3) YIELD x",
       "ERROR: Integer literal out of range: 99999999999999999999"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(build_and_show(Rule::in_query_call, row.text,
                             [](const ParseNode& n) { return builder::build_call_clause(n); }, show_call),
              row.expected)
        << row.text;
  }
}

}  // namespace
}  // namespace tarvolin::test
