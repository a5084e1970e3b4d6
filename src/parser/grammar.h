// The Cypher recogniser: 109 rules, ordered choice with backtracking, implicit
// skipping of whitespace and comments, and a positioned failure report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolin::parser {

// Declaration order is the rule index; reports sort expected rules by it.
enum class Rule : std::uint8_t {
  EOI, WHITESPACE, COMMENT, cypher, statement, regular_query, union_clause,
  single_query, single_part_query, multi_part_query, reading_clause,
  call_subquery, match_clause, unwind_clause, in_query_call, standalone_call,
  explicit_procedure_invocation, procedure_name, yield_items, yield_item,
  procedure_result_field, updating_clause, foreach_clause, create_clause,
  merge_clause, on_match_or_create, set_clause, set_item, remove_clause,
  remove_item, delete_clause, with_clause, return_clause, return_body,
  return_items, return_item, order_clause, sort_item, skip_clause,
  limit_clause, where_clause, pattern, pattern_part, pattern_element,
  node_pattern, node_labels, label_name, relationship_pattern, left_arrow,
  right_arrow, rel_types, rel_type_name, range_literal, properties,
  expression, or_kw, xor_kw, and_kw, not_kw, or_expr, xor_expr, and_expr,
  not_expr, comparison_expr, comparison_op, add_sub_expr, mul_div_expr,
  mod_expr, power_expr, unary_expr, postfix_expr, null_check_op, postfix_op,
  property_lookup, subscript_op, list_slice_op, atom, parenthesized_expr,
  count_star, function_invocation, function_name,
  namespace_,  // printed as "namespace"
  reduce_expression, shortest_path_call, case_expression, list_comprehension,
  filter_expression, id_in_coll, quantifier_expression, exists_subquery,
  pattern_comprehension, count_subquery, collect_subquery, literal,
  integer_literal, float_literal, string_literal, boolean_literal,
  null_literal, list_literal, map_literal, property_key_value_pair,
  property_key_name, property_expression, parameter, variable, identifier,
  backtick_identifier, keyword,
};

inline constexpr std::size_t kRuleCount = 109;
static_assert(static_cast<std::size_t>(Rule::keyword) + 1 == kRuleCount);

// The rule's printed name, as reports and builder messages show it.
std::string_view name(Rule rule);

// Skips whitespace and comments from `pos` exactly as the grammar does between
// elements; returns the position after them. The tree builder reads keywords
// between nodes with this same skipper.
std::size_t skip(std::string_view input, std::size_t pos);

namespace detail {
// One match: its span, its rule, and how many records its subtree holds (its
// children follow it directly). Defined here so node access inlines into the
// tree builder's hot loops.
struct Record {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t size;
  Rule rule;
};

// Record arrays are grown with realloc, which moves large ones without
// copying them.
struct FreeRecords {
  void operator()(Record* records) const noexcept { std::free(records); }
};
using RecordArray = std::unique_ptr<Record[], FreeRecords>;

struct TreeData {
  std::string_view input;
  RecordArray records;
  std::uint32_t count = 0;
};
}  // namespace detail

class ParseNode;

// Iterates the children of a node in input order.
class ChildIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = ParseNode;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = ParseNode;

  ChildIterator(const detail::TreeData* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  ParseNode operator*() const;
  ChildIterator& operator++() {
    index_ += tree_->records[index_].size + 1;
    return *this;
  }
  bool operator==(const ChildIterator& other) const { return index_ == other.index_; }
  bool operator!=(const ChildIterator& other) const { return index_ != other.index_; }

 private:
  const detail::TreeData* tree_;
  std::uint32_t index_;
};

class ChildRange {
 public:
  ChildRange(const detail::TreeData* tree, std::uint32_t first, std::uint32_t last)
      : tree_(tree), first_(first), last_(last) {}
  ChildIterator begin() const { return {tree_, first_}; }
  ChildIterator end() const { return {tree_, last_}; }
  bool empty() const { return first_ == last_; }
  std::size_t size() const;

 private:
  const detail::TreeData* tree_;
  std::uint32_t first_;
  std::uint32_t last_;
};

// One match of a normal or atomic rule: a cheap handle into the parse's flat
// record list. Valid while the ParseTree that produced it is alive.
class ParseNode {
 public:
  ParseNode(const detail::TreeData* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  Rule rule() const { return record().rule; }
  std::size_t start() const { return record().start; }
  std::size_t end() const { return record().end; }
  std::string_view text() const {
    const detail::Record& r = record();
    return tree_->input.substr(r.start, r.end - r.start);
  }
  // The whole input the node was parsed from; builders read keywords from it.
  std::string_view input() const { return tree_->input; }
  ChildRange children() const { return ChildRange(tree_, index_ + 1, index_ + 1 + record().size); }

 private:
  const detail::Record& record() const { return tree_->records[index_]; }

  const detail::TreeData* tree_;
  std::uint32_t index_;
};

inline ParseNode ChildIterator::operator*() const { return ParseNode(tree_, index_); }

// The result of a successful parse. Owns the record list; movable without
// invalidating its nodes. The input text must outlive it.
class ParseTree {
 public:
  explicit ParseTree(std::unique_ptr<detail::TreeData> data);
  ParseTree(ParseTree&&) noexcept;
  ParseTree& operator=(ParseTree&&) noexcept;
  ~ParseTree();

  // The top-level nodes in input order: one for a normal or atomic start rule,
  // none for a silent one.
  std::vector<ParseNode> roots() const;

 private:
  std::unique_ptr<detail::TreeData> data_;
};

struct ParseFailure {
  // A safety limit that ended the parse early; `expected` is then empty and
  // the message names the limit instead.
  enum class Limit : std::uint8_t { none, depth, length };

  std::size_t offset = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::vector<Rule> expected;  // sorted by index, no repeats
  std::string line_text;
  Limit limit = Limit::none;

  std::string message() const;  // "expected ..." or "unknown parsing error"
  std::string report() const;   // the six lines, no final line feed
};

using ParseOutcome = std::variant<ParseTree, ParseFailure>;

// How deeply expressions, subqueries and FOREACH bodies may nest; deeper input
// fails with Limit::depth. Leaves most of a 2 MiB thread stack to the callers.
inline constexpr std::size_t kMaxNesting = 150;

struct CypherParser {
  // Runs `start` over `input`. Any byte sequence is accepted as input; input
  // nested too deeply gives an ordinary failure rather than exhausting the stack.
  static ParseOutcome parse(Rule start, std::string_view input);
};

// Makes the calling thread's parse working storage now rather than on its
// first parse; false when it cannot be made (then nothing is left made). The
// storage is freed when the thread ends.
bool prepare_thread_storage() noexcept;

namespace detail {
// Test hooks: the same parse with rule results not remembered, or without the
// quick first pass. Results must not differ from CypherParser::parse.
// `reference_tracking` keeps the failure tracking as the plain list of every
// entry, cut and appended exactly as the rule for it reads, with no result
// remembered; the list can grow exponentially with nesting, so it serves
// small inputs only, as the yardstick for the compact tracking.
struct ParseOptions {
  bool memo = true;
  bool quick_pass = true;
  bool reference_tracking = false;
};

// Deterministic measures of the work of one parse, both passes together.
struct ParseWork {
  std::uint64_t invocations = 0;  // rule invocations, remembered results re-used included
  std::uint64_t copied = 0;       // records copied to keep or rejoin remembered results
};

ParseOutcome parse_with_options(Rule start, std::string_view input, ParseOptions options,
                                ParseWork* work = nullptr);
}  // namespace detail

}  // namespace tarvolin::parser
