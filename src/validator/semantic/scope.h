// The variables bound at one point of the validator's walk. A name maps to
// its labels (node variables), its types (relationship variables) or nothing
// (every other binding). Names and labels are views into the syntax tree,
// which outlives the walk, so binding copies no text.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvolin::validator::semantic {

using NameList = std::vector<std::string_view>;

class Scope {
 public:
  Scope() = default;
  Scope(const Scope& other);
  Scope& operator=(const Scope& other);
  Scope(Scope&&) noexcept = default;
  Scope& operator=(Scope&&) noexcept = default;

  // The list bound to `name`, or nullptr when the name is not bound.
  const NameList* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Binds `name` to `list`, replacing any earlier binding.
  void bind(std::string_view name, NameList list);
  // Binds `name` to a copy of `names` when unbound; otherwise appends each of
  // `names` that its list lacks, keeping the list's order.
  template <class Name>
  void merge(std::string_view name, std::span<const Name> names);
  void erase(std::string_view name);

  std::size_t size() const { return entries_.size(); }
  // The bindings, in no particular order.
  const std::vector<std::pair<std::string_view, NameList>>& entries() const { return entries_; }

 private:
  // Small scopes are searched linearly; past this size an index keeps
  // lookups constant-time.
  static constexpr std::size_t kIndexThreshold = 16;

  std::ptrdiff_t position(std::string_view name) const;
  void append(std::string_view name, NameList list);
  void rebuild_index();

  std::vector<std::pair<std::string_view, NameList>> entries_;
  std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

template <class Name>
void Scope::merge(std::string_view name, std::span<const Name> names) {
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    NameList list;
    list.reserve(names.size());
    for (const Name& n : names) list.emplace_back(n);
    append(name, std::move(list));
    return;
  }
  NameList& list = entries_[static_cast<std::size_t>(at)].second;
  for (const Name& n : names) {
    std::string_view view(n);
    bool present = false;
    for (std::string_view existing : list) {
      if (existing == view) {
        present = true;
        break;
      }
    }
    if (!present) list.push_back(view);
  }
}

}  // namespace tarvolin::validator::semantic
