// The syntax tree of one parsed query. Plain data: every node owns its
// children, every text is an owned copy, nothing records a source position.
// Every type below the root copies deeply (its copy constructor or clone()).
//
// Sum types hold a std::variant in the member `v` and offer is<T>(),
// get_if<T>(), as<T>() and index(); the variant order is the declaration order.
// An Expr is built from any of its alternatives: `Expr e = Expr::Variable{"n"};`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvolin::parser::ast {

class Expr;
struct PatternElement;
struct RegularQuery;
struct ExistsSubquery;
struct MapEntry;
struct CaseAlternative;

namespace detail {
// A boxed Expr is copied and released through these, so that long left-deep
// chains (a OR b OR ... with thousands of operands) are copied and released
// with a work list instead of one stack frame per operand.
Expr* clone_boxed(const Expr& source);
void release_boxed(Expr* expr) noexcept;
// Lets the release reach a box's pointer: its work list is threaded through
// the boxes of the expressions waiting on it.
struct BoxAccess;
}  // namespace detail

// An owned T on the heap that copies deeply. A built tree never holds an
// empty box; only a moved-from box is empty.
template <class T>
class Box {
 public:
  Box() : p_(new T()) {}
  Box(T value) : p_(new T(std::move(value))) {}  // NOLINT: implicit on purpose
  Box(const Box& other) : p_(nullptr) {
    if (other.p_ != nullptr) {
      if constexpr (std::is_same_v<T, Expr>) {
        p_ = detail::clone_boxed(*other.p_);
      } else {
        p_ = new T(*other.p_);
      }
    }
  }
  Box(Box&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Box() { reset(); }

  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  T* get() const noexcept { return p_; }

 private:
  friend struct detail::BoxAccess;

  void reset() noexcept {
    if (p_ != nullptr) {
      if constexpr (std::is_same_v<T, Expr>) {
        detail::release_boxed(p_);
      } else {
        delete p_;
      }
      p_ = nullptr;
    }
  }

  T* p_;
};

#define TARVOLIN_AST_SUM_ACCESSORS                                                   \
  template <class T>                                                                 \
  bool is() const noexcept {                                                         \
    return std::holds_alternative<T>(v);                                             \
  }                                                                                  \
  template <class T>                                                                 \
  const T* get_if() const noexcept {                                                 \
    return std::get_if<T>(&v);                                                       \
  }                                                                                  \
  template <class T>                                                                 \
  T* get_if() noexcept {                                                             \
    return std::get_if<T>(&v);                                                       \
  }                                                                                  \
  template <class T>                                                                 \
  const T& as() const {                                                              \
    return std::get<T>(v);                                                           \
  }                                                                                  \
  template <class T>                                                                 \
  T& as() {                                                                          \
    return std::get<T>(v);                                                           \
  }                                                                                  \
  std::size_t index() const noexcept { return v.index(); }

// The 50 kinds of expression, in declaration order (Expr::kind()).
enum class ExprKind : std::uint8_t {
  Integer, Float, String, Boolean, Null, List, Map, Variable, Property, Subscript,
  Slice, Parameter, Or, Xor, And, Not, Eq, Neq, Lt, Lte,
  Gt, Gte, RegexMatch, IsNull, IsNotNull, In, StartsWith, EndsWith, Contains, Add,
  Subtract, Multiply, Divide, Modulo, Power, Negate, FunctionCall, CountStar, Case,
  ListComprehension, All, Any, None, Single, Reduce, ShortestPath, PatternComprehension,
  Exists, CountSubquery, CollectSubquery,
};
inline constexpr std::size_t kExprKindCount = 50;

// Property key (as written) to value, iterated in written order. A key
// written twice keeps its first place and takes the value written last.
class ExprMap {
 public:
  using iterator = std::vector<MapEntry>::iterator;
  using const_iterator = std::vector<MapEntry>::const_iterator;

  ExprMap() = default;
  // The keys must be distinct; they keep the given order.
  explicit ExprMap(std::vector<MapEntry> entries);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const std::vector<MapEntry>& entries() const noexcept { return entries_; }

  const Expr* find(std::string_view key) const noexcept;
  Expr* find(std::string_view key) noexcept;
  void insert_or_assign(std::string key, Expr value);

 private:
  std::vector<MapEntry> entries_;
};

class Expr {
 public:
  template <ExprKind K>
  struct Binary {
    Box<Expr> lhs;
    Box<Expr> rhs;
  };
  template <ExprKind K>
  struct Unary {
    Box<Expr> operand;
  };
  template <ExprKind K>
  struct Quantifier {
    std::string variable;
    Box<Expr> list;
    std::optional<Box<Expr>> predicate;
  };

