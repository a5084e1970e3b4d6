// The variables bound at one point of the validator's walk. A name maps to
// its labels (node variables), its types (relationship variables) or nothing
// (every other binding). Names and labels are views into the syntax tree,
// which outlives the walk, so binding copies no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvolin::validator::semantic {

using NameList = std::vector<std::string_view>;
using Binding = std::pair<std::string_view, NameList>;
using Bindings = std::vector<Binding>;

// What the walk asks of its scope. A nested part (a subquery, a pattern
// comprehension, a UNION branch) is opened with a mark and the scope is put
// back to that mark when the part is done. The walk runs on Scope; the
// interface lets a test run it over another implementation.
class ScopeInterface {
 public:
  using Mark = std::size_t;

  virtual ~ScopeInterface() = default;

  // The list bound to `name`, or nullptr when the name is not bound.
  virtual const NameList* find(std::string_view name) const = 0;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Binds `name` to `list`, replacing any earlier binding.
  virtual void bind(std::string_view name, NameList list) = 0;
  // Binds `name` to a copy of `names` when unbound; otherwise appends each of
  // `names` that its list lacks, keeping the list's order.
  virtual void merge(std::string_view name, std::span<const std::string> names) = 0;
  virtual void erase(std::string_view name) = 0;
  // Drops every binding, then binds `bindings` in order.
  virtual void replace_all(Bindings bindings) = 0;

  // Opens a nested part; the mark stands for the bindings as they are now.
  virtual Mark enter() = 0;
  // Puts the bindings back as they were at `mark`, the innermost open
  // part's; the part stays open.
  virtual void restore(Mark mark) = 0;
  // Closes the part opened at `mark`, keeping the bindings as they are.
  // Parts close in the reverse order of opening.
  virtual void leave(Mark mark) = 0;
  // Appends to `out` bindings which, bound over the scope as it was at
  // `mark`, give it every binding the scope holds now.
  virtual void changes_since(Mark mark, Bindings& out) const = 0;
};

// Opens a nested part for as long as it lives and then puts the scope back.
class NestedScope {
 public:
  explicit NestedScope(ScopeInterface& scope) : scope_(scope), mark_(scope.enter()) {}
  NestedScope(const NestedScope&) = delete;
  NestedScope& operator=(const NestedScope&) = delete;
  ~NestedScope() {
    scope_.restore(mark_);
    scope_.leave(mark_);
  }

  ScopeInterface::Mark mark() const { return mark_; }

 private:
  ScopeInterface& scope_;
  ScopeInterface::Mark mark_;
};

// The scope the validator runs on. While a nested part is open, every change
// is logged with what undoing it needs, so putting the scope back costs what
// the part changed, not what the enclosing scope holds. Small scopes are
// searched linearly; past kIndexThreshold names a hash index keeps lookups
// constant-time, and undoing a change keeps that index in step too.
class Scope final : public ScopeInterface {
 public:
  Scope() = default;
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  const NameList* find(std::string_view name) const override;
  void bind(std::string_view name, NameList list) override;
  void merge(std::string_view name, std::span<const std::string> names) override;
  void erase(std::string_view name) override;
  void replace_all(Bindings bindings) override;

  Mark enter() override;
  void restore(Mark mark) override;
  void leave(Mark mark) override;
  void changes_since(Mark mark, Bindings& out) const override;

 private:
  static constexpr std::size_t kIndexThreshold = 16;
  using Index = std::unordered_map<std::string_view, std::size_t>;

  // One logged change. `at` is the entry's position (all but Added and
  // Reset), `size` the list's earlier length (Extended), `list` the earlier
  // list (Replaced, Erased).
  struct Change {
    enum class Kind : std::uint8_t { Added, Replaced, Extended, Erased, Reset };
    Change(Kind k, std::string_view n, std::size_t a = 0, std::size_t s = 0, NameList l = {})
        : kind(k), name(n), at(a), size(s), list(std::move(l)) {}
    Kind kind;
    std::string_view name;
    std::size_t at;
    std::size_t size;
    NameList list;
  };
  // The bindings a Reset set aside.
  struct Saved {
    std::vector<Binding> entries;
    std::unique_ptr<Index> index;
  };

  bool logging() const { return depth_ > 0; }
  std::ptrdiff_t position(std::string_view name) const;
  void put(std::string_view name, NameList list);
  void append(std::string_view name, NameList list);
  void undo(Change& change);

  std::vector<Binding> entries_;
  std::unique_ptr<Index> index_;
  std::vector<Change> log_;
  std::vector<Saved> saved_;
  std::size_t depth_ = 0;
};

}  // namespace tarvolin::validator::semantic
