// Hand-written recursive-descent PEG recogniser for the Cypher grammar.
//
// Every rule is a member function of Recognizer. A normal rule reserves one
// record in a flat list when it is entered and fills it in when it matches;
// a failure cuts the list back, so backtracking costs no allocation. A node
// is a handle to its record: its children are the records of its subtree at
// the first level, found by skipping over each child's subtree size.
//
// A parse reads the input once: a quick pass with first-character shortcuts
// that only skip alternatives that would fail at once, which also finds the
// furthest position where a rule failed and the outermost rules that were
// tried there. Only when it fails, those few rules run again at that
// position with the failure tracking that the report needs. A few rules
// that the grammar re-tries at the same position are remembered by position
// (packrat style), together with the records they made and their effect on
// the failure tracking, so that nested re-tries stay linear.
#include "parser/grammar.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <pthread.h>

namespace tarvolin::parser {

using detail::Record;

namespace {

constexpr std::array<std::string_view, kRuleCount> kRuleNames = {
    "EOI", "WHITESPACE", "COMMENT", "cypher", "statement", "regular_query", "union_clause",
    "single_query", "single_part_query", "multi_part_query", "reading_clause",
    "call_subquery", "match_clause", "unwind_clause", "in_query_call", "standalone_call",
    "explicit_procedure_invocation", "procedure_name", "yield_items", "yield_item",
    "procedure_result_field", "updating_clause", "foreach_clause", "create_clause",
    "merge_clause", "on_match_or_create", "set_clause", "set_item", "remove_clause",
    "remove_item", "delete_clause", "with_clause", "return_clause", "return_body",
    "return_items", "return_item", "order_clause", "sort_item", "skip_clause",
    "limit_clause", "where_clause", "pattern", "pattern_part", "pattern_element",
    "node_pattern", "node_labels", "label_name", "relationship_pattern", "left_arrow",
    "right_arrow", "rel_types", "rel_type_name", "range_literal", "properties",
    "expression", "or_kw", "xor_kw", "and_kw", "not_kw", "or_expr", "xor_expr", "and_expr",
    "not_expr", "comparison_expr", "comparison_op", "add_sub_expr", "mul_div_expr",
    "mod_expr", "power_expr", "unary_expr", "postfix_expr", "null_check_op", "postfix_op",
    "property_lookup", "subscript_op", "list_slice_op", "atom", "parenthesized_expr",
    "count_star", "function_invocation", "function_name", "namespace",
    "reduce_expression", "shortest_path_call", "case_expression", "list_comprehension",
    "filter_expression", "id_in_coll", "quantifier_expression", "exists_subquery",
    "pattern_comprehension", "count_subquery", "collect_subquery", "literal",
    "integer_literal", "float_literal", "string_literal", "boolean_literal",
    "null_literal", "list_literal", "map_literal", "property_key_value_pair",
    "property_key_name", "property_expression", "parameter", "variable", "identifier",
    "backtick_identifier", "keyword",
};

// The reserved words in the order the keyword rule tries them: a word that
// begins another comes after it, so every word can match.
constexpr std::array<std::string_view, 56> kReserved = {
    "all", "and", "any", "ascending", "asc", "as", "by", "call", "case", "contains",
    "count", "create", "delete", "descending", "desc", "detach", "distinct", "do",
    "drop", "else", "ends", "end", "exists", "false", "foreach", "for", "from", "in",
    "is", "limit", "match", "merge", "new", "none", "not", "null", "on", "optional",
    "order", "or", "reduce", "remove", "return", "set", "single", "skip", "starts",
    "then", "true", "union", "unwind", "when", "where", "with", "xor", "yield",
};

// Character classes of the grammar; all of them are ASCII.
enum : std::uint8_t { kWs = 1, kDigit = 2, kAlpha = 4, kUnder = 8, kHex = 16, kOct = 32 };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\r'] = t['\n'] = kWs;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit | kHex | (c <= '7' ? kOct : 0);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kAlpha | (c <= 'f' ? kHex : 0);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kAlpha | (c <= 'F' ? kHex : 0);
  t['_'] = kUnder;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline bool is_ws(unsigned char c) { return kClass[c] & kWs; }
inline bool is_digit(unsigned char c) { return kClass[c] & kDigit; }
inline bool is_name_start(unsigned char c) { return kClass[c] & (kAlpha | kUnder); }
inline bool is_word(unsigned char c) { return kClass[c] & (kAlpha | kUnder | kDigit); }
inline bool is_letter(unsigned char c) { return kClass[c] & kAlpha; }

// Every name is checked against the reserved words, so they are grouped by
// first letter and length: at most four words share a group, most names
// meet an empty one.
constexpr std::size_t kLongestReserved = 10;
constexpr std::size_t kReservedGroup = 4;
struct ReservedGroups {
  // Indexes into kReserved plus one; zero ends a group.
  std::array<std::array<std::uint8_t, kReservedGroup>, 26 * (kLongestReserved + 1)> words{};
};
constexpr ReservedGroups make_reserved_groups() {
  ReservedGroups g;
  for (std::size_t i = 0; i < kReserved.size(); ++i) {
    auto& group = g.words[(kReserved[i][0] - 'a') * (kLongestReserved + 1) + kReserved[i].size()];
    std::size_t k = 0;
    while (group[k] != 0) ++k;  // a fifth word would not compile
    group[k] = static_cast<std::uint8_t>(i + 1);
  }
  return g;
}
constexpr ReservedGroups kReservedGroups = make_reserved_groups();

bool is_reserved(const char* w, std::size_t len) {
  if (len < 2 || len > kLongestReserved) return false;
  const auto first = static_cast<unsigned char>(w[0]);
  if (!is_letter(first)) return false;
  const auto& group = kReservedGroups.words[((first | 0x20) - 'a') * (kLongestReserved + 1) + len];
  if (group[0] == 0) return false;
  char lower[kLongestReserved];
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(w[i]);
    if (!is_letter(c)) return false;
    lower[i] = static_cast<char>(c | 0x20);
  }
  for (std::size_t k = 0; k < kReservedGroup && group[k] != 0; ++k) {
    if (std::memcmp(kReserved[group[k] - 1].data(), lower, len) == 0) return true;
  }
  return false;
}

// Length of the character at `i`: a well-formed UTF-8 sequence, or one byte
// for anything else, so that no character ever swallows an ASCII byte.
std::size_t char_len(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned c = s[i];
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 1;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 1;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 1;
  }
  return 1;
}

std::size_t skip_impl(const char* s, std::size_t n, std::size_t p) {
  for (;;) {
    while (p < n && is_ws(static_cast<unsigned char>(s[p]))) ++p;
    if (p + 1 >= n || s[p] != '/') return p;
    if (s[p + 1] == '/') {
      const void* nl = std::memchr(s + p + 2, '\n', n - p - 2);
      p = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s) + 1 : n;
      continue;
    }
    if (s[p + 1] != '*') return p;
    // A block comment needs its "*/"; without one the "/" is ordinary text.
    std::size_t q = p + 2;
    for (;;) {
      const void* star = q < n ? std::memchr(s + q, '*', n - q) : nullptr;
      if (!star) return p;
      q = static_cast<std::size_t>(static_cast<const char*>(star) - s) + 1;
      if (q < n && s[q] == '/') break;
    }
    p = q + 1;
  }
}

constexpr std::uint32_t kFail = std::numeric_limits<std::uint32_t>::max();

// A remembered result of at most this many records is copied where it is
// re-used; a larger one is referred to by a forward.
constexpr std::uint32_t kCopiedResult = 256;

// Stands, during recognition, for the records of a remembered result kept
// in the side list (`end` is where they start there); it never reaches a
// finished tree.
constexpr Rule kForward = static_cast<Rule>(0xFF);

#define TV_NOINLINE [[gnu::noinline]]
// Small helpers stay inline even in sanitizer builds, so that the recursive
// rule functions keep their locals in registers and their frames small.
#define TV_INLINE [[gnu::always_inline]] inline

detail::RecordArray allocate_records(std::size_t count) {
  void* p = std::malloc(std::max<std::size_t>(count, 1) * sizeof(Record));
  if (!p) throw std::bad_alloc();
  return detail::RecordArray(static_cast<Record*>(p));
}

// A plain growable array of records, so that appending a record in the
// recursive rules takes no address of a local: the records of one parse,
// and the grave of remembered results. For the first, writers make room
// first (Recognizer::room): `limit` is where the free space ends, the
// capacity or the first record cut off but still kept for a remembered result.
struct RecordBuffer {
  static constexpr std::uint32_t kQuadruple = 4096;
  detail::RecordArray data;
  std::uint32_t size = 0;
  std::uint32_t cap = 0;
  std::uint32_t limit = 0;

  void init(std::size_t reserve) {
    cap = static_cast<std::uint32_t>(reserve);
    data = allocate_records(cap);
    size = 0;
    limit = cap;
  }
  TV_NOINLINE void grow(std::size_t need) {
    // A record's index must stay below kFail; a list that would need more
    // fails as an allocation does.
    if (need > kFail - 1) throw std::bad_alloc();
    // A short list quadruples: a short input that outgrows the first guess
    // nests densely, and would otherwise be copied twice.
    const std::size_t factor = cap < kQuadruple ? 4 : 2;
    std::size_t next = std::max<std::size_t>(need, std::size_t{cap} * factor + 64);
    next = std::min<std::size_t>(next, kFail - 1);
    void* bigger = std::realloc(data.get(), next * sizeof(Record));
    if (!bigger) throw std::bad_alloc();
    (void)data.release();
    data.reset(static_cast<Record*>(bigger));
    cap = static_cast<std::uint32_t>(next);
  }
  // Appends `count` records from elsewhere; returns where they start.
  std::uint32_t append(const Record* from, std::uint32_t count) {
    const std::uint32_t at = size;
    if (std::size_t{size} + count > cap) grow(std::size_t{size} + count);
    std::memcpy(data.get() + at, from, std::size_t{count} * sizeof(Record));
    size += count;
    return at;
  }
  // An open record: its end and size are written when the rule succeeds
  // (Recognizer::succeed), and a failure cuts it, so nothing reads them before.
  TV_INLINE void push(std::uint32_t start, Rule rule) {
    Record& r = data[size++];
    r.start = start;
    r.rule = rule;
  }
  TV_INLINE void push_leaf(std::uint32_t start, std::uint32_t end, Rule rule) {
    Record& r = data[size++];
    r.start = start;
    r.end = end;
    r.size = 0;
    r.rule = rule;
  }
};

// A set of rules, one bit per rule index.
struct RuleSet {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;

  static RuleSet of(Rule r) {
    const auto i = static_cast<unsigned>(r);
    RuleSet s;
    (i < 64 ? s.lo : s.hi) = std::uint64_t{1} << (i & 63);
    return s;
  }
  RuleSet operator|(RuleSet o) const { return RuleSet{lo | o.lo, hi | o.hi}; }
  void add(Rule r) {
    const auto i = static_cast<unsigned>(r);
    (i < 64 ? lo : hi) |= std::uint64_t{1} << (i & 63);
  }
  // The rules in index order, which is the order of the report.
  std::vector<Rule> rules() const {
    std::vector<Rule> out;
    for (std::uint64_t bits = lo; bits != 0; bits &= bits - 1) {
      out.push_back(static_cast<Rule>(std::countr_zero(bits)));
    }
    for (std::uint64_t bits = hi; bits != 0; bits &= bits - 1) {
      out.push_back(static_cast<Rule>(64 + std::countr_zero(bits)));
    }
    return out;
  }
};
static_assert(kRuleCount <= 128);

// What the tracking of a parse holds, and what a rule run from an empty
// tracking state leaves. `entries` counts the entries the list of
// failures would have at `fail_pos`; a remembered result adds at most 2
// for its part, which keeps exact what the tracking asks of it: whether a
// rule's inner rules left none, one or more than one entry.
struct TrackState {
  std::uint32_t fail_pos = 0;
  std::uint64_t entries = 0;
  RuleSet expected;
};

// A stored effect: the same, with the count cut at 2.
struct Effect {
  RuleSet expected;
  std::uint32_t fail_pos = 0;
  std::uint8_t entries = 0;
};

