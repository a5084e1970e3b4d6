// The variables bound at one point of the validator's walk. A name maps to
// its labels (node variables), its types (relationship variables) or nothing
// (every other binding). Names and labels are views into the syntax tree,
// which outlives the walk, so binding copies no text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "validator/semantic/label_lists.h"

namespace tarvolin::validator::semantic {

// What the walk asks of its scope. A nested part (a subquery, a pattern
// comprehension, a UNION branch) is opened with a mark and the scope is put
// back to that mark when the part is done. The walk runs on Scope; the
// interface lets a test run it over another implementation.
class ScopeInterface {
 public:
  using Mark = std::size_t;

  // A bound list as the checks read it: valid until the scope next changes.
  struct Labels {
    std::span<const std::string_view> names;
    // Where a check may keep what it works out about the list, or nullptr
    // when the scope keeps nothing.
    std::unique_ptr<ListNotes>* notes = nullptr;
  };
  // One projected name and the variable whose list it takes, if any (an
  // unbound source gives an empty list, as no source does).
  struct Projected {
    std::string_view name;
    std::optional<std::string_view> source;
  };

  virtual ~ScopeInterface() = default;

  virtual bool contains(std::string_view name) const = 0;
  // The list bound to `name`, or nothing when the name is not bound.
  virtual std::optional<Labels> find(std::string_view name) = 0;

  // Binds `name` to an empty list, replacing any earlier binding.
  virtual void bind(std::string_view name) = 0;
  // Binds `name` to a copy of `names` when unbound; otherwise appends each of
  // `names` that its list lacks, keeping the list's order.
  virtual void merge(std::string_view name, std::span<const std::string> names) = 0;
  virtual void erase(std::string_view name) = 0;
  // Binds each item's name to its source's list, all sources read before
  // anything is bound, later items replacing earlier ones of the same name.
  // Without `keep` every other binding is dropped first.
  virtual void project(std::span<const Projected> items, bool keep) = 0;

  // Opens a nested part; the mark stands for the bindings as they are now.
  virtual Mark enter() = 0;
  // Puts the bindings back as they were at `mark`, the innermost open
  // part's; the part stays open.
  virtual void restore(Mark mark) = 0;
  // Closes the part opened at `mark`, keeping the bindings as they are.
  // Parts close in the reverse order of opening.
  virtual void leave(Mark mark) = 0;

  // Holding back what a nested part hands to the enclosing one: hold()
  // takes the items' lists as they are now, hold_changes_since() bindings
  // which, bound over the scope as it was at `mark`, give it every binding
  // the scope holds now. bind_held() binds the latest group held, in order,
  // and forgets it.
  virtual void hold(std::span<const Projected> items) = 0;
  virtual void hold_changes_since(Mark mark) = 0;
  virtual void bind_held() = 0;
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
// constant-time, and undoing a change keeps that index in step too. Lists
// are shared between the bindings that hold them (LabelLists).
class Scope final : public ScopeInterface {
 public:
  Scope() = default;
  ~Scope() override { lists_.close(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  bool contains(std::string_view name) const override { return position(name) >= 0; }
  std::optional<Labels> find(std::string_view name) override;
  void bind(std::string_view name) override;
  void merge(std::string_view name, std::span<const std::string> names) override;
  void erase(std::string_view name) override;
  void project(std::span<const Projected> items, bool keep) override;

  Mark enter() override;
  void restore(Mark mark) noexcept override;
  void leave(Mark mark) noexcept override;

  void hold(std::span<const Projected> items) override;
  void hold_changes_since(Mark mark) override;
  void bind_held() override;

  // How many label names the scope has copied so far (LabelLists).
  std::size_t names_written() const { return lists_.names_written(); }

 private:
  static constexpr std::size_t kIndexThreshold = 16;
  using Index = std::unordered_map<std::string_view, std::size_t>;
  // The index's position of a name that a nested part unbound.
  static constexpr std::size_t kUnbound = static_cast<std::size_t>(-1);
  using Binding = std::pair<std::string_view, ListRef>;
  using Bindings = std::vector<Binding>;

  // One logged change. `at` is the entry's position (Replaced, Erased), or
  // 1 when the change built the index (Added); `list` the earlier list
  // (Replaced, Erased).
  struct Change {
    enum class Kind : std::uint8_t { Added, Replaced, Erased, Reset };
    Change(Kind k, std::string_view n, std::size_t a = 0, ListRef l = {})
        : kind(k), name(n), at(a), list(std::move(l)) {}
    Kind kind;
    std::string_view name;
    std::size_t at;
    ListRef list;
  };
  // The bindings a Reset set aside.
  struct Saved {
    Bindings entries;
    std::unique_ptr<Index> index;
  };

  bool logging() const { return depth_ > 0; }
  std::ptrdiff_t position(std::string_view name) const;
  void put(std::string_view name, ListRef list);
  bool append(std::string_view name, ListRef list);
  // put(), logging what it replaces while a nested part is open.
  void assign(std::string_view name, ListRef list);
  // The items' lists as bound now, appended to `out`.
  void gather(std::span<const Projected> items, Bindings& out) const;
  void undo(Change& change) noexcept;
  // Room for one more change, so that logging a change made cannot fail.
  void make_log_room();

  // Declared first so that it outlives every list held below.
  LabelLists lists_;
  Bindings entries_;
  std::unique_ptr<Index> index_;
  std::vector<Change> log_;
  std::vector<Saved> saved_;
  std::vector<Bindings> held_;
  Bindings scratch_;
  std::size_t depth_ = 0;
};

}  // namespace tarvolin::validator::semantic
