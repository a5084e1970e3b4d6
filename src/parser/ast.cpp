#include "parser/ast.h"

#include <array>
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvolin::parser::ast {

namespace detail {

struct BoxAccess {
  static Expr*& pointer(Box<Expr>& box) noexcept { return box.p_; }
};

}  // namespace detail

namespace {

// A stack that keeps its first entries inline, so that copying an ordinary
// expression allocates nothing for the bookkeeping.
template <class T, std::size_t N>
class WorkStack {
 public:
  bool empty() const noexcept { return size_ == 0 && spill_.empty(); }
  void push(T value) {
    if (size_ < N) {
      inline_[size_++] = value;
    } else {
      spill_.push_back(value);
    }
  }
  T pop() noexcept {
    if (!spill_.empty()) {
      T value = spill_.back();
      spill_.pop_back();
      return value;
    }
    return inline_[--size_];
  }

 private:
  std::array<T, N> inline_;
  std::size_t size_ = 0;
  std::vector<T> spill_;
};

struct CopyTask {
  const Expr* source;
  Expr* target;
};

using CopyWork = WorkStack<CopyTask, 16>;

// The expressions whose contents are still to be released. The list takes
// no memory of its own, since a release must also work when none is left:
// each waiting expression lends one of its own boxes (its link box) to hold
// the next one, once that box's child has been taken out and queued in turn.
struct ReleaseList {
  Expr* head = nullptr;
};

// While a copy runs on this thread, boxed children are not copied in place:
// the box gets an empty expression and the pair goes on the work list, which
// the outermost copy drains. Releasing works the same way, except that an
// expression without a link box is released at once. So neither recurses
// through the chain of boxes, only through the lists, maps, function calls,
// patterns and subqueries, as deeply as the text nests them.
// Plain pointers in static TLS: a thread never allocates them lazily.
[[gnu::tls_model("initial-exec")]] constinit thread_local CopyWork* active_copy = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local ReleaseList* active_release = nullptr;

// Makes a work list the thread's active one for the lifetime of the guard.
template <class Work>
class Activation {
 public:
  Activation(Work*& slot, Work& work) noexcept : slot_(slot) { slot_ = &work; }
  ~Activation() { slot_ = nullptr; }
  Activation(const Activation&) = delete;
  Activation& operator=(const Activation&) = delete;

 private:
  Work*& slot_;
};

bool holds_box(const Expr& expr) noexcept {
  switch (expr.kind()) {
    case ExprKind::Integer:
    case ExprKind::Float:
    case ExprKind::String:
    case ExprKind::Boolean:
    case ExprKind::Null:
    case ExprKind::List:
    case ExprKind::Map:
    case ExprKind::Variable:
    case ExprKind::Parameter:
    case ExprKind::FunctionCall:
    case ExprKind::CountStar:
      return false;
    default:
      return true;
  }
}

// The box an expression lends to the release list: the one that carries the
// long chains of the text (the left operand, the operand, the base of a
// postfix operation), else one that every expression of its kind has. Kinds
// without such a box are nested only as deeply as the text nests them, so
// they are released at once.
template <class T>
Box<Expr>* link_box_of(T& node) noexcept {
  if constexpr (requires { { node.lhs } -> std::same_as<Box<Expr>&>; }) {
    return &node.lhs;
  } else if constexpr (requires { { node.operand } -> std::same_as<Box<Expr>&>; }) {
    return &node.operand;
  } else if constexpr (requires { { node.expr } -> std::same_as<Box<Expr>&>; }) {
    return &node.expr;  // property, subscript, slice
  } else if constexpr (requires { { node.list } -> std::same_as<Box<Expr>&>; }) {
    return &node.list;  // quantifiers, list comprehension, reduce
  } else if constexpr (requires { { node.projection } -> std::same_as<Box<Expr>&>; }) {
    return &node.projection;  // pattern comprehension
  } else if constexpr (std::is_same_v<T, Expr::Case>) {
    if (node.subject) return &*node.subject;
    if (node.default_) return &*node.default_;
    return nullptr;
  } else {
    return nullptr;
  }
}

Box<Expr>* link_box(Expr& expr) noexcept {
  return std::visit([](auto& node) { return link_box_of(node); }, expr.v);
}

// Queues `expr` for release. Down the chain of link boxes this is a loop:
// each expression gives up its link box's child, which is queued next, and
// holds the list's previous head there instead.
void defer_release(ReleaseList& list, Expr* expr) noexcept {
  while (expr != nullptr) {
    Box<Expr>* link = link_box(*expr);
    if (link == nullptr) {
      delete expr;  // its boxes, if any, are queued as it goes
      return;
    }
    Expr* child = std::exchange(detail::BoxAccess::pointer(*link), list.head);
    list.head = expr;
    expr = child;
  }
}

void drain_releases(ReleaseList& list) noexcept {
  while (Expr* expr = list.head) {
    list.head = std::exchange(detail::BoxAccess::pointer(*link_box(*expr)), nullptr);
    delete expr;  // its other boxes are queued as it goes
  }
}

}  // namespace

namespace detail {

Expr* clone_boxed(const Expr& source) {
  if (active_copy != nullptr) {
    auto target = std::make_unique<Expr>();
    active_copy->push({&source, target.get()});
    return target.release();
  }
  return new Expr(source);
}

void release_boxed(Expr* expr) noexcept {
  if (active_release != nullptr) {
    defer_release(*active_release, expr);
    return;
  }
  delete expr;
}

}  // namespace detail

Expr::Expr(const Expr& other) : v(Null{}) {
  if (active_copy != nullptr) {
    v = other.v;
    return;
  }
  CopyWork work;
  Activation<CopyWork> active(active_copy, work);
  v = other.v;
  while (!work.empty()) {
    CopyTask task = work.pop();
    task.target->v = task.source->v;
  }
}

Expr& Expr::operator=(const Expr& other) {
  if (this != &other) {
    Expr copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Expr::~Expr() {
  if (active_release != nullptr || !holds_box(*this)) return;
  ReleaseList list;
  Activation<ReleaseList> active(active_release, list);
  v.emplace<Null>();
  drain_releases(list);
}

const Expr* ExprMap::find(std::string_view key) const noexcept {
  for (const MapEntry& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

Expr* ExprMap::find(std::string_view key) noexcept {
  for (MapEntry& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

void ExprMap::insert_or_assign(std::string key, Expr value) {
  if (Expr* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value)});
}

}  // namespace tarvolin::parser::ast