// Where the records of a successful remembered result are.
enum class Place : std::uint8_t {
  none,   // a failure: no records
  live,   // in the main list below its end, in `Scratch::live`
  held,   // in the main list past its end, cut off but intact, in `Scratch::held`
  inner,  // inside the records of `parent`, `loc` records after its first
  grave,  // in `Scratch::grave` from `loc`
};

// Rules remembered by position, each with its own slot.
enum MemoSlot : std::uint8_t { kMemoAddSub, kMemoMap, kMemoReading, kMemoUpdating, kMemoSlots };

// A remembered result; its effect on the failure tracking is kept beside it
// (Scratch::effects) by tracking runs, and as `fails_at_start` by the quick
// pass.
struct MemoEntry {
  std::uint32_t pos;
  std::uint32_t end;  // kFail when the rule failed
  std::uint32_t loc;
  std::uint32_t count;   // records, a forward counting as one
  std::uint32_t parent;  // Place::inner only
  std::uint32_t next;    // the entry of another slot at the same position, or kFail
  MemoSlot slot;
  Place place;
  // A rule failed where this one starts, and no rule failed further on.
  bool fails_at_start;
};

// The remembered results at one position: the generation of the parse that
// made them with a bit per slot (stale cells need no clearing), and the
// last one made.
struct MemoCell {
  std::uint32_t tag;
  std::uint32_t head;
};
static_assert(kMemoSlots <= 4);
struct FreeCells {
  void operator()(MemoCell* cells) const noexcept { std::free(cells); }
};

struct HeldResult {
  std::uint32_t entry;
  std::uint32_t loc;  // its place in the main list, while it is held there
};

// Working storage of a parse, kept per thread so that a parse allocates
// little beyond its own record list.
struct Scratch {
  // One cell per input position: lookups follow the input, so they stay in
  // the cache, and no input can make them collide.
  std::unique_ptr<MemoCell[], FreeCells> cells;
  std::size_t cell_count = 0;
  std::uint32_t gen = 0;
  std::vector<MemoEntry> entries;
  std::vector<Effect> effects;
  // Successful results whose records lie in the main list and are not
  // inside another such result: `live` below its end, by position; `held`
  // past its end, by position, lowest last (entries that have moved since
  // are dropped when they come to the end).
  std::vector<std::uint32_t> live;
  std::vector<HeldResult> held;
  RecordBuffer grave;
  std::vector<std::uint8_t> expected;  // the reference tracking's list

  // Makes ready for a pass over `positions` input positions.
  void reset(std::size_t positions) {
    entries.clear();
    // About one result per few bytes; reserved room is touched only as used.
    entries.reserve(std::min<std::size_t>(positions, std::size_t{1} << 24) / 4);
    effects.clear();
    live.clear();
    held.clear();
    grave.size = 0;
    expected.clear();
    if (cell_count < positions) {
      // Fresh zeroed memory: large tables are touched only where used.
      const std::size_t count = std::max<std::size_t>(positions, 256);
      void* p = std::calloc(count, sizeof(MemoCell));
      if (!p) throw std::bad_alloc();
      cells.reset(static_cast<MemoCell*>(p));
      cell_count = count;
      gen = 0;
    }
    if (++gen == kGenerations) {
      std::memset(cells.get(), 0, cell_count * sizeof(MemoCell));
      gen = 1;
    }
  }
  static constexpr std::uint32_t kGenerations = 1u << (32 - kMemoSlots);

  // Gives back memory after an unusually large parse.
  void trim() {
    constexpr std::size_t kKeep = 1u << 16;
    if (cell_count > kKeep) {
      cells.reset();
      cell_count = 0;
    }
    if (entries.capacity() > kKeep) std::vector<MemoEntry>().swap(entries);
    if (effects.capacity() > kKeep) std::vector<Effect>().swap(effects);
    if (live.capacity() > kKeep) std::vector<std::uint32_t>().swap(live);
    if (held.capacity() > kKeep) std::vector<HeldResult>().swap(held);
    if (grave.cap > kKeep) grave = RecordBuffer{};
    if (expected.capacity() > kKeep) std::vector<std::uint8_t>().swap(expected);
  }

  [[gnu::always_inline]] inline std::uint32_t find(std::uint32_t pos, MemoSlot slot) const {
    const MemoCell cell = cells[pos];
    if (cell.tag >> kMemoSlots != gen || !(cell.tag >> slot & 1)) return kFail;
    std::uint32_t index = cell.head;
    while (entries[index].slot != slot) index = entries[index].next;
    return index;
  }

  // Adds an entry, to be filled in by the caller.
  [[gnu::always_inline]] inline std::uint32_t add(std::uint32_t pos, MemoSlot slot) {
    const auto index = static_cast<std::uint32_t>(entries.size());
    MemoEntry& e = entries.emplace_back();
    MemoCell& cell = cells[pos];
    const bool fresh = cell.tag >> kMemoSlots != gen;
    e.pos = pos;
    e.slot = slot;
    e.next = fresh ? kFail : cell.head;
    cell.tag = (fresh ? gen << kMemoSlots : cell.tag) | 1u << slot;
    cell.head = index;
    return index;
  }
};

// Each thread's Scratch is made on its first parse and freed when the thread
// ends. The thread-local part is one constant-initialised pointer in static
// TLS, so no thread allocates TLS lazily (glibc aborts when that fails) or
// registers a destructor with the C++ runtime (which allocates too): a
// Scratch that cannot be made is std::bad_alloc like any other allocation.
[[gnu::tls_model("initial-exec")]] constinit thread_local Scratch* t_scratch = nullptr;

void free_scratch(void* scratch) noexcept {
  delete static_cast<Scratch*>(scratch);
  t_scratch = nullptr;  // a later parse in this thread's exit makes a new one
}

// The key whose destructor frees a thread's Scratch at its exit; made once.
struct ScratchKey {
  pthread_key_t key{};
  bool made = false;
  ScratchKey() noexcept { made = pthread_key_create(&key, free_scratch) == 0; }
};

Scratch* own_scratch() {
  static const ScratchKey key;
  auto scratch = std::make_unique<Scratch>();
  // The key's first slots are in the thread itself, so this allocates nothing
  // in practice; if it fails, the Scratch could not be freed at thread exit.
  if (!key.made || pthread_setspecific(key.key, scratch.get()) != 0) return nullptr;
  t_scratch = scratch.release();
  return t_scratch;
}

// This thread's Scratch, or, where the thread cannot keep one, a Scratch for
// this parse alone in `fallback`.
Scratch& thread_scratch(std::unique_ptr<Scratch>& fallback) {
  if (Scratch* scratch = t_scratch) return *scratch;
  if (Scratch* scratch = own_scratch()) return *scratch;
  fallback = std::make_unique<Scratch>();
  return *fallback;
}

// Sequence helpers for rule bodies. A failed repetition or option returns to
// the mark taken before it, so groups inside them need no restore of their own.
// e*: the skipper runs before each repetition after the first and is given
// back with a repetition that does not match.
#define TV_STAR(cond)                       \
  do {                                      \
    std::uint32_t mp_ = pos_;               \
    std::uint32_t mr_ = recs_.size;         \
    if (cond) {                             \
      for (;;) {                            \
        mp_ = pos_;                         \
        mr_ = recs_.size;                   \
        sk();                               \
        if (!(cond)) break;                 \
      }                                     \
    }                                       \
    restore(mp_, mr_);                      \
  } while (0)

#define TV_OPT(cond)                        \
  do {                                      \
    const std::uint32_t mp_ = pos_;         \
    const std::uint32_t mr_ = recs_.size;   \
    if (!(cond)) restore(mp_, mr_);         \
  } while (0)

// A mark for choices inside a body; positions and record counts travel as
// plain scalars (small structs would be kept in memory by sanitizer builds).
#define TV_MARK(m) const std::uint32_t m##_pos = pos_, m##_recs = recs_.size
#define TV_RESET(m) restore(m##_pos, m##_recs)

// The quick pass may skip an alternative that cannot match at this
// character: such an alternative fails where it starts, and every rule it
// would call fails there too. So may a tracking run wherever the failure of
// that alternative cannot reach the report, before the furthest failure so
// far. Every other alternative it tries.
//
// A skipped alternative is still a failure at this position, which the quick
// pass notes where the report could need it (GN, naming the rule skipped;
// GO where the caller has matched text before it): for the first
// alternative of a choice, and for a repetition's only one. The later
// alternatives of a choice start at the same position below the same rules,
// so the failure or the note of the first one stands for them.
#define G(cond) ((cond) || tracks_here())
#define GN(cond, rule) ((cond) || skipped(Rule::rule))
#define GO(cond, rule) ((cond) || skipped_outermost(Rule::rule))

// How a pass keeps the failure tracking: only the furthest failure and the
// outermost rules tried there (the quick pass), as a set of rules with a
// count (the tracking runs), or also as the plain list of entries that the
// compact form stands for (the test reference).
enum class Tracking : std::uint8_t { locate, compact, list };

// The recogniser. The quick pass decides whether the input matches and
// where the report would point; with tracking it also keeps the failure
// tracking exactly as the report needs it and takes no shortcut where that
// could reach the report.
template <Tracking T>
class Recognizer {
  static constexpr bool Track = T != Tracking::locate;

 public:
  // The records are the recogniser's own, so that the hot paths reach them
  // without a pointer in between; a finished tree takes them over.
  Recognizer(std::string_view input, Scratch& scratch, bool memo)
      : s_(input.data()),
        n_(static_cast<std::uint32_t>(input.size())),
        sc_(scratch),
        memo_(memo && T != Tracking::list) {
    // Dense nesting leaves several records per byte; room reserved and
    // never written costs no memory.
    recs_.init(2 * std::min<std::size_t>(input.size(), std::size_t{1} << 20) + 64);
  }

  bool run(Rule start);
  RuleSet expected_at(std::uint32_t at, RuleSet rules);

  bool aborted() const { return aborted_; }
  std::uint32_t abort_pos() const { return abort_pos_; }
  std::uint32_t fail_pos() const { return track_.fail_pos; }
  // The quick pass's findings: the furthest failure, and the outermost rules
  // invoked there whose own run failed a rule there.
  std::uint32_t furthest() const { return far_; }
  RuleSet outermost() const { return outers_; }
  std::vector<Rule> expected() const {
    if constexpr (T == Tracking::list) {
      std::vector<Rule> out;
      for (std::uint8_t r : sc_.expected) out.push_back(static_cast<Rule>(r));
      return out;
    }
    return track_.expected.rules();
  }
  // Whether the records hold forwards that the finished tree must resolve.
  bool forwards() const { return forwards_; }
  RecordBuffer& records() { return recs_; }
  const detail::ParseWork& work() const { return work_; }

 private:
  // ---- input -------------------------------------------------------------
  TV_INLINE unsigned char at(std::uint32_t i) const {
    return i < n_ ? static_cast<unsigned char>(s_[i]) : 0;
  }
  TV_INLINE unsigned char cur() const { return at(pos_); }
  TV_INLINE unsigned char cur_lower() const { return at(pos_) | 0x20; }

  TV_INLINE void sk() {
    const unsigned char c = cur();
    if (is_ws(c) || c == '/') pos_ = static_cast<std::uint32_t>(skip_impl(s_, n_, pos_));
  }
  // For sequences written as a() && S() && b(): runs the skipper.
  TV_INLINE bool S() {
    sk();
    return true;
  }

