// Worst cases of the recogniser: short nested texts cut off or mistyped, the
// shape of queries that a language model stops at its length limit, at depth
// 30 and 148, and one megabyte mixing them; each in time per byte for the
// three stages (recognise, parse with the tree, validate), next to the
// ordinary corpus in the same form. Every family should stay within a small
// multiple of the corpus for the same stage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "parser/grammar.h"
#include "parser/parser.h"
#include "schema/schema.h"
#include "validator/validator.h"

namespace {

using namespace tarvolin;

const schema::Schema& worst_schema() {
  static const schema::Schema schema = [] {
    std::ifstream in(TARVOLIN_BENCH_DIR "/schema.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto result = schema::Schema::deserialize(text.str());
    if (!result) {
      std::fprintf(stderr, "bench/schema.json: %s\n", result.error().to_string().c_str());
      std::abort();
    }
    return std::move(result).value();
  }();
  return schema;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A family: `prefix`, `open` repeated, then `tail`. Expressions whose levels
// `close` closes again also go into the mix, closed around `inner`.
struct Family {
  const char* name;
  std::string prefix;
  std::string open;
  std::string tail;
  std::string inner;  // empty: not in the mix
  std::string close;
};

const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"subscript", "RETURN ", "x[", "", "1", "]"},
      {"parameter_subscript", "RETURN ", "$p[", "", "1", "]"},
      {"comprehension_cut", "RETURN ", "[x IN ", "?", "xs", " | x]"},
      {"comprehension_list", "RETURN ", "[x IN ", "xs", "xs", " WHERE x > 1 | x.name]"},
      {"spaced_subscript", "WITH ", "[t ", "", "", ""},
      {"quantifier", "RETURN ", "all(x IN [y IN ", "1", "1", "])"},
      {"any", "RETURN ", "any(x IN ", "xs", "xs", ")"},
      {"reduce", "RETURN ", "reduce(s = 0, x IN ", "xs", "xs", " | s)"},
      {"count_subquery", "RETURN ", "COUNT { MATCH (n) WHERE ", "n.x", "n.x", " RETURN n }"},
      {"call_subquery", "", "CALL { ", "RETURN 1 AS x +", "", ""},
  };
  return all;
}

// One megabyte: a RETURN of closed instances of the families at depths up to
// 40, and a last one cut off, so that the whole text is read to its end.
std::string megabyte_mix() {
  std::vector<const Family*> mixable;
  for (const Family& f : families()) {
    if (!f.inner.empty()) mixable.push_back(&f);
  }
  std::uint64_t state = 42;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  std::string out = "RETURN ";
  while (out.size() < (1u << 20)) {
    const Family& f = *mixable[next() % mixable.size()];
    const int depth = 1 + static_cast<int>(next() % 40);
    out += repeat(f.open, depth) + f.inner + repeat(f.close, depth) + ", ";
  }
  return out + repeat("[x IN ", 30);
}

using Stage = std::function<void(const std::string&)>;

void recognise(const std::string& q) {
  auto outcome = parser::CypherParser::parse(parser::Rule::cypher, q);
  benchmark::DoNotOptimize(outcome);
}

void parse_tree(const std::string& q) {
  auto result = parser::parse(q);
  benchmark::DoNotOptimize(result);
}

void validate(const std::string& q) {
  static const validator::Tarvolin checker(worst_schema());
  auto result = checker.validate(q);
  benchmark::DoNotOptimize(result);
}

void run(benchmark::State& state, const std::vector<std::string>* queries, const Stage* stage) {
  std::size_t bytes = 0;
  for (const std::string& q : *queries) bytes += q.size();
  for (auto _ : state) {
    for (const std::string& q : *queries) (*stage)(q);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Seconds per byte, shown with an SI prefix: "120n" is 120 ns per byte.
  state.counters["time_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

const bool registered = [] {
  static const std::vector<std::pair<const char*, Stage>> stages = {
      {"recognise", recognise}, {"parse", parse_tree}, {"validate", validate}};
  static std::vector<std::pair<std::string, std::vector<std::string>>> inputs;
  inputs.emplace_back("corpus", bench::load_corpus());
  for (const Family& f : families()) {
    for (int depth : {30, 148}) {
      inputs.emplace_back(std::string(f.name) + "/" + std::to_string(depth),
                          std::vector<std::string>{f.prefix + repeat(f.open, depth) + f.tail});
    }
  }
  inputs.emplace_back("megabyte_mix", std::vector<std::string>{megabyte_mix()});
  for (const auto& [stage_name, stage] : stages) {
    for (const auto& [input_name, queries] : inputs) {
      benchmark::RegisterBenchmark(("BM_Worst/" + std::string(stage_name) + "/" + input_name).c_str(),
                                   run, &queries, &stage);
    }
  }
  return true;
}();

}  // namespace
