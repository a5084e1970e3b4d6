// The validator's scope undoes nested parts from a log instead of copying the
// enclosing scope. These tests hold it to a scope that simply copies: the
// same operations give the same bindings, and validating thousands of
// queries over either gives the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "generator/generator.h"
#include "generator/random.h"
#include "schema/schema.h"
#include "validator/semantic/scope.h"
#include "validator/validator.h"

// The benchmark's corpus loader, reading from the source tree the tests run in.
#define TARVOLIN_BENCH_DIR "bench"
#include "../../../bench/corpus.h"

namespace {

using tarvolin::generator::Random;
using tarvolin::schema::PropertySet;
using tarvolin::schema::RelType;
using tarvolin::schema::Schema;
using tarvolin::validator::Tarvolin;
using tarvolin::validator::ValidationResult;
using tarvolin::validator::semantic::Scope;
using tarvolin::validator::semantic::ScopeInterface;

using NameList = std::vector<std::string_view>;
using Projected = ScopeInterface::Projected;

// The reference: an ordered map of copied lists, copied whole on entering a
// nested part and copied back on restoring it; every binding counts as
// changed.
class CopyingScope final : public ScopeInterface {
 public:
  using Map = std::map<std::string_view, NameList>;

  bool contains(std::string_view name) const override { return map_.contains(name); }
  std::optional<Labels> find(std::string_view name) override {
    auto it = map_.find(name);
    if (it == map_.end()) return std::nullopt;
    return Labels{it->second, nullptr};
  }
  void bind(std::string_view name) override {
    map_[name] = {};
    note_size();
  }
  void merge(std::string_view name, std::span<const std::string> names) override {
    auto [it, added] = map_.try_emplace(name);
    for (const std::string& n : names) {
      if (added || std::find(it->second.begin(), it->second.end(), n) == it->second.end()) {
        it->second.push_back(n);
      }
    }
    note_size();
  }
  void erase(std::string_view name) override { map_.erase(name); }
  void project(std::span<const Projected> items, bool keep) override {
    std::vector<std::pair<std::string_view, NameList>> lists = gather(items);
    if (!keep) map_.clear();
    for (auto& [name, list] : lists) map_[name] = std::move(list);
    note_size();
  }
  Mark enter() override {
    saved_.push_back(map_);
    return saved_.size() - 1;
  }
  void restore(Mark mark) override { map_ = saved_.at(mark); }
  void leave(Mark mark) override {
    EXPECT_EQ(mark + 1, saved_.size()) << "nested parts must close in reverse order";
    saved_.pop_back();
  }
  void hold(std::span<const Projected> items) override { held_.push_back(gather(items)); }
  void hold_changes_since(Mark) override { held_.emplace_back(map_.begin(), map_.end()); }
  void bind_held() override {
    for (auto& [name, list] : held_.back()) map_[name] = list;
    held_.pop_back();
    note_size();
  }

  std::size_t widest() const { return widest_; }
  std::size_t longest() const { return longest_; }

 private:
  std::vector<std::pair<std::string_view, NameList>> gather(std::span<const Projected> items) const {
    std::vector<std::pair<std::string_view, NameList>> out;
    for (const Projected& item : items) {
      auto it = item.source ? map_.find(*item.source) : map_.end();
      out.emplace_back(item.name, it == map_.end() ? NameList{} : it->second);
    }
    return out;
  }
  void note_size() {
    widest_ = std::max(widest_, map_.size());
    for (const auto& [name, list] : map_) longest_ = std::max(longest_, list.size());
  }

  Map map_;
  std::vector<Map> saved_;
  std::vector<std::vector<std::pair<std::string_view, NameList>>> held_;
  std::size_t widest_ = 0;
  std::size_t longest_ = 0;
};

// --------------------------------------------------------------- the scopes

// More names than the scope holds without its index.
const std::vector<std::string>& name_pool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 40; ++i) out.push_back(std::string("n").append(std::to_string(i)));
    return out;
  }();
  return pool;
}
// Labels with repeats (a merge keeps the repeats of a first binding), in
// windows that run past the length at which a list gets an index.
const std::vector<std::string>& label_pool() {
  static const std::vector<std::string> pool = [] {
    std::vector<std::string> out = {"A", "B", "A", "C", "D", "B"};
    for (int i = 0; i < 30; ++i) out.push_back(std::string("L").append(std::to_string(i % 24)));
    return out;
  }();
  return pool;
}

