// An allocation that fails anywhere in parsing, tree building, validation or
// the corrected query either leaves the result exactly as it would have been
// or ends the call in std::bad_alloc, and the next call on the same thread
// gives the right result again. Each input is run once with each of its
// allocations failing in turn (failing_allocator.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings/pool.h"
#include "failing_allocator.h"
#include "parser/parser.h"
#include "schema/schema.h"
#include "support/ast_printer.h"
#include "validator/validator.h"

namespace tarvolin::test {
namespace {

using schema::PropertySet;
using schema::RelType;
using schema::Schema;
using validator::Tarvolin;
using validator::ValidationResult;

Schema fixture_schema() {
  Schema schema;
  schema.set_node("Person", PropertySet{"name", "age"});
  schema.set_node("Movie", PropertySet{"title", "released"});
  schema.set_rel("ACTED_IN", RelType{"Person", "Movie", PropertySet{"roles"}});
  schema.set_rel("DIRECTED", RelType{"Person", "Movie", PropertySet{}});
  return schema;
}

// "1 AS v1, 2 AS v2, ..." for the numbers `from` to `to`.
std::string numbered(const char* prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i > from) out += ", ";
    out += std::to_string(i) + " AS " + prefix + std::to_string(i);
  }
  return out;
}

// "UNWIND [1] AS b1 UNWIND [2] AS b2 ..." likewise.
std::string unwinds(const char* prefix, int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += "UNWIND [" + std::to_string(i) + "] AS " + prefix + std::to_string(i) + " ";
  }
  return out;
}

// ":Person:L1:L2..." with `count` labels in all.
std::string labels(int count) {
  std::string out = ":Person";
  for (int i = 1; i < count; ++i) out += ":L" + std::to_string(i);
  return out;
}

struct Input {
  const char* what;
  std::string text;
};

// Scopes past 16 names (the scope's hash index) with every kind of change
// undone by a nested part: added, replaced (a rebinding, labels merged
// in), erased (a comprehension's or FOREACH's variable) and reset (a WITH
// inside a subquery); misspelt names with suggestions and a corrected query;
// failures of the grammar and of the tree builder inside nested parts.
const std::vector<Input>& inputs() {
  static const std::vector<Input> rows = {
      {"labels merged into an empty scope inside a nest",
       "CALL { MATCH (n:Person:Movie) RETURN n } RETURN n"},
      {"a name bound into an empty scope inside a nest, then reset",
       "CALL { UNWIND [1] AS x WITH x RETURN x AS y } RETURN y"},
      {"call over an indexed scope",
       "MATCH (p:Person)-[r:ACTED_IN]->(m:Movie) WITH p, r, m, " + numbered("v", 1, 15) +
           " CALL { MATCH (p:Movie) UNWIND [1, 2] AS w UNWIND [3] AS v1"
           " RETURN [x IN [w] WHERE x > v2 | x + v3] AS xs, reduce(s = 0, y IN [w] | s + y) AS t }"
           " CALL { WITH p, m WITH p AS q, m RETURN q.name AS qn }"
           " FOREACH (f IN [1] | SET p.age = f) RETURN xs, t, qn, p.nme, v15"},
      {"index built and reset inside nested parts",
       "WITH " + numbered("a", 1, 8) + " CALL { " + unwinds("b", 1, 12) +
           "WITH b1, b2, " + numbered("c", 1, 16) + " MATCH (n:Persn) RETURN b1 + c16 AS s, n }"
           " RETURN s, n.name, a8"},
      {"exists, count and collect with misspellings",
       "MATCH (a:Person)-[:ACTED_IN]->(m:Movie) WHERE EXISTS { (a)-[:ACTED_IN]->(:Movi) }"
       " AND COUNT { MATCH (m)<-[:ACTD_IN]-(b:Person) WHERE EXISTS { (b:Persn) } RETURN b } > 1"
       " RETURN a.nme, COLLECT { MATCH (a)-[:DIRECTED]->(d:Movie) RETURN d.titel } AS ds,"
       " [(a)-[:ACTED_IN]->(z:Movie) | z.titl] AS ts"},
      {"union branches",
       "MATCH (a:Person) RETURN a.name AS n UNION CALL { MATCH (b:Movie) RETURN b }"
       " RETURN b.title AS n UNION MATCH (c:Persn)-[:ACTED_IN]->(:Movie) RETURN c.nam AS n"},
      {"corrected query",
       "MATCH (p:Persn)-[:ACTED_IN]->(m:Movie) WHERE p.nme = 'x' RETURN p.nme, m.titel"},
      {"labels merged past the list index",
       "MATCH (n" + labels(18) + ") CALL { MATCH (n:Movie:L18) RETURN 1 AS one }"
       " MATCH (n:L19) RETURN n.name, n.title, one"},
      {"nesting dense enough to grow the record list",
       "RETURN " + std::string(40, '[') + "1" + std::string(40, ']') + " AS deep"},
      {"grammar failure inside a nest",
       "MATCH (a) WHERE COUNT { MATCH (a)-[:ACTED_IN]->(m) WHERE COUNT { MATCH (x RETURN x } > 0"
       " RETURN m } > 0 RETURN a"},
      {"tree-builder failure inside a nest",
       "MATCH (a:Person) CALL { WITH a MATCH (a)-[r*1..99999999999999999999]->(b) RETURN b }"
       " RETURN a, b"},
  };
  return rows;
}

