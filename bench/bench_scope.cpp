// Validation of queries that bind many variables and then repeat one scoped
// construct many times: n node variables, n copies of the construct, and a
// RETURN. Entering and leaving a nested scope must cost what the nested part
// binds, so the time per byte stays flat from 10 KB to 1 MB and close to the
// corpus's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "schema/schema.h"
#include "validator/validator.h"

namespace {

using tarvolin::schema::PropertySet;
using tarvolin::schema::RelType;
using tarvolin::schema::Schema;

enum class Family {
  Call,
  Exists,
  Count,
  PatternComprehension,
  UnionInCall,
  CallChain,
  CallReturnStar,
};

// One copy of the construct; `i` tells the copies apart where a name must.
void append_construct(Family family, std::size_t i, std::string& out) {
  const std::string n = std::to_string(i);
  switch (family) {
    case Family::Call:
      out.append(" CALL { RETURN 1 AS z").append(n).append(" }");
      break;
    case Family::Exists:
      out.append(i == 0 ? " WHERE " : " AND ").append("EXISTS { (a0)-[:KNOWS]->() }");
      break;
    case Family::Count:
      out.append(i == 0 ? " WHERE " : " AND ")
          .append("COUNT { MATCH (a0:Person)-[:KNOWS]->(b:Person) RETURN b } > 0");
      break;
    case Family::PatternComprehension:
      out.append(i == 0 ? " WHERE " : " AND ").append("size([(a0)-[:KNOWS]->(b) | b.name]) > 0");
      break;
    case Family::UnionInCall:
      out.append(i == 0 ? " CALL { " : " UNION ").append("RETURN ").append(n).append(" AS z");
      break;
    case Family::CallChain:
      if (i == 0) {
        out.append(" CALL { RETURN 0 AS z0 }");
      } else {
        const std::string prev = std::to_string(i - 1);
        out.append(" CALL { WITH z").append(prev).append(" RETURN z").append(prev);
        out.append(" + 1 AS z").append(n).append(" }");
      }
      break;
    case Family::CallReturnStar:
      out.append(" CALL { UNWIND [1] AS z").append(n).append(" RETURN * }");
      break;
  }
}

std::string family_query(Family family, std::size_t n) {
  std::string out = "MATCH ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out.append("(a").append(std::to_string(i)).append(":Person)");
  }
  for (std::size_t i = 0; i < n; ++i) append_construct(family, i, out);
  if (family == Family::UnionInCall) out += " }";
  out += " RETURN a0";
  return out;
}

// The query of the family with the smallest n that reaches `bytes`.
std::string sized_query(Family family, std::size_t bytes) {
  std::size_t lo = 1;
  std::size_t hi = 1;
  while (family_query(family, hi).size() < bytes) hi *= 2;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (family_query(family, mid).size() < bytes) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return family_query(family, lo);
}

const tarvolin::validator::Tarvolin& scope_validator() {
  static const tarvolin::validator::Tarvolin validator = [] {
    Schema schema;
    schema.set_node("Person", PropertySet{"name"});
    schema.set_rel("KNOWS", RelType{"Person", "Person", PropertySet{}});
    return tarvolin::validator::Tarvolin(std::move(schema));
  }();
  return validator;
}

void BM_ValidateScoped(benchmark::State& state, Family family) {
  const std::string query = sized_query(family, static_cast<std::size_t>(state.range(0)));
  const auto& validator = scope_validator();
  // Every family is a valid query apart from the Cartesian-product warning;
  // anything else means the text no longer says what it should.
  auto first = validator.validate(query);
  if (!first.is_valid || first.warnings.size() != 1) {
    std::fprintf(stderr, "unexpected result for a scoped-construct query: %s\n",
                 first.errors.empty() ? "warnings" : first.errors.front().c_str());
    std::abort();
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto result = validator.validate(query);
    benchmark::DoNotOptimize(result);
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
  state.counters["ns_per_byte"] =
      elapsed.count() / (static_cast<double>(state.iterations()) * static_cast<double>(query.size()));
  state.counters["bytes"] = static_cast<double>(query.size());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ValidateScoped, call, Family::Call)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, exists, Family::Exists)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, count, Family::Count)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, pattern_comprehension, Family::PatternComprehension)
    ->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, union_in_call, Family::UnionInCall)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, call_chain, Family::CallChain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, call_return_star, Family::CallReturnStar)->Apply(sizes);

}  // namespace