NameList listed(std::optional<ScopeInterface::Labels> labels) {
  return labels ? NameList(labels->names.begin(), labels->names.end()) : NameList{};
}

void expect_same_bindings(Scope& scope, CopyingScope& reference, int step) {
  for (const std::string& name : name_pool()) {
    ASSERT_EQ(scope.contains(name), reference.contains(name)) << name << " at step " << step;
    ASSERT_EQ(scope.find(name).has_value(), reference.contains(name)) << name << " at step " << step;
    ASSERT_EQ(listed(scope.find(name)), listed(reference.find(name))) << name << " at step " << step;
  }
}

// Random operations, nested parts opened, restored and left, projections,
// and lists held back for the enclosing part, on both scopes at once; after
// every step they must bind the same.
TEST(Scope, UndoLogMatchesCopies) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Random rng = Random::from_seed(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng.index_below(n)); };
    // Even seeds stay below the scope's index threshold, odd ones cross it.
    const std::size_t width = seed % 2 == 0 ? 12 : name_pool().size();
    auto any_name = [&]() -> std::string_view { return name_pool()[pick(width)]; };
    auto projection = [&] {
      std::vector<Projected> items;
      for (std::size_t i = pick(6); i > 0; --i) {
        std::optional<std::string_view> source;
        if (pick(4) > 0) source = any_name();
        items.push_back({any_name(), source});
      }
      return items;
    };
    const std::vector<std::string>& labels = label_pool();

    Scope scope;
    CopyingScope reference;
    // Each open part's marks, and whether it holds a projection back.
    struct Part {
      ScopeInterface::Mark mark;
      ScopeInterface::Mark reference_mark;
      bool held;
    };
    std::vector<Part> open;
    // Closes the innermost part as the walk does: back to its mark, then
    // what it held back is bound.
    auto close = [&] {
      const Part part = open.back();
      open.pop_back();
      scope.restore(part.mark);
      reference.restore(part.reference_mark);
      scope.leave(part.mark);
      reference.leave(part.reference_mark);
      if (part.held) {
        scope.bind_held();
        reference.bind_held();
      }
    };
    for (int step = 0; step < 3000; ++step) {
      const std::size_t op = pick(100);
      if (op < 12) {
        std::string_view name = any_name();
        scope.bind(name);
        reference.bind(name);
      } else if (op < 45) {
        std::string_view name = any_name();
        const std::size_t start = pick(labels.size());
        std::span<const std::string> from(labels.data() + start, pick(labels.size() - start + 1));
        scope.merge(name, from);
        reference.merge(name, from);
      } else if (op < 55) {
        std::string_view name = any_name();
        scope.erase(name);
        reference.erase(name);
      } else if (op < 65) {
        const bool keep = pick(2) == 0;
        std::vector<Projected> items = projection();
        scope.project(items, keep);
        reference.project(items, keep);
      } else if (op < 77) {
        open.push_back({scope.enter(), reference.enter(), false});
      } else if (op < 84 && !open.empty()) {
        scope.restore(open.back().mark);
        reference.restore(open.back().reference_mark);
      } else if (op < 88 && !open.empty() && !open.back().held) {
        // What the part hands back is taken now and bound when it closes.
        if (pick(2) == 0) {
          std::vector<Projected> items = projection();
          scope.hold(items);
          reference.hold(items);
        } else {
          scope.hold_changes_since(open.back().mark);
          reference.hold_changes_since(open.back().reference_mark);
        }
        open.back().held = true;
      } else if (!open.empty()) {
        close();
      }
      expect_same_bindings(scope, reference, step);
      if (HasFatalFailure()) return;
    }
    while (!open.empty()) close();
    expect_same_bindings(scope, reference, -1);
    EXPECT_GT(reference.longest(), 16u) << "lists should grow past their index threshold";
  }
}

// --------------------------------------------------------------- the walk

template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