// Everything a validation result holds, field by field.
std::string describe(const ValidationResult& r) {
  std::string out = r.is_valid ? "valid\n" : "invalid\n";
  auto list = [&](const char* name, const std::vector<std::string>& items) {
    out.append(name).append(":\n");
    for (const std::string& item : items) out.append("  ").append(item).append("\n");
  };
  list("errors", r.errors);
  list("syntax_errors", r.syntax_errors);
  list("semantic_errors", r.semantic_errors);
  list("warnings", r.warnings);
  out += "diagnostics:\n";
  for (const auto& d : r.diagnostics) {
    out.append("  ").append(diagnostics::code_text(d.code)).append(" ");
    out += d.severity == diagnostics::Severity::Error ? "error " : "warning ";
    out.append(d.message);
    if (d.suggestion) {
      out.append(" [").append(d.suggestion->original).append(" -> ").append(d.suggestion->replacement);
      out.append(": ").append(d.suggestion->description).append("]");
    }
    if (d.position) out += " @" + std::to_string(d.position->line) + ":" + std::to_string(d.position->column);
    out += "\n";
  }
  out += r.fixed_query ? "fixed: " + *r.fixed_query : std::string("no fix");
  return out;
}

std::string describe(const parser::ParseResult& r) {
  if (const auto* query = std::get_if<parser::ast::CypherQuery>(&r)) return "tree " + print(*query);
  const auto& error = std::get<error::CypherError>(r);
  return "error " + std::to_string(error.kind()) + " " + error.message();
}

std::string describe(const parser::DetailedParseResult& r) {
  if (const auto* query = std::get_if<parser::ast::CypherQuery>(&r)) return "tree " + print(*query);
  const auto& detail = std::get<parser::ParseErrorDetail>(r);
  std::string out = "error " + detail.message;
  if (detail.position) {
    out += " @" + std::to_string(detail.position->first) + ":" + std::to_string(detail.position->second);
  }
  return out;
}

// Runs `body` on a thread of its own when `fresh`, else on this one.
void run_on(bool fresh, const std::function<void()>& body) {
  if (!fresh) {
    body();
    return;
  }
  std::thread thread(body);
  thread.join();
}

struct Injection {
  std::size_t points = 0;  // allocations of the uninjected call
  std::size_t failed = 0;  // injected calls that ended in bad_alloc
};

// Fails each allocation of `call` in turn. Every injected call must give
// what the uninjected one gives or throw std::bad_alloc, and the uninjected
// call that follows it on the same thread must give that again. With `fresh`
// each injected call is the first of its thread (nothing of the thread's
// working storage exists yet); otherwise the thread's storage is warm.
template <class Call>
Injection inject_each(const std::string& label, bool fresh, const Call& call) {
  Injection out;
  std::string expected;
  run_on(fresh, [&] {
    if (!fresh) (void)call();
    alloc::arm(0);
    auto result = call();
    out.points = alloc::disarm();
    expected = describe(result);
  });
  for (std::size_t n = 1; n <= out.points && !::testing::Test::HasFailure(); ++n) {
    run_on(fresh, [&] {
      std::optional<std::string> got;
      alloc::arm(n);
      try {
        auto result = call();
        alloc::disarm();
        got = describe(result);
      } catch (const std::bad_alloc&) {
        alloc::disarm();
        ++out.failed;
      } catch (const std::exception& e) {
        alloc::disarm();
        ADD_FAILURE() << label << ": allocation " << n << " failed, and the call threw " << e.what();
      }
      if (got) {
        EXPECT_EQ(*got, expected) << label << ": allocation " << n << " failed";
      }
      EXPECT_EQ(describe(call()), expected) << label << ": the call after allocation " << n << " failed";
    });
  }
  EXPECT_GT(out.failed, 0u) << label;
  return out;
}

