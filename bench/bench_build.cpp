// Tree building over the benchmark corpus: the whole road of parser::parse
// (recognition and build), and the build alone over matches recognised
// beforehand, to show what building adds to recognition.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "corpus.h"
#include "error/error.h"
#include "parser/builder/builder.h"
#include "parser/grammar.h"
#include "parser/parser.h"

namespace {

using namespace tarvolin;

std::size_t corpus_bytes(const std::vector<std::string>& queries) {
  std::size_t bytes = 0;
  for (const std::string& q : queries) bytes += q.size();
  return bytes;
}

void BM_ParseAndBuildCorpus(benchmark::State& state) {
  const std::vector<std::string> queries = bench::load_corpus();
  std::size_t built = 0;
  for (auto _ : state) {
    built = 0;
    for (const std::string& q : queries) {
      parser::ParseResult result = parser::parse(q);
      built += std::holds_alternative<parser::ast::CypherQuery>(result) ? 1 : 0;
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus_bytes(queries)));
  state.counters["built"] = static_cast<double>(built);
}
BENCHMARK(BM_ParseAndBuildCorpus)->Unit(benchmark::kMillisecond);

void BM_BuildOnlyCorpus(benchmark::State& state) {
  const std::vector<std::string> queries = bench::load_corpus();
  // Recognise once; only the builds are timed. Items and bytes count the
  // queries the grammar accepts.
  std::vector<parser::ParseTree> trees;
  std::vector<parser::ParseNode> roots;
  std::size_t bytes = 0;
  for (const std::string& q : queries) {
    parser::ParseOutcome outcome = parser::CypherParser::parse(parser::Rule::cypher, q);
    if (auto* tree = std::get_if<parser::ParseTree>(&outcome)) {
      trees.push_back(std::move(*tree));
      roots.push_back(trees.back().roots().front());
      bytes += q.size();
    }
  }
  for (auto _ : state) {
    for (const parser::ParseNode& root : roots) {
      try {
        parser::ast::CypherQuery query = parser::builder::build_query(root);
        benchmark::DoNotOptimize(query);
      } catch (const error::CypherError&) {
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * roots.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildOnlyCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