// Random nests of the scoped constructs (CALL { }, EXISTS { }, COUNT { },
// COLLECT { }, pattern comprehensions, UNION inside them) mixed with MATCH,
// WITH, UNWIND, FOREACH, updates and comprehensions. Names come from a pool
// that grows as the text binds new ones, so a reference may hit a name that
// is bound, shadowed, dropped by a WITH, gone with its subquery or never
// bound at all.
class NestComposer {
 public:
  // With `long_lists`, nodes carry long label lists (repeats, schema labels,
  // relationship types and unknown names) and relationships many types, and
  // the updates include SET and REMOVE of labels and of nested properties.
  explicit NestComposer(std::uint64_t seed, bool long_lists = false)
      : rng_(Random::from_seed(seed)), long_lists_(long_lists) {}

  // A query opening with a MATCH of `variables` node variables.
  std::string query(std::size_t variables) {
    names_.clear();
    fresh_ = 0;
    variables_ = variables;
    std::string out = "MATCH ";
    for (std::size_t i = 0; i < variables; ++i) {
      std::string name = cat("v", std::to_string(i));
      out.append(i > 0 ? ", (" : "(").append(name);
      if (i % 4 != 3) out.append(":").append(label());
      out.append(")");
      names_.push_back(std::move(name));
    }
    out.append(" ").append(regular_query(0));
    return out;
  }