  TV_INLINE bool lit(char c) {
    if (pos_ < n_ && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  TV_INLINE bool lit2(char a, char b) {
    if (n_ - pos_ >= 2 && s_[pos_] == a && s_[pos_ + 1] == b) {
      pos_ += 2;
      return true;
    }
    return false;
  }
  // A case-insensitive literal of letters, given in lower case.
  TV_INLINE bool kw_at(std::uint32_t p, const char* w, std::uint32_t len) const {
    if (n_ - p < len) return false;
    for (std::uint32_t i = 0; i < len; ++i) {
      if ((static_cast<unsigned char>(s_[p + i]) | 0x20) != static_cast<unsigned char>(w[i])) {
        return false;
      }
    }
    return true;
  }
  template <std::size_t N>
  TV_INLINE bool kw(const char (&w)[N]) {
    constexpr auto len = static_cast<std::uint32_t>(N - 1);
    if (!kw_at(pos_, w, len)) return false;
    pos_ += len;
    return true;
  }
  TV_INLINE bool boundary() const { return !is_word(cur()); }
  // Whether the skipper could move here. Rules start after it, except a
  // start rule at offset 0, where MATCH after "OPTIONAL"? and DELETE after
  // "DETACH"? may still follow whitespace or a comment.
  TV_INLINE static bool may_skip(unsigned char c) { return is_ws(c) || c == '/'; }

  // ---- records -----------------------------------------------------------
  // A remembered result keeps its records where they were made for as long
  // as it can. Cut off by a failed alternative, it stays in place (held)
  // until a write reaches it, and is then moved to the grave, once. Re-used
  // exactly where its records lie, it costs nothing; re-used anywhere else,
  // a small result is copied from the grave (a bounded cost per re-use), a
  // larger one leaves a forward to its records there, resolved once when
  // the tree is finished. A result completed around others takes them in
  // (Place::inner), so that cutting, keeping and moving deal with the
  // outermost results only: every record is copied at most once, and
  // every result enters and leaves the lists a bounded number of times.
  TV_INLINE void restore(std::uint32_t pos, std::uint32_t recs) {
    pos_ = pos;
    cut(recs);
  }
  TV_INLINE void cut(std::uint32_t k) {
    // size() and [] only: iterator temporaries would cost stack in sanitizer builds.
    if (live_top_ > k) hold(k);
    recs_.size = k;
  }
  // Just past the first record of the last live result, or 0: a cut to
  // below it must hold results.
  void live_changed() {
    live_top_ = sc_.live.empty() ? 0 : sc_.entries[sc_.live.back()].loc + 1;
  }
  // The results cut off are the last ones of `live`, and they lie below
  // every result already held: writes never pass a held result without
  // moving it out first.
  TV_NOINLINE void hold(std::uint32_t k) {
    std::vector<std::uint32_t>& live = sc_.live;
    while (!live.empty() && sc_.entries[live.back()].loc >= k) {
      MemoEntry& e = sc_.entries[live.back()];
      e.place = Place::held;
      sc_.held.push_back(HeldResult{live.back(), e.loc});
      live.pop_back();
    }
    live_changed();
    // The last one held is the lowest.
    recs_.limit = std::min(recs_.cap, sc_.held.back().loc);
  }
  // The lowest result still held, with entries moved out since dropped (an
  // entry moved down and held again has a new place in `held`).
  TV_INLINE const HeldResult* lowest_held() {
    std::vector<HeldResult>& held = sc_.held;
    while (!held.empty() && !held_at(held.back())) held.pop_back();
    return held.empty() ? nullptr : &held.back();
  }
  TV_INLINE bool held_at(const HeldResult& h) const {
    const MemoEntry& e = sc_.entries[h.entry];
    return e.place == Place::held && e.loc == h.loc;
  }
  void set_limit() {
    const HeldResult* low = lowest_held();
    recs_.limit = low ? std::min(recs_.cap, low->loc) : recs_.cap;
  }
  // Makes room for `count` more records: held results in the way move to
  // the grave, then the list grows if it must.
  TV_INLINE void room(std::uint32_t count) {
    if (std::size_t{recs_.size} + count > recs_.limit) make_room(count);
  }
  TV_NOINLINE void make_room(std::uint32_t count) {
    const std::size_t need = std::size_t{recs_.size} + count;
    for (const HeldResult* low = lowest_held(); low && low->loc < need; low = lowest_held()) {
      to_grave(low->entry);
    }
    if (need > recs_.cap) recs_.grow(need);
    set_limit();
  }
  // Copies a result's records, which lie intact in the main list, to the
  // grave; returns where they start there.
  std::uint32_t copy_to_grave(std::uint32_t from, std::uint32_t count) {
    const std::uint32_t dest = sc_.grave.append(recs_.data.get() + from, count);
    work_.copied += count;
    return dest;
  }
  void to_grave(std::uint32_t index) {
    MemoEntry& e = sc_.entries[index];
    e.loc = copy_to_grave(e.loc, e.count);
    e.place = Place::grave;
  }
  // Records cut off but intact, re-used exactly where they lie: they become
  // part of the list again, with the held results among them.
  TV_NOINLINE void rejoin(std::uint32_t from, std::uint32_t count) {
    recs_.size = from + count;
    for (const HeldResult* low = lowest_held(); low && low->loc < recs_.size;
         low = lowest_held()) {
      sc_.entries[low->entry].place = Place::live;
      sc_.live.push_back(low->entry);
      sc_.held.pop_back();
    }
    live_changed();
    set_limit();
  }
  // A small result held intact past the end, re-used at the end: it moves
  // down to the end within the list rather than through the grave, and the
  // held results below it that the move overwrites go to the grave first.
  TV_NOINLINE void move_down(std::uint32_t index) {
    const std::uint32_t from = sc_.entries[index].loc;
    const std::uint32_t count = sc_.entries[index].count;
    const std::uint32_t to = recs_.size;
    for (const HeldResult* low = lowest_held();
         low && low->entry != index && low->loc < to + count; low = lowest_held()) {
      to_grave(low->entry);
    }
    std::memmove(recs_.data.get() + to, recs_.data.get() + from,
                 std::size_t{count} * sizeof(Record));
    work_.copied += count;
    MemoEntry& e = sc_.entries[index];
    e.place = Place::live;  // its place in `held` is dropped when it comes to the end
    e.loc = to;
    recs_.size = to + count;
    sc_.live.push_back(index);
    live_changed();
    set_limit();
  }
  // Where a result's records are in the grave, moving the outermost result
  // around them there first if need be. Shortens the path to it, so that
  // finding it again costs one step.
  std::uint32_t grave_location(std::uint32_t index) {
    std::vector<MemoEntry>& entries = sc_.entries;
    std::uint32_t root = index;
    std::uint32_t rel = 0;
    while (entries[root].place == Place::inner) {
      rel += entries[root].loc;
      root = entries[root].parent;
    }
    for (std::uint32_t j = index, r = rel; j != root;) {
      const std::uint32_t next = entries[j].parent;
      const std::uint32_t step = entries[j].loc;
      entries[j].parent = root;
      entries[j].loc = r;
      r -= step;
      j = next;
    }
    if (entries[root].place == Place::held) {
      to_grave(root);
      set_limit();
    } else if (entries[root].place == Place::live) {
      // Not met in practice (a result is re-used only after a cut), but its
      // records are intact where they are.
      return copy_to_grave(entries[root].loc, entries[root].count) + rel;
    }
    return entries[root].loc + rel;
  }
  // A hit: its tracking effect folds into the state as if the rule had
  // run, and its records return.
  TV_NOINLINE bool replay(std::uint32_t index, Rule r) {
    ++work_.invocations;
    const MemoEntry& e = sc_.entries[index];
    if constexpr (Track) {
      fold(sc_.effects[index]);
    } else {
      if (e.fails_at_start) note(pos_, recs_.size, r);
    }
    if (e.end == kFail) return false;
    const std::uint32_t end = e.end;
    const HeldResult* low = e.place == Place::held ? lowest_held() : nullptr;
    if (low && low->entry == index && low->loc == recs_.size) {
      rejoin(low->loc, e.count);
    } else if (e.count <= kCopiedResult && e.place == Place::held) {
      move_down(index);
    } else if (e.count <= kCopiedResult) {
      const std::uint32_t count = e.count;
      const std::uint32_t from = grave_location(index);
      room(count);
      std::memcpy(recs_.data.get() + recs_.size, sc_.grave.data.get() + from,
                  std::size_t{count} * sizeof(Record));
      recs_.size += count;
      work_.copied += count;
    } else {
      const std::uint32_t target = grave_location(index);
      room(1);
      recs_.push_leaf(pos_, target, kForward);
      forwards_ = true;
    }
    pos_ = end;
    return true;
  }

  // ---- failure tracking --------------------------------------------------
  // The rule is that a failed rule replaces the entries its inner rules
  // left at its start with itself, unless there was exactly one; the report
  // lists the rules of the entries at the furthest position, each once. So
  // the tracking keeps that position, the set of rules there and a count of
  // entries, and a rule notes the count and the set at its entry, when it
  // starts at that position. A failure costs a compare and at most a cut
  // and an append, as a list would, whatever the nesting.
  struct TrackMark {
    std::uint64_t k0;
    RuleSet s0;
  };
  struct NoMark {};
  using Mark = std::conditional_t<Track, TrackMark, NoMark>;

  TV_INLINE bool tracks_here() const {
    if constexpr (Track) {
      return pos_ >= track_.fail_pos;
    } else {
      return false;
    }
  }
  TV_INLINE std::uint64_t attempts_at(std::uint32_t p) const {
    if constexpr (Track) {
      return track_.fail_pos == p ? track_.entries : 0;
    } else {
      (void)p;
      return 0;
    }
  }
  TV_INLINE Mark mark_at(std::uint32_t p) const {
    if constexpr (Track) {
      return track_.fail_pos == p ? TrackMark{track_.entries, track_.expected}
                                  : TrackMark{0, RuleSet{}};
    } else {
      (void)p;
      return NoMark{};
    }
  }
  TV_NOINLINE void track(Rule r, std::uint32_t p, std::uint64_t k0, RuleSet s0) {
    const std::uint64_t k1 = attempts_at(p);
    if (k1 == k0 + 1) return;
    if (track_.fail_pos == p) {
      track_.expected = s0 | RuleSet::of(r);
      track_.entries = k0 + 1;
      if constexpr (T == Tracking::list) sc_.expected.resize(k0);
    } else if (p > track_.fail_pos) {
      track_.fail_pos = p;
      track_.expected = RuleSet::of(r);
      track_.entries = 1;
      if constexpr (T == Tracking::list) sc_.expected.clear();
    } else {
      return;
    }
    if constexpr (T == Tracking::list) sc_.expected.push_back(static_cast<std::uint8_t>(r));
  }
  // A result's effect, made from an empty state, folded into the current
  // one: a failure further right replaces the set, one at the same place
  // adds to it, one further left changes nothing.
  TV_INLINE void fold(const Effect& e) {
    if (track_.fail_pos < e.fail_pos) {
      track_ = TrackState{e.fail_pos, e.entries, e.expected};
    } else if (track_.fail_pos == e.fail_pos) {
      track_.expected = track_.expected | e.expected;
      track_.entries += e.entries;
    }
  }

  // ---- locating the furthest failure --------------------------------------
  // The report names the rules whose entries are left at the furthest
  // failure position F, and only invocations that start at F touch those
  // entries. An invocation at F whose caller started before F (the start
  // rule counting as one) begins with the list at F as it stands and leaves
  // it with what its own run adds, never cutting below; and that addition
  // depends only on the rule, F and the input. So the rules of the report
  // are those that the outermost invocations at F add when run at F alone,
  // and the quick pass finds F and those outermost rules (`outers_`): it
  // notes every rule failure at or beyond the furthest so far, with the
  // outermost invocation at that position around it. Outermost invocations
  // at F that fail no rule there add nothing and are left out.
  //
  // The records tell which invocation that is. Their starts never decrease
  // along the list, and no rule but EOI matches empty text (nothing follows
  // EOI), so the records that start at the position of an open invocation
  // are the open invocations there; the first of them is the outermost.
  // Several failures at one position mostly share it, so the last one found
  // is kept, and checked before it is used again.
  TV_INLINE bool skipped(Rule r) {
    if constexpr (Track) {
      (void)r;
      return tracks_here();
    } else {
      note(pos_, recs_.size, r);
      return false;
    }
  }
  // The same where the caller has matched text before the rule skipped, so
  // that the rule would be the outermost invocation here.
  TV_INLINE bool skipped_outermost(Rule r) {
    if constexpr (Track) {
      (void)r;
      return tracks_here();
    } else {
      if (pos_ >= far_) {
        reach(pos_);
        outers_.add(r);
      }
      return false;
    }
  }
  TV_INLINE void reach(std::uint32_t p) {
    if (p > far_) {
      far_ = p;
      outers_ = RuleSet{};
    }
  }
  // A failure of `r` at `p`, whose record (had it one) would follow the
  // first `below` records.
  TV_INLINE void note(std::uint32_t p, std::uint32_t below, Rule r) {
    if (p < far_) return;
    reach(p);
    if (below != 0 && recs_.data[below - 1].start == p) {
      const std::uint32_t o = outer_rec_;
      const bool kept = o < below && recs_.data[o].start == p &&
                        (o == 0 || recs_.data[o - 1].start != p);
      r = recs_.data[kept ? o : outermost_open(below - 1, p)].rule;
    }
    outers_.add(r);
  }
  TV_NOINLINE std::uint32_t outermost_open(std::uint32_t rec, std::uint32_t p) {
    while (rec != 0 && recs_.data[rec - 1].start == p) --rec;
    outer_rec_ = rec;
    return rec;
  }

  // ---- rule invocation ---------------------------------------------------
  // Entering a rule reserves its record; success fills it in, failure cuts
  // it (and everything after it) and tracks the failure.
  TV_INLINE void open(Rule r) {
    ++work_.invocations;
    room(1);
    recs_.push(pos_, r);
  }
  TV_INLINE bool succeed(std::uint32_t rec) {
    Record& r = recs_.data[rec];
    r.end = pos_;
    r.size = recs_.size - rec - 1;
    return true;
  }
  TV_INLINE bool fail(std::uint32_t p, const Mark& m, std::uint32_t rec, Rule r) {
    pos_ = p;
    if constexpr (Track) {
      cut(rec);
      if (p >= track_.fail_pos) track(r, p, m.k0, m.s0);
    } else {
      note(p, rec, r);
      cut(rec);
    }
    return false;
  }

  // An atomic rule called from a normal one: one leaf node, tracked as a unit.
  TV_INLINE bool leaf(Rule r, std::uint32_t end) {
    ++work_.invocations;
    if (end == kFail) {
      if constexpr (Track) {
        if (pos_ >= track_.fail_pos) track(r, pos_, attempts_at(pos_), track_.expected);
      } else {
        note(pos_, recs_.size, r);
      }
      return false;
    }
    room(1);
    recs_.push_leaf(pos_, end, r);
    pos_ = end;
    return true;
  }

  // Every recursion of the grammar passes through expression, regular_query
  // or updating_clause; they count the nesting depth.
  TV_INLINE bool nest_in() {
    if (aborted_) return false;
    if (depth_ >= kMaxNesting) {
      aborted_ = true;
      abort_pos_ = pos_;
      return false;
    }
    ++depth_;
    return true;
  }

  // ---- remembered results ------------------------------------------------
  // The bound on re-tries is kept here. Every cycle of the grammar's calls
  // passes through one of the four remembered rules (add_sub_expr below
  // every nested expression, map_literal, reading_clause, updating_clause),
  // and each runs at most once per position and pass: a second call
  // replays the first. Between a remembered rule and the remembered rules
  // below it the calls form a fixed acyclic graph, so every other rule runs
  // a bounded number of times at one position: at most three with these
  // rules (the alternatives of set_item, the operator levels re-entered by
  // the alternatives of atom at "[", REDUCE, a quantifier word, CASE, the
  // statement tried as a query and then as a standalone call). The slice
  // takes over the subscript's expression, and the tracking runs at the
  // furthest failure after the quick pass at most double the count. The
  // tests hold the quick pass and those runs together to 48 rule
  // invocations per input byte.
  //
  // A remembered rule runs from an empty tracking state, so that its effect
  // can be stored in constant size and replayed on whatever state a hit
  // meets. In the quick pass all a hit needs is whether the run may have
  // failed a rule where it starts (that failure's outermost invocation
  // depends on the caller): its failures further on were noted when it ran,
  // at or beyond the furthest failure of any later hit. "May": noting an
  // outermost invocation at the furthest failure that failed nothing there
  // adds nothing to the report, so the furthest failure lying at the start
  // when the run ends is enough.
  using MemoMark = std::conditional_t<Track, TrackState, char>;
  TV_INLINE MemoMark memo_begin() {
    if constexpr (Track) {
      const TrackState saved = track_;
      track_ = TrackState{};
      return saved;
    } else {
      return 0;
    }
  }
  // Ends a run from an empty state: returns its effect and folds it into
  // the state saved before it.
  Effect own_effect(const TrackState& saved) {
    const Effect effect{track_.expected, track_.fail_pos,
                        static_cast<std::uint8_t>(std::min<std::uint64_t>(track_.entries, 2))};
    track_ = saved;
    fold(effect);
    return effect;
  }
  // The remembered rules lie on every cycle of calls, so what memo_end adds
  // to their frames counts once per nesting level. The quick pass runs it
  // inline, which costs its small frames a little and saves a call per
  // remembered run; the tracking runs, whose frames are the larger, call it.
  TV_INLINE bool memo_end(const MemoMark& saved, std::uint32_t rec, std::uint32_t at,
                          MemoSlot slot, bool ok) {
    if constexpr (Track) {
      return memo_end_call(saved, rec, at, slot, ok);
    } else {
      return memo_end_inline(saved, rec, at, slot, ok);
    }
  }
  TV_NOINLINE bool memo_end_call(const MemoMark& saved, std::uint32_t rec, std::uint32_t at,
                                 MemoSlot slot, bool ok) {
    return memo_end_inline(saved, rec, at, slot, ok);
  }
  TV_INLINE bool memo_end_inline(const MemoMark& saved, std::uint32_t rec, std::uint32_t at,
                                 MemoSlot slot, bool ok) {
    Effect effect;
    if constexpr (Track) effect = own_effect(saved);
    if (aborted_) return false;
    const std::uint32_t index = sc_.add(at, slot);
    if constexpr (Track) sc_.effects.push_back(effect);
    MemoEntry& entry = sc_.entries[index];
    if constexpr (Track) {
      entry.fails_at_start = false;
    } else {
      entry.fails_at_start = far_ == at;
    }
    entry.end = ok ? pos_ : kFail;
    entry.loc = rec;
    entry.count = ok ? recs_.size - rec : 0;
    entry.place = ok ? Place::live : Place::none;
    if (ok) {
      // The results completed inside this one are the last ones of `live`.
      std::vector<std::uint32_t>& live = sc_.live;
      while (!live.empty() && sc_.entries[live.back()].loc >= rec) {
        MemoEntry& inner = sc_.entries[live.back()];
        inner.place = Place::inner;
        inner.parent = index;
        inner.loc -= rec;
        live.pop_back();
      }
      live.push_back(index);
      live_changed();
    }
    return ok;
  }

#define TV_INVOKE(rule, body)                                        \
  const std::uint32_t p_ = pos_;                                      \
  const Mark m_ = mark_at(p_);                                        \
  const std::uint32_t rec_ = recs_.size;                              \
  open(Rule::rule);                                                   \
  const bool ok_ = (body) ? succeed(rec_) : fail(p_, m_, rec_, Rule::rule)

#define TV_RULE(name)                                                 \
  TV_NOINLINE bool name() {                                           \
    if (aborted_) return false;                                       \
    TV_INVOKE(name, name##_body());                                   \
    return ok_;                                                       \
  }

// An operator level: its first operand is the next level down, run inline
// (name_first), so that one operand costs a few calls rather than one per
// level; later operands call the level as a function. The records are
// the same either way.
#define TV_LEVEL(name)                                                \
  TV_NOINLINE bool name() {                                           \
    if (aborted_) return false;                                       \
    return name##_first();                                            \
  }                                                                   \
  TV_INLINE bool name##_first() {                                     \
    TV_INVOKE(name, name##_body());                                   \
    return ok_;                                                       \
  }

#define TV_MEMO_RULE(name, rule, slot)                                      \
  TV_NOINLINE bool name() {                                           \
    if (aborted_) return false;                                       \
    if (!memo_) return name##_rule();                                 \
    const std::uint32_t at = pos_;                                    \
    const std::uint32_t hit = sc_.find(at, slot);                     \
    if (hit != kFail) return replay(hit, Rule::rule);                 \
    const MemoMark saved = memo_begin();                              \
    const std::uint32_t rec = recs_.size;                             \
    const bool ok = name##_rule();                                    \
    return memo_end(saved, rec, at, slot, ok);                        \
  }                                                                   \
  TV_INLINE bool name##_rule() {                                      \
    TV_INVOKE(rule, name##_body());                                   \
    return ok_;                                                       \
  }

  // ---- atomic scanners (end position, or kFail) --------------------------
  std::uint32_t word_end(std::uint32_t p) const {
    while (is_word(at(p))) ++p;
    return p;
  }
  std::uint32_t find_byte(std::uint32_t from, char c) const {
    const void* hit = from < n_ ? std::memchr(s_ + from, c, n_ - from) : nullptr;
    return hit ? static_cast<std::uint32_t>(static_cast<const char*>(hit) - s_) : kFail;
  }
  std::uint32_t scan_backtick(std::uint32_t p) const {
    if (at(p) != '`') return kFail;
    const std::uint32_t close = find_byte(p + 1, '`');
    return close == kFail ? kFail : close + 1;
  }
  std::uint32_t scan_identifier(std::uint32_t p) const {
    if (is_name_start(at(p))) {
      const std::uint32_t q = word_end(p + 1);
      return is_reserved(s_ + p, q - p) ? kFail : q;
    }
    return scan_backtick(p);
  }
  std::uint32_t scan_procedure_name(std::uint32_t p) const {
    std::uint32_t q = scan_identifier(p);
    if (q == kFail) return kFail;
    while (at(q) == '.') {
      const std::uint32_t r = scan_identifier(q + 1);
      if (r == kFail) break;
      q = r;
    }
    return q;
  }
  // (identifier ".")+, greedy, never giving a segment back.
  std::uint32_t scan_namespace(std::uint32_t p) const {
    std::uint32_t q = p;
    for (;;) {
      // The "." first: most names have none after them, and then need no
      // look-up among the reserved words.
      std::uint32_t r;
      if (is_name_start(at(q))) {
        r = word_end(q + 1);
        if (at(r) != '.' || is_reserved(s_ + q, r - q)) break;
      } else {
        r = scan_backtick(q);
        if (r == kFail || at(r) != '.') break;
      }
      q = r + 1;
    }
    return q == p ? kFail : q;
  }
  std::uint32_t scan_function_name(std::uint32_t p) const {
    std::uint32_t q = scan_namespace(p);
    if (q == kFail) q = p;
    if (!is_name_start(at(q))) return kFail;
    return word_end(q + 1);
  }
  std::uint32_t scan_parameter(std::uint32_t p) const {
    if (at(p) != '$') return kFail;
    if (is_name_start(at(p + 1))) return word_end(p + 2);
    if (!is_digit(at(p + 1))) return kFail;
    std::uint32_t q = p + 2;
    while (is_digit(at(q))) ++q;
    return q;
  }
  std::uint32_t scan_integer(std::uint32_t p) const {
    if (at(p) == '0' && at(p + 1) == 'x' && (kClass[at(p + 2)] & kHex)) {
      std::uint32_t q = p + 3;
      while (kClass[at(q)] & kHex) ++q;
      return q;
    }
    if (at(p) == '0' && at(p + 1) == 'o' && (kClass[at(p + 2)] & kOct)) {
      std::uint32_t q = p + 3;
      while (kClass[at(q)] & kOct) ++q;
      return q;
    }
    if (!is_digit(at(p))) return kFail;
    std::uint32_t q = p + 1;
    while (is_digit(at(q))) ++q;
    return q;
  }
  std::uint32_t scan_float(std::uint32_t p) const {
    if (!is_digit(at(p))) return kFail;
    std::uint32_t q = p + 1;
    while (is_digit(at(q))) ++q;
    if (at(q) != '.' || at(q + 1) == '.') return kFail;
    ++q;
    while (is_digit(at(q))) ++q;
    if (at(q) == 'e' || at(q) == 'E') {
      std::uint32_t r = q + 1;
      if (at(r) == '+' || at(r) == '-') ++r;
      if (is_digit(at(r))) q = word_end_digits(r);
    }
    return q;
  }
  std::uint32_t word_end_digits(std::uint32_t p) const {
    while (is_digit(at(p))) ++p;
    return p;
  }
  std::uint32_t scan_string(std::uint32_t p) const {
    const unsigned char quote = at(p);
    if (quote != '"' && quote != '\'') return kFail;
    const std::uint32_t close = find_byte(p + 1, static_cast<char>(quote));
    return close == kFail ? kFail : close + 1;
  }
  // A case-insensitive word followed by a word boundary.
  template <std::size_t N>
  std::uint32_t scan_word(std::uint32_t p, const char (&w)[N]) const {
    constexpr auto len = static_cast<std::uint32_t>(N - 1);
    if (!kw_at(p, w, len) || is_word(at(p + len))) return kFail;
    return p + len;
  }
  std::uint32_t scan_boolean(std::uint32_t p) const {
    if (kw_at(p, "true", 4)) return is_word(at(p + 4)) ? kFail : p + 4;
    if (kw_at(p, "false", 5)) return is_word(at(p + 5)) ? kFail : p + 5;
    return kFail;
  }
  std::uint32_t ws_plus(std::uint32_t p) const {
    if (!is_ws(at(p))) return kFail;
    while (is_ws(at(p))) ++p;
    return p;
  }
  std::uint32_t scan_null_check(std::uint32_t p) const {
    if (!kw_at(p, "is", 2)) return kFail;
    const std::uint32_t q = ws_plus(p + 2);
    if (q == kFail) return kFail;
    if (kw_at(q, "not", 3)) {
      const std::uint32_t r = ws_plus(q + 3);
      if (r != kFail) {
        const std::uint32_t e = scan_word(r, "null");
        if (e != kFail) return e;
      }
    }
    return scan_word(q, "null");
  }
  std::uint32_t scan_comment(std::uint32_t p) const {
    if (at(p) != '/') return kFail;
    if (at(p + 1) == '/') {
      const std::uint32_t nl = find_byte(p + 2, '\n');
      return nl == kFail ? n_ : nl + 1;
    }
    if (at(p + 1) != '*') return kFail;
    for (std::uint32_t q = p + 2;;) {
      const std::uint32_t star = find_byte(q, '*');
      if (star == kFail) return kFail;
      q = star + 1;
      if (at(q) == '/') return q + 1;
    }
  }

  // ---- leaves ------------------------------------------------------------
  bool procedure_name() { return leaf(Rule::procedure_name, scan_procedure_name(pos_)); }
  bool procedure_result_field() {
    return leaf(Rule::procedure_result_field, scan_identifier(pos_));
  }
  bool label_name() { return leaf(Rule::label_name, scan_identifier(pos_)); }
  bool rel_type_name() { return leaf(Rule::rel_type_name, scan_identifier(pos_)); }
  bool property_key_name() { return leaf(Rule::property_key_name, scan_identifier(pos_)); }
  bool variable() { return leaf(Rule::variable, scan_identifier(pos_)); }
  bool or_kw() { return leaf(Rule::or_kw, scan_word(pos_, "or")); }
  bool xor_kw() { return leaf(Rule::xor_kw, scan_word(pos_, "xor")); }
  bool and_kw() { return leaf(Rule::and_kw, scan_word(pos_, "and")); }
  bool not_kw() { return leaf(Rule::not_kw, scan_word(pos_, "not")); }
  bool null_check_op() { return leaf(Rule::null_check_op, scan_null_check(pos_)); }
  bool function_name() { return leaf(Rule::function_name, scan_function_name(pos_)); }
  bool namespace_() { return leaf(Rule::namespace_, scan_namespace(pos_)); }
  bool integer_literal() { return leaf(Rule::integer_literal, scan_integer(pos_)); }
  bool float_literal() { return leaf(Rule::float_literal, scan_float(pos_)); }
  bool string_literal() { return leaf(Rule::string_literal, scan_string(pos_)); }
  bool boolean_literal() { return leaf(Rule::boolean_literal, scan_boolean(pos_)); }
  bool null_literal() { return leaf(Rule::null_literal, scan_word(pos_, "null")); }
  bool parameter() { return leaf(Rule::parameter, scan_parameter(pos_)); }
  bool identifier() { return leaf(Rule::identifier, scan_identifier(pos_)); }
  bool backtick_identifier() { return leaf(Rule::backtick_identifier, scan_backtick(pos_)); }

  // ---- statements and clauses --------------------------------------------
  TV_RULE(EOI)
  bool EOI_body() { return pos_ == n_; }

  TV_RULE(cypher)
  bool cypher_body() {
    if (pos_ != 0) return false;  // SOI
    sk();
    if (!statement()) return false;
    sk();
    lit(';');
    sk();
    return EOI();
  }

  TV_RULE(statement)
  bool statement_body() { return regular_query() || standalone_call(); }

  TV_NOINLINE bool regular_query() {
    if (!nest_in()) return false;
    TV_INVOKE(regular_query, regular_query_body());
    --depth_;
    return ok_;
  }
  bool regular_query_body() {
    if (!single_query()) return false;
    sk();
    TV_STAR(union_clause());
    return true;
  }

  TV_RULE(union_clause)
  bool union_clause_body() {
    if (!kw("union")) return false;
    sk();
    kw("all");
    sk();
    return single_query();
  }

  TV_RULE(single_query)
  bool single_query_body() { return multi_part_query() || single_part_query(); }

  TV_RULE(single_part_query)
  bool single_part_query_body() {
    if (reading_clause()) {
      sk();
      TV_STAR(reading_clause());
      sk();
      TV_STAR(updating_clause());
      sk();
      return_clause();
      return true;
    }
    if (updating_clause()) {
      sk();
      TV_STAR(updating_clause());
      sk();
      return_clause();
      return true;
    }
    return return_clause();
  }

  // reading_clause* updating_clause* with_clause, one part before a WITH.
  bool query_part() {
    TV_MARK(m);
    TV_STAR(reading_clause());
    sk();
    TV_STAR(updating_clause());
    sk();
    if (with_clause()) return true;
    TV_RESET(m);
    return false;
  }

  TV_RULE(multi_part_query)
  bool multi_part_query_body() {
    if (!query_part()) return false;
    sk();
    TV_STAR(query_part());
    sk();
    TV_STAR(reading_clause());
    sk();
    TV_STAR(updating_clause());
    sk();
    return_clause();
    return true;
  }

  TV_MEMO_RULE(reading_clause, reading_clause, kMemoReading)
  bool reading_clause_body() {
    const unsigned char c = cur_lower();
    return (GN(c == 'm' || c == 'o' || may_skip(cur()), match_clause) && match_clause()) ||
           (G(c == 'u') && unwind_clause()) ||
           (G(c == 'c') && call_subquery()) || (G(c == 'c') && in_query_call());
  }

  TV_RULE(call_subquery)
  bool call_subquery_body() {
    return kw("call") && S() && lit('{') && S() && regular_query() && S() && lit('}');
  }

  TV_RULE(match_clause)
  bool match_clause_body() {
    kw("optional");
    sk();
    if (!(kw("match") && S() && pattern())) return false;
    sk();
    where_clause();
    return true;
  }

  TV_RULE(unwind_clause)
  bool unwind_clause_body() {
    return kw("unwind") && S() && expression() && S() && kw("as") && S() && variable();
  }

  // The body shared by in_query_call and standalone_call.
  bool call_body() {
    if (!(kw("call") && S() && explicit_procedure_invocation())) return false;
    sk();
    TV_OPT(kw("yield") && S() && yield_items());
    return true;
  }
  TV_RULE(in_query_call)
  bool in_query_call_body() { return call_body(); }
  TV_RULE(standalone_call)
  bool standalone_call_body() { return call_body(); }

  // expression ("," expression)*
  bool expression_list() {
    if (!expression()) return false;
    sk();
    TV_STAR(lit(',') && S() && expression());
    return true;
  }

  TV_RULE(explicit_procedure_invocation)
  bool explicit_procedure_invocation_body() {
    if (!(procedure_name() && S() && lit('('))) return false;
    sk();
    TV_OPT(expression_list());
    sk();
    return lit(')');
  }

  TV_RULE(yield_items)
  bool yield_items_body() {
    if (!yield_item()) return false;
    sk();
    TV_STAR(lit(',') && S() && yield_item());
    return true;
  }

  TV_RULE(yield_item)
  bool yield_item_body() {
    TV_OPT(procedure_result_field() && S() && kw("as"));
    sk();
    return variable();
  }

  TV_NOINLINE bool updating_clause() {
    if (!nest_in()) return false;
    const bool ok = updating_clause_memo();
    --depth_;
    return ok;
  }
  TV_MEMO_RULE(updating_clause_memo, updating_clause, kMemoUpdating)
  bool updating_clause_memo_body() {
    const unsigned char c = cur_lower();
    return (GN(c == 'c', create_clause) && create_clause()) || (G(c == 'm') && merge_clause()) ||
           (G(c == 'f') && foreach_clause()) || (G(c == 's') && set_clause()) ||
           (G(c == 'r') && remove_clause()) || (G(c == 'd' || may_skip(cur())) && delete_clause());
  }

  TV_RULE(foreach_clause)
  bool foreach_clause_body() {
    if (!(kw("foreach") && S() && lit('(') && S() && variable() && S() && kw("in") && S() &&
          expression() && S() && lit('|') && S() && updating_clause())) {
      return false;
    }
    sk();
    TV_STAR(updating_clause());
    sk();
    return lit(')');
  }

  TV_RULE(create_clause)
  bool create_clause_body() { return kw("create") && S() && pattern(); }

  TV_RULE(merge_clause)
  bool merge_clause_body() {
    if (!(kw("merge") && S() && pattern_part())) return false;
    sk();
    TV_STAR(on_match_or_create());
    return true;
  }

  TV_RULE(on_match_or_create)
  bool on_match_or_create_body() {
    if (!kw("on")) return false;
    sk();
    TV_MARK(m);
    if (kw("match") && S() && set_clause()) return true;
    TV_RESET(m);
    return kw("create") && S() && set_clause();
  }

  TV_RULE(set_clause)
  bool set_clause_body() {
    if (!(kw("set") && S() && set_item())) return false;
    sk();
    TV_STAR(lit(',') && S() && set_item());
    return true;
  }

  TV_RULE(set_item)
  bool set_item_body() {
    TV_MARK(m);
    if (property_expression() && S() && lit('=') && S() && expression()) return true;
    TV_RESET(m);
    if (variable() && S() && lit('=') && S() && expression()) return true;
    TV_RESET(m);
    if (!(variable() && S())) return false;
    TV_MARK(after);
    if (lit2('+', '=') && S() && expression()) return true;
    TV_RESET(after);
    return node_labels();
  }

  TV_RULE(remove_clause)
  bool remove_clause_body() {
    if (!(kw("remove") && S() && remove_item())) return false;
    sk();
    TV_STAR(lit(',') && S() && remove_item());
    return true;
  }

  TV_RULE(remove_item)
  bool remove_item_body() {
    TV_MARK(m);
    if (variable() && S() && node_labels()) return true;
    TV_RESET(m);
    return property_expression();
  }

  TV_RULE(delete_clause)
  bool delete_clause_body() {
    kw("detach");
    sk();
    return kw("delete") && S() && expression_list();
  }

  TV_RULE(with_clause)
  bool with_clause_body() {
    if (!kw("with")) return false;
    sk();
    kw("distinct");
    sk();
    if (!return_body()) return false;
    sk();
    where_clause();
    return true;
  }

  TV_RULE(return_clause)
  bool return_clause_body() {
    if (!kw("return")) return false;
    sk();
    kw("distinct");
    sk();
    return return_body();
  }

  TV_RULE(return_body)
  bool return_body_body() {
    if (!return_items()) return false;
    sk();
    order_clause();
    sk();
    skip_clause();
    sk();
    limit_clause();
    return true;
  }

  TV_RULE(return_items)
  bool return_items_body() {
    if (lit('*')) return true;
    if (!return_item()) return false;
    sk();
    TV_STAR(lit(',') && S() && return_item());
    return true;
  }

  TV_RULE(return_item)
  bool return_item_body() {
    if (!expression()) return false;
    sk();
    TV_OPT(kw("as") && S() && variable());
    return true;
  }

  TV_RULE(order_clause)
  bool order_clause_body() {
    if (!(kw("order") && S() && kw("by") && S() && sort_item())) return false;
    sk();
    TV_STAR(lit(',') && S() && sort_item());
    return true;
  }

  TV_RULE(sort_item)
  bool sort_item_body() {
    if (!expression()) return false;
    sk();
    if (!kw("ascending") && !kw("asc") && !kw("descending")) kw("desc");
    return true;
  }

  TV_RULE(skip_clause)
  bool skip_clause_body() { return kw("skip") && S() && expression(); }
  TV_RULE(limit_clause)
  bool limit_clause_body() { return kw("limit") && S() && expression(); }
  TV_RULE(where_clause)
  bool where_clause_body() { return kw("where") && S() && expression(); }

  // ---- patterns ----------------------------------------------------------
  TV_RULE(pattern)
  bool pattern_body() {
    if (!pattern_part()) return false;
    sk();
    TV_STAR(lit(',') && S() && pattern_part());
    return true;
  }

  TV_RULE(pattern_part)
  bool pattern_part_body() {
    TV_OPT(variable() && S() && lit('='));
    sk();
    return pattern_element();
  }

  // node_pattern (relationship_pattern node_pattern)*, also inside shortest paths.
  bool path_chain() {
    if (!node_pattern()) return false;
    sk();
    TV_STAR(relationship_pattern() && S() && node_pattern());
    return true;
  }

  TV_RULE(pattern_element)
  bool pattern_element_body() {
    const unsigned char c = cur_lower();
    return (GN(c == 'a' || c == 's', shortest_path_call) && shortest_path_call()) || path_chain();
  }

  TV_RULE(node_pattern)
  bool node_pattern_body() {
    if (!lit('(')) return false;
    sk();
    variable();
    sk();
    node_labels();
    sk();
    properties();
    sk();
    return lit(')');
  }

  TV_RULE(node_labels)
  bool node_labels_body() {
    if (!(lit(':') && S() && label_name())) return false;
    sk();
    TV_STAR(lit(':') && S() && label_name());
    return true;
  }

  TV_RULE(relationship_pattern)
  bool relationship_pattern_body() {
    left_arrow();
    sk();
    TV_MARK(m);
    if (lit('-') && S() && lit('[')) {
      sk();
      variable();
      sk();
      rel_types();
      sk();
      range_literal();
      sk();
      properties();
      sk();
      if (lit(']') && S() && lit('-')) {
        sk();
        right_arrow();
        return true;
      }
    }
    TV_RESET(m);
    if (!lit2('-', '-')) return false;
    sk();
    right_arrow();
    return true;
  }

  TV_RULE(left_arrow)
  bool left_arrow_body() { return lit('<'); }
  TV_RULE(right_arrow)
  bool right_arrow_body() { return lit('>'); }

  TV_RULE(rel_types)
  bool rel_types_body() {
    if (!(lit(':') && S() && rel_type_name())) return false;
    sk();
    TV_STAR(lit('|') && S() && (lit(':'), S()) && rel_type_name());
    return true;
  }

  TV_RULE(range_literal)
  bool range_literal_body() {
    if (!lit('*')) return false;
    sk();
    if (integer_literal()) {
      sk();
      TV_MARK(m);
      if (lit2('.', '.')) {
        sk();
        integer_literal();
      } else {
        TV_RESET(m);
      }
    }
    return true;
  }

  TV_RULE(properties)
  bool properties_body() {
    const unsigned char c = cur();
    return (GN(c == '{', map_literal) && map_literal()) || (G(c == '$') && parameter());
  }

  TV_RULE(shortest_path_call)
  bool shortest_path_call_body() {
    return (kw("allshortestpaths") || kw("shortestpath")) && S() && lit('(') && S() &&
           path_chain() && S() && lit(')');
  }

  TV_RULE(pattern_comprehension)
  bool pattern_comprehension_body() {
    if (!(lit('[') && S() && pattern_element())) return false;
    sk();
    TV_OPT(kw("where") && S() && expression());
    sk();
    return lit('|') && S() && expression() && S() && lit(']');
  }

  // ---- expressions -------------------------------------------------------
  TV_NOINLINE bool expression() {
    if (!nest_in()) return false;
    TV_INVOKE(expression, or_expr_first());
    --depth_;
    return ok_;
  }

  TV_LEVEL(or_expr)
  TV_INLINE bool or_expr_body() {
    if (!xor_expr_first()) return false;
    sk();
    TV_STAR(GO(cur_lower() == 'o', or_kw) && or_kw() && S() && xor_expr());
    return true;
  }

  TV_LEVEL(xor_expr)
  TV_INLINE bool xor_expr_body() {
    if (!and_expr_first()) return false;
    sk();
    TV_STAR(GO(cur_lower() == 'x', xor_kw) && xor_kw() && S() && and_expr());
    return true;
  }

  TV_LEVEL(and_expr)
  TV_INLINE bool and_expr_body() {
    if (!not_expr_first()) return false;
    sk();
    TV_STAR(GO(cur_lower() == 'a', and_kw) && and_kw() && S() && not_expr());
    return true;
  }

  TV_LEVEL(not_expr)
  TV_INLINE bool not_expr_body() {
    TV_STAR(GN(cur_lower() == 'n', not_kw) && not_kw());
    sk();
    return comparison_expr_first();
  }

  bool comparison_may_follow() const {
    const unsigned char c = cur();
    const unsigned char l = c | 0x20;
    return c == '<' || c == '>' || c == '=' || l == 'i' || l == 's' || l == 'e' || l == 'c';
  }

  TV_LEVEL(comparison_expr)
  TV_INLINE bool comparison_expr_body() {
    if (!add_sub_expr()) return false;
    sk();
    TV_STAR(GO(comparison_may_follow(), comparison_op) && comparison_op() && S() &&
            add_sub_expr());
    return true;
  }

  TV_RULE(comparison_op)
  bool comparison_op_body() {
    if (lit2('<', '=') || lit2('>', '=') || lit2('<', '>') || lit('<') || lit('>') ||
        lit2('=', '~') || lit('=')) {
      return true;
    }
    // The word operators: the boundary test follows the word directly.
    TV_MARK(m);
    if (kw("in") && boundary()) return true;
    TV_RESET(m);
    if (kw("starts") && S() && kw("with") && boundary()) return true;
    TV_RESET(m);
    if (kw("ends") && S() && kw("with") && boundary()) return true;
    TV_RESET(m);
    return kw("contains") && boundary();
  }

  TV_MEMO_RULE(add_sub_expr, add_sub_expr, kMemoAddSub)
  bool add_sub_expr_body() {
    if (!mul_div_expr_first()) return false;
    sk();
    TV_STAR((lit('+') || lit('-')) && S() && mul_div_expr());
    return true;
  }

  TV_LEVEL(mul_div_expr)
  TV_INLINE bool mul_div_expr_body() {
    if (!mod_expr_first()) return false;
    sk();
    TV_STAR((lit('*') || lit('/')) && S() && mod_expr());
    return true;
  }

  TV_LEVEL(mod_expr)
  TV_INLINE bool mod_expr_body() {
    if (!power_expr_first()) return false;
    sk();
    TV_STAR(lit('%') && S() && power_expr());
    return true;
  }

  TV_LEVEL(power_expr)
  TV_INLINE bool power_expr_body() {
    if (!unary_expr_first()) return false;
    sk();
    TV_STAR(lit('^') && S() && unary_expr());
    return true;
  }

  TV_LEVEL(unary_expr)
  TV_INLINE bool unary_expr_body() {
    lit('-');
    sk();
    return postfix_expr_first();
  }

  bool postfix_may_follow() const {
    const unsigned char c = cur();
    return c == '.' || c == '[' || (c | 0x20) == 'i';
  }

  TV_LEVEL(postfix_expr)
  TV_INLINE bool postfix_expr_body() {
    if (!atom()) return false;
    sk();
    TV_STAR(GO(postfix_may_follow(), postfix_op) && postfix_op());
    return true;
  }

  TV_RULE(postfix_op)
  bool postfix_op_body() {
    const unsigned char c = cur();
    return (GN((c | 0x20) == 'i', null_check_op) && null_check_op()) ||
           (G(c == '.') && property_lookup()) || (G(c == '[') && subscript_or_slice());
  }

  // subscript_op / list_slice_op. Both begin with "[" expression, and the
  // quick pass reads that once: where the subscript fails, its record turns
  // into the slice's, which would start there too, and the slice goes on
  // with what it holds. The tracking runs try the two in turn, the slice
  // taking over the subscript's expression (bracket_expression).
  bool subscript_or_slice() {
    if constexpr (!Track) {
      if (memo_) return bracket_op();
    }
    return subscript_op() || list_slice_op();
  }
  TV_NOINLINE bool bracket_op() {
    if (aborted_) return false;
    const std::uint32_t p = pos_;
    const std::uint32_t rec = recs_.size;
    open(Rule::subscript_op);
    lit('[');
    sk();
    const bool inner = expression();
    sk();
    if (inner && lit(']')) return succeed(rec);
    note(p, rec, Rule::subscript_op);
    work_.invocations += 2;  // the slice, and the expression it takes over
    recs_.data[rec].rule = Rule::list_slice_op;
    if (lit2('.', '.')) {
      sk();
      expression();
      sk();
      if (lit(']')) return succeed(rec);
    }
    return fail(p, Mark{}, rec, Rule::list_slice_op);
  }

  TV_RULE(property_lookup)
  bool property_lookup_body() { return lit('.') && S() && property_key_name(); }

  // postfix_op tries list_slice_op where subscript_op failed, and both begin
  // with "[" expression: the slice takes over the subscript's expression as
  // it stands (its records lie where the slice's would, its effect on the
  // failure tracking is folded in again), instead of parsing it twice. Like
  // the remembered rules, this is off when results are not remembered.
  TV_RULE(subscript_op)
  bool subscript_op_body() { return lit('[') && S() && bracket_expression() && S() && lit(']'); }

  bool bracket_expression() {
    if (!memo_) return expression();
    const std::uint32_t at = pos_;
    const std::uint32_t rec = recs_.size;
    const MemoMark saved = memo_begin();
    const bool ok = expression();
    if constexpr (Track) {
      bracket_.effect = own_effect(saved);
    }
    bracket_.at = aborted_ ? kFail : at;
    bracket_.rec = rec;
    bracket_.end = ok ? pos_ : kFail;
    bracket_.count = recs_.size - rec;
    return ok;
  }

  TV_RULE(list_slice_op)
  bool list_slice_op_body() {
    if (!lit('[')) return false;
    sk();
    if (bracket_.at == pos_ && bracket_.rec == recs_.size) {
      bracket_.at = kFail;
      ++work_.invocations;
      if constexpr (Track) fold(bracket_.effect);
      if (bracket_.end != kFail) {
        rejoin(bracket_.rec, bracket_.count);
        pos_ = bracket_.end;
      }
    } else {
      expression();
    }
    sk();
    if (!lit2('.', '.')) return false;
    sk();
    expression();
    sk();
    return lit(']');
  }

  TV_RULE(atom)
  bool atom_body() {
    const unsigned char c = cur();
    const unsigned char l = c | 0x20;
    const bool name = is_name_start(c) || c == '`';
    return (GN(l == 'r', reduce_expression) && reduce_expression()) ||
           (G(l == 'a' || l == 's') && shortest_path_call()) ||
           (G(is_digit(c) || c == '"' || c == '\'' || l == 't' || l == 'f' || l == 'n' ||
              c == '[' || c == '{') &&
            literal()) ||
           (G(c == '$') && parameter()) || (G(l == 'c') && case_expression()) ||
           (G(c == '[') && pattern_comprehension()) || (G(c == '[') && list_comprehension()) ||
           (G(l == 'a' || l == 'n' || l == 's') && quantifier_expression()) ||
           (G(l == 'e') && exists_subquery()) || (G(l == 'c') && count_subquery()) ||
           (G(l == 'c') && collect_subquery()) || (G(l == 'c') && count_star()) ||
           (G(name && call_follows()) && function_invocation()) || (G(name) && variable()) ||
           (G(c == '(') && parenthesized_expr());
  }

  // A name is a call only where "(" follows it.
  bool call_follows() const {
    std::uint32_t q = scan_function_name(pos_);
    if (q == kFail) return false;
    if (is_ws(at(q)) || at(q) == '/') q = static_cast<std::uint32_t>(skip_impl(s_, n_, q));
    return at(q) == '(';
  }

  TV_RULE(parenthesized_expr)
  bool parenthesized_expr_body() { return lit('(') && S() && expression() && S() && lit(')'); }

  TV_RULE(count_star)
  bool count_star_body() {
    return kw("count") && S() && lit('(') && S() && lit('*') && S() && lit(')');
  }

  TV_RULE(function_invocation)
  bool function_invocation_body() {
    if (!(function_name() && S() && lit('('))) return false;
    sk();
    kw("distinct");
    sk();
    TV_OPT(expression_list());
    sk();
    return lit(')');
  }

  TV_RULE(reduce_expression)
  bool reduce_expression_body() {
    return kw("reduce") && S() && lit('(') && S() && variable() && S() && lit('=') && S() &&
           expression() && S() && lit(',') && S() && variable() && S() && kw("in") && S() &&
           expression() && S() && lit('|') && S() && expression() && S() && lit(')');
  }

  bool case_branch() {
    return kw("when") && S() && expression() && S() && kw("then") && S() && expression();
  }

  TV_RULE(case_expression)
  bool case_expression_body() {
    if (!kw("case")) return false;
    sk();
    expression();
    sk();
    if (!case_branch()) return false;
    sk();
    TV_STAR(case_branch());
    sk();
    TV_OPT(kw("else") && S() && expression());
    sk();
    return kw("end");
  }

  TV_RULE(list_comprehension)
  bool list_comprehension_body() {
    if (!(lit('[') && S() && filter_expression())) return false;
    sk();
    TV_OPT(lit('|') && S() && expression());
    sk();
    return lit(']');
  }

  TV_RULE(filter_expression)
  bool filter_expression_body() {
    if (!id_in_coll()) return false;
    sk();
    TV_OPT(kw("where") && S() && expression());
    return true;
  }

  TV_RULE(id_in_coll)
  bool id_in_coll_body() { return variable() && S() && kw("in") && S() && expression(); }

  TV_RULE(quantifier_expression)
  bool quantifier_expression_body() {
    return (kw("all") || kw("any") || kw("none") || kw("single")) && S() && lit('(') && S() &&
           filter_expression() && S() && lit(')');
  }

  TV_RULE(exists_subquery)
  bool exists_subquery_body() {
    return kw("exists") && S() && lit('{') && S() && pattern() && S() && lit('}');
  }

  TV_RULE(count_subquery)
  bool count_subquery_body() {
    return kw("count") && S() && lit('{') && S() && regular_query() && S() && lit('}');
  }

  TV_RULE(collect_subquery)
  bool collect_subquery_body() {
    return kw("collect") && S() && lit('{') && S() && regular_query() && S() && lit('}');
  }

  TV_RULE(literal)
  bool literal_body() {
    const unsigned char c = cur();
    const unsigned char l = c | 0x20;
    return (GN(is_digit(c), float_literal) && float_literal()) ||
           (G(is_digit(c)) && integer_literal()) ||
           (G(c == '"' || c == '\'') && string_literal()) ||
           (G(l == 't' || l == 'f') && boolean_literal()) || (G(l == 'n') && null_literal()) ||
           (G(c == '[') && list_literal()) || (G(c == '{') && map_literal());
  }

  TV_RULE(list_literal)
  bool list_literal_body() {
    if (!lit('[')) return false;
    sk();
    TV_OPT(expression_list());
    sk();
    return lit(']');
  }

  TV_MEMO_RULE(map_literal, map_literal, kMemoMap)
  bool map_literal_body() {
    if (!lit('{')) return false;
    sk();
    if (property_key_value_pair()) {
      sk();
      TV_STAR(lit(',') && S() && property_key_value_pair());
    }
    sk();
    return lit('}');
  }

  TV_RULE(property_key_value_pair)
  bool property_key_value_pair_body() {
    return property_key_name() && S() && lit(':') && S() && expression();
  }

  TV_RULE(property_expression)
  bool property_expression_body() {
    if (!(variable() && S() && property_lookup())) return false;
    sk();
    TV_STAR(property_lookup());
    return true;
  }

  // Only ever the start rule: inside names the reserved-word test is a scan.
  TV_RULE(keyword)
  bool keyword_body() {
    bool matched = false;
    for (std::string_view w : kReserved) {
      const auto len = static_cast<std::uint32_t>(w.size());
      if (kw_at(pos_, w.data(), len)) {
        pos_ += len;
        matched = true;
        break;
      }
    }
    if (!matched) return false;
    sk();
    return boundary();
  }

#undef TV_INVOKE
#undef TV_RULE
#undef TV_MEMO_RULE
#undef TV_LEVEL

  // ---- state -------------------------------------------------------------
  const char* s_;
  std::uint32_t n_;
  std::uint32_t pos_ = 0;
  RecordBuffer recs_;
  Scratch& sc_;
  bool memo_;
  bool aborted_ = false;
  std::size_t depth_ = 0;
  std::uint32_t abort_pos_ = 0;
  bool forwards_ = false;
  struct BracketResult {
    std::uint32_t at = kFail;  // where the expression began, kFail when none is kept
    std::uint32_t rec = 0;
    std::uint32_t end = kFail;
    std::uint32_t count = 0;
    Effect effect;
  } bracket_;
  TrackState track_;
  std::uint32_t far_ = 0;
  RuleSet outers_;
  std::uint32_t outer_rec_ = kFail;  // the outermost open record found last
  std::uint32_t live_top_ = 0;
  detail::ParseWork work_;
};

template <Tracking T>
bool Recognizer<T>::run(Rule start) {
  bool ok = false;
  switch (start) {
    case Rule::WHITESPACE:
      // Silent rules run as an atomic region and leave no node.
      if (is_ws(cur())) {
        ++pos_;
        ok = true;
      }
      break;
    case Rule::COMMENT: {
      const std::uint32_t end = scan_comment(pos_);
      if (end != kFail) {
        pos_ = end;
        ok = true;
      }
      break;
    }
    case Rule::EOI: ok = EOI(); break;
    case Rule::cypher: ok = cypher(); break;
    case Rule::statement: ok = statement(); break;
    case Rule::regular_query: ok = regular_query(); break;
    case Rule::union_clause: ok = union_clause(); break;
    case Rule::single_query: ok = single_query(); break;
    case Rule::single_part_query: ok = single_part_query(); break;
    case Rule::multi_part_query: ok = multi_part_query(); break;
    case Rule::reading_clause: ok = reading_clause(); break;
    case Rule::call_subquery: ok = call_subquery(); break;
    case Rule::match_clause: ok = match_clause(); break;
    case Rule::unwind_clause: ok = unwind_clause(); break;
    case Rule::in_query_call: ok = in_query_call(); break;
    case Rule::standalone_call: ok = standalone_call(); break;
    case Rule::explicit_procedure_invocation: ok = explicit_procedure_invocation(); break;
    case Rule::procedure_name: ok = procedure_name(); break;
    case Rule::yield_items: ok = yield_items(); break;
    case Rule::yield_item: ok = yield_item(); break;
    case Rule::procedure_result_field: ok = procedure_result_field(); break;
    case Rule::updating_clause: ok = updating_clause(); break;
    case Rule::foreach_clause: ok = foreach_clause(); break;
    case Rule::create_clause: ok = create_clause(); break;
    case Rule::merge_clause: ok = merge_clause(); break;
    case Rule::on_match_or_create: ok = on_match_or_create(); break;
    case Rule::set_clause: ok = set_clause(); break;
    case Rule::set_item: ok = set_item(); break;
    case Rule::remove_clause: ok = remove_clause(); break;
    case Rule::remove_item: ok = remove_item(); break;
    case Rule::delete_clause: ok = delete_clause(); break;
    case Rule::with_clause: ok = with_clause(); break;
    case Rule::return_clause: ok = return_clause(); break;
    case Rule::return_body: ok = return_body(); break;
    case Rule::return_items: ok = return_items(); break;
    case Rule::return_item: ok = return_item(); break;
    case Rule::order_clause: ok = order_clause(); break;
    case Rule::sort_item: ok = sort_item(); break;
    case Rule::skip_clause: ok = skip_clause(); break;
    case Rule::limit_clause: ok = limit_clause(); break;
    case Rule::where_clause: ok = where_clause(); break;
    case Rule::pattern: ok = pattern(); break;
    case Rule::pattern_part: ok = pattern_part(); break;
    case Rule::pattern_element: ok = pattern_element(); break;
    case Rule::node_pattern: ok = node_pattern(); break;
    case Rule::node_labels: ok = node_labels(); break;
    case Rule::label_name: ok = label_name(); break;
    case Rule::relationship_pattern: ok = relationship_pattern(); break;
    case Rule::left_arrow: ok = left_arrow(); break;
    case Rule::right_arrow: ok = right_arrow(); break;
    case Rule::rel_types: ok = rel_types(); break;
    case Rule::rel_type_name: ok = rel_type_name(); break;
    case Rule::range_literal: ok = range_literal(); break;
    case Rule::properties: ok = properties(); break;
    case Rule::expression: ok = expression(); break;
    case Rule::or_kw: ok = or_kw(); break;
    case Rule::xor_kw: ok = xor_kw(); break;
    case Rule::and_kw: ok = and_kw(); break;
    case Rule::not_kw: ok = not_kw(); break;
    case Rule::or_expr: ok = or_expr(); break;
    case Rule::xor_expr: ok = xor_expr(); break;
    case Rule::and_expr: ok = and_expr(); break;
    case Rule::not_expr: ok = not_expr(); break;
    case Rule::comparison_expr: ok = comparison_expr(); break;
    case Rule::comparison_op: ok = comparison_op(); break;
    case Rule::add_sub_expr: ok = add_sub_expr(); break;
    case Rule::mul_div_expr: ok = mul_div_expr(); break;
    case Rule::mod_expr: ok = mod_expr(); break;
    case Rule::power_expr: ok = power_expr(); break;
    case Rule::unary_expr: ok = unary_expr(); break;
    case Rule::postfix_expr: ok = postfix_expr(); break;
    case Rule::null_check_op: ok = null_check_op(); break;
    case Rule::postfix_op: ok = postfix_op(); break;
    case Rule::property_lookup: ok = property_lookup(); break;
    case Rule::subscript_op: ok = subscript_op(); break;
    case Rule::list_slice_op: ok = list_slice_op(); break;
    case Rule::atom: ok = atom(); break;
    case Rule::parenthesized_expr: ok = parenthesized_expr(); break;
    case Rule::count_star: ok = count_star(); break;
    case Rule::function_invocation: ok = function_invocation(); break;
    case Rule::function_name: ok = function_name(); break;
    case Rule::namespace_: ok = namespace_(); break;
    case Rule::reduce_expression: ok = reduce_expression(); break;
    case Rule::shortest_path_call: ok = shortest_path_call(); break;
    case Rule::case_expression: ok = case_expression(); break;
    case Rule::list_comprehension: ok = list_comprehension(); break;
    case Rule::filter_expression: ok = filter_expression(); break;
    case Rule::id_in_coll: ok = id_in_coll(); break;
    case Rule::quantifier_expression: ok = quantifier_expression(); break;
    case Rule::exists_subquery: ok = exists_subquery(); break;
    case Rule::pattern_comprehension: ok = pattern_comprehension(); break;
    case Rule::count_subquery: ok = count_subquery(); break;
    case Rule::collect_subquery: ok = collect_subquery(); break;
    case Rule::literal: ok = literal(); break;
    case Rule::integer_literal: ok = integer_literal(); break;
    case Rule::float_literal: ok = float_literal(); break;
    case Rule::string_literal: ok = string_literal(); break;
    case Rule::boolean_literal: ok = boolean_literal(); break;
    case Rule::null_literal: ok = null_literal(); break;
    case Rule::list_literal: ok = list_literal(); break;
    case Rule::map_literal: ok = map_literal(); break;
    case Rule::property_key_value_pair: ok = property_key_value_pair(); break;
    case Rule::property_key_name: ok = property_key_name(); break;
    case Rule::property_expression: ok = property_expression(); break;
    case Rule::parameter: ok = parameter(); break;
    case Rule::variable: ok = variable(); break;
    case Rule::identifier: ok = identifier(); break;
    case Rule::backtick_identifier: ok = backtick_identifier(); break;
    case Rule::keyword: ok = keyword(); break;
  }
  return ok && !aborted_;
}

// Runs each of `rules` at `at`, from an empty tracking state, and returns
// the rules their runs leave at `at`: with `rules` the outermost rules that
// the quick pass found at the furthest failure, the expected rules of the
// report. The runs share the remembered results; one that matches leaves
// its records, which the next run starts after.
template <Tracking T>
RuleSet Recognizer<T>::expected_at(std::uint32_t at, RuleSet rules) {
  RuleSet out;
  for (Rule r : rules.rules()) {
    pos_ = at;
    track_ = TrackState{};
    bracket_.at = kFail;
    run(r);
    if (track_.fail_pos == at) out = out | track_.expected;
  }
  return out;
}

#undef G
#undef GN
#undef GO
#undef TV_STAR
#undef TV_OPT
#undef TV_MARK
#undef TV_RESET

// ---- failure report -------------------------------------------------------

ParseFailure make_failure(std::string_view input, std::size_t offset, std::vector<Rule> expected,
                          ParseFailure::Limit limit) {
  const auto* s = reinterpret_cast<const unsigned char*>(input.data());
  const std::size_t n = input.size();
  ParseFailure f;
  f.offset = offset;
  f.limit = limit;
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  f.expected = std::move(expected);

  // Columns count characters; a line feed starts a new line, so a carriage
  // return before it never shows, and any other one counts as a column. No
  // character holds a line feed, so only the last line needs walking.
  std::uint32_t line = 1, column = 1;
  std::size_t line_start = 0;
  for (const void* nl; (nl = std::memchr(s + line_start, '\n', offset - line_start));) {
    line_start = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - s) + 1;
    ++line;
  }
  for (std::size_t i = line_start; i < offset;) {
    // Runs of ASCII, which most lines are, eight bytes at a time.
    std::uint64_t eight;
    if (offset - i >= 8 && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080ull) == 0)) {
      column += 8;
      i += 8;
      continue;
    }
    ++column;
    i += char_len(s, i, n);
  }
  f.line = line;
  f.column = column;

