// Validation of queries that bind many variables and then repeat one scoped
// construct many times: n node variables, n copies of the construct, and a
// RETURN. Entering and leaving a nested scope must cost what the nested part
// binds, so the time per byte stays flat from 10 KB to 1 MB and close to the
// corpus's.
//
// The label families do the same along the other dimension: one variable
// with n labels (or a relationship variable with n types) used n times, by
// property reads, WITH projections or further patterns that merge labels
// into it. A use must not cost the length of the list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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
  LabelReads,
  DistinctLabelReads,
  TypeReads,
  LabelWithChain,
  LabelMerges,
  LabelExists,
};

// The label families follow the scoped-construct ones.
bool is_label_family(Family family) { return family >= Family::LabelReads; }

// A label family's query with n labels (or types) and n uses; `errors`
// receives the number of errors it must give. Labels X1, X2, ... are unknown
// to the schema.
std::string label_query(Family family, std::size_t n, std::size_t& errors) {
  // ":first:first..." or, distinct, ":first:X1:X2..."; types are joined by
  // "|" instead.
  auto labels = [n](std::string_view first, bool distinct, std::string_view join = ":") {
    std::string out(":");
    out.append(first);
    for (std::size_t i = 1; i < n; ++i) {
      out.append(join);
      if (distinct) {
        out.append("X").append(std::to_string(i));
      } else {
        out.append(first);
      }
    }
    return out;
  };
  auto repeat = [n](std::string_view sep, std::string_view item) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(i > 0 ? sep : "").append(item);
    return out;
  };
  errors = 0;
  std::string out;
  switch (family) {
    case Family::LabelReads:
      out.append("MATCH (n").append(labels("Person", false)).append(") RETURN ");
      out.append(repeat(", ", "n.name"));
      break;
    case Family::DistinctLabelReads:
      errors = n - 1;
      out.append("MATCH (n").append(labels("Person", true)).append(") RETURN ");
      out.append(repeat(", ", "n.name"));
      break;
    case Family::TypeReads:
      out.append("MATCH (a:Person)-[r").append(labels("KNOWS", false, "|"));
      out.append("]->(b:Person) RETURN ").append(repeat(", ", "r.since"));
      break;
    case Family::LabelWithChain:
      out.append("MATCH (n").append(labels("Person", false)).append(")");
      out.append(repeat("", " WITH n")).append(" RETURN n.name");
      break;
    case Family::LabelMerges:
      errors = n - 1;
      out.append("MATCH (n:Person)");
      for (std::size_t i = 1; i < n; ++i) out.append(", (n:X").append(std::to_string(i)).append(")");
      out.append(" RETURN n.name");
      break;
    case Family::LabelExists:
      errors = n - 1;
      out.append("MATCH (n").append(labels("Person", false)).append(") WHERE n.name = 'a'");
      for (std::size_t i = 1; i < n; ++i) {
        out.append(" AND EXISTS { (n:X").append(std::to_string(i)).append(") } AND n.name = 'a'");
      }
      out.append(" RETURN n");
      break;
    default:
      break;
  }
  return out;
}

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
    default:
      // The label families are written by label_query.
      break;
  }
}

std::string family_query(Family family, std::size_t n, std::size_t& errors) {
  if (is_label_family(family)) return label_query(family, n, errors);
  errors = 0;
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
std::string sized_query(Family family, std::size_t bytes, std::size_t& errors) {
  std::size_t lo = 1;
  std::size_t hi = 1;
  while (family_query(family, hi, errors).size() < bytes) hi *= 2;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (family_query(family, mid, errors).size() < bytes) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return family_query(family, lo, errors);
}

const tarvolin::validator::Tarvolin& scope_validator() {
  static const tarvolin::validator::Tarvolin validator = [] {
    Schema schema;
    schema.set_node("Person", PropertySet{"name"});
    schema.set_rel("KNOWS", RelType{"Person", "Person", PropertySet{"since"}});
    return tarvolin::validator::Tarvolin(std::move(schema));
  }();
  return validator;
}

void BM_ValidateScoped(benchmark::State& state, Family family) {
  std::size_t errors = 0;
  const std::string query = sized_query(family, static_cast<std::size_t>(state.range(0)), errors);
  const auto& validator = scope_validator();
  // The scoped-construct families are valid queries apart from the
  // Cartesian-product warning; the label families give no warning and one
  // error per unknown label. Anything else means the text no longer says
  // what it should.
  auto first = validator.validate(query);
  const std::size_t warnings = is_label_family(family) ? 0 : 1;
  if (first.errors.size() != errors || first.warnings.size() != warnings) {
    std::fprintf(stderr, "unexpected result for a %zu-byte query: %zu errors, %zu warnings%s%s\n",
                 query.size(), first.errors.size(), first.warnings.size(),
                 first.errors.empty() ? "" : "; first: ",
                 first.errors.empty() ? "" : first.errors.front().c_str());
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
BENCHMARK_CAPTURE(BM_ValidateScoped, label_reads, Family::LabelReads)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, distinct_label_reads, Family::DistinctLabelReads)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, type_reads, Family::TypeReads)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, label_with_chain, Family::LabelWithChain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, label_merges, Family::LabelMerges)->Apply(sizes);
BENCHMARK_CAPTURE(BM_ValidateScoped, label_exists, Family::LabelExists)->Apply(sizes);

}  // namespace
