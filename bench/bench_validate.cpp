// Validation over the benchmark corpus against bench/schema.json, single
// thread: the whole road (parse, build, check, corrected query) and the check
// alone over trees built beforehand, to show what checking adds to parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "corpus.h"
#include "parser/parser.h"
#include "schema/schema.h"
#include "validator/semantic/semantic_validator.h"
#include "validator/validator.h"

namespace {

using tarvolin::schema::Schema;

const Schema& bench_schema() {
  // Built once per process on the first call; a schema that fails to deserialize prints its error
  // and aborts, so no benchmark runs against a partial schema.
  static const Schema schema = [] {
    std::ifstream in(TARVOLIN_BENCH_DIR "/schema.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto result = Schema::deserialize(text.str());
    if (!result) {
      std::fprintf(stderr, "bench/schema.json: %s\n", result.error().to_string().c_str());
      std::abort();
    }
    return std::move(result).value();
  }();
  return schema;
}

std::size_t total_bytes(const std::vector<std::string>& queries) {
  std::size_t bytes = 0;
  for (const std::string& q : queries) bytes += q.size();
  return bytes;
}

void BM_ValidateCorpus(benchmark::State& state) {
  // The shared corpus is read once per process, so this benchmark and BM_CheckCorpus reuse the
  // same vector.
  const std::vector<std::string>& queries = tarvolin::bench::corpus();
  // Built outside the timed loop, so only validate is measured.
  tarvolin::validator::Tarvolin validator(bench_schema());
  std::size_t invalid = 0;
  for (auto _ : state) {
    // Reset each iteration so the counter reports the invalid queries of a single pass.
    invalid = 0;
    for (const std::string& q : queries) {
      auto result = validator.validate(q);
      invalid += result.is_valid ? 0 : 1;
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(queries)));
  state.counters["invalid"] = static_cast<double>(invalid);
}
BENCHMARK(BM_ValidateCorpus)->Unit(benchmark::kMillisecond);

void BM_CheckCorpus(benchmark::State& state) {
  const std::vector<std::string>& queries = tarvolin::bench::corpus();
  const Schema& schema = bench_schema();
  std::vector<tarvolin::parser::ast::CypherQuery> trees;
  std::size_t bytes = 0;
  // Parsing and building happen before timing; only queries that yield a CypherQuery are kept, and
  // only their bytes are counted, so items and bytes describe the checked trees alone.
  for (const std::string& q : queries) {
    auto parsed = tarvolin::parser::parse_with_detail(q);
    if (auto* tree = std::get_if<tarvolin::parser::ast::CypherQuery>(&parsed)) {
      trees.push_back(std::move(*tree));
      bytes += q.size();
    }
  }
  for (auto _ : state) {
    for (const auto& tree : trees) {
      // A new checker per tree, inside the timed loop, so its construction is part of the measured
      // cost.
      tarvolin::validator::semantic::SemanticValidator checker(schema);
      // Only the regular-query alternative is checked; for any other tree just the checker's
      // construction is timed.
      if (const auto* regular = tree.get_if<tarvolin::parser::ast::CypherQuery::Query>()) {
        checker.validate_regular_query(*regular);
      }
      // Passing the diagnostics' data pointer keeps the check's result observable so the compiler
      // cannot drop it.
      benchmark::DoNotOptimize(checker.diagnostics().data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * trees.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CheckCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