  const void* nl = offset < n ? std::memchr(s + offset, '\n', n - offset) : nullptr;
  const std::size_t line_end =
      nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - s) + 1 : n;
  std::size_t shown_end = line_end;
  if (limit == ParseFailure::Limit::length) {
    // Do not copy a whole oversized input into the report.
    shown_end = std::min<std::size_t>(line_end, line_start + 200);
    while (shown_end > line_start && shown_end < n && (s[shown_end] & 0xC0) == 0x80) --shown_end;
  }
  const bool show_breaks = offset < n && (s[offset] == '\n' || s[offset] == '\r');
  f.line_text.reserve(shown_end - line_start);
  // The line holds a line feed only at its end; carriage returns anywhere.
  for (std::size_t i = line_start; i < shown_end;) {
    const void* cr = std::memchr(s + i, '\r', shown_end - i);
    const std::size_t run_end =
        cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - s) : shown_end;
    std::size_t text_end = run_end;
    const bool feed = text_end > i && s[text_end - 1] == '\n';
    if (feed) --text_end;
    f.line_text.append(reinterpret_cast<const char*>(s + i), text_end - i);
    if (feed && show_breaks) f.line_text += "\u240A";
    if (cr) {
      if (show_breaks) f.line_text += "\u240D";
      i = run_end + 1;
    } else {
      i = run_end;
    }
  }
  return f;
}