  struct Integer {
    std::int64_t value = 0;
  };
  struct Float {
    double value = 0.0;
  };
  struct String {
    std::string value;  // between the quotes, escapes not resolved
  };
  struct Boolean {
    bool value = false;
  };
  struct Null {};
  struct List {
    std::vector<Expr> items;
  };
  using Map = ExprMap;
  struct Variable {
    std::string name;
  };
  struct Property {
    Box<Expr> expr;
    std::string key;
  };
  struct Subscript {
    Box<Expr> expr;
    Box<Expr> index;
  };
  struct Slice {
    Box<Expr> expr;
    std::optional<Box<Expr>> from;
    std::optional<Box<Expr>> to;
  };
  struct Parameter {
    std::string name;  // without the "$"
  };
  using Or = Binary<ExprKind::Or>;
  using Xor = Binary<ExprKind::Xor>;
  using And = Binary<ExprKind::And>;
  using Not = Unary<ExprKind::Not>;
  using Eq = Binary<ExprKind::Eq>;
  using Neq = Binary<ExprKind::Neq>;
  using Lt = Binary<ExprKind::Lt>;
  using Lte = Binary<ExprKind::Lte>;
  using Gt = Binary<ExprKind::Gt>;
  using Gte = Binary<ExprKind::Gte>;
  using RegexMatch = Binary<ExprKind::RegexMatch>;
  using IsNull = Unary<ExprKind::IsNull>;
  using IsNotNull = Unary<ExprKind::IsNotNull>;
  using In = Binary<ExprKind::In>;
  using StartsWith = Binary<ExprKind::StartsWith>;
  using EndsWith = Binary<ExprKind::EndsWith>;
  using Contains = Binary<ExprKind::Contains>;
  using Add = Binary<ExprKind::Add>;
  using Subtract = Binary<ExprKind::Subtract>;
  using Multiply = Binary<ExprKind::Multiply>;
  using Divide = Binary<ExprKind::Divide>;
  using Modulo = Binary<ExprKind::Modulo>;
  using Power = Binary<ExprKind::Power>;
  using Negate = Unary<ExprKind::Negate>;
  struct FunctionCall {
    std::string name;  // as written, namespace included
    std::vector<Expr> args;
    bool distinct = false;
  };
  struct CountStar {};
  struct Case {
    std::optional<Box<Expr>> subject;
    std::vector<CaseAlternative> alternatives;
    std::optional<Box<Expr>> default_;  // the ELSE expression
  };
  struct ListComprehension {
    std::string variable;
    Box<Expr> list;
    std::optional<Box<Expr>> predicate;
    std::optional<Box<Expr>> projection;
  };
  using All = Quantifier<ExprKind::All>;
  using Any = Quantifier<ExprKind::Any>;
  using None = Quantifier<ExprKind::None>;
  using Single = Quantifier<ExprKind::Single>;
  struct Reduce {
    std::string accumulator;
    Box<Expr> init;
    std::string variable;
    Box<Expr> list;
    Box<Expr> expression;
  };
  struct ShortestPath {
    Box<PatternElement> element;
    bool all = false;  // allShortestPaths
  };
  struct PatternComprehension {
    Box<PatternElement> element;
    std::optional<Box<Expr>> where_expr;
    Box<Expr> projection;
  };
  struct Exists {
    Box<ExistsSubquery> subquery;
  };
  struct CountSubquery {
    Box<RegularQuery> query;
  };
  struct CollectSubquery {
    Box<RegularQuery> query;
  };

  using Variant = std::variant<
      Integer, Float, String, Boolean, Null, List, Map, Variable, Property, Subscript,
      Slice, Parameter, Or, Xor, And, Not, Eq, Neq, Lt, Lte,
      Gt, Gte, RegexMatch, IsNull, IsNotNull, In, StartsWith, EndsWith, Contains, Add,
      Subtract, Multiply, Divide, Modulo, Power, Negate, FunctionCall, CountStar, Case,
      ListComprehension, All, Any, None, Single, Reduce, ShortestPath, PatternComprehension,
      Exists, CountSubquery, CollectSubquery>;

  Variant v;

  template <class T>
  static constexpr bool is_alternative = []<class... Ts>(std::variant<Ts...>*) {
    return (std::is_same_v<T, Ts> || ...);
  }(static_cast<Variant*>(nullptr));

