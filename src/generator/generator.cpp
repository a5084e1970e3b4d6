/*
 * Generates random Cypher query text of a named query type from a schema. The constructor copies
 * the schema's labels with their properties, and its relationship types with their endpoints, into
 * vectors. generate and generate_batch turn the type name into a Kind by its position in
 * QUERY_TYPES and call generate_into. That method appends template text while drawing from rng_,
 * and it also uses sample_ and scratch_ as working buffers. The output for a given random state
 * depends on exactly which draws happen and in what order, so the draw order of each template is
 * part of its behaviour.
 */
#include "generator/generator.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <stdexcept>
#include <utility>

namespace tarvolin::generator {

namespace {

// Each sample string carries its own double quotes.
constexpr std::array<std::string_view, 5> kSampleStrings = {"\"Alice\"", "\"Bob\"", "\"Carol\"", "\"Neo4j\"",
                                                            "\"hello\""};
constexpr std::array<std::string_view, 4> kSampleParams = {"$name", "$id", "$value", "$limit"};

// Used as the node label when the schema has no labels. It is also used for both ends of a
// relationship type whose endpoints the schema does not give.
constexpr std::string_view kFallbackLabel = "Node";

void append_decimal(std::string& out, std::int64_t value) {
  // 24 bytes hold any int64 in decimal: at most 19 digits plus a sign.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Builds a message such as "Unknown query type: foo" as a generator-kind error, so display()
// prefixes it with "Generator error: ".
error::CypherError unknown_type(std::string_view query_type) {
  std::string message = "Unknown query type: ";
  message.append(query_type);
  return error::CypherError::generator(std::move(message));
}

}  // namespace

// Declaration order follows QUERY_TYPES.
enum class CypherGenerator::Kind : std::uint8_t {
  // Each enumerator's value is the index of its name in QUERY_TYPES. find_kind casts that index
  // straight to Kind, so reordering either one breaks the mapping.
  MatchReturn,
  MatchWhereReturn,
  Create,
  Merge,
  Aggregation,
  MatchRelationship,
  CreateRelationship,
  MatchSet,
  MatchDelete,
  WithChain,
  DistinctReturn,
  OrderBy,
  Unwind,
};

// A given seed fixes the random source; without a seed, it is taken from entropy.
CypherGenerator::CypherGenerator(schema::Schema schema, std::optional<std::uint64_t> seed)
    : CypherGenerator(std::move(schema), seed ? Random::from_seed(*seed) : Random::from_entropy()) {}

CypherGenerator::CypherGenerator(schema::Schema schema, Random rng) : schema_(std::move(schema)), rng_(rng) {
  // The listings come sorted by bytes; the order of draws depends on it.
  for (std::string_view label : schema_.node_labels()) {
    Label entry{std::string(label), {}};
    for (std::string_view prop : schema_.node_properties(label)) entry.props.emplace_back(prop);
    labels_.push_back(std::move(entry));
  }
  for (std::string_view type : schema_.rel_types()) {
    RelType entry{std::string(type), std::string(kFallbackLabel), std::string(kFallbackLabel)};
    // Without known endpoints, both ends stay "Node".
    if (auto ends = schema_.rel_src_tgt(type)) {
      entry.source = std::string(ends->first);
      entry.target = std::string(ends->second);
    }
    rel_types_.push_back(std::move(entry));
  }
}

std::optional<CypherGenerator::Kind> CypherGenerator::find_kind(std::string_view query_type) {
  for (std::size_t i = 0; i < QUERY_TYPES.size(); ++i) {
    if (QUERY_TYPES[i] == query_type) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

GenerateResult CypherGenerator::generate(std::string_view query_type) {
  const auto kind = find_kind(query_type);
  // An unknown name returns the error before any draw, so the random state is unchanged.
  if (!kind) return unknown_type(query_type);
  std::string out;
  out.reserve(96);
  generate_into(*kind, out);
  return out;
}

GenerateBatchResult CypherGenerator::generate_batch(std::string_view query_type, std::size_t n) {
  std::vector<std::string> out;
  // A count of zero returns an empty list before the name is checked. An unknown type with n zero
  // is therefore not an error.
  if (n == 0) return out;
  const auto kind = find_kind(query_type);
  if (!kind) return unknown_type(query_type);
  try {
    out.reserve(n);
  } catch (const std::length_error&) {
    // A count beyond what a vector can hold is as much a lack of memory as
    // one the allocator refuses.
    throw std::bad_alloc();
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::string& query = out.emplace_back();
    query.reserve(96);
    generate_into(*kind, query);
  }
  return out;
}

// Sets name to the chosen label and returns it. With no labels in the schema, it sets name to
// "Node" and returns null, and only the non-empty case draws from rng_.
const CypherGenerator::Label* CypherGenerator::random_label(std::string_view& name) {
  if (labels_.empty()) {
    name = kFallbackLabel;
    return nullptr;
  }
  const Label& label = labels_[rng_.index_below(labels_.size())];
  name = label.name;
  return &label;
}

// Returns null, without a draw, when there is no label or it has no properties.
const std::string* CypherGenerator::pick_node_prop(const Label* label) {
  if (label == nullptr || label->props.empty()) return nullptr;
  return &label->props[rng_.index_below(label->props.size())];
}

void CypherGenerator::maybe_limit(std::string& out) {
  // One chance in three of adding a LIMIT, whose value is drawn from 1 to 50 inclusive.
  if (rng_.index_below(3) != 0) return;
  out.append(" LIMIT ");
  append_decimal(out, rng_.range_inclusive(1, 50));
}

void CypherGenerator::gen_string_value(std::string& out) {
  // Two chances in three of a quoted sample string, otherwise a parameter.
  if (rng_.index_below(3) != 0) {
    // Top two bits: the first four samples only, never "hello".
    out.append(kSampleStrings[rng_.top_two_bits()]);
  } else {
    // Below 3: never $limit.
    out.append(kSampleParams[rng_.index_below(3)]);
  }
}

void CypherGenerator::gen_scalar_value(std::string& out) {
  // The top two bits pick one of four branches. They are any of the five quoted samples, an
  // integer from 1 to 100, a boolean, or any of the four parameters, including $limit.
  switch (rng_.top_two_bits()) {
    case 0:
      out.append(kSampleStrings[rng_.index_below(kSampleStrings.size())]);
      break;
    case 1:
      append_decimal(out, rng_.range_inclusive(1, 100));
      break;
    case 2:
      out.append(rng_.top_bit() ? "false" : "true");
      break;
    default:
      out.append(kSampleParams[rng_.top_two_bits()]);
      break;
  }
}

void CypherGenerator::gen_property_map(const Label* label, std::string& out) {
  if (label == nullptr || label->props.empty()) return;
  const std::size_t n = label->props.size();
  // Picks between 1 and min(n, 3) properties. With five properties the count is 1, 2 or 3; with
  // one property it is 1.
  const std::uint64_t count = 1 + rng_.index_below(std::min<std::size_t>(n, 3));
  // The chosen property indices land in sample_, which the loop below reads.
  rng_.distinct_indices(n, count, sample_);
  // Every name is drawn before the first value.
  out.append(" {");
  for (std::size_t i = 0; i < sample_.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(label->props[sample_[i]]);
    out.append(": ");
    gen_scalar_value(out);
  }
  out.push_back('}');
}

void CypherGenerator::gen_unwind_values(std::string& out) {
  // Two to four values: 2 plus a draw below 3.
  const std::uint64_t count = 2 + rng_.index_below(3);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i != 0) out.append(", ");
    gen_scalar_value(out);
  }
}

// Texts are appended in the order their values are drawn, so each template is
// written left to right while the draws happen.
void CypherGenerator::generate_into(Kind kind, std::string& out) {
  // name and label stay unset when a relationship kind finds relationship types, since those
  // templates never use them.
  std::string_view name;
  const Label* label = nullptr;
  const bool has_types = !rel_types_.empty();
  // Relationship kinds that have types draw the relationship type first and skip the label draw.
  // Every other case, including a relationship kind falling back for want of types, draws the
  // label before anything else.
  const bool label_first =
      !((kind == Kind::MatchRelationship || kind == Kind::CreateRelationship) && has_types);
  if (label_first) label = random_label(name);

  auto match_label = [&] {
    out.append("MATCH (n:");
    out.append(name);
    out.push_back(')');
  };

  switch (kind) {
    case Kind::MatchReturn:
      match_label();
      out.append(" RETURN n");
      maybe_limit(out);
      return;

    case Kind::MatchWhereReturn: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      if (prop == nullptr) {
        out.append(" RETURN n");
      } else {
        out.append(" WHERE n.").append(*prop).append(" = ");
        gen_string_value(out);
        out.append(" RETURN n.").append(*prop);
      }
      maybe_limit(out);
      return;
    }

    case Kind::Create:
    case Kind::Merge:
      out.append(kind == Kind::Create ? "CREATE (n:" : "MERGE (n:");
      out.append(name);
      gen_property_map(label, out);
      out.append(") RETURN n");
      return;

    case Kind::Aggregation: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      if (prop == nullptr) {
        out.append(" RETURN count(n) AS result");
      } else {
        out.append(" RETURN count(n.").append(*prop).append(") AS result");
      }
      return;
    }