// Resolves the forwards of a parse: each is replaced by the records of the
// result it stands for (which may hold forwards again), and the sizes of the
// records around forwards are counted anew, in one pass over the finished
// tree. Subtrees without a forward are copied as they are.
detail::RecordArray resolve_forwards(const RecordBuffer& records, const RecordBuffer& grave_list,
                                     std::uint32_t& count) {
  const Record* grave = grave_list.data.get();
  struct Source {
    const Record* base;
    std::uint32_t next;
    std::uint32_t end;
    std::size_t open_floor;  // the first entry of `open` that this source made
  };
  struct Open {
    std::uint32_t dest;
    std::uint32_t end;  // just past its subtree, in its source
  };
  // Every record of the grave is used at most once, so this is enough.
  detail::RecordArray out = allocate_records(std::size_t{records.size} + grave_list.size);
  std::uint32_t n = 0;
  // The forwards of each source lie where their rule says; a subtree that
  // holds none before the next one is copied whole.
  auto next_forward = [](const Record* base, std::uint32_t from, std::uint32_t end) {
    while (from < end && base[from].rule != kForward) ++from;
    return from;
  };
  std::vector<Source> sources{Source{records.data.get(), 0, records.size, 0}};
  std::vector<std::uint32_t> forwards{next_forward(records.data.get(), 0, records.size)};
  std::vector<Open> open;
  while (!sources.empty()) {
    Source& src = sources.back();
    while (open.size() > src.open_floor && open.back().end <= src.next) {
      out[open.back().dest].size = n - open.back().dest - 1;
      open.pop_back();
    }
    if (src.next == src.end) {
      sources.pop_back();
      forwards.pop_back();
      continue;
    }
    const Record& r = src.base[src.next];
    if (r.rule == kForward) {
      ++src.next;
      forwards.back() = next_forward(src.base, src.next, src.end);
      const std::uint32_t at = r.end;
      const std::uint32_t end = at + grave[at].size + 1;
      sources.push_back(Source{grave, at, end, open.size()});
      forwards.push_back(next_forward(grave, at, end));
      continue;
    }
    const std::uint32_t subtree_end = src.next + r.size + 1;
    if (forwards.back() >= subtree_end) {
      std::memcpy(out.get() + n, src.base + src.next, std::size_t{r.size + 1} * sizeof(Record));
      n += r.size + 1;
      src.next = subtree_end;
      continue;
    }
    open.push_back(Open{n, subtree_end});
    out[n++] = r;
    ++src.next;
  }
  count = n;
  return out;
}