  Expr() noexcept;
  template <class T, class = std::enable_if_t<is_alternative<std::remove_cvref_t<T>>>>
  Expr(T&& alternative)  // NOLINT: implicit on purpose
      : v(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(alternative)) {}
  Expr(const Expr& other);
  Expr(Expr&& other) noexcept = default;
  Expr& operator=(const Expr& other);
  Expr& operator=(Expr&& other) noexcept = default;
  ~Expr();

  ExprKind kind() const noexcept { return static_cast<ExprKind>(v.index()); }
  Expr clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

static_assert(std::variant_size_v<Expr::Variant> == kExprKindCount);

struct MapEntry {
  std::string key;
  Expr value;
};

struct CaseAlternative {
  Expr when;
  Expr then;
};

// Defined here, not in the class: constructing the variant needs the
// destructors of all its alternatives, and Map and Case hold vectors of the
// two types above, which are complete only now.
inline Expr::Expr() noexcept : v(Null{}) {}

inline ExprMap::ExprMap(std::vector<MapEntry> entries) : entries_(std::move(entries)) {}
inline std::size_t ExprMap::size() const noexcept { return entries_.size(); }
inline bool ExprMap::empty() const noexcept { return entries_.empty(); }
inline ExprMap::iterator ExprMap::begin() noexcept { return entries_.begin(); }
inline ExprMap::iterator ExprMap::end() noexcept { return entries_.end(); }
inline ExprMap::const_iterator ExprMap::begin() const noexcept { return entries_.begin(); }
inline ExprMap::const_iterator ExprMap::end() const noexcept { return entries_.end(); }

// The property constraint of a node or relationship pattern.
struct MapOrParam {
  using Map = ExprMap;
  struct Param {
    std::string name;  // without the "$"
  };
  std::variant<Map, Param> v;
  MapOrParam clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  std::optional<MapOrParam> properties;
  NodePattern clone() const;
};

enum class Direction : std::uint8_t { Outgoing, Incoming, Undirected };

// The bounds of a variable-length relationship; an absent bound sets no limit.
struct LengthRange {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
};

struct RelationshipPattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  std::optional<LengthRange> range;  // present exactly when "*" is written
  std::optional<MapOrParam> properties;
  Direction direction = Direction::Undirected;
  RelationshipPattern clone() const;
};

// One step of a chain: a relationship and the node written after it.
struct PatternStep {
  RelationshipPattern relationship;
  NodePattern node;
};

struct PatternElement {
  NodePattern start;
  std::vector<PatternStep> chain;
  PatternElement clone() const;
};

struct PatternPart {
  std::optional<std::string> variable;  // the path variable of p = ...
  PatternElement element;
  PatternPart clone() const;
};

struct Pattern {
  std::vector<PatternPart> parts;
  Pattern clone() const;
};

// The target n.a.b of a SET or REMOVE item.
struct PropertyExpr {
  std::string variable;
  std::vector<std::string> keys;
  PropertyExpr clone() const;
};

struct YieldItem {
  std::optional<std::string> field;  // present only when written with AS
  std::string variable;
  YieldItem clone() const;
};

struct ReturnItem {
  Expr expr;
  std::optional<std::string> alias;
  ReturnItem clone() const;
};

struct SortItem {
  Expr expr;
  bool descending = false;
  SortItem clone() const;
};

struct ReturnItems {
  struct All {};
  struct Items {
    std::vector<ReturnItem> items;  // empty for RETURN *
  };
  std::variant<All, Items> v;
  ReturnItems clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct ReturnClause {
  ReturnItems items;
  std::optional<std::vector<SortItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  bool distinct = false;
  ReturnClause clone() const;
};

struct WithClause {
  std::vector<ReturnItem> items;  // empty for WITH *
  std::optional<std::vector<SortItem>> order_by;
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  std::optional<Expr> where_expr;
  bool distinct = false;
  WithClause clone() const;
};

struct SetItem {
  struct Property {
    PropertyExpr target;
    Expr value;
  };
  struct Variable {
    std::string variable;
    Expr value;
  };
  struct MergeProperties {
    std::string variable;
    Expr value;
  };
  struct Labels {
    std::string variable;
    std::vector<std::string> labels;
  };
  std::variant<Property, Variable, MergeProperties, Labels> v;
  SetItem clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct RemoveItem {
  struct Labels {
    std::string variable;
    std::vector<std::string> labels;
  };
  struct Property {
    PropertyExpr target;
  };
  std::variant<Labels, Property> v;
  RemoveItem clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct ReadingClause;
struct UpdatingClause;

struct SinglePartQuery {
  std::vector<ReadingClause> reading;
  std::vector<UpdatingClause> updating;
  std::optional<ReturnClause> return_clause;
  SinglePartQuery clone() const;
};

// The clauses written since the previous WITH (or the start) and the WITH.
struct QueryStep {
  std::vector<ReadingClause> reading;
  std::vector<UpdatingClause> updating;
  WithClause with;
};

struct MultiPartQuery {
  std::vector<QueryStep> parts;  // never empty in a built tree
  std::vector<ReadingClause> reading;
  std::vector<UpdatingClause> updating;
  std::optional<ReturnClause> return_clause;
  MultiPartQuery clone() const;
};

struct SingleQuery {
  using MultiPart = MultiPartQuery;
  using SinglePart = SinglePartQuery;
  std::variant<MultiPart, SinglePart> v;
  SingleQuery clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct UnionPart {
  bool all = false;  // UNION ALL
  SingleQuery query;
};

struct RegularQuery {
  SingleQuery first;
  std::vector<UnionPart> unions;
  RegularQuery clone() const;
};

// ReadingClause::Match. Declared outside it so that its member initializer is
// known where the variant below asks whether it is default-constructible;
// nested, it is not yet, and ReadingClause would have no default constructor.
struct MatchClause {
  Pattern pattern;
  std::optional<Expr> where_expr;
  bool optional = false;
};

struct ReadingClause {
  using Match = MatchClause;
  struct Unwind {
    Expr expr;
    std::string variable;
  };
  struct InQueryCall {
    std::string procedure;
    std::vector<Expr> args;
    std::vector<YieldItem> yield_items;
  };
  struct CallSubquery {
    RegularQuery query;
  };
  std::variant<Match, Unwind, InQueryCall, CallSubquery> v;
  ReadingClause clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct UpdatingClause {
  struct Create {
    Pattern pattern;
  };
  struct Merge {
    PatternPart part;
    std::vector<std::vector<SetItem>> on_match;   // one list per ON MATCH SET
    std::vector<std::vector<SetItem>> on_create;  // one list per ON CREATE SET
  };
  struct Set {
    std::vector<SetItem> items;
  };
  struct Remove {
    std::vector<RemoveItem> items;
  };
  struct Delete {
    std::vector<Expr> exprs;
    bool detach = false;
  };
  struct Foreach {
    std::string variable;
    Expr list;
    std::vector<UpdatingClause> body;
  };
  std::variant<Create, Merge, Set, Remove, Delete, Foreach> v;
  UpdatingClause clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

struct ExistsSubquery {
  using Pattern = ast::Pattern;
  using Query = RegularQuery;
  std::variant<Pattern, Query> v;
  ExistsSubquery clone() const;
  TARVOLIN_AST_SUM_ACCESSORS
};

// The root. It is never copied.
struct CypherQuery {
  using Query = RegularQuery;
  struct StandaloneCall {
    std::string procedure;
    std::vector<Expr> args;
    std::vector<YieldItem> yield_items;
  };
  std::variant<Query, StandaloneCall> v;
  TARVOLIN_AST_SUM_ACCESSORS
};

#undef TARVOLIN_AST_SUM_ACCESSORS

inline Expr Expr::clone() const { return *this; }
inline MapOrParam MapOrParam::clone() const { return *this; }
inline NodePattern NodePattern::clone() const { return *this; }
inline RelationshipPattern RelationshipPattern::clone() const { return *this; }
inline PatternElement PatternElement::clone() const { return *this; }
inline PatternPart PatternPart::clone() const { return *this; }
inline Pattern Pattern::clone() const { return *this; }
inline PropertyExpr PropertyExpr::clone() const { return *this; }
inline YieldItem YieldItem::clone() const { return *this; }
inline ReturnItem ReturnItem::clone() const { return *this; }
inline SortItem SortItem::clone() const { return *this; }
inline ReturnItems ReturnItems::clone() const { return *this; }
inline ReturnClause ReturnClause::clone() const { return *this; }
inline WithClause WithClause::clone() const { return *this; }
inline SetItem SetItem::clone() const { return *this; }
inline RemoveItem RemoveItem::clone() const { return *this; }
inline SinglePartQuery SinglePartQuery::clone() const { return *this; }
inline MultiPartQuery MultiPartQuery::clone() const { return *this; }
inline SingleQuery SingleQuery::clone() const { return *this; }
inline RegularQuery RegularQuery::clone() const { return *this; }
inline ReadingClause ReadingClause::clone() const { return *this; }
inline UpdatingClause UpdatingClause::clone() const { return *this; }
inline ExistsSubquery ExistsSubquery::clone() const { return *this; }

}  // namespace tarvolin::parser::ast