 private:
  static constexpr int kMaxDepth = 3;

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_.index_below(n)); }
  bool chance(std::size_t percent) { return pick(100) < percent; }
  template <std::size_t N>
  const char* one_of(const char* const (&options)[N]) {
    return options[pick(N)];
  }

  std::string label() {
    if (!long_lists_) return one_of({"Person", "Movie", "Persn"});
    // Up to 24 names; now and then one name repeated throughout.
    const std::size_t n = 1 + pick(24);
    const std::string same = chance(20) ? wide_label() : "";
    std::string out = same.empty() ? wide_label() : same;
    for (std::size_t i = 1; i < n; ++i) out.append(":").append(same.empty() ? wide_label() : same);
    return out;
  }
  std::string wide_label() {
    return one_of({"Person", "Movie", "Persn", "L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8",
                   "L9", "L10", "L11", "KNOWS", "ACTED_IN", "X1", "X2", "X3", "X4", "X5"});
  }
  std::string property() { return one_of({"name", "age", "title", "nmae", "role"}); }
  std::string rel_type() {
    if (!long_lists_) return one_of({"ACTED_IN", "KNOWS", "ACTED_IM"});
    std::string out = one_of({"ACTED_IN", "KNOWS", "ACTED_IM", "L3", "R0", "R1", "R2"});
    for (std::size_t n = pick(12); n > 0; --n) {
      out.append("|").append(one_of({"ACTED_IN", "KNOWS", "ACTED_IM", "L3", "R0", "R1", "R2"}));
    }
    return out;
  }
  std::string fresh() {
    std::string name = cat("w", std::to_string(fresh_++));
    names_.push_back(name);
    return name;
  }
  // A name of the pool, often one of the latest (which a nested part may
  // just have taken away again), now and then one never bound.
  std::string name() {
    if (chance(5)) return "nope";
    const std::size_t recent = std::min<std::size_t>(names_.size(), 6);
    return chance(50) ? names_[names_.size() - 1 - pick(recent)] : names_[pick(names_.size())];
  }
  std::string bound_or_fresh() { return chance(50) ? name() : fresh(); }
  std::string list() {
    switch (pick(3)) {
      case 0:
        return "[1, 2]";
      case 1:
        return name();
      default:
        return "range(1, 3)";
    }
  }

  std::string node() {
    std::string out = cat("(", bound_or_fresh());
    if (chance(60)) out.append(":").append(label());
    if (chance(15)) out.append(" {").append(property()).append(": 1}");
    return out.append(")");
  }
  std::string chain() {
    std::string out = node();
    for (std::size_t hops = 1 + pick(2); hops > 0; --hops) {
      out.append(chance(50) ? "-[" : "<-[");
      if (chance(40)) out.append(bound_or_fresh());
      out.append(":").append(rel_type()).append(chance(50) ? "]->" : "]-").append(node());
    }
    return out;
  }
  std::string pattern() {
    std::string out = chance(20) ? cat(fresh(), " = ", chain()) : chain();
    if (chance(25)) out.append(", ").append(node());
    return out;
  }

  std::string expr(int depth) {
    const std::size_t kinds = depth < kMaxDepth ? 16 : 4;
    switch (pick(kinds)) {
      case 0:
      case 1:
        return cat(name(), ".", property());
      case 2:
        return name();
      case 3:
        return one_of({"1", "'s'", "$p", "count(*)"});
      case 4:
        return cat("EXISTS { ", pattern(), " }");
      case 5:
        return cat("COUNT { ", regular_query(depth + 1), " } > 0");
      case 6:
        return cat("size(COLLECT { ", regular_query(depth + 1), " })");
      case 7: {
        std::string inner = chain();
        std::string where = chance(50) ? cat(" WHERE ", expr(depth + 1)) : "";
        return cat("[", inner, where, " | ", expr(depth + 1), "]");
      }
      case 8: {
        std::string source = list();
        std::string x = bound_or_fresh();
        return cat("[", x, " IN ", source, " WHERE ", expr(depth + 1), " | ", expr(depth + 1), "]");
      }
      case 9: {
        std::string source = list();
        std::string x = bound_or_fresh();
        return cat(one_of({"all", "any", "none", "single"}), "(", x, " IN ", source, " WHERE ",
                   expr(depth + 1), ")");
      }
      case 10: {
        std::string source = list();
        std::string acc = bound_or_fresh();
        std::string x = bound_or_fresh();
        return cat("reduce(", acc, " = 0, ", x, " IN ", source, " | ", acc, " + ", expr(depth + 1), ")");
      }
      // Operators in parentheses, so that any operand may be one.
      case 11:
        return cat("(", expr(depth + 1), " AND ", expr(depth + 1), ")");
      case 12:
        return cat("(NOT ", expr(depth + 1), ")");
      case 13:
        return cat("(", expr(depth + 1), " = ", expr(depth + 1), ")");
      case 14: {
        // The grammar reads `WHEN (` as a call of a function WHEN.
        std::string when = expr(depth + 1);
        if (when.front() == '(') when.insert(0, "true AND ");
        return cat("CASE WHEN ", when, " THEN ", expr(depth + 1), " ELSE ", expr(depth + 1), " END");
      }
      default:
        return cat("shortestPath((", name(), ")-[:KNOWS*]-(", name(), "))");
    }
  }

  std::string reading_clause(int depth) {
    switch (pick(depth < kMaxDepth ? 5 : 4)) {
      case 0:
      case 1: {
        std::string out = cat(chance(20) ? "OPTIONAL MATCH " : "MATCH ", pattern());
        if (chance(50)) out.append(" WHERE ").append(expr(depth));
        return out;
      }
      case 2:
        return cat("UNWIND ", list(), " AS ", bound_or_fresh());
      case 3:
        return cat("CALL db.labels() YIELD label AS ", bound_or_fresh());
      default:
        return cat("CALL { ", regular_query(depth + 1), " }");
    }
  }

  std::string updating_clause(int depth) {
    if (long_lists_ && chance(50)) {
      switch (pick(4)) {
        case 0:
          return cat("SET ", name(), ":", label());
        case 1:
          return cat("REMOVE ", name(), ":", label());
        case 2:
          return cat("SET ", name(), ".", property(), ".", property(), " = 1");
        default:
          return cat("REMOVE ", name(), ".", property(), ".", property(), ".", property());
      }
    }
    switch (pick(5)) {
      case 0: {
        std::string x = bound_or_fresh();
        std::string source = list();
        return cat("FOREACH (", x, " IN ", source, " | SET ", name(), ".", property(), " = ", x, ")");
      }
      case 1:
        return cat("SET ", name(), ".", property(), " = ", expr(depth));
      case 2:
        return cat("CREATE ", chain());
      case 3:
        return cat("MERGE ", node());
      default:
        return cat("REMOVE ", name(), ".", property());
    }
  }

  // WITH or RETURN items; `*` now and then, and in a wide query now and then
  // all the opening variables, so that the scope stays wide after a WITH.
  std::string items(int depth) {
    if (chance(20)) return "*";
    std::string out;
    if (variables_ > 16 && chance(30)) {
      for (std::size_t i = 0; i < variables_; ++i) out.append(i > 0 ? ", v" : "v").append(std::to_string(i));
    }
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      if (!out.empty()) out.append(", ");
      switch (pick(3)) {
        case 0:
          out.append(name());
          break;
        case 1: {
          std::string source = name();
          out.append(source).append(" AS ").append(fresh());
          break;
        }
        default: {
          std::string value = expr(depth);
          out.append(value).append(" AS ").append(fresh());
          break;
        }
      }
    }
    return out;
  }

  std::string part(int depth) {
    std::string out;
    for (std::size_t n = pick(3); n > 0; --n) out.append(reading_clause(depth)).append(" ");
    if (chance(30)) out.append(updating_clause(depth)).append(" ");
    return out;
  }

  std::string single_query(int depth) {
    std::string out;
    for (std::size_t steps = pick(3); steps > 0; --steps) {
      out.append(part(depth)).append("WITH ").append(items(depth));
      if (chance(20)) out.append(" ORDER BY ").append(expr(depth));
      if (chance(30)) out.append(" WHERE ").append(expr(depth));
      out.append(" ");
    }
    out.append(part(depth)).append("RETURN ").append(items(depth));
    if (chance(20)) out.append(" ORDER BY ").append(expr(depth));
    return out;
  }

  std::string regular_query(int depth) {
    std::string out = single_query(depth);
    while (chance(25)) out.append(" UNION ").append(single_query(depth));
    return out;
  }

  Random rng_;
  bool long_lists_;
  std::vector<std::string> names_;
  std::size_t fresh_ = 0;
  std::size_t variables_ = 0;
};

