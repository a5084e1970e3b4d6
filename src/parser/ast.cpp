#include "parser/ast.h"

#include <array>

namespace tarvolin::parser::ast {

namespace {

// A stack that keeps its first entries inline, so that releasing or copying
// an ordinary expression allocates nothing for the bookkeeping.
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
using ReleaseWork = WorkStack<Expr*, 32>;

// While a copy runs on this thread, boxed children are not copied in place:
// the box gets an empty expression and the pair goes on the work list, which
// the outermost copy drains. Releasing works the same way. Expressions nested
// in lists, maps, patterns and subqueries therefore never recurse through the
// chain of boxes, only through those containers.
thread_local CopyWork* active_copy = nullptr;
thread_local ReleaseWork* active_release = nullptr;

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

}  // namespace

namespace detail {

Expr* clone_boxed(const Expr& source) {
  if (active_copy != nullptr) {
    Expr* target = new Expr();
    active_copy->push({&source, target});
    return target;
  }
  return new Expr(source);
}

void release_boxed(Expr* expr) noexcept {
  if (active_release != nullptr) {
    active_release->push(expr);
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
  ReleaseWork work;
  Activation<ReleaseWork> active(active_release, work);
  v.emplace<Null>();
  while (!work.empty()) delete work.pop();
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
