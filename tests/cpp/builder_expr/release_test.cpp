// Releasing a tree allocates nothing, however deep it is: a release also
// runs while a failed build unwinds after memory ran out, and it must not
// need memory then. This program's operator new counts the allocations that
// a thread makes while it is counting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "support/build_harness.h"
#include "support/replaced_new.h"

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

void* test_allocate(std::size_t size) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

namespace tarvolin::test {
namespace {

namespace ast = parser::ast;
using ast::Expr;

// The number of allocations `work` makes on a batch worker's stack.
template <class F>
std::size_t allocations_on_small_stack(F work) {
  std::size_t made = 0;
  on_small_stack([&] {
    counting = true;
    allocations = 0;
    work();
    counting = false;
    made = allocations;
  });
  return made;
}

// A left-deep chain through every kind that holds a box, `depth` levels,
// with a function call every 2000 levels: a container nests only as deeply
// as the text nests it.
Expr mixed_chain(int depth) {
  Expr left = Expr::Variable{"a"};
  for (int i = 0; i < depth; ++i) {
    switch (i % 9) {
      case 0: left = Expr::Or{std::move(left), Expr(Expr::Property{Expr(Expr::Variable{"b"}), "k"})}; break;
      case 1: left = Expr::Not{std::move(left)}; break;
      case 2: left = Expr::Property{std::move(left), "k"}; break;
      case 3: left = Expr::Slice{std::move(left), Expr(Expr::Integer{1}), std::nullopt}; break;
      case 4: left = Expr::Subscript{std::move(left), Expr(Expr::Not{Expr(Expr::Null{})})}; break;
      case 5: left = Expr::Case{std::move(left), {}, Expr(Expr::IsNull{Expr(Expr::Null{})})}; break;
      case 6: left = Expr::All{"x", std::move(left), Expr(Expr::Variable{"x"})}; break;
      case 7: left = Expr::ListComprehension{"x", std::move(left), std::nullopt, Expr(Expr::Null{})}; break;
      default: left = Expr::Reduce{"s", Expr(Expr::Integer{0}), "x", std::move(left), Expr(Expr::Null{})}; break;
    }
    if (i % 2000 == 0) {
      Expr::FunctionCall call{"f", {}, false};
      call.args.push_back(std::move(left));
      left = std::move(call);
    }
  }
  return left;
}

// Or(a, Or(a, ...)): the chain in the box that the release does not walk down.
Expr right_deep_chain(int depth) {
  Expr right = Expr::Variable{"a"};
  for (int i = 0; i < depth; ++i) right = Expr::Or{Expr(Expr::Variable{"a"}), std::move(right)};
  return right;
}

TEST(Release, AllocatesNothingHoweverDeepTheTree) {
  constexpr int kDepth = 200000;
  Expr::List list;
  list.items.push_back(mixed_chain(kDepth));
  list.items.push_back(Expr::Map{});
  auto tree = std::make_unique<Expr>(Expr::And{Expr(std::move(list)), right_deep_chain(kDepth)});
  // The counter sees what a copy allocates, so it would see a release's too.
  std::optional<Expr> copy;
  EXPECT_GT(allocations_on_small_stack([&] { copy = *tree; }), std::size_t{kDepth});
  EXPECT_EQ(allocations_on_small_stack([&] { tree.reset(); }), 0u);
  EXPECT_EQ(allocations_on_small_stack([&] { copy.reset(); }), 0u);
}

TEST(Release, AParsedQueryAllocatesNothingWhenReleased) {
  std::string chain = "n.a > 1";
  for (int i = 0; i < 20000; ++i) chain += " OR NOT n.a[0].b IS NULL";
  const std::string text =
      "MATCH (a:A {k: [1, {m: x.y}]})-[r:R*1..2]->(b) WHERE " + chain +
      " WITH a, CASE a.x WHEN 1 THEN [x IN xs WHERE x > 1 | x] ELSE reduce(s = 0, y IN ys | s + y) END AS c"
      " ORDER BY c SKIP 1 LIMIT 2 UNWIND [(a)-->(z) | z.name] AS n CALL { MATCH (q) RETURN q }"
      " FOREACH (i IN [1] | SET a.v = i) RETURN all(x IN xs WHERE x), shortestPath((a)-[*]->(b)),"
      " EXISTS { (a)-->() }, COUNT { MATCH (m) RETURN m }, COLLECT { MATCH (m) RETURN m.name },"
      " -x.y[1..2] IS NOT NULL, CASE WHEN a THEN b END, count(*), $p"
      " UNION ALL MATCH (n) RETURN n";
  auto parsed = std::make_unique<parser::ParseResult>(parser::parse(text));
  ASSERT_TRUE(std::holds_alternative<ast::CypherQuery>(*parsed))
      << std::get<error::CypherError>(*parsed).message();
  EXPECT_EQ(allocations_on_small_stack([&] { parsed.reset(); }), 0u);
}

}  // namespace
}  // namespace tarvolin::test
