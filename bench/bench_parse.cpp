// Parse-only throughput of the recogniser.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>
#include <vector>

#include "corpus.h"
#include "parser/grammar.h"

namespace {

using tarvolin::parser::CypherParser;
using tarvolin::parser::ParseTree;
using tarvolin::parser::Rule;

// The whole corpus per iteration, failing queries included.
void BM_ParseCorpus(benchmark::State& state) {
  // The corpus is read from disk here, outside the timed loop, and its byte total is summed once
  // for the throughput figure.
  const std::vector<std::string> queries = tarvolin::bench::load_corpus();
  std::size_t bytes = 0;
  for (const std::string& q : queries) bytes += q.size();
  std::size_t parsed = 0;
  for (auto _ : state) {
    // Reset on each iteration so the counter reports one pass over the corpus rather than the sum
    // over all iterations.
    parsed = 0;
    for (const std::string& q : queries) {
      auto outcome = CypherParser::parse(Rule::cypher, q);
      // The bool adds 1 for a query the grammar accepts and 0 for one it rejects.
      parsed += std::holds_alternative<ParseTree>(outcome);
      benchmark::DoNotOptimize(outcome);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Read beside "queries", this shows how many of the corpus queries the grammar accepts.
  state.counters["parsed"] = static_cast<double>(parsed);
  state.counters["queries"] = static_cast<double>(queries.size());
}
BENCHMARK(BM_ParseCorpus);

// One long WHERE of n comparisons: time per byte should stay flat as n grows.
void BM_ParseLongCondition(benchmark::State& state) {
  std::string query = "MATCH (p:Person) WHERE p.age > 0";
  // The loop starts at 1 so range(0) counts every comparison: for 8 the text holds p.age > 0 and
  // then OR p.age > 1 up to OR p.age > 7.
  for (std::int64_t i = 1; i < state.range(0); ++i) query += " OR p.age > " + std::to_string(i);
  query += " RETURN p.name";
  for (auto _ : state) {
    auto outcome = CypherParser::parse(Rule::cypher, query);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_ParseLongCondition)->RangeMultiplier(8)->Range(8, 32768);

// Nested list comprehensions, each re-tried by the level around it.
void BM_ParseNestedComprehensions(benchmark::State& state) {
  std::string query = "RETURN ";
  for (std::int64_t i = 0; i < state.range(0); ++i) query += "[x IN ";
  query += "xs";
  // For range 2 the text is RETURN [x IN [x IN xs WHERE x > 1 | x.name] WHERE x > 1 | x.name].
  for (std::int64_t i = 0; i < state.range(0); ++i) query += " WHERE x > 1 | x.name]";
  for (auto _ : state) {
    auto outcome = CypherParser::parse(Rule::cypher, query);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_ParseNestedComprehensions)->Arg(4)->Arg(16)->Arg(64)->Arg(128);

}  // namespace