// Everything a caller sees of a result.
std::string describe(const ValidationResult& r) {
  std::ostringstream out;
  out << "valid " << r.is_valid << "\n";
  for (const auto& d : r.diagnostics) {
    out << tarvolin::diagnostics::code_text(d.code) << " "
        << (d.severity == tarvolin::diagnostics::Severity::Error ? "error " : "warning ") << d.message;
    if (d.suggestion) {
      out << " [" << d.suggestion->original << " -> " << d.suggestion->replacement << ": "
          << d.suggestion->description << "]";
    }
    if (d.position) out << " @" << d.position->line << ":" << d.position->column;
    out << "\n";
  }
  auto list = [&](const char* title, const std::vector<std::string>& texts) {
    out << title << ":";
    for (const std::string& t : texts) out << " | " << t;
    out << "\n";
  };
  list("errors", r.errors);
  list("syntax", r.syntax_errors);
  list("semantic", r.semantic_errors);
  list("warnings", r.warnings);
  out << "fixed " << (r.fixed_query ? *r.fixed_query : std::string("(none)")) << "\n";
  return out.str();
}

// What a batch of queries exercised, so that the comparison cannot pass by
// checking nothing.
struct Coverage {
  std::size_t parsed = 0;
  std::size_t with_errors = 0;
  std::size_t wide = 0;  // the scope held more names than its index threshold
  std::size_t long_lists = 0;  // a list grew past the length checked from notes
};

void expect_same_results(const Tarvolin& validator, const std::vector<std::string>& queries,
                         Coverage& coverage) {
  for (const std::string& query : queries) {
    CopyingScope reference;
    ValidationResult got = validator.validate(query);
    ValidationResult want = validator.validate(query, reference);
    EXPECT_EQ(describe(got), describe(want)) << query;
    const bool parsed = got.syntax_errors.empty();
    coverage.parsed += parsed ? 1 : 0;
    coverage.with_errors += parsed && !got.errors.empty() ? 1 : 0;
    coverage.wide += reference.widest() > 16 ? 1 : 0;
    coverage.long_lists += reference.longest() > 8 ? 1 : 0;
  }
}

// Person (name, age), Movie (title), ACTED_IN from Person to Movie (role),
// KNOWS between people.
Schema people_schema() {
  Schema schema;
  schema.set_node("Person", PropertySet{"name", "age"});
  schema.set_node("Movie", PropertySet{"title"});
  schema.set_rel("ACTED_IN", RelType{"Person", "Movie", PropertySet{"role"}});
  schema.set_rel("KNOWS", RelType{"Person", "Person", PropertySet{}});
  return schema;
}

