// Deep copies of built trees, and long operator chains that must be built,
// copied and released within a batch worker's 2 MiB stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/build_harness.h"

namespace tarvolin::test {
namespace {

namespace ast = parser::ast;
using ast::Expr;

// Each text is built, printed, then copied by the copy constructor and by clone; the source is
// destroyed before the copies are printed, so both copies must own all of their nodes.
TEST(DeepCopy, CopiesPrintLikeTheirSourceAndOutliveIt) {
  const char* texts[] = {
      "{b: 1, a: 2, c: [3, {z: 1, y: 2}]}",
      "CASE WHEN a THEN b END",
      "CASE x WHEN 1 THEN 2 ELSE 3 END",
      "x[..b]",
      "x[a..]",
      "shortestPath((a:A {k: 1})-[r:T*2..]->(b)<-[s]-(c $p))",
      "allShortestPaths((a)--(b))",
      "[(a)-->(b) WHERE b.age > 30 | b.name]",
      "[x IN xs WHERE x > 1 | x * 2]",
      "reduce(s = 0, x IN xs | s + x)",
      "none(x IN xs WHERE x.v)",
      "count(DISTINCT n.name) + 1.5 - $p",
      "EXISTS { (n)-->(m), (m {k: 'v'})-->() }",
      "COUNT { MATCH (n) WHERE n.x = 1 RETURN n ORDER BY n.y DESC LIMIT 3 }",
      "COLLECT { MATCH (n) WITH n, 1 AS k RETURN n.name UNION ALL MATCH (m) RETURN m.name }",
      "NOT a IS NULL OR b XOR c AND d =~ 'x' IN [1] STARTS WITH 'a'",
  };
  for (const char* text : texts) {
    auto source = std::make_unique<Expr>(expr_tree(text));
    std::string printed = print(*source);
    Expr copy = *source;
    Expr cloned = source->clone();
    EXPECT_EQ(copy.kind(), source->kind()) << text;
    source.reset();
    EXPECT_EQ(print(copy), printed) << text;
    EXPECT_EQ(print(cloned), printed) << text;
  }
}

TEST(DeepCopy, ACopiedMapIteratesInItsSourcesOrderAndIsIndependent) {
  // alpha is written twice, so the map keeps three keys, with alpha in its first position and
  // holding its last value, 4.
  Expr source = expr_tree("{zeta: 1, alpha: 2, mid: 3, alpha: 4}");
  Expr copy = source;
  auto& map = copy.as<Expr::Map>();
  ASSERT_EQ(map.size(), 3u);
  std::string keys;
  for (const ast::MapEntry& entry : map) keys += entry.key + " ";
  EXPECT_EQ(keys, "zeta alpha mid ");

  // Assigning an existing key replaces its value in place, while a new key goes to the end;
  // neither change reaches the source map.
  map.insert_or_assign("zeta", Expr(Expr::String{"changed"}));
  map.insert_or_assign("new", Expr(Expr::Null{}));
  EXPECT_EQ(print(copy), "{zeta: 'changed', alpha: 4, mid: 3, new: null}");
  EXPECT_EQ(print(source), "{zeta: 1, alpha: 4, mid: 3}");
}

// Absent optional parts stay absent in the copy, and present ones are copied rather than shared.
TEST(DeepCopy, OptionalPartsStayAbsentOrPresent) {
  Expr case_expr = expr_tree("CASE WHEN a THEN b END");
  Expr case_copy = case_expr;
  const auto& c = case_copy.as<Expr::Case>();
  EXPECT_FALSE(c.subject.has_value());
  EXPECT_FALSE(c.default_.has_value());
  ASSERT_EQ(c.alternatives.size(), 1u);

  Expr slice = expr_tree("x[..b]");
  Expr slice_copy = slice;
  const auto& s = slice_copy.as<Expr::Slice>();
  EXPECT_FALSE(s.from.has_value());
  ASSERT_TRUE(s.to.has_value());
  // Different addresses show that the slice's upper bound was copied into a new node.
  EXPECT_NE(s.to->get(), slice.as<Expr::Slice>().to->get());
}

// The edits reach into the copied subquery: a node's labels, its property map and the return
// clause. Once the copy is gone, the source must still print as it did before.
TEST(DeepCopy, ChangingACopiedSubqueryLeavesTheSourceAlone) {
  Expr source = expr_tree("COUNT { MATCH (n:A {k: 1}) RETURN n }");
  const std::string before = print(source);
  {
    Expr copy = source;
    auto& query = *copy.as<Expr::CountSubquery>().query;
    // The subquery is held by pointer, so a deep copy must point to a different query object.
    EXPECT_NE(&query, source.as<Expr::CountSubquery>().query.get());
    auto& single = query.first.as<ast::SingleQuery::SinglePart>();
    auto& match = single.reading.at(0).as<ast::ReadingClause::Match>();
    auto& node = match.pattern.parts.at(0).element.start;
    node.labels.push_back("B");
    node.properties->as<ast::MapOrParam::Map>().insert_or_assign("k", Expr(Expr::Integer{2}));
    single.return_clause.reset();
    // Resetting the return clause drops it from the print, and k shows the new value 2.
    EXPECT_EQ(print(copy), "CountSubquery{MATCH (n:A:B {k: 2})}");
  }
  EXPECT_EQ(print(source), before);
}

TEST(DeepCopy, ShortestPathKeepsItsFlagAndWholeChain) {
  Expr source = expr_tree("allShortestPaths((a)-[:R]->(b)-[:S]-(c)<-[:T]-(d))");
  Expr copy = source;
  const auto& path = copy.as<Expr::ShortestPath>();
  EXPECT_TRUE(path.all);
  // Four nodes joined by three relationships give three chain steps after the start node a, and
  // the last step ends at d.
  ASSERT_EQ(path.element->chain.size(), 3u);
  EXPECT_EQ(path.element->chain[2].node.variable, "d");
  EXPECT_NE(path.element.get(), source.as<Expr::ShortestPath>().element.get());
}

// Copies of a parameter map and of empty containers keep their alternative and stay empty.
TEST(DeepCopy, ParamsAndEmptyContainers) {
  ast::MapOrParam param{ast::MapOrParam::Param{"props"}};
  ast::MapOrParam param_copy = param.clone();
  ASSERT_TRUE(param_copy.is<ast::MapOrParam::Param>());
  EXPECT_EQ(param_copy.as<ast::MapOrParam::Param>().name, "props");

  ast::Pattern empty_pattern;
  EXPECT_TRUE(empty_pattern.clone().parts.empty());

  ast::ReturnItems empty_items{ast::ReturnItems::Items{}};
  ast::ReturnItems items_copy = empty_items.clone();
  ASSERT_TRUE(items_copy.is<ast::ReturnItems::Items>());
  EXPECT_TRUE(items_copy.as<ast::ReturnItems::Items>().items.empty());
}

// A chain of `count` operands joined by `op`, e.g. "a OR a OR a".
std::string chain(const std::string& first, const std::string& op, const std::string& operand,
                  int count) {
  // With count 3 the loop appends op and operand twice, so chain("a", " OR ", "a", 3) is "a OR a
  // OR a"; an empty operand repeats the operator alone.
  std::string text = first;
  text.reserve(count * (op.size() + operand.size()));
  for (int i = 1; i < count; ++i) text += op + operand;
  return text;
}

// Each text chains 10000 operands of one operator, and its build, copy and move all run on a 2 MiB
// stack; the top kind must match in both the copy and the moved-to value.
TEST(LongChains, BuildCopyAndReleaseOnASmallStack) {
  constexpr int kOperands = 10000;
  struct Chain {
    std::string text;
    ast::ExprKind top;
  };
  // With an empty operand the operator itself repeats: the IS NULL text is x followed by 9999 IS
  // NULL, and the NOT text is 10000 NOTs before x.
  const Chain chains[] = {
      {chain("a", " OR ", "a", kOperands), ast::ExprKind::Or},
      {chain("a", " XOR ", "a", kOperands), ast::ExprKind::Xor},
      {chain("a", " AND ", "a", kOperands), ast::ExprKind::And},
      {chain("a", " < ", "a", kOperands), ast::ExprKind::Lt},
      {chain("1", " + ", "1", kOperands), ast::ExprKind::Add},
      {chain("1", " - ", "1", kOperands), ast::ExprKind::Subtract},
      {chain("a", " * ", "a", kOperands), ast::ExprKind::Multiply},
      {chain("a", " % ", "a", kOperands), ast::ExprKind::Modulo},
      {chain("2", " ^ ", "2", kOperands), ast::ExprKind::Power},
      {chain("n", ".", "k", kOperands), ast::ExprKind::Property},
      {chain("x", "", "[0]", kOperands), ast::ExprKind::Subscript},
      {chain("x", " IS NULL", "", kOperands), ast::ExprKind::IsNull},
      {chain("NOT", " NOT", "", kOperands) + " x", ast::ExprKind::Not},
  };
  for (const Chain& c : chains) {
    std::string outcome;
    on_small_stack([&] {
      Expr built = expr_tree(c.text);
      Expr copy = built;
      Expr moved = std::move(built);
      // Both kinds are joined into one string inside the thread and checked against the expected
      // kind after the join.
      outcome = std::to_string(static_cast<int>(copy.kind())) + "/" +
                std::to_string(static_cast<int>(moved.kind()));
    });
    std::string top = std::to_string(static_cast<int>(c.top));
    EXPECT_EQ(outcome, top + "/" + top) << c.text.substr(0, 40);
  }
}

// 300000 levels are built by hand, cycling through Or, Not, Property and Slice so that the nesting
// passes through each type's child field, then copied, copy-assigned and walked back down.
TEST(LongChains, HandBuiltChainsFarBeyondWhatAQueryHolds) {
  on_small_stack([] {
    constexpr int kDepth = 300000;
    Expr left = Expr::Variable{"a"};
    for (int i = 0; i < kDepth; ++i) {
      switch (i % 4) {
        case 0: left = Expr::Or{std::move(left), Expr(Expr::Integer{i})}; break;
        case 1: left = Expr::Not{std::move(left)}; break;
        case 2: left = Expr::Property{std::move(left), "k"}; break;
        default: left = Expr::Slice{std::move(left), std::nullopt, Expr(Expr::Null{})}; break;
      }
    }
    // A chain inside a list inside a chain: the work list spans containers.
    Expr outer = Expr::And{Expr(Expr::List{{left}}), std::move(left)};
    Expr copy = outer;
    copy = outer;  // copy assignment releases the previous copy first
    EXPECT_EQ(copy.kind(), ast::ExprKind::And);
    const Expr* walk = copy.as<Expr::And>().rhs.get();
    int depth = 0;
    // Each step goes one level down through the child that wrapped the previous value, so reaching
    // the variable a after kDepth steps shows that no level was lost in the copies.
    while (!walk->is<Expr::Variable>()) {
      ++depth;
      if (const auto* o = walk->get_if<Expr::Or>()) walk = o->lhs.get();
      else if (const auto* n = walk->get_if<Expr::Not>()) walk = n->operand.get();
      else if (const auto* p = walk->get_if<Expr::Property>()) walk = p->expr.get();
      else walk = walk->as<Expr::Slice>().expr.get();
    }
    EXPECT_EQ(depth, kDepth);
  });
}

TEST(DeepNesting, TheDeepestInputTheGrammarAcceptsBuildsOnASmallStack) {
  // Each nest is tried at the grammar's nesting limit and below it until the
  // grammar accepts it; that deepest text must build, copy and release on a
  // worker's stack, and one level deeper is a syntax failure.
  struct Nest {
    std::string open;
    std::string inner;
    std::string close;
  };
  const Nest nests[] = {
      {"(", "x", ")"},
      {"[", "1", "]"},
      {"-(", "x", ")"},
      {"NOT (", "x", ")"},
      {"1 + (", "x", ")"},
      {"f(", "x", ")"},
      {"{k: ", "1", "}"},
      {"x[", "0", "]"},
      {"CASE WHEN ", "x", " THEN 1 END"},
      {"[x IN ", "xs", " | x]"},
      {"all(x IN ", "xs", " WHERE x)"},
      {"reduce(s = 0, x IN ", "xs", " | s)"},
      {"[(a)-->(b {k: ", "1", "}) | b]"},
      {"COUNT { MATCH (n) WHERE ", "x", " RETURN n }"},
      {"EXISTS { (n {k: ", "1", "}) }"},
      {"a OR b XOR c AND NOT d = e + f * g % h ^ -i.k[(", "x", ")..]"},
      {"CASE a WHEN b THEN c ELSE reduce(s = 0, x IN [y IN all(z IN [(p {k: ", "1",
       "})--() | p] WHERE z) | y] | s) END"},
  };
  auto nested = [](const Nest& n, std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += n.open;
    text += n.inner;
    for (std::size_t i = 0; i < depth; ++i) text += n.close;
    return text;
  };
  for (const Nest& n : nests) {
    // The whole road runs on a worker's stack too: the deepest accepted text
    // may take more than a main thread has in an unoptimised sanitized build.
    on_small_stack([&] {
      // Start at the limit and step down until the text parses, or until depth reaches 0.
      std::size_t depth = parser::kMaxNesting;
      while (depth > 0 && expr(nested(n, depth)).rfind("SYNTAX", 0) == 0) --depth;
      EXPECT_GE(depth, parser::kMaxNesting / 8) << n.open;
      std::string text = nested(n, depth);
      auto outcome = CypherParser::parse(Rule::expression, text);
      ASSERT_TRUE(std::holds_alternative<ParseTree>(outcome)) << n.open;
      // Parsing directly rather than through expr keeps the tree, so it can be built, copied and
      // printed in this thread.
      ParseNode root = std::get<ParseTree>(outcome).roots().at(0);
      Expr built = parser::builder::build_expression(root);
      Expr copy = built;
      EXPECT_FALSE(print(copy).empty()) << n.open;
      // One level past the accepted depth must be refused as a syntax failure, so depth is exactly
      // the deepest accepted text.
      EXPECT_EQ(expr(nested(n, depth + 1)).rfind("SYNTAX", 0), 0u) << n.open;
    });
  }
}

}  // namespace
}  // namespace tarvolin::test