    case Kind::MatchRelationship: {
      if (!has_types) {
        match_label();
        out.append(" RETURN n");
        return;
      }
      const RelType& type = rel_types_[rng_.index_below(rel_types_.size())];
      // One chance in four, when the top two bits are zero, of an OPTIONAL MATCH.
      if (rng_.top_two_bits() == 0) out.append("OPTIONAL ");
      out.append("MATCH (a:").append(type.source);
      out.append(")-[r:").append(type.name);
      out.append("]->(b:").append(type.target);
      out.append(") RETURN a, r, b");
      return;
    }

    case Kind::CreateRelationship: {
      if (!has_types) {
        // Falls back to a plain CREATE of a label. Unlike the Create kind, it has no property map.
        out.append("CREATE (n:").append(name).append(") RETURN n");
        return;
      }
      const RelType& type = rel_types_[rng_.index_below(rel_types_.size())];
      out.append("MATCH (a:").append(type.source);
      out.append("),(b:").append(type.target);
      out.append(") CREATE (a)-[r:").append(type.name);
      out.append("]->(b) RETURN r");
      return;
    }

    case Kind::MatchSet: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      if (prop != nullptr) {
        out.append(" SET n.").append(*prop).append(" = ");
        gen_string_value(out);
      }
      out.append(" RETURN n");
      return;
    }