Schema bench_schema() {
  std::ifstream in("bench/schema.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto schema = Schema::deserialize(text.str());
  EXPECT_TRUE(schema) << "bench/schema.json";
  return schema ? std::move(schema).value() : Schema{};
}

TEST(Scope, CorpusValidatesAsWithCopies) {
  const std::vector<std::string>& queries = tarvolin::bench::corpus();
  Coverage coverage;
  expect_same_results(Tarvolin(bench_schema()), queries, coverage);
  EXPECT_GT(coverage.parsed, queries.size() / 2);
  EXPECT_GT(coverage.with_errors, 0u);
}

TEST(Scope, GeneratedQueriesValidateAsWithCopies) {
  // Labels without properties and no relationship types send the generator
  // down its fallback templates.
  Schema sparse;
  sparse.set_node("Tag", PropertySet{});
  sparse.set_node("Thing", PropertySet{"x"});
  Coverage coverage;
  std::uint64_t seed = 0;
  for (const Schema& schema : {people_schema(), bench_schema(), sparse}) {
    tarvolin::generator::CypherGenerator generator(schema, ++seed);
    std::vector<std::string> queries;
    for (std::string_view type : tarvolin::generator::QUERY_TYPES) {
      auto batch = generator.generate_batch(type, 40);
      ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(batch)) << type;
      for (std::string& q : std::get<std::vector<std::string>>(batch)) queries.push_back(std::move(q));
    }
    expect_same_results(Tarvolin(schema), queries, coverage);
  }
  EXPECT_EQ(coverage.parsed, 3u * tarvolin::generator::QUERY_TYPES.size() * 40u);
}

// Adds the nests of `seeds` seeds to `queries` (opening with twenty
// variables for even seeds, three for odd ones) and compares the results of
// all of them over both scopes.
Coverage compare_with_nests(const Schema& schema, std::vector<std::string>& queries, std::uint64_t seeds,
                            bool long_lists) {
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    NestComposer composer(seed, long_lists);
    queries.push_back(composer.query(seed % 2 == 0 ? 20 : 3));
  }
  Coverage coverage;
  expect_same_results(Tarvolin(schema), queries, coverage);
  return coverage;
}

TEST(Scope, NestedScopesValidateAsWithCopies) {
  // Twenty variables put the scope past its index threshold before the first
  // nested part opens; three keep it below.
  std::string wide = "MATCH (v0:Person)";
  for (int i = 1; i < 20; ++i) wide += cat(", (v", std::to_string(i), ":Person)");
  std::vector<std::string> queries = {
      // A CALL { } sees the enclosing scope and adds what its RETURN projects,
      // also through RETURN * after a WITH, and through the first of its
      // UNION branches.
      wide + " CALL { WITH v1 MATCH (v1)-[:ACTED_IN]->(m:Movie) RETURN * } RETURN m.titel, v2.nmae",
      wide + " CALL { MATCH (v1:Movie) RETURN * UNION MATCH (x) RETURN x } RETURN v1.titel, x",
      wide + " CALL { WITH v1 AS y RETURN * UNION WITH v2 AS y RETURN y } RETURN y.nmae, v1.nmae",
      wide + " CALL { CALL { WITH v3 AS q RETURN q UNION RETURN 1 AS q } RETURN * } RETURN q.nmae",
      // Every branch starts from the entry scope, at every depth.
      wide + " RETURN COUNT { MATCH (v0)-[:KNOWS]->(v20:Movie) RETURN v20 UNION MATCH (v20) "
             "RETURN v20.titel UNION WITH v1 RETURN v0 } AS c",
      wide + " CALL { WITH v0 AS v21 RETURN v21 UNION RETURN v21 UNION WITH * RETURN v19.nmae AS v21 } "
             "RETURN v21, v0",
      // Nested parts that shadow, merge labels into and drop outer names.
      wide + " WHERE EXISTS { (v0:Movie)-[:ACTED_IN]->(v1) } AND [(v2:Movie)-[:ACTED_IN]->(v3) | "
             "v2.titel] = [] RETURN v0.titel, v2.titel",
      wide + " WITH v0, v1 UNWIND [1] AS v2 RETURN COLLECT { WITH v0 MATCH (v0)-[:KNOWS]->(v5) "
             "RETURN v5 } AS c, [v3 IN [1] | v3] AS d, v4, v2",
      wide + " FOREACH (v21 IN [1] | SET v0.age = v21 SET v21.x = 1) WITH * MATCH (v0)-[r:KNOWS]->(v21) "
             "RETURN r.since, v21.nmae",
  };
  const Coverage coverage = compare_with_nests(people_schema(), queries, 1500, false);
  EXPECT_EQ(coverage.parsed, queries.size()) << "every nest should parse";
  EXPECT_GT(coverage.with_errors, queries.size() / 2);
  EXPECT_GT(coverage.wide, queries.size() / 3);
}