template <Tracking T>
ParseTree make_tree(std::string_view input, Recognizer<T>& pass, const Scratch& scratch) {
  RecordBuffer& records = pass.records();
  auto data = std::make_unique<detail::TreeData>();
  data->input = input;
  if (pass.forwards()) {
    data->records = resolve_forwards(records, scratch.grave, data->count);
  } else {
    data->records = std::move(records.data);
    data->count = records.size;
  }
  return ParseTree(std::move(data));
}

void add_work(detail::ParseWork* total, const detail::ParseWork& pass) {
  if (!total) return;
  total->invocations += pass.invocations;
  total->copied += pass.copied;
}

// A whole parse with the failure tracking, without the quick pass.
template <Tracking T>
ParseOutcome tracking_pass(Rule start, std::string_view input, Scratch& scratch, bool memo,
                           detail::ParseWork* work) {
  scratch.reset(std::size_t{input.size()} + 1);
  Recognizer<T> full(input, scratch, memo);
  const bool ok = full.run(start);
  add_work(work, full.work());
  if (ok) return make_tree(input, full, scratch);
  if (full.aborted()) {
    return make_failure(input, full.abort_pos(), {}, ParseFailure::Limit::depth);
  }
  return make_failure(input, full.fail_pos(), full.expected(), ParseFailure::Limit::none);
}