void report(const std::string& label, const Injection& injection) {
  std::printf("%-60s %5zu allocations, %5zu ended in bad_alloc\n", label.c_str(), injection.points,
              injection.failed);
}

TEST(AllocationFailure, ParseAndValidateGiveTheResultOrBadAlloc) {
  const Tarvolin tarvolin(fixture_schema());
  for (const Input& input : inputs()) {
    const std::string_view text = input.text;
    report(std::string("parse: ") + input.what,
           inject_each(input.what, false, [&] { return parser::parse(text); }));
    report(std::string("parse_with_detail: ") + input.what,
           inject_each(input.what, false, [&] { return parser::parse_with_detail(text); }));
    report(std::string("validate: ") + input.what,
           inject_each(input.what, false, [&] { return tarvolin.validate(text); }));
  }
}

TEST(AllocationFailure, FirstCallOfAThreadGivesTheResultOrBadAlloc) {
  const Tarvolin tarvolin(fixture_schema());
  for (const Input& input : inputs()) {
    const std::string_view text = input.text;
    report(std::string("validate, fresh thread: ") + input.what,
           inject_each(input.what, true, [&] { return tarvolin.validate(text); }));
  }
}

// A batch as the bindings run it: a few queries per piece on the workers,
// each result in its own place. The shorter inputs keep the number of
// injection points small.
TEST(AllocationFailure, BatchThroughTheWorkerPoolGivesTheResultsOrBadAlloc) {
  const Tarvolin tarvolin(fixture_schema());
  bindings::WorkerPool pool(2, bindings::kDefaultWorkerStack);
  ASSERT_EQ(pool.workers(), 2u);
  std::vector<std::string_view> texts;
  for (int round = 0; round < 4; ++round) {
    for (const Input& input : inputs()) {
      if (input.text.size() < 120) texts.push_back(input.text);
    }
  }
  std::vector<ValidationResult> results(texts.size());
  // Made once, so that the allocations counted in a run are the pieces' own.
  const std::function<void(std::size_t, std::size_t)> piece = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) results[i] = tarvolin.validate(texts[i]);
  };
  auto described = [&] {
    std::vector<std::string> out;
    for (const ValidationResult& r : results) out.push_back(describe(r));
    return out;
  };
  auto batch = [&] {
    results.assign(texts.size(), ValidationResult{});
    pool.run(texts.size(), piece);
  };
  batch();
  alloc::arm(0);
  batch();
  const std::size_t points = alloc::disarm();
  const std::vector<std::string> expected = described();
  std::size_t failed = 0;
  auto attempt = [&](std::size_t n) {
    results.assign(texts.size(), ValidationResult{});
    alloc::arm(n);
    try {
      pool.run(texts.size(), piece);
      alloc::disarm();
      EXPECT_EQ(described(), expected) << "allocation " << n << " failed";
    } catch (const std::bad_alloc&) {
      alloc::disarm();
      ++failed;
    }
    batch();
    EXPECT_EQ(described(), expected) << "the batch after allocation " << n << " failed";
  };
  for (std::size_t n = 1; n <= points && !HasFailure(); ++n) attempt(n);
  EXPECT_GT(failed, 0u);
  report("batch of " + std::to_string(texts.size()) + " in " + std::to_string(pool.pieces(texts.size())) +
             " pieces on 2 workers",
         Injection{points, failed});
  // Queuing a run allocates nothing (the job lives in run()'s frame), so a
  // run's first allocation falls in the piece of whichever worker allocates
  // first; which worker and piece that is, and how far the other worker has
  // got, change with scheduling from round to round. The failure comes while
  // other pieces are still queued or running: run() may rethrow it only once
  // no worker can take a piece of its job any more, or the workers go on
  // using the frame it unwinds (the sanitizers see that) and the next batch
  // finds that job still queued (it waits, or its results differ).
  for (int round = 0; round < 64 && !HasFailure(); ++round) attempt(1);
}

}  // namespace
}  // namespace tarvolin::test