// people_schema and labels L0 to L11, each with its own share of the
// properties; L3 is a relationship type as well, and R0 to R2 are types.
Schema wide_schema() {
  Schema schema = people_schema();
  const std::vector<std::string> properties = {"name", "age", "title", "role"};
  for (std::size_t i = 0; i < 12; ++i) {
    std::vector<std::string> own;
    for (std::size_t j = 0; j < properties.size(); ++j) {
      if ((i + 1) >> j & 1) own.push_back(properties[j]);
    }
    schema.set_node(cat("L", std::to_string(i)), PropertySet(std::move(own)));
  }
  schema.set_rel("L3", RelType{"Person", "Movie", PropertySet{"role", "since"}});
  schema.set_rel("R0", RelType{"Person", "Person", PropertySet{"since"}});
  schema.set_rel("R1", RelType{"Movie", "Person", PropertySet{"role", "name"}});
  schema.set_rel("R2", RelType{"L1", "L2", PropertySet{}});
  return schema;
}

// `names` joined as a label list: ":A:B:C".
std::string label_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out.append(":").append(name);
  return out;
}

std::vector<std::string> repeated(const std::string& name, std::size_t n) {
  return std::vector<std::string>(n, name);
}

TEST(Scope, LongListsValidateAsWithCopies) {
  // Twenty names each: one repeated, schema labels mixed with unknown names
  // and types, and only unknown names.
  const std::string people = label_list(repeated("Person", 20));
  const std::string mixed = label_list({"L0", "X1", "L1", "Person", "L2", "KNOWS", "L3", "X2", "L4", "L5",
                                        "Movie", "L6", "L7", "X3", "L8", "ACTED_IN", "L9", "L10", "L11",
                                        "L0"});
  const std::string unknown = label_list({"X1", "X2", "X3", "X4", "X5", "X6", "X7", "X8", "X9", "X10"});
  const std::string n = cat("MATCH (n", mixed, ")");
  // Nine schema labels among unknown names.
  const std::string nine = cat("MATCH (n:L0:X1:L1:X2:L2:X3:L3:X4:L4:X5:L5:X6:L6:X7:L7:X8:L8:X9)");
  std::string patterns = "MATCH (n:Person)";
  for (std::size_t i = 0; i < 12; ++i) patterns += cat(", (n:L", std::to_string(i), ")");
  std::vector<std::string> queries = {
      cat("MATCH (n", people, ") RETURN n.name, n.nmae, n.age, n.nmae"),
      cat(n, " RETURN n.title, n.name, n.role, n.since, n.nope"),
      cat("MATCH (n", unknown, ") RETURN n.name"),
      cat("MATCH (a:Person)-[r:KNOWS|ACTED_IN|R0|R1|R2|L3|ACTED_IM|KNOWS|R0|R1|L3]->(b:Movie) "
          "RETURN r.role, r.since, r.x"),
      // Through WITH, CALL { } (also RETURN * and UNION inside it) and UNION.
      cat(n, " WITH n AS m, n WITH m, n MATCH (m:Movie:L9:X4) RETURN m.title, n.title, m.age"),
      cat(n, " CALL { WITH n MATCH (n:Movie:X9) RETURN n AS k } RETURN k.title, n.title, k.nmae"),
      cat(n, " CALL { MATCH (n:X7:L10) RETURN * } RETURN n.title, n.age"),
      cat(n, " CALL { MATCH (n:Movie) RETURN n AS k UNION MATCH (n:X8) RETURN n AS k } "
          "RETURN k.title, n.title"),
      cat(n, " RETURN n.name AS x UNION MATCH (n", people, ":Movie) RETURN n.title AS x"),
      cat(n, " CALL { WITH n MATCH (n:X1:X8) WITH n MATCH (n:X9) WITH n RETURN n.title AS t } "
          "RETURN n.title, t"),
      // SET and REMOVE of labels and of nested properties.
      cat(n, " SET n:Persn:Movie, n.address.city = 1 REMOVE n:Xyzzy, n.name.first RETURN n.nmae"),
      // Names merged in by nested parts between reads, and by many patterns.
      cat(n, " WHERE n.name = 1 AND EXISTS { (n:X8) } AND n.title = 1 AND EXISTS { (n:X9:Movie) } "
          "AND n.age = 1 AND [(n:X10)-[:KNOWS]->() | n.role] = [] AND n.role = 1 RETURN n.title"),
      cat(patterns, ", (n:X1) RETURN n.title, n.name, n.since"),
      // Holders of one list that then part ways.
      cat(n, " WITH n AS a, n AS b MATCH (a:X8), (b:X9) RETURN a.title, b.title, a.age, b.age"),
      cat(n, " CALL { MATCH (n:X8) RETURN n AS a } CALL { MATCH (n:X9) RETURN n AS b } "
          "RETURN a.title, b.title, n.title"),
      cat(n, " RETURN [n IN [1] | n.title], n.title"),
      // A list read, cut back and grown with other names, read again; and a
      // list read after a longer holder of the same names read it.
      cat(nine, " RETURN n.name, [(n:Movie)-[:KNOWS]->() | n.name], n.name, "
          "[(n:L9:X20)-[:KNOWS]->() | n.name], [(n:KNOWS)-[:KNOWS]->() | n.name + n.age], n.name"),
      cat(nine, " CALL { MATCH (n:Movie:L10) RETURN n AS k } RETURN k.name, n.name, k.age, n.age"),
      cat("MATCH (n", people, ") RETURN n.name, [(n:Movie)-[:KNOWS]->() | n.name], "
          "[(n:L5)-[:KNOWS]->() | n.name], n.name"),
  };
  const Coverage coverage = compare_with_nests(wide_schema(), queries, 1000, true);
  EXPECT_EQ(coverage.parsed, queries.size()) << "every query should parse";
  EXPECT_GT(coverage.with_errors, queries.size() / 2);
  EXPECT_GT(coverage.long_lists, queries.size() / 2);
}