ParseOutcome run_parse(Rule start, std::string_view input, detail::ParseOptions options,
                       detail::ParseWork* work) {
  if (input.size() >= kFail) return make_failure(input, 0, {}, ParseFailure::Limit::length);

  std::unique_ptr<Scratch> fallback;
  Scratch& scratch = thread_scratch(fallback);
  struct Trim {
    Scratch& s;
    ~Trim() { s.trim(); }
  } trim{scratch};

  if (options.quick_pass) {
    scratch.reset(std::size_t{input.size()} + 1);
    Recognizer<Tracking::locate> quick(input, scratch, options.memo);
    const bool ok = quick.run(start);
    add_work(work, quick.work());
    if (ok) return make_tree(input, quick, scratch);
    if (quick.aborted()) {
      return make_failure(input, quick.abort_pos(), {}, ParseFailure::Limit::depth);
    }
    if (!options.reference_tracking) {
      scratch.reset(std::size_t{input.size()} + 1);
      Recognizer<Tracking::compact> runs(input, scratch, options.memo);
      const RuleSet expected = runs.expected_at(quick.furthest(), quick.outermost());
      add_work(work, runs.work());
      return make_failure(input, quick.furthest(), expected.rules(), ParseFailure::Limit::none);
    }
  }
  if (options.reference_tracking) {
    return tracking_pass<Tracking::list>(start, input, scratch, false, work);
  }
  return tracking_pass<Tracking::compact>(start, input, scratch, options.memo, work);
}

