// Random Cypher queries of 13 kinds drawn from a schema, reproducible from a
// seed: the same seed, the same sorted names and the same calls give the same
// texts on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "generator/random.h"
#include "schema/schema.h"

namespace tarvolin::generator {

// The accepted query types, in the order supported_types reports them.
inline constexpr std::array<std::string_view, 13> QUERY_TYPES = {
    "match_return",        "match_where_return", "create",      "merge",       "aggregation",
    "match_relationship",  "create_relationship", "match_set",  "match_delete", "with_chain",
    "distinct_return",     "order_by",           "unwind",
};

// A query text, or CypherError (kind Generator) "Unknown query type: {}".
using GenerateResult = std::variant<std::string, error::CypherError>;
using GenerateBatchResult = std::variant<std::vector<std::string>, error::CypherError>;

class CypherGenerator {
 public:
  // Takes over the schema (the caller hands in its own copy). Without a seed
  // the state comes from the operating system's entropy source, which throws
  // std::runtime_error if it cannot be read.
  CypherGenerator(schema::Schema schema, std::optional<std::uint64_t> seed);
  // Starts from a given random source; lets tests reach exact states.
  CypherGenerator(schema::Schema schema, Random rng);

  // Draws one query of `query_type` (exact, case-sensitive text). An unknown
  // type draws nothing and returns the error.
  GenerateResult generate(std::string_view query_type);

  // `n` queries of one type, the same as n calls of generate. With n = 0 the
  // type is not checked. An unknown type fails before any draw. Room for all
  // n results is reserved first; a count that cannot be reserved throws
  // std::bad_alloc before anything is drawn.
  GenerateBatchResult generate_batch(std::string_view query_type, std::size_t n);

  // The random state, for callers that must undo draws (e.g. a batch whose
  // result cannot be handed out); set_random_state restores it.
  const RandomState& random_state() const { return rng_.state(); }
  void set_random_state(const RandomState& state) { rng_.set_state(state); }

  const schema::Schema& schema() const { return schema_; }

 private:
  struct Label {
    std::string name;
    std::vector<std::string> props;  // sorted ascending by bytes
  };
  struct RelType {
    std::string name;
    std::string source;
    std::string target;
  };
  enum class Kind : std::uint8_t;

  static std::optional<Kind> find_kind(std::string_view query_type);
  void generate_into(Kind kind, std::string& out);

  // Building blocks; each appends its text to `out` and makes its draws.
  const Label* random_label(std::string_view& name);
  const std::string* pick_node_prop(const Label* label);
  void maybe_limit(std::string& out);
  void gen_string_value(std::string& out);
  void gen_scalar_value(std::string& out);
  void gen_property_map(const Label* label, std::string& out);
  void gen_unwind_values(std::string& out);

  std::vector<Label> labels_;      // sorted ascending by name
  std::vector<RelType> rel_types_; // sorted ascending by name
  schema::Schema schema_;
  Random rng_;
  std::vector<std::uint64_t> sample_;  // reused by the property-map sampling
  std::string scratch_;                // values drawn but not shown
};

}  // namespace tarvolin::generator