    case Kind::MatchDelete:
      match_label();
      out.append(" DETACH DELETE n");
      return;

    case Kind::WithChain: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      if (prop == nullptr) {
        out.append(" WITH n AS val RETURN count(*)");
      } else {
        out.append(" WITH n.").append(*prop).append(" AS val RETURN count(*)");
      }
      return;
    }

    case Kind::DistinctReturn: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      out.append(" RETURN DISTINCT n");
      if (prop != nullptr) out.append(".").append(*prop);
      maybe_limit(out);
      return;
    }

    case Kind::OrderBy: {
      match_label();
      const std::string* prop = pick_node_prop(label);
      // The direction is drawn even when there is no property to show it on.
      const bool descending = rng_.top_bit();
      // Example with property age drawn and descending set: MATCH (n:Person) RETURN n ORDER BY
      // n.age DESC, perhaps followed by a LIMIT.
      out.append(" RETURN n ORDER BY n");
      if (prop != nullptr) {
        out.append(".").append(*prop);
        if (descending) out.append(" DESC");
      }
      maybe_limit(out);
      return;
    }

    case Kind::Unwind: {
      // label comes from the draw made before the switch, so this property draw follows it.
      const std::string* prop = pick_node_prop(label);
      if (prop != nullptr) {
        // The values are drawn and dropped, which still moves the state on.
        scratch_.clear();
        gen_unwind_values(scratch_);
        match_label();
        out.append(" UNWIND n.").append(*prop).append(" AS item RETURN item");
      } else {
        // Without a property, the values appear as a literal list, such as UNWIND ["Bob", 42] AS
        // item RETURN item.
        out.append("UNWIND [");
        gen_unwind_values(out);
        out.append("] AS item RETURN item");
      }
      return;
    }
  }
}

}  // namespace tarvolin::generator