#undef TV_NOINLINE
#undef TV_INLINE

}  // namespace

// ---- public interface -----------------------------------------------------

std::string_view name(Rule rule) { return kRuleNames[static_cast<std::size_t>(rule)]; }

std::size_t skip(std::string_view input, std::size_t pos) {
  if (pos >= input.size()) return pos;
  return skip_impl(input.data(), input.size(), pos);
}

std::size_t ChildRange::size() const {
  std::size_t count = 0;
  for (std::uint32_t i = first_; i < last_; i += tree_->records[i].size + 1) ++count;
  return count;
}


ParseTree::ParseTree(std::unique_ptr<detail::TreeData> data) : data_(std::move(data)) {}
ParseTree::ParseTree(ParseTree&&) noexcept = default;
ParseTree& ParseTree::operator=(ParseTree&&) noexcept = default;
ParseTree::~ParseTree() = default;

std::vector<ParseNode> ParseTree::roots() const {
  std::vector<ParseNode> out;
  const std::uint32_t count = data_->count;
  for (std::uint32_t i = 0; i < count; i += data_->records[i].size + 1) {
    out.emplace_back(data_.get(), i);
  }
  return out;
}

std::string ParseFailure::message() const {
  switch (limit) {
    case Limit::depth:
      return "query nests too deeply (more than " + std::to_string(kMaxNesting) + " levels)";
    case Limit::length: return "query is too long";
    case Limit::none: break;
  }
  if (expected.empty()) return "unknown parsing error";
  std::string out = "expected ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) {
      if (expected.size() == 2) {
        out += " or ";
      } else {
        out += i + 1 == expected.size() ? ", or " : ", ";
      }
    }
    out += name(expected[i]);
  }
  return out;
}

std::string ParseFailure::report() const {
  const std::string number = std::to_string(line);
  const std::string pad(number.size(), ' ');
  std::string marker;
  const auto* s = reinterpret_cast<const unsigned char*>(line_text.data());
  const std::size_t n = line_text.size();
  std::size_t i = 0;
  for (std::uint32_t k = 1; k < column && i < n; ++k) {
    marker += s[i] == '\t' ? '\t' : ' ';
    i += char_len(s, i, n);
  }
  marker += "^---";

  std::string out;
  out.reserve(64 + 2 * line_text.size());
  out += pad + "--> " + number + ":" + std::to_string(column) + "\n";
  out += pad + " |\n";
  out += number + " | " + line_text + "\n";
  out += pad + " | " + marker + "\n";
  out += pad + " |\n";
  out += pad + " = " + message();
  return out;
}

bool prepare_thread_storage() noexcept {
  try {
    return t_scratch != nullptr || own_scratch() != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ParseOutcome CypherParser::parse(Rule start, std::string_view input) {
  return run_parse(start, input, detail::ParseOptions{}, nullptr);
}

namespace detail {
ParseOutcome parse_with_options(Rule start, std::string_view input, ParseOptions options,
                                ParseWork* work) {
  return run_parse(start, input, options, work);
}
}  // namespace detail

}  // namespace tarvolin::parser
