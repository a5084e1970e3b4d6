// The benchmark corpus: realistic queries, one per line, in corpus.cypher.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvolin::bench {

// Reads the corpus queries, skipping empty lines. Throws when the file is
// missing, so that a benchmark never runs silently over nothing.
inline std::vector<std::string> load_corpus() {
  const std::string path = TARVOLIN_BENCH_DIR "/corpus.cypher";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read benchmark corpus " + path);
  std::vector<std::string> queries;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) queries.push_back(line);
  }
  return queries;
}

// The corpus read once per process, for benchmarks that share it.
inline const std::vector<std::string>& corpus() {
  static const std::vector<std::string> queries = load_corpus();
  return queries;
}

}  // namespace tarvolin::bench