// One variable with many labels, used many times: no use copies its list.
// Only a holder that gains a name the other holders of its list lack gets a
// list of its own.
TEST(Scope, UsesOfALongListCopyNoLabels) {
  const std::size_t labels = 2000;
  const std::size_t uses = 2000;
  const std::string n = cat("MATCH (n", label_list(repeated("Person", labels)), ")");
  auto each = [&](auto&& use) {
    std::string out;
    for (std::size_t i = 0; i < uses; ++i) out += use(std::to_string(i));
    return out;
  };
  std::string patterns = "MATCH (n:Person)";
  for (std::size_t i = 0; i < uses; ++i) patterns += cat(", (n:X", std::to_string(i), ")");
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {cat(n, each([](const std::string&) { return " WITH n"; }), " RETURN n.name"), labels},
      {cat(n, each([](const std::string& i) { return cat(" CALL { WITH n RETURN n AS m", i, " }"); }),
           " RETURN n"),
       labels},
      {cat(n, " WHERE true", each([](const std::string& i) { return cat(" AND EXISTS { (n:X", i, ") }"); }),
           " RETURN n"),
       labels + uses},
      {cat(n, each([](const std::string& i) {
             return cat(" CALL { WITH n MATCH (n:X", i, ") RETURN 1 AS z", i, " }");
           }),
           " RETURN n"),
       labels + uses},
      {cat(n, " CALL { RETURN 1 AS z",
           each([](const std::string& i) { return cat(" UNION MATCH (n:X", i, ") RETURN 1 AS z"); }),
           " } RETURN n"),
       labels + uses},
      // The second name moves the list of one into a store.
      {cat(patterns, " RETURN n.name"), 2 + uses},
      // Two lists from here on: the second holder to gain a name copies.
      {cat(n, " WITH n AS a, n AS b MATCH (a:X1), (b:X2) RETURN a, b"), 2 * (labels + 1)},
  };
  Tarvolin validator(people_schema());
  for (const auto& [query, written] : cases) {
    Scope scope;
    validator.validate(query, scope);
    EXPECT_EQ(scope.names_written(), written) << query.substr(0, 120);
  }
}

}  // namespace
